// The equations of the initial network per component type: lines, bus nodes
// and the fault, constant loads, two-winding transformers, generators, the
// three-phase transformer, the three-phase line and the wye load.
#include <cmath>
#include <complex>
#include <utility>

#include "model/ieee14/src/components/BusNodes.h"
#include "model/ieee14/src/components/ConstantLoads.h"
#include "model/ieee14/src/components/GeneratorTerminals.h"
#include "model/ieee14/src/components/NetworkLines.h"
#include "model/ieee14/src/initial/NetworkSubexpressions.h"
#include "model/ieee14/src/setup/Chunks.h"
#include "tests/ieee14/initnetwork/NetworkFixture.h"

namespace {

using namespace ieee14;
using ieee14::initnet::Network;

class NetworkEquations : public NetworkFixture {
protected:
    // One evaluation at the model's current iterate.
    std::vector<double> evaluate() { return residualsAt(iterationValues()); }
    std::string failureOfEvaluation() {
        auto failure = recoverableFailure([this] { evaluate(); });
        if (failure == nullptr) return "";
        EXPECT_EQ(failure->partition, PARTITION_INIT);
        EXPECT_EQ(failure->block, static_cast<std::size_t>(initBlockNumber(166)));
        return failure->message();
    }
    static void expectTexts(const std::string& message, const char* dividend, const char* divisor) {
        EXPECT_NE(message.find(std::string("(") + dividend + ") / (" + divisor + ")"),
                  std::string::npos)
            << message;
    }
};

// ---------------------------------------------------------------------------
// Lines
// ---------------------------------------------------------------------------

void setLine(const tables::network_lines_row& l, double pVr, double pVi, double nVr, double nVi,
             double pIr, double pIi, double nIr, double nIi) {
    var(l.p_vr) = pVr, var(l.p_vi) = pVi, var(l.n_vr) = nVr, var(l.n_vi) = nVi;
    var(l.p_ir) = pIr, var(l.p_ii) = pIi, var(l.n_ir) = nIr, var(l.n_ii) = nIi;
}

TEST_F(NetworkEquations, ClosedLinesBalanceTheirVoltageDrop) {
    const auto& line12 = row(tables::network_lines, "line1_2_125f8");
    const double B = var(line12.B), R = var(line12.R), X = var(line12.X);
    // The charging currents of both shunts at 1 + j0 on both buses.
    setLine(line12, 1, 0, 1, 0, 0, B, 0, B);
    for (LineEnd end : {LineEnd::n, LineEnd::p})
        for (bool imaginary : {true, false}) EXPECT_EQ(lineResidual(line12, end, imaginary), 0.0);
    // Without them, the drop of the shunt currents over the series impedance.
    setLine(line12, 1, 0, 1, 0, 0, 0, 0, 0);
    for (LineEnd end : {LineEnd::n, LineEnd::p}) {
        EXPECT_EQ(lineResidual(line12, end, true), R * B);
        EXPECT_EQ(lineResidual(line12, end, false), (1 - X * B) - 1);
    }
    EXPECT_NEAR(R * B, 5.116e-4, 1e-7);
    EXPECT_NEAR((1 - X * B) - 1, -1.562e-3, 1e-6);
    // A pure reactance carrying one unit of current.
    const auto& line79 = row(tables::network_lines, "line7_9_1265c");
    setLine(line79, 1, 0, 1, -0.11001, 1, 0, -1, 0);
    for (LineEnd end : {LineEnd::n, LineEnd::p})
        for (bool imaginary : {true, false}) EXPECT_EQ(lineResidual(line79, end, imaginary), 0.0);
    // A pi section with a shunt conductance too: the current into each end is
    // (G + jB) V_end + (V_end - V_other) / (R + jX).
    using C = std::complex<double>;
    var(line12.G) = 0.01;
    const C Z(R, X), Y(0.01, B), Vp(1.03, -0.02), Vn(0.98, -0.09);
    const C Ip = Y * Vp + (Vp - Vn) / Z, In = Y * Vn + (Vn - Vp) / Z;
    setLine(line12, Vp.real(), Vp.imag(), Vn.real(), Vn.imag(), Ip.real(), Ip.imag(), In.real(),
            In.imag());
    for (LineEnd end : {LineEnd::n, LineEnd::p})
        for (bool imaginary : {true, false})
            EXPECT_NEAR(lineResidual(line12, end, imaginary), 0.0, 1e-15);
}

TEST_F(NetworkEquations, AnOpenLineForcesItsCurrentsToZero) {
    auto line = row(tables::network_lines, "line1_2_125f8");
    setLine(line, 1, 0.1, 0.9, 0, 0.25, -0.5, 0.75, -1);
    // The model's switching times leave every line closed at any time.
    sim->preTime = 1e300;
    EXPECT_NE(lineResidual(line, LineEnd::n, true), -1.0);
    line.t_open = 0.0;
    line.t_close = 2e300;
    EXPECT_EQ(lineResidual(line, LineEnd::n, true), -1.0);
    EXPECT_EQ(lineResidual(line, LineEnd::n, false), 0.75);
    EXPECT_EQ(lineResidual(line, LineEnd::p, true), -0.5);
    EXPECT_EQ(lineResidual(line, LineEnd::p, false), 0.25);
}

// ---------------------------------------------------------------------------
// Bus nodes and the fault
// ---------------------------------------------------------------------------

TEST_F(NetworkEquations, TheFaultDrawsCurrentFromOneSecondUntilBefore1_2) {
    const auto& fault = tables::network_faults[0];
    var(alg::BUS4_24e2_p_vr) = 0.9;
    var(alg::BUS4_24e2_p_vi) = -0.1;
    const struct {
        double time;
        bool on;
    } cases[] = {{0.0, false}, {0.999, false}, {1.0, true},
                 {1.1, true},  {1.2, false},   {5.0, false}};
    for (const auto& c : cases) {
        sim->preTime = c.time;
        faultCurrent(fault, false);
        faultCurrent(fault, true);
        const double ir = var(alg::Fault_p_ir), ii = var(alg::Fault_p_ii);
        if (c.on) {
            EXPECT_EQ(ir, 99999.99999999999 * -0.1) << c.time;
            EXPECT_EQ(ii, -99999.99999999999 * 0.9) << c.time;
        } else {
            EXPECT_TRUE(ir == 0.0 && !std::signbit(ir)) << c.time;
            EXPECT_TRUE(ii == 0.0 && !std::signbit(ii)) << c.time;
        }
    }
    // The folded factor is X / (R^2 + X^2) of the model's fault; the
    // parameters themselves are not read.
    EXPECT_EQ(fault.factor, 1e-5 / (0.0 * 0.0 + 1e-5 * 1e-5));
    var(param::Fault_X) = 1.0;
    sim->preTime = 1.1;
    faultCurrent(fault, false);
    EXPECT_EQ(var(alg::Fault_p_ir), 99999.99999999999 * -0.1);
}

TEST_F(NetworkEquations, ShuntBusesAndTheTwoPinNodeAtBus8) {
    evaluate();
    EXPECT_EQ(var(alg::SHBUS925c7_p_ir), -0.19000000742 * var(alg::BUS9_252e_p_vi));
    EXPECT_EQ(var(alg::SHBUS925c7_p_ii), 0.19000000742 * var(alg::BUS9_252e_p_vr));
    EXPECT_EQ(var(alg::SHBUS1425cb_p_ir), -0.15005999747 * var(alg::BUS14_2571_p_vi));
    EXPECT_EQ(var(alg::SHBUS1425cb_p_ii), 0.15005999747 * var(alg::BUS14_2571_p_vr));
    // Bus 8 joins the generator and the transformer only.
    EXPECT_EQ(var(alg::T870_1_26c7_n_ii), var(alg::gen8_1_25f5_p_ii));
    EXPECT_EQ(var(alg::T870_1_26c7_n_ir), var(alg::gen8_1_25f5_p_ir));
    // With a conductance the shunt draws (G + jB) V.
    var(param::SHBUS925c7_G) = 0.04;
    evaluate();
    const std::complex<double> I =
        std::complex<double>(0.04, var(param::SHBUS925c7_B)) *
        std::complex<double>(var(alg::BUS9_252e_p_vr), var(alg::BUS9_252e_p_vi));
    EXPECT_NEAR(var(alg::SHBUS925c7_p_ir), I.real(), 1e-15);
    EXPECT_NEAR(var(alg::SHBUS925c7_p_ii), I.imag(), 1e-15);
}

// ---------------------------------------------------------------------------
// Constant loads
// ---------------------------------------------------------------------------

TEST_F(NetworkEquations, LowVoltageCharacteristicsAtZeroVoltage) {
    const auto& load = row(tables::initnet_loads, "CL11_1_25ad");
    var(alg::BUS11_254a_p_vr) = 0.0;
    var(alg::BUS11_254a_p_vi) = 0.0;
    var(load.low_kP) = 1.0;
    var(load.low_kI) = 1.0;
    const std::vector<double> res = evaluate();
    EXPECT_EQ(var(load.v), 0.0);
    EXPECT_EQ(var(load.kP), -0.011800000000000033);
    EXPECT_EQ(var(load.kI), 0.0);
    // What is left of the demand is the constant-power part.
    const double S_b = var(load.S_b);
    EXPECT_EQ(res[108],
              var(load.kP) * var(load.S_p_re) * ((1.0 - var(load.b_re)) - var(load.a_re)) / S_b);
    EXPECT_EQ(res[109],
              var(load.kP) * var(load.S_p_im) * ((1.0 - var(load.b_im)) - var(load.a_im)) / S_b);
    // Cleared switches give the factors 1 exactly.
    var(load.low_kP) = 0.0;
    var(load.low_kI) = 0.0;
    evaluate();
    EXPECT_EQ(var(load.kP), 1.0);
    EXPECT_EQ(var(load.kI), 1.0);
}

TEST_F(NetworkEquations, LowVoltageCharacteristicsBelowTheirThresholds) {
    // (0.4881 - 0.4999 cos(3.964 V)) + 0.1389 sin(3.964 V) and
    // 2.657038 exp(-1.502 V^1.769) V^0.769, worked out apart; both meet about 1
    // at their thresholds.
    const struct {
        double V, kP, kI;
    } cases[] = {{0.3, 0.4308451254790302, 0.8805862004539253},
                 {0.45, 0.7295380902648886, 0.9973973332097579},
                 {0.5, 0.8152378515116141, 1.0034829471376296},
                 {0.6, 0.9453562890883687, 0.9762316547250258},
                 {0.7, 1.004560612462928, 0.9082296808383756}};
    for (const auto& load : tables::initnet_loads) {
        var(load.low_kP) = 1.0;
        var(load.low_kI) = 1.0;
        for (const auto& c : cases) {
            loadMagnitude(load) = c.V;
            loadPowerFactor(load);
            loadCurrentFactor(load);
            EXPECT_DOUBLE_EQ(var(load.kP), c.kP) << load.name << " at " << c.V;
            EXPECT_DOUBLE_EQ(var(load.kI), c.kI) << load.name << " at " << c.V;
        }
    }
}

// The constant-current and constant-impedance parts of a load: at V = v_0
// (kP = kI = 1) the demand is S_i v_0 + S_y v_0^2 + S_p, the constant power
// shares adding up to S_p again; without constant power it is
// S_i V + S_y V^2 at any V.
TEST_F(NetworkEquations, EveryLoadDrawsItsCurrentAndImpedanceParts) {
    for (const auto& load : tables::initnet_loads) {
        SCOPED_TRACE(load.name);
        var(load.S_i_re) = 0.02e8, var(load.S_i_im) = -0.01e8;
        var(load.S_y_re) = 0.03e8, var(load.S_y_im) = 0.005e8;
        var(load.low_kP) = var(load.low_kI) = 0.0;
        var(load.kP) = var(load.kI) = 1.0;
        var(load.ir) = var(load.ii) = 0.0;
        const double S_b = var(load.S_b);
        for (const double V : {var(load.v_0), 0.8}) {
            loadMagnitude(load) = V;
            var(load.vr) = V * std::cos(-0.1), var(load.vi) = V * std::sin(-0.1);
            const bool atStart = V == var(load.v_0);
            if (!atStart) {  // no constant power
                var(load.S_p_re) = var(load.S_p_im) = 0.0;
                cse(load.cse_re) = cse(load.cse_im) = 0.0;
            }
            const double re = 0.02e8 * V + 0.03e8 * V * V + (atStart ? var(load.S_p_re) : 0.0);
            const double im = -0.01e8 * V + 0.005e8 * V * V + (atStart ? var(load.S_p_im) : 0.0);
            EXPECT_NEAR(loadPowerResidual(load, false), re / S_b, 1e-15) << V;
            EXPECT_NEAR(loadPowerResidual(load, true), im / S_b, 1e-15) << V;
        }
    }
}

TEST_F(NetworkEquations, GeneratorBusLoadsWriteTheExcitersVoltageMagnitude) {
    const double before = var(alg::CL2_1_257c_v);
    evaluate();
    EXPECT_EQ(var(param::gen2_1_25dc_exciter_ECOMP0),
              std::sqrt(var(alg::BUS2_24c6_p_vi) * var(alg::BUS2_24c6_p_vi) +
                        var(alg::BUS2_24c6_p_vr) * var(alg::BUS2_24c6_p_vr)));
    EXPECT_EQ(var(alg::CL2_1_257c_v), before);
}

TEST_F(NetworkEquations, AZeroInitialVoltageFailsInTheLoadsFirstResidual) {
    const auto& load = row(tables::initnet_loads, "CL11_1_25ad");
    var(load.v_0) = 0.0;
    var(load.b_re) = 0.0;
    const double unset = 3.0;
    std::vector<double> res(Network::kIterationCount, unset);
    const std::vector<double> x = iterationValues();
    int flag = 0;
    auto failure =
        recoverableFailure([&] { init_block166_residuals(x.data(), res.data(), &flag); });
    ASSERT_NE(failure, nullptr);
    expectTexts(failure->message(), "CL11_1_25ad.b.re * CL11_1_25ad.S_p.re", "CL11_1_25ad.v_0 ^ 2");
    EXPECT_NE(res[107], unset);
    EXPECT_EQ(res[108], unset);
    EXPECT_EQ(res[109], unset);
}

// ---------------------------------------------------------------------------
// Two-winding transformers
// ---------------------------------------------------------------------------

TEST_F(NetworkEquations, TheModelsTransformersArePureSeriesReactances) {
    std::vector<double> res = evaluate();
    EXPECT_EQ(var(alg::T490_1_26a8_n_ii), -var(alg::T490_1_26a8_p_ii));
    EXPECT_EQ(var(alg::T490_1_26a8_n_ir), -var(alg::T490_1_26a8_p_ir));
    EXPECT_EQ(var(alg::BUS9_252e_p_vi),
              0.556185675 * var(alg::T490_1_26a8_n_ir) + var(alg::BUS4_24e2_p_vi));
    EXPECT_EQ(var(alg::BUS9_252e_p_vr),
              var(alg::BUS4_24e2_p_vr) - 0.556185675 * var(alg::T490_1_26a8_n_ii));
    // Bus 7 as bus 8 plus the drop over T870_1_26c7: its two residuals vanish.
    const double X = 0.176149968;
    var(alg::BUS7_2512_p_vr) = var(alg::BUS8_2520_p_vr) - X * var(alg::T870_1_26c7_n_ii);
    var(alg::BUS7_2512_p_vi) = var(alg::BUS8_2520_p_vi) + X * var(alg::T870_1_26c7_n_ir);
    EXPECT_NEAR(Network::evaluateResidual(2), 0.0, 1e-15);
    EXPECT_NEAR(Network::evaluateResidual(93), 0.0, 1e-15);
    for (int i = 0; i < Network::kHeldRelationCount; ++i) EXPECT_FALSE(Network::heldRelations()[i]);
}

// A transformer with every element present: the magnetising shunt G + jB at
// winding 1, the ratio k1 / k2 with the phase shift ANG1, and R + jX scaled
// by k2^2 on the winding-2 side. The winding-2 current is
// In = -(k1 / k2) e^(-j ANG1) (I1 - (G + jB) V1) and the winding-2 voltage
// V2 = (k2 / k1) e^(-j ANG1) V1 + Zs k2^2 In; with CZ = 2, Zs = (R + jX) S_b / S_n.
TEST_F(NetworkEquations, TransformersWithShuntRatioPhaseShiftAndResistance) {
    using C = std::complex<double>;
    for (const double CZ : {1.0, 2.0}) {
        for (const auto& t : tables::initnet_transformers) {
            var(t.CZ) = CZ;
            var(t.t1) = 1.05;
            var(t.t2) = 0.97;
            var(t.R) = 0.01;
            var(t.G) = 0.002;
            var(t.B) = -0.03;
            var(t.S_n) = CZ == 1.0 ? var(t.S_b) : 2.0 * var(t.S_b);
            P(std::string(t.name) + ".ANG1") = 0.1;
        }
        network_inputs::setNetworkInputs(sim);
        const std::vector<double> res = evaluate();
        for (const auto& t : tables::initnet_transformers) {
            SCOPED_TRACE(std::string(t.name) + (CZ == 1.0 ? " CZ 1" : " CZ 2"));
            const C V1(var(t.vr1), var(t.vi1));
            const C I1 =
                t.p_ir.i >= 0 ? C(var(t.p_ir), var(t.p_ii)) : -C(var(t.gen_ir), var(t.gen_ii));
            const C shift = std::polar(1.0, -0.1);
            const double k1 = 1.05, k2 = 0.97;
            const C In = -(k1 / k2) * shift * (I1 - C(0.002, -0.03) * V1);
            EXPECT_NEAR(var(t.n_ir), In.real(), 1e-12);
            EXPECT_NEAR(var(t.n_ii), In.imag(), 1e-12);
            const C Zs = C(0.01, var(t.X)) * (var(t.S_b) / var(t.S_n));
            const C V2 = (k2 / k1) * shift * V1 + Zs * (k2 * k2) * C(var(t.n_ir), var(t.n_ii));
            if (t.p_ir.i >= 0) {
                EXPECT_NEAR(var(t.vr2), V2.real(), 1e-12);
                EXPECT_NEAR(var(t.vi2), V2.imag(), 1e-12);
            } else {  // bus 7's voltage is T470_1_2698's; T870_1_26c7 leaves residuals
                EXPECT_NEAR(res[93], var(t.vr2) - V2.real(), 1e-12);
                EXPECT_NEAR(res[2], var(t.vi2) - V2.imag(), 1e-12);
            }
        }
    }
}

// Winding code 3 chooses the bus base voltage for a zero nominal voltage by a
// test whose value each place holds; it is refreshed only while the model is
// initialised or an event is handled.
TEST_F(NetworkEquations, HeldNominalVoltageTestsOfWindingCode3) {
    bool* held = Network::heldRelations();
    std::fill(held, held + Network::kHeldRelationCount, false);
    const std::vector<double> reference = evaluate();
    var(param::T490_1_26a8_CW) = 3.0;
    var(param::T490_1_26a8_VNOM1) = 0.0;
    var(param::T490_1_26a8_VNOM2) = 0.0;
    sim->initial = 0;
    sim->inEventHandling = 0;
    // Never refreshed: VNOM2 = 0 is taken, k2 = 0.
    const std::string message = failureOfEvaluation();
    expectTexts(message,
                "(if T490_1_26a8.CW == 1 then T490_1_26a8.t1 else if T490_1_26a8.CW == 3 then "
                "T490_1_26a8.t1 * ((if abs(T490_1_26a8.VNOM1) < 1.1102230246251565e-16 then "
                "T490_1_26a8.VB1 else T490_1_26a8.VNOM1) / T490_1_26a8.VB1) else T490_1_26a8.t1 / "
                "T490_1_26a8.VB1) [...]",
                "if T490_1_26a8.CW == 1 then T490_1_26a8.t2 else if T490_1_26a8.CW == 3 then "
                "T490_1_26a8.t2 * ((if abs(T490_1_26a8.VNOM2) < 1.1102230246251565e-16 then "
                "T490_1_26a8.VB2 else T490_1_26a8.VNOM2) / T490_1_26a8.VB2) else T490_1_26a8.t2 / "
                "T490_1_26a8.VB2");
    // Refreshed while an event is handled: VB / VB, so the ratios of code 1.
    sim->inEventHandling = 1;
    std::vector<double> res = evaluate();
    for (int i = 0; i < Network::kHeldRelationCount; ++i) EXPECT_EQ(held[i], i < 16) << i;
    EXPECT_EQ(res, reference);
    // Outside both, a changed nominal voltage does not reach the equations.
    sim->inEventHandling = 0;
    var(param::T490_1_26a8_VNOM1) = 150000.0;
    var(param::T490_1_26a8_VNOM2) = 150000.0;
    EXPECT_EQ(evaluate(), reference);
    // The strict test: 2^-53 itself is not below it.
    sim->initial = 1;
    var(param::T490_1_26a8_VNOM1) = 1.1102230246251565e-16;
    var(param::T490_1_26a8_VNOM2) = 0.0;
    evaluate();
    EXPECT_FALSE(held[0]);
    EXPECT_TRUE(held[1]);
    // Another code touches no held value.
    var(param::T490_1_26a8_CW) = 2.0;
    std::fill(held, held + Network::kHeldRelationCount, true);
    evaluate();
    for (int i = 0; i < Network::kHeldRelationCount; ++i) EXPECT_TRUE(held[i]) << i;
    std::fill(held, held + Network::kHeldRelationCount, false);
}

// ---------------------------------------------------------------------------
// Generators
// ---------------------------------------------------------------------------

TEST_F(NetworkEquations, AtZeroRotorAngleTheMachineAxesAreTheNetworkAxes) {
    const auto& g = row(tables::initnet_generators, "gen8_1_25f5");
    cse(g.cse_c) = 1.0;
    cse(g.cse_s) = 0.0;
    evaluate();
    EXPECT_EQ(var(g.bus_vr), var(g.uq));
    EXPECT_EQ(var(g.bus_vi), -var(g.ud));
    EXPECT_EQ(var(g.p_ir), -var(g.iq) * var(g.M_b) / var(g.S_b));
    EXPECT_EQ(var(g.p_ii), var(g.id) * var(g.M_b) / var(g.S_b));
}

TEST_F(NetworkEquations, ATransientReactanceEqualToTheLeakageFailsInTheFirstFluxStep) {
    const auto& g = row(tables::initnet_generators, "gen8_1_25f5");
    var(g.Xpq) = var(g.Xl);
    expectTexts(failureOfEvaluation(),
                "gen8_1_25f5.machine.Epd * (gen8_1_25f5.machine.Xl - gen8_1_25f5.machine.Xppq) - "
                "(gen8_1_25f5.machine.Xpq - gen8_1_25f5.machine.Xppq) * gen8_1_25f5.machine.PSIkq",
                "gen8_1_25f5.machine.Xpq - gen8_1_25f5.machine.Xl");
}

// The saturation of every generator's two field-current residuals, through
// the exponent the initial equations compute (the reduced generators) or the
// quadratic curve (the full ones): with the transient and field terms zeroed,
// the d-axis residual is -F(PSIpp) PSIppd and the q-axis one
// -(Xq - Xl) PSIppq F(PSIpp) / (Xd - Xl), and F passes through S10 at 1.0
// and S12 at 1.2.
TEST_F(NetworkEquations, EverySaturationLawPassesThroughBothPointsOfItsCurve) {
    for (const auto& g : tables::initnet_generators) {
        const double S10 = g.quadratic ? 0.083 : 0.09, S12 = g.quadratic ? 0.419 : 0.38;
        var(g.S10) = S10;
        var(g.S12) = S12;
        auto f = failureOf([] {
            initial_function_blocks_0_98();
            initialNetworkCommonSubexpressions();
        });
        ASSERT_EQ(f, nullptr) << g.name << ": " << f->message();
        var(g.id) = var(g.iq) = 0.0;
        var(g.Epd) = var(g.Epq) = var(g.PSIkd) = var(g.PSIkq) = 0.0;
        var(g.XadIfd) = var(g.XaqIlq) = 0.0;
        var(g.PSIppd) = var(g.PSIppq) = 1.0;
        const double q = (var(g.Xq) - var(g.Xl)) / (var(g.Xd) - var(g.Xl));
        for (const auto& [flux, F] : {std::pair{1.0, S10}, std::pair{1.2, S12}}) {
            var(g.PSIpp) = flux;
            EXPECT_NEAR(generatorDAxisResidual(g), -F, 1e-15) << g.name << " at " << flux;
            EXPECT_NEAR(generatorQAxisResidual(g), -q * F, 1e-15) << g.name << " at " << flux;
        }
        // No saturation below the curve's knee, none at all without S10.
        var(g.PSIpp) = 0.5;
        if (g.quadratic) {
            EXPECT_EQ(generatorDAxisResidual(g), 0.0) << g.name;
        }
        var(g.S10) = 0.0;
        var(g.PSIpp) = 1.2;
        EXPECT_EQ(generatorDAxisResidual(g), 0.0) << g.name;
        EXPECT_EQ(generatorQAxisResidual(g), 0.0) << g.name;
        var(g.S10) = S10;
    }
    // The quadratic curve with S10 = 1.2 S12 has its knee at infinity: the
    // knee's division fails.
    const auto& g1 = row(tables::initnet_generators, "gen1_1_25d4");
    var(g1.S12) = 0.25;
    var(g1.S10) = 1.2 * 0.25;
    var(g1.PSIpp) = 1.0;
    auto failure = recoverableFailure([&] { generatorDAxisResidual(g1); });
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->error_code(), 42);
    EXPECT_NE(failure->message().find("(0.2) / (-1.0 + "), std::string::npos) << failure->message();
}

