// The homotopy chunk of blocks 566 to 664: the rest point it gives a
// consistent operating point, the stated values of its saturations and of the
// stabiliser's limiter blend, the rate feedback's constants, the mechanical
// power, the failures with their texts and blocks (both variants), the
// dropped division of gen3's mechanical power, event mode and the cached
// conditions, the memory pools and the heap.
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Kernel/c_runtime/Logging.h"
#include "model/ieee14/src/functions/QuadraticSaturation.h"
#include "tests/ieee14/homotopy/RestPointFixture.h"
#include "tests/support/AllocationCounter.h"

namespace {

// Expected values that are NaN have to be tested with std::isnan, because NaN compares unequal to
// everything, itself included, and EXPECT_EQ would fail on a correct result.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The chunk runs once on the fixture's point and the results are read back by name. EXPECT_EQ is
// used where the test repeats the chunk's own expression or a value is passed on unchanged;
// EXPECT_NEAR is used where two differently rounded routes to the same number are compared.
TEST_F(RestPoint, AConsistentOperatingPointIsARestPointOfTheControllers) {
    ASSERT_TRUE(run());

    // gen1's stabiliser at rest and the rest of its exciter.
    EXPECT_EQ(A("gen1_1_25d4.pss.VOTHSG"), 0.0);
    for (const char* f : {"derivativeLag3", "derivativeLag2", "Leadlag3", "Leadlag2", "Leadlag1",
                          "derivativeLag", "derivativeLag1"})
        EXPECT_EQ(Der(std::string("gen1_1_25d4.pss.") + f + ".TF.x_scaled[1]"), 0.0) << f;
    EXPECT_EQ(Der("gen1_1_25d4.pss.SimpleLag1.state"), 0.0);
    EXPECT_EQ(Der("gen1_1_25d4.pss.SimpleLag2.state"), 0.0);
    // gen2 is absent here because the chunk ends at block 664, which stores gen2's reference
    // source; of its exciter only the operating point values in the next loop are checked.
    for (const std::string gen : {"gen1_1_25d4", "gen3_1_25e5"}) {
        SCOPED_TRACE(gen);
        const std::string x = gen + ".exciter.";
        // Read after the run: gen1's VR0 comes from the fixture, while gen3's is a result of the
        // chunk itself.
        const double vr0 = P(x + "VR0");
        // For gen1 this compares block 571 with the literal that the fixture stores as SE_Efd0.
        // For gen3 both sides are computed by the chunk, in blocks 622 and 611, from two separate
        // sets of saturation parameters that must agree.
        EXPECT_EQ(A(x + "rotatingExciter.se1.VE_OUT"), P(x + "SE_Efd0"));
        EXPECT_EQ(A(x + "sum3.y"), A(x + "DiffV.y"));
        EXPECT_EQ(A(x + "simpleLagLim.y"), vr0);
        EXPECT_NEAR(A(x + "rotatingExciter.Sum.y"), vr0, 1e-14);
        EXPECT_NEAR(Der(x + "simpleLagLim.state"), 0.0, 1e-12);  // rounding / T_A
        EXPECT_NEAR(Der(x + "rotatingExciter.sISO.y"), 0.0, 1e-13);
        EXPECT_EQ(Der(x + "TransducerDelay.state"), 0.0);
        EXPECT_EQ(S(x + "derivativeLag.x"), P(x + "Efd0"));
        EXPECT_EQ(Der(x + "derivativeLag.x"), 0.0);
        EXPECT_EQ(P(x + "rotatingExciter.gain.k"), P(x + "KE0"));
        EXPECT_EQ(P(x + "derivativeLag.x_start"), P(x + "Efd0"));
    }
    // gen3's operating point from its field voltage; gen2's likewise.
    for (const std::string gen : {"gen3_1_25e5", "gen2_1_25dc"}) {
        SCOPED_TRACE(gen);
        const std::string x = gen + ".exciter.";
        EXPECT_EQ(P(x + "VRMAX0"), 5.0);
        EXPECT_EQ(P(x + "VRMIN0"), -6.0);
        // A K_E of zero would lead to the division of V_RMAX by 10.0 * Efd0 instead, the one that
        // the block 612 case in kFailures makes fail.
        EXPECT_EQ(P(x + "KE0"), 1.0);
        EXPECT_EQ(P(x + "VR0"), P(x + "Efd0") * (1.0 + P(x + "SE_Efd0")));
        // The reference is the compensated voltage plus the error that the regulator gain needs to
        // hold VR0. For gen3 the saturation at 2.6 is about 0.02255, so VR0 is about 2.6586 and
        // V_REF about 1.02 + 0.1329 = 1.1529.
        EXPECT_EQ(P(x + "V_REF"), P(x + "ECOMP0") + P(x + "VR0") / 20.0);
        EXPECT_EQ(P(x + "VoltageReference.k"), P(x + "V_REF"));
        EXPECT_EQ(P(x + "TransducerDelay.y_start"), P(x + "ECOMP0"));
        EXPECT_EQ(A(x + "TransducerDelay.y"), P(x + "ECOMP0"));
    }
    EXPECT_EQ(A("gen3_1_25e5.exciter.DiffV1.y"), 0.0);
    EXPECT_EQ(P("gen3_1_25e5.exciter.simpleLagLim.y_start"), P("gen3_1_25e5.exciter.VR0"));

    // gen2's governor starts from its power reference.
    const std::string g = "gen2_1_25dc.governor.";
    // The reference carries the factor R, so the power it stands for at zero speed deviation is P0
    // again; this is why the governor's outputs below equal P0 exactly.
    EXPECT_EQ(P(g + "P_REF"), P(g + "P0") * P(g + "R"));
    EXPECT_EQ(A(g + "simpleLagLim.y"), P(g + "P0"));
    EXPECT_EQ(A(g + "PMECH"), P(g + "P0"));
    EXPECT_NEAR(Der(g + "simpleLagLim.state"), 0.0, 1e-14);  // rounding / T
    EXPECT_NEAR(Der(g + "imLeadLag.TF.x_scaled[1]"), 0.0, 1e-14);
    // The rotor angle stands still because gen2's speed is taken from pss.V_S10, which the fixture
    // sets to zero.
    EXPECT_EQ(Der("gen2_1_25dc.machine.delta"), 0.0);
}

// The expected values are rebuilt from the model's own variables with the operations grouped as in
// the equations. Regrouping them may change the last bit and break the exact comparisons.
TEST_F(RestPoint, TheMachinesMoveByTheirSwingEquations) {
    // gen3 turning at w0 = 0.01, gen2 at the stabiliser's speed input 0.02.
    P("gen3_1_25e5.machine.w0") = 0.01;
    // Damping has to be non-zero, or the term D * speed would vanish and a wrong speed source in
    // it would go unnoticed.
    P("gen3_1_25e5.machine.D") = 2.0;
    P("gen2_1_25dc.pss.V_S10") = 0.02;
    P("gen2_1_25dc.machine.D") = 1.5;
    S("gen2_1_25dc.machine.w") = -0.5;  // not read
    ASSERT_TRUE(run());
    // The two machines differ in where their mechanical power and speed are found: gen3 has its
    // own PMECH and starts from w0, gen2 uses the governor's PMECH and the stabiliser's speed
    // input.
    struct Case {
        std::string machine, mechanicalPower;
        double speed;
    };
    for (const Case& c : {Case{"gen3_1_25e5.machine.", "gen3_1_25e5.machine.PMECH", 0.01},
                          Case{"gen2_1_25dc.machine.", "gen2_1_25dc.governor.PMECH", 0.02}}) {
        SCOPED_TRACE(c.machine);
        const std::string& m = c.machine;
        EXPECT_EQ(Der(m + "delta"), (6.283185307179586 * P(m + "fn")) * c.speed);
        // With the fixture's fluxes and currents this is 0.95 * 0.4 - 0.25 * 0.3 = 0.305 for gen3
        // and 0.9 * 0.5 - 0.3 * 0.4 = 0.33 for gen2.
        const double te = A(m + "PSId") * A(m + "iq") - A(m + "PSIq") * A(m + "id");
        EXPECT_EQ(A(m + "Te"), te);
        // Dividing the net power by 1.0 + speed turns it into a torque, from which the electrical
        // torque is taken. A speed of -1.0 makes this divisor zero, which is what blocks 607 and
        // 656 report in the failure cases.
        const double b =
            0.5 * ((A(c.mechanicalPower) - P(m + "D") * c.speed) / (1.0 + c.speed) - te);
        EXPECT_EQ(Der(m + "w"), b / P(m + "H"));
    }
    // The chunk initialises gen3's speed state from w0 but leaves gen2's state alone: the -0.5
    // written before the run is still there, although 0.02 was the speed used in the equations.
    EXPECT_EQ(S("gen3_1_25e5.machine.w"), 0.01);
    EXPECT_EQ(S("gen2_1_25dc.machine.w"), -0.5);
}

TEST_F(RestPoint, TheMechanicalPowerIsTheTerminalPowerPlusTheArmatureLoss) {
    // The rotor angle turns the current without changing its length, so
    // neither the saturation nor the reactances change the power beyond
    // rounding; each case must also pass every checked operation.
    P("gen3_1_25e5.machine.R_a") = 0.004;
    P("gen2_1_25dc.machine.R_a") = 0.003;
    setCurrentSubexpressions("gen2_1_25dc", 0.15);
    struct Case {
        const char* what;
        double S10, S12, Xd, Xq;
        bool XqIsXpp;
    };
    // The rows steer the saturation through its branches. S12 = 0 replaces the square root by 0.0,
    // S10 = 0 skips the saturation, and the last row ignores its Xq of 0.0 and copies Xpp so that
    // the difference of the two reactances vanishes.
    const Case cases[] = {{"model saturation", 0.09, 0.38, 1.8, 1.75, false},
                          {"no second point", 0.09, 0.0, 1.8, 1.75, false},
                          {"no saturation", 0.0, 0.0, 1.8, 1.75, false},
                          {"strong saturation", 0.3, 0.9, 2.2, 1.1, false},
                          {"Xpp equal to Xq", 0.09, 0.38, 1.8, 0.0, true}};
    const std::string m = "gen2_1_25dc.machine.";
    const double* section = sim->cseValues + fullSection("gen2_1_25dc");
    // The current is copied before the first run, so the expected power rests on the fixture's
    // values and is the same for all rows.
    const double ir = section[kCurrentRe], ii = section[kCurrentIm];
    // The loss is R_a times the squared length of the current, and P_0 / M_b is the terminal power
    // on the machine's base. No saturation or reactance term appears, hence one expected value for
    // all rows.
    const double expected = P(m + "R_a") * (ir * ir + ii * ii) + P(m + "P_0") / P(m + "M_b");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        P(m + "S10") = c.S10;
        P(m + "S12") = c.S12;
        P(m + "Xd") = c.Xd;
        P(m + "Xq") = c.XqIsXpp ? P(m + "Xpp") : c.Xq;
        ASSERT_TRUE(run());
        EXPECT_NEAR(P("gen2_1_25dc.governor.P0"), expected, 1e-15);
    }

