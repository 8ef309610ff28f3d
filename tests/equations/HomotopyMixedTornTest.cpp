#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Kernel/c_runtime/CheckedMath.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/equations/Homotopy.h"
#include "runtime/equations/JacobianChecks.h"
#include "runtime/equations/MinMaxChecks.h"
#include "runtime/equations/MixedSystem.h"
#include "runtime/equations/ModelReset.h"
#include "runtime/equations/NonlinearSystem.h"
#include "runtime/equations/SolverMessages.h"
#include "runtime/equations/TornSystem.h"
#include "runtime/equations/VectorNorm.h"
#include "tests/equations/EquationsTestSupport.h"

namespace {

class HomotopyTest : public EquationsTest {};

// The residual x - lambda of the path x = lambda.
HomotopyResidual alongLambda(const double& lambda) {
    return [&lambda](const double* v, double* f) {
        f[0] = v[0] - lambda;
        return true;
    };
}

// H(x, lambda) = lambda * atan(x) + (1 - lambda) * (x - 10). Plain Newton on
// atan(x) = 0 from x = 10 diverges; the continuation follows the path from
// x = 10 at lambda = 0 to x = 0 at lambda = 1.
struct AtanHomotopy {
    double lambda = 0.5;  // whatever lambda holds on entry, the path starts at 0
    double x = 10;        // the model's iteration variable
    int solves = 0;
    std::vector<double> lambdasSolved;

    double residual(double v) const { return lambda * std::atan(v) + (1 - lambda) * (v - 10); }
    double derivative(double v) const { return lambda / (1 + v * v) + (1 - lambda); }

    // Plain Newton from the current value; fails when it does not converge.
    int newton() {
        ++solves;
        double v = x;
        for (int i = 0; i < 30; ++i) {
            const double step = residual(v) / derivative(v);
            v -= step;
            if (!std::isfinite(v) || std::fabs(v) > 1e6) return 0;
            if (std::fabs(step) < 1e-12) {
                x = v;
                lambdasSolved.push_back(lambda);
                return 1;
            }
        }
        return 0;
    }

