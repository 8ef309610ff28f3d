// The chunks of continuous-simulation blocks 114 to 212 and 213 to 266 as
// wholes: every block's value against the reference check of its kind, the
// variables they write (and nothing else), the saturation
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

class Chunks : public DerivativeChunksFixture {
protected:
    // Every variable that the chunks write, set to a value no block computes.
    void prefillOutputs() {
        double junk = 1.0e6;
        for (int a : reference().writtenAlgebraics(inChunks)) sim->algebraics[a] = (junk += 1.0);
        for (int k = 0; k < kStateCount; ++k) sim->statesDerivatives[k] = (junk += 1.0);
    }

    // Each block's variable equals its equation over the values of this
    // evaluation (each variable is written once, so after the run the inputs
    // hold the values the blocks read; a block run before its inputs would
    // have read a prefilled value).
    void expectEveryBlocksEquation() { reference().expectEquations(inChunks); }

    // The lags with output limits (each has an upper reinitialisation
    // condition).
    std::vector<std::string> limitedLags() {
        std::vector<std::string> lags;
        for (const auto& r : ode_when_conditions) {
            if (r.upper) lags.push_back(names().prefixOf(r.K, ".K"));
        }
        return lags;
    }

    // Half of the lags' states beyond a limit, so that the conditions take
    // both values: beyond outMax, within, below outMin, ...
    void someStatesBeyondTheirLimits() {
        int k = 0;
        for (const std::string& c : limitedLags()) {
            names().element(c + ".K") = 0.0;  // the lag drives its state towards 0
            double& state = names().element(c + ".state");
            const double outMax = names().value(c + ".outMax");
            const double outMin = names().value(c + ".outMin");
            switch (k++ % 3) {
                case 0: state = outMax + 1.0; break;
                case 1: state = 0.5 * (outMax + outMin); break;
                default: state = outMin - 1.0; break;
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
    // Both values of the conditions occur, each at least twice.
    double sum = 0.0;
    for (const auto& r : ode_when_conditions) sum += var(r.condition);
    EXPECT_GT(sum, 1.0);
    EXPECT_LT(sum, ode_when_conditions_count - 1.0);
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

// The chunks write the variables of their blocks (the outputs of the tables'
// rows in the chunks), every derivative, the saturation exponents of their
// reduced machines, and nothing else.
TEST_F(Chunks, WriteTheirVariablesAndNothingElse) {
    someStatesBeyondTheirLimits();
    prefillOutputs();
    const std::set<int> expected = reference().writtenAlgebraics(inChunks);
    const std::set<int> exponents = reference().writtenSubexpressions(inChunks);
    EXPECT_FALSE(expected.empty());
    EXPECT_FALSE(exponents.empty());
    const std::vector<double> states(sim->states, sim->states + kStateCount);
    const std::vector<double> algebraics(sim->algebraics, sim->algebraics + kAlgebraicCount);
    const std::vector<double> parameters(sim->parameters, sim->parameters + kParameterCount);
    std::vector<double> cses(sim->cseValues, sim->cseValues + sim->nCse);
    for (int n : exponents) cses[n] = -1.0;
    std::copy(cses.begin(), cses.end(), sim->cseValues);
    ASSERT_TRUE(run());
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
        if (exponents.count(n) != 0) {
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
    // Every failure of a kind of block, for every row of the chunks, and the
    // failures of single blocks.
    std::vector<FailureCase> cases = reference().failureCases(inChunks);
    const FailureCase singleBlocks[] = {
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
        {198,
         41,
         SET(gen2_1_25dc_machine_Tpd0, 0.0),
         DER(gen2_1_25dc_machine_Epq),
         {"gen2_1_25dc.machine.Tpd0", "der(gen2_1_25dc.machine.Epq)",
          "gen2_1_25dc.exciter.rotatingExciter.sISO.y - gen2_1_25dc.machine.XadIfd"}},
        // The second chunk.
        {213,
         41,
         SET(gen3_1_25e5_machine_Tppq0, 0.0),
         DER(gen3_1_25e5_machine_PSIkq),
         {"der(gen3_1_25e5.machine.PSIkq)",
          "gen3_1_25e5.machine.Epd + ((gen3_1_25e5.machine.Xpq - gen3_1_25e5.machine.Xl) * "
          "gen3_1_25e5.machine.iq - gen3_1_25e5.machine.PSIkq)"}},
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
    cases.insert(cases.end(), std::begin(singleBlocks), std::end(singleBlocks));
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
        double& first = reference().writtenBy(second ? 213 : 114);
        double& last = reference().writtenBy(second ? 266 : 212);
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

// A reduced machine's saturation exponent is assigned just before the block
// of its field current: the failure of the first one's block comes after it,
// so that block has read this evaluation's exponent; the later ones' are not
// reached.
TEST_F(Chunks, TheSaturationExponentsAreAssignedBeforeTheFieldCurrents) {
    std::vector<const ode_machine_outputs_row*> reduced;
    for (const auto& r : ode_machine_outputs) {
        if (r.exponent >= 0 && r.dBlock >= 114 && r.dBlock <= 212) reduced.push_back(&r);
    }
    std::sort(reduced.begin(), reduced.end(),
              [](const auto* a, const auto* b) { return a->dBlock < b->dBlock; });
    ASSERT_GE(reduced.size(), 2u);
    for (const auto* r : reduced) cse(r->exponent) = -7.0;
    const auto& failing = *reduced.front();
    const std::string m = names().prefixOf(failing.Xd, ".Xd");
    names().element(m + ".Xpd") = names().value(m + ".Xl");
    auto e = failureOf([&] { runFirst(); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->block, static_cast<std::size_t>(failing.dBlock));
    EXPECT_EQ(cse(failing.exponent), cse(failing.logarithm) / ode_reference::kLog12);
    for (std::size_t k = 1; k < reduced.size(); ++k) EXPECT_EQ(cse(reduced[k]->exponent), -7.0);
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