    // gen3 from its common subexpressions, whatever rotor angle they hold.
    const std::string g3 = "gen3_1_25e5.machine.";
    const double* cse = sim->cseValues;
    const double v0 = P(g3 + "v_0"), P0 = P(g3 + "P_0"), Q0 = P(g3 + "Q_0");
    // The squares of nr and ni add up to (P0^2 + Q0^2) * s, with s = cse[53]^2 + cse[54]^2, and mm
    // is M_b * v0^2 * s. If s is 1, the loss reduces to R_a * (P0^2 + Q0^2) / (M_b * v0)^2, so the
    // rotor angle drops out.
    const double nr = Q0 * cse[54] + P0 * cse[53], ni = P0 * cse[54] - Q0 * cse[53];
    const double mm =
        P(g3 + "M_b") * ((v0 * cse[54]) * (v0 * cse[54]) + (v0 * cse[53]) * (v0 * cse[53]));
    const double loss = P(g3 + "R_a") * v0 * v0 * (nr * nr + ni * ni) / (mm * mm);
    EXPECT_NEAR(A(g3 + "PMECH"), loss + P0 / P(g3 + "M_b"), 1e-15);
}

TEST_F(RestPoint, TheStabiliserOutputBlendsItsLimiterWithLambda) {
    struct Case {
        double lambda, input, uMax, uMin, expected;
    };
    // The output is lambda * limited + (1 - lambda) * input; the fifth row gives 0.25 * -1 + 0.75
    // * -3 = -2.5. A lambda of zero, with either sign, has to bypass the limiter instead of
    // weighting it by zero, since 0 * NaN is NaN and would spoil the first row.
    const Case cases[] = {
        {0.0, 3.0, kNaN, kNaN, 3.0},  // the limits are not read
        {-0.0, -4.0, 1.0, -1.0, -4.0},
        {1.0, 3.0, 1.0, -1.0, 1.0},
        {0.5, 3.0, 1.0, -1.0, 2.0},  // 0.5 * 1 + 0.5 * 3
        {0.25, -3.0, 1.0, -1.0, 0.25 * -1.0 + 0.75 * -3.0},
        {1.0, 1.0, 1.0, -1.0, 1.0},  // on the limit: not limited
        {1.0, 0.5, 0.0, 1.0, 0.0},   // uMax below uMin: upper limit first
        {1.0, 0.0, 0.0, 1.0, 1.0},
        {1.0, 2.0, kNaN, -1.0, 2.0},  // a NaN limit never limits
        {kNaN, 0.5, 1.0, -1.0, kNaN},
    };
    const std::string p = "gen1_1_25d4.pss.";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lambda << " " << c.input);
        // The homotopy parameter, the input and both limits are written anew for each row, so no
        // row depends on the one before. The row with a NaN lambda must stay last, because the
        // check after the loop reads what it leaves behind.
        lambda() = c.lambda;
        A(p + "Leadlag3.y") = c.input;
        P(p + "limiter.uMax") = c.uMax;
        P(p + "limiter.uMin") = c.uMin;
        ASSERT_TRUE(run());
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(A(p + "VOTHSG")));
        } else {
            EXPECT_EQ(A(p + "VOTHSG"), c.expected);
        }
    }
    // The regulator path follows the output.
    EXPECT_TRUE(std::isnan(A("gen1_1_25d4.exciter.sum2.y")));
}