    // The continuation from lambda = 0 to 1, Newton as the corrector.
    void continueToOne(SimulationData* sim) {
        solveHomotopyInitialization(
            sim, 1, &lambda,
            [this](const double* v, double* f) {
                f[0] = residual(v[0]);
                return true;
            },
            [this] { return newton(); }, [this](double* v) { v[0] = x; },
            [this](const double* v) { x = v[0]; });
    }
};

TEST_F(HomotopyTest, ContinuationSucceedsWhereNewtonFails) {
    AtanHomotopy direct;
    direct.lambda = 1;
    EXPECT_EQ(direct.newton(), 0);

    AtanHomotopy model;
    model.continueToOne(sim);
    EXPECT_EQ(model.lambda, 1.0);
    EXPECT_NEAR(model.x, 0.0, 1e-10);
    ASSERT_GE(model.lambdasSolved.size(), 3u);
    EXPECT_EQ(model.lambdasSolved.front(), 0.0);
    EXPECT_EQ(model.lambdasSolved.back(), 1.0);
    setVerbosity(LOG_NORMAL, LOG_NONLINEAR_SYSTEM);
    EXPECT_FALSE(logged("trying lambda = 1.0"));
    EXPECT_EQ(sim->numericSettings->nonlinearTolerance, 1e-8);
}

TEST_F(HomotopyTest, NormalLevelReportsTheNumberOfSteps) {
    setVerbosity(LOG_NORMAL, LOG_NONLINEAR_SYSTEM);
    AtanHomotopy model;
    model.continueToOne(sim);
    const std::string expected =
        "Homotopy initialization finished in " + std::to_string(model.solves - 1) + " steps.";
    EXPECT_TRUE(logged(expected)) << expected;
}

TEST_F(HomotopyTest, FailureAtLambdaZeroFallsBackToOneSolveAtLambdaOne) {
    for (int terminate = 0; terminate < 2; ++terminate) {
        messages.clear();
        double lambda = 0.3;
        double x = 4;
        std::vector<double> solvedAt;
        auto solve = [&]() -> int {
            solvedAt.push_back(lambda);
            if (lambda == 0.0) {
                x = 99;  // the failed evaluation moved the variable
                if (terminate) throw TerminateSimulationException("stop", 20);
                throw new NonlinearSystemSimulationException(-3, 1, 0.0, "Stuck.");
            }
            return 1;
        };
        solveHomotopyInitialization(
            sim, 1, &lambda,
            [&](const double*, double* f) {
                f[0] = 0;
                return true;
            },
            solve, [&](double* v) { v[0] = x; }, [&](const double* v) { x = v[0]; });
        EXPECT_EQ(solvedAt, (std::vector<double>{0.0, 1.0}));
        EXPECT_EQ(x, 4.0);  // set back to the values read before the failure
        EXPECT_TRUE(logged("Could not solve homotopy initialization for lambda = 0.0, trying "
                           "lambda = 1.0."));
    }
    // The final solve's failure reaches the caller.
    double lambda = 0;
    auto failure = catchRecoverable([&] {
        solveHomotopyInitialization(
            sim, 1, &lambda,
            [&](const double*, double* f) {
                f[0] = 0;
                return true;
            },
            []() -> int { throw new NonlinearSystemSimulationException(-3, 1, 0.0, "Stuck."); },
            [&](double* v) { v[0] = 0; }, [&](const double*) {});
    });
    EXPECT_EQ(failure.second, 40);
}

TEST_F(HomotopyTest, CorrectorFailuresShrinkTheStepUntilTheSmallestThenJumpToOne) {
    double lambda = 0;
    double x = 0;
    int calls = 0;
    std::vector<std::string> outcomes;
    // Succeeds at lambda 0 and at lambda 1, fails everywhere in between.
    auto solve = [&]() -> int {
        ++calls;
        if (lambda == 0.0 || lambda == 1.0) return 1;
        if (calls % 2 == 0) throw new NonlinearSystemSimulationException(-3, 1, 0.0, "Stuck.");
        return 0;
    };
    solveHomotopyInitialization(
        sim, 1, &lambda, alongLambda(lambda), solve, [&](double* v) { v[0] = x; },
        [&](const double* v) { x = v[0]; });
    EXPECT_EQ(lambda, 1.0);
    EXPECT_TRUE(logged("Homotopy corrector failed at lambda = 0.01000000, shrinking step size."));
    EXPECT_TRUE(logged("Homotopy step size is smallest allowable at lambda = "));
    // From 0.01 halving down to the smallest step 2^-26 takes 20 failures.
    EXPECT_EQ(count("Homotopy corrector failed"), 21u);
    EXPECT_EQ(x, 0.0);  // back at the accepted point before the final solve
}

TEST_F(HomotopyTest, ATerminationInACorrectorEndsTheContinuationAtOnce) {
    double lambda = 0;
    double x = 0;
    std::vector<double> solvedAt;
    auto solve = [&]() -> int {
        solvedAt.push_back(lambda);
        if (lambda > 0.0) throw TerminateSimulationException("model stops", 20);
        return 1;
    };
    const auto termination = catchTermination([&] {
        solveHomotopyInitialization(
            sim, 1, &lambda, alongLambda(lambda), solve, [&](double* v) { v[0] = x; },
            [&](const double* v) { x = v[0]; });
    });
    EXPECT_EQ(termination.first, "model stops");
    EXPECT_EQ(termination.second, 20);
    // No shorter step and no fallback solve at lambda = 1.
    EXPECT_EQ(solvedAt, (std::vector<double>{0.0, 0.01}));
    EXPECT_FALSE(logged("Homotopy corrector failed"));
    EXPECT_EQ(sim->numericSettings->nonlinearTolerance, 1e-8);
}

TEST_F(HomotopyTest, StepGrowsAfterFewerThanFiveCorrectorFailuresOnly) {
    for (int failures = 3; failures <= 6; ++failures) {
        double lambda = 0;
        double x = 0;
        int toFail = failures;
        std::vector<double> solvedAt;
        // The first step's correctors fail `failures` times; every other
        // solve succeeds on the path x = lambda.
        auto solve = [&]() -> int {
            if (lambda > 0 && toFail > 0) {
                --toFail;
                return 0;
            }
            x = lambda;
            solvedAt.push_back(lambda);
            return 1;
        };
        solveHomotopyInitialization(
            sim, 1, &lambda, alongLambda(lambda), solve, [&](double* v) { v[0] = x; },
            [&](const double* v) { x = v[0]; });
        ASSERT_GE(solvedAt.size(), 3u);
        const double firstStep = 0.01 / (1 << failures);
        EXPECT_DOUBLE_EQ(solvedAt[1], firstStep) << failures;
        const double growth = failures < 5 ? 1 + 0.1 / (failures + 1) : 1.0;
        EXPECT_NEAR(solvedAt[2] - solvedAt[1], firstStep * growth, 1e-15) << failures;
        EXPECT_EQ(lambda, 1.0);
    }
}

TEST_F(HomotopyTest, SingularJacobianGivesLeastSquaresTangent) {
    // r = (x0 + x1 - lambda, x0 + x1 - lambda): J = [[1, 1], [1, 1]] is
    // singular; the minimum-norm tangent is (0.5, 0.5).
    double lambda = 0;
    double x[2] = {0, 0};
    std::vector<std::vector<double>> predicted;
    solveHomotopyInitialization(
        sim, 2, &lambda,
        [&](const double* v, double* f) {
            f[0] = f[1] = v[0] + v[1] - lambda;
            return true;
        },
        [] { return true; },
        [&](double* v) {
            v[0] = x[0];
            v[1] = x[1];
        },
        [&](const double* v) {
            x[0] = v[0];
            x[1] = v[1];
            predicted.push_back({v[0], v[1]});
        });
    EXPECT_EQ(lambda, 1.0);
    EXPECT_TRUE(logged("Homotopy Jacobian is singular at lambda = 0.00000000."));
    for (const auto& p : predicted) {
        ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
    }
    // set: two perturbed points, the point for the lambda derivative, then
    // the first predicted point 0.01 * (0.5, 0.5).
    ASSERT_GE(predicted.size(), 4u);
    EXPECT_NEAR(predicted[3][0], 0.005, 1e-9);
    EXPECT_NEAR(predicted[3][1], 0.005, 1e-9);
    EXPECT_NEAR(x[0] + x[1], 1.0, 1e-6);
}

// ---------------------------------------------------------------------------
// Mixed systems and the discrete-change bisection
// ---------------------------------------------------------------------------

// One continuous value, one discrete value: d = (x > threshold).
struct Switch {
    double threshold;
    int updates = 0;
    void operator()(double* x, double* d) {
        ++updates;
        d[0] = x[0] > threshold ? 1.0 : 0.0;
    }
};

TEST(MixedSystem, BisectionFindsTheSwitchingPoint) {
    struct Case {
        double threshold;  // switch at s = threshold along the step 0 -> 1
        double low, high;  // where x1 must end
    };
    const Case cases[] = {
        {0.3, 0.3, 0.3 + 1e-8},  // after the switch, on the side with the new values
        {0.7, 0.7 - 1e-8, 0.7},  // before the switch, on the side of the reference values
    };
    for (const Case& c : cases) {
        Switch update{c.threshold};
        const double x0[] = {0.0};
        const double reference[] = {0.0};
        double x1[] = {1.0};
        bisectDiscreteChange(update, 1, 1, x0, reference, x1);
        EXPECT_GE(x1[0], c.low) << c.threshold;
        EXPECT_LE(x1[0], c.high) << c.threshold;
        double d[1];
        update(x1, d);
        EXPECT_EQ(d[0], c.threshold < 0.5 ? 1.0 : 0.0);
    }

    Switch never{5.0};
    const double x0[] = {0.0};
    const double reference[] = {0.0};
    double x1[] = {1.0};
    bisectDiscreteChange(never, 1, 1, x0, reference, x1);
    EXPECT_EQ(x1[0], 1.0);  // no change along the step

    const double changedReference[] = {1.0};
    bisectDiscreteChange(never, 1, 1, x0, changedReference, x1);
    EXPECT_EQ(x1[0], 0.0);  // already different at x0

    double point[1], discrete[1];
    const double dx[] = {1.0};
    EXPECT_FALSE(discreteChangedAt(0.0, never, 1, 1, x0, dx, reference, point, discrete));
    const double nanReference[] = {std::nan("")};
    EXPECT_TRUE(discreteChangedAt(0.0, never, 1, 1, x0, dx, nanReference, point, discrete));
}

TEST(MixedSystem, IterationAlternatesSolveAndUpdateUntilBothAgree) {
    // y = x + 0.1 * s with s = (y > 0.5); for x = 0.6 only s = 1 is consistent.
    const double input = 0.6;
    int solves = 0;
    MixedSolve solve = [&](double* y, double* s, int64_t limit) {
        ++solves;
        EXPECT_EQ(limit, -1);
        y[0] = input + 0.1 * s[0];
        return 0;
    };
    Switch update{0.5};
    double y[] = {0.0};
    double s[] = {0.0};
    EXPECT_TRUE(iterateMixedSystem(1, 1, y, s, solve, std::ref(update), 50, -1));
    EXPECT_DOUBLE_EQ(y[0], 0.7);
    EXPECT_EQ(s[0], 1.0);
    // The first step is cut back to just below the switch, the second to just
    // above it, and the third solve settles.
    EXPECT_EQ(solves, 3);

    // Zero iterations: false without any callback.
    update.updates = 0;
    solves = 0;
    EXPECT_FALSE(iterateMixedSystem(1, 1, y, s, solve, std::ref(update), 0, -1));
    EXPECT_EQ(update.updates + solves, 0);

    // A failing solve ends at once; a limited solve never converges the iteration.
    MixedSolve failing = [](double*, double*, int64_t) { return 2; };
    EXPECT_FALSE(iterateMixedSystem(1, 1, y, s, failing, std::ref(update), 50, 1));
    MixedSolve limited = [](double*, double*, int64_t) { return 1; };
    EXPECT_FALSE(iterateMixedSystem(1, 1, y, s, limited, std::ref(update), 5, 1));

    // A discrete value that stays NaN counts as changed every time.
    MixedUpdate nan = [](double*, double* d) { d[0] = std::nan(""); };
    MixedSolve fine = [](double*, double*, int64_t) { return 0; };
    EXPECT_FALSE(iterateMixedSystem(1, 1, y, s, fine, nan, 3, -1));
}

// Two passes in a row that start from the same values bit for bit and end
// on them end the iteration as running out of passes does: the later passes
// would repeat them.
TEST(MixedSystem, RepeatedPassesEndTheIteration) {
    int solves = 0;
    // Moves for three solves, then stays.
    MixedSolve creeping = [&](double* y, double*, int64_t) {
        if (++solves <= 3) y[0] += 0.25;
        return 1;
    };
    Switch update{10.0};
    double y[] = {0.0};
    double s[] = {0.0};
    EXPECT_FALSE(iterateMixedSystem(1, 1, y, s, creeping, std::ref(update), 50, 1));
    EXPECT_EQ(solves, 5);  // three that move, two that stay
    EXPECT_EQ(y[0], 0.75);
    // Values that keep moving, by however little, run all passes.
    solves = 0;
    MixedSolve drifting = [&](double* y, double*, int64_t) {
        ++solves;
        y[0] = std::nextafter(y[0], 1.0);
        return 1;
    };
    EXPECT_FALSE(iterateMixedSystem(1, 1, y, s, drifting, std::ref(update), 50, 1));
    EXPECT_EQ(solves, 50);
}

// ---------------------------------------------------------------------------
// Torn-system helpers and min/max checks
// ---------------------------------------------------------------------------

class TornSystemTest : public EquationsTest {};

TEST_F(TornSystemTest, GiveUpThrowsKeptOrConvergenceFailure) {
    auto failure = catchRecoverable([&] { giveUpTornSystem(sim, nullptr, -2, 14); });
    EXPECT_EQ(failure.second, 40);
    EXPECT_EQ(failure.first,
              "[ode:14] Solving nonlinear system failed: Torn nonlinear system didn't pass "
              "convergence test.  Consider increasing the nonlinear solver tolerance.");
    EXPECT_TRUE(pending("[ode:14] Giving up solving of torn system."));

    failure = catchRecoverable([&] {
        giveUpTornSystem(sim, new DivisionByZeroSimulationException(1, "a", 0, "b"), -3, 2);
    });
    EXPECT_EQ(failure.second, 42);
}

// The solve loop of torn systems over a one-variable system whose start
// value lies outside its bounds, so that every attempt logs a warning when it
// reads its start values: the warnings count the attempts.
namespace loop {
int failingAttempts = 0;  // attempts that fail before the residual is solved
size_t* warnings = nullptr;
const char* const names[] = {"y"};

void residual(int*, const double* y, double* f, int* status) {
    callResidualTrapped(
        [](const double* x, double* r, int*) {
            if (static_cast<int>(*warnings) <= failingAttempts) {
                const double zero = 0.0;
                checkedDivision(x, "y", &zero, "0.0");
            }
            r[0] = x[0] - 0.5;
        },
        y, f, status);
}
}  // namespace loop

class TornSolveLoopTest : public TornSystemTest {
protected:
    int solve(int failing, int64_t limit, double start = 2.0) {
        setCurrentSimulationData(sim);
        loop::failingAttempts = failing;
        warningCount = 0;
        loop::warnings = &warningCount;
        value = start;
        double* variables[] = {&value};
        const double lower[] = {-1.0}, upper[] = {1.0};
        system = std::make_unique<NonlinearSystem>(1, loop::names, sim, -3, 7);
        system->set_user_data(variables);
        system->set_bounds(lower, upper);
        sink.textCallback =
            sink.formatCallback = [](void* user, int, int, int, double, const char* text) {
                auto* self = static_cast<TornSolveLoopTest*>(user);
                if (std::string(text).find("is above its max boundary") != std::string::npos)
                    ++self->warningCount;
                self->messages.push_back({0, 0, 0, text});
            };
        sink.user = this;
        return solveTornSystem(*system, sim, loop::residual, solveModeOf(sim, limit), -3, 7);
    }
    size_t warningCount = 0;
    double value = 0.0;
    std::unique_ptr<NonlinearSystem> system;
};

TEST_F(TornSolveLoopTest, GivesUpAfterTwentyOneAttemptsWithTheLastFailure) {
    markPendingMessages(pendingMessageList(sim));
    auto failure = catchRecoverable([&] { solve(1000, -1); });
    EXPECT_EQ(failure.second, 42);
    EXPECT_EQ(warningCount, 21u);
    EXPECT_TRUE(pending("[init:7] Giving up solving of torn system."));
}

TEST_F(TornSolveLoopTest, RetriesUntilASolutionIsAcceptedAndDropsTheirMessages) {
    setVerbosity(LOG_DEBUG, LOG_NONLINEAR_SYSTEM);
    // Two failing attempts, a solution that moved too far from the start
    // value, then one that stays where it starts.
    EXPECT_EQ(solve(2, -1), 0);
    EXPECT_EQ(value, 0.5);
    EXPECT_EQ(warningCount, 3u);
    EXPECT_TRUE(
        logged("[init:7] Rejecting final nonlinear solver iterate based on change in component 0"));
    EXPECT_TRUE(logged("[init:7] Accepting final nonlinear solver iterate after 3 retries"));
    EXPECT_TRUE(pendingTexts().empty());
}

TEST_F(TornSolveLoopTest, AProbingSolveMakesOneAttemptAndReportsItsFailure) {
    EXPECT_EQ(solve(1000, 1), 3);
    EXPECT_EQ(warningCount, 1u);
    EXPECT_FALSE(pending("Giving up"));
    EXPECT_TRUE(pendingTexts().empty());
    EXPECT_EQ(solve(0, 1), 0);  // converged: accepted or not, the probe ends
    EXPECT_EQ(warningCount, 1u);
}

TEST_F(TornSystemTest, TornResidualMonitorAcceptsOrFails) {
    setCurrentSimulationData(sim);
    const double big[] = {3, 4};
    const double small[] = {0, 0};
    TornResidualMonitor strict(false, -2, 5);
    auto failure = catchRecoverable([&] { checkTornResidual(&strict, big, 2, 1e-6); });
    EXPECT_EQ(failure.second, 40);
    EXPECT_NE(failure.first.find("unacceptable root mean square residual: 5"), std::string::npos);

    setVerbosity(LOG_VERBOSE, LOG_NONLINEAR_SYSTEM);
    TornResidualMonitor lenient(true, -2, 5);
    checkTornResidual(&lenient, big, 2, 1e-6);
    checkTornResidual(&lenient, big, 2, 1e-6);
    EXPECT_EQ(count("[ode:5] Encountered structurally singular equation system branch, and the "
                    "root mean square residual looks big: 5"),
              1u);
    EXPECT_FALSE(logged("Residual components:"));
    checkTornResidual(&lenient, small, 2, 1e-6);
    EXPECT_TRUE(logged("[ode:5] Nonlinear solver recovered from residual looking big."));
    // At debug verbosity the warning comes with every residual component.
    setVerbosity(LOG_DEBUG, LOG_NONLINEAR_SYSTEM);
    checkTornResidual(&lenient, big, 2, 1e-6);
    EXPECT_TRUE(logged("Residual components:\nresidual[0] = 3\nresidual[1] = 4"));
    setCurrentSimulationData(nullptr);
}

TEST_F(TornSystemTest, JacobianDivisionByZeroIsReplacedWithDeferredLimitedWarnings) {
    JacobianDivisionSite site("u", "v");
    EXPECT_EQ(replaceJacobianDivisionByZero(&site, sim, 6, 3), 2.0);
    EXPECT_TRUE(std::isnan(replaceJacobianDivisionByZero(&site, sim, 1, std::nan(""))));
    EXPECT_EQ(replaceJacobianDivisionByZero(&site, sim, 1, 0), 1.0);
    EXPECT_EQ(replaceJacobianDivisionByZero(&site, sim, 1, 0), 1.0);  // still warned: no new one
    ASSERT_FALSE(pendingJacobianWarning().empty());
    logPendingJacobianWarning(sim, -2, 3);
    EXPECT_TRUE(pendingJacobianWarning().empty());
    EXPECT_EQ(count("[ode:3] Replacing division by zero with 1 in Jacobian of nonlinear system; "
                    "(u) / (v) evaluates to: 1 / 0"),
              1u);
    EXPECT_EQ(site.warnings, 1u);

    // Minimal verbosity allows three warnings; the fourth zero disables the site.
    for (int i = 0; i < 4; ++i) {
        replaceJacobianDivisionByZero(&site, sim, 1, 1);  // re-arms
        replaceJacobianDivisionByZero(&site, sim, 1, 0);
        logPendingJacobianWarning(sim, -2, 3);
    }
    EXPECT_EQ(site.warnings, 3u);
    EXPECT_FALSE(site.enabled);
    EXPECT_EQ(count("Reached limit of 3 warnings about division by zero in Jacobian.  No more "
                    "warnings will be reported for (u) / (v)."),
              1u);
}

TEST_F(TornSystemTest, StateAndInitializationViolations) {
    double min[] = {0, -1};
    double max[] = {1, 1};
    const double* savedMin = sim->statesMin;
    const double* savedMax = sim->statesMax;
    sim->statesMin = min;
    sim->statesMax = max;
    sim->states[0] = 2;
    sim->states[1] = -1;          // exactly at its minimum: no violation
    collectStateViolations(sim);  // checks off
    sim->checkMinMax = 1;
    auto failure = catchRecoverable([&] { collectStateViolations(sim); });
    EXPECT_EQ(failure.second, 31);
    EXPECT_EQ(failure.first, "State variable violations of min/max detected during integration:\n"
                             "State x is above its max boundary (1): x = <max> + 1");
    failure = catchRecoverable([&] { collectInitializationViolations(sim); });
    EXPECT_NE(failure.first.find("Variable x is above its max boundary"), std::string::npos);
    sim->states[0] = std::nan("");  // NaN never violates
    collectStateViolations(sim);
    collectInitializationViolations(sim);
    sim->statesMin = savedMin;
    sim->statesMax = savedMax;
}

// Jacobian with one wrong element.
void wrongJacobian(int*, const double* x, double* f, double* J, int*, int* mode) {
    if (*mode == 1) {
        f[0] = x[0] * x[0];
        f[1] = x[0] + x[1];
        return;
    }
    J[0] = 2 * x[0];
    J[1] = 1;
    J[2] = 0;
    J[3] = 3;  // should be 1
}

TEST(TornSystemHelpers, CheckJacobianReportsWrongElements) {
    double x[] = {1, 2};
    testing::internal::CaptureStdout();
    checkJacobian(wrongJacobian, 7, 2, x);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" for nonlinear system 7 jacobian elt jac[1,1] is wrong!"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("jac[0,0]"), std::string::npos) << out;
    EXPECT_EQ(x[0], 1.0);
    EXPECT_DOUBLE_EQ(euclideanNorm(x, 2), std::sqrt(5.0));
}

}  // namespace
