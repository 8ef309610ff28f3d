// gen1's governor in the chunk (its power reference from the machine's
// operating point, the valve lag, the lead-lag's transfer function, the
// rotor angle) and the lead-lag outputs of the governor and the stabiliser.
#include <cmath>
#include <limits>

#include "tests/ieee14/homotopy/OperatingPointFixture.h"

namespace {

// 2^-53 is the blocks' threshold, and the cases below sit exactly on it because the tests treat it
// differently: the valve lag's output passes its input at T = 2^-53, while a lead-lag whose times
// differ by 2^-53 does not.
const double kEps = 1.1102230246251565e-16;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const std::string kG = "gen1_1_25d4.governor.";
const std::string kM = "gen1_1_25d4.machine.";
const std::string kTF = "gen1_1_25d4.governor.imLeadLag.TF.";

// Without resistance the reference is just P_0 / M_b, compared exactly. With R_a = 0.01 the
// expected value adds the loss to the electrical power 0.81442; the two values of S10 run the same
// check with the machine's saturation on and off.
TEST_F(OperatingPoint, ThePowerReferenceIsTheElectricalPowerPlusTheArmatureLoss) {
    // The model's data (no armature resistance) give the electrical power.
    ASSERT_TRUE(run());
    EXPECT_EQ(P(kG + "P0"), P(kM + "P_0") / P(kM + "M_b"));
    // With a resistance, whatever the rotor angle the loss is R_a |I|^2.
    for (double S10 : {0.083, 0.0}) {
        P(kM + "R_a") = 0.01;
        P(kM + "S10") = S10;
        setGen1Subexpressions(0.2);
        ASSERT_TRUE(run());
        const double* c = sim->cseValues + fullSection("gen1_1_25d4");
        EXPECT_NEAR(P(kG + "P0"),
                    0.01 * (c[kCurrentRe] * c[kCurrentRe] + c[kCurrentIm] * c[kCurrentIm]) +
                        0.81442,
                    1e-15);
    }
    // No current, no power.
    P(kM + "P_0") = 0.0;
    P(kM + "Q_0") = 0.0;
    setGen1Subexpressions(0.2);
    ASSERT_TRUE(run());
    EXPECT_EQ(P(kG + "P0"), 0.0);
}

TEST_F(OperatingPoint, AZeroSecondSaturationFactorSwitchesTheMachinesSaturationOff) {
    // With no resistance the reference reduces to P_0 / M_b, which would say little about
    // saturation; a nonzero R_a brings the current terms into the result.
    P(kM + "R_a") = 0.01;
    setGen1Subexpressions(0.2);
    P(kM + "S10") = 0.0;
    ASSERT_TRUE(run());
    const double unsaturated = P(kG + "P0");
    P(kM + "S10") = 0.1;
    P(kM + "S12") = 0.0;
    ASSERT_TRUE(run());
    EXPECT_EQ(P(kG + "P0"), unsaturated);
}

TEST_F(OperatingPoint, ThePowerReferenceFailsWithTheTextsOfItsDivisions) {
    const std::string currentDenominator =
        "gen1_1_25d4.machine.M_b * ((gen1_1_25d4.machine.v_0 * $kvsCSE[85]) ^ 2 + "
        "(gen1_1_25d4.machine.v_0 * $kvsCSE[86]) ^ 2)";
    // Equal d-axis and leakage reactances, saturation on or off.
    for (double S10 : {0.083, 0.0}) {
        P(kM + "S10") = S10;
        P(kM + "Xd") = P(kM + "Xl");
        // A marker value: finding -1.0 after the failure shows that the division is raised before
        // the reference is assigned.
        P(kG + "P0") = -1.0;
        auto e = failure();
        // A null pointer casts to null, so the assertion below catches both a run that did not
        // fail and a failure of another type. The result points into e and lives only as long as
        // it.
        auto* d = dynamic_cast<DivisionByZeroSimulationException*>(e.get());
        ASSERT_NE(d, nullptr);
        expectStamp(*d, 533);
        const std::string numerator = d->numeratorText;
        // Texts this long are cut to 255 characters, so only the length and the beginning can be
        // compared. rfind with position 0 can match only at index 0, which makes it a prefix test.
        EXPECT_EQ(numerator.size(), 255u);
        EXPECT_EQ(numerator.rfind("(if not (noEvent(gen1_1_25d4.machine.S10 > 0.0) or "
                                  "noEvent(gen1_1_25d4.machine.S10 < 0.0)) or noEvent(",
                                  0),
                  0u);
        EXPECT_STREQ(d->denominatorText, "gen1_1_25d4.machine.Xd - gen1_1_25d4.machine.Xl");
        EXPECT_EQ(P(kG + "P0"), -1.0);
    }
    // No current and no flux: the rotor angle's quotient is 0 / 0.
    TearDown();
    // Xd still equals Xl from the loop, so the fixture is rebuilt to keep that division out of the
    // next case. The framework's own TearDown after the body pairs with the last SetUp.
    SetUp();
    // The loop zeroes the section from kSourceRe to kCurrentIm inclusive, so it relies on these
    // indices being contiguous.
    for (int k = kSourceRe; k <= kCurrentIm; ++k)
        sim->cseValues[fullSection("gen1_1_25d4") + k] = 0.0;
    {
        auto e = failure();
        auto* d = dynamic_cast<DivisionByZeroSimulationException*>(e.get());
        ASSERT_NE(d, nullptr);
        expectStamp(*d, 533);
        const std::string numerator = d->numeratorText, denominator = d->denominatorText;
        EXPECT_EQ(numerator.rfind(
                      "($kvsCSE[90] ^ 2 + $kvsCSE[88] ^ 2) ^ 0.5 * (cos(Modelica.Math.atan3(", 0),
                  0u);
        EXPECT_EQ(denominator.rfind("($kvsCSE[90] ^ 2 + $kvsCSE[88] ^ 2) ^ 0.5 * "
                                    "(gen1_1_25d4.machine.Xpp - gen1_1_25d4.machine.Xq) * "
                                    "sin(Modelica.Math.atan3(",
                                    0),
                  0u);
        EXPECT_EQ(numerator.size(), 255u);
        EXPECT_EQ(denominator.size(), 255u);
    }
    // No base power (the subexpressions kept): the d-axis current.
    TearDown();
    SetUp();
    P(kM + "M_b") = 0.0;
    {
        auto e = failure();
        auto* d = dynamic_cast<DivisionByZeroSimulationException*>(e.get());
        ASSERT_NE(d, nullptr);
        expectStamp(*d, 533);
        EXPECT_EQ(std::string(d->numeratorText).rfind("gen1_1_25d4.machine.v_0 * (sin(atan(", 0),
                  0u);
        // This text is shorter than 255 characters, so it is compared whole. M_b is a factor of
        // it, which makes the product zero while the voltage terms are finite.
        EXPECT_EQ(d->denominatorText, currentDenominator);
    }
}

TEST_F(OperatingPoint, TheGovernorStartsFromItsPowerReference) {
    P("gen1_1_25d4.pss.V_S10") = 0.01;
    ASSERT_TRUE(run());
    const double p = P(kG + "P0");
    EXPECT_EQ(P(kG + "P_REF"), p * P(kG + "R"));
    EXPECT_EQ(P(kG + "REF.k"), P(kG + "P_REF"));
    EXPECT_EQ(P(kG + "simpleLagLim.y_start"), p);
    EXPECT_EQ(P(kG + "imLeadLag.y_start"), p);
    EXPECT_EQ(P(kG + "imLeadLag.TF.y_start"), p);
    // The literal 0.01 here and in the gain below is the V_S10 set at the start; a nonzero value
    // lets its sign and weight show in the sums.
    EXPECT_EQ(A(kG + "add.y"), -1.0 * 0.01 + 1.0 * P(kG + "REF.k"));
    EXPECT_EQ(A(kG + "simpleLagLim.u"), 10.0 * A(kG + "add.y"));
    EXPECT_EQ(Der(kM + "delta"), 3.7699111843077517);
    EXPECT_EQ(A(kG + "imGain1.y"), 0.02 * 0.01);
    EXPECT_EQ(A(kG + "PMECH"),
              P(kG + "add1.k2") * A(kG + "imGain1.y") + P(kG + "add1.k1") * A(kG + "imLeadLag.y"));
}

// One row of the valve lag's table: direct says that the output is K u rather than the start
// value, and coefficient is the divisor expected in the state equation. The two tests differ: the
// output looks at |T|, the divisor at signed T, so T = -1 keeps the state as output yet divides by
// 1000.
struct ValveCase {
    const char* what;
    double T;
    bool direct;
    double coefficient;  // NaN: T itself
};

TEST_F(OperatingPoint, TheValveLagsTestsSelectItsOutputAndItsCoefficient) {
    const ValveCase cases[] = {
        {"zero", 0.0, true, 1000.0},         {"negative", -1.0, false, 1000.0},
        {"exactly 2^-53", kEps, true, kNaN}, {"ordinary", 0.49, false, kNaN},
        {"undefined", kNaN, false, kNaN},
    };
    // add.y takes V_S10 with weight -1 and the lag's input is ten times add.y, so 0.001 shifts
    // that input by -0.01. The right-hand side must not be zero, or the derivative would not
    // reveal its divisor: T = 0.49 gives about -0.0204, a replaced T gives -0.00001.
    P("gen1_1_25d4.pss.V_S10") = 0.001;  // K u - y_start = -0.01
    const std::string lag = kG + "simpleLagLim.";
    for (const ValveCase& c : cases) {
        SCOPED_TRACE(c.what);
        P(lag + "T") = c.T;
        ASSERT_TRUE(run());
        const double Ku = P(lag + "K") * A(lag + "u");
        const double rhs = Ku - P(lag + "y_start");
        EXPECT_NEAR(rhs, -0.01, 1e-15);
        const double a = std::isnan(c.coefficient) ? c.T : c.coefficient;
        // NaN compares unequal even to itself, so the undefined time constant needs its own check.
        // It fails both threshold tests and is therefore used as the divisor unchanged.
        if (std::isnan(a))
            EXPECT_TRUE(std::isnan(Der(lag + "state")));
        else
            EXPECT_EQ(Der(lag + "state"), rhs / a);
        EXPECT_EQ(A(lag + "y"), c.direct ? Ku : P(lag + "y_start"));
    }
    // Limits: the maximum below the minimum gives the minimum; an undefined
    // K u the maximum.
    P(lag + "T") = 0.0;
    P(lag + "outMax") = 0.2;
    ASSERT_TRUE(run());
    EXPECT_EQ(A(lag + "y"), P(lag + "outMin"));
    P(lag + "outMax") = 1.0;
    P(lag + "K") = kNaN;
    ASSERT_TRUE(run());
    EXPECT_EQ(A(lag + "y"), 1.0);
}

TEST_F(OperatingPoint, TheTransferFunctionsStateComesFromItsOutputsStartValue) {
    // Scaled by a[2] = 1 (the model's data): at rest the state makes the
    // output its start value and the derivative vanishes.
    ASSERT_TRUE(run());
    const double y = A(kG + "simpleLagLim.y");
    const double b1 = P(kTF + "b[1]"), b2 = P(kTF + "b[2]"), a1 = P(kTF + "a[1]");
    // The state solves the output equation for y_start. With a[2] = b[2] = 1 and an input equal to
    // the start value p, it is p (b1 / a1 - 1) / (b1 / a1 - 1) = p, which leaves nothing for the
    // derivative.
    EXPECT_EQ(S(kTF + "x_scaled[1]"),
              1.0 * (b1 * y / a1 - P(kTF + "y_start")) / (1.0 * b1 / a1 - b2));
    // Unscaled where a[2] is not above 100 * 2^-53 |a|, or |a| overflows.
    for (double a2 : {0.0, -1.0, 1e-15}) {
        // With a[1] = 9 the threshold is about 1e-13, so 1e-15 is still too small to scale by;
        // zero and a negative a[2] fail the comparison as well. The scale is then 1.0, the leading
        // factor in both expectations.
        SCOPED_TRACE(a2);
        P(kTF + "a[2]") = a2;
        ASSERT_TRUE(run());
        const double x = S(kTF + "x_scaled[1]");
        EXPECT_EQ(x, 1.0 * (b1 * y / a1 - P(kTF + "y_start")) / (a2 * b1 / a1 - b2));
        EXPECT_EQ(Der(kTF + "x_scaled[1]"), (1.0 * y - a2 * x) / a1);
    }
    // The square of 1e200 overflows to infinity, so a[2] is not above the threshold and the scale
    // stays 1.0 although a[2] is huge.
    P(kTF + "a[1]") = 1e200;
    P(kTF + "a[2]") = 1e200;
    ASSERT_TRUE(run());
    EXPECT_EQ(Der(kTF + "x_scaled[1]"), (1.0 * y - 1e200 * S(kTF + "x_scaled[1]")) / 1e200);
}

TEST_F(OperatingPoint, TheTransferFunctionsEquationsFailWithTheirTexts) {
    P(kTF + "a[1]") = 0.0;
    Der(kTF + "x_scaled[1]") = -4.0;
    expectDivisionByZero(544,
                         "gen1_1_25d4.governor.imLeadLag.TF.b[1] * "
                         "gen1_1_25d4.governor.simpleLagLim.y",
                         "gen1_1_25d4.governor.imLeadLag.TF.a[1]");
    EXPECT_EQ(Der(kTF + "x_scaled[1]"), -4.0);

    // A zero coefficient a[2] b[1] / a[1] - b[2] with a zero right-hand side
    // warns with the descriptor's texts.
    TearDown();
    SetUp();
    // b[1] / a[1] = 1 also reduces the right-hand side to the lag's output minus y_start, which is
    // zero at rest. That is why the run succeeds with a warning instead of failing.
    P(kTF + "b[1]") = 9.0;  // a[2] b[1] / a[1] = b[2] = 1
    ASSERT_TRUE(run());
    const std::string warning =
        "[init:" + std::to_string(ieee14::initBlockNumber(544)) +
        "] No unique solution when solving for gen1_1_25d4.governor.imLeadLag.TF.x_scaled[1] in "
        "linear equation gen1_1_25d4.governor.imLeadLag.TF.a[2] * "
        "gen1_1_25d4.governor.imLeadLag.TF.b[1] / gen1_1_25d4.governor.imLeadLag.TF.a[1] - "
        "gen1_1_25d4.governor.imLeadLag.TF.b[2] * gen1_1_25d4.governor.imLeadLag.TF.x_scaled[1] = "
        "(if gen1_1_25d4.governor.imLeadLag.TF.a[2] > 1.11022302462516e-14 * "
        "sqrt(gen1_1_25d4.governor.imLeadLag.TF.a[1] ^ 2 + gen1_1_25d4.governor.imLeadLag.TF.a[2]"
        " ^ 2) then gen1_1_25d4.governor.imLeadLag.TF.a[2] else 1.0) * "
        "(gen1_1_25d4.governor.imLeadLag.[...].  Using old value:";
    EXPECT_EQ(logged(warning), 1u) << (messages.empty() ? "" : messages.back());
}

// The stages form a chain: Leadlag2.u is the first stage's output and feeds the second, whose
// output feeds the third. A stage gives K times its input when its times coincide, otherwise its
// start value.
struct LeadLagCase {
    const char* what;
    double T1[3], T2[3];
    double expected[3];  // Leadlag2.u, Leadlag2.y, Leadlag3.y
};

TEST_F(OperatingPoint, EachLeadLagPassesItsInputWhereItsTimesCoincide) {
    // gain.y = 0.5; gains 2, 3, 5; start values 0.1, 0.2, 0.3.
    const LeadLagCase cases[] = {
        {"all coincide", {1, 2, 3}, {1, 2, 3}, {1.0, 3.0, 15.0}},
        {"all differ", {1, 2, 3}, {1.5, 2.5, 3.5}, {0.1, 0.2, 0.3}},
        {"first differs", {1, 2, 3}, {1.5, 2, 3}, {0.1, 3.0 * 0.1, 5.0 * (3.0 * 0.1)}},
        {"differences of 2^-53 and half of it",
         {kEps, kEps / 2, 0},
         {0, 0, 0},
         {0.1, 3.0 * 0.1, 5.0 * (3.0 * 0.1)}},
        {"undefined and infinite", {kNaN, kInf, 3}, {1, kInf, 3}, {0.1, 0.2, 1.0}},
    };
    const std::string pss = "gen1_1_25d4.pss.";
    A(pss + "gain.y") = 0.5;
    const double K[3] = {2.0, 3.0, 5.0}, yStart[3] = {0.1, 0.2, 0.3};
    for (int i = 0; i < 3; ++i) {
        const std::string stage = pss + "Leadlag" + std::to_string(i + 1) + ".";
        P(stage + "K") = K[i];
        P(stage + "TF.y_start") = yStart[i];
    }
    // In the last row NaN fails the first stage's test, and infinity minus infinity is NaN too, so
    // the second stage holds 0.2 although its times are equal. The third passes 5 * 0.2 = 1.0.
    for (const LeadLagCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 3; ++i) {
            const std::string stage = pss + "Leadlag" + std::to_string(i + 1) + ".";
            P(stage + "T1") = c.T1[i];
            P(stage + "T2") = c.T2[i];
        }
        ASSERT_TRUE(run());
        EXPECT_EQ(A(pss + "Leadlag2.u"), c.expected[0]);
        EXPECT_EQ(A(pss + "Leadlag2.y"), c.expected[1]);
        EXPECT_EQ(A(pss + "Leadlag3.y"), c.expected[2]);
    }
    // Outside initialisation and events the last outcome stands.
    sim->initial = 0;
    // Tested afresh, the third stage would now differ and give its start value 0.3; 1.0 shows that
    // the stored outcome is used.
    for (int i = 0; i < 3; ++i) P(pss + "Leadlag" + std::to_string(i + 1) + ".T2") = 10.0;
    ASSERT_TRUE(run());
    EXPECT_EQ(A(pss + "Leadlag3.y"), 1.0);

    // The governor's lead-lag: a difference of exactly 2^-53 does not pass.
    sim->initial = 1;
    // With initial set again the comparison is evaluated anew, so these times take effect.
    P(kG + "imLeadLag.T1") = kEps;
    P(kG + "imLeadLag.T2") = 0.0;
    ASSERT_TRUE(run());
    EXPECT_EQ(A(kG + "imLeadLag.y"), P(kG + "imLeadLag.TF.y_start"));
    P(kG + "imLeadLag.K") = 2.0;
    P(kG + "imLeadLag.T1") = 0.0;
    ASSERT_TRUE(run());
    EXPECT_EQ(A(kG + "imLeadLag.y"), 2.0 * A(kG + "simpleLagLim.y"));
}

}  // namespace
