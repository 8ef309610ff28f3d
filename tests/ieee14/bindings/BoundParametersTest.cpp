// The bound parameters' values with the model's data, the reference rule,
// the guards and the start values.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Kernel/c_runtime/MemoryPool.h"
#include "model/ieee14/src/functions/ModelFunctions.h"
#include "tests/ieee14/bindings/BindingsFixture.h"
#include "tests/kernelmath/KernelMathTestSupport.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace ieee14;

// Six significant digits, as the values are stated.
void expectSixDigits(double actual, double expected, const std::string& what) {
    EXPECT_NEAR(actual, expected, 5e-7 * std::max(1.0, std::fabs(expected))) << what;
}

using BoundParameters = BindingsFixture;

TEST_F(BoundParameters, ConstantLoadAtBus10) {
    bound_parameters(1);
    const std::string L = "CL10_1_25a6.";
    EXPECT_EQ(P(L + "P_0"), 9e6);
    EXPECT_EQ(P(L + "Q_0"), 5.8e6);
    EXPECT_EQ(P(L + "S_P.re"), 0.0);
    EXPECT_EQ(P(L + "S_P.im"), 0.0);
    expectSixDigits(P(L + "S_I.re"), 0.0906865, "S_I.re");
    EXPECT_EQ(P(L + "S_I.im"), 0.0);
    EXPECT_EQ(P(L + "S_Y.re"), 0.0);
    expectSixDigits(P(L + "S_Y.im"), 0.0588882, "S_Y.im");
    expectSixDigits(P(L + "p0"), 0.09, "p0");
    expectSixDigits(P(L + "q0"), 0.058, "q0");
    expectSixDigits(P(L + "vr0"), 0.984033, "vr0");
    expectSixDigits(P(L + "vi0"), -0.128825, "vi0");
    expectSixDigits(P(L + "ir0"), 0.0823329, "ir0");
    expectSixDigits(P(L + "ii0"), -0.0697197, "ii0");
    EXPECT_EQ(P(L + "V_b"), 138000.0);
    EXPECT_EQ(P(L + "v_0"), 0.99243);
    EXPECT_EQ(P(L + "angle_0"), -0.130175);
    // Start values of the load: its current, and its bus voltage in its own
    // (alias) slots.
    EXPECT_EQ(A(L + "p.ir"), P(L + "ir0"));
    EXPECT_EQ(A(L + "p.vr"), P(L + "vr0"));
    EXPECT_EQ(A("BUS10_253c.p.vr"), 0.99243 * std::cos(-0.130175));
    EXPECT_EQ(A("BUS10_253c.v"), 0.99243);
}

TEST_F(BoundParameters, LoadWithoutMovedSharesKeepsItsConstantPower) {
    const std::string L = "CL10_1_25a6.";
    P(L + "a.re") = 0.0;
    P(L + "b.im") = 0.0;
    P(L + "S_i.re") = 2e6;
    P(L + "S_y.im") = -3e6;
    bound_parameters(0);
    EXPECT_EQ(P(L + "S_P.re"), 9e6 / 1e8);
    EXPECT_EQ(P(L + "S_P.im"), 5.8e6 / 1e8);
    EXPECT_EQ(P(L + "S_I.re"), 2e6 / 1e8);
    EXPECT_EQ(P(L + "S_Y.im"), -3e6 / 1e8);
}

TEST_F(BoundParameters, TwoWindingTransformerRatios) {
    const std::string T = "T470_1_2698.";
    P("pf.powerflow.trafos.T470_1_T1") = 1.05;
    P("pf.powerflow.trafos.T470_1_T2") = 0.95;
    P(T + "ANG1") = 0.3;
    P(T + "R") = 0.01;
    bound_parameters(0);
    // CW = 1, CZ = 1: ratios and impedance as given.
    EXPECT_EQ(P(T + "t1"), 1.05);
    EXPECT_EQ(P(T + "T2"), 0.95);
    EXPECT_EQ(P(T + "r"), 0.01);
    EXPECT_EQ(P(T + "x"), 0.209120983);
    EXPECT_DOUBLE_EQ(P(T + "t.re"), 1.05 / 0.95 * std::cos(0.3));
    EXPECT_DOUBLE_EQ(P(T + "t.im"), 1.05 / 0.95 * std::sin(0.3));
    EXPECT_DOUBLE_EQ(P(T + "xeq.re"), 0.01 * 0.95 * 0.95);
    EXPECT_DOUBLE_EQ(P(T + "xeq.im"), 0.209120983 * 0.95 * 0.95);
    // CW = 3 with no nominal voltages: the bus bases stand in for them.
    P(T + "CW") = 3.0;
    P(T + "VB1") = 200000.0;
    bound_parameters(0);
    EXPECT_EQ(P(T + "VNOM1_int"), 200000.0);
    EXPECT_EQ(P(T + "T1"), 200000.0 * 1.05 / 200000.0);
    EXPECT_DOUBLE_EQ(P(T + "t.re"), 1.05 / 0.95 * std::cos(0.3));
    // Any other code: the ratios in volts on the bus bases; CZ other than 1
    // scales by S_b / S_n = 1.
    P(T + "CW") = 2.0;
    P(T + "CZ") = 2.0;
    bound_parameters(0);
    EXPECT_DOUBLE_EQ(P(T + "t.re"), (1.05 * 300000.0) / (0.95 * 200000.0) * std::cos(0.3));
    EXPECT_EQ(P(T + "T2"), 0.95 / 300000.0);
    EXPECT_EQ(P(T + "x"), 0.209120983);
    // A nominal power of twice the system base halves the impedance; the
    // magnetising admittance is G + jB.
    setFromOutside(T + "S_n", 2.0 * P(T + "S_b"));
    P(T + "G") = 0.002;
    P(T + "B") = -0.03;
    bound_parameters(0);
    EXPECT_EQ(P(T + "r"), 0.01 / 2.0);
    EXPECT_EQ(P(T + "x"), 0.209120983 / 2.0);
    EXPECT_DOUBLE_EQ(P(T + "xeq.re"), 0.005 * (0.95 / 300000.0) * (0.95 / 300000.0));
    EXPECT_DOUBLE_EQ(P(T + "xeq.im"), 0.209120983 / 2.0 * (0.95 / 300000.0) * (0.95 / 300000.0));
    EXPECT_EQ(P(T + "Ym.re"), 0.002);
    EXPECT_EQ(P(T + "Ym.im"), -0.03);
    // T650_1_26b7 takes its ratios crosswise.
    P("pf.powerflow.trafos.T650_1_T1") = 1.1;
    bound_parameters(0);
    EXPECT_EQ(P("T650_1_26b7.t2"), 1.1);
    EXPECT_EQ(P("T650_1_26b7.t1"), 1.0);
}

