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
// off, the equation v (v - normal) = 0: a collapsed root at 0 and the normal
// one at `normal` (1 unless a case moves it). A second equation, y = target,
// stands for the rest of a network (a load's switch changes it). Every
// evaluation writes its point into the model's iteration variables (`model`)
// and computes the model's value `current` there (a line's current, read by
// the rest of the model), as a torn system's residual does.
double* model = nullptr;
bool faultOn = false;
bool cleared = false;  // the fault was on and is off again
double faultValue = 0.01;
double normal = 1.0;
double target = 2.0;
double current = 0.0;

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
    // The first evaluation after the clearing fails (a table the clearing
    // has not yet switched), after writing the residual of the cleared
    // equations: what the clearing changed is not known.
    FirstClearedEvaluationFails,
};
Variant variant = Variant::Plain;
bool clearedEvaluated = false;

void network(int*, const double* x, double* f, int* status) {
    model[0] = x[0];
    model[1] = x[1];
    current = 2.0 * x[0];
    if (faultOn)
        f[0] = variant == Variant::KeptSteps ? faultValue - x[0] : x[0] - faultValue;
    else if (variant == Variant::NoNumberNearTheSolutionBefore && cleared && x[0] > 0.5)
        f[0] = NAN;
    else
        f[0] = x[0] * (x[0] - normal);
    f[1] = x[1] - target;
    if (variant == Variant::FirstClearedEvaluationFails && cleared && !clearedEvaluated)
        *status = -1;
    if (cleared) clearedEvaluated = true;
}

// The Jacobian's pattern: each equation reads its own variable.
const size_t columnStart[] = {0, 1, 2};
const size_t rows[] = {0, 1};

struct Outcome {
    double v;
    double y;
    double current;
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

// What the event at 1.2 s changes: it clears the fault, changes y's
// equation (a load's switch, target 3), or both.
enum class Clearing { Clears, SwitchesTheLoad, ClearsAndSwitchesTheLoad };

// The network's system with the values it solves, solved at the times a
// test gives, each solve expected to converge.
struct Network {
    Network(SimulationData* s, const Scheme& scheme)
        : sim(s), system(2, names, s, -2, 0), states(scheme.states) {
        if (scheme.recovery) recordEvents(system);
        if (scheme.kept) {
            system.set_jacobian_sparsity(columnStart, rows);
            system.set_jacobian_reuse(true);
        }
        system.set_user_data(pointers);
        model = values;
    }
    ~Network() { model = nullptr; }
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;
    // A run starts anew: its initialisation and a solve at 0.5 s (v at the
    // normal root).
    void start() {
        faultOn = false;
        cleared = false;
        clearedEvaluated = false;
        target = 2.0;
        values[0] = normal;
        values[1] = target;
        sim->initial = 1;
        solveAt(0.0, false);
        sim->initial = 0;
        solveAt(0.5, false);
    }
    // A solve at t, in the discrete state of the fault unless one is given.
    void solveAt(double t, bool event, int state = -1) {
        sim->time = t;
        sim->discreteMode = event ? 1 : 0;
        if (states) system.set_discrete_state(state >= 0 ? uint64_t(state) : faultOn ? 1 : 0);
        EXPECT_EQ(system.solve(sim, network, 1e-10, solveModeOf(sim, -1)), 0) << "at " << t;
        sim->discreteMode = 0;
    }
    void clear() {
        faultOn = false;
        cleared = true;
    }

