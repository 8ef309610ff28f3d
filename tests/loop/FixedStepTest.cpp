#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/integrators/FixedStepSolvers.h"
#include "tests/loop/LoopTestSupport.h"

namespace {

// x' = v, v' = -x with x(0) = 1, v(0) = 0: x = cos(t).
class OscillatorStepTest : public ModelInstanceTest {
protected:
    void configure(ScriptedModel& m) override {
        m.stateNames = {"x", "v"};
        m.statesStart = {1.0, 0.0};
        m.ode = [](SimulationData* s) {
            s->statesDerivatives[0] = s->states[1];
            s->statesDerivatives[1] = -s->states[0];
        };
    }

    // Integrates to tEnd in n equal steps; returns |x - cos(tEnd)|.
    double errorAt(FixedStepStateUpdateFcn* rule, double tEnd, int n) {
        sim->states[0] = 1.0;
        sim->states[1] = 0.0;
        sim->time = 0.0;
        SimulationSettings settings;
        settings.stepSize = tEnd / n;
        FixedStepSolver solver(sim, rule, &settings);
        EXPECT_EQ(solver.initialize(), 0);
        solver.start();
        double maxError = 0.0;
        for (int i = 1; i <= n; ++i) {
            const double tout = tEnd * i / n;
            EXPECT_EQ(solver.step(tout, i == 1 ? 0 : 1, tout), 1);
            EXPECT_EQ(sim->time, tout);
            maxError = std::fmax(maxError, std::fabs(sim->states[0] - std::cos(tout)));
        }
        return maxError;
    }

    double order(FixedStepStateUpdateFcn* rule) {
        const double coarse = errorAt(rule, 1.0, 50);
        const double fine = errorAt(rule, 1.0, 100);
        return std::log2(coarse / fine);
    }
};

TEST_F(OscillatorStepTest, RungeKuttaFollowsTheCosineOverTenSeconds) {
    RK4StateUpdateFcn rk4(sim);
    EXPECT_LT(errorAt(&rk4, 10.0, 1000), 1e-6);
    EXPECT_EQ(scriptedModel().zeroCrossingCalls, 0);  // no zero crossings: none evaluated
}

TEST_F(OscillatorStepTest, ErrorsFallWithTheStepSizeAtEachRulesOrder) {
    ExplicitEulerStateUpdateFcn euler(sim);
    HeunStateUpdateFcn heun(sim);
    RK4StateUpdateFcn rk4(sim);
    EXPECT_NEAR(order(&euler), 1.0, 0.1);
    EXPECT_NEAR(order(&heun), 2.0, 0.1);
    EXPECT_NEAR(order(&rk4), 4.0, 0.2);
}

TEST_F(OscillatorStepTest, AllStepsOutputModeIsRefused) {
    SimulationSettings settings;
    settings.outputAllSteps = 1;
    RK4StateUpdateFcn rk4(sim);
    FixedStepSolver solver(sim, &rk4, &settings);
    EXPECT_EQ(solver.initialize(), 12);
    EXPECT_TRUE(
        logged("Fixed step solvers does not support automatic number of interpolation points."));
    EXPECT_FALSE(solver.uses_tolerance());
}

TEST_F(OscillatorStepTest, LookAheadWithoutZeroCrossingsReturnsTheTarget) {
    SimulationSettings settings;
    RK4StateUpdateFcn rk4(sim);
    FixedStepSolver solver(sim, &rk4, &settings);
    EXPECT_EQ(solver.predict_zero_crossing(2.5, 1e-6), 2.5);
    EXPECT_EQ(scriptedModel().odeCalls, 0);
}

// x' = cos t with x(0) = 0: x = sin t. The right-hand side depends on the
// time, so a stage evaluated at the wrong time shows in the order.
class ForcedStepTest : public ModelInstanceTest {
protected:
    void configure(ScriptedModel& m) override {
        m.stateNames = {"x"};
        m.statesStart = {0.0};
        m.ode = [](SimulationData* s) { s->statesDerivatives[0] = std::cos(s->time); };
    }