TEST_F(BoundParameters, GeneratorsFromThePowerFlow) {
    bound_parameters(1);
    struct Stated {
        const char* generator;
        double abs_PSIpp0, dsat, delta0, efd0, pm0;
    };
    for (const Stated& s :
         {Stated{"gen3_1_25e5", 1.021382, 0.106373, 0.415669, 1.557901, 0.4},
          Stated{"gen1_1_25d4", 1.050271, 0.147741, 0.928347, 2.090179, 0.81442}}) {
        const std::string M = std::string(s.generator) + ".machine.";
        expectSixDigits(P(M + "abs_PSIpp0"), s.abs_PSIpp0, M + "abs_PSIpp0");
        expectSixDigits(P(M + "dsat"), s.dsat, M + "dsat");
        expectSixDigits(P(M + "delta0"), s.delta0, M + "delta0");
        expectSixDigits(P(M + "efd0"), s.efd0, M + "efd0");
        expectSixDigits(P(M + "pm0"), s.pm0, M + "pm0");
    }
    expectSixDigits(P("gen3_1_25e5.machine.id0"), 0.316376, "id0");
    expectSixDigits(P("gen3_1_25e5.machine.iq0"), 0.286703, "iq0");
    for (const char* g :
         {"gen1_1_25d4", "gen2_1_25dc", "gen3_1_25e5", "gen6_1_25ed", "gen8_1_25f5"}) {
        const std::string M = std::string(g) + ".machine.";
        // R_a = 0 and M_b = S_b: pm0 = p0, ir0 + j ii0 = -It.
        EXPECT_EQ(P(M + "pm0"), P(M + "p0")) << g;
        EXPECT_DOUBLE_EQ(P(M + "ir0"), -P(M + "It.re")) << g;
        EXPECT_DOUBLE_EQ(P(M + "ii0"), -P(M + "It.im")) << g;
        // The start values of the machine's P, Q, angle and field voltage.
        EXPECT_EQ(A(M + "P"), P(M + "P_0") / P(M + "S_b")) << g;
        EXPECT_EQ(A(M + "Q"), P(M + "Q_0") / P(M + "S_b")) << g;
        EXPECT_EQ(A(M + "anglev"), P(M + "angle_0")) << g;
        EXPECT_EQ(A(M + "XadIfd"), P(M + "efd0")) << g;
        EXPECT_DOUBLE_EQ(A(M + "I"), std::hypot(P(M + "ii0"), P(M + "ir0"))) << g;
        // The terminal current in polar form: I at the angle anglei.
        EXPECT_NEAR(A(M + "I") * std::cos(A(M + "anglei")), P(M + "ir0"), 1e-15) << g;
        EXPECT_NEAR(A(M + "I") * std::sin(A(M + "anglei")), P(M + "ii0"), 1e-15) << g;
        EXPECT_EQ(S(M + "Epq"), P(M + "Epq0")) << g;
        // The electrical power of the d-q quantities is the machine's power.
        EXPECT_NEAR(P(M + "p0"), P(M + "ud0") * P(M + "id0") + P(M + "uq0") * P(M + "iq0"), 1e-12)
            << g;
    }
    EXPECT_EQ(P("gen1_1_25d4.machine.angle_0"), 0.0);
    EXPECT_EQ(P("gen1_1_25d4.machine.VT.im"), 0.0);
    EXPECT_EQ(P("gen1_1_25d4.P_0"), 81442000.0);
    EXPECT_EQ(A("gen1_1_25d4.machine.P"), 0.81442);
}

