#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include <kinsol/kinsol.h>

#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "Kernel/c_runtime/UserInterrupt.h"
#include "runtime/equations/JacobianColoring.h"
#include "runtime/equations/JacobianRegularity.h"
#include "runtime/equations/NonlinearSystem.h"
#include "runtime/equations/TornSystem.h"
#include "tests/equations/EquationsTestSupport.h"

// White-box access to the start values of the proximity test.
struct NonlinearSystemTestAccess {
    static std::vector<double>& start(NonlinearSystem& s) { return s.start_; }
};
using Internals = NonlinearSystemTestAccess;

namespace {

const char* const names2[] = {"a", "b"};
const char* const names1[] = {"y"};

// Intersection of the circle x0^2 + x1^2 = 4 with the line x1 = x0: the
// solution near the positive start is (sqrt 2, sqrt 2).
void circle(int*, const double* x, double* f, int*) {
    f[0] = x[0] * x[0] + x[1] * x[1] - 4;
    f[1] = x[1] - x[0];
}

void circleJacobian(int* n, const double* x, double* f, double* J, int*, int* mode) {
    if (*mode == 1) {
        int status = 1;
        circle(n, x, f, &status);
        return;
    }
    J[0] = 2 * x[0];
    J[1] = -1;
    J[2] = 2 * x[1];
    J[3] = 1;
}

// The two-variable system together with the variables it solves for.
struct TwoVariables {
    double values[2] = {1.0, 0.5};
    double* pointers[2] = {&values[0], &values[1]};
};

class NonlinearSystemTest : public EquationsTest {
protected:
    void expectCircleSolution(const TwoVariables& v) {
        EXPECT_NEAR(v.values[0], std::sqrt(2.0), 1e-8);
        EXPECT_NEAR(v.values[1], std::sqrt(2.0), 1e-8);
    }
};

TEST_F(NonlinearSystemTest, BothSolversSolveNumericallyAndAnalytically) {
    for (int useKinsol = 0; useKinsol < 2; ++useKinsol) {
        for (int analytic = 0; analytic < 2; ++analytic) {
            NonlinearSystem system(2, names2, sim, -2, 1);
            if (useKinsol) system.switch_solver();
            TwoVariables v;
            system.set_user_data(v.pointers);
            const int r =
                analytic ? system.solve_analytic(sim, circleJacobian, 1e-10, solveModeOf(sim, -1))
                         : system.solve(sim, circle, 1e-10, solveModeOf(sim, -1));
            EXPECT_EQ(r, 0);
            expectCircleSolution(v);
            EXPECT_EQ(system.current_solver() == &system.kinsol_solver(), useKinsol == 1);
            EXPECT_EQ(system.start_values()[0], 1.0);  // start values of the solve
            EXPECT_TRUE(system.accept_final_iterate(1e-8, 0) == false);
            // A second solve from the solution stays put and is accepted.
            system.solve(sim, circle, 1e-10, solveModeOf(sim, -1));
            EXPECT_TRUE(system.accept_final_iterate(1e-8, 1));
        }
    }
}

// Fails (recoverably) for its first `failures` evaluations, then is the circle.
int remainingFailures = 0;
void flakyCircle(int* n, const double* x, double* f, int* status) {
    if (remainingFailures > 0) {
        --remainingFailures;
        throw new NonlinearSystemSimulationException(-2, 1, 0.0, "model failed");
    }
    circle(n, x, f, status);
}

TEST_F(NonlinearSystemTest, FailingFirstSolverFallsBackToTheOtherAndKeepsIt) {
    NonlinearSystem system(2, names2, sim, -2, 1);
    TwoVariables v;
    system.set_user_data(v.pointers);
    // Every hybrid attempt starts with one failing evaluation: the 6 guesses
    // from the start values with 6 factors each. KINSOL then succeeds.
    remainingFailures = 6 * 6;
    EXPECT_EQ(system.solve(sim, flakyCircle, 1e-10, solveModeOf(sim, -1)), 0);
    EXPECT_EQ(remainingFailures, 0);
    expectCircleSolution(v);
    EXPECT_EQ(system.current_solver(), &system.kinsol_solver());
    // The guess that worked was KINSOL's first: no changed-guess warning.
    EXPECT_FALSE(logged("different initial guess"));
}

// log(y) - 1 = 0, undefined (a recoverable failure) below 1.
void logarithm(int*, const double* x, double* f, int*) {
    if (!(x[0] >= 1)) throw new InvalidDomainSimulationException("log", x[0] - 1, "y - 1");
    f[0] = std::log(x[0]) - 1;
}

// A one-variable system of the ode partition with the changed guesses after
// the initialisation or without them, its variable at `start`, and the
// simulation at the initialisation or after it, at an event or between
// events.
struct OneVariable {
    double y;
    double* pointers[1] = {&y};
    NonlinearSystem system;
    OneVariable(SimulationData* sim, bool initial, bool discreteMode, bool changedGuesses,
                double start)
        : y(start), system(1, names1, sim, -2, 0) {
        sim->initial = initial;
        sim->discreteMode = discreteMode;
        system.set_changed_guesses_after_initialisation(changedGuesses);
        system.set_user_data(pointers);
    }
};

// Where a solve may take a root from a changed guess: only during the
// initialisation, or with the option, which warns between events. Both
// solvers fail from the guesses near 0; guess 5 (100) is the first that works.
TEST_F(NonlinearSystemTest, ChangedGuessesAreTriedOnlyDuringTheInitialisation) {
    const struct Case {
        bool initial;
        bool discreteMode;
        bool option;
        bool solved;
        bool warned;
    } cases[] = {
        {true, true, false, true, false},    // the initialisation
        {false, false, false, false, false}, // between events
        {false, true, false, false, false},  // at an event
        {false, false, true, true, true},
        {false, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.initial) + std::to_string(c.discreteMode) +
                     std::to_string(c.option));
        messages.clear();
        OneVariable one(sim, c.initial, c.discreteMode, c.option, 0.0);
        if (c.solved) {
            EXPECT_EQ(one.system.solve(sim, logarithm, 1e-12, solveModeOf(sim, -1)), 0);
            EXPECT_NEAR(one.y, std::exp(1.0), 1e-9);
        } else {
            // The model's failure at the last attempt, from the start values.
            EXPECT_EQ(catchRecoverable([&] {
                          one.system.solve(sim, logarithm, 1e-12, solveModeOf(sim, -1));
                      }).second,
                      43);
            EXPECT_EQ(one.y, 0.0);
            EXPECT_EQ(one.system.current_solver(), &one.system.hybrid_solver());
        }
        EXPECT_EQ(count("[ode:0] Nonlinear equation was solved between events using a different "
                        "initial guess than the previous solution, introducing a change with "
                        "norm 2.71828."),
                  c.warned ? 1u : 0u);
    }
}