    double errorAt(FixedStepStateUpdateFcn* rule, int n) {
        sim->states[0] = 0.0;
        sim->time = 0.0;
        SimulationSettings settings;
        settings.stepSize = 1.0 / n;
        FixedStepSolver solver(sim, rule, &settings);
        EXPECT_EQ(solver.initialize(), 0);
        for (int i = 1; i <= n; ++i) solver.step(static_cast<double>(i) / n, i == 1 ? 0 : 1, 1.0);
        return std::fabs(sim->states[0] - std::sin(1.0));
    }
};

TEST_F(ForcedStepTest, StagesAreEvaluatedAtTheirTimes) {
    ExplicitEulerStateUpdateFcn euler(sim);
    HeunStateUpdateFcn heun(sim);
    RK4StateUpdateFcn rk4(sim);
    const struct {
        FixedStepStateUpdateFcn* rule;
        double order;
    } rules[] = {{&euler, 1.0}, {&heun, 2.0}, {&rk4, 4.0}};
    for (const auto& r : rules)
        EXPECT_NEAR(std::log2(errorAt(r.rule, 20) / errorAt(r.rule, 40)), r.order, 0.15) << r.order;
}

// The outcome of fixed steps from time 0: the steps taken before the run
// ended, and the code and message that ended it (0 and empty for none).
struct StepRun {
    int taken = 0;
    int code = 0;
    std::string error;
};

// Takes up to `steps` steps of `size` with `rule` from the states in `sim`
// and time 0; prepare(i) runs before step i and returns the step's mode.
template <typename Prepare>
StepRun takeSteps(SimulationData* sim, FixedStepStateUpdateFcn* rule, int method, double size,
                  int steps, Prepare prepare) {
    sim->time = 0.0;
    SimulationSettings settings;
    settings.method = method;
    settings.stepSize = size;
    FixedStepSolver solver(sim, rule, &settings);
    EXPECT_EQ(solver.initialize(), 0);
    StepRun run;
    for (int i = 1; i <= steps; ++i) {
        const int mode = prepare(i);
        try {
            solver.step(size * i, mode, size * i);
        } catch (const TerminateSimulationException& e) {
            run.error = e.full_message();
            run.code = e.code;
            return run;
        }
        run.taken = i;
    }
    return run;
}

// x' = -k x, y' = c with steps of 0.1: a lag whose step lies beyond every
// rule's stability for k = 1000 (Euler multiplies x, and its rate, by -99 a
// step, Heun by 4,901, RK4 by 4.0e6) and just beyond RK4's for k = 80 (110
// a step).
class StiffLagStepTest : public ModelInstanceTest {
protected:
    void configure(ScriptedModel& m) override {
        m.stateNames = {"x", "y"};
        m.statesStart = {1.0, 0.5};
        m.ode = [this](SimulationData* s) {
            s->statesDerivatives[0] = -rate * s->states[0];
            s->statesDerivatives[1] = drift;
        };
    }

    // Takes up to `steps` steps of 0.1 from x = x0, y = y0, with x put back
    // to x0 before every step when `reset`, and the step then a restart, as
    // the simulation loop makes it after an event that sets a state; returns
    // the steps that ended within the rule's stability and leaves the run's
    // error, if any, in `error`.
    int stepsTaken(FixedStepStateUpdateFcn* rule, int method, int steps, double x0, double y0,
                   bool reset = false) {
        sim->states[0] = x0;
        sim->states[1] = y0;
        const StepRun run = takeSteps(sim, rule, method, 0.1, steps, [&](int i) {
            if (reset) sim->states[0] = x0;
            if (i == 1) return SOLVER_MODE_FIRST;
            return reset ? SOLVER_MODE_RESTART : SOLVER_MODE_CONTINUE;
        });
        error = run.error;
        code = run.code;
        return run.taken;
    }