// With an armature resistance the operating point still meets the power
// flow at the terminal: the d-q voltage has the bus voltage's magnitude, the
// d-q quantities give the machine's power, and the mechanical power covers
// the armature loss of the terminal current.
TEST_F(BoundParameters, AnArmatureResistanceKeepsTheTerminalPowerAndAddsItsLoss) {
    for (const char* g :
         {"gen1_1_25d4", "gen2_1_25dc", "gen3_1_25e5", "gen6_1_25ed", "gen8_1_25f5"}) {
        const std::string M = std::string(g) + ".machine.";
        P(M + "R_a") = 0.02;
        bound_parameters(0);
        const double ud = P(M + "ud0"), uq = P(M + "uq0"), id = P(M + "id0"), iq = P(M + "iq0");
        EXPECT_NEAR(std::hypot(ud, uq), P(M + "v_0"), 1e-12) << g;
        EXPECT_NEAR(ud * id + uq * iq, P(M + "p0"), 1e-12) << g;
        EXPECT_NEAR(uq * id - ud * iq, P(M + "q0"), 1e-12) << g;
        const double I2 = P(M + "ir0") * P(M + "ir0") + P(M + "ii0") * P(M + "ii0");
        EXPECT_NEAR(id * id + iq * iq, I2, 1e-12) << g;
        EXPECT_NEAR(P(M + "pm0"), P(M + "p0") + 0.02 * I2, 1e-12) << g;
        EXPECT_GT(P(M + "pm0"), P(M + "p0")) << g;
        P(M + "R_a") = 0.0;
    }
}

TEST_F(BoundParameters, MachineTypesDifferInTheSignOfTheQAxisFlux) {
    bound_parameters(0);
    for (const char* g : {"gen1_1_25d4", "gen3_1_25e5"}) {
        const std::string M = std::string(g) + ".machine.";
        const double sign = std::string(g) == "gen1_1_25d4" ? -1.0 : 1.0;
        EXPECT_EQ(P(M + "PSIq0"), sign * P(M + "PSIppq0") - P(M + "Xppq") * P(M + "iq0")) << g;
    }
}

TEST_F(BoundParameters, ExciterBlocks) {
    bound_parameters(0);
    struct Expected {
        const char* generator;
        double transducerT, transducerTmod, lagTmod, integratorGain;
    };
    const Expected cases[] = {{"gen1_1_25d4", 0.0, 1000.0, 0.02, 1.8484288354898335},
                              {"gen2_1_25dc", 0.06, 0.06, 0.01, 1.4925373134328357},
                              {"gen8_1_25f5", 0.06, 0.06, 0.01, 1.4925373134328357}};
    for (const Expected& c : cases) {
        const std::string E = std::string(c.generator) + ".exciter.";
        EXPECT_EQ(P(E + "TransducerDelay.T"), c.transducerT) << E;
        EXPECT_EQ(P(E + "TransducerDelay.T_mod"), c.transducerTmod) << E;
        EXPECT_EQ(P(E + "simpleLagLim.T_mod"), c.lagTmod) << E;
        EXPECT_EQ(P(E + "rotatingExciter.sISO.k"), c.integratorGain) << E;
        EXPECT_EQ(P(E + "rotatingExciter.se1.E2"), P(E + "E_2")) << E;
        EXPECT_EQ(P(E + "simpleLagLim.outMin"), P(E + "V_RMIN")) << E;
    }
}

TEST_F(BoundParameters, GovernorAndStabiliserBlocksOfGen1) {
    bound_parameters(0);
    const std::string S = "gen1_1_25d4.pss.";
    struct Expected {
        const char* name;
        double value;
    };
    const Expected cases[] = {
        // Equal lead and lag time constants (0 and 0).
        {"Leadlag3.T2_dummy", 1000.0},
        {"Leadlag3.TF.a[1]", 1000.0},
        {"Leadlag3.TF.b[1]", 0.0},
        {"Leadlag3.TF.d", 0.0},
        // A regular lead-lag: K T1 over T2.
        {"Leadlag1.TF.b[1]", 0.15},
        {"Leadlag1.TF.a[1]", 0.03},
        {"Leadlag1.TF.d", 0.15 / 0.03},
        // A washout with time constant 0.
        {"derivativeLag3.K", 0.0},
        {"derivativeLag3.K_dummy", 1.0},
        {"derivativeLag3.TF.b[1]", 1.0},
        {"derivativeLag3.T_dummy", 1000.0},
        {"derivativeLag3.TF.a[1]", 1000.0},
        {"derivativeLag3.TF.d", 0.001},
        // A lag with time constant 0, and one with 2 s.
        {"SimpleLag1.T_mod", 1000.0},
        {"SimpleLag2.T_mod", 2.0},
        // The ramp-tracking filter's stages.
        {"rampTrackingFilter.TF1[3].a[1]", 0.1},
        {"rampTrackingFilter.TF2[1].d", 0.5 / 0.1},
        {"Leadlag1.TF.a_end", 1.0},
        {"derivativeLag.TF.a_end", 1.0},
        {"rampTrackingFilter.TF1[5].a_end", 1.0},
    };
    for (const Expected& c : cases) EXPECT_EQ(P(S + c.name), c.value) << c.name;
    EXPECT_EQ(P("gen1_1_25d4.governor.imGain9.k"), 1.0 / 0.1);
    EXPECT_EQ(P("gen1_1_25d4.governor.imLeadLag.TF.d"), 2.57 / 9.0);
    // A negative time constant: a lag falls back, a derivative lag keeps it.
    P(S + "T_6") = -0.5;
    P(S + "T_w2") = -0.5;
    bound_parameters(0);
    EXPECT_EQ(P(S + "SimpleLag1.T_mod"), 1000.0);
    EXPECT_EQ(P(S + "derivativeLag1.T_dummy"), -0.5);
    // The threshold itself is kept (the tests are strict).
    P(S + "T_6") = 1.1102230246251565e-16;
    bound_parameters(0);
    EXPECT_EQ(P(S + "SimpleLag1.T_mod"), 1.1102230246251565e-16);
}