// (y - 1) (y - 50), whose difference Jacobian cannot be formed below 10 (the
// residual fails there for the hybrid method's own differences): from 2 the
// hybrid method fails, KINSOL finds the root 1 next to it, and the hybrid
// method from the changed guess 100 the other root, 50.
void twoRoots(int*, const double* x, double* f, int* status) {
    if (*status == 2 && x[0] < 10)
        throw new NonlinearSystemSimulationException(-2, 0, 0.0, "no Jacobian here");
    f[0] = (x[0] - 1) * (x[0] - 50);
}

TEST_F(NonlinearSystemTest, AfterTheInitialisationBothSolversTryTheStartBeforeAnyChangedGuess) {
    const struct Case {
        bool initial;
        bool discreteMode;
        bool option;
        double root;
    } cases[] = {
        {true, true, false, 50},  // every guess with the first solver, then the other
        {false, false, false, 1}, {false, true, false, 1},
        {false, false, true, 1},  // the changed guesses only once both failed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.initial) + std::to_string(c.discreteMode) +
                     std::to_string(c.option));
        OneVariable one(sim, c.initial, c.discreteMode, c.option, 2.0);
        EXPECT_EQ(one.system.solve(sim, twoRoots, 1e-12, solveModeOf(sim, -1)), 0);
        EXPECT_NEAR(one.y, c.root, 1e-9);
        EXPECT_EQ(one.system.current_solver() == &one.system.kinsol_solver(), c.root == 1);
    }
    EXPECT_FALSE(logged("different initial guess"));
}

// Never solvable: the residual is NaN (or infinite) everywhere.
double badValue = 0;
void badResidual(int*, const double*, double* f, int*) {
    f[0] = badValue;
    f[1] = badValue;
}

TEST_F(NonlinearSystemTest, NonFiniteResidualsFailWithCode40AndTheTornLoopGivesUp) {
    for (double value : {std::numeric_limits<double>::quiet_NaN(), HUGE_VAL}) {
        badValue = value;
        NonlinearSystem system(2, names2, sim, -2, 1);
        TwoVariables v;
        system.set_user_data(v.pointers);

        // The generated retry loop of a torn system.
        auto failure = catchRecoverable(
            [&] { solveTornSystem(system, sim, badResidual, solveModeOf(sim, -1), -2, 1); });
        EXPECT_EQ(failure.second, 40) << value;
        EXPECT_EQ(failure.first, "[ode:1] Solving nonlinear system failed: Stuck.");
        EXPECT_TRUE(pending("[ode:1] Giving up solving of torn system."));
        EXPECT_EQ(v.values[0], 1.0);  // failed solves write nothing back
        EXPECT_EQ(system.current_solver(), &system.hybrid_solver());
        clearPendingMessages(pendingMessageList(sim));
    }
}

// A failed solve writes nothing back, so every retry of the torn loop
// starts where the one before did. With a residual declared repeatable the
// retries that follow would repeat the second: the loop gives up there, with
// the failure and in the state that the 21st retry leaves.
TEST_F(NonlinearSystemTest, TheTornLoopEndsRetriesOfARepeatableResidualOnceTheyRepeat) {
    badValue = std::numeric_limits<double>::quiet_NaN();
    unsigned long long perSolve = 0;
    {
        NonlinearSystem system(2, names2, sim, -2, 1);
        TwoVariables v;
        system.set_user_data(v.pointers);
        catchRecoverable([&] { system.solve(sim, badResidual, 1e-10, solveModeOf(sim, -1)); });
        perSolve = system.counters().attemptsMade;
    }
    ASSERT_GT(perSolve, 0u);
    for (bool repeatable : {false, true}) {
        SCOPED_TRACE(repeatable ? "repeatable" : "not declared repeatable");
        NonlinearSystem system(2, names2, sim, -2, 1);
        system.set_repeatable_residual(repeatable);
        TwoVariables v;
        system.set_user_data(v.pointers);
        auto failure = catchRecoverable(
            [&] { solveTornSystem(system, sim, badResidual, solveModeOf(sim, -1), -2, 1); });
        const NonlinearSystemCounters& c = system.counters();
        EXPECT_EQ(c.solves, repeatable ? 2u : 21u);
        EXPECT_EQ(c.retries, c.solves - 1);
        // A repeatable residual also has the attempts that start as one
        // before did taken from the record of that one: every attempt of the
        // two solves is made or taken, and most are taken.
        EXPECT_EQ(c.attemptsMade + c.attemptsTaken, c.solves * perSolve);
        if (repeatable) {
            EXPECT_LT(c.attemptsMade, perSolve);
        } else {
            EXPECT_EQ(c.attemptsTaken, 0u);
        }
        EXPECT_EQ(failure.second, 40);
        EXPECT_EQ(failure.first, "[ode:1] Solving nonlinear system failed: Stuck.");
        EXPECT_TRUE(pending("[ode:1] Giving up solving of torn system."));
        EXPECT_EQ(v.values[0], 1.0);
        EXPECT_EQ(system.current_solver(), &system.hybrid_solver());
        clearPendingMessages(pendingMessageList(sim));
    }
}