    double rate = 1000.0;
    double drift = 0.0;
    std::string error;
    int code = 0;
};

// The factor the message names is the rule's amplification of the lag over
// the steps it took: 99^2 for Euler, 4,901 for Heun, 4.0e6 for RK4.
TEST_F(StiffLagStepTest, AStepFarBeyondTheStabilityEndsTheRunWithinTwoSteps) {
    ExplicitEulerStateUpdateFcn euler(sim);
    HeunStateUpdateFcn heun(sim);
    RK4StateUpdateFcn rk4(sim);
    const struct {
        FixedStepStateUpdateFcn* rule;
        int method;
        int sound;  // steps before the one that ends the run
        const char* time;
        const char* factor;
    } rules[] = {{&euler, INTEGRATION_METHOD_EXPLICIT_EULER, 1, "0.20000000000000001", "9.8e+03"},
                 {&heun, INTEGRATION_METHOD_HEUNS_METHOD, 0, "0.10000000000000001", "4.9e+03"},
                 {&rk4, INTEGRATION_METHOD_RK4, 0, "0.10000000000000001", "4e+06"}};
    for (const auto& r : rules) {
        const char* name = integrationMethodName(r.method);
        SCOPED_TRACE(name);
        EXPECT_EQ(stepsTaken(r.rule, r.method, 10, 1.0, 0.5), r.sound);
        EXPECT_EQ(code, 100);
        EXPECT_NE(error.find(std::string("The step of 0.1 s to time ") + r.time +
                             " lies beyond the stability of " + name +
                             ": the steps from time 0 raised the largest rate of change of a "
                             "state, relative to its magnitude, by a factor of " +
                             r.factor + ", more than 1000: der(x) = "),
                  std::string::npos)
            << error;
    }
}

TEST_F(StiffLagStepTest, GrowthThatTheModelBoundsOrCausesRunsOn) {
    RK4StateUpdateFcn rk4(sim);
    // Just beyond the limit, x overshoots 110-fold at every step; a limiter
    // that puts it back keeps it there.
    rate = 80.0;
    EXPECT_EQ(stepsTaken(&rk4, INTEGRATION_METHOD_RK4, 20, 1.0, 0.5, true), 20) << error;
    // Without the limiter it grows on: its rate 12,000-fold in two steps.
    EXPECT_EQ(stepsTaken(&rk4, INTEGRATION_METHOD_RK4, 20, 1.0, 0.5), 1);
    // A model event between two steps that raises a state a million-fold is
    // no growth of the integration, nor is one that switches on a rate that
    // moves a state by a thousand times its magnitude within a step.
    rate = 1.0;
    for (bool switchOn : {false, true}) {
        SCOPED_TRACE(switchOn ? "rate switched on" : "state raised");
        sim->states[0] = 1.0;
        sim->states[1] = 0.5;
        drift = 0.0;
        const StepRun run = takeSteps(sim, &rk4, INTEGRATION_METHOD_RK4, 0.1, 30, [&](int i) {
            if (i == 1) return SOLVER_MODE_FIRST;
            if (i == 2 && switchOn) drift = 1e4;
            if (i == 2 && !switchOn) sim->states[1] = 1e6;
            return SOLVER_MODE_CONTINUE;
        });
        EXPECT_EQ(run.taken, 30) << run.error;
    }
    // Nor is a state that ramps from rest, with no state or nominal value to
    // scale it by at the start.
    rate = 0.0;
    drift = 1e6;
    EXPECT_EQ(stepsTaken(&rk4, INTEGRATION_METHOD_RK4, 5, 0.0, 0.0), 5) << error;
}

// A machine on an island of its own: its speed w settles off synchronous
// speed at -0.068 pu, its angle d turns on at 25.6 rad/s without bound, and
// a fast lag v, off it at the start, follows sin d. With steps of 20 ms the lag's time constant of
// 15 ms lies within every rule's stability, 0.1 ms beyond it.
class DriftingAngleStepTest : public ModelInstanceTest {
protected:
    void configure(ScriptedModel& m) override {
        m.stateNames = {"d", "w", "v"};
        m.statesStart = {0.35, 0.0, 0.0};
        evaluationLimit = 600000;  // 50,000 steps with each rule: 500,000
        m.ode = [this](SimulationData* s) {
            s->statesDerivatives[0] = 376.99111843077515 * s->states[1];
            s->statesDerivatives[1] = -0.068 - s->states[1];
            s->statesDerivatives[2] = (std::sin(s->states[0]) - s->states[2]) / lag;
        };
    }