// A lead-lag with equal non-zero time constants falls back like one with
// both zero; a transfer function's a_end is a[2] only while a[2] stands
// above 100 eps times the coefficients' norm.
TEST_F(BoundParameters, EqualTimeConstantsAndTheTransferFunctionsEnd) {
    const std::string L = "gen1_1_25d4.pss.Leadlag1.";
    setFromOutside(L + "T1", 0.5);
    setFromOutside(L + "T2", 0.5);
    bound_parameters(0);
    EXPECT_EQ(P(L + "T2_dummy"), 1000.0);
    EXPECT_EQ(P(L + "TF.a[1]"), 1000.0);
    P(L + "T2") = 0.03;  // a[1] = 0.03: the threshold is about 3.3e-16
    const struct {
        double a2, a_end;
    } cases[] = {{0.5, 0.5}, {1e-12, 1e-12}, {1e-17, 1.0}, {0.0, 1.0}, {-0.5, 1.0}};
    for (const auto& c : cases) {
        P(L + "TF.a[2]") = c.a2;
        bound_parameters(0);
        EXPECT_EQ(P(L + "TF.a_end"), c.a_end) << c.a2;
    }
}

TEST_F(BoundParameters, ThreePhaseComponents) {
    P("wyeLoad_3Ph1.AngB") = -2.0943951023931953;
    P("line_3Ph1.Bseraa") = -10.0;
    // Percentages of the three parts that no default leaves at 0.
    P("wyeLoad_3Ph1.A_pa") = 20.0;
    P("wyeLoad_3Ph1.B_pa") = 30.0;
    P("wyeLoad_3Ph1.C_pc") = 45.0;
    bound_parameters(1);
    EXPECT_EQ(P("wyeLoad_3Ph1.S_p"), 33333333.333333332);
    EXPECT_EQ(P("wyeLoad_3Ph1.TPhasePower[1,1]"), 0.030000000000000002);
    EXPECT_EQ(P("wyeLoad_3Ph1.ZIP_coef[1,1]"), 0.2);
    EXPECT_EQ(P("wyeLoad_3Ph1.ZIP_coef[1,2]"), 0.3);
    EXPECT_EQ(P("wyeLoad_3Ph1.ZIP_coef[1,9]"), 0.45);
    EXPECT_EQ(P("wyeLoad_3Ph1.vbr0"), -0.4999999999999998);
    EXPECT_EQ(P("wyeLoad_3Ph1.vbi0"), -0.8660254037844387);
    EXPECT_EQ(A("wyeLoad_3Ph1.B.vr"), -0.4999999999999998);
    EXPECT_EQ(P("wyeLoad_3Ph1.var0"), P("wyeLoad_3Ph1.VA"));
    EXPECT_EQ(P("wyeLoad_3Ph1.vai0"), 0.0);
    // Phase a series susceptance -10 in the real form [[g, -b], [b, g]].
    EXPECT_EQ(P("line_3Ph1.Y_ser[1,2]"), 10.0);
    EXPECT_EQ(P("line_3Ph1.Y_ser[2,1]"), -10.0);
    EXPECT_EQ(P("line_3Ph1.A[1,1]"), 1.1102230246251565e-16 + P("line_3Ph1.Gseraa"));
    EXPECT_EQ(P("line_3Ph1.A[1,2]"), 10.0 - P("line_3Ph1.Bshtaa"));
    EXPECT_EQ(P("line_3Ph1.B[1,2]"), -10.0);
    EXPECT_EQ(P("line_3Ph1.B[2,1]"), 10.0);
    EXPECT_EQ(P("line_3Ph1.Y_sht[1,2]"), -P("line_3Ph1.Bshtaa"));
    if (kHasThreePhaseBus) {
        EXPECT_EQ(P("bus_3Ph1.S_p"), 33333333.333333332);
        EXPECT_EQ(A("bus_3Ph1.Va"), P("bus_3Ph1.V_A"));
        EXPECT_EQ(A("bus_3Ph1.p2.vr"), P("bus_3Ph1.V_B") * std::cos(P("bus_3Ph1.angle_B")));
    } else {
        EXPECT_FALSE(has(sim->parametersNames, sim->nParameters, "bus_3Ph1.S_p"));
    }
}

