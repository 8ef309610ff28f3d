// The chunks of continuous-simulation blocks 114 to 212 and 213 to 266 as
// wholes: every block's value against the model's equation written out by
// names, the variables they write (and nothing else), the saturation
// exponents between blocks, the memory pools and allocations, the cached
// conditions before their first refresh, and the failure of the blocks that
// can fail stamped with their numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/ieee14/ode/DerivativeChunksFixture.h"
#include "tests/ieee14/ode/OdeEquations.h"

namespace {

using namespace ieee14;
using namespace ieee14::tables;

using namespace ode_equations;

// The algebraic variables that the two chunks write, by gridsim index, in
// block order (blocks 114 to 182).
const int kWrittenAlgebraics[] = {
    339,  336,  354,  342,  414,  408,  417,  418,  372,  377,  388,  389,  382, 386,
    390,  819,  852,  822,  816,  850,  853,  836,  841,  831,  828,  846,  834, 885,
    879,  888,  889,  911,  944,  914,  908,  942,  945,  928,  933,  923,  920, 938,
    926,  977,  971,  980,  981,  715,  708,  709,  710,  515,  508,  509,  510, 1415,
    1416, 1421, 1422, 1423, 1424, 1425, 1426, 1427, 1428, 1417, 1418, 1419, 1420};
class Chunks : public DerivativeChunksFixture {
protected:
    // Every variable that the chunks write, set to a value no block computes.
    void prefillOutputs() {
        double junk = 1.0e6;
        for (int a : kWrittenAlgebraics) sim->algebraics[variantAlgebraic(a)] = (junk += 1.0);
        for (int k = 0; k < kStateCount; ++k) sim->statesDerivatives[k] = (junk += 1.0);
    }