TEST_F(RestPoint, TheExcitersSaturationPassesThroughBothPointsAboveItsKnee) {
    // E1 3.0, E2 4.0, SE1 0.09, SE2 0.368 for gen3 and gen2 (blocks 611, 622,
    // 660): a = 0.42828018054012057, knee A = 2.250891492716258.
    const double knee = 2.250891492716258;
    // The texts only name the operands in failure messages. No failure occurs here, so short
    // dummies are enough.
    const ieee14::SaturationShapeTexts texts{"n", "d", "r"};
    // The shape is the root of the ratio of the two products: sqrt(3.0 * 0.09 / (4.0 * 0.368)) =
    // sqrt(0.27 / 1.472), about 0.42828. The knee follows as 4.0 - (4.0 - 3.0) / (1 - 0.42828),
    // about 2.25089.
    EXPECT_EQ(ieee14::exciterSaturationShape(3.0, 0.09, 4.0, 0.368, texts), 0.42828018054012057);
    struct Case {
        double u, expected;
    };
    // Above the knee A the values follow B * (u - A)^2 / u with B about 0.4811: at 2.5 that is
    // 0.4811 * 0.2491^2 / 2.5, about 0.01194. At or below the knee the result is exactly 0.0, so
    // zero and negative voltages never reach the division by u.
    const Case cases[] = {{2.0, 0.0},
                          {knee, 0.0},
                          {2.5, 0.011942944546965534},
                          {3.0, 0.09000000000000002},
                          {4.0, 0.368},
                          {5.0, 0.727257259395954},
                          {0.0, 0.0},
                          {-1.0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.u);
        for (const std::string gen : {"gen3_1_25e5", "gen2_1_25dc"}) P(gen + ".exciter.Efd0") = c.u;
        // The rotating exciter takes its voltage from this start value and not from Efd0, so both
        // must be set for the two saturation blocks of gen3 to see the same input.
        P("gen3_1_25e5.exciter.rotatingExciter.sISO.y_start") = c.u;
        ASSERT_TRUE(run());
        EXPECT_EQ(P("gen3_1_25e5.exciter.SE_Efd0"), c.expected);
        EXPECT_EQ(P("gen2_1_25dc.exciter.SE_Efd0"), c.expected);
        EXPECT_EQ(A("gen3_1_25e5.exciter.rotatingExciter.se1.VE_OUT"), c.expected);
    }
    // One representable step above the knee must already give a positive value, which pins the
    // comparison to the knee itself and shows that the tiny squared distance does not underflow.
    P("gen3_1_25e5.exciter.Efd0") = std::nextafter(knee, 3.0);
    ASSERT_TRUE(run());
    EXPECT_GT(P("gen3_1_25e5.exciter.SE_Efd0"), 0.0);

    // gen1's rotating exciter (block 571): E1 3.082, E2 4.109, SE1 0.038, SE2 0.3.
    for (const Case& c : {Case{3.082, 0.03800000000000003}, Case{4.109, 0.30000000000000004},
                          Case{2.624395646920407, 0.0}}) {
        // The third input is this curve's knee: the shape is sqrt(3.082 * 0.038 / (4.109 * 0.3)),
        // about 0.30823, and 4.109 - 1.027 / (1 - 0.30823) is about 2.6244. The first two
        // reproduce SE1 and SE2 up to the last digits.
        P("gen1_1_25d4.exciter.rotatingExciter.sISO.y_start") = c.u;
        ASSERT_TRUE(run());
        EXPECT_EQ(A("gen1_1_25d4.exciter.rotatingExciter.se1.VE_OUT"), c.expected) << c.u;
    }
}

