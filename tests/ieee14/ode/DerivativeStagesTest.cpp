// The block routines of the chunks of continuous-simulation blocks 114 to
// 266, through the chunks: the machines' state equations at the stated
// values, the time-constant replacement of the lags' state equations, the
// scale of the transfer functions' state equations and outputs, the
// ramp-tracking filter at its stated values and at rest, the reinitialisation
// conditions with the state reset they trigger, the saturation of the
// machines and exciters through their points, and the limited lags' outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/ieee14/src/setup/EntryPoints.h"
#include "tests/ieee14/ode/DerivativeChunksFixture.h"

namespace {

using namespace ieee14;
using namespace ieee14::tables;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

using DerivativeStages = DerivativeChunksFixture;

// Equal, NaN equal to NaN.
bool same(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

// ---------------------------------------------------------------------------
// Machines
// ---------------------------------------------------------------------------

// gen1 (H = 2.05, D = 0) with PMECH = 1.0, w = 0.01 and Te = 0.9: the
// quotient 0.9900990099009901 less Te, halved, over H.
TEST_F(DerivativeStages, SwingEquationAtTheStatedPoint) {
    ASSERT_EQ(var(param::gen1_1_25d4_machine_H), 2.05);
    ASSERT_EQ(var(param::gen1_1_25d4_machine_D), 0.0);
    ASSERT_TRUE(runFirst());  // gen1's governor and torque, then set here
    var(alg::gen1_1_25d4_governor_PMECH) = 1.0;
    var(state::gen1_1_25d4_machine_w) = 0.01;
    var(alg::gen1_1_25d4_machine_Te) = 0.9;
    ASSERT_TRUE(runSecond());
    EXPECT_EQ(der(state::gen1_1_25d4_machine_w), 0.021975368268534166);

    // Every machine, with the mechanical power its own equation reads: the
    // first chunk holds gen2's and gen3's, the second the others'.
    auto setPoint = [&] {
        for (const auto& r : ode_machine_derivatives) {
            var(r.H) = 2.05;
            var(r.D) = 0.0;
            var(r.PMECH) = 1.0;
            var(r.w) = 0.01;
            var(r.Te) = 0.9;
        }
    };
    setPoint();
    ASSERT_TRUE(runFirst());
    setPoint();
    ASSERT_TRUE(runSecond());
    for (const auto& r : ode_machine_derivatives) {
        EXPECT_EQ(der(r.w), 0.021975368268534166) << r.wBlock;
    }
    // At nominal speed with the mechanical power equal to the torque.
    for (const auto& r : ode_machine_derivatives) var(r.w) = 0.0, var(r.PMECH) = var(r.Te) = 0.7;
    ASSERT_TRUE(runFirst());
    for (const auto& r : ode_machine_derivatives) var(r.PMECH) = var(r.Te) = 0.7;
    ASSERT_TRUE(runSecond());
    for (const auto& r : ode_machine_derivatives) {
        EXPECT_EQ(der(r.w), 0.0) << r.wBlock;
        EXPECT_EQ(der(r.delta), 0.0) << r.deltaBlock;
    }
}

// (2 pi fn) w with the product 2 pi fn first: 113.09733552923254 at fn = 60,
// w = 0.3 (fn w first would give 113.09733552923255).
TEST_F(DerivativeStages, RotorAngleRate) {
    for (const auto& r : ode_machine_derivatives) {
        ASSERT_EQ(var(r.fn), 60.0);
        var(r.w) = 0.3;
    }
    ASSERT_TRUE(run());
    for (const auto& r : ode_machine_derivatives) {
        EXPECT_EQ(der(r.delta), 113.09733552923254) << r.deltaBlock;
    }
}

// The rotor fluxes' driving terms form the sum before subtracting the flux:
// 1 + 1e-16 rounds to 1, so the derivative is exactly 0 (the text's grouping
// would give 2^-53); -XaqIlq of +0 is -0.
TEST_F(DerivativeStages, RotorFluxAndTransientVoltageEquations) {
    for (const auto& r : ode_machine_derivatives) {
        var(r.Epq) = 1.0;
        var(r.Xl) = 0.5;
        var(r.Xpd) = 0.25;
        var(r.id) = 4e-16;
        var(r.PSIkd) = 1.0;
        var(r.Tppd0) = 1.0;
    }
    ASSERT_TRUE(run());
    for (const auto& r : ode_machine_derivatives) EXPECT_EQ(der(r.PSIkd), 0.0) << r.PSIkdBlock;
    for (const auto& r : ode_machine_derivatives) {
        var(r.Epd) = 1.0;
        var(r.Xpq) = 0.5;
        var(r.Xl) = 0.25;
        var(r.Xpd) = 0.1;  // not Xl
        var(r.iq) = 4e-16;
        var(r.PSIkq) = 1.0;
        var(r.Tppq0) = 1.0;
    }
    ASSERT_TRUE(run());
    for (const auto& r : ode_machine_derivatives) EXPECT_EQ(der(r.PSIkq), 0.0) << r.PSIkqBlock;
    // gen2's and gen3's XaqIlq come from an earlier chunk, the others' from
    // the first of these two.
    for (const auto& r : ode_machine_derivatives) var(r.XaqIlq) = 0.0;
    ASSERT_TRUE(runFirst());
    for (const auto& r : ode_machine_derivatives) var(r.XaqIlq) = 0.0;
    ASSERT_TRUE(runSecond());
    for (const auto& r : ode_machine_derivatives) {
        EXPECT_EQ(der(r.Epd), 0.0) << r.EpdBlock;
        EXPECT_TRUE(std::signbit(der(r.Epd))) << r.EpdBlock;
    }
}

// The d-axis field current of a machine row with the saturation term `term`.
double fieldCurrent(const ode_machine_outputs_row& r, double term) {
    const double Xd = var(r.Xd), Xpd = var(r.Xpd), Xppd = var(r.Xppd), Xl = var(r.Xl);
    const double id = var(r.id);
    const double Nd = ((Xpd - Xppd) * ((var(r.Epq) + (Xl - Xpd) * id) - var(r.PSIkd))) * (Xd - Xpd);
    return ((term + id * (Xd - Xpd)) + var(r.Epq)) + Nd / ((Xpd - Xl) * (Xpd - Xl));
}
double unsaturatedFieldCurrent(const ode_machine_outputs_row& r) {
    return fieldCurrent(r, 0.0);
}

// gen1 (quadratic), gen6 and gen8 (power of the flux) saturate through
// (1.0, S10) and (1.2, S12); the quadratic curve is zero below its knee, the
// power exactly S10 at 1.0.
TEST_F(DerivativeStages, MachinesSaturateThroughTheirTwoPoints) {
    for (const ode_machine_outputs_row& r : ode_machine_outputs) {
        if (!inChunks(r.dBlock)) continue;
        SCOPED_TRACE(r.dBlock);
        var(r.PSIppq) = 0.0;
        for (double flux : {1.0, 1.2}) {
            var(r.PSIppd) = flux;
            ASSERT_TRUE(runFirst());
            ASSERT_EQ(var(r.PSIpp), flux);
            const double S = flux == 1.0 ? var(r.S10) : var(r.S12);
            const double term = var(r.XadIfd) - unsaturatedFieldCurrent(r);
            EXPECT_NEAR(term, S * flux, 1e-14) << flux;
            if (r.exponent >= 0 && flux == 1.0) {  // PSIpp^n is exactly 1
                EXPECT_EQ(var(r.XadIfd), fieldCurrent(r, var(r.S10) * 1.0));
            }
        }
        var(r.PSIppd) = 0.5;
        ASSERT_TRUE(runFirst());
        if (r.exponent < 0) {
            EXPECT_EQ(var(r.XadIfd), unsaturatedFieldCurrent(r));
        }
        // A zero flux: no saturation term in either law.
        var(r.PSIppd) = 0.0;
        ASSERT_TRUE(runFirst());
        EXPECT_EQ(var(r.XadIfd), unsaturatedFieldCurrent(r));
    }
}

// gen1's quadratic saturation under the sound rule: a zero S12 (either sign)
// or S10 switches it off, with no failure where the model's own rule divides
// by zero; a NaN S12 makes it NaN, also without a failure.
TEST_F(DerivativeStages, AZeroSaturationFactorSwitchesGen1sSaturationOff) {
    const double S10 = var(param::gen1_1_25d4_machine_S10);
    const double S12 = var(param::gen1_1_25d4_machine_S12);
    var(alg::gen1_1_25d4_machine_PSIppd) = 1.3;
    const ode_machine_outputs_row* row = nullptr;
    for (const auto& r : ode_machine_outputs) {
        if (r.dBlock == 120) row = &r;
    }
    ASSERT_NE(row, nullptr);
    for (double zeroS12 : {0.0, -0.0}) {
        var(param::gen1_1_25d4_machine_S10) = S10;
        var(param::gen1_1_25d4_machine_S12) = zeroS12;
        ASSERT_TRUE(runFirst());
        EXPECT_EQ(var(alg::gen1_1_25d4_machine_XadIfd), unsaturatedFieldCurrent(*row)) << zeroS12;
    }
    var(param::gen1_1_25d4_machine_S12) = nan;
    EXPECT_EQ(failureOf([&] { runFirst(); }), nullptr);
    EXPECT_TRUE(std::isnan(var(alg::gen1_1_25d4_machine_XadIfd)));
    EXPECT_TRUE(std::isnan(var(alg::gen1_1_25d4_machine_XaqIlq)));
    var(param::gen1_1_25d4_machine_S10) = 0.0;
    var(param::gen1_1_25d4_machine_S12) = S12;
    ASSERT_TRUE(runFirst());
    EXPECT_EQ(var(alg::gen1_1_25d4_machine_XadIfd), unsaturatedFieldCurrent(*row));
}

// ---------------------------------------------------------------------------
// Exciters
// ---------------------------------------------------------------------------

// gen6's and gen8's saturation factor through (E1, SE1) and (E2, SE2), zero at
// and below the knee, at zero and negative outputs; SE1 = 0 or SE2 = 0 switch
// it off.
TEST_F(DerivativeStages, ExcitersSaturateThroughTheirTwoPoints) {
    int rows = 0;
    for (const ode_exciter_saturations_row& r : ode_exciter_saturations) {
        if (!inChunks(r.block)) continue;
        ++rows;
        SCOPED_TRACE(r.block);
        for (bool second : {false, true}) {
            var(r.u) = second ? var(r.E2) : var(r.E1);
            ASSERT_TRUE(runFirst());
            EXPECT_NEAR(var(r.output), second ? var(r.SE2) : var(r.SE1), 1e-14);
        }
        for (double below : {0.5, 0.0, -1.0}) {
            var(r.u) = below;
            ASSERT_TRUE(runFirst());
            EXPECT_EQ(var(r.output), 0.0) << below;
        }
        var(r.u) = var(r.E2);
        for (ParameterIndex off : {r.SE1, r.SE2}) {
            const double kept = var(off);
            var(off) = 0.0;
            ASSERT_TRUE(runFirst());
            EXPECT_EQ(var(r.output), 0.0);
            var(off) = kept;
        }
    }
    EXPECT_EQ(rows, 2);
}

// The limited lags' outputs (exciters' regulators, gen1's governor) and the
// exciters' transducers: K * input while |T| <= 2^-53, else the state; then
// the state's derivative with 1000.0 for T < 2^-53 (signed, strict).
TEST_F(DerivativeStages, LagsOutputsAndStateEquationsTestTheirTimeConstantsApart) {
    struct Case {
        double T;
        bool outputBypassed;  // |T| <= 2^-53
        double coefficient;   // of the state equation; NaN: T itself (NaN)
    };
    for (const Case& c :
         {Case{0.0, true, 1000.0}, Case{0x1p-53, true, 0x1p-53}, Case{-0.5, false, 1000.0},
          Case{-1e-16, true, 1000.0}, Case{0x1p-52, false, 0x1p-52}, Case{nan, false, nan}}) {
        SCOPED_TRACE(c.T);
        for (const auto& r : ode_lags) var(r.T) = c.T;
        for (const auto& r : ode_lag_derivatives) var(r.T) = c.T;
        eventHandling();
        ASSERT_TRUE(run());
        for (const auto& r : ode_lags) {
            if (!inChunks(r.block)) continue;
            double v = c.outputBypassed ? var(r.K) * var(r.input) : var(r.state);
            if (r.outMax.i >= 0) {
                const double m = var(r.outMax) >= v ? v : var(r.outMax);
                v = m >= var(r.outMin) ? m : var(r.outMin);
            }
            EXPECT_EQ(var(r.output), v) << "lag output of block " << r.block;
        }
        for (const auto& r : ode_lag_derivatives) {
            const double rhs = var(r.K) * var(r.input) - var(r.state);
            EXPECT_TRUE(same(der(r.state), rhs / c.coefficient))
                << "state equation of block " << r.block << ": " << der(r.state);
        }
    }
}

// The limiter clamp of the limited lags: upper bound first, NaN gives outMax,
// crossed bounds give outMin.
TEST_F(DerivativeStages, LimitedLagOutputsClampUpperBoundFirst) {
    struct Case {
        double x, outMax, outMin, y;
    };
    for (const Case& c :
         {Case{7.0, 5.0, -6.0, 5.0}, Case{-7.0, 5.0, -6.0, -6.0}, Case{nan, 5.0, -6.0, 5.0},
          Case{0.5, 0.0, 1.0, 1.0}, Case{-3.0, 0.0, 1.0, 1.0}, Case{2.0, 2.0, 2.0, 2.0}}) {
        SCOPED_TRACE(c.x);
        int rows = 0;
        for (const auto& r : ode_lags) {
            if (!inChunks(r.block) || r.outMax.i < 0) continue;
            ++rows;
            var(r.T) = 0.5;
            var(r.state) = c.x;
            var(r.outMax) = c.outMax;
            var(r.outMin) = c.outMin;
        }
        EXPECT_EQ(rows, 4);
        eventHandling();
        ASSERT_TRUE(runFirst());
        for (const auto& r : ode_lags) {
            if (!inChunks(r.block) || r.outMax.i < 0) continue;
            EXPECT_EQ(var(r.output), c.y) << r.block;
        }
    }
}

// gen1's transducer with the shipped T_R = 0: (1.0 v - state) / 1000.0.
TEST_F(DerivativeStages, Gen1sTransducerRunsWithTheReplacedTimeConstant) {
    ASSERT_EQ(var(param::gen1_1_25d4_exciter_TransducerDelay_T), 0.0);
    ASSERT_EQ(var(param::gen1_1_25d4_exciter_TransducerDelay_K), 1.0);
    ASSERT_TRUE(run());
    EXPECT_EQ(
        der(state::gen1_1_25d4_exciter_TransducerDelay_state),
        (1.0 * var(alg::BUS1_24aa_v) - var(state::gen1_1_25d4_exciter_TransducerDelay_state)) /
            1000.0);
}

// A time constant changed between events: the replacement follows only at the
// next refresh, while the value in the chosen branch is read at once.
TEST_F(DerivativeStages, TheReplacementFollowsTheTimeConstantOnlyWhenRefreshed) {
    double& T = var(param::gen2_1_25dc_pss_SimpleLag1_T);
    const double& rate = der(state::gen2_1_25dc_pss_SimpleLag1_state);
    auto rhs = [&] {
        return var(param::gen2_1_25dc_pss_SimpleLag1_K) *
                   var(alg::gen2_1_25dc_pss_derivativeLag1_y) -
               var(state::gen2_1_25dc_pss_SimpleLag1_state);
    };
    T = 0.0;
    eventHandling();
    ASSERT_TRUE(runFirst());
    EXPECT_EQ(rate, rhs() / 1000.0);
    T = 0.4;
    flagsClear();
    ASSERT_TRUE(runFirst());
    EXPECT_EQ(rate, rhs() / 1000.0) << "kept between events";
    initialising();
    ASSERT_TRUE(runFirst());
    EXPECT_EQ(rate, rhs() / 0.4) << "refreshed by the initial flag";
    T = 0.8;
    flagsClear();
    ASSERT_TRUE(runFirst());
    EXPECT_EQ(rate, rhs() / 0.8) << "the new time constant at once";
}

// The exciters' rate-feedback lag has no replacement: a zero time constant is
// a zero coefficient. With a vanishing right-hand side the old derivative
// stays and one warning names the equation, until a solve succeeds.
TEST_F(DerivativeStages, ARateFeedbackLagWithAZeroTimeConstant) {
    var(param::gen6_1_25ed_exciter_derivativeLag_T) = 0.0;
    var(state::gen6_1_25ed_exciter_derivativeLag_x) =
        var(state::gen6_1_25ed_exciter_rotatingExciter_sISO_y);
    double& rate = der(state::gen6_1_25ed_exciter_derivativeLag_x);
    double& feedback = var(alg::gen6_1_25ed_exciter_sum3_u2);
    rate = feedback = 42.0;
    const std::string warning =
        "No unique solution when solving for der(gen6_1_25ed.exciter.derivativeLag.x) in "
        "linear equation gen6_1_25ed.exciter.derivativeLag.T * "
        "der(gen6_1_25ed.exciter.derivativeLag.x) = "
        "gen6_1_25ed.exciter.rotatingExciter.sISO.y - gen6_1_25ed.exciter.derivativeLag.x";
    ASSERT_TRUE(run());
    ASSERT_TRUE(run());
    EXPECT_EQ(rate, 42.0);
    EXPECT_EQ(feedback, 42.0);  // the output's equation has the same coefficient
    EXPECT_EQ(logged(warning), 1u);
    var(param::gen6_1_25ed_exciter_derivativeLag_T) = 1.0;
    ASSERT_TRUE(run());
    var(param::gen6_1_25ed_exciter_derivativeLag_T) = 0.0;
    ASSERT_TRUE(run());
    EXPECT_EQ(logged(warning), 2u);
}

// ---------------------------------------------------------------------------
// Transfer functions
// ---------------------------------------------------------------------------

// The scale of every transfer function's state in these chunks (state
// equations, the governor's and the filters' outputs): a[2] only while a[2] >
// 100 * 2^-53 * |(a[1], a[2])|, strictly.
TEST_F(DerivativeStages, TransferFunctionsScaleTheirStatesByA2OnlyAboveTheThreshold) {
    struct Case {
        double a1, a2, scale;
    };
    const double threshold = 1.1102230246251565e-14;
    for (const Case& c : {Case{0.1, 1.0, 1.0}, Case{0.5, 2.0, 2.0}, Case{1.0, threshold, 1.0},
                          Case{1.0, std::nextafter(threshold, 1.0), std::nextafter(threshold, 1.0)},
                          Case{1.0, 0.0, 1.0}, Case{1.0, -2.0, 1.0}, Case{1.0, nan, 1.0}}) {
        SCOPED_TRACE(c.a2);
        for (const auto& r : ode_transfer_derivatives) var(r.a1) = c.a1, var(r.a2) = c.a2;
        for (const auto& r : ode_transfer_functions) var(r.a1) = c.a1, var(r.a2) = c.a2;
        for (const auto& r : ode_ramp_filter_outputs) var(r.a1) = c.a1, var(r.a2) = c.a2;
        for (const auto& r : ode_ramp_filter_leads) var(r.a1) = c.a1, var(r.a2) = c.a2;
        eventHandling();
        ASSERT_TRUE(run());
        for (const auto& r : ode_transfer_derivatives) {
            const double expected = (c.scale * var(r.input) - c.a2 * var(r.xScaled)) / c.a1;
            EXPECT_TRUE(same(der(r.xScaled), expected)) << "block " << r.block;
        }
        for (const auto& r : ode_ramp_filter_outputs) {
            if (!inChunks(r.block)) continue;
            EXPECT_EQ(var(r.output), (var(r.b1) * var(r.xScaled)) / c.scale) << r.block;
        }
        for (const auto& r : ode_ramp_filter_leads) {
            const double y = (var(r.b1) * var(r.input)) / c.a1 +
                             (var(r.xScaled) * (var(r.b2) - (var(r.b1) * c.a2) / c.a1)) / c.scale;
            EXPECT_TRUE(same(var(r.output), y)) << r.block;
        }
        for (const auto& r : ode_transfer_functions) {
            if (!inChunks(r.tfBlock)) continue;
            const double y = (var(r.b1) * var(r.input)) / c.a1 +
                             (var(r.xScaled) * (var(r.b2) - (var(r.b1) * c.a2) / c.a1)) / c.scale;
            EXPECT_TRUE(same(var(r.tfOutput), y)) << r.tfBlock;
        }
    }
}

// The condition persists, not the scale: a new a[2] is the scale at once
// while the stored condition holds, and is ignored while it does not.
TEST_F(DerivativeStages, TheScaleConditionPersistsBetweenEvents) {
    double& a2 = var(param::gen1_1_25d4_governor_imLeadLag_TF_a_2);
    const double a1 = var(param::gen1_1_25d4_governor_imLeadLag_TF_a_1);
    auto rate = [&](double scale) {
        return (scale * var(alg::gen1_1_25d4_governor_simpleLagLim_y) -
                a2 * var(state::gen1_1_25d4_governor_imLeadLag_TF_x_scaled_1)) /
               a1;
    };
    a2 = 2.0;
    eventHandling();
    ASSERT_TRUE(run());
    EXPECT_EQ(der(state::gen1_1_25d4_governor_imLeadLag_TF_x_scaled_1), rate(2.0));
    a2 = 5.0;
    flagsClear();
    ASSERT_TRUE(run());
    EXPECT_EQ(der(state::gen1_1_25d4_governor_imLeadLag_TF_x_scaled_1), rate(5.0));
    a2 = -1.0;
    eventHandling();
    ASSERT_TRUE(run());
    a2 = 5.0;
    flagsClear();
    ASSERT_TRUE(run());
    EXPECT_EQ(der(state::gen1_1_25d4_governor_imLeadLag_TF_x_scaled_1), rate(1.0));
}

// The lead-lag's output stage of gen1's governor: K * input while T1 and T2
// differ by less than 2^-53, its transfer function still computed.
TEST_F(DerivativeStages, Gen1sGovernorLeadLagWithEqualTimeConstants) {
    var(param::gen1_1_25d4_governor_imLeadLag_T1) = var(param::gen1_1_25d4_governor_imLeadLag_T2);
    var(alg::gen1_1_25d4_governor_imLeadLag_TF_y) = 1234.5;
    ASSERT_TRUE(runFirst());
    EXPECT_EQ(var(alg::gen1_1_25d4_governor_imLeadLag_y),
              var(param::gen1_1_25d4_governor_imLeadLag_K) *
                  var(alg::gen1_1_25d4_governor_simpleLagLim_y));
    EXPECT_NE(var(alg::gen1_1_25d4_governor_imLeadLag_TF_y), 1234.5);
}

// The ramp-tracking filters with the shipped parameters, (1 + 0.5 s) /
// (1 + 0.1 s)^5: TF2[1] at u = 1 gives y = 5 and x' = 10 from x = 0, y = 1
// and x' = 0 from x = 1; a TF1 stage gives y = x. At rest (every state equal
// to the input) every derivative vanishes and every output is the input.
TEST_F(DerivativeStages, RampTrackingFiltersAtTheStatedPointsAndAtRest) {
    // Each filter (the table of their leading stages names them): its input,
    // its six stages' states and the outputs of the first four.
    struct Filter {
        std::string name;
        double *input, *x[6], *y[4], a1, b1;
    };
    const char* const stages[] = {"TF2[1]", "TF1[1]", "TF1[2]", "TF1[3]", "TF1[4]", "TF1[5]"};
    std::vector<Filter> filters;
    for (const auto& r : ode_ramp_filter_leads) {
        const std::string f = names().prefixOf(r.a1, ".TF2[1].a[1]");
        Filter filter{f, &names().element(f + ".TF2[1].u"), {}, {}, var(r.a1), var(r.b1)};
        for (int k = 0; k < 6; ++k) {
            filter.x[k] = &names().element(f + "." + stages[k] + ".x_scaled[1]");
            if (k < 4) filter.y[k] = &names().element(f + "." + stages[k] + ".y");
        }
        filters.push_back(filter);
    }
    ASSERT_FALSE(filters.empty());
    auto derOf = [&](double* x) -> double& { return sim->statesDerivatives[x - sim->states]; };
    for (const Filter& f : filters) {
        SCOPED_TRACE(f.name);
        ASSERT_EQ(f.a1, 0.1);
        ASSERT_EQ(f.b1, 0.5);
        *f.input = 1.0;
        *f.x[0] = 0.0;
        *f.x[1] = 2.0;
        ASSERT_TRUE(run());
        EXPECT_EQ(*f.y[0], 5.0);
        EXPECT_EQ(derOf(f.x[0]), 10.0);
        EXPECT_EQ(*f.y[1], 2.0);
        *f.x[0] = 1.0;
        ASSERT_TRUE(run());
        EXPECT_EQ(*f.y[0], 1.0);
        EXPECT_EQ(derOf(f.x[0]), 0.0);

        *f.input = 0.7;
        for (double* x : f.x) *x = 0.7;
        ASSERT_TRUE(run());
        for (double* x : f.x) EXPECT_NEAR(derOf(x), 0.0, 1e-13) << x - sim->states;
        for (double* y : f.y) EXPECT_NEAR(*y, 0.7, 1e-14) << y - sim->algebraics;

        // The last stage's state reaches only its own derivative.
        ASSERT_TRUE(run());
        const std::vector<double> algebraics(sim->algebraics, sim->algebraics + kAlgebraicCount);
        const std::vector<double> derivatives(sim->statesDerivatives,
                                              sim->statesDerivatives + kStateCount);
        *f.x[5] = 0.2;
        ASSERT_TRUE(run());
        for (int k = 0; k < kAlgebraicCount; ++k) {
            EXPECT_EQ(sim->algebraics[k], algebraics[k]) << k;
        }
        const long last = f.x[5] - sim->states;
        for (int k = 0; k < kStateCount; ++k) {
            if (k == last) continue;
            EXPECT_EQ(sim->statesDerivatives[k], derivatives[k]) << k;
        }
        EXPECT_NE(derOf(f.x[5]), derivatives[last]);
    }
}

// ---------------------------------------------------------------------------
// Reinitialisation conditions
// ---------------------------------------------------------------------------

class Reinitialisation : public DerivativeChunksFixture {
protected:
    // Every limited lag with K = 0 (it drives its state towards 0) and the
    // limits -2 and 2.
    void SetUp() override {
        DerivativeChunksFixture::SetUp();
        for (const auto& r : ode_when_conditions) {
            var(r.K) = 0.0;
            var(r.limit) = r.upper ? 2.0 : -2.0;
        }
    }
    void setStates(double value) {
        for (const auto& r : ode_when_conditions) var(r.state) = value;
    }
    // The conditions, in table order.
    std::vector<double> conditions() const {
        std::vector<double> v;
        for (const auto& r : ode_when_conditions) v.push_back(var(r.condition));
        return v;
    }
    static std::vector<double> lowerUpper(double lower, double upper) {
        std::vector<double> v;
        for (const auto& r : ode_when_conditions) v.push_back(r.upper ? upper : lower);
        return v;
    }
};

TEST_F(Reinitialisation, AStateBeyondALimitThatTheLagDrivesFurtherOut) {
    EXPECT_EQ(ode_when_conditions_count, 14u);
    struct Case {
        double state, lower, upper;
    };
    for (const Case& c : {Case{3.0, 0.0, 1.0}, Case{2.0, 0.0, 0.0}, Case{0.0, 0.0, 0.0},
                          Case{-2.0, 0.0, 0.0}, Case{-3.0, 1.0, 0.0}, Case{nan, 0.0, 0.0}}) {
        SCOPED_TRACE(c.state);
        setStates(c.state);
        ASSERT_TRUE(runFirst());
        EXPECT_EQ(conditions(), lowerUpper(c.lower, c.upper));
    }
    // A lag that does not drive its state further out: K u - state exactly 0.
    setStates(3.0);
    for (const auto& r : ode_when_conditions) var(r.K) = 1.0;
    var(alg::gen2_1_25dc_exciter_sum3_y) = 3.0;  // an input of an earlier chunk
    ASSERT_TRUE(runFirst());
    EXPECT_EQ(var(alg::whenCondition13), 0.0);
    EXPECT_EQ(var(alg::whenCondition12), 0.0);
    // Crossed limits: both states beyond, the lag drives towards one side.
    for (const auto& r : ode_when_conditions) {
        var(r.K) = 0.0;
        var(r.limit) = r.upper ? -1.0 : 1.0;
    }
    setStates(0.5);
    ASSERT_TRUE(runFirst());
    EXPECT_EQ(conditions(), lowerUpper(0.0, 1.0));
}

// Outside event mode the conditions are not touched; in event mode without
// an event or the initialisation they come from the stored relations.
TEST_F(Reinitialisation, TheConditionsFollowTheRunFlags) {
    setStates(3.0);
    for (const auto& r : ode_when_conditions) var(r.condition) = 7.0;
    flagsClear();
    ASSERT_TRUE(runFirst());
    EXPECT_EQ(conditions(), lowerUpper(7.0, 7.0));
    eventHandling();
    ASSERT_TRUE(runFirst());
    EXPECT_EQ(conditions(), lowerUpper(0.0, 1.0));
    setStates(0.0);
    sim->discreteMode = 1;
    sim->inEventHandling = sim->initial = 0;
    ASSERT_TRUE(runFirst());
    EXPECT_EQ(conditions(), lowerUpper(0.0, 1.0)) << "relations kept";
    initialising();
    ASSERT_TRUE(runFirst());
    EXPECT_EQ(conditions(), lowerUpper(0.0, 0.0)) << "refreshed by the initial flag";
}

// $whenCondition1 rising in an event evaluation: functionODE's reset puts
// gen8's regulator state on outMax and reports the states as changed.
TEST_F(Reinitialisation, Gen8sUpperConditionRisingResetsItsStateToOutMax) {
    var(state::gen8_1_25f5_exciter_simpleLagLim_state) = 3.0;
    sim->eventData->algebraicsCopy[alg::whenCondition1.i] = 0.0;
    sim->eventData->algebraicsCopy[alg::whenCondition0.i] = 0.0;
    sim->statesReinitialized = 0;
    ASSERT_TRUE(runFirst());
    ASSERT_EQ(var(alg::whenCondition1), 1.0);
    applyStateResets();
    EXPECT_EQ(var(state::gen8_1_25f5_exciter_simpleLagLim_state),
              var(param::gen8_1_25f5_exciter_simpleLagLim_outMax));
    EXPECT_EQ(var(state::gen8_1_25f5_exciter_simpleLagLim_state), 2.0);
    EXPECT_EQ(sim->statesReinitialized, 1);
}

}  // namespace
