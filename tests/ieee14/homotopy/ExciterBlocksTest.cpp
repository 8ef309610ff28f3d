// The exciters' blocks of the chunk: saturation (the sound two-point rule),
// limits and voltage reference, the latched time-constant tests of the
// transducer and the regulator lag, the summing points, the rotating exciter
// and the rate feedback.
#include <cmath>
#include <limits>

#include "tests/ieee14/homotopy/OperatingPointFixture.h"

namespace {

const double kEps = 1.1102230246251565e-16;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::string kX = "gen8_1_25f5.exciter.";
const std::string kR = "gen8_1_25f5.exciter.rotatingExciter.";

struct SaturationCase {
    const char* what;
    double E1, S1, E2, S2, u;
    double expected;  // NaN: not a number
};

class ExciterBlocks : public OperatingPoint {
protected:
    // Sets the same two points and input for the exciter's saturation at Efd0
    // (block 471) and the rotating exciter's (block 482).
    void setSaturation(const SaturationCase& c) {
        P(kX + "E_1") = c.E1;
        P(kX + "S_EE_1") = c.S1;
        P(kX + "E_2") = c.E2;
        P(kX + "S_EE_2") = c.S2;
        P(kX + "Efd0") = c.u;
        P(kR + "se1.E1") = c.E1;
        P(kR + "se1.SE1") = c.S1;
        P(kR + "se1.E2") = c.E2;
        P(kR + "se1.SE2") = c.S2;
        P(kR + "sISO.y_start") = c.u;
    }
};

TEST_F(ExciterBlocks, TheSaturationPassesThroughBothPointsAboveItsKnee) {
    const SaturationCase cases[] = {
        {"above both points", 3.0, 0.09, 4.0, 0.368, 5.0, 0.727257259395954},
        {"at the first point", 3.0, 0.09, 4.0, 0.368, 3.0, 0.09},
        {"at the second point", 3.0, 0.09, 4.0, 0.368, 4.0, 0.368},
        {"below the knee 2.2509", 3.0, 0.09, 4.0, 0.368, 2.2, 0.0},
        {"no output", 3.0, 0.09, 4.0, 0.368, 0.0, 0.0},
        {"negative output", 3.0, 0.09, 4.0, 0.368, -1.0, 0.0},
        {"no first factor", 3.0, 0.0, 4.0, 0.0, 5.0, 0.0},
        {"no second factor", 3.0, 0.09, 4.0, 0.0, 5.0, 0.0},
        {"coinciding points", 4.0, 0.09, 4.0, 0.368, 5.0, 0.0},
        {"points closer than 2^-53", 1e-17, 0.09, 3e-17, 0.368, 5.0, 0.0},
        {"undefined output", 3.0, 0.09, 4.0, 0.368, kNaN, kNaN},
        {"undefined second factor", 3.0, 0.09, 4.0, kNaN, 5.0, kNaN},
    };
    for (const SaturationCase& c : cases) {
        SCOPED_TRACE(c.what);
        setSaturation(c);
        ASSERT_TRUE(run());
        for (double s : {P(kX + "SE_Efd0"), A(kR + "se1.VE_OUT")}) {
            if (std::isnan(c.expected)) {
                EXPECT_TRUE(std::isnan(s));
            } else {
                EXPECT_NEAR(s, c.expected, 1e-15 * c.expected);
            }
        }
    }
}

TEST_F(ExciterBlocks, SaturationFailuresCarryTheTextsOfTheirSite) {
    // A zero product E2 * S2 under a non-zero S2 fails in the shape's
    // division; points of equal product make the knee's divisor -1.0 + a zero.
    auto shiftedShape = [](const std::string& E1, const std::string& S1, const std::string& E2,
                           const std::string& S2) {
        return "-1.0 + (if noEvent(" + S2 + " > 0.0) or noEvent(" + S2 + " < 0.0) then sqrt(" + E1 +
               " * (" + S1 + " / (" + E2 + " * " + S2 + "))) else 0.0)";
    };
    const std::string shifted = shiftedShape(kX + "E_1", kX + "S_EE_1", kX + "E_2", kX + "S_EE_2");
    ASSERT_EQ(shifted.size(), 230u);  // whole
    const std::string rotatingShifted =
        shiftedShape(kR + "se1.E1", kR + "se1.SE1", kR + "se1.E2", kR + "se1.SE2").substr(0, 250) +
        "[...]";
    struct Case {
        const char* what;
        SaturationCase data;
        bool rotatingOnly;
        int block;
        std::string numerator, denominator;
    } cases[] = {
        {"shape at Efd0",
         {"", 3.0, 0.09, 0.0, 0.368, 5.0, 0},
         false,
         471,
         kX + "S_EE_1 * " + kX + "E_1",
         kX + "E_2 * " + kX + "S_EE_2"},
        {"knee at Efd0",
         {"", 2.0, 0.5, 1.0, 1.0, 5.0, 0},
         false,
         471,
         kX + "E_2 - " + kX + "E_1",
         shifted},
        {"shape of se1",
         {"", 3.0, 0.09, 0.0, 0.368, 5.0, 0},
         true,
         482,
         kR + "se1.SE1 * " + kR + "se1.E1",
         kR + "se1.E2 * " + kR + "se1.SE2"},
        {"knee of se1",
         {"", 2.0, 0.5, 1.0, 1.0, 5.0, 0},
         true,
         482,
         kR + "se1.E2 - " + kR + "se1.E1",
         rotatingShifted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        setSaturation(c.data);
        if (c.rotatingOnly) {  // Efd0's saturation passes
            P(kX + "E_1") = 3.0;
            P(kX + "E_2") = 4.0;
            P(kX + "S_EE_1") = 0.09;
            P(kX + "S_EE_2") = 0.368;
        }
        A(kR + "se1.VE_OUT") = -1.0;
        expectDivisionByZero(c.block, c.numerator, c.denominator);
        EXPECT_EQ(A(kR + "se1.VE_OUT"), -1.0);
    }
}

TEST_F(ExciterBlocks, EveryExciterFailsInItsOwnBlocksWithItsOwnTexts) {
    const DivisionFailure cases[] = {
        {"gen8_1_25f5.exciter.K_A", 0.0, 474, "gen8_1_25f5.exciter.VR0", "gen8_1_25f5.exciter.K_A"},
        {"gen6_1_25ed.exciter.K_A", 0.0, 510, "gen6_1_25ed.exciter.VR0", "gen6_1_25ed.exciter.K_A"},
        {"gen1_1_25d4.exciter.K_A", 0.0, 559, "gen1_1_25d4.exciter.VR0", "gen1_1_25d4.exciter.K_A"},
        {"gen6_1_25ed.exciter.E_2", 0.0, 507,
         "gen6_1_25ed.exciter.S_EE_1 * gen6_1_25ed.exciter.E_1",
         "gen6_1_25ed.exciter.E_2 * gen6_1_25ed.exciter.S_EE_2"},
        {"gen1_1_25d4.exciter.E_2", 0.0, 556,
         "gen1_1_25d4.exciter.S_EE_1 * gen1_1_25d4.exciter.E_1",
         "gen1_1_25d4.exciter.E_2 * gen1_1_25d4.exciter.S_EE_2"},
        {"gen6_1_25ed.exciter.rotatingExciter.se1.E2", 0.0, 518,
         "gen6_1_25ed.exciter.rotatingExciter.se1.SE1 * gen6_1_25ed.exciter.rotatingExciter.se1.E1",
         "gen6_1_25ed.exciter.rotatingExciter.se1.E2 * gen6_1_25ed.exciter.rotatingExciter.se1.SE2"},
    };
    for (const DivisionFailure& c : cases) expectFailureOf(c);
    // A zero field gain with a zero field voltage fails in exciter_limits_init
    // (block 472), none of its outputs written.
    TearDown();
    SetUp();
    P(kX + "K_E") = 0.0;
    P(kX + "Efd0") = 0.0;
    P(kX + "VRMAX0") = -9.0;
    P(kX + "KE0") = -9.0;
    expectDivisionByZero(472, "V_RMAX", "10.0 * Efd0");
    EXPECT_EQ(P(kX + "VRMAX0"), -9.0);
    EXPECT_EQ(P(kX + "KE0"), -9.0);
}

TEST_F(ExciterBlocks, LimitsAndReferenceFollowTheFieldVoltage) {
    // No regulator maximum: the limits come from the second saturation point.
    P(kX + "V_RMAX") = 0.0;
    P(kX + "K_E") = -0.5;
    ASSERT_TRUE(run());
    EXPECT_EQ(P(kX + "VRMAX0"), 4.0 * 0.368);
    EXPECT_EQ(P(kX + "VRMIN0"), -4.0 * 0.368);
    EXPECT_EQ(P(kX + "KE0"), -0.5);
    EXPECT_EQ(P(kX + "VR0"), 2.2 * (-0.5 + P(kX + "SE_Efd0")));
    // No field gain: it is chosen so that VR0 is a tenth of the maximum.
    P(kX + "V_RMAX") = 5.0;
    P(kX + "K_E") = 0.0;
    ASSERT_TRUE(run());
    EXPECT_NEAR(P(kX + "VR0"), 0.5, 1e-15);
    EXPECT_EQ(P(kX + "V_REF"), 1.02 + P(kX + "VR0") / P(kX + "K_A"));
    EXPECT_EQ(P(kX + "VoltageReference.k"), P(kX + "V_REF"));
}

TEST_F(ExciterBlocks, SummingPointsWeighEachInputWithItsOwnGain) {
    for (const std::string gen : {"gen8_1_25f5", "gen6_1_25ed"}) {
        SCOPED_TRACE(gen);
        const std::string x = gen + ".exciter.";
        const char* gains[] = {"DiffV.k1", "DiffV.k2", "DiffV1.k1", "DiffV1.k2", "sum2.k1",
                               "sum2.k2",  "sum2.k3",  "sum3.k1",   "sum3.k2"};
        double k = 2.0;
        for (const char* g : gains) P(x + g) = (k *= 2.0);  // 4, 8, ..., 1024
        P(gen + ".uel.k") = 1.0;
        P(gen + ".oel.k") = 3.0;
        P(gen + ".pss.const.k") = 5.0;
        P(x + "derivativeLag.y_start") = 7.0;
        ASSERT_TRUE(run());
        const double diffV = 8.0 * A(x + "TransducerDelay.y") + 4.0 * P(x + "VoltageReference.k");
        EXPECT_EQ(A(x + "DiffV.y"), diffV);
        EXPECT_EQ(A(x + "DiffV1.y"), 32.0 * 3.0 + 16.0 * 1.0);
        EXPECT_EQ(A(x + "sum2.y"), (256.0 * A(x + "DiffV1.y") + 128.0 * diffV) + 64.0 * 5.0);
        EXPECT_EQ(A(x + "sum3.y"), 1024.0 * 7.0 + 512.0 * A(x + "sum2.y"));
    }
    // gen1's first two summing points are in this chunk too.
    P("gen1_1_25d4.uel.k") = 1.0;
    P("gen1_1_25d4.oel.k") = 3.0;
    ASSERT_TRUE(run());
    EXPECT_EQ(A("gen1_1_25d4.exciter.DiffV1.y"), 4.0);
    EXPECT_EQ(A("gen1_1_25d4.exciter.DiffV.y"), P("gen1_1_25d4.exciter.VoltageReference.k") -
                                                    A("gen1_1_25d4.exciter.TransducerDelay.y"));
}

// A lag's blocks: the output block tests |T| <= 2^-53, the derivative block
// the signed T < 2^-53.
struct LagCase {
    const char* what;
    double T;
    bool direct;         // the output is K u
    double coefficient;  // NaN: T itself
};

const LagCase kLagCases[] = {
    {"zero", 0.0, true, 1000.0},         {"negative", -0.5, false, 1000.0},
    {"exactly 2^-53", kEps, true, kNaN}, {"minus 2^-53", -kEps, true, 1000.0},
    {"ordinary", 0.06, false, kNaN},     {"undefined", kNaN, false, kNaN},
};

double expectedDerivative(const LagCase& c, double rhs) {
    return rhs / (std::isnan(c.coefficient) ? c.T : c.coefficient);
}

void expectSame(double actual, double expected) {
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual)) << actual;
    else
        EXPECT_EQ(actual, expected);
}

