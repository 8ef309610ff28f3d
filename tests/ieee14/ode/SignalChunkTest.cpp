// The chunk of continuous-simulation blocks 15 to 113 as a whole: every
// block's value against the model's equation written out by names, the order
// of the blocks, the saturation exponent between blocks 78 and 79, the cached
// conditions under the run flags, the failure of every block that can fail
// stamped with its number, and the memory pools.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/ieee14/ode/OdeEquations.h"
#include "tests/ieee14/ode/SignalChunkFixture.h"

namespace {

using namespace ieee14;
using namespace ieee14::tables;

using namespace ode_equations;

class Chunk : public SignalChunkFixture {
protected:
    // Every variable that the chunk writes, set to a value no block computes.
    void prefillOutputs() {
        double junk = 1.0e6;
        auto fill = [&](AlgebraicIndex a) { var(a) = (junk += 1.0); };
        for (const auto& r : ode_bus_magnitudes) fill(r.v);
        for (const auto& r : ode_limiters) fill(r.output);
        for (const auto& r : ode_transfer_functions) fill(r.tfOutput), fill(r.output);
        for (const auto& r : ode_lags) fill(r.output);
        for (const auto& r : ode_ramp_filter_outputs) fill(r.output);
        for (const auto& r : ode_sums) fill(r.output);
        for (const auto& r : ode_products) fill(r.output);
        for (const auto& r : ode_differences) fill(r.output);
        for (const auto& r : ode_rate_feedbacks) fill(r.output);
        for (const auto& r : ode_generator_powers) fill(r.P), fill(r.PELEC);
        for (const auto& r : ode_exciter_saturations) fill(r.output);
        for (const auto& r : ode_machine_outputs)
            fill(r.Te), fill(r.PSIpp), fill(r.XadIfd), fill(r.XaqIlq);
    }