// x0^2 + 1 = 0 has no root; x1 = x0.
void rootless(int*, const double* x, double* f, int*) {
    f[0] = x[0] * x[0] + 1.0;
    f[1] = x[1] - x[0];
}

// The residual of a model stores the point it is evaluated at in the
// iteration variables (here `modelValues`) before it computes anything.
double* modelValues = nullptr;
template <NonlinearResidualFunction Residual>
void storingPoint(int* n, const double* x, double* f, int* status) {
    std::copy(x, x + *n, modelValues);
    Residual(n, x, f, status);
}

// A solve stopped by its limit of evaluations ("Exhausted.") is retried
// once; stopped again, the torn loop gives up rather than go on with the same
// failing iteration 19 times more (a torn solve of the network that fails so
// takes 21 times 10,000 evaluations). After the initialisation the failed
// solve puts the iteration variables back to its start values, as every
// failed solve does, so that its retry and the solve that follows the loop
// (the integrator's at a shorter step) start from the last solution, not from
// where the failing iteration stopped; during the initialisation it leaves
// them there, for the retry that goes on from there.
TEST_F(NonlinearSystemTest, AnExhaustedSolveIsRetriedOnceAndLeavesItsStartAfterTheInitialisation) {
    struct Case {
        const char* what;
        NonlinearResidualFunction residual;
        int64_t limit;
    };
    const Case cases[] = {
        {"no root", storingPoint<rootless>, 4},
        {"a root that takes more evaluations than the limit", storingPoint<circle>, 6},
    };
    for (const Case& c : cases) {
        for (const int initial : {0, 1}) {
            SCOPED_TRACE(std::string(c.what) + (initial ? ", initialising" : ""));
            sim->initial = initial;
            NonlinearSystem system(2, names2, sim, -2, 1);
            TwoVariables v;
            system.set_user_data(v.pointers);
            modelValues = v.values;
            auto failure = catchRecoverable([&] {
                solveTornSystem(system, sim, c.residual, solveModeOf(sim, c.limit), -2, 1);
            });
            EXPECT_EQ(failure.second, 40);
            EXPECT_EQ(failure.first, "[ode:1] Solving nonlinear system failed: Exhausted.");
            EXPECT_TRUE(pending("[ode:1] Giving up solving of torn system."));
            EXPECT_EQ(system.counters().solves, 2u);
            EXPECT_EQ(system.counters().exhaustedSolves, 2u);
            EXPECT_EQ(system.counters().retries, 1u);
            // The first attempt of each reached the limit.
            EXPECT_EQ(system.counters().attemptsMade, 2u);
            EXPECT_EQ(system.counters().residualEvaluations, 2u * c.limit);
            const TwoVariables start;
            const bool atStart = v.values[0] == start.values[0] && v.values[1] == start.values[1];
            EXPECT_EQ(atStart, initial == 0) << v.values[0] << " " << v.values[1];
            clearPendingMessages(pendingMessageList(sim));
        }
    }
    sim->initial = 0;
    modelValues = nullptr;
}

// x0 + x1 = 1 and 2 x0 + 2 x1 = 5: singular Jacobian, no solution.
void inconsistent(int*, const double* x, double* f, int*) {
    f[0] = x[0] + x[1] - 1;
    f[1] = 2 * x[0] + 2 * x[1] - 5;
}

TEST_F(NonlinearSystemTest, SingularSystemFailsWithReason) {
    NonlinearSystem system(2, names2, sim, -3, 2);
    TwoVariables v;
    system.set_user_data(v.pointers);
    auto failure =
        catchRecoverable([&] { system.solve(sim, inconsistent, 1e-10, solveModeOf(sim, -1)); });
    EXPECT_EQ(failure.second, 40);
    // The hybrid method gets stuck; KINSOL, tried next, finds the Jacobian
    // singular, and that is the reason given.
    EXPECT_EQ(failure.first,
              "[init:2] Solving nonlinear system failed: Equation system singularity.");
    EXPECT_EQ(system.current_solver(), &system.hybrid_solver());
}

void terminating(int*, const double*, double*, int*) {
    throw TerminateSimulationException("Memory pool exhausted.", 102);
}

TEST_F(NonlinearSystemTest, TerminationInResidualEndsTheSolve) {
    NonlinearSystem system(2, names2, sim, -2, 1);
    TwoVariables v;
    system.set_user_data(v.pointers);
    auto ended =
        catchTermination([&] { system.solve(sim, terminating, 1e-10, solveModeOf(sim, -1)); });
    EXPECT_EQ(ended.second, 102);
    EXPECT_EQ(ended.first, "Memory pool exhausted.");
    EXPECT_EQ(system.current_solver(), &system.hybrid_solver());

    NonlinearSystem unbound(2, names2, sim, -2, 1);
    ended = catchTermination([&] { unbound.solve(sim, circle, 1e-10, solveModeOf(sim, -1)); });
    EXPECT_EQ(ended.second, 101);
    EXPECT_EQ(ended.first, "[ode:1] Nonlinear system solved before its variables were set.");
}

// y0^2 + 1 = 0 has no root: the solvers and the torn loop's further guesses
// would evaluate it hundreds of times. Its third evaluation raises the user
// interrupt, as Ctrl+C would meanwhile.
int rootlessEvaluations = 0;
void rootlessRaisingTheInterrupt(int*, const double* x, double* f, int*) {
    if (++rootlessEvaluations == 3) userInterrupt.store(1);
    f[0] = x[0] * x[0] + 1.0;
    f[1] = x[1] - x[0];
}

