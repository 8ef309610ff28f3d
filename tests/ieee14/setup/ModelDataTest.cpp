// The model's data record as createModelInstance leaves it, and the constant
// algebraic variables.
#include <cstring>
#include <string>

#include "model/ieee14/src/setup/ModelData.h"
#include "tests/ieee14/support/ModelFixture.h"

namespace {

using namespace ieee14;

// Sizes that differ between the two variants of the model. The last field counts the algebraics
// whose attribute word has bit 0x40 set.
struct VariantCounts {
    int algebraics;
    int parameters;
    size_t initFlags;
    size_t odeFlags;
    size_t initBlocks;
    size_t odeBlocks;
    int timeInvariant;
};

// The variant with the three-phase bus has 24 more algebraics, 8 more parameters and 6 more
// time-invariant algebraics. A model change that moves a count must be entered for both variants.
VariantCounts expected() {
    if (kHasThreePhaseBus) {
        return {1451, 2954, 367, 471, 1084, 472, 44};
    }
    return {1427, 2946, 349, 465, 1054, 466, 38};
}

using ModelDataTest = ModelFixture;

TEST_F(ModelDataTest, RecordHoldsTheVariantsCountsAndTables) {
    const VariantCounts c = expected();
    // Both global pointers must name the fixture's own record, since code that reaches the model
    // through either one would otherwise work on different data.
    EXPECT_EQ(modelSimData, sim);
    EXPECT_EQ(currentSimulationData, sim);
    EXPECT_STREQ(sim->modelName, "ieee14_package.ieee14");
    EXPECT_EQ(sim->nStates, 84);
    EXPECT_EQ(sim->nAlgebraics, c.algebraics);
    EXPECT_EQ(sim->nParameters, c.parameters);
    EXPECT_EQ(sim->nCse, 159);
    EXPECT_EQ(sim->nZeroCrossings, 62);
    ASSERT_EQ(sim->nHomotopy, 6u);
    for (size_t i = 0; i < sim->nHomotopy; ++i) EXPECT_EQ(sim->homotopyValues[i], 0.0);
    EXPECT_EQ(sim->initPartition.flagCount, c.initFlags);
    EXPECT_EQ(sim->odePartition.flagCount, c.odeFlags);
    EXPECT_EQ(sim->initPartition.blockCount, c.initBlocks);
    EXPECT_EQ(sim->odePartition.blockCount, c.odeBlocks);
    // Ties the compile-time counts to the record, so that arrays and loops sized by the constants
    // agree with those sized at run time.
    EXPECT_EQ(kStateCount, sim->nStates);
    EXPECT_EQ(kAlgebraicCount, sim->nAlgebraics);
    EXPECT_EQ(kParameterCount, sim->nParameters);

    // Features the model does not use.
    EXPECT_EQ(sim->nInputs, 0);
    EXPECT_EQ(sim->nOutputs, 0);
    EXPECT_EQ(sim->nStringAlgebraics, 0);
    EXPECT_EQ(sim->nStringParameters, 0);
    EXPECT_EQ(sim->nImportedFmus, 0);
    EXPECT_EQ(sim->nClockedPartitions, 0u);
    EXPECT_EQ(sim->nStateSets, 0);
    EXPECT_EQ(sim->stateSets, nullptr);
    EXPECT_EQ(sim->inputNames, nullptr);
    EXPECT_EQ(sim->outputNames, nullptr);
    EXPECT_EQ(sim->stringAlgebraicsStart, nullptr);
    EXPECT_EQ(sim->inputsStart, nullptr);

    // The tables have different element types, so each pointer is cast to const void* to fit in
    // one list.
    for (const void* table : {static_cast<const void*>(sim->statesNames),
                              static_cast<const void*>(sim->statesDerivativesNames),
                              static_cast<const void*>(sim->algebraicsNames),
                              static_cast<const void*>(sim->parametersNames),
                              static_cast<const void*>(sim->statesNominal),
                              static_cast<const void*>(sim->algebraicsAliasIndex),
                              static_cast<const void*>(sim->parametersAliasIndex),
                              static_cast<const void*>(sim->statesDerivativesResultFlags),
                              static_cast<const void*>(sim->statesDerivativesUseEquation)}) {
        EXPECT_NE(table, nullptr);
    }
}

// The working arrays start from the start tables.
TEST_F(ModelDataTest, WorkingArraysHoldTheStartValues) {
    for (int i = 0; i < sim->nStates; ++i) EXPECT_EQ(sim->states[i], sim->statesStart[i]) << i;
    for (int i = 0; i < sim->nAlgebraics; ++i)
        EXPECT_EQ(sim->algebraics[i], sim->algebraicsStart[i]) << i;
    for (int i = 0; i < sim->nParameters; ++i)
        EXPECT_EQ(sim->parameters[i], sim->parametersStart[i]) << i;
    EXPECT_EQ(var(param::SysData_S_b), 100000000.0);
    EXPECT_EQ(var(param::transformer_MT1_Connection), kHasThreePhaseBus ? 0.0 : 3.0);
}

// constant_equations zeroes exactly the time-invariant algebraics, whatever
// the settings gave them.
TEST_F(ModelDataTest, ConstantEquationsZeroTheTimeInvariantAlgebraicsOnly) {
    // A value that is neither zero nor a likely result marks every element, so both a missed
    // zeroing and a stray write show up.
    for (int i = 0; i < sim->nAlgebraics; ++i) sim->algebraics[i] = 7.5;
    EXPECT_TRUE(constant_equations());
    int zeroed = 0;
    for (int i = 0; i < sim->nAlgebraics; ++i) {
        const bool timeInvariant = (sim->algebraicsAttributes[i] & 0x40) != 0;
        EXPECT_EQ(sim->algebraics[i], timeInvariant ? 0.0 : 7.5) << sim->algebraicsNames[i];
        zeroed += timeInvariant ? 1 : 0;
    }
    // The loop takes its expectation from the attribute bits, so this separate count is what
    // catches a bit that is lost or added in the table itself.
    EXPECT_EQ(zeroed, expected().timeInvariant);
    EXPECT_EQ(var(alg::BUS1_24aa_p_ii), 0.0);
    EXPECT_EQ(var(alg::gen3_1_25e5_exciter_rotatingExciter_sISO_local_reset), 0.0);
    // Outside a template the discarded branch is still compiled, so this name must be declared in
    // both variants. Only the check at run time is left out.
    if constexpr (kHasThreePhaseBus) {
        EXPECT_EQ(var(alg::bus_3Ph1_p2_ir), 0.0);
    }
    EXPECT_EQ(var(alg::BUS1_24aa_p_vr), 7.5);
}

// The access helpers reach the record's arrays at the named index.
TEST_F(ModelDataTest, AccessHelpersReachTheRecord) {
    // Each pair goes in through one path and comes out through the other. Writing through the
    // helper and reading the raw array shows that the helper returns a reference to the element
    // and not a copy.
    var(state::gen2_1_25dc_machine_delta) = 0.25;
    EXPECT_EQ(sim->states[state::gen2_1_25dc_machine_delta.i], 0.25);
    der(state::gen2_1_25dc_machine_delta) = -1.5;
    EXPECT_EQ(sim->statesDerivatives[state::gen2_1_25dc_machine_delta.i], -1.5);
    var(param::Fault_X) = 2.0;
    EXPECT_EQ(sim->parameters[param::Fault_X.i], 2.0);
    // Here the direction is reversed: pre must read the event data's copy of the algebraics, not
    // the current values, so the test writes the copy and reads through the helper.
    sim->eventData->algebraicsCopy[alg::whenCondition3.i] = 1.0;
    EXPECT_EQ(pre(alg::whenCondition3), 1.0);
    // Index 158 is the last of the 159 values, which checks the upper end of the range.
    cse(158) = 3.0;
    EXPECT_EQ(sim->cseValues[158], 3.0);
    // The record holds six homotopy values, and the helper stands for the first one.
    homotopyLambda() = 0.5;
    EXPECT_EQ(sim->homotopyValues[0], 0.5);

    struct Flag {
        int SimulationData::*field;
        bool (*reader)();
    };
    // Each reader is paired with its field by a member pointer and tried with 0 and 1. The field
    // goes back to 0 afterwards, so a later reader that looked at an earlier field by mistake
    // would see 0 and fail.
    for (const Flag& f : {Flag{&SimulationData::discreteMode, discreteMode},
                          Flag{&SimulationData::initial, initialPhase},
                          Flag{&SimulationData::inEventHandling, inEventHandling},
                          Flag{&SimulationData::evaluatingOutputs, evaluatingOutputs}}) {
        sim->*f.field = 0;
        EXPECT_FALSE(f.reader());
        sim->*f.field = 1;
        EXPECT_TRUE(f.reader());
        sim->*f.field = 0;
    }
}

}  // namespace
