// Angles, magnitudes and powers of the network's phasors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "model/ieee14/src/components/NetworkQuantities.h"

using namespace ieee14;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kPi = 3.141592653589793;

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(NetworkQuantities, AngleFollowsTheSignedZeros) {
    struct Case {
        Phasor x;
        double angle;
    };
    const Case cases[] = {
        {{+0.0, +0.0}, +0.0},
        {{-0.0, +0.0}, kPi},
        {{-1.0, +0.0}, kPi},
        {{-1.0, -0.0}, -kPi},
        {{0.0, 1.0}, 1.5707963267948966},
        {{0.6, 0.8}, 0.9272952180016123},
        {{0.6, -0.8}, -0.9272952180016123},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(sameBits(phasorAngle(c.x), c.angle)) << c.x.re << " + j " << c.x.im;
    }
    EXPECT_TRUE(std::isnan(phasorAngle({kNaN, 0.0})));
}

TEST(NetworkQuantities, MagnitudeOfEitherOrder) {
    EXPECT_EQ(phasorMagnitude(3.0, 4.0, "x"), 5.0);
    EXPECT_EQ(phasorMagnitude(0.8, 0.6, "x"), 1.0);
    EXPECT_EQ(phasorMagnitude(0.0, 1.0, "x"), 1.0);
    EXPECT_TRUE(sameBits(phasorMagnitude(-0.0, 0.0, "x"), 0.0));
    EXPECT_TRUE(std::isnan(phasorMagnitude(kNaN, 1.0, "x")));
    EXPECT_EQ(phasorMagnitude(std::numeric_limits<double>::infinity(), 1.0, "x"),
              std::numeric_limits<double>::infinity());
}

TEST(NetworkQuantities, PowerDrawnAndDelivered) {
    // A lagging load current draws reactive power.
    EXPECT_EQ(drawnActivePower({1.0, 0.0}, {0.5, -0.2}), 0.5);
    EXPECT_EQ(drawnReactivePower({1.0, 0.0}, {0.5, -0.2}), 0.2);
    EXPECT_EQ(drawnActivePower({0.0, 1.0}, {0.0, 0.5}), 0.5);
    EXPECT_TRUE(sameBits(drawnReactivePower({0.0, 1.0}, {0.0, 0.5}), 0.0));
    // A shunt bus with a purely capacitive current: S = +0 + j 0.3.
    EXPECT_TRUE(sameBits(drawnActivePower({1.0, 0.0}, {0.0, -0.3}), 0.0));
    EXPECT_EQ(drawnReactivePower({1.0, 0.0}, {0.0, -0.3}), 0.3);
    // A generator pin current of -1 at 1 + j0 delivers 1 + j0.
    EXPECT_EQ(deliveredActivePower({1.0, 0.0}, {-1.0, 0.0}), 1.0);
    EXPECT_TRUE(sameBits(deliveredReactivePower({1.0, 0.0}, {-1.0, 0.0}), 0.0));
    EXPECT_EQ(deliveredReactivePower({1.0, 0.0}, {-0.9, 0.2}), 0.2);
}

TEST(NetworkQuantities, LineFlows) {
    const double Sb = 100000000.0;
    // 0.5 pu into the p end at 1 + j0: 50 MW; with -j0.5 also 50 Mvar.
    EXPECT_EQ(lineSendingActivePower({1.0, 0.0}, {0.5, 0.0}, Sb), 50000000.0);
    EXPECT_TRUE(sameBits(lineSendingReactivePower({1.0, 0.0}, {0.5, 0.0}, Sb), 0.0));
    EXPECT_EQ(lineSendingReactivePower({1.0, 0.0}, {0.5, -0.5}, Sb), 50000000.0);
    EXPECT_EQ(lineSendingActivePower({1.0, 0.0}, {0.5, -0.1}, Sb), 5e7);
    EXPECT_EQ(lineSendingReactivePower({1.0, 0.0}, {0.5, -0.1}, Sb), 1e7);
    // -0.5 pu into the n end: 50 MW arrive there; the same current into the
    // n end as into the p end gives the opposite flows.
    EXPECT_EQ(lineReceivingActivePower({1.0, 0.0}, {-0.5, 0.0}, Sb), 50000000.0);
    EXPECT_TRUE(sameBits(lineReceivingReactivePower({1.0, 0.0}, {-0.5, 0.0}, Sb), 0.0));
    EXPECT_EQ(lineReceivingActivePower({1.0, 0.0}, {0.5, -0.1}, Sb), -5e7);
    EXPECT_EQ(lineReceivingReactivePower({1.0, 0.0}, {0.5, -0.1}, Sb), -1e7);
    // Zero currents: only the receiving end's active power is -0.
    const Phasor v{1.02, 0.05}, zero{0.0, 0.0};
    EXPECT_TRUE(sameBits(lineSendingActivePower(v, zero, Sb), 0.0));
    EXPECT_TRUE(sameBits(lineSendingReactivePower(v, zero, Sb), 0.0));
    EXPECT_TRUE(sameBits(lineReceivingReactivePower(v, zero, Sb), 0.0));
    EXPECT_TRUE(sameBits(lineReceivingActivePower(v, zero, Sb), -0.0));
    // A zero base power gives zero flows; an infinite one times a zero
    // product NaN.
    EXPECT_EQ(lineSendingActivePower(v, {0.3, 0.1}, 0.0), 0.0);
    EXPECT_TRUE(
        std::isnan(lineSendingActivePower(v, zero, std::numeric_limits<double>::infinity())));
}

// The model's equations write these quantities with the operands in other
// orders (a shunt's S.re = vi ii + vr ir, a line's P21 = ((vr * -1.0) ir -
// vi ii) S_b, ...); the values agree bit for bit, signed zeros included.
TEST(NetworkQuantities, WrittenFormsGiveTheSameBits) {
    std::mt19937_64 random(21);
    std::uniform_real_distribution<double> value(-2.0, 2.0);
    const double specials[] = {0.0, -0.0, 1.0, -1.0};
    for (int n = 0; n < 2000; ++n) {
        auto pick = [&](int k) { return n % 7 == k ? specials[n % 4] : value(random); };
        const double vr = pick(0), vi = pick(1), ir = pick(2), ii = pick(3), Sb = 1e8;
        const Phasor v{vr, vi}, i{ir, ii};
        EXPECT_TRUE(sameBits(drawnActivePower(v, i), (vi * ii) + (vr * ir)));
        EXPECT_TRUE(sameBits(drawnReactivePower(v, i), (vi * ir) - (vr * ii)));
        EXPECT_TRUE(sameBits(lineSendingActivePower(v, i, Sb), ((vr * ir) + (vi * ii)) * Sb));
        EXPECT_TRUE(sameBits(lineSendingReactivePower(v, i, Sb), ((vi * ir) - (vr * ii)) * Sb));
        EXPECT_TRUE(
            sameBits(lineReceivingActivePower(v, i, Sb), (((vr * -1.0) * ir) - (vi * ii)) * Sb));
        EXPECT_TRUE(sameBits(lineReceivingReactivePower(v, i, Sb), ((vr * ii) - (vi * ir)) * Sb));
    }
}

}  // namespace