TEST_F(NonlinearSystemTest, UserInterruptEndsTheSolveAtTheNextResidual) {
    NonlinearSystem system(2, names2, sim, -2, 1);
    TwoVariables v;
    system.set_user_data(v.pointers);
    auto ended = catchTermination([&] {
        solveTornSystem(system, sim, rootlessRaisingTheInterrupt, solveModeOf(sim, -1), -2, 1);
    });
    userInterrupt.store(0);
    EXPECT_EQ(ended.second, 22);
    EXPECT_EQ(rootlessEvaluations, 3);
    EXPECT_EQ(v.values[0], 1.0);
}

// A model failure at every evaluation. Calls made by KINSOL are told apart by
// the iterate they pass: KINSOL's own vector.
const double* kinsolIterate = nullptr;
int kinsolEvaluations = 0;
void alwaysFailing(int*, const double* x, double*, int*) {
    if (x == kinsolIterate) ++kinsolEvaluations;
    throw new InvalidDomainSimulationException("log", -1.0, "a - b");
}
void alwaysFailingJacobian(int* n, const double* x, double* f, double*, int*, int*) {
    int status = 1;
    alwaysFailing(n, x, f, &status);
}

TEST_F(NonlinearSystemTest, ModelFailureSwitchesSolversOnlyInTheNumericSolve) {
    for (int analytic = 0; analytic < 2; ++analytic) {
        NonlinearSystem system(2, names2, sim, -2, 1);
        TwoVariables v;
        system.set_user_data(v.pointers);
        kinsolIterate = system.kinsol_solver().iterate();
        kinsolEvaluations = 0;
        auto failure = catchRecoverable([&] {
            if (analytic) {
                system.solve_analytic(sim, alwaysFailingJacobian, 1e-10, solveModeOf(sim, -1));
            } else {
                system.solve(sim, alwaysFailing, 1e-10, solveModeOf(sim, -1));
            }
        });
        // Every guess of the hybrid method was tried; the model's own failure
        // is what the solve reports.
        EXPECT_EQ(failure.second, 43) << analytic;
        EXPECT_EQ(kinsolEvaluations > 0, analytic == 0) << kinsolEvaluations;
        EXPECT_EQ(system.current_solver(), &system.hybrid_solver());
        EXPECT_EQ(v.values[0], 1.0);
    }
}

TEST_F(NonlinearSystemTest, SingleIterationLimitIsAcceptedOtherLimitsAreNot) {
    NonlinearSystem system(2, names2, sim, -2, 1);
    TwoVariables v;
    v.values[0] = 5;
    v.values[1] = -3;
    system.set_user_data(v.pointers);
    // The hybrid method gets one function evaluation: no step is taken.
    EXPECT_EQ(system.solve(sim, circle, 1e-12, solveModeOf(sim, 1)), 1);
    EXPECT_EQ(v.values[0], 5.0);
    // KINSOL gets one iteration, whose step is written back.
    system.switch_solver();
    EXPECT_EQ(system.solve(sim, circle, 1e-12, solveModeOf(sim, 1)), 1);
    EXPECT_NE(v.values[0], 5.0);
    system.switch_solver();

    v.values[0] = 5;
    v.values[1] = -3;
    auto failure = catchRecoverable([&] { system.solve(sim, circle, 1e-12, solveModeOf(sim, 2)); });
    EXPECT_EQ(failure.second, 40);
}

TEST_F(NonlinearSystemTest, StartValuesOutsideBoundsWarnOrThrow) {
    TwoVariables v;
    v.values[0] = -1;
    v.values[1] = 3;
    const double lower[] = {0, -DBL_MAX};
    const double upper[] = {DBL_MAX, 2};
    {
        NonlinearSystem system(2, names2, sim, -2, 1);
        system.set_user_data(v.pointers);
        system.set_bounds(lower, upper);
        system.check_min_max();
        EXPECT_TRUE(logged("Variable a is below its min boundary (0): a = <min> - 1"));
        EXPECT_TRUE(logged("Variable b is above its max boundary (2): b = <max> + 1"));
        EXPECT_EQ(system.start_values()[0], -1.0);
        EXPECT_EQ(system.kinsol_solver().get_value(1), 3.0);
        // KINSOL's constraints follow the bounds.
        EXPECT_EQ(system.kinsol_solver().constraint(0), 1.0);
        EXPECT_EQ(system.kinsol_solver().constraint(1), 0.0);
    }
    sim->checkMinMax = 1;
    NonlinearSystem checked(2, names2, sim, -2, 1);
    checked.set_user_data(v.pointers);
    checked.set_bounds(lower, upper);
    auto failure =
        catchRecoverable([&] { checked.solve(sim, circle, 1e-10, solveModeOf(sim, -1)); });
    EXPECT_EQ(failure.second, 31);
    EXPECT_EQ(v.values[0], -1.0);
}

// A torn loop whose start lies outside a bound with checkMinMax fails
// without a residual evaluated and, after the initialisation, leaves the
// iteration variables at that start, every one of them, not at the start of
// the solve before it.
TEST_F(NonlinearSystemTest, ATornLoopRefusedByItsBoundsLeavesItsStart) {
    const double lower[] = {0, -DBL_MAX};
    const double upper[] = {DBL_MAX, DBL_MAX};
    sim->checkMinMax = 1;
    NonlinearSystem system(2, names2, sim, -2, 1);
    TwoVariables v;
    system.set_user_data(v.pointers);
    system.set_bounds(lower, upper);
    ASSERT_EQ(solveTornSystem(system, sim, circle, solveModeOf(sim, -1), -2, 1), 0);
    v.values[0] = -1;
    v.values[1] = 1;
    auto failure = catchRecoverable(
        [&] { solveTornSystem(system, sim, circle, solveModeOf(sim, -1), -2, 1); });
    sim->checkMinMax = 0;
    EXPECT_EQ(failure.second, 31);
    EXPECT_EQ(v.values[0], -1.0);
    EXPECT_EQ(v.values[1], 1.0);
    EXPECT_EQ(system.start_values()[1], 1.0);
    clearPendingMessages(pendingMessageList(sim));
}

