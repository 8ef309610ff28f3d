// The network quantities among the outputs, through the chunk: bus angles
// in radians and degrees at the axes and signed zeros, line flows in W and
// var, the loads' powers and angles, and gen2's terminal quantities.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/ieee14/output/OutputFixture.h"

namespace {

using namespace ieee14;

// Each test writes per-unit voltages and currents straight into the model's variables, calls run()
// and reads the outputs back. The helpers only store values, so an output reflects them after the
// next run(), and whatever a test does not rewrite carries over from its previous step.
class NetworkOutputs : public OutputFixture {
protected:
    void voltage(const std::string& bus, double vr, double vi) {
        A(bus + ".p.vr") = vr;
        A(bus + ".p.vi") = vi;
    }
    void current(const std::string& pin, double ir, double ii) {
        A(pin + ".ir") = ir;
        A(pin + ".ii") = ii;
    }
    // The double nearest to pi, which is what atan2 is expected to return on the negative real
    // axis, so angles can be compared with EXPECT_EQ.
    static constexpr double kPi = 3.141592653589793;
};

// Bus 2's angle comes through its common subexpression, bus 7's is its own.
TEST_F(NetworkOutputs, BusAnglesHaveNoUnwrappingAndExactAxisDegrees) {
    // The sign of a zero vi picks the side of the cut: at vr = -1, +0.0 gives pi and -0.0 gives
    // -pi. An imaginary part of 1e-300 is too small to move the result off pi, but its sign still
    // counts.
    const struct {
        double vr, vi, angle, display;
    } cases[] = {{1.0, 0.0, 0.0, 0.0},       {0.0, 1.0, kPi / 2, 90.0},
                 {-1.0, 0.0, kPi, 180.0},    {-1.0, -0.0, -kPi, -180.0},
                 {0.0, 0.0, 0.0, 0.0},       {0.0, -1.0, -kPi / 2, -90.0},
                 {-1.0, 1e-300, kPi, 180.0}, {-1.0, -1e-300, -kPi, -180.0}};
    for (const char* bus : {"BUS2_24c6", "BUS7_2512"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << bus << " " << c.vr << " " << c.vi);
            voltage(bus, c.vr, c.vi);
            ASSERT_TRUE(run());
            EXPECT_EQ(A(std::string(bus) + ".angle"), c.angle);
            EXPECT_EQ(A(std::string(bus) + ".angleDisplay"), c.display);
        }
    }
    voltage("BUS7_2512", kNaN, 1.0);
    ASSERT_TRUE(run());
    EXPECT_TRUE(std::isnan(A("BUS7_2512.angle")));
    EXPECT_TRUE(std::isnan(A("BUS7_2512.angleDisplay")));
}

TEST_F(NetworkOutputs, LineFlowsAreInWattsAndVarsAtBothEnds) {
    const std::string L = "line12_13_12684";
    // The expected flows below rest on this base: 0.5 * 1e8 = 5e7 W.
    ASSERT_EQ(P(L + ".S_b"), 1e8);  // bound to the system base
    voltage("BUS12_2557", 1.0, 0.0);
    voltage("BUS13_2564", 1.0, 0.0);
    // With the voltage at 1 + j0, P12 = vr * ir * S_b and Q12 = -vr * ii * S_b, so ii = -0.1 gives
    // +1e7 var.
    current(L + ".p", 0.5, -0.1);
    current(L + ".n", -0.5, 0.1);
    ASSERT_TRUE(run());
    EXPECT_EQ(A(L + ".P12"), 5e7);
    EXPECT_EQ(A(L + ".Q12"), 1e7);
    // What enters at p leaves at n on a lossless line.
    EXPECT_EQ(A(L + ".P21"), 5e7);
    EXPECT_EQ(A(L + ".Q21"), 1e7);
    // A reversed current at n reverses the flows there.
    current(L + ".n", 0.5, -0.1);
    ASSERT_TRUE(run());
    EXPECT_EQ(A(L + ".P21"), -5e7);
    EXPECT_EQ(A(L + ".Q21"), -1e7);
    current(L + ".p", 0.0, 0.0);
    current(L + ".n", 0.0, 0.0);
    ASSERT_TRUE(run());
    // EXPECT_EQ treats -0.0 as equal to 0.0, so a negated zero current passes too.
    for (const char* f : {".P12", ".P21", ".Q12", ".Q21"}) EXPECT_EQ(A(L + f), 0.0) << f;
    current(L + ".p", kNaN, 0.0);
    ASSERT_TRUE(run());
    EXPECT_TRUE(std::isnan(A(L + ".P12")));
    // Q12 multiplies the NaN ir by vi = 0, and zero times NaN is still NaN.
    EXPECT_TRUE(std::isnan(A(L + ".Q12")));
}

