// The CVODES and LSODAR integrators inside the simulation loop, on the
// scripted test model: the step limits (per call for LSODAR, over the calls
// that do not reach their output point for CVODES), model errors in the
// right-hand side and the root functions, every-step output, and CVODES's
// own messages, which go to the log and never to standard error.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iomanip>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/SimulationLoop.h"
#include "tests/integrators/LoopRunSupport.h"
#include "tests/integrators/NoisySwing.h"
#include "tests/loop/LoopTestSupport.h"

namespace {

// The integrator of the method, counting the calls of step.
class CountingSolver : public ForwardingSolver {
public:
    using ForwardingSolver::ForwardingSolver;
    int step(double tout, int mode, double tstop) override {
        ++steps;
        return inner.step(tout, mode, tstop);
    }

    int steps = 0;
};

class StatusTest : public ModelInstanceTest, public ::testing::WithParamInterface<int> {
protected:
    void configure(ScriptedModel& m) override {
        m.stateNames = {"x", "v"};
        m.statesStart = {1.0, 0.0};
        m.zeroCrossingDescriptions = zeroCrossings;
        m.ode = [this](SimulationData* s) {
            if (ode) ode(s);
        };
        m.zeroCrossings = [this](SimulationData* s, double* out) {
            if (roots) roots(s, out);
        };
    }