TEST_F(NonlinearSystemTest, KinsolConstraintsFromBounds) {
    const char* const names5[] = {"a", "b", "c", "d", "e"};
    NonlinearSystem system(5, names5, sim, -2, 1);
    const double lower[] = {0, 1, -DBL_MAX, -DBL_MAX, -5};
    const double upper[] = {DBL_MAX, DBL_MAX, 0, -1, 5};
    system.set_bounds(lower, upper);
    const double expected[] = {1, 2, -1, -2, 0};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(system.kinsol_solver().constraint(i), expected[i]) << i;
        EXPECT_STRNE(KinsolSolver::constraint_name(system.kinsol_solver().constraint(i)), "BAD CONSTRAINT");
    }
    EXPECT_STREQ(KinsolSolver::constraint_name(1), "\xE2\x89\xA5 0.0");
    EXPECT_STREQ(KinsolSolver::constraint_name(3), "BAD CONSTRAINT");

    // KINSOL solves under the constraints. Bounds that say nothing about the
    // sign leave a constraint as it was.
    NonlinearSystem constrained(2, names2, sim, -2, 1);
    constrained.switch_solver();
    TwoVariables v;
    constrained.set_user_data(v.pointers);
    const double positive[] = {0, 0};
    const double none[] = {-DBL_MAX, -DBL_MAX};
    const double unbounded[] = {DBL_MAX, DBL_MAX};
    for (const double* lower : {positive, none}) {
        constrained.set_bounds(lower, unbounded);
        v.values[0] = 1;
        v.values[1] = 0.5;
        EXPECT_EQ(constrained.solve(sim, circle, 1e-10, solveModeOf(sim, -1)), 0);
        expectCircleSolution(v);
        EXPECT_EQ(constrained.current_solver(), &constrained.kinsol_solver());
        EXPECT_EQ(constrained.kinsol_solver().constraint(0), 1.0);
    }
}

TEST_F(NonlinearSystemTest, ConditionEstimatesAreRecordedAndChecked) {
    sim->conditionEstimates = 1;
    sim->initPartition.systems[1].flags = 1;  // this block records its estimates
    NonlinearSystem system(2, names2, sim, -3, 1);
    ASSERT_TRUE(system.uses_condition_estimates());
    TwoVariables v;
    system.set_user_data(v.pointers);
    // The numeric solve takes no estimate; the unset estimates are not checked.
    sim->rcondErrorThreshold = 1e-3;
    EXPECT_EQ(system.solve(sim, circle, 1e-10, solveModeOf(sim, -1)), 0);
    EXPECT_EQ(sim->initPartition.systems[1].right, -1.0);

    sim->rcondErrorThreshold = -1;
    v.values[0] = 1;
    v.values[1] = 0.5;
    EXPECT_EQ(system.solve_analytic(sim, circleJacobian, 1e-10, solveModeOf(sim, -1)), 0);
    expectCircleSolution(v);
    const SystemConditionRecord& record = sim->initPartition.systems[1];
    // J = [[2 x0, 2 x1], [-1, 1]]: at the start (1, 0.5) and at the solution.
    EXPECT_GT(record.left, 0.1);
    EXPECT_GT(record.right, 0.1);
    EXPECT_EQ(record.left, system.rcond_at_start());
    EXPECT_EQ(record.right, system.rcond_at_solution());

    // An error threshold above the estimate at the start of the initialization.
    sim->rcondErrorThreshold = 0.99;
    auto failure = catchRecoverable(
        [&] { system.solve_analytic(sim, circleJacobian, 1e-10, solveModeOf(sim, -1)); });
    EXPECT_EQ(failure.second, 42);
    EXPECT_NE(failure.first.find("Reciprocal condition estimate is below error threshold at "
                                 "beginning of initialization"),
              std::string::npos)
        << failure.first;
}

// ---------------------------------------------------------------------------
// Initial guesses
// ---------------------------------------------------------------------------