// ---------------------------------------------------------------------------
// The three-phase transformer, line and wye load
// ---------------------------------------------------------------------------

TEST_F(NetworkEquations,
       TransformerSelectorsAreTruncatedAndSequenceAdmittancesUnusedWithModelType0) {
    var(param::transformer_MT1_Connection) = 3.0;
    const std::vector<double> reference = evaluate();
    var(param::transformer_MT1_Connection) = 3.9;
    var(param::transformer_MT1_G_1) = 5.0;
    var(param::transformer_MT1_B_0) = -2.0;
    EXPECT_EQ(evaluate(), reference);
    var(param::transformer_MT1_Connection) = -0.5;  // acts as 0, Yg-Yg
    const std::vector<double> ygyg = evaluate();
    var(param::transformer_MT1_Connection) = 0.0;
    EXPECT_EQ(evaluate(), ygyg);
    EXPECT_NE(ygyg, reference);
}

TEST_F(NetworkEquations, WyeLoadFactorsOfBothModelTypes) {
    const auto& A = tables::network_wye_phases[0];
    evaluate();
    for (const auto& phase : tables::network_wye_phases)
        EXPECT_EQ(var(phase.CoefInEffect), 1.0) << phase.phase;
    // The powers that the power form tears: the set powers on the phase base.
    const double S_p = var(A.S_p);
    EXPECT_NEAR(S_p, 1e8 / 3, 1e-6);
    const auto& B = tables::network_wye_phases[1];
    const auto& C = tables::network_wye_phases[2];
    EXPECT_EQ(var(B.P), var(B.P_set) * 1.0 / S_p);
    EXPECT_EQ(var(C.Q), 0.0);
    if constexpr (kHasThreePhaseBus)
        EXPECT_EQ(var(A.P), var(A.P_set) * 1.0 / S_p);
    else
        EXPECT_EQ(var(A.Q), 0.0);
    EXPECT_NEAR(var(B.P), 0.03, 1e-15);
    // The ZIP model: all constant power in phase A gives the factor 1.
    var(param::wyeLoad_3Ph1_ModelType) = 1.0;
    var(A.A_p) = 100.0;
    var(A.B_p) = 0.0;
    var(A.C_p) = 0.0;
    evaluate();
    EXPECT_EQ(var(A.CoefInEffect), 1.0);
    EXPECT_EQ(var(B.CoefInEffect), var(B.Coef));
}