    // Takes up to `steps` steps of 20 ms from the start; returns the steps
    // taken before the run ended and leaves its error, if any, in `error`.
    int stepsTaken(FixedStepStateUpdateFcn* rule, int method, int steps) {
        const ScriptedModel& m = scriptedModel();
        std::copy(m.statesStart.begin(), m.statesStart.end(), sim->states);
        const StepRun run = takeSteps(sim, rule, method, 0.02, steps, [](int i) {
            return i == 1 ? SOLVER_MODE_FIRST : SOLVER_MODE_CONTINUE;
        });
        error = run.error;
        if (!error.empty()) {
            EXPECT_EQ(run.code, 100);
        }
        return run.taken;
    }

    double lag = 0.015;
    std::string error;
};

// 50,000 steps (1,000 s) turn the angle to -2.6e4 rad, 73,000 times its
// magnitude at the start; the run goes on as long as the angle's rate stays
// bounded. With the lag beyond the stability, the same run ends at once.
TEST_F(DriftingAngleStepTest, AnAngleDrivenByABoundedSpeedRunsOnHoweverFarItTurns) {
    ExplicitEulerStateUpdateFcn euler(sim);
    HeunStateUpdateFcn heun(sim);
    RK4StateUpdateFcn rk4(sim);
    const std::pair<FixedStepStateUpdateFcn*, int> rules[] = {
        {&euler, INTEGRATION_METHOD_EXPLICIT_EULER},
        {&heun, INTEGRATION_METHOD_HEUNS_METHOD},
        {&rk4, INTEGRATION_METHOD_RK4}};
    for (const auto& [rule, method] : rules) {
        SCOPED_TRACE(integrationMethodName(method));
        lag = 0.015;
        ASSERT_EQ(stepsTaken(rule, method, 50000), 50000) << error;
        EXPECT_NEAR(sim->states[0], 0.35 - 376.99111843077515 * 0.068 * 1000.0, 30.0);
        EXPECT_NEAR(sim->states[1], -0.068, 1e-12);
        lag = 1e-4;
        EXPECT_LE(stepsTaken(rule, method, 50000), 1);
        EXPECT_NE(error.find("lies beyond the stability"), std::string::npos) << error;
        EXPECT_NE(error.find(": der(v) = "), std::string::npos) << error;
    }
}

// A ball falling from h = 1: h < 0 becomes true at sqrt(2 / 9.81).
class FallingBallStepTest : public ModelInstanceTest {
protected:
    void configure(ScriptedModel& m) override {
        m.stateNames = {"h", "v"};
        m.statesStart = {1.0, 0.0};
        m.zeroCrossingDescriptions = {"h < 0"};
        m.ode = [](SimulationData* s) {
            s->statesDerivatives[0] = s->states[1];
            s->statesDerivatives[1] = -9.81;
        };
        m.zeroCrossings = [](SimulationData* s, double* out) { out[0] = s->states[0]; };
    }

    int stepFrom(double t0, double tout) {
        sim->time = t0;
        sim->states[0] = 1.0 - 0.5 * 9.81 * t0 * t0;
        sim->states[1] = -9.81 * t0;
        EXPECT_EQ(solver->initialize(), 0);
        return solver->step(tout, 1, tout);
    }

    void SetUp() override {
        ModelInstanceTest::SetUp();
        settings.stepSize = 0.1;
        rk4 = std::make_unique<RK4StateUpdateFcn>(sim);
        solver = std::make_unique<FixedStepSolver>(sim, rk4.get(), &settings);
    }