// The three-phase line's 6x6 matrices are the real forms of its complex 3x3
// admittances, [[re, -im], [im, re]] per phase pair, symmetric in the
// phases: Y_ser of Gser + j Bser, Y_sht (off-diagonal entries) of j Bsht,
// A of Y_ser + eps + j Bsht and B of -Y_ser.
TEST_F(BoundParameters, TheThreePhaseLinesMatricesAreRealFormsOfItsAdmittances) {
    using C = std::complex<double>;
    const char* const pairs[3][3] = {{"aa", "ab", "ac"}, {"ab", "bb", "bc"}, {"ac", "bc", "cc"}};
    double value = 0.1;
    for (const char* pair : {"aa", "ab", "ac", "bb", "bc", "cc"}) {
        P(std::string("line_3Ph1.Gser") + pair) = value;
        P(std::string("line_3Ph1.Bser") + pair) = -3.0 * value - 1.0;
        P(std::string("line_3Ph1.Bsht") + pair) = 0.01 * value;
        value += 0.1;
    }
    bound_parameters(0);
    const double eps = 1.1102230246251565e-16;
    auto entry = [this](const char* m, int r, int c) -> double {
        return P("line_3Ph1." + std::string(m) + "[" + std::to_string(r) + "," + std::to_string(c) +
                 "]");
    };
    for (int p = 0; p < 3; ++p) {
        for (int q = 0; q < 3; ++q) {
            const std::string pq = pairs[p][q];
            const C ser(P("line_3Ph1.Gser" + pq), P("line_3Ph1.Bser" + pq));
            const C sht(eps, P("line_3Ph1.Bsht" + pq));
            const struct {
                const char* matrix;
                C z;
            } forms[] = {{"Y_ser", ser}, {"A", ser + sht}, {"B", -ser}};
            const int r = 2 * p + 1, c = 2 * q + 1;
            for (const auto& f : forms) {
                SCOPED_TRACE(std::string(f.matrix) + " " + pq);
                EXPECT_EQ(entry(f.matrix, r, c), f.z.real());
                EXPECT_EQ(entry(f.matrix, r, c + 1), -f.z.imag());
                EXPECT_EQ(entry(f.matrix, r + 1, c), f.z.imag());
                EXPECT_EQ(entry(f.matrix, r + 1, c + 1), f.z.real());
            }
            EXPECT_EQ(entry("Y_sht", r, c + 1), -sht.imag()) << pq;
            EXPECT_EQ(entry("Y_sht", r + 1, c), sht.imag()) << pq;
        }
    }
}

TEST_F(BoundParameters, TransformerCoefficientsOfEveryConnection) {
    static const char* const kNames[32] = {
        "Ar",   "Ai",   "MB1r", "MB1i", "MB2r", "MB2i", "MB3r", "MB3i", "C1r",  "C1i",  "C2r",
        "C2i",  "C3r",  "C3i",  "D11r", "D11i", "D12r", "D12i", "D13r", "D13i", "D21r", "D21i",
        "D22r", "D22i", "D23r", "D23i", "D31r", "D31i", "D32r", "D32i", "D33r", "D33i"};
    // The default connection of the variant first.
    EXPECT_EQ(P("transformer_MT1.Connection"), kHasThreePhaseBus ? 0.0 : 3.0);
    P("transformer_MT1.G_0") = 0.3;
    P("transformer_MT1.B_0") = -0.2;
    P("transformer_MT1.G_1") = 0.5;
    P("transformer_MT1.B_1") = -1.5;
    P("transformer_MT1.G_2") = 0.1;
    P("transformer_MT1.B_2") = -0.4;
    for (double modelType : {0.0, 1.0}) {
        for (int connection = 0; connection <= 8; ++connection) {
            P("transformer_MT1.Connection") = connection + 0.7;  // truncated
            P("transformer_MT1.ModelType") = modelType;
            bound_parameters(0);
            const double y[18] = {0.3,  -0.2, 0, 0, 0, 0, 0, 0,   0.5,
                                  -1.5, 0,    0, 0, 0, 0, 0, 0.1, -0.4};
            BaseArray Y;
            const size_t sizes[2] = {1, 18};
            MemoryStateGuard pools;
            createRealArray(&Y, 2, sizes, y);
            const BaseArray row = transformer_MT1_ConnectionType(
                connection, static_cast<int64_t>(modelType), P("transformer_MT1.X"),
                P("transformer_MT1.R"), P("transformer_MT1.tap"), Y);
            for (int k = 0; k < 32; ++k) {
                const std::string aux = "transformer_MT1.Aux[1," + std::to_string(k + 1) + "]";
                EXPECT_EQ(P(aux), realArrayData(&row)[k]) << aux << " connection " << connection;
                EXPECT_EQ(P(std::string("transformer_MT1.") + kNames[k]), realArrayData(&row)[k])
                    << kNames[k] << " connection " << connection;
            }
            EXPECT_EQ(P("transformer_MT1.Y012[1,10]"), -1.5);
        }
    }
    // R = 0.1, X = 0.001, tap = 1: A = 1/(R + jX) for every connection.
    EXPECT_NEAR(P("transformer_MT1.Ar"), 9.9990001, 1e-7);
    EXPECT_NEAR(P("transformer_MT1.Ai"), -0.09999, 1e-7);
}