TEST_F(NonlinearSystemTest, InitialGuessSequence) {
    const char* const names3[] = {"p", "q", "r"};
    // The system's hybrid solver holds the solutions the guesses take.
    NonlinearSystem system(3, names3, sim, -2, 1);
    InitialGuesses guesses(3, 0.0);
    const double lower[] = {-DBL_MAX, 1, -DBL_MAX};
    const double upper[] = {DBL_MAX, 10, -1};
    const double start[] = {0.0, 5e-15, -3};
    GuessInputs inputs{start, lower, upper, 0.0, false};
    guesses.set_inputs(inputs);

    struct Expected {
        size_t number;
        bool valid;
        bool changed;
        double p, q, r;
    };
    const double belowMinusOne = std::nextafter(-1.0, -HUGE_VAL);
    const double aboveOne = std::nextafter(1.0, HUGE_VAL);
    const Expected table[] = {
        {0, true, false, 0.0, 5e-15, -3},         // start, not clamped
        {2, true, false, 0.0, aboveOne, -3},      // zero kept outside initialization
        {3, true, false, 1.1e-12, aboveOne, -3},  // small values perturbed, then clamped
        {4, true, false, -1.1e-12, aboveOne, -3},
        {5, true, true, 100, 0 /* checked below */, belowMinusOne},
        {10, true, true, 0, aboveOne, belowMinusOne},
        {11, true, false, 0.0, aboveOne, -3},
        {12, true, true, 0.0, 5.5, (-DBL_MAX - 1) / 2},
    };
    InitialGuessIterator guess(guesses);
    for (const Expected& e : table) {
        double values[3];
        bool valid = false, changed = false;
        ASSERT_TRUE(guess.next(values, &valid, &changed, e.number));
        EXPECT_EQ(valid, e.valid) << e.number;
        EXPECT_EQ(changed, e.changed) << e.number;
        EXPECT_EQ(values[0], e.p) << e.number;
        if (e.number != 5) {
            EXPECT_EQ(values[1], e.q) << e.number;
        }
        EXPECT_EQ(values[2], e.r) << e.number;
    }
    double values[3];
    bool valid, changed;
    // Clamping above a maximum gives the largest double below it.
    ASSERT_TRUE(guess.next(values, &valid, &changed, 5));
    EXPECT_EQ(values[1], std::nextafter(10.0, -HUGE_VAL));
    // No extrapolation without two earlier solutions at earlier times.
    ASSERT_TRUE(guess.next(values, &valid, &changed, 1));
    EXPECT_FALSE(valid);
    EXPECT_FALSE(guess.next(values, &valid, &changed, 13));

    // During initialization an exact zero becomes 1e-20.
    inputs.initial = true;
    guesses.set_inputs(inputs);
    ASSERT_TRUE(guess.next(values, &valid, &changed, 2));
    EXPECT_EQ(values[0], 1e-20);

    // Extrapolation from the last two solutions (at 0 and 1).
    const double solutions[2][3] = {{1, 2, -2}, {3, 2, -2}};
    for (size_t k = 0; k < 2; ++k) {
        for (size_t i = 0; i < 3; ++i) system.hybrid_solver().set_value(i, solutions[k][i]);
        guesses.note_solution(system.hybrid_solver(), static_cast<double>(k), false);
    }
    inputs.time = 2;
    guesses.set_inputs(inputs);
    ASSERT_TRUE(guess.next(values, &valid, &changed, 1));
    EXPECT_TRUE(valid);
    EXPECT_FALSE(changed);
    EXPECT_EQ(values[0], 5.0);

    // The iterator walks the guesses of the system's set, the last marked,
    // and then is exhausted; the changed ones are those next marks changed.
    const struct {
        GuessSet set;
        std::vector<size_t> numbers;
    } sets[] = {{GuessSet::All, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
                {GuessSet::FromStart, {0, 1, 2, 3, 4, 11}},
                {GuessSet::Changed, {5, 6, 7, 8, 9, 10, 12}}};
    for (const auto& s : sets) {
        guesses.set_set(s.set);
        std::vector<size_t> walked;
        for (InitialGuessIterator walk(guesses); !walk.exhausted(); walk.advance()) {
            walked.push_back(walk.number);
            EXPECT_EQ(walk.last(), walked.size() == s.numbers.size()) << walk.number;
            EXPECT_EQ(walk.changed, InitialGuessIterator::changed_guess(walk.number));
        }
        EXPECT_EQ(walked, s.numbers);
    }
}

// The guesses extrapolate from the solutions at 0 (the zeros the system
// starts with) and 1: a solve at the same time replaces the last solution, an
// earlier one is not taken (either would make the slope through 1 vanish).
TEST_F(NonlinearSystemTest, PreviousSolutionsShiftOnlyForLaterTimes) {
    NonlinearSystem system(2, names2, sim, -2, 1);
    TwoVariables v;
    system.set_user_data(v.pointers);
    sim->time = 1;
    system.solve(sim, circle, 1e-10, solveModeOf(sim, -1));
    v.values[0] = 1;
    v.values[1] = 1;
    sim->time = 1;  // same time: overwrite the last solution
    system.solve(sim, circle, 1e-10, solveModeOf(sim, -1));
    sim->time = 0.5;  // earlier: keep both
    system.solve(sim, circle, 1e-10, solveModeOf(sim, -1));
    InitialGuesses& guesses = system.guesses();
    const double lower[] = {-DBL_MAX, -DBL_MAX}, upper[] = {DBL_MAX, DBL_MAX};
    const double start[] = {0, 0};
    guesses.set_inputs({start, lower, upper, 2.0, false});
    double values[2];
    bool valid = false, changed = true;
    guesses.extrapolate_guess(values, &valid, &changed);
    ASSERT_TRUE(valid);
    EXPECT_NEAR(values[0], 2 * std::sqrt(2.0), 1e-8);
    EXPECT_NEAR(values[1], 2 * std::sqrt(2.0), 1e-8);
}

TEST_F(NonlinearSystemTest, AcceptFinalIterateByProximity) {
    NonlinearSystem system(2, names2, sim, -2, 1);
    TwoVariables v;
    system.set_user_data(v.pointers);
    struct Case {
        double s0, s1, v0, v1;
        bool accepted;
    };
    const Case cases[] = {
        {0, 0, 0, 0, true},             // all zero: the bound is 0
        {1, 100, 1 + 1e-8, 100, true},  // exactly tolerance * max(|s|, |v|) ... below it
        {1, 1, 1 + 2e-8, 1, false},
        {1e-12, 1e6, 0, 1e6, true},     // under the floor 1e-4 * tol * largest
        {std::nan(""), 1, 5, 1, true},  // a NaN change never rejects
    };
    for (const Case& c : cases) {
        Internals::start(system)[0] = c.s0;
        Internals::start(system)[1] = c.s1;
        v.values[0] = c.v0;
        v.values[1] = c.v1;
        EXPECT_EQ(system.accept_final_iterate(1e-8, 3), c.accepted) << c.s0 << " " << c.v0;
    }
    setVerbosity(LOG_DEBUG, LOG_NONLINEAR_SYSTEM);
    Internals::start(system)[0] = 1;
    v.values[0] = 1;
    system.accept_final_iterate(1e-8, 3);
    EXPECT_TRUE(logged("[ode:1] Accepting final nonlinear solver iterate after 3 retries merely "
                       "based on proximity to the starting guess."));
}

// ---------------------------------------------------------------------------
// Status mapping of the solvers
// ---------------------------------------------------------------------------

// A system of two unknowns as a solver sees it, with the tolerance given.
struct TwoUnknowns final : NonlinearProblem {
    TwoUnknowns(SimulationData* sim, double tolerance) : sim(sim), tol(tolerance) {}
    size_t size() const override { return 2; }
    int32_t partition() const override { return -2; }
    size_t index() const override { return 1; }
    SimulationData* simulation_data() const override { return sim; }
    double tolerance() const override { return tol; }
    NonlinearSystemCounters& counters() override { return counted; }
    void keep_jacobian(const double*, const double*) override {}
    SimulationData* sim;
    double tol;
    NonlinearSystemCounters counted;
};

TEST_F(NonlinearSystemTest, HybridStatusMappingAndLimitedWarnings) {
    TwoUnknowns problem(sim, 1e-6);
    HybridSolver hybrid(&problem);
    hybrid.setup();
    hybrid.residual()[0] = 1e-3;  // residual norm above the tolerance
    hybrid.residual()[1] = 0;
    EXPECT_EQ(hybrid.check_status(1), 0);
    EXPECT_EQ(hybrid.check_status(1), 0);
    EXPECT_EQ(count("the root mean square residual looks big: 0.001"), 1u);
    setVerbosity(LOG_VERBOSE, LOG_NONLINEAR_SYSTEM);
    hybrid.residual()[0] = 0;
    EXPECT_EQ(hybrid.check_status(1), 0);
    EXPECT_TRUE(logged("[ode:1] Nonlinear solver recovered from residual looking big."));

    hybrid.residual()[0] = 1e-6;  // exactly the tolerance: no good progress is not accepted
    EXPECT_EQ(hybrid.check_status(4), 2);
    hybrid.residual()[0] = 1e-7;
    EXPECT_EQ(hybrid.check_status(5), 0);
    EXPECT_EQ(count("even though nonlinear solver gave up due to lack of good progress."), 1u);
    EXPECT_EQ(hybrid.check_status(1), 0);
    EXPECT_TRUE(logged("recovered from lack of good progress."));

    const std::pair<int, int> mapped[] = {{2, 1}, {3, 2}, {-1, 3}, {-2, 3}};
    for (const auto& m : mapped) EXPECT_EQ(hybrid.check_status(m.first), m.second) << m.first;
    EXPECT_EQ(catchTermination([&] { hybrid.check_status(0); }).first,
              "The hybrd/hybrj solver was called with improper input parameters.");
    EXPECT_EQ(catchTermination([&] { hybrid.check_status(9); }).first,
              "Unrecognized status from hybrd/hybrj: 9");
}

// Converged iterates are accepted with a residual up to the factor times the
// tolerance (with the warning); beyond it they are no solution.
TEST_F(NonlinearSystemTest, ConvergedIteratesWithAResidualFarAboveTheToleranceAreStuck) {
    TwoUnknowns problem(sim, 1e-6);
    HybridSolver hybrid(&problem);
    hybrid.setup();
    EXPECT_EQ(hybrid.residual_factor(), 1e4);
    struct Case {
        double factor;
        double norm;
        int result;
    };
    const Case cases[] = {{1e4, 1e-2, 0}, {1e4, 1.0000001e-2, 2}, {1e4, 12.2, 2}, {1e2, 1e-3, 2},
                          {1e6, 1.0, 0}};
    for (const Case& c : cases) {
        hybrid.set_residual_factor(c.factor);
        hybrid.residual()[0] = c.norm;
        EXPECT_EQ(hybrid.check_status(1), c.result) << c.factor << " " << c.norm;
    }
    EXPECT_EQ(problem.counted.refusedResiduals, 3u);
    // Only the accepted ones warn (the second silently: the flag is still set).
    EXPECT_EQ(count("[ode:1] Accepting solution to nonlinear system based on convergence of "
                    "iterates, but the root mean square residual looks big: 0.01"),
              1u);
    EXPECT_FALSE(logged("looks big: 12.2"));
}

// sin(a) + 2 = 0 has no root; during the initialisation, which tries every
// guess, the hybrid method converges on iterates at the minimum of the
// residual (norm 1) from several of them, which is no solution: the solve
// fails (code 40), and writes nothing back.
void noRoot(int*, const double* x, double* f, int*) {
    f[0] = std::sin(x[0]) + 2;
    f[1] = x[1] - x[0];
}

TEST_F(NonlinearSystemTest, ConvergedIteratesAtAMinimumOfTheResidualAreNoSolution) {
    sim->initial = 1;
    sim->discreteMode = 1;
    NonlinearSystem system(2, names2, sim, -3, 1);
    TwoVariables v;
    system.set_user_data(v.pointers);
    EXPECT_EQ(
        catchRecoverable([&] { system.solve(sim, noRoot, 1e-8, solveModeOf(sim, -1)); }).second,
        40);
    EXPECT_GT(system.counters().refusedResiduals, 0u);
    EXPECT_FALSE(logged("looks big"));
    EXPECT_EQ(v.values[0], 1.0);
}

// As the generated code's residuals do, sets the variables to each point it
// evaluates, so that a failed solve's attempts leave them where they went.
TwoVariables* evaluated = nullptr;
void noRootSettingTheVariables(int* n, const double* x, double* f, int* status) {
    evaluated->values[0] = x[0];
    evaluated->values[1] = x[1];
    noRoot(n, x, f, status);
}

// After the initialisation a failed solve leaves the variables at its start
// values: the next solve starts from the run's own course, not from where
// the failed attempts went. During the initialisation they stay there.
TEST_F(NonlinearSystemTest, AFailedSolveAfterTheInitialisationLeavesItsStartValues) {
    for (bool initial : {false, true}) {
        SCOPED_TRACE(initial);
        sim->initial = initial;
        NonlinearSystem system(2, names2, sim, -2, 1);
        TwoVariables v;
        evaluated = &v;
        system.set_user_data(v.pointers);
        EXPECT_EQ(catchRecoverable([&] {
                      system.solve(sim, noRootSettingTheVariables, 1e-8, solveModeOf(sim, -1));
                  }).second,
                  40);
        const bool atStart = v.values[0] == 1.0 && v.values[1] == 0.5;
        EXPECT_EQ(atStart, !initial) << v.values[0] << " " << v.values[1];
    }
    evaluated = nullptr;
}

TEST_F(NonlinearSystemTest, KinsolStatusMapping) {
    NonlinearSystem system(2, names2, sim, -2, 1);
    KinsolSolver& kinsol = system.kinsol_solver();
    const std::pair<int, int> mapped[] = {
        {KIN_SUCCESS, 0},           {KIN_INITIAL_GUESS_OK, 0},    {KIN_MAXITER_REACHED, 1},
        {KIN_STEP_LT_STPTOL, 2},    {KIN_LINESEARCH_NONCONV, 2},  {KIN_MXNEWT_5X_EXCEEDED, 2},
        {KIN_LINESEARCH_BCFAIL, 2}, {KIN_LINSOLV_NO_RECOVERY, 2}, {KIN_SYSFUNC_FAIL, 3},
        {KIN_FIRST_SYSFUNC_ERR, 3}, {KIN_REPTD_SYSFUNC_ERR, 3},   {KIN_LSETUP_FAIL, 4},
        {KIN_LSOLVE_FAIL, 4}};
    for (const auto& m : mapped) EXPECT_EQ(kinsol.check_status(m.first), m.second) << m.first;
    nonlinearErrorHolder().set_recoverable(
        new NonlinearSystemSimulationException(-2, 1, 0.0, nullptr));
    EXPECT_EQ(kinsol.check_status(KIN_LSETUP_FAIL), 3);
    nonlinearErrorHolder().clear();

    const std::pair<int, const char*> fatal[] = {
        {KIN_MEM_NULL, "KINSol returned with KIN_MEM_NULL."},
        {KIN_ILL_INPUT, "KINSol returned with KIN_ILL_INPUT."},
        {KIN_NO_MALLOC, "KINSol returned with KIN_NO_MALLOC."},
        {KIN_LINIT_FAIL, "KINSol returned with KIN_LINIT_FAIL."},
        {KIN_VECTOROP_ERR, "Unrecognized status from KINSol: -16"}};
    for (const auto& f : fatal) {
        auto ended = catchTermination([&] { kinsol.check_status(f.first); });
        EXPECT_EQ(ended.first, f.second);
        EXPECT_EQ(ended.second, 101);
    }
}

TEST_F(NonlinearSystemTest, AttemptLoggingAtDebugVerbosity) {
    setVerbosity(LOG_DEBUG, LOG_NONLINEAR_SYSTEM);
    NonlinearSystem system(2, names2, sim, -2, 1);
    TwoVariables v;
    system.set_user_data(v.pointers);
    system.solve(sim, circle, 1e-10, solveModeOf(sim, -1));
    EXPECT_TRUE(logged("[ode:1] HYBRD attempt: 1 case: 0 factor: 100\n\tx[0] = 1\n\tx[1] = 0.5"));
    EXPECT_TRUE(logged("[ode:1] Found solution:\n\ta = 1.41421"));
    system.switch_solver();
    system.solve(sim, circle, 1e-10, solveModeOf(sim, -1));
    EXPECT_TRUE(logged("[ode:1] KinSol numeric attempt: 1 strategy: 1\n\tx[0] = 1.41421"));
}

}  // namespace