// The machine's curve has its points fixed at 1.0 and 1.2, so only the two saturations enter. The
// shape is sqrt(0.09 / (1.2 * 0.38)), about 0.44426, and the knee is 1.2 - 0.2 / (1 - 0.44426),
// about 0.84012. The functions are called directly, so no model instance is needed.
TEST(ExciterSaturation, TheMachinesShapeAndKneeAreThoseOfTheSoundRule) {
    // S10 0.09 and S12 0.38 (gen2's machine): a = 0.4442616583193193, knee
    // A = 0.8401184064515794, and the curve passes through (1.0, S10) and
    // (1.2, S12).
    const ieee14::MachineSaturationTexts texts{{"n", "d", "r"}, "0.2", "c", "v", "x"};
    EXPECT_EQ(ieee14::machineSaturationShape(0.09, 0.38, texts.shape), 0.4442616583193193);
    const double knee = 0.8401184064515794;
    EXPECT_EQ(ieee14::machineQuadraticSaturation(knee, 0.09, 0.38, texts), 0.0);
    EXPECT_GT(ieee14::machineQuadraticSaturation(std::nextafter(knee, 1.0), 0.09, 0.38, texts),
              0.0);
    EXPECT_NEAR(ieee14::machineQuadraticSaturation(1.0, 0.09, 0.38, texts), 0.09, 1e-15);
    EXPECT_NEAR(ieee14::machineQuadraticSaturation(1.2, 0.09, 0.38, texts), 0.38, 1e-15);
}

