// The equations of the ODE network over its own tables: the generators'
// terminal equations from the machine currents, the bus balances, the loads'
// texts and residual positions, the two-winding transformers' ratios, relation
// memories and forms, and the three-phase transformer and wye load.
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "model/ieee14/src/components/ThreePhaseTransformer.h"
#include "tests/ieee14/odenetwork/ResidualFixture.h"
#include "tests/ieee14/support/SubexpressionChecks.h"

namespace {

using namespace ieee14;
using ieee14::odenet::Network;

class OdeNetworkEquations : public OdeResidualFixture {
protected:
    // Evaluates with residuals prefilled, and gives the index of the first
    // residual that the call left unwritten (Network::kIterationCount when none).
    std::size_t firstUnwritten() {
        const std::vector<double> x = iterationValues();
        std::vector<double> f(Network::kIterationCount, kUnset);
        int flag = 0;
        try {
            ode_block14_residuals(x.data(), f.data(), &flag);
        } catch (RecoverableSimulationException* e) {
            delete e;
        }
        std::size_t k = 0;
        while (k < Network::kIterationCount && f[k] != kUnset) ++k;
        return k;
    }
    static constexpr double kUnset = -4.5e300;

    // The element of the network's table of common subexpressions that holds
    // the cosine or sine of an angle.
    double& angleTerm(const char* op, const std::string& angle) {
        return cse(
            subexpressions::elementOf(names(), tables::ode_network_subexpressions, op, angle));
    }
};

// ---------------------------------------------------------------------------
// Generators
// ---------------------------------------------------------------------------

// The machine currents turned by the rotor angle into the network frame and
// scaled to the system base, with the cosine and sine at the elements of the
// network's table of common subexpressions.
TEST_F(OdeNetworkEquations, GeneratorTerminalsTurnByTheRotorAngle) {
    const double id = 0.375, iq = -0.625;
    for (const auto& g : tables::odenet_generators) {
        const struct {
            const char* name;
            double &cosine, &sine;
        } m{g.name, angleTerm("cos", std::string(g.name) + ".machine.delta"),
            angleTerm("sin", std::string(g.name) + ".machine.delta")};
        var(g.id) = id;
        var(g.iq) = iq;
        var(g.PSIppd) = 1.0625;
        var(g.PSIppq) = 0.25;
        for (const double scale : {1.0, 2.0}) {
            var(g.M_b) = scale * var(g.S_b);
            // Rotor angle 0: vr = uq, vi = -ud.
            m.cosine = 1.0;
            m.sine = 0.0;
            evaluate();
            ASSERT_EQ(var(g.R_a), 0.0);
            EXPECT_EQ(var(g.ud), -var(g.PSIq)) << m.name;
            EXPECT_EQ(var(g.uq), var(g.PSId)) << m.name;
            EXPECT_EQ(var(g.PSId), 1.0625 - var(g.Xppd) * id) << m.name;
            EXPECT_EQ(var(g.PSIq), -(var(g.Xppq) * iq + 0.25)) << m.name;
            EXPECT_EQ(var(g.bus_vr), var(g.uq)) << m.name;
            EXPECT_EQ(var(g.bus_vi), -var(g.ud)) << m.name;
            EXPECT_EQ(var(g.p_ir), -iq * scale) << m.name;
            EXPECT_EQ(var(g.p_ii), id * scale) << m.name;
            // Rotor angle pi / 2: vr = ud, vi = uq.
            m.cosine = 0.0;
            m.sine = 1.0;
            evaluate();
            EXPECT_EQ(var(g.bus_vr), var(g.ud)) << m.name;
            EXPECT_EQ(var(g.bus_vi), var(g.uq)) << m.name;
            EXPECT_EQ(var(g.p_ir), -id * scale) << m.name;
            EXPECT_EQ(var(g.p_ii), -iq * scale) << m.name;
        }
    }
}

// An armature resistance (every machine of the model has none): the stator
// voltage in machine axes is the flux's -PSIq + j PSId less R_a (id + j iq),
// turned into the network frame by (s - j c); the pin current is
// -(id + j iq)(s - j c) M_b / S_b. Computed here in complex form, at a rotor
// angle of 0.3 rad.
TEST_F(OdeNetworkEquations, GeneratorTerminalsWithAnArmatureResistance) {
    using C = std::complex<double>;
    const double delta = 0.3, id = 0.375, iq = -0.625, PSIppd = 1.0625, PSIppq = 0.25;
    for (const char* name : {"gen1_1_25d4", "gen2_1_25dc"}) {
        SCOPED_TRACE(name);
        const auto& g = row(tables::odenet_generators, name);
        const std::string angle = std::string(name) + ".machine.delta";
        angleTerm("cos", angle) = std::cos(delta);
        angleTerm("sin", angle) = std::sin(delta);
        var(g.R_a) = 0.003;
        var(g.id) = id;
        var(g.iq) = iq;
        var(g.PSIppd) = PSIppd;
        var(g.PSIppq) = PSIppq;
        evaluate();
        const C current(id, iq), turn(std::sin(delta), -std::cos(delta));
        const double PSId = PSIppd - var(g.Xppd) * id, PSIq = -(var(g.Xppq) * iq + PSIppq);
        const C stator = C(-PSIq, PSId) - 0.003 * current;
        const C bus = stator * turn;
        const C pin = -current * turn * var(g.M_b) / var(g.S_b);
        EXPECT_NEAR(var(g.ud), stator.real(), 1e-15);
        EXPECT_NEAR(var(g.uq), stator.imag(), 1e-15);
        EXPECT_NEAR(var(g.bus_vr), bus.real(), 1e-15);
        EXPECT_NEAR(var(g.bus_vi), bus.imag(), 1e-15);
        EXPECT_NEAR(var(g.p_ir), pin.real(), 1e-15);
        EXPECT_NEAR(var(g.p_ii), pin.imag(), 1e-15);
    }
}

TEST_F(OdeNetworkEquations, EachGeneratorsFirstScalingNamesItsTexts) {
    const struct {
        const char* name;
        const char* first;  // the pin current computed first
    } machines[] = {{"gen1_1_25d4", "p.ir"},
                    {"gen2_1_25dc", "p.ir"},
                    {"gen3_1_25e5", "p.ir"},
                    {"gen6_1_25ed", "p.ir"},
                    {"gen8_1_25f5", "p.ii"}};
    for (const auto& m : machines) {
        const auto& g = row(tables::odenet_generators, m.name);
        const double S_b = var(g.S_b);
        var(g.S_b) = 0.0;
        const std::string message = failureOfEvaluation();
        const bool ir = std::string(m.first) == "p.ir";
        const std::string text = ir ? g.p_ir_num_text : g.p_ii_num_text;
        expectTexts(message, text, std::string(m.name) + ".machine.S_b");
        EXPECT_EQ(text.find(ir ? "((-$kvsCSE[" : std::string(m.name) + ".machine.M_b * ($kvsCSE["),
                  0u)
            << text;
        var(g.S_b) = S_b;
    }
}

// ---------------------------------------------------------------------------
// Bus balances
// ---------------------------------------------------------------------------

TEST_F(OdeNetworkEquations, BalancesNegateTheirSumInTheGivenOrder) {
    // Bus 1: line1_2 p.ir + gen1 p.ir, with the machine at angle 0.
    angleTerm("cos", "gen1_1_25d4.machine.delta") = 1.0;
    angleTerm("sin", "gen1_1_25d4.machine.delta") = 0.0;
    var(alg::line1_2_125f8_p_ir) = 0.0;
    var(alg::gen1_1_25d4_machine_iq) = -2.0;  // gen1's p.ir = 2
    // Bus 12: two +0 summands give -0.
    var(alg::CL12_1_25b4_p_ir) = 0.0;
    var(alg::line12_13_12684_p_ir) = 0.0;
    // Bus 3: CL3 p.ir, gen3 p.ir, line2_3 n.ir added from left to right.
    angleTerm("cos", "gen3_1_25e5.machine.delta") = 1.0;
    angleTerm("sin", "gen3_1_25e5.machine.delta") = 0.0;
    var(alg::CL3_1_2583_p_ir) = 1e16;
    var(alg::gen3_1_25e5_machine_iq) = -1.0;  // gen3's p.ir = 1
    var(alg::line2_3_1260c_n_ir) = -1e16;
    evaluate();
    EXPECT_EQ(var(alg::gen1_1_25d4_p_ir), 2.0);
    EXPECT_EQ(var(alg::line1_5_12602_p_ir), -2.0);
    EXPECT_TRUE(sameBits(var(alg::line6_12_12648_n_ir), -0.0));
    EXPECT_TRUE(sameBits(var(alg::line3_4_1262a_p_ir), -0.0));
}

// ---------------------------------------------------------------------------
// Constant loads
// ---------------------------------------------------------------------------

// Each load's first residual (the lower of its two indices) divides by its
// S_b with its demand text: the text names the variable that holds its
// magnitude and its common subexpression, and is cut to 250 characters.
TEST_F(OdeNetworkEquations, EachLoadsDemandDividesWithItsOwnTexts) {
    const struct {
        const char* load;
        const char* magnitude;
        std::size_t residual;
        bool reactive;
        int subexpression;
    } loads[] = {{"CL11_1_25ad", "CL11_1_25ad.v", 16, true, 98},
                 {"CL10_1_25a6", "CL10_1_25a6.v", 22, true, 96},
                 {"CL4_1_258a", "CL4_1_258a.v", 43, true, 82},
                 {"CL9_1_259f", "BUS9_252e.v", 45, false, 78},
                 {"CL3_1_2583", "BUS3_24d4.v", 52, true, 71},
                 {"CL2_1_257c", "BUS2_24c6.v", 58, true, 67},
                 {"CL5_1_2591", "BUS5_24f0.v", 68, true, 60},
                 {"CL6_1_2598", "CL6_1_2598.v", 70, false, 58},
                 {"CL12_1_25b4", "CL12_1_25b4.v", 76, true, 56},
                 {"CL13_1_25bb", "BUS13_2564.v", 82, false, 54},
                 {"CL14_1_25c2", "CL14_1_25c2.v", 88, true, 52}};
    for (const auto& l : loads) {
        const auto& load = row(tables::odenet_loads, l.load);
        const double S_b = var(load.S_b);
        var(load.S_b) = 0.0;
        const std::string text = l.reactive ? load.demand_im_text : load.demand_re_text;
        expectTexts(failureOfEvaluation(), text, std::string(l.load) + ".S_b");
        EXPECT_EQ(firstUnwritten(), l.residual) << l.load;
        const std::string L = l.load, part = l.reactive ? "im" : "re";
        EXPECT_EQ(text.rfind(L + ".kI * (" + l.magnitude + " * (" + L + ".S_i." + part +
                                 " + $kvsCSE[" + std::to_string(l.subexpression) + "]))",
                             0),
                  0u)
            << text;
        EXPECT_EQ(text.size(), 255u) << l.load;
        EXPECT_EQ(text.substr(250), "[...]") << l.load;
        var(load.S_b) = S_b;
    }
}

TEST_F(OdeNetworkEquations, ALoadsZeroReferenceVoltageFailsItsShareFirst) {
    var(param::CL14_1_25c2_v_0) = 0.0;
    expectTexts(failureOfEvaluation(), "CL14_1_25c2.b.im * CL14_1_25c2.S_p.im",
                "CL14_1_25c2.v_0 ^ 2");
    EXPECT_EQ(firstUnwritten(), 88u);
}

// ---------------------------------------------------------------------------
// Two-winding transformers
// ---------------------------------------------------------------------------

// A winding code other than 1 and 3 divides each tap by its bus base voltage:
// with the model's 300000 V that is 3.3333333333333333e-06. The relation
// memories are neither refreshed nor read.
TEST_F(OdeNetworkEquations, AnotherWindingCodeDividesTheTapByTheBaseVoltage) {
    var(param::T490_1_26a8_t1) = var(param::T490_1_26a8_t2) = 1.0;
    var(param::T490_1_26a8_CW) = 2.0;
    var(param::T490_1_26a8_VB2) = 1.0;  // k2 = 1, k1 = 1 / 300000
    var(alg::T490_1_26a8_p_ir) = 0.5;
    angleTerm("cos", "T490_1_26a8.ANG1") = 1.0;
    angleTerm("sin", "T490_1_26a8.ANG1") = 0.0;
    sim->initial = 1;
    evaluate();
    EXPECT_EQ(1.0 / 300000.0, 3.3333333333333333e-06);
    EXPECT_EQ(var(alg::T490_1_26a8_n_ir), -(0.5 * 3.3333333333333333e-06));
    for (int i = 0; i < Network::kHeldRelationCount; ++i)
        EXPECT_FALSE(Network::heldRelations()[i]) << i;
}

// Winding code 3 selects VBk while |VNOMk| < 2^-53 held true, VNOMk while it
// held false; each place that tests it holds its own value, refreshed only
// while the model is initialised or an event is handled.
TEST_F(OdeNetworkEquations, WindingCode3HoldsItsVoltageTestsBetweenEvents) {
    const auto& T490 = row(tables::odenet_transformers, "T490_1_26a8");
    var(T490.t1) = var(T490.t2) = 1.0;
    var(T490.p_ir) = 0.5;
    const std::vector<double> reference = evaluate();
    var(param::T490_1_26a8_CW) = 3.0;
    // Never refreshed: the held false selects VNOM2 = 0, so k2 = 0.
    const std::string message = failureOfEvaluation();
    expectTexts(
        message, T490.quotient_text,
        "if T490_1_26a8.CW == 1 then T490_1_26a8.t2 else if T490_1_26a8.CW == 3 then T490_1_26a8.t2 * "
        "((if abs(T490_1_26a8.VNOM2) < 1.1102230246251565e-16 then T490_1_26a8.VB2 else "
        "T490_1_26a8.VNOM2) / T490_1_26a8.VB2) else T490_1_26a8.t2 / T490_1_26a8.VB2");
    // Initialised: VB selected, k = (1 * 300000) / 300000 = 1 exactly, the
    // results of winding code 1. T490's 16 tests (two per current equation,
    // six per voltage equation) follow T650's two of step 26.
    sim->initial = 1;
    std::vector<double> f = evaluate();
    for (std::size_t k = 0; k < Network::kIterationCount; ++k)
        EXPECT_TRUE(sameBits(f[k], reference[k])) << k;
    for (int i = 0; i < Network::kHeldRelationCount; ++i)
        EXPECT_EQ(Network::heldRelations()[i], i >= 2 && i < 18) << i;
    // Between events a changed VNOM2 is not seen.
    sim->initial = 0;
    var(param::T490_1_26a8_VNOM2) = 150000.0;
    f = evaluate();
    for (std::size_t k = 0; k < Network::kIterationCount; ++k)
        EXPECT_TRUE(sameBits(f[k], reference[k])) << k;
    // The next event refreshes the tests of winding 2: k2 = 0.5.
    sim->inEventHandling = 1;
    evaluate();
    EXPECT_NE(var(alg::T490_1_26a8_n_ir), -var(alg::T490_1_26a8_p_ir));
    sim->inEventHandling = 0;
}

// T870's voltage equations read s k1 / k2 and c k1 / k2 from the continuous
// equations: its torn voltage forms the series impedance before the ratios,
// its residual after them.
TEST_F(OdeNetworkEquations, T870sResidualVoltageFormsTheRatiosBeforeTheImpedance) {
    evaluate();
    var(param::T870_1_26c7_CW) = 2.0;
    var(param::T870_1_26c7_VB2) = 0.0;
    var(param::T870_1_26c7_CZ) = 2.0;
    var(param::T870_1_26c7_S_n) = 0.0;
    auto torn =
        recoverableFailure([this] { Network::evaluateTornStep(tornPosition("BUS7_2512.p.vr")); });
    ASSERT_NE(torn, nullptr);
    expectTexts(torn->message(), "T870_1_26c7.S_b * T870_1_26c7.R", "T870_1_26c7.S_n");
    auto residual = recoverableFailure([] { Network::evaluateResidual(42); });
    ASSERT_NE(residual, nullptr);
    expectTexts(residual->message(), "T870_1_26c7.t2", "T870_1_26c7.VB2");
}

// T870 holds the sine of its angle at the lower index: at 90 degrees its
// winding-2 current is the generator's current turned by -j.
TEST_F(OdeNetworkEquations, T870ReadsItsSineBeforeItsCosine) {
    EXPECT_LT(&angleTerm("sin", "T870_1_26c7.ANG1"), &angleTerm("cos", "T870_1_26c7.ANG1"));
    angleTerm("sin", "T870_1_26c7.ANG1") = 1.0;
    angleTerm("cos", "T870_1_26c7.ANG1") = 0.0;
    evaluate();
    EXPECT_EQ(var(alg::T870_1_26c7_n_ii), -var(alg::gen8_1_25f5_p_ir));
}

// The current equations that the balance at bus 7 closes are residuals: the
// given winding-2 current plus the quotient, zero where the balance agrees.
TEST_F(OdeNetworkEquations, TheCurrentResidualsAddTheQuotientToTheGivenCurrent) {
    for (const auto& t : tables::odenet_transformers) var(t.t1) = var(t.t2) = 1.0;
    std::vector<double> f = evaluate();
    // Model data: a series reactance, n.ir = gen8's p.ir (T870), n.ii = -p.ii (T470).
    EXPECT_EQ(f[32], -var(alg::gen8_1_25f5_p_ir) + var(alg::T870_1_26c7_n_ir));
    EXPECT_EQ(f[41], var(alg::T470_1_2698_p_ii) + var(alg::T470_1_2698_n_ii));
}

// ---------------------------------------------------------------------------
// Three-phase transformer and wye load
// ---------------------------------------------------------------------------

TEST_F(OdeNetworkEquations, TheWyeLoadsPowerOverItsPhaseBase) {
    evaluate();
    EXPECT_EQ(var(alg::wyeLoad_3Ph1_Pa), 0.030000000000000002);
    EXPECT_EQ(var(alg::wyeLoad_3Ph1_Qb), 0.0);
    EXPECT_EQ(var(alg::wyeLoad_3Ph1_Qc), 0.0);
    for (const auto& phase : tables::network_wye_phases)
        EXPECT_EQ(var(phase.CoefInEffect), 1.0) << phase.phase;
    // The ZIP model with the default shares draws nothing.
    var(param::wyeLoad_3Ph1_ModelType) = 1.9;
    evaluate();
    EXPECT_EQ(var(alg::wyeLoad_3Ph1_Pa), 0.0);
    // A zero phase base fails first at Qc.
    var(param::wyeLoad_3Ph1_S_p) = 0.0;
    expectTexts(failureOfEvaluation(), "wyeLoad_3Ph1.Coef[1,3] * wyeLoad_3Ph1.Q_c",
                "wyeLoad_3Ph1.S_p");
}

// The admittance row is the connection-type function's for the parameters
// of the moment, kept between them: a changed resistance gives other
// elements, the old resistance the old elements bit for bit.
TEST_F(OdeNetworkEquations, TheTransformersAdmittancesFollowItsParameters) {
    auto row = [] {
        std::vector<double> y(32);
        for (int k = 0; k < 32; ++k) y[k] = threePhaseTransformerAdmittance(kTransformer3ph, k + 1);
        return y;
    };
    const std::vector<double> before = row();
    const double r = var(kTransformer3ph.R);
    var(kTransformer3ph.R) = 2 * r;
    const std::vector<double> changed = row();
    var(kTransformer3ph.R) = r;
    EXPECT_NE(changed, before);
    const std::vector<double> again = row();
    for (int k = 0; k < 32; ++k) EXPECT_TRUE(sameBits(again[k], before[k])) << k;
    const int elements[] = {32, 1, 17};
    double y[3];
    threePhaseTransformerAdmittances(kTransformer3ph, elements, 3, y);
    EXPECT_TRUE(sameBits(y[0], before[31]) && sameBits(y[1], before[0]) &&
                sameBits(y[2], before[16]));
}

// A zero tap fails in the first of the 64 admittance calls, before the
// transformer's first current is written; the pools are restored.
TEST_F(OdeNetworkEquations, AZeroTapFailsInTheFirstAdmittanceCall) {
    evaluate();
    const double before = var(alg::transformer_MT1_p_ii);
    var(alg::SHBUS1425cb_p_ii) = -1.0;
    var(param::transformer_MT1_Connection) = 0.0;  // Yg-Yg, the default of gridsim
    var(param::transformer_MT1_tap) = 0.0;
    const MemoryState pools = getMemoryState();
    expectTexts(failureOfEvaluation(), "R", "tap * (R ^ 2 + X ^ 2)");
    EXPECT_TRUE(samePools(pools));
    EXPECT_NE(var(alg::SHBUS1425cb_p_ii), -1.0);
    EXPECT_TRUE(sameBits(var(alg::transformer_MT1_p_ii), before));
}

}  // namespace
