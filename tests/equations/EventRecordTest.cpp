// A system's events that undo an earlier change: the solve from the
// solution kept before that change, and the root the run goes on from.
#include <cmath>
#include <cstring>
#include <memory>

#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/equations/EventRecord.h"
#include "runtime/equations/NonlinearSystem.h"
#include "tests/equations/EquationsTestSupport.h"

namespace {

const char* const names[] = {"v", "y"};

// A bus voltage v with a fault that holds it at `faultValue` while on and,
// off, the equation v (v - 1) = 0: a collapsed root at 0 and the normal one
// at 1. A second equation, y = target, stands for the rest of a network (a
// load's switch changes it).
bool faultOn = false;
bool cleared = false;  // the fault was on and is off again
double faultValue = 0.01;
double target = 2.0;

// How the equations of a case differ from the plain ones.
enum class Variant {
    Plain,
    // The fault's equation with the slope -1: the Jacobian kept during the
    // fault is that of v (v - 1) near 0, and the kept steps solve the
    // clearing, to the collapsed root.
    KeptSteps,
    // Once cleared, v (v - 1) is no number above v = 0.5: the solve from the
    // solution before the fault fails. The event's own solve is made three
    // times (as an event iteration makes it).
    NoNumberNearTheSolutionBefore,
};
Variant variant = Variant::Plain;

void network(int*, const double* x, double* f, int*) {
    if (faultOn)
        f[0] = variant == Variant::KeptSteps ? faultValue - x[0] : x[0] - faultValue;
    else if (variant == Variant::NoNumberNearTheSolutionBefore && cleared && x[0] > 0.5)
        f[0] = NAN;
    else
        f[0] = x[0] * (x[0] - 1);
    f[1] = x[1] - target;
}

// The Jacobian's pattern: each equation reads its own variable.
const size_t columnStart[] = {0, 1, 2};
const size_t rows[] = {0, 1};

struct Outcome {
    double v;
    double y;
    unsigned long long secondSolves;
    unsigned long long fullSecondSolves;
    unsigned long long taken;
    bool keptStepsSolvedTheClearing;
};

struct Scheme {
    bool recovery = true;
    // The solvers form coloured Jacobians and take Newton steps with the
    // last one kept (the network's scheme).
    bool kept = false;
    // The caller tells the system the fault's state (0 off, 1 on) before
    // every solve; without it every solve has the same state.
    bool states = true;
};

class EventRecordTest : public EquationsTest {
protected:
    // Initialisation and a solve at 0.5 s (v = 1), the fault's event at 1 s
    // and a solve during it; with `switched`, an event at 1.05 s that
    // changes y's equation (target 3) and a solve after it; then the event at
    // 1.2 s that clears the fault (or, with `clears` false, changes y's
    // equation instead) and, with `switched`, the event at 1.25 s that
    // changes y's equation back (target 2).
    Outcome run(const Scheme& scheme, bool clears, bool switched = false) {
        NonlinearSystem system(2, names, sim, -2, 0);
        if (scheme.recovery) recordEvents(system);
        if (scheme.kept) {
            system.set_jacobian_sparsity(columnStart, rows);
            system.set_jacobian_reuse(true);
        }
        double values[2] = {1.0, 2.0};
        double* pointers[2] = {&values[0], &values[1]};
        system.set_user_data(pointers);
        faultOn = false;
        cleared = false;
        target = 2.0;
        const auto solveAt = [&](double t, bool event) {
            sim->time = t;
            sim->discreteMode = event ? 1 : 0;
            if (scheme.states) system.set_discrete_state(faultOn ? 1 : 0);
            EXPECT_EQ(system.solve(sim, network, 1e-10, solveModeOf(sim, -1)), 0) << "at " << t;
        };
        sim->initial = 1;
        solveAt(0.0, false);
        sim->initial = 0;
        solveAt(0.5, false);
        faultOn = true;
        solveAt(1.0, true);
        if (switched) {
            target = 3.0;
            solveAt(1.05, true);
        }
        solveAt(1.1, false);
        if (clears) {
            faultOn = false;
            cleared = true;
        } else {
            target = 3.0;
        }
        const unsigned long long keptBefore = system.counters().keptJacobianSolves;
        const int clearingSolves = variant == Variant::NoNumberNearTheSolutionBefore ? 3 : 1;
        for (int k = 0; k < clearingSolves; ++k) solveAt(1.2, true);
        if (switched) {
            target = 2.0;
            solveAt(1.25, true);
        }
        sim->discreteMode = 0;
        const NonlinearSystemCounters& c = system.counters();
        return {values[0], values[1], c.eventRecoverySolves, c.eventRecoveryFullSolves,
                c.eventRecoveries, c.keptJacobianSolves > keptBefore};
    }
};

// From the fault-on value 0.01 the clearing solve reaches the collapsed root
// 0; from the solution before the fault, 1. The run goes on from 1, also
// where the kept Jacobian's steps solved the clearing. When both lead to the
// same root (fault-on value 0.9), the event's own solve stands bit for bit;
// with kept Jacobians the Newton steps from the kept solution tell so,
// without a solve by the solvers. A change of other equations (y's) is no
// return to the equations before the fault, and neither is a change below
// the tolerance (fault-on value 1e-11: the clearing's residual at its start
// is 1e-11): no second solve. A second solve that fails is made once: the
// event's later solves stand as they are.
TEST_F(EventRecordTest, AClearingGoesOnFromTheRootOfTheSolutionBeforeTheFault) {
    const struct Case {
        const char* what;
        Variant variant;
        double faultValue;
        bool clears;
        bool kept;
        double v;  // with the second solve
        unsigned long long secondSolves;
        unsigned long long fullSecondSolves;
        unsigned long long taken;
        double vWithout;  // without it
    } cases[] = {
        {"cleared", Variant::Plain, 0.01, true, false, 1.0, 1, 1, 1, 0.0},
        {"both on one root", Variant::Plain, 0.9, true, false, 1.0, 1, 1, 0, 1.0},
        {"another equation changed", Variant::Plain, 0.01, false, false, 0.01, 0, 0, 0, 0.01},
        {"cleared, kept Jacobians", Variant::Plain, 0.01, true, true, 1.0, 1, 1, 1, 0.0},
        {"both on one root, kept Jacobians", Variant::Plain, 0.9, true, true, 1.0, 1, 0, 0, 1.0},
        {"another equation changed, kept Jacobians", Variant::Plain, 0.01, false, true, 0.01, 0,
         0, 0, 0.01},
        {"solved by the kept steps", Variant::KeptSteps, 0.01, true, true, 1.0, 1, 1, 1, 0.0},
        {"a change below the tolerance", Variant::Plain, 1e-11, true, false, 0.0, 0, 0, 0, 0.0},
        {"the second solve fails", Variant::NoNumberNearTheSolutionBefore, 0.01, true, false, 0.0,
         1, 1, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        variant = c.variant;
        faultValue = c.faultValue;
        Scheme with, without;
        with.kept = without.kept = c.kept;
        without.recovery = false;
        const Outcome a = run(with, c.clears);
        const Outcome b = run(without, c.clears);
        EXPECT_NEAR(a.v, c.v, 1e-8);
        EXPECT_NEAR(b.v, c.vWithout, 1e-8);
        EXPECT_NEAR(a.y, c.clears ? 2.0 : 3.0, 1e-8);
        EXPECT_EQ(a.secondSolves, c.secondSolves);
        EXPECT_EQ(a.fullSecondSolves, c.fullSecondSolves);
        EXPECT_EQ(a.taken, c.taken);
        EXPECT_EQ(b.secondSolves, 0u);
        if (c.variant == Variant::KeptSteps) {
            EXPECT_TRUE(a.keptStepsSolvedTheClearing);
            EXPECT_TRUE(b.keptStepsSolvedTheClearing);
        }
        if (c.taken == 0) {
            EXPECT_EQ(std::memcmp(&a.v, &b.v, sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(&a.y, &b.y, sizeof(double)), 0);
        }
    }
    variant = Variant::Plain;
}

// y's equation changed while the fault was on (1.05 s) and changes back
// after its clearing (1.25 s): the same equation, but the solution kept
// before the first change (v = 0.01) solved the faulted network. From it
// the equations without the fault lead to the collapsed root v = 0; in its
// own state the event's own solve decides and the run stays on v = 1. The
// clearing still returns to the solution before the fault. Where every
// solve has the same state, no event changes it, and none returns to a
// kept solution: the clearing's own solve decides (the collapsed root).
TEST_F(EventRecordTest, AChangeMadeWhileTheFaultWasOnIsUndoneWithoutItsSolution) {
    faultValue = 0.01;
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "kept Jacobians" : "the solvers' Jacobians");
        Scheme scheme;
        scheme.kept = kept;
        const Outcome own = run(scheme, true, true);
        EXPECT_NEAR(own.v, 1.0, 1e-8);
        EXPECT_NEAR(own.y, 2.0, 1e-8);
        EXPECT_EQ(own.secondSolves, 1u);  // at the clearing only
        EXPECT_EQ(own.taken, 1u);
        scheme.states = false;
        const Outcome same = run(scheme, true, true);
        EXPECT_NEAR(same.v, 0.0, 1e-8);
        EXPECT_EQ(same.secondSolves, 0u);
        EXPECT_EQ(same.taken, 0u);
    }
}

// A switch that changes an equation but leaves the discrete state as it was
// (a load's characteristic, never part of the network's state): v (v - a) = 0
// with a = u (1 + 0.01 s), a collapsed root at 0 and the normal one at a,
// and u an input that moves between the events (the machines' states). s
// switches on at 1 s (u = 1: the solution moves by 1 %, and the solution
// before it, v = 1, is kept) and off again at 2 s, when u has moved to 4.
// The second switch changes the same equation in the same state as the
// first, but returns to nothing: from the solution kept at 1 s the equation
// at 2 s leads to the collapsed root, which the run took. The event's own
// solve stands: v = 4, nothing solved from the kept solution.
double input = 1.0;
double switched = 0.0;

void switchedLoad(int*, const double* x, double* f, int*) {
    f[0] = x[0] * (x[0] - input * (1.0 + 0.01 * switched));
}

TEST_F(EventRecordTest, ASwitchThatLeavesTheDiscreteStateFollowsItsOwnSolution) {
    const char* const name[] = {"v"};
    NonlinearSystem system(1, name, sim, -2, 0);
    double v = 1.0;
    double* pointer = &v;
    system.set_user_data(&pointer);
    system.set_discrete_state(0);
    input = 1.0;
    switched = 0.0;
    const auto solveAt = [&](double t, bool event) {
        sim->time = t;
        sim->discreteMode = event ? 1 : 0;
        EXPECT_EQ(system.solve(sim, switchedLoad, 1e-10, solveModeOf(sim, -1)), 0) << "at " << t;
    };
    sim->initial = 1;
    solveAt(0.0, false);
    sim->initial = 0;
    solveAt(0.5, false);
    switched = 1.0;
    solveAt(1.0, true);
    EXPECT_NEAR(v, 1.01, 1e-8);
    // u moves to 4 in small steps, each solve following the one before.
    for (int k = 1; k <= 12; ++k) {
        input = 1.0 + 0.25 * k;
        solveAt(1.0 + 0.05 * k, false);
    }
    EXPECT_NEAR(v, 4.04, 1e-8);
    switched = 0.0;
    solveAt(2.0, true);
    sim->discreteMode = 0;
    EXPECT_NEAR(v, 4.0, 1e-8);
    EXPECT_EQ(system.counters().eventRecoverySolves, 0u);
    EXPECT_EQ(system.counters().eventRecoveries, 0u);
}

}  // namespace

