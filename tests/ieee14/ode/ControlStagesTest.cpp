// The controllers' blocks of the continuous-simulation equations, through the
// chunk of blocks 15 to 113: which test decides each bypass (lags bypass at a
// time constant of 2^-53, washouts and lead-lags only below it), limiters
// without memory, the ramp-tracking filter's end coefficient, the literal
// gains of the rate feedback, and the zero coefficients of scalar equations
// whose right-hand side vanishes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/ieee14/ode/SignalChunkFixture.h"

namespace {

using namespace ieee14;
using namespace ieee14::tables;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

using ControlStages = SignalChunkFixture;

double limitedLag(const ode_lags_row& r, double v) {
    if (r.outMax.i < 0) return v;
    const double m = var(r.outMax) >= v ? v : var(r.outMax);
    return m >= var(r.outMin) ? m : var(r.outMin);
}

TEST_F(ControlStages, LagsBypassAtTwoToTheMinus53AndWashoutsAndLeadLagsBelowIt) {
    struct Case {
        double T;
        bool lagBypassed, washoutBypassed;
    };
    for (const Case& c : {Case{0x1p-53, true, false}, Case{-1e-16, true, true},
                          Case{2e-16, false, false}, Case{nan, false, false}}) {
        SCOPED_TRACE(c.T);
        for (const auto& r : ode_lags) var(r.T) = c.T;
        for (const auto& r : ode_transfer_functions) {
            var(r.T1) = c.T;
            if (r.leadLag) var(r.T2) = 0.0;
        }
        ASSERT_TRUE(run());
        for (const auto& r : ode_lags) {
            if (!inChunk(r.block)) continue;
            const double v = c.lagBypassed ? var(r.K) * var(r.input) : var(r.state);
            EXPECT_EQ(var(r.output), limitedLag(r, v)) << "lag of block " << r.block;
        }
        for (const auto& r : ode_transfer_functions) {
            if (!inChunk(r.stageBlock)) continue;
            const double bypass = r.leadLag ? var(r.K) * var(r.input) : var(r.input);
            EXPECT_EQ(var(r.output), c.washoutBypassed ? bypass : var(r.tfOutput))
                << "stage of block " << r.stageBlock;
        }
    }
    // Equal lead and lag time constants.
    for (const auto& r : ode_transfer_functions) {
        if (r.leadLag) var(r.T1) = var(r.T2) = 0.3;
    }
    ASSERT_TRUE(run());
    for (const auto& r : ode_transfer_functions) {
        if (r.leadLag && inChunk(r.stageBlock)) {
            EXPECT_EQ(var(r.output), var(r.K) * var(r.input)) << r.stageBlock;
        }
    }
}

// The limiters compare at every evaluation, events or not; a NaN input
// passes.
TEST_F(ControlStages, LimitersSwitchBetweenEvaluationsWithoutAnEvent) {
    flagsClear();
    double& w = var(state::gen2_1_25dc_machine_w);
    const double uMax = var(param::gen2_1_25dc_pss_limiter1_uMax);
    const double uMin = var(param::gen2_1_25dc_pss_limiter1_uMin);
    ASSERT_LT(uMin, uMax);
    const double& out = var(alg::gen2_1_25dc_pss_derivativeLag_u);
    for (double speed : {std::nextafter(uMax, 1.0), uMax, std::nextafter(uMax, 0.0), uMin,
                         std::nextafter(uMin, -1.0), nan}) {
        SCOPED_TRACE(speed);
        w = speed;
        ASSERT_TRUE(run());
        if (speed > uMax) {
            EXPECT_EQ(out, uMax);
        } else if (speed < uMin) {
            EXPECT_EQ(out, uMin);
        } else if (std::isnan(speed)) {
            EXPECT_TRUE(std::isnan(out));
        } else {
            EXPECT_EQ(out, speed);
        }
    }
}

// The filter's output divides by a[2] only where a[2] outweighs
// 1.1102230246251565e-14 times |(a[1], a[2])|.
TEST_F(ControlStages, TheFilterOutputDividesByA2OnlyWhereItIsLargeEnough) {
    const ode_ramp_filter_outputs_row& r = ode_ramp_filter_outputs[1];  // generator 1
    ASSERT_EQ(r.block, 96);
    var(r.b1) = 3.0;
    var(r.xScaled) = 0.7;
    var(r.a1) = 1.0;
    for (double a2 : {0.0, -2.0, nan, 1e-14}) {
        SCOPED_TRACE(a2);
        var(r.a2) = a2;
        ASSERT_TRUE(run());
        EXPECT_EQ(var(r.output), 3.0 * 0.7);
    }
    var(r.a1) = 0.5;
    var(r.a2) = 2.0;
    ASSERT_TRUE(run());
    EXPECT_EQ(var(r.output), (3.0 * 0.7) / 2.0);
}

// The rate feedback's gain is the literal of its equation, the start value of
// its parameter derivativeLag.k, which is not read.
TEST_F(ControlStages, TheRateFeedbackUsesItsLiteralGain) {
    std::vector<std::string> feedbacks;
    for (const auto& r : ode_rate_feedbacks) {
        if (!inChunk(r.block)) continue;
        feedbacks.push_back(names().prefixOf(r.T, ".T"));
        EXPECT_EQ(r.gain, sim->parametersStart[names().find(feedbacks.back() + ".k").i]);
        names().element(feedbacks.back() + ".k") = 7.0;
    }
    ASSERT_FALSE(feedbacks.empty());
    ASSERT_TRUE(run());
    std::size_t k = 0;
    for (const auto& r : ode_rate_feedbacks) {
        if (!inChunk(r.block)) continue;
        const std::string& c = feedbacks[k++];
        SCOPED_TRACE(c);
        const double gain = sim->parametersStart[names().find(c + ".k").i];
        EXPECT_NE(gain, 7.0);
        EXPECT_EQ(var(r.output),
                  (gain * (names().value(c + ".u") - names().value(c + ".x"))) / var(r.T));
    }
    EXPECT_EQ(ode_rate_feedbacks[0].block, 43);
    EXPECT_EQ(ode_rate_feedbacks[2].block, 107);
}

// A zero coefficient with a vanishing right-hand side keeps the old value,
// warns once until a unique solve re-arms the warning, and the evaluation
// goes on.
TEST_F(ControlStages, AZeroCoefficientWithAVanishingRightHandSideKeepsTheOldValue) {
    ASSERT_TRUE(run());  // unique solves: the warnings are armed
    double& u2 = var(alg::gen3_1_25e5_exciter_sum3_u2);
    var(param::gen3_1_25e5_exciter_derivativeLag_T) = 0.0;
    var(state::gen3_1_25e5_exciter_derivativeLag_x) =
        var(state::gen3_1_25e5_exciter_rotatingExciter_sISO_y);
    double& pelec = var(alg::gen1_1_25d4_machine_PELEC);
    var(param::gen1_1_25d4_machine_M_b) = 0.0;
    var(alg::gen1_1_25d4_p_ir) = var(alg::gen1_1_25d4_p_ii) = 0.0;
    const char* warning = "No unique solution when solving for";
    for (int pass = 0; pass < 2; ++pass) {
        u2 = 0.625;
        pelec = -0.375;
        var(alg::gen1_1_25d4_exciter_rotatingExciter_se1_VE_OUT) = -1.0;
        ASSERT_TRUE(run());
        EXPECT_EQ(u2, 0.625);
        EXPECT_EQ(pelec, -0.375);
        EXPECT_NE(var(alg::gen1_1_25d4_exciter_rotatingExciter_se1_VE_OUT), -1.0);  // went on
    }
    EXPECT_EQ(logged(warning), 2u);  // once per equation
    EXPECT_EQ(
        logged("[ode:66] No unique solution when solving for gen3_1_25e5.exciter.sum3.u2 in "
               "linear equation gen3_1_25e5.exciter.derivativeLag.T * "
               "gen3_1_25e5.exciter.sum3.u2 = 0.1 * (gen3_1_25e5.exciter.rotatingExciter.sISO.y"
               " - gen3_1_25e5.exciter.derivativeLag.x)"),
        1u);
    EXPECT_EQ(logged("[ode:88] No unique solution when solving for gen1_1_25d4.machine.PELEC"), 1u);
    var(param::gen3_1_25e5_exciter_derivativeLag_T) = 0.5;
    ASSERT_TRUE(run());
    var(param::gen3_1_25e5_exciter_derivativeLag_T) = 0.0;
    ASSERT_TRUE(run());
    EXPECT_EQ(logged("[ode:66] No unique solution"), 2u);
}

// Generator 3's summing point takes its constant stabiliser signal, not the
// stabiliser output variable.
TEST_F(ControlStages, Generator3SumsItsConstantStabiliserSignal) {
    var(alg::gen3_1_25e5_pss_VOTHSG) = 99.0;
    var(param::gen3_1_25e5_pss_const_k) = 0.25;
    ASSERT_TRUE(run());
    EXPECT_EQ(var(alg::gen3_1_25e5_exciter_sum2_y),
              (var(param::gen3_1_25e5_exciter_sum2_k3) * var(alg::gen3_1_25e5_exciter_DiffV1_y) +
               var(param::gen3_1_25e5_exciter_sum2_k2) * var(alg::gen3_1_25e5_exciter_DiffV_y)) +
                  var(param::gen3_1_25e5_exciter_sum2_k1) * 0.25);
}

}  // namespace
