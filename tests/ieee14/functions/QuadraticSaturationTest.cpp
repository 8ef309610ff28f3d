// The quadratic saturation curves of the machines and exciters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/ieee14/src/functions/QuadraticSaturation.h"
#include "tests/ieee14/functions/FunctionTestSupport.h"

using namespace ieee14;

namespace {

const MachineSaturationTexts kMachine = {
    {"gen2_1_25dc.machine.S10", "1.2 * gen2_1_25dc.machine.S12",
     "gen2_1_25dc.machine.S10 / (1.2 * gen2_1_25dc.machine.S12)"},
    "0.2",
    "offset denominator",
    "value numerator",
    "gen2_1_25dc.machine.PSIpp"};

const ExciterSaturationTexts kExciter = {{"SE1 * E1", "E2 * SE2", "E1 * (SE1 / (E2 * SE2))"},
                                         "E2 - E1",
                                         "knee denominator",
                                         "scale numerator",
                                         "E1 - E2",
                                         "value numerator",
                                         "u"};

TEST(QuadraticSaturation, MachineCurvePassesThroughBothPoints) {
    struct Points {
        double S10, S12;
    };
    // The data of the two full generators and a curve with S12 = S10.
    for (const Points& p : {Points{0.083, 0.419}, Points{0.09, 0.38}, Points{0.1, 0.1}}) {
        EXPECT_NEAR(machineQuadraticSaturation(1.0, p.S10, p.S12, kMachine), p.S10, 1e-15);
        EXPECT_NEAR(machineQuadraticSaturation(1.2, p.S10, p.S12, kMachine), p.S12, 1e-15);
        const double a = machineSaturationShape(p.S10, p.S12, kMachine.shape);
        EXPECT_DOUBLE_EQ(a, std::sqrt(p.S10 / (1.2 * p.S12)));
        // Zero at and below the knee A = 1.2 + 0.2 / (a - 1) (negative for the
        // last curve).
        const double knee = 1.2 + 0.19999999999999996 / (-1.0 + a);
        if (knee <= 0.0) continue;
        EXPECT_EQ(machineQuadraticSaturation(knee, p.S10, p.S12, kMachine), 0.0);
        EXPECT_EQ(machineQuadraticSaturation(knee - 0.01, p.S10, p.S12, kMachine), 0.0);
        EXPECT_GT(machineQuadraticSaturation(knee + 0.01, p.S10, p.S12, kMachine), 0.0);
    }
    // gen1_1_25d4 at its initial sub-transient flux.
    EXPECT_NEAR(machineQuadraticSaturation(1.050271, 0.083, 0.419, kMachine), 0.147741, 5e-7);
}

TEST(QuadraticSaturation, MachineCurveWithoutSaturation) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // No first point, no flux, no second point (also NaN): no saturation and
    // no failure.
    EXPECT_EQ(machineQuadraticSaturation(1.1, 0.0, 0.38, kMachine), 0.0);
    EXPECT_EQ(machineQuadraticSaturation(1.1, nan, 0.38, kMachine), 0.0);
    EXPECT_EQ(machineQuadraticSaturation(0.0, 0.09, 0.38, kMachine), 0.0);
    EXPECT_EQ(machineSaturationShape(0.09, 0.0, kMachine.shape), 0.0);
    EXPECT_EQ(machineSaturationShape(0.09, nan, kMachine.shape), 0.0);
    // With S12 = 0 the knee is 1.0 and every flux gives S12 (u - 1)^2 ... = 0.
    for (double x : {0.5, 1.0, 1.1, 2.0})
        EXPECT_EQ(machineQuadraticSaturation(x, 0.09, 0.0, kMachine), 0.0) << x;
}

TEST(QuadraticSaturation, MachineCurveFailures) {
    // Opposite signs: the quotient below -1e-5 fails in the root; closer to
    // zero it gives a = 0.
    expectInvalidSqrt([] { machineQuadraticSaturation(1.1, 0.09, -0.38, kMachine); },
                      "gen2_1_25dc.machine.S10 / (1.2 * gen2_1_25dc.machine.S12)");
    EXPECT_EQ(machineSaturationShape(-1e-7, 0.38, kMachine.shape), 0.0);
    // a = 1 puts the knee at infinity: division by zero in the offset.
    expectDivisionByZero([] { machineQuadraticSaturation(1.1, 1.2, 1.0, kMachine); }, "0.2",
                         "offset denominator");
}

TEST(QuadraticSaturation, ExciterCurvePassesThroughBothPoints) {
    struct Points {
        double E1, SE1, E2, SE2;
    };
    // gen1_1_25d4's exciter and the other four.
    for (const Points& p : {Points{3.082, 0.038, 4.109, 0.3}, Points{3.0, 0.09, 4.0, 0.368}}) {
        EXPECT_NEAR(exciterQuadraticSaturation(p.E1, p.E1, p.SE1, p.E2, p.SE2, kExciter), p.SE1,
                    1e-15);
        EXPECT_NEAR(exciterQuadraticSaturation(p.E2, p.E1, p.SE1, p.E2, p.SE2, kExciter), p.SE2,
                    1e-15);
        EXPECT_DOUBLE_EQ(exciterSaturationShape(p.E1, p.SE1, p.E2, p.SE2, kExciter.shape),
                         std::sqrt(p.E1 * p.SE1 / (p.E2 * p.SE2)));
        EXPECT_EQ(exciterQuadraticSaturation(0.5, p.E1, p.SE1, p.E2, p.SE2, kExciter), 0.0);
    }
}

TEST(QuadraticSaturation, ExciterCurveWithoutSaturationAndFailures) {
    // No first point, no output, no second point: 0 without failure.
    EXPECT_EQ(exciterQuadraticSaturation(3.5, 3.0, 0.0, 4.0, 0.368, kExciter), 0.0);
    EXPECT_EQ(exciterQuadraticSaturation(0.0, 3.0, 0.09, 4.0, 0.368, kExciter), 0.0);
    EXPECT_EQ(exciterQuadraticSaturation(5.0, 3.0, 0.09, 4.0, 0.0, kExciter), 0.0);
    // Coinciding points: no scale.
    EXPECT_EQ(exciterQuadraticSaturation(5.0, 4.0, 0.09, 4.0, 0.368, kExciter), 0.0);
    // A zero E2 with a non-zero SE2 fails in the shape's division.
    expectDivisionByZero([] { exciterQuadraticSaturation(5.0, 3.0, 0.09, 0.0, 0.368, kExciter); },
                         "SE1 * E1", "E2 * SE2");
    expectInvalidSqrt([] { exciterQuadraticSaturation(5.0, 3.0, 0.09, 4.0, -0.368, kExciter); },
                      "E1 * (SE1 / (E2 * SE2))");
}

}  // namespace
