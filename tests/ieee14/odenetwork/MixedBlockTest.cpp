// The second chunk of the continuous equations with a stand-in residual:
// the common subexpressions of the network system and mixed block 13
// (one solve between events; in event mode the iteration with the
// low-voltage switches, its give-up mark and the transfers back).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>

#include "Kernel/c_runtime/CheckedMath.h"
#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "ModelVariables.h"
#include "model/ieee14/src/initial/NetworkSubexpressions.h"
#include "model/ieee14/src/odenetwork/OdeNetwork.h"
#include "model/ieee14/src/setup/Chunks.h"
#include "tests/ieee14/odenetwork/OdeNetworkFixture.h"
#include "tests/ieee14/support/ModelNames.h"
#include "tests/ieee14/support/SubexpressionChecks.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace ieee14;
using ieee14::odenet::Network;

constexpr double kSentinel = -777.0;

class NetworkChunk : public OdeNetworkFixture {
protected:
    void SetUp() override {
        OdeNetworkFixture::SetUp();
        names = std::make_unique<ModelNames>(*sim);
        for (int n = 0; n < kCommonSubexpressionCount; ++n) cse(n) = kSentinel;
        // Each rotor and winding angle its own value.
        double x = 0.3;
        for (const std::string& a :
             subexpressions::anglesOf(*names, tables::ode_network_subexpressions)) {
            names->element(a) = x;
            x += 0.4;
        }
        var(param::T870_1_26c7_t1) = 1.05;
        var(param::T870_1_26c7_t2) = -0.97;
    }
    void TearDown() override {
        names.reset();
        OdeNetworkFixture::TearDown();
    }
    // The element of a row of the table (see subexpressions::elementOf).
    int element(const char* op, const std::string& of) {
        return subexpressions::elementOf(*names, tables::ode_network_subexpressions, op, of);
    }
    std::set<int> written() const {
        std::set<int> elements;
        for (int n = 0; n < kCommonSubexpressionCount; ++n)
            if (sim->cseValues[n] != kSentinel) elements.insert(n);
        return elements;
    }

    std::unique_ptr<ModelNames> names;
};

// Every row's element holds its term (winding code 1 everywhere: |t2|, and
// T870's phase-shifted ratios), and nothing else changes.
TEST_F(NetworkChunk, TheSubexpressionsHoldTheirTermsAndNothingElseChanges) {
    EXPECT_TRUE(functionODE_blocks_13_14());
    const std::set<int> expected =
        subexpressions::expectSubexpressionTerms(*names, tables::ode_network_subexpressions);
    EXPECT_EQ(cse(element("ratio", "T870_1_26c7")), 0.97);
    // T870's shifted terms: the sine and the cosine of its winding angle.
    std::set<int> shiftedSources;
    for (const auto& r : tables::ode_network_subexpressions) {
        if (!subexpressions::is(r, "shifted")) continue;
        EXPECT_EQ(cse(r.element), cse(r.source) * 1.05 / -0.97);
        shiftedSources.insert(r.source);
    }
    EXPECT_EQ(shiftedSources, (std::set<int>{element("sin", "T870_1_26c7.ANG1"),
                                             element("cos", "T870_1_26c7.ANG1")}));
    EXPECT_EQ(expected.size(), tables::ode_network_subexpressions_count);
    EXPECT_EQ(written(), expected);
}

TEST_F(NetworkChunk, EveryLoadMachineAndTransformerHasItsElements) {
    subexpressions::expectEveryComponentHasItsElements(*names, tables::ode_network_subexpressions);
}

// The subexpressions lie outside every block: a failure leaves without a
// location, the elements after it and the mixed block are not evaluated.
TEST_F(NetworkChunk, AFailingSubexpressionLeavesWithoutLocation) {
    var(param::CL14_1_25c2_v_0) = 0.0;
    auto e = recoverableFailure([] { functionODE_blocks_13_14(); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->block, NO_LOCATION);
    EXPECT_EQ(e->timeKind, 0);
    EXPECT_NE(e->message().find("(CL14_1_25c2.S_p.re * CL14_1_25c2.a.re) / (CL14_1_25c2.v_0)"),
              std::string::npos);
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(residualCalls, 0);

    // T870 with winding code 2 and both base voltages zero: winding 2 first.
    var(param::CL14_1_25c2_v_0) = 1.0;
    var(param::T870_1_26c7_CW) = 2.0;
    var(param::T870_1_26c7_VB1) = 0.0;
    var(param::T870_1_26c7_VB2) = 0.0;
    e = recoverableFailure([] { functionODE_blocks_13_14(); });
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->message().find("(T870_1_26c7.t2) / (T870_1_26c7.VB2)"), std::string::npos)
        << e->message();
    EXPECT_EQ(cse(element("cos", "T870_1_26c7.ANG1")), std::cos(var(param::T870_1_26c7_ANG1)));
    EXPECT_EQ(cse(element("shifted", "T870_1_26c7")), kSentinel);
    EXPECT_EQ(residualCalls, 0);
}