    const double impact = std::sqrt(2.0 / 9.81);
    SimulationSettings settings;
    std::unique_ptr<RK4StateUpdateFcn> rk4;
    std::unique_ptr<FixedStepSolver> solver;
    std::vector<int> rootInfo;
};

TEST_F(FallingBallStepTest, TheLocatedEventLiesAtOrJustAfterTheCrossing) {
    // Steps around the impact at 0.4515 s: short and long, the impact early,
    // late and in the middle of the step.
    const struct {
        double t0, tout;
    } steps[] = {{0.4, 0.5}, {0.45, 0.46}, {0.3, 0.5}, {0.44, 0.4516}, {0.4515, 0.47},
                 {0.0, 1.0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << "step from " << step.t0 << " to " << step.tout);
        EXPECT_EQ(stepFrom(step.t0, step.tout), 2);
        // Past the crossing by no more than the bisection's tolerance,
        // max(0.1 * 1e-8, 10 eps * tout), with the states of the step from
        // t0 to there (exact for a parabola but for rounding).
        const double tolerance = 0.1 * 1e-8;
        EXPECT_GE(sim->time, impact - 1e-15);
        EXPECT_LE(sim->time, impact + tolerance);
        EXPECT_NEAR(sim->states[0], 1.0 - 0.5 * 9.81 * sim->time * sim->time, 1e-12);
        // The relation has changed there, and the root information says so.
        EXPECT_LE(sim->states[0], 0.0);
        solver->get_root_info(rootInfo);
        EXPECT_EQ(rootInfo, std::vector<int>{ROOT_DOWNWARD});
    }
}

TEST_F(FallingBallStepTest, WithoutEventDetectionTheChangeIsReportedAtTheTarget) {
    settings.eventDetectionEnabled = 0;
    EXPECT_EQ(stepFrom(0.4, 0.5), 2);
    EXPECT_EQ(sim->time, 0.5);
    solver->get_root_info(rootInfo);
    EXPECT_EQ(rootInfo, std::vector<int>{3});
}

TEST_F(FallingBallStepTest, StepsWithoutSignChangeReachTheTarget) {
    EXPECT_EQ(stepFrom(0.0, 0.2), 1);
    EXPECT_EQ(sim->time, 0.2);
    solver->get_root_info(rootInfo);
    EXPECT_EQ(rootInfo, std::vector<int>{1});
}

TEST_F(FallingBallStepTest, AFunctionStartingAtZeroIsNotReported) {
    scriptedModel().zeroCrossings = [](SimulationData* s, double* out) {
        out[0] = s->time == 0.3 ? 0.0 : -1.0;
    };
    EXPECT_EQ(stepFrom(0.3, 0.35), 1);
    solver->get_root_info(rootInfo);
    EXPECT_EQ(rootInfo, std::vector<int>{1});
}

TEST_F(FallingBallStepTest, LookAheadPredictsTheCrossingAndRestoresTheModel) {
    sim->time = 0.0;
    sim->states[0] = 1.0;
    sim->states[1] = 0.0;
    functionODE();
    const double predicted = solver->predict_zero_crossing(1.0, 1e-6);
    EXPECT_GT(predicted, 0.35);
    EXPECT_LT(predicted, 0.6);
    EXPECT_EQ(sim->time, 0.0);
    EXPECT_EQ(sim->states[0], 1.0);
    EXPECT_EQ(sim->states[1], 0.0);
    // An interval shorter than 100 minimal steps is not divided.
    const int calls = scriptedModel().zeroCrossingCalls;
    EXPECT_EQ(solver->predict_zero_crossing(1e-5, 1e-6), 1e-5);
    EXPECT_EQ(scriptedModel().zeroCrossingCalls, calls + 2);  // only the start values
}

// x' = 1 from x = 0.3, and an algebraic y with y^3 - y = x that the model
// solves by Newton's method from the value its last evaluation left, as a
// network solve starts from its last solution. Two branches: y < -1/sqrt(3)
// up to the fold at x = 2 / (3 sqrt(3)) = 0.3849, where it ends, and
// y > 1/sqrt(3) throughout; the relation y > 0 changes where the run's own
// branch ends. A step to 0.4 ends on the upper branch, which also exists
// all the way back to the step's start.
class FoldedBranchStepTest : public ModelInstanceTest {
protected:
    void configure(ScriptedModel& m) override {
        m.stateNames = {"x"};
        m.statesStart = {0.3};
        m.algebraicNames = {"y"};
        m.algebraicAttributes = {0};
        m.zeroCrossingDescriptions = {"y > 0"};
        m.ode = [](SimulationData* s) {
            s->statesDerivatives[0] = 1.0;
            const double x = s->states[0];
            double& y = s->algebraics[0];
            auto newton = [x](double start) {
                double v = start;
                for (int i = 0; i < 100; ++i) {
                    const double f = v * v * v - v - x;
                    if (std::fabs(f) < 1e-14) return v;
                    v -= f / (3.0 * v * v - 1.0);
                }
                return std::nan("");
            };
            const double solved = newton(y);
            // Lost at the fold, the solve starts over above it.
            y = std::isnan(solved) ? newton(2.0) : solved;
        };
        m.zeroCrossings = [](SimulationData* s, double* out) { out[0] = s->algebraics[0]; };
    }
};

TEST_F(FoldedBranchStepTest, ShorterStepsStartFromTheOperatingPointsOwnBranch) {
    const double fold = 2.0 / (3.0 * std::sqrt(3.0));
    ExplicitEulerStateUpdateFcn euler(sim);
    HeunStateUpdateFcn heun(sim);
    RK4StateUpdateFcn rk4(sim);
    for (FixedStepStateUpdateFcn* rule : {static_cast<FixedStepStateUpdateFcn*>(&euler),
                                          static_cast<FixedStepStateUpdateFcn*>(&heun),
                                          static_cast<FixedStepStateUpdateFcn*>(&rk4)}) {
        sim->time = 0.3;
        sim->states[0] = 0.3;
        sim->algebraics[0] = -1.0;  // the lower branch
        SimulationSettings settings;
        settings.stepSize = 0.1;
        FixedStepSolver solver(sim, rule, &settings);
        ASSERT_EQ(solver.initialize(), 0);
        EXPECT_EQ(solver.step(0.4, 1, 0.4), 2);
        // At the fold, not at the step's start, where a solve from the
        // upper branch of a probe further on stays on it.
        EXPECT_GE(sim->time, fold - 1e-15);
        EXPECT_LE(sim->time, fold + 0.1 * 1e-8);
        EXPECT_NEAR(sim->states[0], sim->time, 1e-15);
        EXPECT_GT(sim->algebraics[0], 0.0);
        std::vector<int> rootInfo;
        solver.get_root_info(rootInfo);
        EXPECT_EQ(rootInfo, std::vector<int>{ROOT_UPWARD});
    }
}

class ToleranceTest : public ModelInstanceTest {
    void configure(ScriptedModel& m) override {
        m.stateNames = {"a", "b", "c"};
        m.statesStart = {0.0, 0.0, 0.0};
        m.statesNominal = {2.0, 0.0, -3.0};
    }
};

TEST_F(ToleranceTest, AbsoluteTolerancesFollowTheNominalMagnitudes) {
    double atol[3];
    computeAbsoluteTolerances(sim, 1e-6, atol);
    EXPECT_DOUBLE_EQ(atol[0], 2e-6);
    EXPECT_DOUBLE_EQ(atol[1], 1e-6);
    EXPECT_DOUBLE_EQ(atol[2], 3e-6);
    sim->statesNominal = nullptr;
    computeAbsoluteTolerances(sim, 1e-4, atol);
    EXPECT_DOUBLE_EQ(atol[2], 1e-4);
}

}  // namespace
