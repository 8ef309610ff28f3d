// The branch of roots that a continuation in lambda follows from the root at
// lambda = 0, on small systems whose branches are known in closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iomanip>
#include <string>

#include "runtime/equations/BranchContinuation.h"

namespace {

// A load bus fed through a reactance: V^2 - V + P = 0 with the load P moved
// from `stored` to `changed`, and x1 = V^2 beside it. The high root
// (1 + sqrt(1 - 4P)) / 2 is the operating point; the branch folds at
// P = 1/4. Above `switchAt` (when set) the load's factor is 1, below it
// `lowFactor`: a discrete value taken from V. A residual evaluated at a
// lambda above `failsAbove` cannot be formed.
struct LoadBus : ContinuationProblem {
    double stored = 0.1, changed = 0.2;
    double switchAt = -1.0, lowFactor = 1.0;
    double failsAbove = 2.0;
    double lambda = 0.0;
    bool low = false;

    double load() const { return (stored + lambda * (changed - stored)) * (low ? lowFactor : 1.0); }
    bool set_parameter(double l) override {
        lambda = l;
        return l <= failsAbove;
    }
    bool residual(const double* x, double* f) override {
        f[0] = x[0] * x[0] - x[0] + load();
        f[1] = x[1] - x[0] * x[0];
        return true;
    }
    bool settle(const double* x) override {
        const bool now = x[0] < switchAt;
        const bool changedValue = now != low;
        low = now;
        return changedValue;
    }
};

double highRoot(double load) {
    return (1.0 + std::sqrt(1.0 - 4.0 * load)) / 2.0;
}

// The branch from the stored operating point: its root at the changed load
// (where a direct Newton solve from a low start reaches the collapsed one,
// (1 - sqrt(1 - 4P)) / 2), the end of the branch at its fold, a load whose
// factor switches on the way, and a system that cannot be formed past 0.5.
TEST(BranchContinuationTest, FollowsTheBranchOfTheStartToItsEndOrItsFold) {
    const struct Case {
        const char* name;
        double changed, switchAt, lowFactor, failsAbove;
        BranchContinuation::Outcome outcome;
        double parameter;  // lambda reached
        double root;       // V at lambda = 1 (reached)
    } cases[] = {
        {"reached", 0.2, -1, 1, 2, BranchContinuation::Outcome::reached, 1.0, highRoot(0.2)},
        {"fold", 0.3, -1, 1, 2, BranchContinuation::Outcome::fold, 0.75, NAN},
        {"switched", 0.2, 0.8, 1.05, 2, BranchContinuation::Outcome::reached, 1.0,
         highRoot(0.2 * 1.05)},
        {"not formed", 0.2, -1, 1, 0.5, BranchContinuation::Outcome::lost, 0.5, NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadBus bus;
        bus.changed = c.changed;
        bus.switchAt = c.switchAt;
        bus.lowFactor = c.lowFactor;
        bus.failsAbove = c.failsAbove;
        BranchContinuation continuation(2);
        const double start[] = {1.0, 1.0};
        ASSERT_EQ(continuation.follow(bus, start), c.outcome);
        EXPECT_NEAR(continuation.parameter(), c.parameter, 0.02);
        EXPECT_LE(continuation.parameter(), std::max(c.parameter, c.failsAbove));
        if (c.outcome == BranchContinuation::Outcome::reached) {
            EXPECT_NEAR(continuation.point()[0], c.root, 1e-12);
            EXPECT_NEAR(continuation.point()[1], c.root * c.root, 1e-12);
            EXPECT_EQ(continuation.point()[2], 1.0);
            EXPECT_LT(continuation.correction(), 1e-10);
            EXPECT_EQ(bus.low, c.switchAt > 0);
        }
        // Far fewer steps than the bound.
        EXPECT_LT(continuation.steps(), 60u);
    }
}

// A line of reactance X in parallel with one of 0.1 feeding a unit current,
// X moved from 0.1 to 1e6: almost the whole change of the root comes within
// lambda < 1e-5, and the branch reaches its end in few steps.
struct ParallelLines : ContinuationProblem {
    double X = 0.1;
    bool set_parameter(double l) override {
        X = 0.1 + l * (1e6 - 0.1);
        return true;
    }
    bool residual(const double* x, double* f) override {
        // x: V, Ia, Ib.
        f[0] = 1.0 - x[0] - 0.1 * x[1];
        f[1] = 1.0 - x[0] - X * x[2];
        f[2] = x[1] + x[2] - 1.0;
        return true;
    }
    bool settle(const double*) override { return false; }
};

TEST(BranchContinuationTest, FollowsABranchWhoseChangeComesAtTheStart) {
    ParallelLines lines;
    BranchContinuation continuation(3);
    const double start[] = {0.95, 0.5, 0.5};
    ASSERT_EQ(continuation.follow(lines, start), BranchContinuation::Outcome::reached);
    const double X = 1e6, parallel = 0.1 * X / (0.1 + X);
    EXPECT_NEAR(continuation.point()[0], 1.0 - parallel, 1e-12);
    EXPECT_NEAR(continuation.point()[2], parallel / X, 1e-15);
    EXPECT_LT(continuation.steps(), 100u);
}

// lambda = g(x0), rising ever steeper to a sharp peak at x0 = 1,
// g(x0) = peak - a (((x0 - 1)^2 + e)^p - e^p), with x1 = 3 x0 beside it.
// Where the peak lies above the settings' value lambda = 1, the root on the
// branch is the one before the peak, x0 < 1; the root past it (x0 > 1),
// where lambda falls along the branch, belongs to its other side. Near the
// peak the tangent turns by almost half a turn within a short arc, so that a
// step whose corrector lands past the peak finds there a tangent that,
// oriented by the last one alone, points back up the far side with lambda
// rising and a small angle to the last: the branch's own direction comes
// from the sign of the determinant of [F_x F_lambda; t'], which stays that
// of its start.
struct SharpPeak : ContinuationProblem {
    double peak, a, e, p;
    double lambda = 0.0;
    SharpPeak(double peak, double a, double e, double p) : peak(peak), a(a), e(e), p(p) {}
    double g(double x0) const {
        return peak - a * (std::pow((x0 - 1) * (x0 - 1) + e, p) - std::pow(e, p));
    }
    // The root of g(x0) = value on the rising side.
    double rising(double value) const {
        return 1.0 - std::sqrt(std::pow((peak - value) / a + std::pow(e, p), 1.0 / p) - e);
    }
    bool set_parameter(double l) override {
        lambda = l;
        return true;
    }
    bool residual(const double* x, double* f) override {
        f[0] = lambda - g(x[0]);
        f[1] = x[1] - 3.0 * x[0];
        return true;
    }
    bool settle(const double*) override { return false; }
};

// The settings' root before the peak, never the one past it: a peak of
// 1.001 just above the settings' value, where the last step's predictor
// lands beyond the peak and its corrector at lambda = 1 reaches the root
// past it, and peaks from 1.0005 to 1.05 whose flanks steepen as
// |x0 - 1|^(2p - 1) down to a width sqrt(e), where the last step reached
// the root past the peak with the tangent there pointing back, and one
// (1.002, a = 1) where a step short of lambda = 1 has its corrector reach
// 1.00195, near the peak, from where no step back reaches the root at 1. A
// peak below the settings' value is a fold, however sharp.
TEST(BranchContinuationTest, AStepPastAFoldDoesNotReachTheSettingsRoot) {
    const struct Case {
        double peak, a, e, p;
    } cases[] = {
        {1.001, 0.3, 1e-4, 0.35}, {1.0005, 1.0, 1e-8, 0.25}, {1.002, 2.5, 1e-8, 0.3},
        {1.001, 3.0, 1e-7, 0.3},  {1.01, 5.0, 1e-7, 0.35},   {1.05, 5.0, 1e-7, 0.25},
        {1.002, 1.0, 1e-7, 0.35}, {0.999, 4.0, 1e-8, 0.25},
    };
    for (const Case& c : cases) {
        SharpPeak peak(c.peak, c.a, c.e, c.p);
        SCOPED_TRACE(::testing::Message() << std::setprecision(6) << "peak " << c.peak << " a " << c.a << " e " << c.e
                                          << " p " << c.p);
        BranchContinuation continuation(2);
        const double x0 = peak.rising(0.0);
        const double start[] = {x0, 3.0 * x0};
        const BranchContinuation::Outcome outcome = continuation.follow(peak, start);
        if (c.peak < 1.0) {
            ASSERT_EQ(outcome, BranchContinuation::Outcome::fold);
            EXPECT_NEAR(continuation.parameter(), c.peak, 1e-4);
            EXPECT_LE(continuation.parameter(), c.peak);
            continue;
        }
        ASSERT_EQ(outcome, BranchContinuation::Outcome::reached);
        const double root = continuation.point()[0];
        EXPECT_LT(root, 1.0) << "a root past the peak";
        EXPECT_NEAR(root, peak.rising(1.0), 1e-9);
        EXPECT_NEAR(peak.g(root), 1.0, 1e-10);
        EXPECT_EQ(continuation.point()[2], 1.0);
        EXPECT_EQ(continuation.parameter(), 1.0);
        EXPECT_LT(continuation.steps(), 100u);
    }
}

// Two lines of roots, x = lambda and x = 2c - lambda, crossing at lambda = c:
// the determinant of [F_x F_lambda; t'] changes sign there without a fold,
// so that the sign that orients the tangent cannot tell the branch's own
// direction from the way back. The branch is not followed past the
// crossing, to either of the two roots at lambda = 1.
struct CrossingLines : ContinuationProblem {
    double c = 0.5, lambda = 0.0;
    bool set_parameter(double l) override {
        lambda = l;
        return true;
    }
    bool residual(const double* x, double* f) override {
        f[0] = (x[0] - lambda) * (x[0] + lambda - 2.0 * c);
        return true;
    }
    bool settle(const double*) override { return false; }
};

TEST(BranchContinuationTest, BranchesThatCrossAreNotFollowedPastTheCrossing) {
    for (double c : {0.3, 0.7123}) {
        SCOPED_TRACE(::testing::Message() << std::setprecision(6) << "c " << c);
        CrossingLines lines;
        lines.c = c;
        BranchContinuation continuation(1);
        const double start[] = {0.0};
        ASSERT_EQ(continuation.follow(lines, start), BranchContinuation::Outcome::lost);
        EXPECT_NEAR(continuation.parameter(), c, 1e-6);
        EXPECT_LT(continuation.steps(), 100u);
    }
}

}  // namespace