    void SetUp() override {
        ModelInstanceTest::SetUp();
        setVerbosity(LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
        setVerbosity(LOG_NORMAL, 0xF01);
        initializeSimulationSettings(sim, &settings);
        settings.method = GetParam();
        settings.start = 0.0;
        settings.stop = 1.0;
        settings.outputSteps = 10;
    }

    int run() {
        CountingSolver solver(sim, &settings);
        const int result = simulate(sim, &settings, &solver);
        stepCalls = solver.steps;
        return result;
    }
    bool cvodes() const { return GetParam() == INTEGRATION_METHOD_CVODES; }
    std::string tag() const { return cvodes() ? "[CVODES]" : "[LSODAR]"; }

    std::vector<std::string> zeroCrossings;
    std::function<void(SimulationData*)> ode;
    std::function<void(SimulationData*, double*)> roots;
    SimulationSettings settings;
    int stepCalls = 0;
};

// x'' = -omega^2 x.
std::function<void(SimulationData*)> oscillator(double omega) {
    return [omega](SimulationData* s) {
        s->statesDerivatives[0] = s->states[1];
        s->statesDerivatives[1] = -omega * omega * s->states[0];
    };
}

TEST_P(StatusTest, RunsToTheStopTimeAndLogsTheInitialStep) {
    ode = oscillator(1.0);
    settings.tolerance = 1e-8;
    ASSERT_EQ(run(), 0) << log;
    EXPECT_DOUBLE_EQ(sim->time, 1.0);
    EXPECT_NEAR(sim->states[0], std::cos(1.0), 1e-6);
    EXPECT_GT(sim->maxStepSize, 0.0);
    EXPECT_LE(sim->minStepSize, sim->maxStepSize);
    if (cvodes()) {
        EXPECT_TRUE(logged("Initial step size: "));
    }
}

TEST_P(StatusTest, EveryStepOutputReachesTheStopTime) {
    ode = oscillator(1.0);
    settings.outputSteps = -1;  // every solver step; the interval becomes 1/1000
    ASSERT_EQ(run(), 0) << log;
    EXPECT_DOUBLE_EQ(sim->time, 1.0);
    EXPECT_NEAR(sim->states[0], std::cos(1.0), 1e-4);
    EXPECT_LE(sim->maxStepSize, 1e-3 * (1.0 + 1e-12));
    EXPECT_TRUE(logged("Max step size: "));
}

TEST_P(StatusTest, StepLimitsBoundTheStepsTowardsOneOutputPoint) {
    // About 160 periods inside one output interval take thousands of steps.
    ode = oscillator(1000.0);
    settings.outputSteps = 1;
    settings.maxInternalSteps = 1200;
    EXPECT_EQ(run(), 100);
    EXPECT_TRUE(logged(tag() + " Too much work. The solver took more than 1200 steps without "
                               "reaching tout."))
        << log;
    // LSODAR spends the whole limit in its one call; CVODES grants 500, 500
    // and 200 steps in three calls.
    // (CVODES takes one step on its first call.)
    EXPECT_EQ(stepCalls, cvodes() ? 4 : 1);
}

TEST_P(StatusTest, StepLimitsCountTowardsOneOutputPointOnly) {
    // Each of the 100 intervals takes far fewer than 100 steps, the run many
    // more.
    ode = oscillator(50.0);
    settings.stop = 2.0;
    settings.outputSteps = 100;
    settings.maxInternalSteps = 100;
    ASSERT_EQ(run(), 0) << log;
    EXPECT_NEAR(sim->states[0], std::cos(100.0), 1e-3);
}

TEST_P(StatusTest, NoStepLimitWhenMaxInternalStepsIsZero) {
    ode = oscillator(1000.0);
    settings.outputSteps = 1;
    settings.stop = 0.2;
    settings.maxInternalSteps = 0;
    EXPECT_EQ(run(), 0) << log;
    EXPECT_DOUBLE_EQ(sim->time, 0.2);
    EXPECT_NEAR(sim->states[0], std::cos(200.0), 1e-3);
    EXPECT_GT(stepCalls, 2);  // past several blocks of 500 steps
}

TEST_P(StatusTest, ToleranceBeyondThePrecisionEndsTheRun) {
    // What each integrator says to a tolerance that the double precision of
    // the states cannot meet: at the start, and once a state has grown.
    const struct {
        const char* what;
        double tolerance;
        std::function<void(SimulationData*)> ode;
        const char* cvodesMessage;
        const char* lsodarMessage;
    } cases[] = {
        {"at the start", 1e-300, oscillator(1.0), "[CVODES] Failed to satisfy accuracy demand.",
         "Unknown LSODAR status: -3"},
        {"after growth", 1.5e-16,
         [](SimulationData* s) {
             s->statesDerivatives[0] = 0.0;
             s->statesDerivatives[1] = 10.0;
         },
         "[CVODES] Failed to satisfy accuracy demand.",
         "[LSODAR] Failed to satisfy accuracy demand."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        ode = c.ode;
        settings.tolerance = c.tolerance;
        EXPECT_EQ(run(), 100) << log;
        EXPECT_TRUE(logged(cvodes() ? c.cvodesMessage : c.lsodarMessage)) << log;
    }
}

// Derivatives that are no number once the integration has left the start:
// no corrector iteration converges at any step size.
TEST_P(StatusTest, CorrectorFailuresAtEveryStepSizeEndTheRun) {
    ode = [](SimulationData* s) {
        oscillator(1.0)(s);
        if (s->time > 0.0) s->statesDerivatives[1] = std::numeric_limits<double>::quiet_NaN();
    };
    EXPECT_EQ(run(), 100) << log;
    EXPECT_TRUE(logged(cvodes() ? "[CVODES] Failed to converge."
                                : "[LSODAR] Repeated convergence test failures."))
        << log;
    EXPECT_EQ(sim->time, 0.0);
}

TEST_P(StatusTest, AnExceptionOfAnotherKindReachesTheCallerAfterTheIntegratorReturned) {
    ode = [](SimulationData* s) {
        oscillator(1.0)(s);
        if (s->states[0] < 0.7) throw std::runtime_error("not a simulation exception");
    };
    EXPECT_THROW(run(), std::runtime_error);
    // CVODES saw its right-hand side fail and returned: the exception did not
    // unwind through it.
    if (cvodes()) {
        EXPECT_TRUE(logged("the right-hand side routine failed in an unrecoverable manner")) << log;
    }
}

// LSODAR before a singularity: x' = -1/x from x = 1, whose solution
// sqrt(1 - 2t) ends at t = 0.5 with an infinite derivative, and whose
// derivative drives x back to 0 from either side. The steps shrink towards
// the roundoff of the time and each call of 500 steps moved the time by a few
// hundred units of it: the run spent 200,000 evaluations and 139 calls at
// t = 0.49998 without reaching its next output point. At 100 units of
// roundoff of the time the step fails and the run ends.
class LsodarSingularityTest : public StatusTest {};

TEST_P(LsodarSingularityTest, ASolutionThatEndsInASingularityEndsTheRun) {
    long evaluations = 0;
    ode = [&evaluations](SimulationData* s) {
        ++evaluations;
        s->statesDerivatives[0] = -1.0 / s->states[0];
        s->statesDerivatives[1] = 0.0;
    };
    EXPECT_EQ(run(), 100) << log;
    EXPECT_TRUE(logged("[LSODAR] The step failed at the least step size of ")) << log;
    EXPECT_TRUE(logged(" s (100 units of roundoff of the time): the solution cannot be "
                       "continued beyond this time."))
        << log;
    EXPECT_GT(sim->time, 0.49);
    EXPECT_LE(sim->time, 0.5);
    EXPECT_LT(evaluations, 2000);
}

// Derivatives that are no number after the start at t = 1, where the least
// step is 100 units of roundoff of the time, L = 2.22e-14 s: every attempt
// fails and quarters the step, from the step bound on. The step fails at the
// least size once it is within 1.00001 L: with a bound of 64 L (1 + 5e-6)
// the fourth attempt, 5e-6 above L, is the last, and the run ends with the
// least step's message; from a bound of 1e-3 s the attempts run out ten
// quarters above L.
class LsodarLeastStepTest : public StatusTest {};

TEST_P(LsodarLeastStepTest, AStepWithinTheMarginOfTheLeastFailsWithItsMessage) {
    const double least = 100.0 * DBL_EPSILON;
    const struct Case {
        const char* what;
        double maxStepSize;
        const char* message;
    } cases[] = {
        {"the fourth attempt 5e-6 above the least step", 64.0 * least * (1.0 + 5e-6),
         "[LSODAR] The step failed at the least step size of 2.22045e-14 s (100 units of "
         "roundoff of the time): the solution cannot be continued beyond this time."},
        {"ten attempts above the least step", 1e-3, "[LSODAR] Repeated convergence test failures."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        settings.start = 1.0;
        settings.stop = 2.0;
        settings.maxStepSize = c.maxStepSize;
        ode = [](SimulationData* s) {
            oscillator(1.0)(s);
            if (s->time > 1.0) s->statesDerivatives[1] = std::numeric_limits<double>::quiet_NaN();
        };
        EXPECT_EQ(run(), 100) << log;
        EXPECT_TRUE(logged(c.message)) << log;
        EXPECT_EQ(sim->time, 1.0);
    }
}

// A right-hand side that solves an equation to a tolerance at every
// evaluation, through a gain that makes the noise of that solve dominate the
// published difference quotients (NoisySwing.h with H = 1e-8 s): LSODAR's
// iteration matrices diverged at every step size and its steps fell to
// nanoseconds, a crawl of about 27,000 steps per millisecond, until the
// divergences ended the run with 100. Its increments now respect that noise
// and the run reaches its end in a few hundred evaluations. With a noise of
// up to 15 pu/s either way added to the speed's derivative no increment
// helps: the run ends with 100 and says why.
class LsodarNoisySwingTest : public StatusTest {
protected:
    void configure(ScriptedModel& m) override {
        StatusTest::configure(m);
        m.statesStart = {swing.restingAngle(), 0.0};
    }

    noisy_swing::Swing swing{1e-8, 2.5e-9};
};

TEST_P(LsodarNoisySwingTest, TheNoiseOfTheSolveNoLongerStopsTheRun) {
    long evaluations = 0;
    ode = [&](SimulationData* s) {
        ++evaluations;
        swing.derivatives(s->time, s->states, s->statesDerivatives);
    };
    settings.maxInternalSteps = 20000;
    EXPECT_EQ(run(), 0) << log;
    EXPECT_DOUBLE_EQ(sim->time, 1.0);
    EXPECT_LT(evaluations, 1000);
}

TEST_P(LsodarNoisySwingTest, IterationMatricesThatDoNotDescribeTheDerivativesEndTheRun) {
    uint32_t draws = 1;
    ode = [&](SimulationData* s) {
        swing.derivatives(s->time, s->states, s->statesDerivatives);
        draws = draws * 1664525u + 1013904223u;
        s->statesDerivatives[1] += 30.0 * ((draws >> 8) / 16777216.0 - 0.5);
    };
    settings.maxInternalSteps = 20000;
    EXPECT_EQ(run(), 100) << log;
    EXPECT_TRUE(logged("[LSODAR] The corrector diverged with ")) << log;
    EXPECT_TRUE(logged(" iteration matrices built afresh, at steps from ")) << log;
    EXPECT_TRUE(logged("the difference quotients of the derivatives do not describe them here"))
        << log;
}

class StatusWithRootTest : public StatusTest {
protected:
    void configure(ScriptedModel& m) override {
        zeroCrossings = {"x > -2"};
        StatusTest::configure(m);
    }
};

TEST_P(StatusWithRootTest, ModelErrorsSurfaceWithTheirOwnMessageAndCode) {
    struct Case {
        const char* what;
        bool inRoots;
        bool recoverable;
        int code;
    } cases[] = {{"recoverable, right-hand side", false, true, 42},
                 {"termination, right-hand side", false, false, 20},
                 {"recoverable, root function", true, true, 42},
                 {"termination, root function", true, false, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        auto failing = [c](SimulationData* s) {
            if (s->states[0] >= 0.7) return;
            if (c.recoverable) throw new DivisionByZeroSimulationException(1.0, "a", 0.0, "b");
            throw TerminateSimulationException("stopped by the model", 20);
        };
        if (c.inRoots) {
            ode = oscillator(1.0);
            roots = [failing](SimulationData* s, double* out) {
                failing(s);
                out[0] = s->states[0] + 2.0;
            };
        } else {
            ode = [failing](SimulationData* s) {
                oscillator(1.0)(s);
                failing(s);
            };
            roots = nullptr;
        }
        EXPECT_EQ(run(), c.code) << log;
        EXPECT_TRUE(logged(c.recoverable ? "Division by zero, (a) / (b) evaluates to: 1 / 0"
                                         : "stopped by the model"))
            << log;
        EXPECT_LT(sim->time, 0.8);
    }
}

// A step whose evaluation of the model failed is not taken, even where the
// derivatives that evaluation wrote before it failed would let the step
// converge (steps of at most 1 ms, at which one corrector iteration does):
// the run ends before the time of the first failed evaluation.
TEST_P(StatusTest, AStepWhoseModelEvaluationFailedIsNotTaken) {
    double firstFailure = -1;
    ode = [&firstFailure](SimulationData* s) {
        oscillator(1.0)(s);
        if (s->time <= 0.25) return;
        if (firstFailure < 0) firstFailure = s->time;
        throw new DivisionByZeroSimulationException(1.0, "a", 0.0, "b");
    };
    settings.maxStepSize = 1e-3;
    EXPECT_EQ(run(), 42) << log;
    EXPECT_GT(firstFailure, 0.25);
    EXPECT_LT(sim->time, firstFailure)
        << std::setprecision(17) << "the run ended at t = " << sim->time
        << ", the first failed evaluation was at " << firstFailure;
}

// LSODAR writes no messages of its own.
class CvodesMessageTest : public StatusTest {};

TEST_P(CvodesMessageTest, CvodesMessagesGoToTheLogAndNotToStandardError) {
    setVerbosity(LOG_VERBOSE, LOG_GENERAL);
    ode = oscillator(1000.0);
    settings.outputSteps = 1;
    settings.maxInternalSteps = 700;
    // Standard error goes to a file for the run.
    const std::string errFile = ::testing::TempDir() + "cvodes_stderr_" + std::to_string(getpid());
    std::fflush(stderr);
    const int saved = dup(fileno(stderr));
    ASSERT_NE(std::freopen(errFile.c_str(), "w", stderr), nullptr);
    const int result = run();
    std::fflush(stderr);
    dup2(saved, fileno(stderr));
    close(saved);
    std::FILE* f = std::fopen(errFile.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string err;
    for (int ch; (ch = std::fgetc(f)) != EOF;) err += static_cast<char>(ch);
    std::fclose(f);
    std::remove(errFile.c_str());
    EXPECT_EQ(result, 100);
    EXPECT_EQ(err, "");
    // CVODES's own text, through the log.
    EXPECT_TRUE(logged("[CVODES] CVode: At t = ")) << log;
    EXPECT_TRUE(logged("mxstep steps taken before reaching tout")) << log;
}

const int kMethods[] = {INTEGRATION_METHOD_CVODES, INTEGRATION_METHOD_LSODAR};

std::string nameOf(const ::testing::TestParamInfo<int>& info) {
    return integrationMethodName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Methods, StatusTest, ::testing::ValuesIn(kMethods), nameOf);
INSTANTIATE_TEST_SUITE_P(Methods, StatusWithRootTest, ::testing::ValuesIn(kMethods), nameOf);
INSTANTIATE_TEST_SUITE_P(Methods, LsodarSingularityTest,
                         ::testing::Values(INTEGRATION_METHOD_LSODAR), nameOf);
INSTANTIATE_TEST_SUITE_P(Methods, LsodarLeastStepTest, ::testing::Values(INTEGRATION_METHOD_LSODAR),
                         nameOf);
INSTANTIATE_TEST_SUITE_P(Methods, LsodarNoisySwingTest,
                         ::testing::Values(INTEGRATION_METHOD_LSODAR), nameOf);
INSTANTIATE_TEST_SUITE_P(Methods, CvodesMessageTest, ::testing::Values(INTEGRATION_METHOD_CVODES),
                         nameOf);

}  // namespace