TEST_F(ExciterBlocks, TheTransducersTestsSelectItsOutputAndItsCoefficient) {
    P(kX + "TransducerDelay.K") = 2.0;  // K ECOMP0 - y_start = ECOMP0
    for (const LagCase& c : kLagCases) {
        SCOPED_TRACE(c.what);
        P(kX + "TransducerDelay.T") = c.T;
        ASSERT_TRUE(run());
        EXPECT_EQ(A(kX + "TransducerDelay.y"), c.direct ? 2.0 * 1.02 : 1.02);
        expectSame(Der(kX + "TransducerDelay.state"), expectedDerivative(c, 1.02));
    }
}

TEST_F(ExciterBlocks, TheRegulatorsTestsSelectItsOutputAndItsCoefficient) {
    const double K = 2.0 * P(kX + "K_A");  // K sum3.y - y_start = VR0 (about)
    P(kX + "simpleLagLim.K") = K;
    for (const LagCase& c : kLagCases) {
        SCOPED_TRACE(c.what);
        P(kX + "simpleLagLim.T") = c.T;
        ASSERT_TRUE(run());
        const double u = A(kX + "sum3.y");
        const double yStart = P(kX + "simpleLagLim.y_start");
        EXPECT_EQ(A(kX + "simpleLagLim.y"), c.direct ? K * u : yStart);
        expectSame(Der(kX + "simpleLagLim.state"), expectedDerivative(c, K * u - yStart));
    }
}

