// The first chunk of the homotopy equations as a whole: the order and
// wiring of its blocks, the limiter blends at the current lambda, the cached
// conditions and event-mode blocks under the run flags, the failure of every
// block that can fail stamped with the variant's number, the dropped division
// of the reduced machine, and the memory pools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "model/ieee14/src/components/ControlBlocks.h"
#include "model/ieee14/src/setup/Chunks.h"
#include "tests/ieee14/homotopy/HomotopyFixture.h"
#include "tests/ieee14/support/ModelNames.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace ieee14;
using namespace ieee14::tables;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

class HomotopyChunk : public HomotopyFixture {
protected:
    // The initialisation with every stage carrying a signal: generator
    // currents, distinct transfer-function start values and a lead-lag start
    // value, so that no scalar linear equation has a zero right-hand side;
    // the voltage and rotor angles of the chunk's reduced machines (computed
    // by the initial equations).
    void excite() {
        initialising();
        for (const auto& r : homotopy_reduced_machines) {
            if (inChunk(r.angleBlock)) setMachineAngles(r, 0.1, 0.5);
        }
        for (AlgebraicIndex ir : {alg::gen1_1_25d4_p_ir, alg::gen2_1_25dc_p_ir}) var(ir) = -0.5;
        for (AlgebraicIndex ii : {alg::gen1_1_25d4_p_ii, alg::gen2_1_25dc_p_ii}) var(ii) = 0.125;
        for (AlgebraicIndex vr : {alg::BUS1_24aa_p_vr, alg::BUS2_24c6_p_vr}) var(vr) = 1.0;
        for (AlgebraicIndex vi : {alg::BUS1_24aa_p_vi, alg::BUS2_24c6_p_vi}) var(vi) = 0.25;
        for (std::size_t i = 0; i < homotopy_transfer_states_count; ++i)
            var(homotopy_transfer_states[i].xStart) = 0.3 + 0.17 * static_cast<double>(i);
        var(param::gen1_1_25d4_pss_Leadlag1_TF_y_start) = 1.0;
        var(param::gen2_1_25dc_pss_Leadlag1_TF_y_start) = 1.0;
        var(param::gen1_1_25d4_pss_SimpleLag1_y_start) = 0.5;
        var(param::gen2_1_25dc_pss_SimpleLag1_y_start) = 0.5;
        var(param::gen1_1_25d4_pss_derivativeLag1_TF_y_start) = 0.25;
        var(param::gen2_1_25dc_pss_derivativeLag1_TF_y_start) = 0.25;
    }
    bool run() { return homotopy_equations_blocks_367_466(); }

    // Whether a block (the variant's number) is one of the chunk's.
    static bool inChunk(int block) {
        return block >= initBlockNumber(367) && block <= initBlockNumber(466);
    }
};

TEST_F(HomotopyChunk, ARunReturnsTrueKeepsThePoolsAndAllocatesNothing) {
    excite();
    expectCleanRuns(homotopy_equations_blocks_367_466);
}

// Each state equation reads the input that the model wires to its stage,
// as computed earlier in the same pass.
TEST_F(HomotopyChunk, EveryStateEquationReadsItsStagesInputOfThisPass) {
    excite();
    ASSERT_TRUE(run());
    // Every stage of the ramp-tracking filters that the chunk differentiates,
    // with the input that its name wires to it.
    ModelNames names(*sim);
    auto scaleOf = [](ParameterIndex a1, ParameterIndex a2) {
        return transferScale(transferStateScaled(var(a1), var(a2), ""), var(a2));
    };
    int stages = 0;
    for (const auto& r : homotopy_transfer_derivatives) {
        if (!inChunk(r.block)) continue;
        const std::string c = names.prefixOf(r.a1, ".a[1]");
        SCOPED_TRACE(c);
        ++stages;
        const double u = names.value(c + ".u");
        EXPECT_EQ(der(r.xScaled),
                  (scaleOf(r.a1, r.a2) * u - var(r.a2) * var(r.xScaled)) / var(r.a1));
        EXPECT_NE(u, 0.0);
    }
    EXPECT_GT(stages, 0);
    // The last stage's state is solved back from the filter output.
    int solves = 0;
    for (const auto& r : homotopy_transfer_state_solves) {
        if (!inChunk(r.block)) continue;
        const std::string c = names.prefixOf(r.a1, ".a[1]");
        SCOPED_TRACE(c);
        ++solves;
        EXPECT_EQ(names.value(c + ".x_scaled[1]"),
                  scaleOf(r.a1, r.a2) * names.value(c + ".y") / var(r.b1));
    }
    EXPECT_GT(solves, 0);
}

