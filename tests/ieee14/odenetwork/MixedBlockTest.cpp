// The second chunk of the continuous equations with a stand-in residual:
// the 46 common subexpressions of the network system and mixed block 13
// (one solve between events; in event mode the iteration with the
// low-voltage switches, its give-up mark and the transfers back).
#include <gtest/gtest.h>

#include <cmath>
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
#include "tests/support/AllocationCounter.h"

namespace {

using namespace ieee14;
using odenet::continuousSlot;
using odenet::discreteSlot;
using odenet::iterationVariable;

constexpr double kSentinel = -777.0;

struct LoadTerm {
    int element;
    ParameterIndex S_p, a, v_0;
};
#define TERM(n, load, part) \
    { n, param::load##_S_p_##part, param::load##_a_##part, param::load##_v_0 }
const LoadTerm kLoadTerms[] = {
    TERM(51, CL14_1_25c2, re), TERM(52, CL14_1_25c2, im), TERM(53, CL13_1_25bb, im),
    TERM(54, CL13_1_25bb, re), TERM(55, CL12_1_25b4, re), TERM(56, CL12_1_25b4, im),
    TERM(57, CL6_1_2598, im),  TERM(58, CL6_1_2598, re),  TERM(59, CL5_1_2591, re),
    TERM(60, CL5_1_2591, im),  TERM(66, CL2_1_257c, re),  TERM(67, CL2_1_257c, im),
    TERM(70, CL3_1_2583, re),  TERM(71, CL3_1_2583, im),  TERM(74, CL9_1_259f, im),
    TERM(78, CL9_1_259f, re),  TERM(81, CL4_1_258a, re),  TERM(82, CL4_1_258a, im),
    TERM(95, CL10_1_25a6, re), TERM(96, CL10_1_25a6, im), TERM(97, CL11_1_25ad, re),
    TERM(98, CL11_1_25ad, im),
};
#undef TERM

struct AngleTerm {
    int cos, sin;
    VariableRef angle;
};
const AngleTerm kAngleTerms[] = {
    {64, 65, {VariableClass::state, state::gen1_1_25d4_machine_delta.i}},
    {68, 69, {VariableClass::state, state::gen2_1_25dc_machine_delta.i}},
    {72, 73, {VariableClass::state, state::gen3_1_25e5_machine_delta.i}},
    {94, 93, {VariableClass::state, state::gen8_1_25f5_machine_delta.i}},
    {101, 102, {VariableClass::state, state::gen6_1_25ed_machine_delta.i}},
    {79, 80, {VariableClass::parameter, param::T490_1_26a8_ANG1.i}},
    {86, 87, {VariableClass::parameter, param::T470_1_2698_ANG1.i}},
    {89, 88, {VariableClass::parameter, param::T870_1_26c7_ANG1.i}},
    {99, 100, {VariableClass::parameter, param::T650_1_26b7_ANG1.i}},
};

class NetworkChunk : public OdeNetworkFixture {
protected:
    void SetUp() override {
        OdeNetworkFixture::SetUp();
        for (int n = 0; n < kCommonSubexpressionCount; ++n) cse(n) = kSentinel;
        double x = 0.3;
        for (const AngleTerm& t : kAngleTerms) {
            var(t.angle) = x;
            x += 0.4;
        }
        var(param::T870_1_26c7_t1) = 1.05;
        var(param::T870_1_26c7_t2) = -0.97;
    }
    std::set<int> written() const {
        std::set<int> elements;
        for (int n = 0; n < kCommonSubexpressionCount; ++n)
            if (sim->cseValues[n] != kSentinel) elements.insert(n);
        return elements;
    }
};

TEST_F(NetworkChunk, TheSubexpressionsHoldTheirTermsAndNothingElseChanges) {
    EXPECT_TRUE(functionODE_blocks_13_14());
    std::set<int> expected;
    for (const LoadTerm& t : kLoadTerms) {
        EXPECT_EQ(cse(t.element), var(t.S_p) * var(t.a) / var(t.v_0)) << t.element;
        expected.insert(t.element);
    }
    for (const AngleTerm& t : kAngleTerms) {
        EXPECT_EQ(cse(t.cos), std::cos(var(t.angle))) << t.cos;
        EXPECT_EQ(cse(t.sin), std::sin(var(t.angle))) << t.sin;
        expected.insert({t.cos, t.sin});
    }
    // Winding code 1 everywhere: |t2|, and T870's phase-shifted ratios.
    EXPECT_EQ(cse(63), std::fabs(var(param::T650_1_26b7_t2)));
    EXPECT_EQ(cse(77), std::fabs(var(param::T490_1_26a8_t2)));
    EXPECT_EQ(cse(85), std::fabs(var(param::T470_1_2698_t2)));
    EXPECT_EQ(cse(92), 0.97);
    EXPECT_EQ(cse(90), cse(88) * 1.05 / -0.97);
    EXPECT_EQ(cse(91), cse(89) * 1.05 / -0.97);
    expected.insert({63, 77, 85, 90, 91, 92});
    EXPECT_EQ(expected.size(), 46u);
    EXPECT_EQ(written(), expected);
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
    EXPECT_EQ(cse(89), std::cos(var(param::T870_1_26c7_ANG1)));
    EXPECT_EQ(cse(90), kSentinel);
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
    EXPECT_EQ(cse(77), withVB);
    // The same relation of the initial equations was never refreshed: VNOM2.
    sim->initial = 0;
    initialNetworkCommonSubexpressions();
    EXPECT_EQ(cse(init_network_cse::T490_1_26a8_ratio), 0.0);
    // Between events the memory stands although VNOM2 changed.
    var(param::T490_1_26a8_VNOM2) = 66000.0;
    functionODE_blocks_13_14();
    EXPECT_EQ(cse(77), withVB);
    sim->inEventHandling = 1;
    functionODE_blocks_13_14();
    EXPECT_EQ(cse(77), 66000.0 * 0.98 / 69000.0);
}

// Between events: one full solve with the switches as they stand.
TEST_F(NetworkChunk, OutsideEventModeTheSwitchesStayAndTheNetworkIsSolvedOnce) {
    for (std::size_t j = 0; j < kDiscrete; ++j) discreteSlot(j) = j == 3 ? 1.0 : 0.0;
    for (double& v : voltage) v = 0.1;
    sim->odePartition.blockFlags[26] = 0x10;
    EXPECT_TRUE(functionODE_blocks_13_14());
    for (std::size_t j = 0; j < kDiscrete; ++j) EXPECT_EQ(discreteSlot(j), j == 3 ? 1.0 : 0.0) << j;
    for (std::size_t k = 0; k < kIterations; ++k)
        EXPECT_NEAR(iterationVariable(k), target[k], 1e-9);
    EXPECT_EQ(continuousSlot(static_cast<std::size_t>(voltagePosition[0])), 0.1);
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
        EXPECT_EQ(discreteSlot(j), expected) << j;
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
        continuousSlot(static_cast<std::size_t>(voltagePosition[0])) = x[0];
    };
    EXPECT_TRUE(functionODE_blocks_13_14());
    EXPECT_EQ(sim->mixedNotConverged, 1);
    EXPECT_EQ(sim->odePartition.blockFlags[26], 0x21 | BLOCK_FLAG_NOT_CONVERGED);
    const double v = continuousSlot(static_cast<std::size_t>(voltagePosition[0]));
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