TEST_F(NetworkEquations, TheLinesShuntConductanceSitsInEveryPhasePair) {
    for (const auto& e : tables::network_line3ph_elements)
        var(e.Gser) = var(e.Bser) = var(e.Bsht) = 0.0;
    for (const auto& phase : tables::network_wye_phases) {
        var(phase.vr) = var(phase.vi) = var(phase.in_r) = var(phase.in_i) = 0.0;
    }
    var(tables::network_wye_phases[0].vr) = 1.0;
    const std::vector<double> res = evaluate();
    for (const auto& phase : tables::network_wye_phases) {
        EXPECT_EQ(var(phase.ir), -1.1102230246251565e-16) << phase.phase;
        EXPECT_EQ(var(phase.ii), 0.0) << phase.phase;
        EXPECT_EQ(var(phase.trafo_ii), 0.0) << phase.phase;
    }
    EXPECT_EQ(var(alg::transformer_MT1_B_ir), 0.0);
    EXPECT_EQ(var(alg::transformer_MT1_C_ir), 0.0);
    EXPECT_EQ(res[42], -var(alg::transformer_MT1_A_ir));
}

// The line as a pi section with coupled phases: the currents flowing into it
// are Iin = (Yser + Ysht) Vin - Yser Vout and Iout = (Yser + Ysht) Vout -
// Yser Vin, Yser = Gser + j Bser, Ysht = z + j Bsht; the load's currents are
// -Iout, the transformer's secondary currents -Iin, and res[42] is the phase
// A real part of -Iin less the transformer's own current.
TEST_F(NetworkEquations, TheThreePhaseLineIsAPiSectionOfCoupledPhases) {
    using C = std::complex<double>;
    const double G[6] = {0.8, -0.3, -0.2, 0.9, -0.25, 0.7};  // aa ab ac bb bc cc
    const double B[6] = {-9.0, 2.5, 1.5, -8.0, 2.0, -10.0};
    const double S[6] = {0.05, -0.01, -0.02, 0.04, -0.015, 0.06};
    const int pair[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
    C Yser[3][3], Ysht[3][3];
    for (const auto& e : tables::network_line3ph_elements) {
        const int k = pair[e.phase - 1][e.other - 1];
        var(e.Gser) = G[k];
        var(e.Bser) = B[k];
        var(e.Bsht) = S[k];
        Yser[e.phase - 1][e.other - 1] = C(G[k], B[k]);
        Ysht[e.phase - 1][e.other - 1] = C(e.Gsht, S[k]);
    }
    const C Vin[3] = {C(1.02, -0.05), C(-0.55, -0.86), C(-0.47, 0.91)};
    const C Vout[3] = {C(0.97, -0.08), C(-0.53, -0.82), C(-0.44, 0.87)};
    for (int p = 0; p < 3; ++p) {
        const auto& phase = tables::network_wye_phases[p];
        var(phase.in_r) = Vin[p].real(), var(phase.in_i) = Vin[p].imag();
        var(phase.vr) = Vout[p].real(), var(phase.vi) = Vout[p].imag();
    }
    const std::vector<double> res = evaluate();
    C Iin[3], Iout[3];
    for (int p = 0; p < 3; ++p) {
        for (int k = 0; k < 3; ++k) {
            Iin[p] += (Yser[p][k] + Ysht[p][k]) * Vin[k] - Yser[p][k] * Vout[k];
            Iout[p] += (Yser[p][k] + Ysht[p][k]) * Vout[k] - Yser[p][k] * Vin[k];
        }
    }
    for (int p = 0; p < 3; ++p) {
        const auto& phase = tables::network_wye_phases[p];
        EXPECT_NEAR(var(phase.ir), -Iout[p].real(), 1e-13) << phase.phase;
        EXPECT_NEAR(var(phase.ii), -Iout[p].imag(), 1e-13) << phase.phase;
        if (p > 0) {  // phase A's is the transformer's own
            EXPECT_NEAR(var(phase.trafo_ir), -Iin[p].real(), 1e-13) << phase.phase;
        }
        EXPECT_NEAR(var(phase.trafo_ii), -Iin[p].imag(), 1e-13) << phase.phase;
    }
    EXPECT_NEAR(res[42], -Iin[0].real() - var(alg::transformer_MT1_A_ir), 1e-13);
}

TEST_F(NetworkEquations, AZeroPhaseBaseFailsInTheFirstPowerForm) {
    var(param::wyeLoad_3Ph1_S_p) = 0.0;
    const std::string message = failureOfEvaluation();
    if constexpr (kHasThreePhaseBus)
        expectTexts(message, "wyeLoad_3Ph1.Coef[1,3] * wyeLoad_3Ph1.Q_c", "wyeLoad_3Ph1.S_p");
    else
        expectTexts(message, "wyeLoad_3Ph1.Coef[1,1] * wyeLoad_3Ph1.Q_a", "wyeLoad_3Ph1.S_p");
}

}  // namespace