TEST_F(RestPoint, TheRateFeedbackHoldsItsGainAsAConstant) {
    // x = sISO.y_start + (-1/k * y_start) * T with k 0.086 (gen1) and 0.1
    // (gen3); the gain parameters are not read.
    struct Case {
        std::string exciter;
        double factor;
    };
    for (const Case& c :
         {Case{"gen1_1_25d4.exciter.", -11.627906976744187}, Case{"gen3_1_25e5.exciter.", -10.0}}) {
        // With y_start and T both 1.0, the state differs from the field voltage by the bare
        // factor. The gains are set to 0.5 on purpose: an equation that read them would give a
        // factor of -2.0.
        P(c.exciter + "derivativeLag.y_start") = 1.0;
        P(c.exciter + "derivativeLag.T") = 1.0;
        P(c.exciter + "derivativeLag.k") = 0.5;
        P(c.exciter + "K_F") = 0.5;
    }
    ASSERT_TRUE(run());
    for (const Case& c :
         {Case{"gen1_1_25d4.exciter.", -11.627906976744187}, Case{"gen3_1_25e5.exciter.", -10.0}}) {
        SCOPED_TRACE(c.exciter);
        const double y = P(c.exciter + "rotatingExciter.sISO.y_start");
        EXPECT_EQ(S(c.exciter + "derivativeLag.x"), y + c.factor);
        // The sum y + factor is kept in its rounded form, as the state holds it. Simplifying the
        // numerator to -factor could differ in the last bit.
        EXPECT_EQ(Der(c.exciter + "derivativeLag.x"), (y - (y + c.factor)) / 1.0);
    }
    EXPECT_EQ(-1.0 / 0.086, -11.627906976744187);
}

// A failing block: the parameters the case sets, the block (gridsim number),
// the error code and, for divisions and roots, the operand texts.
struct FailureCase {
    const char* what;
    // Written by name on top of the fixture's consistent point, so each row lists only what it
    // disturbs.
    std::vector<std::pair<std::string, double>> parameters;
    // The number is passed through variantBlock before it is compared with the location in the
    // message, so one table serves both variants.
    int block;
    int code;
    // Must be set for codes 42 and 43, because the test compares it as a string; it may be null
    // only for code 41, whose exception carries no operand text.
    const char* numerator;  // or the root's argument
    const char* denominator;
};

class RestPointFailures : public RestPoint, public testing::WithParamInterface<FailureCase> {};

TEST_P(RestPointFailures, StopTheChunkAndCarryTheirBlock) {
    const FailureCase& c = GetParam();
    for (const auto& [name, value] : c.parameters) P(name) = value;
    // The last block (664) stores gen2's reference source; a failure before it
    // leaves the sentinel.
    P("gen2_1_25dc.exciter.VoltageReference.k") = -7.0;
    sim->time = 0.75;
    auto e = failure();
    // A fatal assertion, since the lines that follow dereference the exception.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->error_code(), c.code) << e->message();
    expectStamp(*e, c.block);
    EXPECT_EQ(P("gen2_1_25dc.exciter.VoltageReference.k"), -7.0);
    // The exception's type decides which texts are compared. The linear equation failure with code
    // 41 matches neither branch and is checked by code, stamp and message prefix alone.
    if (auto* d = dynamic_cast<DivisionByZeroSimulationException*>(e.get())) {
        EXPECT_EQ(std::string(d->numeratorText), c.numerator);
        EXPECT_EQ(std::string(d->denominatorText), c.denominator);
    } else if (auto* r = dynamic_cast<InvalidDomainSimulationException*>(e.get())) {
        EXPECT_EQ(std::string(r->functionName), "sqrt");
        EXPECT_EQ(std::string(r->text), c.numerator);
    }
    const std::string location = "[init:" + std::to_string(variantBlock(c.block)) + "] ";
    // Searching backwards from position 0 can only match at the start, so this tests that the
    // message begins with the location.
    EXPECT_EQ(e->message().rfind(location, 0), 0u) << e->message();
}