TEST_F(BoundParameters, ZeroDivisorsReportTheFirstFailingDivision) {
    struct Case {
        const char* parameter;
        double value;
        const char* numerator;
        const char* denominator;
    };
    const bool yy = kHasThreePhaseBus;  // Yg-Yg in gridsim, D-Yg in gridsim-base
    const Case cases[] = {
        {"SysData.S_b", 0.0,
         "CL10_1_25a6.S_i.im + CL10_1_25a6.S_p.im * CL10_1_25a6.a.im / CL10_1_25a6.v_0",
         "CL10_1_25a6.S_b"},
        {"pf.powerflow.bus.VBUS10_253c", 0.0, "CL10_1_25a6.S_p.im * CL10_1_25a6.a.im",
         "CL10_1_25a6.v_0"},
        {"pf.powerflow.trafos.T470_1_T2", 0.0, "T470_1_2698.t1", "T470_1_2698.t2"},
        {"pf.powerflow.bus.VBUS1_24aa", 0.0,
         "gen1_1_25d4.machine.v_0 * (gen1_1_25d4.machine.P_0 * sin(gen1_1_25d4.machine.angle_0) - "
         "gen1_1_25d4.machine.Q_0 * cos(gen1_1_25d4.machine.angle_0))",
         "gen1_1_25d4.machine.M_b * ((gen1_1_25d4.machine.v_0 * sin(gen1_1_25d4.machine.angle_0)) ^ "
         "2 + (gen1_1_25d4.machine.v_0 * cos(gen1_1_25d4.machine.angle_0)) ^ 2)"},
        {"gen1_1_25d4.exciter.T_E", 0.0, "1.0", "gen1_1_25d4.exciter.rotatingExciter.T_E"},
        {"gen1_1_25d4.governor.R", 0.0, "1.0", "gen1_1_25d4.governor.R"},
        {"gen1_1_25d4.machine.Xpd", 0.23,  // = Xppd
         "(gen1_1_25d4.machine.Xpd - gen1_1_25d4.machine.Xl) * (gen1_1_25d4.machine.Xppd - "
         "gen1_1_25d4.machine.Xl)",
         "gen1_1_25d4.machine.Xpd - gen1_1_25d4.machine.Xppd"},
        {"gen3_1_25e5.machine.S10", 0.0, "gen3_1_25e5.machine.S12", "gen3_1_25e5.machine.S10"},
        {"transformer_MT1.tap", 0.0, yy ? "R" : "R * 0.577350269189626",
         yy ? "tap * (R ^ 2 + X ^ 2)" : "(R ^ 2 + X ^ 2) * tap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameter);
        const double saved = P(c.parameter);
        P(c.parameter) = c.value;
        auto e = failingBind();
        auto* d = dynamic_cast<DivisionByZeroSimulationException*>(e.get());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->error_code(), 42);
        EXPECT_STREQ(d->numeratorText, c.numerator);
        EXPECT_STREQ(d->denominatorText, c.denominator);
        EXPECT_STREQ(d->failingFunction, "bound_parameters");
        P(c.parameter) = saved;
    }
}

// A branch whose series impedance is zero or too small to be a network
// element (below 1e-8 pu) joins its buses without a voltage drop and leaves
// its current free: the network solves fail slowly, step by step, or the
// run ends on a wrong trajectory. Binding refuses it as the division by zero
// of its series admittance, also when a front end sets it during the run
// (bound without the start values). A bus tie of 1e-6, a zero resistance or
// reactance alone and a series capacitor are branches. The three-phase
// transformer's coefficients fail as its own builder's first division does
// for a zero impedance (its texts depend on the connection).
TEST_F(BoundParameters, BranchesOfNoRealImpedanceAreRefused) {
    const struct {
        const char* branch;
        const char* r;  // the impedance the network reads: a transformer's
        const char* x;  // on the system base; none: the builder's own texts
    } branches[] = {
        {"line10_11_1267a", "R", "X"}, {"T470_1_2698", "r", "x"}, {"transformer_MT1", nullptr, nullptr}};
    const struct {
        double R, X;
        bool refused;
    } impedances[] = {
        {0.0, 0.0, true},        {-0.0, 0.0, true},     {0.0, 1e-12, true},
        {1e-12, 0.0, true},      {0.0, 9.9e-9, true},   {7e-9, 7e-9, true},
        {0.0, -1e-300, true},    {1e-300, 0.0, true},   {1e-160, -1e-160, true},
        {0.0, 1e-8, false},      {-1e-8, 0.0, false},   {8e-9, 8e-9, false},
        {0.0, 1e-6, false},      {0.01, 0.0, false},    {0.0, -0.05, false},
    };
    for (const auto& b : branches) {
        const std::string R = std::string(b.branch) + ".R", X = std::string(b.branch) + ".X";
        const double savedR = P(R), savedX = P(X);
        // The texts of exactly zero, against which every refusal is held.
        P(R) = P(X) = 0.0;
        std::string numerator, denominator;
        {
            auto e = failingBind();
            auto* d = dynamic_cast<DivisionByZeroSimulationException*>(e.get());
            ASSERT_NE(d, nullptr) << b.branch;
            numerator = d->numeratorText;
            denominator = d->denominatorText;
        }
        if (b.r != nullptr) {
            const std::string r = std::string(b.branch) + "." + b.r;
            const std::string x = std::string(b.branch) + "." + b.x;
            EXPECT_EQ(numerator, r);
            EXPECT_EQ(denominator, r + " ^ 2 + " + x + " ^ 2");
        }
        for (const auto& z : impedances) {
            std::ostringstream label;
            label << b.branch << " R = " << z.R << ", X = " << z.X;
            SCOPED_TRACE(label.str());
            P(R) = z.R;
            P(X) = z.X;
            if (!z.refused) {
                EXPECT_NO_THROW(bound_parameters(1));
                continue;
            }
            for (int setStartValues : {1, 0}) {
                auto e = failingBind(setStartValues);
                auto* d = dynamic_cast<DivisionByZeroSimulationException*>(e.get());
                ASSERT_NE(d, nullptr);
                EXPECT_EQ(d->error_code(), 42);
                EXPECT_EQ(d->numeratorText, numerator);
                EXPECT_EQ(d->denominatorText, denominator);
                EXPECT_STREQ(d->failingFunction, "bound_parameters");
            }
        }
        P(R) = savedR;
        P(X) = savedX;
    }
}