TEST_F(ExciterBlocks, TheRegulatorsOutputIsHeldBelowItsMaximumThenAboveItsMinimum) {
    const std::string lag = kX + "simpleLagLim.";
    // A start value above the maximum: the output is limited, the derivative
    // is not.
    P(lag + "outMax") = 1.0;
    ASSERT_TRUE(run());
    EXPECT_EQ(A(lag + "y"), 1.0);
    EXPECT_NEAR(Der(lag + "state"), 0.0, 1e-12);
    // A maximum below the minimum gives the minimum.
    P(lag + "outMin") = 1.5;
    ASSERT_TRUE(run());
    EXPECT_EQ(A(lag + "y"), 1.5);
    // An undefined K u: the maximum, or the minimum above it.
    P(lag + "T") = 0.0;
    P(lag + "K") = kNaN;
    P(lag + "outMin") = -6.0;
    ASSERT_TRUE(run());
    EXPECT_EQ(A(lag + "y"), 1.0);
    P(lag + "outMin") = 1.5;
    ASSERT_TRUE(run());
    EXPECT_EQ(A(lag + "y"), 1.5);
}

TEST_F(ExciterBlocks, LatchedTestsAreRecomputedOnlyAtInitialisationOrAnEvent) {
    const std::string td = kX + "TransducerDelay.", lag = kX + "simpleLagLim.";
    P(td + "T") = 0.0;
    P(lag + "T") = 0.0;
    P(lag + "K") = 2.0 * P(kX + "K_A");  // K sum3.y - y_start = VR0 (about)
    ASSERT_TRUE(run());
    // Outside initialisation, events and event mode the tests keep their
    // outcome for the zero time constants.
    sim->initial = 0;
    sim->discreteMode = 0;
    P(td + "T") = 0.06;
    P(lag + "T") = 0.01;
    P(td + "y_start") = 0.5;
    ASSERT_TRUE(run());
    EXPECT_EQ(A(td + "y"), 1.02);  // K ECOMP0, not y_start
    EXPECT_EQ(Der(td + "state"), (1.02 - 0.5) / 1000.0);
    const double Ku = P(lag + "K") * A(kX + "sum3.y");
    EXPECT_EQ(A(lag + "y"), Ku);
    const double rhs = Ku - P(lag + "y_start");
    EXPECT_EQ(Der(lag + "state"), rhs / 1000.0);
    // An event recomputes them.
    sim->inEventHandling = 1;
    ASSERT_TRUE(run());
    EXPECT_EQ(A(td + "y"), 0.5);
    EXPECT_EQ(Der(td + "state"), (1.02 - 0.5) / 0.06);
    EXPECT_EQ(A(lag + "y"), P(lag + "y_start"));
    EXPECT_EQ(Der(lag + "state"), (P(lag + "K") * A(kX + "sum3.y") - P(lag + "y_start")) / 0.01);
}

