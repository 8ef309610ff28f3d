// The control-block components: the homotopy blend of a limiter, the
// time-constant tests, the scale of a transfer function's state and the
// lead-lag output and input forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/ieee14/src/components/ControlBlocks.h"
#include "tests/ieee14/functions/FunctionTestSupport.h"
#include "tests/ieee14/support/ModelFixture.h"

namespace {

using namespace ieee14;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Equality for expected values that may be NaN or a signed zero: two NaNs agree, while 0.0 and
// -0.0 differ. EXPECT_EQ would do the opposite in both cases.
bool same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

// The expected value is lambda * limited + (1 - lambda) * u, where `limited` is u cut to the
// limits. At lambda 0.5 with u = 3 and an upper limit of 1 this is 0.5 + 1.5 = 2.
TEST(LimiterBlend, FollowsTheInputAtLambdaZeroAndTheLimitAtOne) {
    struct Case {
        const char* name;
        double lambda, u, uMax, uMin, expected;
    };
    // A comparison with a NaN limit is false, so that limit leaves the input as it is. With uMax =
    // 1 below uMin = 3 the order of the tests decides: 2 exceeds 1 and gives 1, while 0.5 passes
    // the first test and is raised to 3. An infinite input at lambda 1 gives NaN, because the term
    // (1 - lambda) * u becomes 0 * inf.
    const Case cases[] = {
        {"lambda 0, above the upper limit", 0.0, 5.0, 1.0, -1.0, 5.0},
        {"lambda -0, below the lower limit", -0.0, -5.0, 1.0, -1.0, -5.0},
        {"lambda 0, infinite input", 0.0, inf, 1.0, -1.0, inf},
        {"lambda 1, above the upper limit", 1.0, 5.0, 1.0, -1.0, 1.0},
        {"lambda 1, below the lower limit", 1.0, -5.0, 1.0, -1.0, -1.0},
        {"lambda 1, within", 1.0, 0.25, 1.0, -1.0, 0.25},
        {"lambda 0.5, above", 0.5, 3.0, 1.0, -1.0, 0.5 * 1.0 + 0.5 * 3.0},
        {"lambda NaN", nan, 0.5, 1.0, -1.0, nan},
        {"input NaN at lambda 0", 0.0, nan, 1.0, -1.0, nan},
        {"input NaN at lambda 0.5", 0.5, nan, 1.0, -1.0, nan},
        {"NaN upper limit never applies", 1.0, 5.0, nan, -1.0, 5.0},
        {"NaN lower limit never applies", 1.0, -5.0, 1.0, nan, -5.0},
        {"inconsistent limits: upper tested first", 1.0, 2.0, 1.0, 3.0, 1.0},
        {"inconsistent limits: below both", 1.0, 0.5, 1.0, 3.0, 3.0},
        {"infinite input at lambda 1", 1.0, inf, 1.0, -1.0, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(same(limiterBlend(c.lambda, c.u, c.uMax, c.uMin), c.expected))
            << limiterBlend(c.lambda, c.u, c.uMax, c.uMin);
    }
}

// Guards against a shortcut that returns u unchanged where no limit cuts it: that would be equal
// in exact arithmetic but can differ in the last bit.
TEST(LimiterBlend, AnInputOnALimitIsStillBlendedInDoublePrecision) {
    // lambda * u + (1 - lambda) * u, the products first: not always u itself.
    for (double lambda : {0.1, 0.3, 0.7}) {
        for (double u : {1.0, 0.1, 1.0 / 3.0}) {
            const double expected = lambda * u + (1.0 - lambda) * u;
            // The input lies first on the upper limit, then on the lower one, with the other limit
            // well away. Both must round like the written sum.
            EXPECT_EQ(limiterBlend(lambda, u, u, -2.0), expected);
            EXPECT_EQ(limiterBlend(lambda, u, 2.0, u), expected);
        }
    }
    // An input strictly between the limits goes through the same products: 0.3 * 0.1 + 0.7 * 0.1
    // rounds to the double just below 0.1.
    EXPECT_EQ(limiterBlend(0.3, 0.1, 1.0, -1.0), 0.09999999999999999);
}

// The magnitude of T is compared with 2^-53: the washout test needs it to be smaller, the lag test
// also accepts equality. Hence both signs of 0x1p-53 vanish for a lag but not for a washout. NaN
// fails both comparisons and counts as an ordinary time constant.
TEST(TimeConstants, WashoutsTestStrictlyAndLagsNot) {
    struct Case {
        double T;
        bool washout, lag;
    };
    const Case cases[] = {
        {0x1p-53, false, true},  // exactly the threshold
        {0.0, true, true},       {-0.0, true, true},  {-1e-20, true, true}, {0x1p-52, false, false},
        {-0x1p-53, false, true}, {nan, false, false}, {0.05, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vanishingTimeConstant(c.T), c.washout) << c.T;
        EXPECT_EQ(vanishingLagTimeConstant(c.T), c.lag) << c.T;
    }
    EXPECT_EQ(kSmall, 1.1102230246251565e-16);
}

class TransferScale : public ModelFixture {};

// The constant term a2 serves as the scale only if it exceeds kTransferScaleThreshold times
// sqrt(a1^2 + a2^2); otherwise the scale is 1. For a1 = 1.9e14 the bound is about 2.11, above a2 =
// 2, so the scale is 1; for a1 = 1e14 it is about 1.11 and the scale is 2. The comparison is
// signed and strict, so a negative a2, a NaN or an overflowed sum ends at 1 as well.
TEST_F(TransferScale, IsTheConstantTermUnlessItIsNegligible) {
    struct Case {
        const char* name;
        double a1, a2, scale;
    };
    const Case cases[] = {
        {"ordinary", 1.0, 2.0, 2.0},
        {"zero constant term", 1.0, 0.0, 1.0},
        {"negative constant term", 1.0, -3.0, 1.0},
        {"both zero", 0.0, 0.0, 1.0},
        {"exactly at the threshold", 1.0, 0x1.9p-47, 1.0},
        {"just above the threshold", 1.0, 0x1.9000000000001p-47, 0x1.9000000000001p-47},
        {"below the threshold", 1.9e14, 2.0, 1.0},
        {"above the threshold", 1e14, 2.0, 2.0},
        {"sum of squares overflows", 2.0, 1e155, 1.0},
        {"NaN coefficient", nan, 2.0, 1.0},
        {"NaN constant term", 1.0, nan, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The decision and the scale are separate calls: the flag from the first selects between
        // a2 and 1 in the second.
        const bool scaled = transferStateScaled(c.a1, c.a2, "a ^ 2 + b ^ 2");
        EXPECT_TRUE(same(transferScale(scaled, c.a2), c.scale));
    }
    // This is 100 times kSmall, or 0x1.9p-47, the value that the two threshold rows above
    // straddle.
    EXPECT_EQ(kTransferScaleThreshold, 1.1102230246251565e-14);
}

TEST_F(TransferScale, LeadLagFormsGroupAsWritten) {
    // a = {1, 2}, b = {3, 4}, scale 2.
    const LeadLag f{1.0, 2.0, 3.0, 4.0, 2.0, 6.0};
    // The texts only name operands in failures, so they need not match the numbers of the forms
    // tested here.
    const LeadLagTexts texts{"a2 * b1", "a1", "state", "scale"};
    EXPECT_EQ(leadLagOutput(f, 5.0, texts, "b1 * u"), 9.0);  // 15 + (-12) / 2
    const LeadLag g{1.0, 2.0, 3.0, 4.0, 2.0, 0.5};
    EXPECT_EQ(leadLagInputRhs(g, 1.0, texts), 1.5);  // 1 * (1 - (0.5 * (4 - 6)) / 2)

    // The grouping (b1 * u) / a1, never b1 / a1 on its own.
    const LeadLag h{7.0, 0.0, 0.1, 0.0, 1.0, 0.0};
    // With a2, b2 and the state 0 only the direct term is left, so the last bits show how it was
    // grouped.
    EXPECT_EQ(leadLagOutput(h, 0.7, texts, "b1 * u"), 0.009999999999999998);  // not 0.01
}

TEST_F(TransferScale, LeadLagFailuresNameTheirOperands) {
    const LeadLagTexts texts{"a2 * b1", "a1", "state", "scale"};
    // A divisor of -0.0 must fail like 0.0. The failure reported is that of a2 * b1 over a1, even
    // in the output form, which also divides b1 * u by a1.
    for (double zero : {0.0, -0.0}) {
        const LeadLag f{zero, 2.0, 3.0, 4.0, 2.0, 6.0};
        expectDivisionByZero([&] { leadLagOutput(f, 5.0, texts, "b1 * u"); }, "a2 * b1", "a1");
        expectDivisionByZero([&] { leadLagInputRhs(f, 1.0, texts); }, "a2 * b1", "a1");
    }
    // Here a1 is 1, so the division by a1 succeeds and the one by the scale is reached.
    const LeadLag stale{1.0, 0.0, 3.0, 4.0, 0.0, 6.0};  // a scale of 0
    expectDivisionByZero([&] { leadLagOutput(stale, 5.0, texts, "b1 * u"); }, "state", "scale");
    expectDivisionByZero([&] { leadLagInputRhs(stale, 1.0, texts); }, "state", "scale");
    // A NaN divisor divides.
    const LeadLag notANumber{nan, 2.0, 3.0, 4.0, 2.0, 6.0};
    // NaN does not compare equal to 0, so it passes the zero test and spreads into the result
    // instead of raising a failure.
    EXPECT_TRUE(std::isnan(leadLagOutput(notANumber, 5.0, texts, "b1 * u")));
}

}  // namespace