    // Each block's variable equals its equation over the values of this
    // evaluation (the chunk writes each variable once, so after the run its
    // inputs hold the values it read; a block run before its inputs would
    // have read a prefilled value).
    void expectEveryBlocksEquation() {
#define A(n) var(alg::n)
#define S(n) var(state::n)
#define P(n) var(param::n)
#define TF(g, c, input)                                                                  \
    EXPECT_EQ(A(g##_##c##_TF_y),                                                         \
              transfer(P(g##_##c##_TF_a_1), P(g##_##c##_TF_a_2), P(g##_##c##_TF_b_1),    \
                       P(g##_##c##_TF_b_2), S(g##_##c##_TF_x_scaled_1), A(g##_##input))) \
        << #g "." #c
#define STABILISER(g, bus)                                                                         \
    EXPECT_EQ(A(g##_pss_derivativeLag_u),                                                          \
              clip(S(g##_machine_w), P(g##_pss_limiter1_uMax), P(g##_pss_limiter1_uMin)));         \
    TF(g, pss_derivativeLag, pss_derivativeLag_u);                                                 \
    EXPECT_EQ(A(g##_pss_derivativeLag_y),                                                          \
              washout(P(g##_pss_derivativeLag_T), A(g##_pss_derivativeLag_u),                      \
                      A(g##_pss_derivativeLag_TF_y)));                                             \
    TF(g, pss_derivativeLag1, pss_derivativeLag_y);                                                \
    EXPECT_EQ(A(g##_pss_derivativeLag1_y),                                                         \
              washout(P(g##_pss_derivativeLag1_T), A(g##_pss_derivativeLag_y),                     \
                      A(g##_pss_derivativeLag1_TF_y)));                                            \
    EXPECT_EQ(A(g##_pss_SimpleLag1_y),                                                             \
              lag(P(g##_pss_SimpleLag1_T), P(g##_pss_SimpleLag1_K), A(g##_pss_derivativeLag1_y),   \
                  S(g##_pss_SimpleLag1_state)));                                                   \
    EXPECT_EQ(A(g##_machine_P), (-A(g##_p_ir)) * A(bus##_p_vr) - A(g##_p_ii) * A(bus##_p_vi));     \
    EXPECT_EQ(A(g##_machine_PELEC), (A(g##_machine_P) * P(g##_machine_S_b)) / P(g##_machine_M_b)); \
    EXPECT_EQ(A(g##_pss_derivativeLag2_u),                                                         \
              clip(A(g##_machine_PELEC), P(g##_pss_limiter2_uMax), P(g##_pss_limiter2_uMin)));     \
    TF(g, pss_derivativeLag2, pss_derivativeLag2_u);                                               \
    EXPECT_EQ(A(g##_pss_derivativeLag3_u),                                                         \
              washout(P(g##_pss_derivativeLag2_T), A(g##_pss_derivativeLag2_u),                    \
                      A(g##_pss_derivativeLag2_TF_y)));                                            \
    TF(g, pss_derivativeLag3, pss_derivativeLag3_u);                                               \
    EXPECT_EQ(A(g##_pss_derivativeLag3_y),                                                         \
              washout(P(g##_pss_derivativeLag3_T), A(g##_pss_derivativeLag3_u),                    \
                      A(g##_pss_derivativeLag3_TF_y)));                                            \
    EXPECT_EQ(A(g##_pss_SimpleLag2_y),                                                             \
              lag(P(g##_pss_SimpleLag2_T), P(g##_pss_SimpleLag2_K), A(g##_pss_derivativeLag3_y),   \
                  S(g##_pss_SimpleLag2_state)));                                                   \
    EXPECT_EQ(A(g##_pss_add_y), P(g##_pss_add_k1) * A(g##_pss_SimpleLag1_y) +                      \
                                    P(g##_pss_add_k2) * A(g##_pss_SimpleLag2_y));                  \
    EXPECT_EQ(A(g##_pss_rampTrackingFilter_y),                                                     \
              (P(g##_pss_rampTrackingFilter_TF1_4_b_1) *                                           \
               S(g##_pss_rampTrackingFilter_TF1_4_x_scaled_1)) /                                   \
                  endDivisor(P(g##_pss_rampTrackingFilter_TF1_4_a_1),                              \
                             P(g##_pss_rampTrackingFilter_TF1_4_a_2)));                            \
    EXPECT_EQ(A(g##_pss_add1_y), P(g##_pss_add1_k1) * A(g##_pss_rampTrackingFilter_y) +            \
                                     P(g##_pss_add1_k2) * A(g##_pss_SimpleLag2_y));                \
    EXPECT_EQ(A(g##_pss_gain_y), P(g##_pss_gain_k) * A(g##_pss_add1_y));                           \
    TF(g, pss_Leadlag1, pss_gain_y);                                                               \
    EXPECT_EQ(A(g##_pss_Leadlag2_u),                                                               \
              leadLag(P(g##_pss_Leadlag1_T1), P(g##_pss_Leadlag1_T2), P(g##_pss_Leadlag1_K),       \
                      A(g##_pss_gain_y), A(g##_pss_Leadlag1_TF_y)));                               \
    TF(g, pss_Leadlag2, pss_Leadlag2_u);                                                           \
    EXPECT_EQ(A(g##_pss_Leadlag2_y),                                                               \
              leadLag(P(g##_pss_Leadlag2_T1), P(g##_pss_Leadlag2_T2), P(g##_pss_Leadlag2_K),       \
                      A(g##_pss_Leadlag2_u), A(g##_pss_Leadlag2_TF_y)));                           \
    TF(g, pss_Leadlag3, pss_Leadlag2_y);                                                           \
    EXPECT_EQ(A(g##_pss_Leadlag3_y),                                                               \
              leadLag(P(g##_pss_Leadlag3_T1), P(g##_pss_Leadlag3_T2), P(g##_pss_Leadlag3_K),       \
                      A(g##_pss_Leadlag2_y), A(g##_pss_Leadlag3_TF_y)));                           \
    EXPECT_EQ(A(g##_pss_VOTHSG),                                                                   \
              clip(A(g##_pss_Leadlag3_y), P(g##_pss_limiter_uMax), P(g##_pss_limiter_uMin)))
#define MACHINE(g, dTerm, qTerm)                                                                  \
    {                                                                                             \
        const double Xd = P(g##_machine_Xd), Xq = P(g##_machine_Xq), Xpd = P(g##_machine_Xpd),    \
                     Xpq = P(g##_machine_Xpq), Xppd = P(g##_machine_Xppd),                        \
                     Xppq = P(g##_machine_Xppq), Xl = P(g##_machine_Xl);                          \
        const double id = A(g##_machine_id), iq = A(g##_machine_iq);                              \
        const double PSIppd = A(g##_machine_PSIppd), PSIppq = A(g##_machine_PSIppq);              \
        const double PSIpp = A(g##_machine_PSIpp), S10 = P(g##_machine_S10);                      \
        EXPECT_EQ(A(g##_machine_Te), A(g##_machine_PSId) * iq - A(g##_machine_PSIq) * id);        \
        EXPECT_EQ(PSIpp, std::sqrt(PSIppd* PSIppd + PSIppq * PSIppq));                            \
        const double Nd =                                                                         \
            ((Xpd - Xppd) * ((S(g##_machine_Epq) + (Xl - Xpd) * id) - S(g##_machine_PSIkd))) *    \
            (Xd - Xpd);                                                                           \
        const double Nq =                                                                         \
            ((Xpq - Xppq) * ((S(g##_machine_Epd) + (Xpq - Xl) * iq) - S(g##_machine_PSIkq))) *    \
            (Xq - Xpq);                                                                           \
        EXPECT_EQ(A(g##_machine_XadIfd), (((dTerm) + id * (Xd - Xpd)) + S(g##_machine_Epq)) +     \
                                             Nd / ((Xpd - Xl) * (Xpd - Xl)));                     \
        EXPECT_EQ(A(g##_machine_XaqIlq),                                                          \
                  ((S(g##_machine_Epd) + Nq / ((Xpq - Xl) * (Xpq - Xl))) + (qTerm) / (Xd - Xl)) - \
                      iq * (Xq - Xpq));                                                           \
        (void)S10;                                                                                \
    }
        for (double v : {A(BUS8_2520_v), A(BUS1_24aa_v)}) EXPECT_GT(v, 1.0);
        EXPECT_EQ(A(BUS8_2520_v), std::sqrt(A(BUS8_2520_p_vi) * A(BUS8_2520_p_vi) +
                                            A(BUS8_2520_p_vr) * A(BUS8_2520_p_vr)));
        EXPECT_EQ(A(BUS1_24aa_v), std::sqrt(A(BUS1_24aa_p_vi) * A(BUS1_24aa_p_vi) +
                                            A(BUS1_24aa_p_vr) * A(BUS1_24aa_p_vr)));
        STABILISER(gen2_1_25dc, BUS2_24c6);
        STABILISER(gen1_1_25d4, BUS1_24aa);
        GRIDSIM_EXPECT_EXCITER_HEAD(gen2_1_25dc, BUS2_24c6, A(gen2_1_25dc_pss_VOTHSG), 0.1);
        GRIDSIM_EXPECT_EXCITER_TAIL(gen2_1_25dc);
        GRIDSIM_EXPECT_EXCITER_HEAD(gen3_1_25e5, BUS3_24d4, P(gen3_1_25e5_pss_const_k), 0.1);
        GRIDSIM_EXPECT_EXCITER_TAIL(gen3_1_25e5);
        GRIDSIM_EXPECT_EXCITER_HEAD(gen1_1_25d4, BUS1_24aa, A(gen1_1_25d4_pss_VOTHSG), 0.086);
        // gen2's machine: quadratic saturation; gen3's: S10 PSIpp^n.
        const double se = machineSaturation(A(gen2_1_25dc_machine_PSIpp),
                                            P(gen2_1_25dc_machine_S10), P(gen2_1_25dc_machine_S12));
        EXPECT_GT(se, 0.0);
        MACHINE(gen2_1_25dc, se * PSIppd, ((Xq - Xl) * PSIppq) * se);
        EXPECT_EQ(cse(103), cse(1) / 0.1823215567939546);
        const double power = std::pow(A(gen3_1_25e5_machine_PSIpp), cse(103));
        MACHINE(gen3_1_25e5, (S10 * PSIppd) * power, (((Xq - Xl) * PSIppq) * power) * S10);
        // gen2's governor.
        EXPECT_EQ(A(gen2_1_25dc_governor_add_y),
                  P(gen2_1_25dc_governor_add_k2) * S(gen2_1_25dc_machine_w) +
                      P(gen2_1_25dc_governor_add_k1) * P(gen2_1_25dc_governor_REF_k));
        EXPECT_EQ(A(gen2_1_25dc_governor_imGain1_y),
                  P(gen2_1_25dc_governor_imGain1_k) * S(gen2_1_25dc_machine_w));
        EXPECT_EQ(A(gen2_1_25dc_governor_simpleLagLim_u),
                  P(gen2_1_25dc_governor_imGain9_k) * A(gen2_1_25dc_governor_add_y));
        EXPECT_EQ(A(gen2_1_25dc_governor_simpleLagLim_y),
                  clamp(lag(P(gen2_1_25dc_governor_simpleLagLim_T),
                            P(gen2_1_25dc_governor_simpleLagLim_K),
                            A(gen2_1_25dc_governor_simpleLagLim_u),
                            S(gen2_1_25dc_governor_simpleLagLim_state)),
                        P(gen2_1_25dc_governor_simpleLagLim_outMax),
                        P(gen2_1_25dc_governor_simpleLagLim_outMin)));
        TF(gen2_1_25dc, governor_imLeadLag, governor_simpleLagLim_y);
        EXPECT_EQ(A(gen2_1_25dc_governor_imLeadLag_y),
                  leadLag(P(gen2_1_25dc_governor_imLeadLag_T1),
                          P(gen2_1_25dc_governor_imLeadLag_T2), P(gen2_1_25dc_governor_imLeadLag_K),
                          A(gen2_1_25dc_governor_simpleLagLim_y),
                          A(gen2_1_25dc_governor_imLeadLag_TF_y)));
        EXPECT_EQ(A(gen2_1_25dc_governor_PMECH),
                  P(gen2_1_25dc_governor_add1_k2) * A(gen2_1_25dc_governor_imGain1_y) +
                      P(gen2_1_25dc_governor_add1_k1) * A(gen2_1_25dc_governor_imLeadLag_y));
#undef MACHINE
#undef STABILISER
#undef TF
#undef A
#undef S
#undef P
    }
};

TEST_F(Chunk, ARunReturnsTrueKeepsThePoolsAndAllocatesNothing) {
    expectCleanRuns(functionODE_blocks_15_113);
}

// Lags, washouts and lead-lags filter, the transfer functions scale their
// states, the limiters pass their inputs.
TEST_F(Chunk, EveryBlockComputesItsEquationAfterTheBlocksItReads) {
    distinctOperands();
    prefillOutputs();
    ASSERT_TRUE(run());
    expectEveryBlocksEquation();
}

// Every lag, washout and lead-lag bypassed, no state scaled, the limiters
// limiting: the other branch of each block.
TEST_F(Chunk, EveryBlockComputesItsEquationWithItsOtherBranch) {
    for (const auto& r : ode_lags) var(r.T) = 0.0;
    for (const auto& r : ode_transfer_functions) {
        var(r.a2) = -0.5;
        var(r.T1) = 0.0;
        if (r.leadLag) var(r.T2) = 0.0;
    }
    for (const auto& r : ode_ramp_filter_outputs) var(r.a2) = 0.0;
    for (const auto& r : ode_limiters) {
        var(r.uMax) = -1.0e-3;
        var(r.uMin) = -2.0e-3;
    }
    // The exciters' outputs below their knees.
    for (const auto& r : ode_exciter_saturations) var(r.u) = 0.5;
    prefillOutputs();
    ASSERT_TRUE(run());
    expectEveryBlocksEquation();
    EXPECT_EQ(var(alg::gen2_1_25dc_exciter_rotatingExciter_se1_VE_OUT), 0.0);
    EXPECT_EQ(var(alg::gen1_1_25d4_pss_derivativeLag_u), -1.0e-3);
}

// Generator 3's exponent is assigned between blocks 78 and 79, outside both:
// a failure in block 78 leaves it, and block 79 reads this evaluation's.
TEST_F(Chunk, TheSaturationExponentIsAssignedBeforeBlock79) {
    cse(103) = -7.0;
    cse(1) = 0.5;
    ASSERT_TRUE(run());
    EXPECT_EQ(cse(103), 0.5 / 0.1823215567939546);
    // Blocks 78 and before cannot fail; a failure in block 57 ends the
    // evaluation before the exponent.
    cse(103) = -7.0;
    cse(1) = 0.25;
    var(param::gen2_1_25dc_machine_Xd) = var(param::gen2_1_25dc_machine_Xl);  // block 57 fails
    EXPECT_NE(failureOf([&] { run(); }), nullptr);
    EXPECT_EQ(cse(103), -7.0);
}

// In a process of its own: no evaluation has refreshed a cached condition.
void firstRunWhileIntegrating() {
    modelSimData->initial = modelSimData->discreteMode = modelSimData->inEventHandling = 0;
    var(param::gen2_1_25dc_pss_SimpleLag1_T) = 0.0;
    var(param::gen2_1_25dc_exciter_TransducerDelay_T) = 0.0;
    var(param::gen2_1_25dc_exciter_simpleLagLim_T) = 0.0;
    var(param::gen2_1_25dc_pss_derivativeLag_T) = 0.0;
    var(param::gen1_1_25d4_pss_Leadlag1_T1) = var(param::gen1_1_25d4_pss_Leadlag1_T2);
    var(param::gen1_1_25d4_pss_rampTrackingFilter_TF1_4_a_2) = 2.0;
    var(param::gen2_1_25dc_pss_Leadlag3_TF_a_2) = 4.0;
    bool ok = functionODE_blocks_15_113();
    auto check = [&](bool condition, const char* what) {
        if (!condition) std::fprintf(stderr, "not as expected: %s\n", what);
        ok = ok && condition;
    };
    check(var(alg::gen2_1_25dc_pss_SimpleLag1_y) == var(state::gen2_1_25dc_pss_SimpleLag1_state),
          "lag gives its state");
    check(var(alg::gen2_1_25dc_exciter_TransducerDelay_y) ==
              var(state::gen2_1_25dc_exciter_TransducerDelay_state),
          "transducer gives its state");
    check(var(alg::gen2_1_25dc_exciter_simpleLagLim_y) ==
              clamp(var(state::gen2_1_25dc_exciter_simpleLagLim_state),
                    var(param::gen2_1_25dc_exciter_simpleLagLim_outMax),
                    var(param::gen2_1_25dc_exciter_simpleLagLim_outMin)),
          "regulator gives its limited state");
    check(var(alg::gen2_1_25dc_pss_derivativeLag_y) == var(alg::gen2_1_25dc_pss_derivativeLag_TF_y),
          "washout gives its transfer function");
    check(var(alg::gen1_1_25d4_pss_Leadlag2_u) == var(alg::gen1_1_25d4_pss_Leadlag1_TF_y),
          "lead-lag gives its transfer function");
    check(var(alg::gen1_1_25d4_pss_rampTrackingFilter_y) ==
              var(param::gen1_1_25d4_pss_rampTrackingFilter_TF1_4_b_1) *
                  var(state::gen1_1_25d4_pss_rampTrackingFilter_TF1_4_x_scaled_1),
          "filter output over 1.0");
    const double a1 = var(param::gen2_1_25dc_pss_Leadlag3_TF_a_1);
    const double a2 = var(param::gen2_1_25dc_pss_Leadlag3_TF_a_2);
    const double b1 = var(param::gen2_1_25dc_pss_Leadlag3_TF_b_1);
    check(var(alg::gen2_1_25dc_pss_Leadlag3_TF_y) ==
              (b1 * var(alg::gen2_1_25dc_pss_Leadlag2_y)) / a1 +
                  var(state::gen2_1_25dc_pss_Leadlag3_TF_x_scaled_1) *
                      (var(param::gen2_1_25dc_pss_Leadlag3_TF_b_2) - (b1 * a2) / a1),
          "transfer function over 1.0");
    std::exit(ok ? 0 : 1);
}

TEST_F(Chunk, BeforeAnyRefreshEveryCachedConditionIsFalse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(firstRunWhileIntegrating(), testing::ExitedWithCode(0), "");
}

// A cached condition changes only in an evaluation under the event flag or
// the initial flag; every kind of block keeps its own.
TEST_F(Chunk, CachedConditionsFollowTheirParametersOnlyWhenRefreshed) {
    struct Case {
        const char* name;
        ParameterIndex parameter;
        double normal, bypass;  // values without and with the bypass
        std::function<bool()> bypassed;
    };
    // The outputs of a transfer function and of the filter with the end
    // divisor 1.0.
    auto unscaled = [] {
        const double a1 = var(param::gen2_1_25dc_pss_derivativeLag1_TF_a_1);
        const double b1 = var(param::gen2_1_25dc_pss_derivativeLag1_TF_b_1);
        return var(alg::gen2_1_25dc_pss_derivativeLag1_TF_y) ==
               (b1 * var(alg::gen2_1_25dc_pss_derivativeLag_y)) / a1 +
                   var(state::gen2_1_25dc_pss_derivativeLag1_TF_x_scaled_1) *
                       (var(param::gen2_1_25dc_pss_derivativeLag1_TF_b_2) -
                        (b1 * var(param::gen2_1_25dc_pss_derivativeLag1_TF_a_2)) / a1);
    };
    auto filterUnscaled = [] {
        return var(alg::gen2_1_25dc_pss_rampTrackingFilter_y) ==
               var(param::gen2_1_25dc_pss_rampTrackingFilter_TF1_4_b_1) *
                   var(state::gen2_1_25dc_pss_rampTrackingFilter_TF1_4_x_scaled_1);
    };
    const double T2 = var(param::gen2_1_25dc_governor_imLeadLag_T2);
    const Case cases[] = {
        {"lag", param::gen2_1_25dc_pss_SimpleLag2_T, 0.5, 0.0,
         [] {
             return var(alg::gen2_1_25dc_pss_SimpleLag2_y) ==
                    var(param::gen2_1_25dc_pss_SimpleLag2_K) *
                        var(alg::gen2_1_25dc_pss_derivativeLag3_y);
         }},
        {"washout", param::gen1_1_25d4_pss_derivativeLag2_T, 0.5, 0.0,
         [] {
             return var(alg::gen1_1_25d4_pss_derivativeLag3_u) ==
                    var(alg::gen1_1_25d4_pss_derivativeLag2_u);
         }},
        {"lead-lag", param::gen2_1_25dc_governor_imLeadLag_T1, T2 + 0.5, T2,
         [] {
             return var(alg::gen2_1_25dc_governor_imLeadLag_y) ==
                    var(param::gen2_1_25dc_governor_imLeadLag_K) *
                        var(alg::gen2_1_25dc_governor_simpleLagLim_y);
         }},
        {"state scale", param::gen2_1_25dc_pss_derivativeLag1_TF_a_2, 2.0, -1.0, unscaled},
        {"filter scale", param::gen2_1_25dc_pss_rampTrackingFilter_TF1_4_a_2, 2.0, -1.0,
         filterUnscaled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        var(c.parameter) = c.normal;
        eventHandling();
        ASSERT_TRUE(run());
        ASSERT_FALSE(c.bypassed());
        var(c.parameter) = c.bypass;
        flagsClear();
        ASSERT_TRUE(run());
        EXPECT_FALSE(c.bypassed()) << "changed between events";
        initialising();
        ASSERT_TRUE(run());
        EXPECT_TRUE(c.bypassed()) << "refreshed by the initial flag";
        var(c.parameter) = c.normal;
        flagsClear();
        ASSERT_TRUE(run());
        EXPECT_TRUE(c.bypassed()) << "kept between events";
        eventHandling();
        ASSERT_TRUE(run());
        EXPECT_FALSE(c.bypassed()) << "refreshed by the event flag";
    }
}

TEST_F(Chunk, EveryBlockThatCanFailIsStampedWithItsNumber) {
#define SET(p, v) [&] { var(param::p) = v; }
#define ALG(a) [&]() -> double& { return var(alg::a); }
#define PSS_CASES(g, o)                                                                        \
    {18 + o,                                                                                   \
     42,                                                                                       \
     [&] {                                                                                     \
         var(param::g##_pss_derivativeLag_TF_a_1) = var(param::g##_pss_derivativeLag_TF_a_2) = \
             0.0;                                                                              \
     },                                                                                        \
     ALG(g##_pss_derivativeLag_TF_y),                                                          \
     {#g ".pss.derivativeLag.TF.a[2] * " #g ".pss.derivativeLag.TF.b[1]",                      \
      #g ".pss.derivativeLag.TF.a[1]"}},                                                       \
        {24 + o,                                                                               \
         41,                                                                                   \
         SET(g##_machine_M_b, 0.0),                                                            \
         ALG(g##_machine_PELEC),                                                               \
         {#g ".machine.M_b", #g ".machine.PELEC", #g ".machine.P * " #g ".machine.S_b"}},      \
        {32 + o,                                                                               \
         41,                                                                                   \
         [&] {                                                                                 \
             flagsClear();                                                                     \
             var(param::g##_pss_rampTrackingFilter_TF1_4_a_2) = 0.0;                           \
         },                                                                                    \
         ALG(g##_pss_rampTrackingFilter_y),                                                    \
         {"if " #g ".pss.rampTrackingFilter.TF1[4].a[2] > 1.11022302462516e-14 * sqrt(" #g     \
          ".pss.rampTrackingFilter.TF1[4].a[1] ^ 2 + " #g                                      \
          ".pss.rampTrackingFilter.TF1[4].a[2] ^ 2) then " #g                                  \
          ".pss.rampTrackingFilter.TF1[4].a[2] else 1.0",                                      \
          #g ".pss.rampTrackingFilter.TF1[4].b[1] * " #g                                       \
             ".pss.rampTrackingFilter.TF1[4].x_scaled[1]"}},                                   \
    {                                                                                          \
        35 + o, 42, SET(g##_pss_Leadlag1_TF_a_1, -0.0), ALG(g##_pss_Leadlag1_TF_y), {          \
#g ".pss.Leadlag1.TF.a[1]"                                                         \
        }                                                                                      \
    }
#define EXCITER_CASES(g, b, gain)                                                             \
    {b + 1,                                                                                   \
     41,                                                                                      \
     SET(g##_exciter_derivativeLag_T, 0.0),                                                   \
     ALG(g##_exciter_sum3_u2),                                                                \
     {#g ".exciter.derivativeLag.T", #g ".exciter.sum3.u2",                                   \
      gain " * (" #g ".exciter.rotatingExciter.sISO.y - " #g ".exciter.derivativeLag.x)"}},   \
    {                                                                                         \
        b + 7, 42, SET(g##_exciter_rotatingExciter_se1_E2, 0.0),                              \
            ALG(g##_exciter_rotatingExciter_se1_VE_OUT), {                                    \
#g ".exciter.rotatingExciter.se1.SE1 * " #g ".exciter.rotatingExciter.se1.E1",    \
                #g ".exciter.rotatingExciter.se1.E2 * " #g ".exciter.rotatingExciter.se1.SE2" \
        }                                                                                     \
    }
    const FailureCase cases[] = {
        PSS_CASES(gen2_1_25dc, 0),
        PSS_CASES(gen1_1_25d4, 64),
        EXCITER_CASES(gen2_1_25dc, 42, "0.1"),
        EXCITER_CASES(gen3_1_25e5, 65, "0.1"),
        EXCITER_CASES(gen1_1_25d4, 106, "0.086"),
        GRIDSIM_MACHINE_FAILURE_CASES(gen2_1_25dc, 56, "gen2_1_25dc.machine.PSIppq * ("),
        GRIDSIM_MACHINE_FAILURE_CASES(gen3_1_25e5, 79, "gen3_1_25e5.machine.PSIppq * ("),
        // The sound saturation rule: factors of opposite signs have no root.
        {56,
         43,
         SET(gen2_1_25dc_machine_S10, -0.09),
         ALG(gen2_1_25dc_machine_XadIfd),
         {"gen2_1_25dc.machine.S10 / (1.2 * gen2_1_25dc.machine.S12)"}},
        {62,
         42,
         SET(gen2_1_25dc_governor_imLeadLag_TF_a_1, 0.0),
         ALG(gen2_1_25dc_governor_imLeadLag_TF_y),
         {"gen2_1_25dc.governor.imLeadLag.TF.a[2] * gen2_1_25dc.governor.imLeadLag.TF.b[1]",
          "gen2_1_25dc.governor.imLeadLag.TF.a[1]"}},
    };
#undef PSS_CASES
#undef EXCITER_CASES
#undef SET
#undef ALG
    const std::vector<double> parameters(sim->parameters, sim->parameters + sim->nParameters);
    for (const FailureCase& c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.block));
        std::copy(parameters.begin(), parameters.end(), sim->parameters);
        eventHandling();
        sim->time = 0.0;
        ASSERT_EQ(failureOf([&] { ASSERT_TRUE(run()); }), nullptr);
        c.fail();
        var(alg::BUS8_2520_v) = -1.0;  // block 15 runs before every failing block
        var(alg::gen1_1_25d4_exciter_rotatingExciter_se1_VE_OUT) = -1.0;  // the last block
        expectStampedFailure(c, run);
        EXPECT_GT(var(alg::BUS8_2520_v), 1.0);  // block 15 ran
        if (c.block != 113) {
            EXPECT_EQ(var(alg::gen1_1_25d4_exciter_rotatingExciter_se1_VE_OUT), -1.0);
        }
    }
}

// The tables' operands of any class name stored variables, never an alias.
TEST_F(Chunk, OperandsOfAnyClassAreStoredVariables) {
    auto stored = [&](VariableRef v) {
        const int32_t* attributes = v.cls == VariableClass::state       ? sim->statesAttributes
                                    : v.cls == VariableClass::algebraic ? sim->algebraicsAttributes
                                                                        : sim->parametersAttributes;
        return v.cls == VariableClass::none || (attributes[v.i] & 0x80) == 0;
    };
    for (const auto& r : ode_limiters) EXPECT_TRUE(stored(r.input)) << r.block;
    for (const auto& r : ode_sums) {
        EXPECT_TRUE(stored(r.first) && stored(r.second) && stored(r.third)) << r.block;
    }
    for (const auto& r : ode_products) EXPECT_TRUE(stored(r.first) && stored(r.second)) << r.block;
}

}  // namespace