TEST_F(HomotopyChunk, TheLimiterInputsAreBlendedAtTheCurrentLambdaWhateverWasSet) {
    excite();
    ModelNames names(*sim);
    var(param::gen1_1_25d4_pss_limiter1_uMax) = 0.1;
    var(param::gen1_1_25d4_pss_limiter1_uMin) = -0.1;
    var(param::gen1_1_25d4_pss_V_S10) = 0.5;
    var(param::gen2_1_25dc_machine_w0) = -0.75;
    for (double l : {0.0, 0.3, 1.0}) {
        SCOPED_TRACE(l);
        lambda() = l;
        for (std::size_t k = 0; k < homotopy_variables_count; ++k)
            var(homotopy_variables[k].variable) = 123.0;
        ASSERT_TRUE(run());
        // The limiters of the stabilisers' inputs are blended in this
        // chunk, from the start value V_Sk0 of the input V_Sk of limiter k;
        // the stabiliser outputs are blended in later chunks.
        for (const auto& r : homotopy_variables) {
            const std::string c = names.prefixOf(r.uMax, ".uMax");
            SCOPED_TRACE(c);
            EXPECT_TRUE(names.holds(r.uMin, c + ".uMin"));
            EXPECT_TRUE(names.holds(r.variable, c + ".y"));
            if (!inChunk(r.block)) {
                EXPECT_EQ(var(r.variable), 123.0);
                continue;
            }
            const std::string pss = c.substr(0, c.rfind('.'));
            const std::string k = c.substr(c.size() - 1);
            EXPECT_TRUE(names.holds(r.inputParameter, pss + ".V_S" + k + "0"));
            EXPECT_TRUE(names.holds(names.find(c + ".u"), pss + ".V_S" + k));
            EXPECT_EQ(var(r.variable),
                      limiterBlend(l, var(r.inputParameter), var(r.uMax), var(r.uMin)));
        }
    }
    EXPECT_EQ(var(alg::gen1_1_25d4_pss_derivativeLag_u), 0.1);  // limited at lambda 1
    EXPECT_EQ(var(param::gen2_1_25dc_pss_V_S10), -0.75);        // gen2's speed, block 414
    EXPECT_EQ(var(state::gen2_1_25dc_machine_w), -0.75);
}

TEST_F(HomotopyChunk, GensSpeedInputIsTakenInEventModeOnly) {
    excite();
    var(param::gen2_1_25dc_machine_w0) = 0.02;
    var(param::gen2_1_25dc_pss_V_S10) = 0.5;
    sim->discreteMode = 0;
    ASSERT_TRUE(run());
    EXPECT_EQ(var(state::gen2_1_25dc_machine_w), 0.02);
    EXPECT_EQ(var(param::gen2_1_25dc_pss_V_S10), 0.5);
    EXPECT_EQ(var(alg::gen2_1_25dc_pss_derivativeLag_u), 0.5);  // lambda 0
    sim->discreteMode = 1;
    ASSERT_TRUE(run());
    EXPECT_EQ(var(param::gen2_1_25dc_pss_V_S10), 0.02);
    EXPECT_EQ(var(alg::gen2_1_25dc_pss_derivativeLag_u), 0.02);
}

TEST_F(HomotopyChunk, CachedConditionsFollowTheParametersOnlyWhileAFlagIsSet) {
    excite();
    var(param::gen1_1_25d4_pss_derivativeLag_T) = 0.0;
    var(param::gen1_1_25d4_pss_rampTrackingFilter_TF1_3_a_2) = 2.0;
    ASSERT_TRUE(run());
    const double u = var(alg::gen1_1_25d4_pss_derivativeLag_u);
    EXPECT_EQ(var(alg::gen1_1_25d4_pss_derivativeLag_y), u);

    // Outside the initialisation and event handling the stored outcomes
    // stay, the current values of the parameters enter.
    flagsClear();
    var(param::gen1_1_25d4_pss_derivativeLag_T) = 1.0;
    var(param::gen1_1_25d4_pss_rampTrackingFilter_TF1_3_a_2) = 0.5;
    ASSERT_TRUE(run());
    EXPECT_EQ(var(alg::gen1_1_25d4_pss_derivativeLag_y), u);
    const double x = var(alg::gen1_1_25d4_pss_rampTrackingFilter_TF1_3_x_1);
    EXPECT_EQ(var(state::gen1_1_25d4_pss_rampTrackingFilter_TF1_3_x_scaled_1), 0.5 * x);

    // Event handling refreshes them, the initialisation flag does as well.
    sim->inEventHandling = 1;
    ASSERT_TRUE(run());
    EXPECT_EQ(var(alg::gen1_1_25d4_pss_derivativeLag_y),
              var(param::gen1_1_25d4_pss_derivativeLag_TF_y_start));
    sim->inEventHandling = 0;
    var(param::gen1_1_25d4_pss_derivativeLag_T) = -0.0;
    sim->initial = 1;
    ASSERT_TRUE(run());
    EXPECT_EQ(var(alg::gen1_1_25d4_pss_derivativeLag_y), u);
}