// A negative inertia constant makes a machine accelerate against its net
// torque, into the pole of its mechanical torque at w = -1: with gen1's H at
// -1, DASSL ended there with 100 at 2.1 s, RK4 stepped across it and ended
// with 0 (its speed between -2.1 and 0.71 pu), and CVODES and LSODAR ran on
// for minutes. Binding refuses it, at the start
// and when a front end sets it during the run, as the model's failed
// assertion naming the parameter and its value. A zero H stays with the
// swing equation's own solve; NaN with the integrators' refusal of a point
// that is no number.
TEST_F(BoundParameters, NegativeInertiaConstantsAreRefused) {
    const char* const machines[] = {"gen1_1_25d4", "gen2_1_25dc", "gen3_1_25e5", "gen6_1_25ed",
                                    "gen8_1_25f5"};
    const struct {
        double H;
        const char* text;  // null: not refused
    } values[] = {{-1.0, "-1"},       {-1e-300, "-1e-300"}, {-INFINITY, "-inf"},
                  {-6.5, "-6.5"},     {0.0, nullptr},       {-0.0, nullptr},
                  {NAN, nullptr},     {1e-8, nullptr},      {6.5, nullptr}};
    for (const char* machine : machines) {
        const std::string H = std::string(machine) + ".machine.H";
        const double saved = P(H);
        for (const auto& v : values) {
            SCOPED_TRACE(H + " = " + std::to_string(v.H));
            P(H) = v.H;
            if (v.text == nullptr) {
                EXPECT_NO_THROW(bound_parameters(1));
                continue;
            }
            for (int setStartValues : {1, 0}) {
                auto e = failingBind(setStartValues);
                auto* a = dynamic_cast<AssertSimulationException*>(e.get());
                ASSERT_NE(a, nullptr);
                EXPECT_EQ(a->error_code(), 30);
                EXPECT_EQ(a->text, "The inertia constant " + H + " = " + v.text +
                                       " s is negative: the machine's swing equation has no "
                                       "meaning there.");
                EXPECT_STREQ(a->failingFunction, "bound_parameters");
            }
        }
        P(H) = saved;
    }
}

TEST_F(BoundParameters, LongOperandTextsAreCut) {
    // Xd = Xl: the division in the rotor angle's a, whose numerator spells out
    // the saturation.
    P("gen1_1_25d4.machine.Xd") = P("gen1_1_25d4.machine.Xl");
    auto e = failingBind();
    auto* d = dynamic_cast<DivisionByZeroSimulationException*>(e.get());
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->denominatorText, "gen1_1_25d4.machine.Xd - gen1_1_25d4.machine.Xl");
    const std::string numerator = d->numeratorText;
    EXPECT_EQ(numerator.size(), 255u);
    EXPECT_EQ(numerator.substr(0, 50), "(gen1_1_25d4.machine.Xq - gen1_1_25d4.machine.Xl) ");
    EXPECT_EQ(numerator.substr(250), "[...]");
}

TEST_F(BoundParameters, FailureKeepsEarlierBindingsAndLeavesLaterOnes) {
    const double sentinel = -123.0;
    const char* const earlier[] = {"BUS10_253c.v_0", "BUS9_252e.angle_0", "CL10_1_25a6.Q_0",
                                   "CL10_1_25a6.S_p.im"};
    const char* const later[] = {"CL10_1_25a6.P_0", "CL11_1_25ad.Q_0", "gen1_1_25d4.P_0",
                                 "transformer_MT1.Ar"};
    for (const char* n : earlier) P(n) = sentinel;
    for (const char* n : later) P(n) = sentinel;
    P("SysData.S_b") = 0.0;
    auto e = failingBind();
    EXPECT_EQ(P("BUS10_253c.v_0"), 0.99243);
    EXPECT_EQ(P("CL10_1_25a6.Q_0"), 5.8e6);
    EXPECT_EQ(P("CL10_1_25a6.S_p.im"), 5.8e6);
    EXPECT_NE(P("BUS9_252e.angle_0"), sentinel);
    for (const char* n : later) EXPECT_EQ(P(n), sentinel) << n;
}