// The values are chosen to hit one operation each. Equal ratios give 2.0 * 0.5 / (1.0 * 1.0) = 1
// for block 611, and 0.6 / (1.2 * 0.5) = 1 for block 637, so the divisor -1.0 + root is zero.
// Opposite signs make the root's argument negative. For block 636 the infinite field voltage makes
// the right-hand side inf - inf, a NaN, under a zero coefficient. The -0.0 in block 586 counts as
// zero too.
const FailureCase kFailures[] = {
    {"gen1's rotating exciter with a zero E2",
     {{"gen1_1_25d4.exciter.rotatingExciter.se1.E2", 0.0}},
     571,
     42,
     "gen1_1_25d4.exciter.rotatingExciter.se1.SE1 * gen1_1_25d4.exciter.rotatingExciter.se1.E1",
     "gen1_1_25d4.exciter.rotatingExciter.se1.E2 * gen1_1_25d4.exciter.rotatingExciter.se1.SE2"},
    {"derivativeLag3 with a[1] = 0",
     {{"gen1_1_25d4.pss.derivativeLag3.TF.a[1]", -0.0}},
     586,
     42,
     "gen1_1_25d4.pss.derivativeLag3.TF.b[1] * gen1_1_25d4.pss.derivativeLag3.u",
     "gen1_1_25d4.pss.derivativeLag3.TF.a[1]"},
    {"gen3 at w = -1",
     {{"gen3_1_25e5.machine.w0", -1.0}},
     607,
     42,
     "gen3_1_25e5.machine.PMECH - gen3_1_25e5.machine.D * gen3_1_25e5.machine.w",
     "1.0 + gen3_1_25e5.machine.w"},
    {"gen3's exciter with equal ratios at both points",
     {{"gen3_1_25e5.exciter.E_1", 2.0},
      {"gen3_1_25e5.exciter.S_EE_1", 0.5},
      {"gen3_1_25e5.exciter.E_2", 1.0},
      {"gen3_1_25e5.exciter.S_EE_2", 1.0}},
     611,
     42,
     "gen3_1_25e5.exciter.E_2 - gen3_1_25e5.exciter.E_1",
     "-1.0 + (if noEvent(gen3_1_25e5.exciter.S_EE_2 > 0.0) or noEvent(gen3_1_25e5.exciter.S_EE_2 "
     "< 0.0) then sqrt(gen3_1_25e5.exciter.E_1 * (gen3_1_25e5.exciter.S_EE_1 / "
     "(gen3_1_25e5.exciter.E_2 * gen3_1_25e5.exciter.S_EE_2))) else 0.0)"},
    {"gen3's exciter with K_E = 0 and Efd0 = 0",
     {{"gen3_1_25e5.exciter.K_E", 0.0}, {"gen3_1_25e5.exciter.Efd0", 0.0}},
     612,
     42,
     "V_RMAX",
     "10.0 * Efd0"},
    {"gen3's exciter with K_A = 0",
     {{"gen3_1_25e5.exciter.K_A", 0.0}},
     614,
     42,
     "gen3_1_25e5.exciter.VR0",
     "gen3_1_25e5.exciter.K_A"},
    {"gen3's rotating exciter with saturations of opposite signs",
     {{"gen3_1_25e5.exciter.rotatingExciter.se1.SE2", -0.368}},
     622,
     43,
     "gen3_1_25e5.exciter.rotatingExciter.se1.E1 * (gen3_1_25e5.exciter.rotatingExciter.se1.SE1 "
     "/ (gen3_1_25e5.exciter.rotatingExciter.se1.E2 * "
     "gen3_1_25e5.exciter.rotatingExciter.se1.SE2))",
     nullptr},
    {"gen3's rate feedback with T = 0 and an undefined field voltage",
     {{"gen3_1_25e5.exciter.derivativeLag.T", 0.0},
      {"gen3_1_25e5.exciter.rotatingExciter.sISO.y_start", kInf}},
     636,
     41,
     nullptr,
     nullptr},
    {"gen2's machine with a saturation root of 1",
     {{"gen2_1_25dc.machine.S10", 0.6}, {"gen2_1_25dc.machine.S12", 0.5}},
     637,
     42,
     "0.2",
     "-1.0 + (if noEvent(gen2_1_25dc.machine.S12 > 0.0) or noEvent(gen2_1_25dc.machine.S12 < "
     "0.0) then sqrt(gen2_1_25dc.machine.S10 / (1.2 * gen2_1_25dc.machine.S12)) else 0.0)"},
    {"gen2's machine with saturations of opposite signs",
     {{"gen2_1_25dc.machine.S12", -0.38}},
     637,
     43,
     "gen2_1_25dc.machine.S10 / (1.2 * gen2_1_25dc.machine.S12)",
     nullptr},
    {"gen2's machine with Xd = Xl",
     {{"gen2_1_25dc.machine.S10", 0.0},
      {"gen2_1_25dc.machine.Xd", 0.15},
      {"gen2_1_25dc.machine.Xl", 0.15}},
     637,
     42,
     "(if not (noEvent(gen2_1_25dc.machine.S10 > 0.0) or noEvent(gen2_1_25dc.machine.S10 < 0.0)) "
     "or noEvent(((gen2_1_25dc.machine.R_a * ($kvsCSE[73] + $kvsCSE[72]) + "
     "gen2_1_25dc.machine.Xpp * ($kvsCSE[71] + $kvsCSE[70])) ^ 2 + (gen2_1_25dc.machine.R_a * "
     "($[...]",
     "gen2_1_25dc.machine.Xd - gen2_1_25dc.machine.Xl"},
    {"gen2's governor lead-lag with a[1] = 0",
     {{"gen2_1_25dc.governor.imLeadLag.TF.a[1]", 0.0}},
     648,
     42,
     "gen2_1_25dc.governor.imLeadLag.TF.b[1] * gen2_1_25dc.governor.simpleLagLim.y",
     "gen2_1_25dc.governor.imLeadLag.TF.a[1]"},
    {"gen2 at w = -1",
     {{"gen2_1_25dc.pss.V_S10", -1.0}},
     656,
     42,
     "gen2_1_25dc.governor.PMECH - gen2_1_25dc.machine.D * gen2_1_25dc.pss.V_S10",
     "1.0 + gen2_1_25dc.pss.V_S10"},
    {"gen2's exciter with K_A = 0",
     {{"gen2_1_25dc.exciter.K_A", 0.0}},
     663,
     42,
     "gen2_1_25dc.exciter.VR0",
     "gen2_1_25dc.exciter.K_A"},
};