// In a process of its own: no run has set a cached condition yet.
void firstRunWithTheFlagsClear() {
    var(param::gen1_1_25d4_pss_derivativeLag_T) = 0.0;
    var(param::gen1_1_25d4_pss_derivativeLag_TF_y_start) = 0.25;
    var(param::gen1_1_25d4_pss_V_S10) = 0.75;
    var(param::gen1_1_25d4_pss_SimpleLag1_T) = 0.0;
    var(param::gen1_1_25d4_pss_SimpleLag1_y_start) = -0.5;
    var(alg::gen1_1_25d4_pss_SimpleLag1_y) = 3.0;
    var(param::gen2_1_25dc_pss_rampTrackingFilter_TF1_2_a_1) = 1.0;
    var(param::gen2_1_25dc_pss_rampTrackingFilter_TF1_2_a_2) = 4.0;
    var(alg::gen2_1_25dc_pss_rampTrackingFilter_TF1_2_x_1) = 0.5;
    var(param::gen2_1_25dc_pss_rampTrackingFilter_TF1_2_x_start_1) = 7.0;
    var(alg::gen8_1_25f5_machine_PMECH) = 5.0;
    var(param::gen8_1_25f5_machine_M_b) = 0.0;  // PMECH kept ...
    var(param::gen8_1_25f5_machine_v_0) = inf;  // ... as the last division is dropped
    modelSimData->initial = modelSimData->discreteMode = modelSimData->inEventHandling = 0;
    bool ok = homotopy_equations_blocks_367_466();
    auto check = [&](bool condition, const char* what) {
        if (!condition) std::fprintf(stderr, "not as expected: %s\n", what);
        ok = ok && condition;
    };
    check(var(alg::gen1_1_25d4_pss_derivativeLag_y) == 0.25, "washout gives its start value");
    check(var(alg::gen1_1_25d4_pss_SimpleLag1_y) == -0.5, "lag gives its start value");
    check(var(alg::gen2_1_25dc_pss_rampTrackingFilter_TF1_2_x_1) == 0.5, "no start value");
    check(var(state::gen2_1_25dc_pss_rampTrackingFilter_TF1_2_x_scaled_1) == 0.5, "scale 1.0");
    check(var(alg::gen8_1_25f5_machine_PMECH) == 5.0, "no mechanical power start value");
    std::exit(ok ? 0 : 1);
}

TEST_F(HomotopyChunk, BeforeAnyRunWithAFlagSetEveryCachedConditionIsFalse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(firstRunWithTheFlagsClear(), testing::ExitedWithCode(0), "");
}

struct FailureCase {
    int block;  // the variant's number
    int code;
    std::function<void()> fail;        // makes the block fail
    std::function<double&()> unknown;  // what the block would write
};