    SimulationData* sim;
    NonlinearSystem system;
    bool states;
    double values[2] = {1.0, 2.0};
    double* pointers[2] = {&values[0], &values[1]};
};

class EventRecordTest : public EquationsTest {
protected:
    // A run's start, the fault's event at 1 s and a solve during it; with
    // `switched`, an event at 1.05 s that changes y's equation (target 3)
    // and a solve after it; then the event at 1.2 s (`clearing`) and, with
    // `switched`, the event at 1.25 s that changes y's equation back
    // (target 2).
    Outcome run(const Scheme& scheme, Clearing clearing, bool switched = false) {
        Network net(sim, scheme);
        net.start();
        faultOn = true;
        net.solveAt(1.0, true);
        if (switched) {
            target = 3.0;
            net.solveAt(1.05, true);
        }
        net.solveAt(1.1, false);
        if (clearing != Clearing::SwitchesTheLoad) net.clear();
        if (clearing != Clearing::Clears) target = 3.0;
        const unsigned long long keptBefore = net.system.counters().keptJacobianSolves;
        const int clearingSolves = variant == Variant::NoNumberNearTheSolutionBefore ? 3 : 1;
        for (int k = 0; k < clearingSolves; ++k) net.solveAt(1.2, true);
        if (switched) {
            target = 2.0;
            net.solveAt(1.25, true);
        }
        const NonlinearSystemCounters& c = net.system.counters();
        return {net.values[0],         net.values[1],        current,
                c.eventRecoverySolves, c.eventRecoveryFullSolves, c.eventRecoveries,
                c.keptJacobianSolves > keptBefore};
    }
};

// From the fault-on value 0.01 the clearing solve reaches the collapsed root
// 0; from the solution before the fault, 1. The run goes on from 1, also
// where the kept Jacobian's steps solved the clearing. When both lead to the
// same root (fault-on value 0.9), the event's own solve stands bit for bit,
// the model's values too (as that solve computed them at its last point);
// with kept Jacobians the Newton steps from the kept solution tell so,
// without a solve by the solvers. A change of other equations (y's) is no
// return to the equations before the fault, and neither is a clearing that
// also switches a load (its change lies on y's equation too, which the
// fault's did not change), a change below the tolerance (fault-on value
// 1e-11: the clearing's residual at its start is 1e-11) or one that could
// not be evaluated (whatever the failed evaluation wrote): no second solve.
// A second solve that fails is made once: the event's later solves stand as
// they are.
TEST_F(EventRecordTest, AClearingGoesOnFromTheRootOfTheSolutionBeforeTheFault) {
    const struct Case {
        const char* what;
        Variant variant;
        double faultValue;
        Clearing clearing;
        bool kept;
        double v;  // with the second solve
        unsigned long long secondSolves;
        unsigned long long fullSecondSolves;
        unsigned long long taken;
        double vWithout;  // without it
    } cases[] = {
        {"cleared", Variant::Plain, 0.01, Clearing::Clears, false, 1.0, 1, 1, 1, 0.0},
        {"both on one root", Variant::Plain, 0.9, Clearing::Clears, false, 1.0, 1, 1, 0, 1.0},
        {"another equation changed", Variant::Plain, 0.01, Clearing::SwitchesTheLoad, false, 0.01,
         0, 0, 0, 0.01},
        {"cleared with another equation changed", Variant::Plain, 0.01,
         Clearing::ClearsAndSwitchesTheLoad, false, 0.0, 0, 0, 0, 0.0},
        {"cleared, kept Jacobians", Variant::Plain, 0.01, Clearing::Clears, true, 1.0, 1, 1, 1,
         0.0},
        {"both on one root, kept Jacobians", Variant::Plain, 0.9, Clearing::Clears, true, 1.0, 1,
         0, 0, 1.0},
        {"another equation changed, kept Jacobians", Variant::Plain, 0.01,
         Clearing::SwitchesTheLoad, true, 0.01, 0, 0, 0, 0.01},
        {"cleared with another equation changed, kept Jacobians", Variant::Plain, 0.01,
         Clearing::ClearsAndSwitchesTheLoad, true, 0.0, 0, 0, 0, 0.0},
        {"solved by the kept steps", Variant::KeptSteps, 0.01, Clearing::Clears, true, 1.0, 1, 1,
         1, 0.0},
        {"a change below the tolerance", Variant::Plain, 1e-11, Clearing::Clears, false, 0.0, 0,
         0, 0, 0.0},
        {"the change not evaluated", Variant::FirstClearedEvaluationFails, 0.01,
         Clearing::Clears, false, 0.0, 0, 0, 0, 0.0},
        {"the change not evaluated, kept Jacobians", Variant::FirstClearedEvaluationFails, 0.01,
         Clearing::Clears, true, 0.0, 0, 0, 0, 0.0},
        {"the second solve fails", Variant::NoNumberNearTheSolutionBefore, 0.01, Clearing::Clears,
         false, 0.0, 1, 1, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        variant = c.variant;
        faultValue = c.faultValue;
        Scheme with, without;
        with.kept = without.kept = c.kept;
        without.recovery = false;
        const Outcome a = run(with, c.clearing);
        const Outcome b = run(without, c.clearing);
        EXPECT_NEAR(a.v, c.v, 1e-8);
        EXPECT_NEAR(b.v, c.vWithout, 1e-8);
        EXPECT_NEAR(a.y, c.clearing == Clearing::Clears ? 2.0 : 3.0, 1e-8);
        EXPECT_EQ(a.secondSolves, c.secondSolves);
        EXPECT_EQ(a.fullSecondSolves, c.fullSecondSolves);
        EXPECT_EQ(a.taken, c.taken);
        EXPECT_EQ(b.secondSolves, 0u);
        if (c.variant == Variant::KeptSteps) {
            EXPECT_TRUE(a.keptStepsSolvedTheClearing);
            EXPECT_TRUE(b.keptStepsSolvedTheClearing);
        }
        // (A failed evaluation falls on another solve without the record.)
        if (c.taken == 0 && c.variant != Variant::FirstClearedEvaluationFails) {
            EXPECT_EQ(std::memcmp(&a.v, &b.v, sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(&a.y, &b.y, sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(&a.current, &b.current, sizeof(double)), 0)
                << a.current << " where the solve without the record left " << b.current;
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
        const Outcome own = run(scheme, Clearing::Clears, true);
        EXPECT_NEAR(own.v, 1.0, 1e-8);
        EXPECT_NEAR(own.y, 2.0, 1e-8);
        EXPECT_EQ(own.secondSolves, 1u);  // at the clearing only
        EXPECT_EQ(own.taken, 1u);
        scheme.states = false;
        const Outcome same = run(scheme, Clearing::Clears, true);
        EXPECT_NEAR(same.v, 0.0, 1e-8);
        EXPECT_EQ(same.secondSolves, 0u);
        EXPECT_EQ(same.taken, 0u);
    }
}

// Every event that changed the equations keeps its start, not only the
// first one of a process: a run started anew on the same system (a served
// run after another) returns at its clearing too, and so does a second
// fault cycle, to the solution before its own fault. Between the cycles the
// normal root moves from 1 to 4 (the machines' states move it): the
// solution kept before the first fault (v = 1) leads the cleared equations
// to the collapsed root 0, the one kept before the second (v = 4) to 4.
TEST_F(EventRecordTest, EachFaultCycleReturnsToTheSolutionBeforeItsOwnFault) {
    faultValue = 0.01;
    const struct Case {
        const char* what;
        bool anotherRun;  // else a second cycle in the same run
        double normalThen;
    } cases[] = {{"a second run", true, 1.0}, {"a second fault cycle", false, 4.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        normal = 1.0;
        Network net(sim, Scheme{});
        net.start();
        for (int cycle = 0; cycle < 2; ++cycle) {
            SCOPED_TRACE(testing::Message() << "cycle " << cycle + 1);
            const double t0 = 1.0 + 2.0 * cycle;
            if (cycle == 1 && c.anotherRun) net.start();
            if (cycle == 1 && !c.anotherRun) {
                for (int k = 1; k <= 12; ++k) {
                    normal = 1.0 + (c.normalThen - 1.0) * k / 12.0;
                    net.solveAt(1.3 + 0.1 * k, false);
                }
            }
            faultOn = true;
            net.solveAt(t0, true);
            net.solveAt(t0 + 0.1, false);
            net.clear();
            net.solveAt(t0 + 0.2, true);
            EXPECT_NEAR(net.values[0], normal, 1e-8);
            EXPECT_EQ(net.system.counters().eventRecoveries, unsigned(cycle + 1));
        }
    }
    normal = 1.0;
}

// A system that outlives its run's simulation data (a server's system that
// is not built anew): the next run solves it in a fresh one, and the Newton
// steps from the kept start at that run's clearing form their Jacobians with
// the data of that run. The fault-on value 0.9 lies on the clearing's own
// root, so the steps alone tell the event's solve stands (no full solve from
// the kept start). The first run's data is freed before the second run or,
// still held, can form no Jacobian (an infinite comparison epsilon): a step
// that read it would fail, and the full solve would be made.
TEST_F(EventRecordTest, TheNextRunsKeptStartStepsUseThatRunsSimulationData) {
    faultValue = 0.9;
    for (const bool freed : {true, false}) {
        SCOPED_TRACE(freed ? "the first run's data freed" : "the first run's data held");
        Scheme scheme;
        scheme.kept = true;
        Network net(sim, scheme);
        SimulationData* first = sim;
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(testing::Message() << "run " << run + 1);
            if (run == 1) {
                sim = createModelInstance(ALLOC_ALL, &sink);
                ASSERT_NE(sim, nullptr);
                net.sim = sim;
                if (freed) {
                    destroyModelInstance(first, ALLOC_ALL);
                    first = nullptr;
                } else {
                    first->numericSettings->comparisonEpsilon = HUGE_VAL;
                }
            }
            net.start();
            faultOn = true;
            net.solveAt(1.0, true);
            net.solveAt(1.1, false);
            net.clear();
            net.solveAt(1.2, true);
            EXPECT_NEAR(net.values[0], 1.0, 1e-8);
            EXPECT_EQ(net.system.counters().eventRecoverySolves, unsigned(run + 1));
            EXPECT_EQ(net.system.counters().eventRecoveryFullSolves, 0u);
        }
        if (first != nullptr) destroyModelInstance(first, ALLOC_ALL);
    }
    faultValue = 0.01;
}

// The fault's impedance steps at 1.1 s, in the faulted state (the value it
// holds v at goes from 0.01 to 0.02): a change of v's equation too, kept
// with that state. The clearing at 1.2 s shares its equations with that
// newer change, but returns to the one made from the state it is in now,
// the fault's at 1 s: v = 1. Its event iteration then solves in another
// state (a limiter's, key 2) and back in the clearing's, each from the
// values before the clearing: in state 2 the event's own solve decides (the
// collapsed root 0), though the solution kept would lead it to 1; back in
// the clearing's state the run returns to v = 1 again.
TEST_F(EventRecordTest, AReturnIsToTheChangeMadeFromItsOwnState) {
    faultValue = 0.01;
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "kept Jacobians" : "the solvers' Jacobians");
        Scheme scheme;
        scheme.kept = kept;
        Network net(sim, scheme);
        net.start();
        faultOn = true;
        net.solveAt(1.0, true);
        faultValue = 0.02;
        net.solveAt(1.1, true);
        EXPECT_NEAR(net.values[0], 0.02, 1e-8);
        net.clear();
        const struct Pass {
            int state;
            double v;
            unsigned long long secondSolves;
        } passes[] = {{0, 1.0, 1}, {2, 0.0, 1}, {0, 1.0, 2}};
        for (const Pass& p : passes) {
            SCOPED_TRACE(testing::Message() << "in state " << p.state);
            if (&p != passes) net.values[0] = 0.02;
            net.solveAt(1.2, true, p.state);
            EXPECT_NEAR(net.values[0], p.v, 1e-8);
            EXPECT_EQ(net.system.counters().eventRecoverySolves, p.secondSolves);
        }
        faultValue = 0.01;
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