INSTANTIATE_TEST_SUITE_P(Blocks, RestPointFailures, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                             // The index is part of the name because block 637 occurs in several
                             // rows and test names must be unique.
                             return "Block" + std::to_string(info.param.block) + "_" +
                                    std::to_string(info.index);
                         });

TEST_F(RestPoint, ADivisionByZeroInGen3sPowerTermIsDroppedAndFreed) {
    // A zero M_b with an infinite v_0: the currents are NaN, the division of
    // P_0 by M_b fails and is dropped; PMECH keeps the start value of block
    // 603 and the chunk goes on to its last block. The failed division's
    // debug message stays queued.
    setVerbosity(LOG_DEBUG, LOG_GENERAL);
    const std::string m = "gen3_1_25e5.machine.";
    P(m + "M_b") = 0.0;
    // The infinity lets the current's division pass: its divisor is 0 * inf, which is NaN and not
    // zero, so the first operation to fail is P_0 / M_b.
    P(m + "v_0") = kInf;
    A(m + "PMECH") = -7.0;
    P("gen2_1_25dc.exciter.VoltageReference.k") = -7.0;
    EXPECT_TRUE(run());
    // The sentinel is gone, so block 603 has stored pm0, and the dropped division has written
    // nothing over it.
    EXPECT_EQ(A(m + "PMECH"), P(m + "pm0"));
    EXPECT_NE(P("gen2_1_25dc.exciter.VoltageReference.k"), -7.0);
    bool queued = false;
    for (const std::string& text : pendingTexts())
        queued = queued || text.find("(gen3_1_25e5.machine.P_0) / (gen3_1_25e5.machine.M_b)") !=
                               std::string::npos;
    EXPECT_TRUE(queued);

    // Outside event mode block 603 stores nothing either.
    sim->discreteMode = 0;
    // The sentinel is set again because the earlier run replaced it. It survives only if neither
    // the start value nor the power term is stored.
    A(m + "PMECH") = -7.0;
    EXPECT_TRUE(run());
    EXPECT_EQ(A(m + "PMECH"), -7.0);

    // With a finite v_0 the current's division fails first, and that failure
    // is not dropped.
    sim->discreteMode = 1;
    P(m + "v_0") = 1.0;
    // The voltage terms are finite now, so the divisor is 0 * (finite sum) = 0, and block 604
    // fails before the power term is reached.
    expectDivisionByZero(
        604,
        "gen3_1_25e5.machine.v_0 * ($kvsCSE[56] * (gen3_1_25e5.machine.Q_0 * $kvsCSE[54] + "
        "gen3_1_25e5.machine.P_0 * $kvsCSE[53]) - (gen3_1_25e5.machine.P_0 * $kvsCSE[54] - "
        "gen3_1_25e5.machine.Q_0 * $kvsCSE[53]) * $kvsCSE[55])",
        "gen3_1_25e5.machine.M_b * ((gen3_1_25e5.machine.v_0 * $kvsCSE[54]) ^ 2 + "
        "(gen3_1_25e5.machine.v_0 * $kvsCSE[53]) ^ 2)");
}