// Every block of a kind that can fail, for every row of the chunk, and
// the reduced machine's mechanical power.
TEST_F(HomotopyChunk, EveryBlockThatCanFailIsStampedWithTheVariantsNumber) {
    ModelNames names(*sim);
    auto set = [&names](std::string name, double value) {
        return [&names, name, value] { names.element(name) = value; };
    };
    auto at = [&names](std::string name) {
        return [&names, name]() -> double& { return names.element(name); };
    };
    std::vector<FailureCase> cases;
    for (const auto& r : homotopy_generator_power) {
        if (!inChunk(r.startBlock)) continue;
        const std::string g = names.prefixOf(r.P, ".machine.P");
        cases.push_back({r.startBlock, 41, set(g + ".machine.S_b", 0.0), at(g + ".machine.P")});
        cases.push_back({r.inputBlock, 41, set(g + ".machine.M_b", 0.0), at(g + ".pss.V_S20")});
    }
    // A stage whose a[1] a block before it has divided by cannot fail.
    for (const auto& r : homotopy_transfer_derivatives) {
        if (!inChunk(r.block)) continue;
        bool dividedBefore = false;
        for (const auto& o : homotopy_lead_lag_outputs)
            dividedBefore = dividedBefore || (o.a1.i == r.a1.i && o.block < r.block);
        if (dividedBefore) continue;
        const std::string c = names.prefixOf(r.a1, ".a[1]");
        cases.push_back({r.block, 41, set(c + ".a[1]", 0.0), at("der(" + c + ".x_scaled[1])")});
    }
    for (const auto& r : homotopy_lead_lag_inputs) {
        if (!inChunk(r.block)) continue;
        const std::string c = names.prefixOf(r.a1, ".TF.a[1]");
        cases.push_back({r.block, 42, set(c + ".TF.a[1]", -0.0), at(c + ".u")});
    }
    for (const auto& r : homotopy_gain_inputs) {
        if (!inChunk(r.block)) continue;
        const std::string c = names.prefixOf(r.k, ".k");
        cases.push_back({r.block, 41, set(c + ".k", 0.0), at(c + ".u")});
    }
    for (const auto& r : homotopy_sum_inputs) {
        if (!inChunk(r.block)) continue;
        const std::string c = names.prefixOf(r.k1, ".k1");
        cases.push_back({r.block, 41, set(c + ".k1", 0.0), at(c + ".u1")});
    }
    for (const auto& r : homotopy_transfer_state_solves) {
        if (!inChunk(r.block)) continue;
        const std::string c = names.prefixOf(r.b1, ".b[1]");
        cases.push_back({r.block, 41, set(c + ".b[1]", 0.0), at(c + ".x_scaled[1]")});
    }
    // A cached scale of a[2] turned into 0 with an infinite start value: the
    // output form meets a zero coefficient and a NaN right-hand side.
    for (const auto& r : homotopy_transfer_outputs) {
        if (!inChunk(r.block)) continue;
        const std::string c = names.prefixOf(r.a1, ".a[1]");
        cases.push_back({r.block, 41,
                         [&names, c] {
                             modelSimData->initial = 0;
                             names.element(c + ".a[2]") = 0.0;
                             names.element(c + ".x_start[1]") = nan;
                         },
                         at(c + ".y")});
    }
    for (const auto& r : homotopy_lead_lag_outputs) {
        if (!inChunk(r.block)) continue;
        const std::string c = names.prefixOf(r.a1, ".a[1]");
        cases.push_back({r.block, 42, set(c + ".a[1]", 0.0), at(c + ".y")});
    }
    const int powerBlock = variantBlock(464);
    cases.push_back({powerBlock, 42, [] { var(param::gen8_1_25f5_machine_M_b) = 0.0; },
                     []() -> double& { return var(alg::gen8_1_25f5_machine_PMECH); }});
    EXPECT_GT(cases.size(), 1u);
    const std::vector<double> parameters(sim->parameters, sim->parameters + sim->nParameters);
    for (const FailureCase& c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.block));
        std::copy(parameters.begin(), parameters.end(), sim->parameters);
        excite();
        sim->time = 0.0;
        ASSERT_EQ(failureOf([&] { ASSERT_TRUE(run()); }), nullptr);
        c.fail();
        c.unknown() = 1234.5;
        var(alg::gen8_1_25f5_machine_Te) = -1.0;   // written by the last block
        var(state::gen8_1_25f5_machine_w) = -1.0;  // written by block 461
        sim->time = 0.75;
        const MemoryState before = getMemoryState();
        auto e = failureOf([&] { run(); });
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->error_code(), c.code) << e->message();
        EXPECT_EQ(e->partition, PARTITION_INIT);
        EXPECT_EQ(e->block, static_cast<std::size_t>(c.block));
        EXPECT_EQ(e->timeKind, LOG_TIME);
        EXPECT_EQ(e->time, 0.75);
        const double expectedUnknown = c.block == powerBlock ? var(param::gen8_1_25f5_machine_pm0)
                                                             : 1234.5;  // its start block ran
        EXPECT_EQ(c.unknown(), expectedUnknown);
        EXPECT_EQ(var(alg::gen8_1_25f5_machine_Te), -1.0);
        EXPECT_TRUE(samePools(before));
        EXPECT_EQ(var(state::gen8_1_25f5_machine_w) == -1.0, c.block < variantBlock(461));
    }
}