// The system of the solve from a kept start takes every setting of its
// owner (what a later setting of the owner changes too) but for that solve's
// own rule: no kept Jacobian, no changed guesses, no event record.
TEST_F(EventRecordTest, TheSolveFromAKeptStartHasTheOwnersSettingsButItsOwnRule) {
    NonlinearSystem owner(2, names, sim, -2, 4);
    double values[2] = {1.0, 2.0};
    double* pointers[2] = {&values[0], &values[1]};
    owner.set_user_data(pointers);
    owner.set_jacobian_sparsity(columnStart, rows);
    owner.set_jacobian_reuse(true);
    owner.set_changed_guesses_after_initialisation(true);
    owner.set_repeatable_residual(true);
    owner.policy().keptJacobianFreshEvaluations = 3;
    const double nominals[] = {2.0, 0.5};
    owner.set_nominal_values(nominals);
    const double lower[] = {-5.0, 0.0}, upper[] = {5.0, 10.0};
    owner.set_bounds(lower, upper);
    ASSERT_TRUE(owner.jacobian_reuse());

    const std::unique_ptr<NonlinearSystem> second = NonlinearSystem::for_kept_start(owner);
    const auto expectOwnersSettings = [&] {
        const NonlinearSystem::Settings& o = owner.settings();
        const NonlinearSystem::Settings& s = second->settings();
        EXPECT_EQ(s.nominals, o.nominals);
        EXPECT_EQ(s.min, o.min);
        EXPECT_EQ(s.max, o.max);
        EXPECT_EQ(s.coloring, o.coloring);
        EXPECT_EQ(s.colouredJacobians, o.colouredJacobians);
        EXPECT_EQ(s.repeatableResidual, o.repeatableResidual);
        EXPECT_EQ(s.policy.keptJacobianFreshEvaluations, o.policy.keptJacobianFreshEvaluations);
        EXPECT_EQ(second->user_data(), owner.user_data());
        EXPECT_FALSE(second->jacobian_reuse());
        EXPECT_FALSE(second->changed_guesses_after_initialisation());
        EXPECT_EQ(second->solve_aid(), nullptr);
    };
    expectOwnersSettings();
    EXPECT_NE(second->jacobian_coloring(), nullptr);
    // The owner's later settings reach it when it is taken anew.
    const double narrower[] = {-1.0, 1.0};
    owner.set_bounds(narrower, upper);
    owner.use_coloured_jacobians(false);
    second->take_settings_for_kept_start(owner);
    expectOwnersSettings();
    EXPECT_FALSE(second->settings().colouredJacobians);
}
