// The DASSL integrator inside the simulation loop, on the scripted test
// model: the ends of a run that the integrator decides (messages and result
// codes) and the retries it makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/SimulationLoop.h"
#include "runtime/simulation/integrators/ddasrt/DASRTSolver.h"
#include "tests/loop/LoopTestSupport.h"

namespace {

class DasslSolverTest : public ModelInstanceTest {
protected:
    void configure(ScriptedModel& m) override {
        m.stateNames = stateNames;
        m.statesStart = start;
        m.ode = [this](SimulationData* s) {
            if (ode) ode(s);
        };
    }

    void SetUp() override {
        ModelInstanceTest::SetUp();
        setVerbosity(LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
        setVerbosity(LOG_NORMAL, 0xF01);
        initializeSimulationSettings(sim, &settings);
        settings.method = INTEGRATION_METHOD_DASSL;
        settings.start = 0.0;
        settings.stop = 1.0;
        settings.outputSteps = 10;
    }

    int run() {
        DASRTSolver solver(sim, &settings);
        return simulate(sim, &settings, &solver);
    }

    std::vector<std::string> stateNames = {"x", "v"};
    std::vector<double> start = {1.0, 0.0};
    std::function<void(SimulationData*)> ode;
    SimulationSettings settings;
};

// x'' = -omega^2 x.
std::function<void(SimulationData*)> oscillator(double omega) {
    return [omega](SimulationData* s) {
        s->statesDerivatives[0] = s->states[1];
        s->statesDerivatives[1] = -omega * omega * s->states[0];
    };
}

TEST_F(DasslSolverTest, RunsToTheStopTimeAndLogsTheInitialStep) {
    ode = oscillator(1.0);
    settings.tolerance = 1e-8;
    ASSERT_EQ(run(), 0);
    EXPECT_DOUBLE_EQ(sim->time, 1.0);
    EXPECT_NEAR(sim->states[0], std::cos(1.0), 1e-7);
    EXPECT_TRUE(logged("Initial step size: "));
    EXPECT_GT(sim->maxStepSize, 0.0);
    EXPECT_LE(sim->minStepSize, sim->maxStepSize);
}

TEST_F(DasslSolverTest, EveryStepOutputStartsWithTheSetStepAndKeepsStepsWithinTheInterval) {
    ode = oscillator(1.0);
    settings.outputSteps = -1;  // every solver step; the interval becomes 1/1000
    setVerbosity(LOG_DEBUG, LOG_GENERAL);
    ASSERT_EQ(run(), 0);
    EXPECT_TRUE(logged("Setting DASSL initial step size: 1e-06\n"));
    EXPECT_TRUE(logged("Initial step size: 1e-06\n"));
    EXPECT_TRUE(logged("Max step size: "));
    // The steps grow up to the interval, the maximum step size, and no further.
    EXPECT_LE(sim->maxStepSize, 1e-3 * (1.0 + 1e-12));
    EXPECT_GT(sim->maxStepSize, 0.5e-3);
    EXPECT_LE(sim->minStepSize, 1e-6);
    EXPECT_NEAR(sim->states[0], std::cos(1.0), 1e-5);
}

class DasslNaNStartTest : public DasslSolverTest {
protected:
    void configure(ScriptedModel& m) override {
        start = {std::numeric_limits<double>::quiet_NaN(), 0.0};
        DasslSolverTest::configure(m);
    }
};

TEST_F(DasslNaNStartTest, NaNInitialValuesAreListedAndEndTheRunWith101) {
    ode = oscillator(1.0);
    EXPECT_EQ(run(), 101);
    // der(v) = -x is NaN as well; derivatives are listed by their own names.
    EXPECT_TRUE(
        logged("Initial conditions for the following variables are invalid (NaN): x, der(v)\n"));
    EXPECT_TRUE(logged("Attempt to start DASSL from invalid initial conditions."));
}

TEST_F(DasslSolverTest, TooMuchWorkEndsTheRunAtTheStepLimit) {
    // One output interval of the fast oscillator: about 160 periods take
    // thousands of steps, about 11 between 500 and 1000 (two calls' worth).
    const struct {
        double stop;
        int64_t limit;
        int result;
    } cases[] = {{1.0, 1000, 100}, {0.07, 500, 100}, {0.07, 1000, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        log.clear();
        sim->time = 0.0;
        sim->states[0] = 1.0;
        sim->states[1] = 0.0;
        ode = oscillator(1000.0);
        settings.outputSteps = 1;
        settings.stop = c.stop;
        settings.maxInternalSteps = c.limit;
        EXPECT_EQ(run(), c.result);
        const std::string tooMuch = "[DASSL] Too much work. The solver took more than " +
                                    std::to_string(c.limit) + " steps without reaching tout.";
        EXPECT_EQ(logged(tooMuch), c.result == 100);
        if (c.result == 0) {
            EXPECT_DOUBLE_EQ(sim->time, c.stop);
        }
    }
}

TEST_F(DasslSolverTest, NoStepLimitWhenMaxInternalStepsIsZero) {
    ode = oscillator(1000.0);
    settings.outputSteps = 1;
    settings.stop = 0.2;
    settings.maxInternalSteps = 0;
    EXPECT_EQ(run(), 0);
    EXPECT_DOUBLE_EQ(sim->time, 0.2);
    EXPECT_NEAR(sim->states[0], std::cos(200.0), 1e-3);
}

TEST_F(DasslSolverTest, SingularIterationMatrixEndsWith45) {
    // The second derivative has no equation, so its residual row vanishes.
    ode = [](SimulationData* s) { s->statesDerivatives[0] = s->states[1]; };
    EXPECT_EQ(run(), 45);
    EXPECT_TRUE(logged("DASSL failed because the matrix of partial derivatives is singular."));
}

TEST_F(DasslSolverTest, ModelErrorsInTheResidualSurfaceWithTheirOwnMessageAndCode) {
    {
        SCOPED_TRACE("recoverable");
        ode = [](SimulationData* s) {
            oscillator(1.0)(s);
            if (s->states[0] < 0.7) throw new DivisionByZeroSimulationException(1.0, "a", 0.0, "b");
        };
        EXPECT_EQ(run(), 42);
        EXPECT_TRUE(logged("DASSL stopped due to error in model equations."));
        EXPECT_TRUE(logged("Division by zero, (a) / (b) evaluates to: 1 / 0"));
    }
    log.clear();
    {
        SCOPED_TRACE("termination");
        ode = [](SimulationData* s) {
            oscillator(1.0)(s);
            if (s->time > 0.35) throw TerminateSimulationException("stopped by the model", 20);
        };
        EXPECT_EQ(run(), 20);
        EXPECT_TRUE(logged("stopped by the model"));
    }
}

TEST_F(DasslSolverTest, RepeatedErrorTestFailuresRetryOnceFromTheCallsStart) {
    // x' = x^2 blows up near t = 1, inside the call that starts at the
    // output point 0.5; the retry must start there again, time included.
    std::vector<double> times;
    ode = [&times](SimulationData* s) {
        s->statesDerivatives[0] = s->states[0] * s->states[0];
        s->statesDerivatives[1] = 0.0;
        times.push_back(s->time);
    };
    settings.stop = 2.0;
    settings.outputSteps = 4;
    settings.tolerance = 1e-3;  // reaches the blow-up within 500 steps
    EXPECT_EQ(run(), 100);
    EXPECT_TRUE(logged("DASSL had repeated error test failures on the last attempted step."));
    const auto late = std::find_if(times.begin(), times.end(), [](double t) { return t > 0.99; });
    ASSERT_NE(late, times.end());
    EXPECT_TRUE(std::any_of(late, times.end(), [](double t) { return t > 0.5 && t < 0.6; }))
        << "the retry did not restart from the start of the call";
}

}  // namespace