TEST_F(HomotopyChunk, AStaleScaleOfZeroFailsTheLastDivisionOfTheFiltersFirstStage) {
    excite();
    ASSERT_TRUE(run());
    flagsClear();
    var(param::gen2_1_25dc_pss_rampTrackingFilter_TF2_1_a_2) = 0.0;
    var(alg::gen2_1_25dc_pss_rampTrackingFilter_TF2_1_y) = 0.5;
    auto e = failureOf([&] { run(); });
    auto* d = dynamic_cast<DivisionByZeroSimulationException*>(e.get());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(e->block, static_cast<std::size_t>(variantBlock(458)));
    const std::string S = "gen2_1_25dc.pss.rampTrackingFilter.TF2[1]";
    const std::string numerator = "(" + S + ".b[2] - " + S + ".a[2] * " + S + ".b[1] / " + S +
                                  ".a[1]) * " + S + ".x_scaled[1";
    EXPECT_EQ(std::string(d->numeratorText), numerator + "[...]");
    EXPECT_EQ(std::string(d->numeratorText).size(), 255u);
    EXPECT_EQ(std::string(d->denominatorText), "if " + S + ".a[2] > 1.11022302462516e-14 * sqrt(" +
                                                   S + ".a[1] ^ 2 + " + S + ".a[2] ^ 2) then " + S +
                                                   ".a[2] else 1.0");
    EXPECT_EQ(var(alg::gen2_1_25dc_pss_rampTrackingFilter_TF2_1_y), 0.5);
}

TEST_F(HomotopyChunk, TheReducedMachinesDroppedDivisionLetsTheChunkSucceed) {
    excite();
    var(param::gen8_1_25f5_machine_M_b) = 0.0;
    var(param::gen8_1_25f5_machine_v_0) = inf;
    var(param::gen8_1_25f5_machine_pm0) = 0.375;
    var(alg::gen8_1_25f5_machine_PSId) = 1.0;
    var(alg::gen8_1_25f5_machine_iq) = 0.75;
    var(alg::gen8_1_25f5_machine_PSIq) = 0.25;
    var(alg::gen8_1_25f5_machine_id) = 0.5;
    const MemoryState before = getMemoryState();
    EXPECT_TRUE(run());
    EXPECT_TRUE(samePools(before));
    EXPECT_EQ(var(alg::gen8_1_25f5_machine_PMECH), 0.375);
    EXPECT_EQ(var(alg::gen8_1_25f5_machine_Te), 0.625);
}

// The table that the solver's callbacks and residuals read: the six limiter
// outputs in the order of the solver's vectors, with their inputs and limits.
TEST_F(HomotopyChunk, TheSixIterationVariablesStandInTheSolversOrder) {
    struct Expected {
        const char* variable;
        const char* input;
        const char* limiter;
        int gridsimIndex, baseIndex;
    };
    const Expected expected[] = {
        {"gen2_1_25dc.pss.VOTHSG", "gen2_1_25dc.pss.Leadlag3.y", "gen2_1_25dc.pss.limiter", 718,
         694},
        {"gen1_1_25d4.pss.VOTHSG", "gen1_1_25d4.pss.Leadlag3.y", "gen1_1_25d4.pss.limiter", 518,
         494},
        {"gen2_1_25dc.pss.derivativeLag2.u", "gen2_1_25dc.pss.V_S20", "gen2_1_25dc.pss.limiter2",
         679, 655},
        {"gen2_1_25dc.pss.derivativeLag.u", "gen2_1_25dc.pss.V_S10", "gen2_1_25dc.pss.limiter1",
         667, 643},
        {"gen1_1_25d4.pss.derivativeLag2.u", "gen1_1_25d4.pss.V_S20", "gen1_1_25d4.pss.limiter2",
         479, 455},
        {"gen1_1_25d4.pss.derivativeLag.u", "gen1_1_25d4.pss.V_S10", "gen1_1_25d4.pss.limiter1",
         467, 443},
    };
    ASSERT_EQ(homotopy_variables_count, 6u);
    ASSERT_EQ(kHomotopyVariableCount, 6);
    for (std::size_t k = 0; k < 6; ++k) {
        const homotopy_variables_row& r = homotopy_variables[k];
        const Expected& e = expected[k];
        SCOPED_TRACE(e.variable);
        EXPECT_EQ(r.position, static_cast<int>(k));
        EXPECT_EQ(r.variable.i, kHasThreePhaseBus ? e.gridsimIndex : e.baseIndex);
        EXPECT_STREQ(sim->algebraicsNames[r.variable.i], e.variable);
        const char* input = r.input.i >= 0 ? sim->algebraicsNames[r.input.i]
                                           : sim->parametersNames[r.inputParameter.i];
        EXPECT_STREQ(input, e.input);
        EXPECT_EQ(r.input.i < 0, r.inputParameter.i >= 0);
        EXPECT_EQ(std::string(sim->parametersNames[r.uMax.i]), std::string(e.limiter) + ".uMax");
        EXPECT_EQ(std::string(sim->parametersNames[r.uMin.i]), std::string(e.limiter) + ".uMin");
    }
}

}  // namespace