// With winding code 3 the choice of VB2 or VNOM2 is the table's own relation
// memory: refreshed only with the initial or event flag, and not shared with
// the initial equations' memory of the same relation.
TEST_F(NetworkChunk, TheRelationMemoriesAreTheChunksOwn) {
    var(param::T490_1_26a8_CW) = 3.0;
    var(param::T490_1_26a8_VNOM2) = 0.0;
    var(param::T490_1_26a8_VB2) = 69000.0;
    var(param::T490_1_26a8_t2) = 0.98;
    const double withVB = std::fabs(69000.0 * 0.98 / 69000.0);
    sim->initial = 1;
    functionODE_blocks_13_14();
    EXPECT_EQ(cse(element("ratio", "T490_1_26a8")), withVB);
    // The same relation of the initial equations was never refreshed: VNOM2.
    sim->initial = 0;
    initialNetworkCommonSubexpressions();
    EXPECT_EQ(cse(subexpressions::elementOf(*names, tables::init_network_subexpressions, "ratio",
                                            "T490_1_26a8")),
              0.0);
    // Between events the memory stands although VNOM2 changed.
    var(param::T490_1_26a8_VNOM2) = 66000.0;
    functionODE_blocks_13_14();
    EXPECT_EQ(cse(element("ratio", "T490_1_26a8")), withVB);
    sim->inEventHandling = 1;
    functionODE_blocks_13_14();
    EXPECT_EQ(cse(element("ratio", "T490_1_26a8")), 66000.0 * 0.98 / 69000.0);
}

// Between events: one full solve with the switches as they stand.
TEST_F(NetworkChunk, OutsideEventModeTheSwitchesStayAndTheNetworkIsSolvedOnce) {
    for (std::size_t j = 0; j < kDiscrete; ++j) Network::discreteSlot(j) = j == 3 ? 1.0 : 0.0;
    for (double& v : voltage) v = 0.1;
    sim->odePartition.blockFlags[26] = 0x10;
    EXPECT_TRUE(functionODE_blocks_13_14());
    for (std::size_t j = 0; j < kDiscrete; ++j)
        EXPECT_EQ(Network::discreteSlot(j), j == 3 ? 1.0 : 0.0) << j;
    for (std::size_t k = 0; k < kIterations; ++k)
        EXPECT_NEAR(Network::iterationVariable(k), target[k], 1e-9);
    EXPECT_EQ(Network::continuousSlot(static_cast<std::size_t>(voltagePosition[0])), 0.1);
    EXPECT_EQ(sim->mixedNotConverged, 0);
    EXPECT_EQ(sim->odePartition.blockFlags[26], 0x10);
}

TEST_F(NetworkChunk, AnEvaluationBetweenEventsAllocatesNothing) {
    EXPECT_TRUE(functionODE_blocks_13_14());  // the system built, the network solved
    if (!GRIDSIM_COUNTS_ALLOCATIONS) GTEST_SKIP() << "the sanitizers' allocator is not counted";
    const MemoryState pools = getMemoryState();
    EXPECT_EQ(allocationsOf([] { functionODE_blocks_13_14(); }), 0);
    EXPECT_TRUE(samePools(pools));
}

// In event mode the switches follow the voltages that the network gives.
TEST_F(NetworkChunk, InEventModeTheSwitchesSettleWithTheNetwork) {
    sim->discreteMode = 1;
    voltage[3] = 0.6;   // CL6: kP switch only
    voltage[10] = 0.4;  // BUS5: both
    EXPECT_TRUE(functionODE_blocks_13_14());
    for (std::size_t j = 0; j < kDiscrete; ++j) {
        const double expected = j == 6 || j == 20 || j == 21 ? 1.0 : 0.0;
        EXPECT_EQ(Network::discreteSlot(j), expected) << j;
    }
    EXPECT_EQ(sim->mixedNotConverged, 0);
    EXPECT_EQ(sim->odePartition.blockFlags[26], 0);
}

// CL14's voltage comes out at 0.8 while its kP switch is set and at 0.6 while
// it is clear: no choice agrees. The block gives up, marks itself and keeps
// switches that match its last voltages; the chunk still returns true.
TEST_F(NetworkChunk, WhenNoChoiceAgreesTheBlockMarksItselfNotConverged) {
    sim->discreteMode = 1;
    sim->odePartition.blockFlags[26] = 0x21;
    standInResidual = [this](const double* x, double* f, int*) {
        target[0] = var(alg::cif0) != 0.0 ? 0.8 : 0.6;
        linearNetwork(x, f);
        Network::continuousSlot(static_cast<std::size_t>(voltagePosition[0])) = x[0];
    };
    EXPECT_TRUE(functionODE_blocks_13_14());
    EXPECT_EQ(sim->mixedNotConverged, 1);
    EXPECT_EQ(sim->odePartition.blockFlags[26], 0x21 | BLOCK_FLAG_NOT_CONVERGED);
    const double v = Network::continuousSlot(static_cast<std::size_t>(voltagePosition[0]));
    EXPECT_EQ(var(alg::cif0), v < 0.7 ? 1.0 : 0.0);
    EXPECT_EQ(var(alg::cif1), v < 0.5 ? 1.0 : 0.0);
}

// A failure of the full solve leaves the chunk at once, with the variables as
// the solve left them and no mark.
TEST_F(NetworkChunk, AFailingSolveLeavesTheChunk) {
    sim->discreteMode = 1;
    standInResidual = [](const double*, double*, int*) {
        const double one = 1.0, zero = 0.0;
        checkedDivision(&one, "1", &zero, "0");
    };
    auto e = recoverableFailure([] { functionODE_blocks_13_14(); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->error_code(), 42);
    EXPECT_EQ(e->partition, -2);
    EXPECT_EQ(e->block, 14u);
    EXPECT_EQ(sim->mixedNotConverged, 0);
    EXPECT_EQ(sim->odePartition.blockFlags[26], 0);
}

}  // namespace