// The flows scale with the system base through the bound parameters.
TEST_F(NetworkOutputs, LineFlowsFollowTheSystemBase) {
    const std::string L = "line4_5_12634";
    voltage("BUS4_24e2", 1.01, -0.2);
    voltage("BUS5_24f0", 1.02, -0.15);
    current(L + ".p", 0.3, -0.05);
    current(L + ".n", -0.29, 0.04);
    ASSERT_TRUE(run());
    double before[4];
    const char* flows[] = {".P12", ".P21", ".Q12", ".Q21"};
    for (int k = 0; k < 4; ++k) before[k] = A(L + flows[k]);
    P("SysData.S_b") = 2.5e8;
    // Carries the new system base into the line's own S_b, which the flows are computed from;
    // without it they would not scale.
    ASSERT_EQ(bound_parameters(1), 0);
    // The same inputs are written again, so the base is the only intended difference between the
    // runs.
    voltage("BUS4_24e2", 1.01, -0.2);
    voltage("BUS5_24f0", 1.02, -0.15);
    current(L + ".p", 0.3, -0.05);
    current(L + ".n", -0.29, 0.04);
    ASSERT_TRUE(run());
    // The factor is 2.5e8 / 1e8. Scaling after rounding can differ in the last bits, hence no
    // exact comparison.
    for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(A(L + flows[k]), 2.5 * before[k]) << flows[k];
}

TEST_F(NetworkOutputs, LoadsDrawVTimesTheConjugateCurrentAtTheirBusAngle) {
    const std::string L = "CL4_1_258a";
    // Both cases give the same power. In the second, P = 0.2 * 0 + 0.5 * 1 = 0.5 and Q = 0.2 * 1 -
    // 0.5 * 0 = 0.2.
    const struct {
        double vr, vi, ir, ii, angle;
    } cases[] = {{1.0, 0.0, 0.5, -0.2, 0.0}, {0.0, 1.0, 0.2, 0.5, kPi / 2}};
    for (const auto& c : cases) {
        voltage("BUS4_24e2", c.vr, c.vi);
        current(L + ".p", c.ir, c.ii);
        ASSERT_TRUE(run());
        EXPECT_EQ(A(L + ".P"), 0.5);
        EXPECT_EQ(A(L + ".Q"), 0.2);
        EXPECT_EQ(A(L + ".angle"), c.angle);
        EXPECT_EQ(A(L + ".angle"), A("BUS4_24e2.angle"));
    }
    current(L + ".p", 0.0, 0.0);
    ASSERT_TRUE(run());
    EXPECT_EQ(A(L + ".P"), 0.0);
    EXPECT_EQ(A(L + ".Q"), 0.0);
    current(L + ".p", kNaN, 0.0);
    ASSERT_TRUE(run());
    EXPECT_TRUE(std::isnan(A(L + ".P")));
    EXPECT_TRUE(std::isnan(A(L + ".Q")));
    // The angle depends on the bus voltage alone, still 0 + j1 from the last case, so the NaN
    // current does not reach it.
    EXPECT_EQ(A(L + ".angle"), kPi / 2);
}

TEST_F(NetworkOutputs, Gen2sTerminalQuantities) {
    const struct {
        double vr, vi, ir, ii;
        double Q, I, anglei;
    } cases[] = {{1.0, 0.0, 0.0, 1.0, 1.0, 1.0, kPi / 2},
                 {0.0, 1.0, 1.0, 0.0, -1.0, 1.0, 0.0},
                 {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
                 {1.0, 0.0, -1.0, 0.0, 0.0, 1.0, kPi},
                 {1.0, 0.0, -1.0, -0.0, 0.0, 1.0, -kPi},
                 {1.0, 0.0, 1e155, 1e155, 1e155, INFINITY, kPi / 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ir << " " << c.ii);
        voltage("BUS2_24c6", c.vr, c.vi);
        current("gen2_1_25dc.p", c.ir, c.ii);
        ASSERT_TRUE(run());
        EXPECT_EQ(A("gen2_1_25dc.machine.Q"), c.Q);
        EXPECT_EQ(A("gen2_1_25dc.machine.I"), c.I);
        EXPECT_EQ(A("gen2_1_25dc.machine.anglei"), c.anglei);
        EXPECT_EQ(A("gen2_1_25dc.machine.anglev"), A("BUS2_24c6.angle"));
    }
}

}  // namespace