TEST_F(BoundParameters, ADivisorOnlyInTheBranchTakenFails) {
    P("T470_1_2698.VB1") = 0.0;  // CW = 1 divides by neither bus base
    EXPECT_NO_THROW(bound_parameters(1));
    P("T470_1_2698.CW") = 2.0;
    auto e = failingBind();
    auto* d = dynamic_cast<DivisionByZeroSimulationException*>(e.get());
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->numeratorText, "T470_1_2698.t1 * T470_1_2698.VB2");
    EXPECT_STREQ(d->denominatorText, "T470_1_2698.t2 * T470_1_2698.VB1");
}

TEST_F(BoundParameters, SelectorsOutsideTheirTablesEndTheRun) {
    P("transformer_MT1.Connection") = 9.0;
    const TerminateSimulationException e = expectTermination([] { bound_parameters(1); });
    EXPECT_EQ(e.code, EXIT_INVALID_DOMAIN);
    EXPECT_STREQ(e.failingFunction, "bound_parameters");
    EXPECT_NE(e.message.find("unknown winding connection 9"), std::string::npos) << e.message;
}

TEST_F(BoundParameters, ValuesSetFromOutside) {
    bound_parameters(1);
    const double efd0 = P("gen1_1_25d4.machine.efd0");
    const double loadCurrent = P("CL10_1_25a6.ir0");
    // A public bound parameter set from outside feeds the bindings that read it.
    setFromOutside("CL10_1_25a6.P_0", 1e7);
    // A protected one stays, and the bindings that name it evaluate its formula.
    setFromOutside("gen1_1_25d4.machine.delta0", 5.0);
    // A bus voltage reaches only the bus's own start values.
    setFromOutside("BUS10_253c.v_0", 1.2);
    bound_parameters(1);
    EXPECT_EQ(P("CL10_1_25a6.P_0"), 1e7);
    EXPECT_EQ(P("CL10_1_25a6.S_p.re"), 1e7);
    EXPECT_EQ(P("CL10_1_25a6.p0"), 0.1);
    EXPECT_EQ(P("gen1_1_25d4.machine.delta0"), 5.0);
    EXPECT_EQ(P("gen1_1_25d4.machine.efd0"), efd0);
    EXPECT_NE(P("CL10_1_25a6.ir0"), loadCurrent);  // moved by P_0 only
    EXPECT_EQ(P("CL10_1_25a6.v_0"), 0.99243);
    EXPECT_EQ(A("BUS10_253c.v"), 1.2);
    EXPECT_EQ(A("BUS10_253c.p.vr"), 1.2 * std::cos(-0.130175));
}

TEST_F(BoundParameters, StartValuesOnlyOnRequestAndUnderTheirFlags) {
    const double sentinel = -7.0;
    std::fill(sim->states, sim->states + sim->nStates, sentinel);
    std::fill(sim->algebraics, sim->algebraics + sim->nAlgebraics, sentinel);
    bound_parameters(0);
    for (int i = 0; i < sim->nStates; ++i)
        EXPECT_EQ(sim->states[i], sentinel) << sim->statesNames[i];
    for (int i = 0; i < sim->nAlgebraics; ++i) {
        const bool constant = (sim->algebraicsAttributes[i] & 0x40) != 0;
        EXPECT_EQ(sim->algebraics[i], constant ? 0.0 : sentinel) << sim->algebraicsNames[i];
    }
    // Any non-zero argument asks for them; a cleared flag keeps the value, also
    // where the value is computed ahead of the flag.
    clearAlgebraicFlag("gen2_1_25dc.machine.I");
    clearAlgebraicFlag("gen2_1_25dc.machine.P");
    bound_parameters(1);
    const std::vector<double> once(sim->algebraics, sim->algebraics + sim->nAlgebraics);
    EXPECT_EQ(A("gen2_1_25dc.machine.I"), sentinel);
    EXPECT_EQ(A("gen2_1_25dc.machine.P"), sentinel);
    EXPECT_NE(A("gen2_1_25dc.machine.anglei"), sentinel);
    EXPECT_NE(A("gen2_1_25dc.machine.Q"), sentinel);
    for (int flag : {2, -1}) {
        std::fill(sim->algebraics, sim->algebraics + sim->nAlgebraics, sentinel);
        bound_parameters(flag);
        EXPECT_EQ(std::memcmp(sim->algebraics, once.data(), once.size() * sizeof(double)), 0)
            << flag;
    }
}

TEST_F(BoundParameters, SecondCallIsBitIdenticalAndAllocatesNothing) {
    bound_parameters(1);
    const std::vector<double> p(sim->parameters, sim->parameters + sim->nParameters);
    const std::vector<double> a(sim->algebraics, sim->algebraics + sim->nAlgebraics);
    const std::vector<double> s(sim->states, sim->states + sim->nStates);
    const MemoryState before = getMemoryState();
    const long allocations = allocationsOf([] { bound_parameters(1); });
    const MemoryState after = getMemoryState();
    EXPECT_EQ(std::memcmp(sim->parameters, p.data(), p.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(sim->algebraics, a.data(), a.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(sim->states, s.data(), s.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    if (GRIDSIM_COUNTS_ALLOCATIONS) {
        EXPECT_EQ(allocations, 0);
    }
}

}  // namespace