TEST_F(RestPoint, OutsideEventModeTheChunkStoresNoParameter) {
    // The 30 parameters of the chunk's guarded blocks (612 and 661 store three
    // each).
    std::vector<std::string> stored;
    for (const char* v : {"simpleLagLim.y_start", "rotatingExciter.K_E", "rotatingExciter.gain.k",
                          "derivativeLag.x_start"})
        stored.push_back(std::string("gen1_1_25d4.exciter.") + v);
    for (const char* v : {"TransducerDelay.y_start", "SE_Efd0", "VRMAX0", "VRMIN0", "KE0", "VR0",
                          "V_REF", "VoltageReference.k", "simpleLagLim.y_start",
                          "rotatingExciter.K_E", "rotatingExciter.gain.k", "derivativeLag.x_start"})
        stored.push_back(std::string("gen3_1_25e5.exciter.") + v);
    for (const char* v : {"P0", "P_REF", "REF.k", "simpleLagLim.y_start", "imLeadLag.y_start",
                          "imLeadLag.TF.y_start"})
        stored.push_back(std::string("gen2_1_25dc.governor.") + v);
    for (const char* v : {"TransducerDelay.y_start", "SE_Efd0", "VRMAX0", "VRMIN0", "KE0", "VR0",
                          "V_REF", "VoltageReference.k"})
        stored.push_back(std::string("gen2_1_25dc.exciter.") + v);
    // The groups hold 4 + 12 + 6 + 8 names; the count guards the list against a name lost or added
    // by mistake.
    ASSERT_EQ(stored.size(), 30u);

    sim->discreteMode = 0;
    // Each name gets its own value, from 0.50 up to 0.79, so a value stored under the wrong name
    // shows as well as one that was overwritten.
    auto sentinel = [](size_t i) { return 0.5 + 0.01 * static_cast<double>(i); };
    for (size_t i = 0; i < stored.size(); ++i) P(stored[i]) = sentinel(i);
    // Data on which two of the guarded blocks would fail.
    P("gen3_1_25e5.exciter.K_A") = 0.0;
    P("gen2_1_25dc.machine.Xd") = P("gen2_1_25dc.machine.Xl");
    // This is a variable and not a parameter; the -5.0 must disappear, which shows that the
    // unguarded block really ran.
    A("gen3_1_25e5.exciter.simpleLagLim.y") = -5.0;
    ASSERT_TRUE(run());
    for (size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(P(stored[i]), sentinel(i)) << stored[i];
    // The plain blocks compute from the kept values.
    EXPECT_EQ(A("gen3_1_25e5.exciter.simpleLagLim.y"),
              P("gen3_1_25e5.exciter.simpleLagLim.y_start"));
    // The sentinel passes straight through to the output: the start value has index 21 in the
    // list, so both sides are 0.71.
    EXPECT_EQ(A("gen2_1_25dc.governor.PMECH"), P("gen2_1_25dc.governor.imLeadLag.TF.y_start"));
}

TEST_F(RestPoint, ConditionsAreRefreshedOnlyWhileInitialisingOrAtAnEvent) {
    // gen3's transducer with a vanishing time constant passes its gained input
    // through, and its derivative takes 1000.0 as the coefficient.
    const std::string x = "gen3_1_25e5.exciter.";
    // The zero makes the condition choose the pass-through branch, and the gain of 2.0 makes that
    // branch visible: the output is 2.04 instead of the state's 1.02, and the derivative is 1.02 /
    // 1000.0 = 0.00102.
    P(x + "TransducerDelay.T") = 0.0;
    P(x + "TransducerDelay.K") = 2.0;
    ASSERT_TRUE(run());
    EXPECT_EQ(A(x + "TransducerDelay.y"), 2.0 * 1.02);
    EXPECT_EQ(Der(x + "TransducerDelay.state"), (2.0 * 1.02 - 1.02) / 1000.0);
    // Later the time constant changes, but without initial() or an event the
    // conditions keep their outcome.
    sim->initial = 0;
    P(x + "TransducerDelay.T") = 0.06;
    ASSERT_TRUE(run());
    EXPECT_EQ(A(x + "TransducerDelay.y"), 2.0 * 1.02);
    EXPECT_EQ(Der(x + "TransducerDelay.state"), (2.0 * 1.02 - 1.02) / 1000.0);
    // The event flag alone is enough to evaluate the conditions again. The output returns to the
    // state's 1.02, and the derivative now divides by the real time constant: 1.02 / 0.06, about
    // 17.
    sim->inEventHandling = 1;
    ASSERT_TRUE(run());
    EXPECT_EQ(A(x + "TransducerDelay.y"), 1.02);
    EXPECT_EQ(Der(x + "TransducerDelay.state"), (2.0 * 1.02 - 1.02) / 0.06);
}

TEST_F(RestPoint, AZeroRateFeedbackTimeConstantKeepsTheDerivativeAndWarnsOnce) {
    // gen1's rate feedback with T = 0: the state equals the field voltage, the
    // right-hand side is zero, the derivative keeps its value.
    const std::string x = "gen1_1_25d4.exciter.";
    P(x + "derivativeLag.T") = 0.0;
    // A recognisable old value: it must survive the run, and it is also the number that the
    // warning quotes at its end.
    Der(x + "derivativeLag.x") = 0.125;
    const std::string warning =
        "[init:" + std::to_string(variantBlock(585)) +
        "] No unique solution when solving for der(gen1_1_25d4.exciter.derivativeLag.x) in "
        "linear equation gen1_1_25d4.exciter.derivativeLag.T * "
        "der(gen1_1_25d4.exciter.derivativeLag.x) = "
        "gen1_1_25d4.exciter.rotatingExciter.sISO.y_start - "
        "gen1_1_25d4.exciter.derivativeLag.x.  Using old value: 0.125";
    // Two runs in a row meet the same singular equation, yet the text may be logged only once.
    ASSERT_TRUE(run());
    ASSERT_TRUE(run());
    EXPECT_EQ(Der(x + "derivativeLag.x"), 0.125);
    EXPECT_EQ(S(x + "derivativeLag.x"), P(x + "rotatingExciter.sISO.y_start"));
    EXPECT_EQ(logged(warning), 1u);
    // A non-zero coefficient makes the equation solvable again, so the kept 0.125 is replaced by
    // the regular solution 0.0.
    P(x + "derivativeLag.T") = 1.02;
    ASSERT_TRUE(run());
    EXPECT_EQ(Der(x + "derivativeLag.x"), 0.0);
}

TEST_F(RestPoint, TheChunkLeavesThePoolsAndTheHeapAsItFoundThem) {
    // The parameter named here is the one whose zero fails block 663, one before the last, so a
    // run that fails on it has passed nearly the whole chunk first.
    expectPoolsAndHeapKept("gen2_1_25dc.exciter.K_A");
}

}  // namespace