TEST_F(ExciterBlocks, TheRotatingExciterFeedsBackItsSaturationAndFieldGain) {
    ASSERT_TRUE(run());  // event mode: K_E and gain.k from KE0 = 1
    EXPECT_EQ(P(kR + "K_E"), 1.0);
    EXPECT_EQ(P(kR + "gain.k"), 1.0);
    sim->discreteMode = 0;
    P(kX + "KE0") = 7.0;  // not read outside event mode
    P(kR + "se1.SE1") = 0.0;
    P(kR + "sISO.y_start") = 2.0;
    P(kR + "sISO.k") = 2.0;
    P(kX + "simpleLagLim.y_start") = 2.5;
    ASSERT_TRUE(run());
    EXPECT_EQ(A(kR + "VE.y"), 0.0);
    EXPECT_EQ(A(kR + "gain.y"), 2.0);
    EXPECT_EQ(A(kR + "Sum.y"), 2.0);
    EXPECT_EQ(A(kR + "feedback.y"), 0.5);
    EXPECT_EQ(Der(kR + "sISO.y"), 1.0);

    // The sum's gains weigh the saturation and the field-gain terms.
    P(kR + "se1.SE1") = 0.09;
    P(kR + "sISO.y_start") = 3.5;
    P(kR + "Sum.k1") = 2.0;
    P(kR + "Sum.k2") = 3.0;
    ASSERT_TRUE(run());
    EXPECT_EQ(A(kR + "VE.y"), 3.5 * A(kR + "se1.VE_OUT"));
    EXPECT_EQ(A(kR + "Sum.y"), 2.0 * A(kR + "VE.y") + 3.0 * 3.5);
}

TEST_F(ExciterBlocks, TheRateFeedbackStartsAtItsInitialOutput) {
    const std::string d = kX + "derivativeLag.";
    P(d + "k") = 0.5;  // the equations use the gain 0.1 as a literal
    P(d + "y_start") = 0.01;
    P(d + "T") = 2.0;
    ASSERT_TRUE(run());
    EXPECT_EQ(P(d + "x_start"), 2.2);
    EXPECT_EQ(S(d + "x"), 2.2 + (-10.0 * 0.01) * 2.0);
    EXPECT_NEAR(Der(d + "x"), 10.0 * 0.01, 1e-15);
    // A zero time constant leaves 0 * der(x) = 0: the old value stays.
    P(d + "T") = 0.0;
    Der(d + "x") = 0.25;
    ASSERT_TRUE(run());
    EXPECT_EQ(S(d + "x"), 2.2);
    EXPECT_EQ(Der(d + "x"), 0.25);
}

}  // namespace