// Two unknowns, the second read by f1 alone with the factor `scale`.
double secondScale = 1.0;
void scaledSecond(int*, const double* x, double* f, int*) {
    f[0] = x[0] * x[0] - 1;
    f[1] = secondScale * x[1] + 0.0 * x[0];
}
void failingResidual(int*, const double*, double*, int* status) {
    *status = -1;
}
// A number at x1 = 0.5 and none a step above it (the edge of its domain).
void edgeOfDomain(int*, const double* x, double* f, int*) {
    f[0] = x[0] * x[0] - 1;
    f[1] = std::sqrt(0.5 - x[1]);
}

// A root at which the equations do not determine an unknown: its Jacobian
// is singular to working precision, with the dense differences and with
// those of a colouring (each column its own group: f1 reads only x1); an
// unknown at 0 or 1e-16 gets a step that moves the residual, and one of
// 1e17 beside one of 1 a column divided by its own step (the Jacobian is
// diag(2, 1) whatever the steps). A residual that cannot be evaluated at
// the point, or is no number at a point of its differences, tells nothing:
// the root is not refused.
TEST_F(NonlinearSystemTest, AJacobianSingularToWorkingPrecisionIsNotRegular) {
    const struct Case {
        double scale;
        double x1;
        bool regular;
    } cases[] = {{1.0, 0.5, true},  {1.0, 1e-16, true}, {1.0, 0.0, true},
                 {1.0, 1e17, true}, {0.0, 0.5, false},  {1e-20, 0.5, false}};
    const size_t columnStart[] = {0, 1, 2};
    const size_t rows[] = {0, 1};
    const JacobianColoring diagonal(2, columnStart, rows);
    for (const JacobianColoring* coloring :
         {static_cast<const JacobianColoring*>(nullptr), &diagonal}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (coloring ? "coloured" : "dense") << ", scale "
                                            << c.scale << ", x1 = " << c.x1);
            secondScale = c.scale;
            const double x[] = {1.0, c.x1};
            EXPECT_EQ(JacobianRegularity(2).regular_at(scaledSecond, coloring, x), c.regular);
        }
    }
    const double x[] = {1.0, 0.5};
    EXPECT_TRUE(JacobianRegularity(2).regular_at(failingResidual, nullptr, x));  // nothing known
    const double edge[] = {1.0, 0.5};
    for (const JacobianColoring* coloring :
         {static_cast<const JacobianColoring*>(nullptr), &diagonal}) {
        SCOPED_TRACE(coloring ? "coloured, the edge of the domain" : "dense, the edge of the domain");
        JacobianRegularity regularity(2);
        EXPECT_FALSE(regularity.form(edgeOfDomain, coloring, edge));
        EXPECT_TRUE(regularity.regular_at(edgeOfDomain, coloring, edge));
    }
    secondScale = 1.0;
}