    // Each block's variable equals its equation over the values of this
    // evaluation (each variable is written once, so after the run the inputs
    // hold the values the blocks read; a block run before its inputs would
    // have read a prefilled value).
    void expectEveryBlocksEquation() {
#define A(n) var(alg::n)
#define S(n) var(state::n)
#define D(n) der(state::n)
#define P(n) var(param::n)
#define ROTOR_D(g)                                                                           \
    (((P(g##_machine_Xpd) - P(g##_machine_Xppd)) *                                           \
      ((S(g##_machine_Epq) + (P(g##_machine_Xl) - P(g##_machine_Xpd)) * A(g##_machine_id)) - \
       S(g##_machine_PSIkd))) *                                                              \
     (P(g##_machine_Xd) - P(g##_machine_Xpd))) /                                             \
        ((P(g##_machine_Xpd) - P(g##_machine_Xl)) * (P(g##_machine_Xpd) - P(g##_machine_Xl)))
#define ROTOR_Q(g)                                                                           \
    (((P(g##_machine_Xpq) - P(g##_machine_Xppq)) *                                           \
      ((S(g##_machine_Epd) + (P(g##_machine_Xpq) - P(g##_machine_Xl)) * A(g##_machine_iq)) - \
       S(g##_machine_PSIkq))) *                                                              \
     (P(g##_machine_Xq) - P(g##_machine_Xpq))) /                                             \
        ((P(g##_machine_Xpq) - P(g##_machine_Xl)) * (P(g##_machine_Xpq) - P(g##_machine_Xl)))
#define MACHINE_OUT(g, satD, satQ)                                                                \
    EXPECT_EQ(A(g##_machine_Te),                                                                  \
              A(g##_machine_PSId) * A(g##_machine_iq) - A(g##_machine_PSIq) * A(g##_machine_id)); \
    EXPECT_EQ(A(g##_machine_PSIpp), std::sqrt(A(g##_machine_PSIppd) * A(g##_machine_PSIppd) +     \
                                              A(g##_machine_PSIppq) * A(g##_machine_PSIppq)));    \
    EXPECT_EQ(A(g##_machine_XadIfd),                                                              \
              (((satD) + A(g##_machine_id) * (P(g##_machine_Xd) - P(g##_machine_Xpd))) +          \
               S(g##_machine_Epq)) +                                                              \
                  ROTOR_D(g));                                                                    \
    EXPECT_EQ(                                                                                    \
        A(g##_machine_XaqIlq),                                                                    \
        ((S(g##_machine_Epd) + ROTOR_Q(g)) + (satQ) / (P(g##_machine_Xd) - P(g##_machine_Xl))) -  \
            A(g##_machine_iq) * (P(g##_machine_Xq) - P(g##_machine_Xpq)))
        // Machines: gen1 quadratic, gen6 and gen8 by the power n of their flux.
        const double sat1 = machineSaturation(
            A(gen1_1_25d4_machine_PSIpp), P(gen1_1_25d4_machine_S10), P(gen1_1_25d4_machine_S12));
        MACHINE_OUT(gen1_1_25d4, sat1 * A(gen1_1_25d4_machine_PSIppd),
                    ((P(gen1_1_25d4_machine_Xq) - P(gen1_1_25d4_machine_Xl)) *
                     A(gen1_1_25d4_machine_PSIppq)) *
                        sat1);
        EXPECT_EQ(cse(104), cse(18) / 0.1823215567939546);
        EXPECT_EQ(cse(105), cse(35) / 0.1823215567939546);
        const double w6 = std::pow(A(gen6_1_25ed_machine_PSIpp), cse(104));
        MACHINE_OUT(gen6_1_25ed, (P(gen6_1_25ed_machine_S10) * A(gen6_1_25ed_machine_PSIppd)) * w6,
                    (((P(gen6_1_25ed_machine_Xq) - P(gen6_1_25ed_machine_Xl)) *
                      A(gen6_1_25ed_machine_PSIppq)) *
                     w6) *
                        P(gen6_1_25ed_machine_S10));
        const double w8 = std::pow(A(gen8_1_25f5_machine_PSIpp), cse(105));
        MACHINE_OUT(gen8_1_25f5, (P(gen8_1_25f5_machine_S10) * A(gen8_1_25f5_machine_PSIppd)) * w8,
                    (((P(gen8_1_25f5_machine_Xq) - P(gen8_1_25f5_machine_Xl)) *
                      A(gen8_1_25f5_machine_PSIppq)) *
                     w8) *
                        P(gen8_1_25f5_machine_S10));
        // Exciters.
        GRIDSIM_EXPECT_EXCITER_TAIL(gen1_1_25d4);
        GRIDSIM_EXPECT_EXCITER_HEAD(gen6_1_25ed, CL6_1_2598, P(gen6_1_25ed_pss_const_k), 0.1);
        GRIDSIM_EXPECT_EXCITER_TAIL(gen6_1_25ed);
        GRIDSIM_EXPECT_EXCITER_HEAD(gen8_1_25f5, BUS8_2520, P(gen8_1_25f5_pss_const_k), 0.1);
        GRIDSIM_EXPECT_EXCITER_TAIL(gen8_1_25f5);
        // gen1's governor.
        {
#define G(n) gen1_1_25d4_governor_##n
            EXPECT_EQ(A(G(add_y)),
                      P(G(add_k2)) * S(gen1_1_25d4_machine_w) + P(G(add_k1)) * P(G(REF_k)));
            EXPECT_EQ(A(G(imGain1_y)), P(G(imGain1_k)) * S(gen1_1_25d4_machine_w));
            EXPECT_EQ(A(G(simpleLagLim_u)), P(G(imGain9_k)) * A(G(add_y)));
            EXPECT_EQ(A(G(simpleLagLim_y)),
                      clamp(lag(P(G(simpleLagLim_T)), P(G(simpleLagLim_K)), A(G(simpleLagLim_u)),
                                S(G(simpleLagLim_state))),
                            P(G(simpleLagLim_outMax)), P(G(simpleLagLim_outMin))));
            EXPECT_EQ(A(G(imLeadLag_TF_y)),
                      transfer(P(G(imLeadLag_TF_a_1)), P(G(imLeadLag_TF_a_2)),
                               P(G(imLeadLag_TF_b_1)), P(G(imLeadLag_TF_b_2)),
                               S(G(imLeadLag_TF_x_scaled_1)), A(G(simpleLagLim_y))));
            EXPECT_EQ(A(G(imLeadLag_y)),
                      leadLag(P(G(imLeadLag_T1)), P(G(imLeadLag_T2)), P(G(imLeadLag_K)),
                              A(G(simpleLagLim_y)), A(G(imLeadLag_TF_y))));
            EXPECT_EQ(A(G(PMECH)),
                      P(G(add1_k2)) * A(G(imGain1_y)) + P(G(add1_k1)) * A(G(imLeadLag_y)));
#undef G
        }
        // The ramp-tracking filters' outputs and state equations.
#define STAGE(g, s) g##_pss_rampTrackingFilter_##s
#define TF1_OUT(g, s)                                                                    \
    EXPECT_EQ(A(STAGE(g, s##_y)), (P(STAGE(g, s##_b_1)) * S(STAGE(g, s##_x_scaled_1))) / \
                                      endDivisor(P(STAGE(g, s##_a_1)), P(STAGE(g, s##_a_2))))
#define STAGE_RATE(g, s, u)                                            \
    EXPECT_EQ(D(STAGE(g, s##_x_scaled_1)),                             \
              transferRate(P(STAGE(g, s##_a_1)), P(STAGE(g, s##_a_2)), \
                           S(STAGE(g, s##_x_scaled_1)), A(u)))         \
        << #g " " #s
#define RAMP(g)                                                                                   \
    EXPECT_EQ(A(STAGE(g, TF2_1_y)),                                                               \
              transfer(P(STAGE(g, TF2_1_a_1)), P(STAGE(g, TF2_1_a_2)), P(STAGE(g, TF2_1_b_1)),    \
                       P(STAGE(g, TF2_1_b_2)), S(STAGE(g, TF2_1_x_scaled_1)), A(g##_pss_add_y))); \
    TF1_OUT(g, TF1_1);                                                                            \
    TF1_OUT(g, TF1_2);                                                                            \
    TF1_OUT(g, TF1_3);                                                                            \
    STAGE_RATE(g, TF2_1, g##_pss_add_y);                                                          \
    STAGE_RATE(g, TF1_1, STAGE(g, TF2_1_y));                                                      \
    STAGE_RATE(g, TF1_2, STAGE(g, TF1_1_y));                                                      \
    STAGE_RATE(g, TF1_3, STAGE(g, TF1_2_y));                                                      \
    STAGE_RATE(g, TF1_4, STAGE(g, TF1_3_y));                                                      \
    STAGE_RATE(g, TF1_5, g##_pss_add_y)
        RAMP(gen2_1_25dc);
        RAMP(gen1_1_25d4);
        // The stabilisers' lags, washouts and lead-lags.
#define LAG_RATE(lagName, u)                                                              \
    EXPECT_EQ(D(lagName##_state),                                                         \
              (P(lagName##_K) * (u)-S(lagName##_state)) / lagCoefficient(P(lagName##_T))) \
        << #lagName
#define TF_RATE(c, u)                                                                 \
    EXPECT_EQ(D(c##_TF_x_scaled_1),                                                   \
              transferRate(P(c##_TF_a_1), P(c##_TF_a_2), S(c##_TF_x_scaled_1), A(u))) \
        << #c
#define STABILISER(g)                                          \
    LAG_RATE(g##_pss_SimpleLag1, A(g##_pss_derivativeLag1_y)); \
    TF_RATE(g##_pss_derivativeLag1, g##_pss_derivativeLag_y);  \
    TF_RATE(g##_pss_derivativeLag, g##_pss_derivativeLag_u);   \
    TF_RATE(g##_pss_Leadlag1, g##_pss_gain_y);                 \
    LAG_RATE(g##_pss_SimpleLag2, A(g##_pss_derivativeLag3_y)); \
    TF_RATE(g##_pss_Leadlag2, g##_pss_Leadlag2_u);             \
    TF_RATE(g##_pss_Leadlag3, g##_pss_Leadlag2_y);             \
    TF_RATE(g##_pss_derivativeLag2, g##_pss_derivativeLag2_u); \
    TF_RATE(g##_pss_derivativeLag3, g##_pss_derivativeLag3_u)
        STABILISER(gen2_1_25dc);
        STABILISER(gen1_1_25d4);
        // The exciters' and governors' states.
#define EXCITER_RATES(g, bus)                                                                     \
    EXPECT_EQ(D(g##_exciter_derivativeLag_x),                                                     \
              (S(g##_exciter_rotatingExciter_sISO_y) - S(g##_exciter_derivativeLag_x)) /          \
                  P(g##_exciter_derivativeLag_T));                                                \
    LAG_RATE(g##_exciter_TransducerDelay, A(bus##_v));                                            \
    EXPECT_EQ(D(g##_exciter_rotatingExciter_sISO_y),                                              \
              P(g##_exciter_rotatingExciter_sISO_k) * A(g##_exciter_rotatingExciter_feedback_y)); \
    LAG_RATE(g##_exciter_simpleLagLim, A(g##_exciter_sum3_y))
        EXCITER_RATES(gen2_1_25dc, BUS2_24c6);
        EXCITER_RATES(gen3_1_25e5, BUS3_24d4);
        EXCITER_RATES(gen1_1_25d4, BUS1_24aa);
        EXCITER_RATES(gen6_1_25ed, CL6_1_2598);
        EXCITER_RATES(gen8_1_25f5, BUS8_2520);
#define GOVERNOR_RATES(g)                                         \
    TF_RATE(g##_governor_imLeadLag, g##_governor_simpleLagLim_y); \
    LAG_RATE(g##_governor_simpleLagLim, A(g##_governor_simpleLagLim_u))
        GOVERNOR_RATES(gen2_1_25dc);
        GOVERNOR_RATES(gen1_1_25d4);
        // The machines' states.
#define MACHINE_RATES(g, mechanical)                                                             \
    EXPECT_EQ(D(g##_machine_w), (0.5 * ((A(mechanical) - P(g##_machine_D) * S(g##_machine_w)) /  \
                                            (1.0 + S(g##_machine_w)) -                           \
                                        A(g##_machine_Te))) /                                    \
                                    P(g##_machine_H));                                           \
    EXPECT_EQ(D(g##_machine_delta), (6.283185307179586 * P(g##_machine_fn)) * S(g##_machine_w)); \
    EXPECT_EQ(D(g##_machine_Epq),                                                                \
              (S(g##_exciter_rotatingExciter_sISO_y) - A(g##_machine_XadIfd)) /                  \
                  P(g##_machine_Tpd0));                                                          \
    EXPECT_EQ(D(g##_machine_Epd), (-A(g##_machine_XaqIlq)) / P(g##_machine_Tpq0));               \
    EXPECT_EQ(                                                                                   \
        D(g##_machine_PSIkd),                                                                    \
        ((S(g##_machine_Epq) + (P(g##_machine_Xl) - P(g##_machine_Xpd)) * A(g##_machine_id)) -   \
         S(g##_machine_PSIkd)) /                                                                 \
            P(g##_machine_Tppd0));                                                               \
    EXPECT_EQ(                                                                                   \
        D(g##_machine_PSIkq),                                                                    \
        ((S(g##_machine_Epd) + (P(g##_machine_Xpq) - P(g##_machine_Xl)) * A(g##_machine_iq)) -   \
         S(g##_machine_PSIkq)) /                                                                 \
            P(g##_machine_Tppq0))
        MACHINE_RATES(gen2_1_25dc, gen2_1_25dc_governor_PMECH);
        MACHINE_RATES(gen3_1_25e5, gen3_1_25e5_machine_PMECH);
        MACHINE_RATES(gen1_1_25d4, gen1_1_25d4_governor_PMECH);
        MACHINE_RATES(gen6_1_25ed, gen6_1_25ed_machine_PMECH);
        MACHINE_RATES(gen8_1_25f5, gen8_1_25f5_machine_PMECH);
        // The reinitialisation conditions (event mode).
        for (const Lag& l : lags()) {
            EXPECT_EQ(var(l.lower),
                      var(l.outMin) > var(l.state) && var(l.K) * var(l.u) - var(l.state) > 0.0
                          ? 1.0
                          : 0.0)
                << l.lower.i;
            EXPECT_EQ(var(l.upper),
                      var(l.state) > var(l.outMax) && var(l.K) * var(l.u) - var(l.state) < 0.0
                          ? 1.0
                          : 0.0)
                << l.upper.i;
        }
#undef A
#undef S
#undef D
#undef P
#undef ROTOR_D
#undef ROTOR_Q
#undef MACHINE_OUT
#undef STAGE
#undef TF1_OUT
#undef STAGE_RATE
#undef RAMP
#undef LAG_RATE
#undef TF_RATE
#undef STABILISER
#undef EXCITER_RATES
#undef GOVERNOR_RATES
#undef MACHINE_RATES
    }

    // The lags with output limits and their two reinitialisation conditions.
    struct Lag {
        AlgebraicIndex lower, upper;
        StateIndex state;
        ParameterIndex K, outMax, outMin;
        AlgebraicIndex u;
    };
    static std::vector<Lag> lags() {
#define LAG(lo, up, g, c, u)                                                                 \
    Lag {                                                                                    \
        alg::whenCondition##lo, alg::whenCondition##up, state::g##_##c##_simpleLagLim_state, \
            param::g##_##c##_simpleLagLim_K, param::g##_##c##_simpleLagLim_outMax,           \
            param::g##_##c##_simpleLagLim_outMin, alg::g##_##c##_##u                         \
    }
        return {LAG(0, 1, gen8_1_25f5, exciter, sum3_y),
                LAG(2, 3, gen6_1_25ed, exciter, sum3_y),
                LAG(4, 5, gen1_1_25d4, governor, simpleLagLim_u),
                LAG(6, 7, gen1_1_25d4, exciter, sum3_y),
                LAG(8, 9, gen3_1_25e5, exciter, sum3_y),
                LAG(10, 11, gen2_1_25dc, governor, simpleLagLim_u),
                LAG(12, 13, gen2_1_25dc, exciter, sum3_y)};
#undef LAG
    }

    // Half of the lags' states beyond a limit, so that the conditions take
    // both values: beyond outMax, within, below outMin, ...
    void someStatesBeyondTheirLimits() {
        int k = 0;
        for (const Lag& l : lags()) {
            var(l.K) = 0.0;  // the lag drives its state towards 0
            switch (k++ % 3) {
                case 0: var(l.state) = var(l.outMax) + 1.0; break;
                case 1: var(l.state) = 0.5 * (var(l.outMax) + var(l.outMin)); break;
                default: var(l.state) = var(l.outMin) - 1.0; break;
            }
        }
    }
};

TEST_F(Chunks, EveryBlockFollowsItsEquationInBlockOrder) {
    distinctOperands();
    someStatesBeyondTheirLimits();
    eventHandling();
    prefillOutputs();
    ASSERT_TRUE(run());
    expectEveryBlocksEquation();
    // Both values of the conditions occur.
    double sum = 0.0;
    for (const Lag& l : lags()) sum += var(l.lower) + var(l.upper);
    EXPECT_GT(sum, 1.0);
    EXPECT_LT(sum, 13.0);
}

// With the shipped parameters (short time constants replaced, washouts and
// lead-lags with vanishing time constants, the saturation on).
TEST_F(Chunks, EveryBlockFollowsItsEquationWithTheShippedParameters) {
    prefillOutputs();
    ASSERT_TRUE(run());
    expectEveryBlocksEquation();
    EXPECT_EQ(var(param::gen1_1_25d4_exciter_TransducerDelay_T), 0.0);
    EXPECT_EQ(var(param::gen1_1_25d4_pss_SimpleLag1_T), 0.0);
}

// The chunks write the variables of their blocks at the indexes of the
// model (gridsim's; gridsim-base's generator variables 24 lower), every
// derivative, the exponents 104 and 105, and nothing else.
TEST_F(Chunks, WriteTheirVariablesAndNothingElse) {
    someStatesBeyondTheirLimits();
    prefillOutputs();
    const std::vector<double> states(sim->states, sim->states + kStateCount);
    const std::vector<double> algebraics(sim->algebraics, sim->algebraics + kAlgebraicCount);
    const std::vector<double> parameters(sim->parameters, sim->parameters + kParameterCount);
    std::vector<double> cses(sim->cseValues, sim->cseValues + sim->nCse);
    cses[104] = cses[105] = -1.0;
    std::copy(cses.begin(), cses.end(), sim->cseValues);
    ASSERT_TRUE(run());
    std::set<int> expected;
    for (int a : kWrittenAlgebraics) expected.insert(variantAlgebraic(a));
    EXPECT_EQ(expected.size(), 69u);
    std::set<int> written;
    for (int k = 0; k < kAlgebraicCount; ++k) {
        if (sim->algebraics[k] != algebraics[k]) written.insert(k);
    }
    EXPECT_EQ(written, expected);
    // Every derivative, prefilled with 1e6 and more, is written.
    for (int k = 0; k < kStateCount; ++k) EXPECT_LT(std::fabs(sim->statesDerivatives[k]), 1e5) << k;
    EXPECT_TRUE(std::equal(states.begin(), states.end(), sim->states));
    EXPECT_TRUE(std::equal(parameters.begin(), parameters.end(), sim->parameters));
    for (int n = 0; n < sim->nCse; ++n) {
        if (n == 104 || n == 105) {
            EXPECT_NE(sim->cseValues[n], cses[n]);
        } else {
            EXPECT_EQ(sim->cseValues[n], cses[n]) << n;
        }
    }
}

TEST_F(Chunks, RunsKeepThePoolsAndAllocateNothing) {
    expectCleanRuns(runFirst);
    eventHandling();
    expectCleanRuns(runSecond);
    initialising();
    expectCleanRuns(runFirst);
    expectCleanRuns(runSecond);
}

// In a process of its own: no evaluation has refreshed a cached condition,
// so every one reads false.
void firstRunWhileIntegrating() {
    modelSimData->initial = modelSimData->discreteMode = modelSimData->inEventHandling = 0;
    var(param::gen2_1_25dc_pss_SimpleLag1_T) = -0.5;  // short, but not yet known to be
    var(param::gen2_1_25dc_pss_Leadlag1_TF_a_2) = 2.0;
    var(param::gen1_1_25d4_pss_rampTrackingFilter_TF1_2_a_2) = 3.0;
    var(param::gen8_1_25f5_exciter_simpleLagLim_T) = 0.0;  // the output follows the state
    var(alg::whenCondition1) = 7.0;
    bool ok = functionODE_blocks_114_212();
    auto check = [&](bool condition, const char* what) {
        if (!condition) std::fprintf(stderr, "not as expected: %s\n", what);
        ok = ok && condition;
    };
    check(
        der(state::gen2_1_25dc_pss_SimpleLag1_state) ==
            (var(param::gen2_1_25dc_pss_SimpleLag1_K) * var(alg::gen2_1_25dc_pss_derivativeLag1_y) -
             var(state::gen2_1_25dc_pss_SimpleLag1_state)) /
                -0.5,
        "the lag's own time constant");
    check(der(state::gen2_1_25dc_pss_Leadlag1_TF_x_scaled_1) ==
              (1.0 * var(alg::gen2_1_25dc_pss_gain_y) -
               2.0 * var(state::gen2_1_25dc_pss_Leadlag1_TF_x_scaled_1)) /
                  var(param::gen2_1_25dc_pss_Leadlag1_TF_a_1),
          "the state equation's scale 1.0");
    check(var(alg::gen1_1_25d4_pss_rampTrackingFilter_TF1_2_y) ==
              var(param::gen1_1_25d4_pss_rampTrackingFilter_TF1_2_b_1) *
                  var(state::gen1_1_25d4_pss_rampTrackingFilter_TF1_2_x_scaled_1),
          "the stage output over 1.0");
    check(var(alg::gen8_1_25f5_exciter_simpleLagLim_y) ==
              clamp(var(state::gen8_1_25f5_exciter_simpleLagLim_state),
                    var(param::gen8_1_25f5_exciter_simpleLagLim_outMax),
                    var(param::gen8_1_25f5_exciter_simpleLagLim_outMin)),
          "the regulator gives its limited state");
    check(var(alg::whenCondition1) == 7.0, "no condition outside event mode");
    std::exit(ok ? 0 : 1);
}

TEST_F(Chunks, BeforeAnyRefreshEveryCachedConditionIsFalse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(firstRunWhileIntegrating(), testing::ExitedWithCode(0), "");
}

TEST_F(Chunks, EveryKindOfFailureIsStampedWithItsBlock) {
#define SET(p, v) [&] { var(param::p) = v; }
#define ALG(a) [&]() -> double& { return var(alg::a); }
#define DER(s) [&]() -> double& { return der(state::s); }
#define SWING_CASE(g, b, mechanical)                                                      \
    {                                                                                     \
        b, 42, [&] { var(state::g##_machine_w) = -1.0; }, DER(g##_machine_w), {           \
            mechanical " - " #g ".machine.D * " #g ".machine.w", "1.0 + " #g ".machine.w" \
        }                                                                                 \
    }
    const FailureCase cases[] = {
        GRIDSIM_MACHINE_FAILURE_CASES(gen1_1_25d4, 120,
                                      "gen1_1_25d4.machine.PSIppq * ((if not (noEvent("),
        GRIDSIM_MACHINE_FAILURE_CASES(
            gen6_1_25ed, 143,
            "gen6_1_25ed.machine.PSIppq * (gen6_1_25ed.machine.PSIpp ^ $kvsCSE[104] * "
            "(gen6_1_25ed.machine.S10 * (gen6_1_25ed.machine.Xq - gen6_1_25ed.machine.Xl)))"),
        GRIDSIM_MACHINE_FAILURE_CASES(gen8_1_25f5, 159, "gen8_1_25f5.machine.PSIpp ^ $kvsCSE[105]"),
        // The exciters' rate feedback with a zero time constant.
        {130,
         41,
         SET(gen6_1_25ed_exciter_derivativeLag_T, 0.0),
         ALG(gen6_1_25ed_exciter_sum3_u2),
         {"gen6_1_25ed.exciter.derivativeLag.T", "gen6_1_25ed.exciter.sum3.u2",
          "0.1 * (gen6_1_25ed.exciter.rotatingExciter.sISO.y - gen6_1_25ed.exciter.derivativeLag.x)"}},
        // The sound saturation rule: a zero E2 with a non-zero SE2.
        {152,
         42,
         SET(gen8_1_25f5_exciter_rotatingExciter_se1_E2, 0.0),
         ALG(gen8_1_25f5_exciter_rotatingExciter_se1_VE_OUT),
         {"gen8_1_25f5.exciter.rotatingExciter.se1.SE1 * gen8_1_25f5.exciter.rotatingExciter.se1.E1",
          "gen8_1_25f5.exciter.rotatingExciter.se1.E2 * gen8_1_25f5.exciter.rotatingExciter.se1.SE2"}},
        {126,
         42,
         SET(gen1_1_25d4_governor_imLeadLag_TF_a_1, -0.0),
         ALG(gen1_1_25d4_governor_imLeadLag_TF_y),
         {"gen1_1_25d4.governor.imLeadLag.TF.a[2] * gen1_1_25d4.governor.imLeadLag.TF.b[1]",
          "gen1_1_25d4.governor.imLeadLag.TF.a[1]"}},
        {161,
         42,
         SET(gen2_1_25dc_pss_rampTrackingFilter_TF2_1_a_1, 0.0),
         ALG(gen2_1_25dc_pss_rampTrackingFilter_TF2_1_y),
         {"gen2_1_25dc.pss.rampTrackingFilter.TF2[1].a[2] * gen2_1_25dc.pss.rampTrackingFilter.TF2[1].b[1]",
          "gen2_1_25dc.pss.rampTrackingFilter.TF2[1].a[1]"}},
        // A stage scale set to zero while its cached condition holds.
        {165,
         42,
         [&] {
             flagsClear();
             var(param::gen1_1_25d4_pss_rampTrackingFilter_TF2_1_a_2) = 0.0;
         },
         ALG(gen1_1_25d4_pss_rampTrackingFilter_TF2_1_y),
         {"if gen1_1_25d4.pss.rampTrackingFilter.TF2[1].a[2] > 1.11022302462516e-14 * sqrt("}},
        {168,
         41,
         [&] {
             flagsClear();
             var(param::gen1_1_25d4_pss_rampTrackingFilter_TF1_3_a_2) = 0.0;
         },
         ALG(gen1_1_25d4_pss_rampTrackingFilter_TF1_3_y),
         {"gen1_1_25d4.pss.rampTrackingFilter.TF1[3].y",
          "gen1_1_25d4.pss.rampTrackingFilter.TF1[3].b[1] * "
          "gen1_1_25d4.pss.rampTrackingFilter.TF1[3].x_scaled[1]"}},
        {184,
         41,
         SET(gen2_1_25dc_pss_derivativeLag1_TF_a_1, 0.0),
         DER(gen2_1_25dc_pss_derivativeLag1_TF_x_scaled_1),
         {"der(gen2_1_25dc.pss.derivativeLag1.TF.x_scaled[1])",
          "(if gen2_1_25dc.pss.derivativeLag1.TF.a[2] > 1.11022302462516e-14 * "
          "sqrt(gen2_1_25dc.pss.derivativeLag1.TF.a[1] ^ 2 + gen2_1_25dc.pss.derivativeLag1.TF.a[2] "
          "^ 2) then gen2_1_25dc.pss.derivativeLag1.TF.a[2] else 1.0) * gen2_1_25dc.pss.derivativeLag.y [...]"}},
        {192,
         41,
         SET(gen2_1_25dc_exciter_derivativeLag_T, 0.0),
         DER(gen2_1_25dc_exciter_derivativeLag_x),
         {"der(gen2_1_25dc.exciter.derivativeLag.x)",
          "gen2_1_25dc.exciter.rotatingExciter.sISO.y - gen2_1_25dc.exciter.derivativeLag.x"}},
        SWING_CASE(gen2_1_25dc, 196, "gen2_1_25dc.governor.PMECH"),
        {198,
         41,
         SET(gen2_1_25dc_machine_Tpd0, 0.0),
         DER(gen2_1_25dc_machine_Epq),
         {"gen2_1_25dc.machine.Tpd0", "der(gen2_1_25dc.machine.Epq)",
          "gen2_1_25dc.exciter.rotatingExciter.sISO.y - gen2_1_25dc.machine.XadIfd"}},
        SWING_CASE(gen3_1_25e5, 208, "gen3_1_25e5.machine.PMECH"),
        // The second chunk.
        {213,
         41,
         SET(gen3_1_25e5_machine_Tppq0, 0.0),
         DER(gen3_1_25e5_machine_PSIkq),
         {"der(gen3_1_25e5.machine.PSIkq)",
          "gen3_1_25e5.machine.Epd + ((gen3_1_25e5.machine.Xpq - gen3_1_25e5.machine.Xl) * "
          "gen3_1_25e5.machine.iq - gen3_1_25e5.machine.PSIkq)"}},
        SWING_CASE(gen1_1_25d4, 227, "gen1_1_25d4.governor.PMECH"),
        {227,
         41,
         SET(gen1_1_25d4_machine_H, 0.0),
         DER(gen1_1_25d4_machine_w),
         {"gen1_1_25d4.machine.H", "der(gen1_1_25d4.machine.w)",
          "0.5 * ((gen1_1_25d4.governor.PMECH - gen1_1_25d4.machine.D * gen1_1_25d4.machine.w) / "
          "(1.0 + gen1_1_25d4.machine.w) - gen1_1_25d4.machine.Te)"}},
        // A lag's time constant set to zero while its cached condition is false.
        {234,
         41,
         [&] {
             flagsClear();
             var(param::gen1_1_25d4_governor_simpleLagLim_T) = 0.0;
         },
         DER(gen1_1_25d4_governor_simpleLagLim_state),
         {"if gen1_1_25d4.governor.simpleLagLim.T < 1.1102230246251565e-16 then 1000.0 else "
          "gen1_1_25d4.governor.simpleLagLim.T",
          "der(gen1_1_25d4.governor.simpleLagLim.state)",
          "gen1_1_25d4.governor.simpleLagLim.K * gen1_1_25d4.governor.simpleLagLim.u - "
          "gen1_1_25d4.governor.simpleLagLim.state"}},
        SWING_CASE(gen6_1_25ed, 239, "gen6_1_25ed.machine.PMECH"),
        SWING_CASE(gen8_1_25f5, 249, "gen8_1_25f5.machine.PMECH"),
        {266,
         41,
         SET(gen1_1_25d4_pss_rampTrackingFilter_TF1_5_a_1, 0.0),
         DER(gen1_1_25d4_pss_rampTrackingFilter_TF1_5_x_scaled_1),
         {"gen1_1_25d4.pss.rampTrackingFilter.TF1[5].a[1]",
          "der(gen1_1_25d4.pss.rampTrackingFilter.TF1[5].x_scaled[1])",
          "(if gen1_1_25d4.pss.rampTrackingFilter.TF1[5].a[2] > 1.11022302462516e-14 * "
          "sqrt(gen1_1_25d4.pss.rampTrackingFilter.TF1[5].a[1] ^ 2 + "
          "gen1_1_25d4.pss.rampTrackingFilter.TF1[5].a[2] ^ 2) then "
          "gen1_1_25d4.pss.rampTrackingFilter.TF1[5].a[2] else 1.0) * [...]"}},
    };
#undef SWING_CASE
#undef SET
#undef ALG
#undef DER
    const std::vector<double> parameters(sim->parameters, sim->parameters + sim->nParameters);
    const std::vector<double> states(sim->states, sim->states + kStateCount);
    for (const FailureCase& c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.block));
        std::copy(parameters.begin(), parameters.end(), sim->parameters);
        std::copy(states.begin(), states.end(), sim->states);
        eventHandling();
        sim->time = 0.0;
        ASSERT_EQ(failureOf([&] { ASSERT_TRUE(run()); }), nullptr);
        c.fail();
        // The first block of the failing chunk runs before it, the last not.
        const bool second = c.block >= 213;
        double& first = second ? der(state::gen3_1_25e5_machine_PSIkq)
                               : var(alg::gen1_1_25d4_exciter_rotatingExciter_VE_y);
        double& last = second ? der(state::gen1_1_25d4_pss_rampTrackingFilter_TF1_5_x_scaled_1)
                              : der(state::gen3_1_25e5_machine_PSIkd);
        first = last = -1234.0;
        expectStampedFailure(c, second ? runSecond : runFirst);
        if (c.block != 114 && c.block != 213) {
            EXPECT_NE(first, -1234.0);
        }
        if (c.block != 212 && c.block != 266) {
            EXPECT_EQ(last, -1234.0);
        }
    }
}

// gen6's exponent is assigned between blocks 142 and 143, outside both: the
// failure of block 143 comes after it, so block 143 has read this
// evaluation's; gen8's (before block 159) is not reached.
TEST_F(Chunks, TheSaturationExponentsAreAssignedBeforeTheFieldCurrents) {
    cse(104) = cse(105) = -7.0;
    var(param::gen6_1_25ed_machine_Xpd) = var(param::gen6_1_25ed_machine_Xl);
    auto e = failureOf([&] { runFirst(); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->block, 143u);
    EXPECT_EQ(cse(104), cse(18) / 0.1823215567939546);
    EXPECT_EQ(cse(105), -7.0);
}

// The tables name only stored variables: the generator refuses an alias in a
// column of a variable class, and a `var` column is checked here.
TEST_F(Chunks, OperandsOfAnyClassAreStoredVariables) {
    auto stored = [&](VariableRef v) {
        const int32_t* attributes = v.cls == VariableClass::state       ? sim->statesAttributes
                                    : v.cls == VariableClass::algebraic ? sim->algebraicsAttributes
                                                                        : sim->parametersAttributes;
        return v.cls == VariableClass::none || (attributes[v.i] & 0x80) == 0;
    };
    for (const auto& r : ode_sums) {
        if (!inChunks(r.block)) continue;
        EXPECT_TRUE(stored(r.first) && stored(r.second) && stored(r.third)) << r.block;
    }
    for (const auto& r : ode_products) {
        if (!inChunks(r.block)) continue;
        EXPECT_TRUE(stored(r.first) && stored(r.second)) << r.block;
    }
}

}  // namespace
