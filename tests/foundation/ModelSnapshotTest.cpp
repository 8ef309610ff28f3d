#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Kernel/c_runtime/ModelSnapshot.h"
#include "Kernel/c_runtime/SimulationData.h"

namespace {

// A hand-filled instance: two values in every array a part names.
struct Instance {
    static constexpr int kArrays = 9;
    double values[kArrays][2];
    double pre[3][2];
    int32_t flags[2] = {0, 0};
    char text[8] = "abc";
    char* strings[1] = {text};
    SimulationData sim{};

    Instance() {
        double** arrays[kArrays] = {
            &sim.states,        &sim.statesDerivatives, &sim.algebraics,
            &sim.auxiliaryVars, &sim.cseValues,         &sim.outputVars,
            &sim.parameters,    &sim.inputVars,         &sim.zeroCrossingValues};
        for (int a = 0; a < kArrays; ++a) *arrays[a] = values[a];
        sim.nStates = sim.nAlgebraics = sim.nAuxiliary = sim.nCse = sim.nOutputs = 2;
        sim.nParameters = sim.nInputs = sim.nZeroCrossings = 2;
        sim.statesPre = pre[0];
        sim.statesDerivativesPre = pre[1];
        sim.algebraicsPre = pre[2];
        sim.odePartition.blockFlags = flags;
        sim.odePartition.flagCount = 2;
        sim.stringAlgebraics = strings;
        sim.nStringAlgebraics = 1;
        fill(1.0);
    }
    // Every value that a snapshot may keep, from `base` on.
    void fill(double base) {
        for (int a = 0; a < kArrays; ++a) values[a][0] = values[a][1] = base + a;
        for (auto& p : pre) p[0] = p[1] = base + 100;
        flags[0] = static_cast<int32_t>(base);
        std::strcpy(text, base == 1.0 ? "abc" : "xyz");
        sim.time = sim.preTime = base;
        sim.nFunctionEvaluations = sim.nEvents = static_cast<int>(base);
        sim.discreteMode = sim.inEventHandling = static_cast<int>(base);
    }
};

// A snapshot of some parts puts back those and leaves every other value as
// it was changed to.
TEST(ModelSnapshot, PutsBackThePartsItKeepsAndNothingElse) {
    const unsigned arrayParts[Instance::kArrays] = {
        ModelSnapshot::STATES,      ModelSnapshot::DERIVATIVES,    ModelSnapshot::ALGEBRAICS,
        ModelSnapshot::AUXILIARIES, ModelSnapshot::SUBEXPRESSIONS, ModelSnapshot::OUTPUTS,
        ModelSnapshot::PARAMETERS,  ModelSnapshot::INPUTS,         ModelSnapshot::ZERO_CROSSINGS};
    const unsigned cases[] = {
        ModelSnapshot::STATES | ModelSnapshot::PARAMETERS, ModelSnapshot::EVALUATION,
        ModelSnapshot::INPUTS | ModelSnapshot::ZERO_CROSSINGS | ModelSnapshot::INITIAL_VALUES,
        ModelSnapshot::TIME};
    for (const unsigned parts : cases) {
        Instance m;
        ModelSnapshot snapshot(parts);
        snapshot.take(&m.sim);
        m.fill(-50.0);
        snapshot.put_back(&m.sim);
        for (int a = 0; a < Instance::kArrays; ++a) {
            const double expected = (parts & arrayParts[a]) ? 1.0 + a : -50.0 + a;
            EXPECT_EQ(m.values[a][1], expected) << parts << " array " << a;
        }
        const bool time = parts & ModelSnapshot::TIME;
        EXPECT_EQ(m.sim.time, time ? 1.0 : -50.0) << parts;
        EXPECT_EQ(m.sim.nFunctionEvaluations, time ? 1 : -50) << parts;
        EXPECT_EQ(m.sim.discreteMode, (parts & ModelSnapshot::EVENT_FLAGS) ? 1 : -50) << parts;
        const bool initial = parts & ModelSnapshot::INITIAL_VALUES;
        EXPECT_EQ(m.pre[2][0], initial ? 101.0 : 50.0) << parts;
        EXPECT_EQ(m.flags[0], initial ? 1 : -50) << parts;
        EXPECT_STREQ(m.text, initial ? "abc" : "xyz") << parts;
        EXPECT_EQ(m.sim.preTime, initial ? 1.0 : -50.0) << parts;
        EXPECT_EQ(m.sim.nEvents, initial ? 1 : -50) << parts;
    }
}

// Given the instance, a snapshot puts it back as it goes; taken again, it
// holds the values of the second time.
TEST(ModelSnapshot, AScopePutsBackAndATakeAgainHoldsTheNewValues) {
    Instance m;
    {
        const ModelSnapshot kept(&m.sim, ModelSnapshot::EVALUATION);
        m.fill(7.0);
        EXPECT_EQ(kept.states(), std::vector<double>(2, 1.0));
        EXPECT_TRUE(kept.parameters().empty());
    }
    EXPECT_EQ(m.values[0][0], 1.0);
    EXPECT_EQ(m.sim.time, 1.0);
    EXPECT_EQ(m.values[6][0], 7.0 + 6);  // the parameters are no part of it

    ModelSnapshot again(ModelSnapshot::ALGEBRAICS);
    again.take(&m.sim);
    m.values[2][0] = 42;
    again.take(&m.sim);
    m.values[2][0] = 0;
    again.put_back(&m.sim);
    EXPECT_EQ(m.values[2][0], 42.0);
    // An array the instance does not have is kept empty and left alone.
    m.sim.algebraics = nullptr;
    again.take(&m.sim);
    EXPECT_TRUE(again.algebraics().empty());
}

}  // namespace
