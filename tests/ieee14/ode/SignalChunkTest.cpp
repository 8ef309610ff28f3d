// The chunk of continuous-simulation blocks 15 to 113 as a whole: every
// block's value against the reference check of its kind, the order of the
// blocks, the saturation exponent before its field current, the cached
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
    // Every variable that a block of the partition's tables writes, set to a
    // value no block computes.
    void prefillOutputs() {
        double junk = 1.0e6;
        for (int a : reference().writtenAlgebraics([](int) { return true; }))
            sim->algebraics[a] = (junk += 1.0);
    }

    // Each block's variable equals its equation over the values of this
    // evaluation (the chunk writes each variable once, so after the run its
    // inputs hold the values it read; a block run before its inputs would
    // have read a prefilled value). The buses' magnitudes are those of the
    // fixture's voltages, and the full machines saturate.
    void expectEveryBlocksEquation() {
        reference().expectEquations(inChunk);
        for (const auto& r : ode_bus_magnitudes) {
            if (inChunk(r.block)) {
                EXPECT_GT(var(r.v), 1.0) << r.block;
            }
        }
        for (const auto& r : ode_machine_outputs) {
            if (!inChunk(r.dBlock) || r.exponent >= 0) continue;
            EXPECT_GT(machineSaturation(var(r.PSIpp), var(r.S10), var(r.S12)), 0.0) << r.dBlock;
        }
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
    for (const auto& r : ode_exciter_saturations) {
        if (inChunk(r.block)) {
            EXPECT_EQ(var(r.output), 0.0) << r.block;
        }
    }
    for (const auto& r : ode_limiters) {
        if (!inChunk(r.block)) continue;
        EXPECT_TRUE(var(r.output) == var(r.uMax) || var(r.output) == var(r.uMin)) << r.block;
    }
}

// The reduced machine's exponent is assigned between the block before its
// field current and that block, outside both: a failure in a block before it
// leaves it, and the field current reads this evaluation's.
TEST_F(Chunk, TheSaturationExponentIsAssignedBeforeTheFieldCurrent) {
    const ode_machine_outputs_row* reduced = nullptr;
    const ode_machine_outputs_row* earlier = nullptr;
    for (const auto& r : ode_machine_outputs) {
        if (inChunk(r.dBlock) && r.exponent >= 0 && reduced == nullptr) reduced = &r;
    }
    ASSERT_NE(reduced, nullptr);
    for (const auto& r : ode_machine_outputs) {
        if (inChunk(r.qBlock) && r.exponent < 0 && r.qBlock < reduced->dBlock) earlier = &r;
    }
    ASSERT_NE(earlier, nullptr);
    cse(reduced->exponent) = -7.0;
    cse(reduced->logarithm) = 0.5;
    ASSERT_TRUE(run());
    EXPECT_EQ(cse(reduced->exponent), 0.5 / ode_reference::kLog12);
    // The blocks between cannot fail; a failure in the earlier machine's
    // q-axis block ends the evaluation before the exponent.
    cse(reduced->exponent) = -7.0;
    cse(reduced->logarithm) = 0.25;
    const std::string m = names().prefixOf(earlier->Xd, ".Xd");
    names().element(m + ".Xd") = names().value(m + ".Xl");
    auto e = failureOf([&] { run(); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->block, static_cast<std::size_t>(earlier->qBlock));
    EXPECT_EQ(cse(reduced->exponent), -7.0);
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
    // Every failure of a kind of block, for every row of the chunk, and the
    // lead-lag of gen2's governor with a positive zero a[1].
    std::vector<FailureCase> cases = reference().failureCases(inChunk);
    cases.push_back(
        {62,
         42,
         [] { var(param::gen2_1_25dc_governor_imLeadLag_TF_a_1) = 0.0; },
         []() -> double& { return var(alg::gen2_1_25dc_governor_imLeadLag_TF_y); },
         {"gen2_1_25dc.governor.imLeadLag.TF.a[2] * gen2_1_25dc.governor.imLeadLag.TF.b[1]",
          "gen2_1_25dc.governor.imLeadLag.TF.a[1]"}});
    const std::vector<double> parameters(sim->parameters, sim->parameters + sim->nParameters);
    for (const FailureCase& c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.block));
        std::copy(parameters.begin(), parameters.end(), sim->parameters);
        eventHandling();
        sim->time = 0.0;
        ASSERT_EQ(failureOf([&] { ASSERT_TRUE(run()); }), nullptr);
        c.fail();
        double& first = reference().writtenBy(15);  // runs before every failing block
        double& last = reference().writtenBy(113);
        first = last = -1.0;
        expectStampedFailure(c, run);
        EXPECT_GT(first, 1.0);  // block 15 ran
        if (c.block != 113) {
            EXPECT_EQ(last, -1.0);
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

// Every component of a kind that the partition computes has its row in the
// kind's table, so that the reference checks reach every instance.
TEST_F(Chunk, TheTablesHoldEveryComponentOfTheirKind) {
    reference().expectEveryComponentHasItsRow();
}

}  // namespace
