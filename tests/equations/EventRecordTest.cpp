// A system's events that undo an earlier change: the solve from the
// solution kept before that change, and the root the run goes on from.
#include <cmath>
#include <cstring>

#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/equations/NonlinearSystem.h"
#include "tests/equations/EquationsTestSupport.h"

namespace {

const char* const names[] = {"v", "y"};

// How the system of a case differs from the plain one.
enum class Variant {
    Plain,
    // A sparsity and kept Jacobians, and the fault's equation with the slope
    // -1: the Jacobian kept during the fault is that of v (v - 1) near 0, and
    // the kept steps solve the clearing, to the collapsed root.
    KeptSteps,
    // Once cleared, v (v - 1) is no number above v = 0.5: the solve from the
    // solution before the fault fails. The event's own solve is made three
    // times (as an event iteration makes it).
    NoNumberNearTheSolutionBefore,
};

// A bus voltage v with a fault that holds it at `faultValue` while on and,
// off, the equation v (v - 1) = 0: a collapsed root at 0 and the normal one
// at 1. A second equation, y = target, stands for the rest of a network.
bool faultOn = false;
bool cleared = false;  // the fault was on and is off again
double faultValue = 0.01;
double target = 2.0;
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

struct Outcome {
    double v;
    double y;
    unsigned long long secondSolves;
    unsigned long long taken;
    bool keptStepsSolvedTheClearing;
};

class EventRecordTest : public EquationsTest {
protected:
    // Initialisation and a solve at 0.5 s (v = 1), the fault's event at 1 s
    // and a solve during it, then the event at 1.2 s that clears the fault
    // (or, with `clears` false, changes the other equation instead).
    Outcome run(bool recovery, bool clears) {
        NonlinearSystem system(2, names, sim, -2, 0);
        const size_t columnStart[] = {0, 1, 2};
        const size_t rows[] = {0, 1};
        if (variant == Variant::KeptSteps) {
            system.set_jacobian_sparsity(columnStart, rows);
            system.set_jacobian_reuse(true);
        }
        system.set_event_recovery(recovery);
        double values[2] = {1.0, 2.0};
        double* pointers[2] = {&values[0], &values[1]};
        system.set_user_data(pointers);
        faultOn = false;
        cleared = false;
        target = 2.0;
        const auto solveAt = [&](double t, bool event) {
            sim->time = t;
            sim->discreteMode = event ? 1 : 0;
            EXPECT_EQ(system.solve(sim, network, 1e-10, -1), 0) << "at " << t;
        };
        sim->initial = 1;
        solveAt(0.0, false);
        sim->initial = 0;
        solveAt(0.5, false);
        faultOn = true;
        solveAt(1.0, true);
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
        sim->discreteMode = 0;
        return {values[0], values[1], system.counters().eventRecoverySolves,
                system.counters().eventRecoveries,
                system.counters().keptJacobianSolves > keptBefore};
    }
};

// From the fault-on value 0.01 the clearing solve reaches the collapsed root
// 0; from the solution before the fault, 1. The run goes on from 1, also
// where the kept Jacobian's steps solved the clearing. When both lead to the
// same root (fault-on value 0.9), the event's own solve stands bit for bit. A
// change of other equations (y's) is no return to the equations before the
// fault, and neither is a change below the tolerance (fault-on value 1e-11:
// the clearing's residual at its start is 1e-11): no second solve. A second
// solve that fails is made once: the event's later solves stand as they are.
TEST_F(EventRecordTest, AClearingGoesOnFromTheRootOfTheSolutionBeforeTheFault) {
    const struct Case {
        const char* what;
        Variant variant;
        double faultValue;
        bool clears;
        double v;  // with the second solve
        unsigned long long secondSolves;
        unsigned long long taken;
        double vWithout;  // without it
    } cases[] = {
        {"cleared", Variant::Plain, 0.01, true, 1.0, 1, 1, 0.0},
        {"both on one root", Variant::Plain, 0.9, true, 1.0, 1, 0, 1.0},
        {"another equation changed", Variant::Plain, 0.01, false, 0.01, 0, 0, 0.01},
        {"solved by the kept steps", Variant::KeptSteps, 0.01, true, 1.0, 1, 1, 0.0},
        {"a change below the tolerance", Variant::Plain, 1e-11, true, 0.0, 0, 0, 0.0},
        {"the second solve fails", Variant::NoNumberNearTheSolutionBefore, 0.01, true, 0.0, 1, 0,
         0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        variant = c.variant;
        faultValue = c.faultValue;
        const Outcome with = run(true, c.clears);
        const Outcome without = run(false, c.clears);
        EXPECT_NEAR(with.v, c.v, 1e-8);
        EXPECT_NEAR(without.v, c.vWithout, 1e-8);
        EXPECT_NEAR(with.y, c.clears ? 2.0 : 3.0, 1e-8);
        EXPECT_EQ(with.secondSolves, c.secondSolves);
        EXPECT_EQ(with.taken, c.taken);
        EXPECT_EQ(without.secondSolves, 0u);
        EXPECT_EQ(with.keptStepsSolvedTheClearing, c.variant == Variant::KeptSteps);
        EXPECT_EQ(without.keptStepsSolvedTheClearing, c.variant == Variant::KeptSteps);
        if (c.taken == 0) {
            EXPECT_EQ(std::memcmp(&with.v, &without.v, sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(&with.y, &without.y, sizeof(double)), 0);
        }
    }
    variant = Variant::Plain;
}

}  // namespace
