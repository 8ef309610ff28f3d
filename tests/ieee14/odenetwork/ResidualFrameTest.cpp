// The frame of the ODE network's residual function: what it copies and
// writes, in which order, the failure context, the memory pools and the time
// events of its relations.
#include <cmath>
#include <cstring>
#include <limits>

#include "runtime/equations/TimeEvents.h"
#include "tests/ieee14/odenetwork/ResidualFixture.h"
#include "tests/ieee14/support/NetworkResidualChecks.h"

namespace {

using namespace ieee14;
using ieee14::odenet::Network;

class OdeResidualFrame : public OdeResidualFixture {};

TEST_F(OdeResidualFrame, CopiesTheIterateBitForBitAndWritesEveryResidual) {
    std::vector<double> x = iterationValues();
    x[0] = -0.0;
    x[99] = std::numeric_limits<double>::quiet_NaN();  // BUS14_2571.p.vr
    network_checks::expectCopyInAndEveryResidual(network, x);
}

TEST_F(OdeResidualFrame, SameInputsGiveBitIdenticalResults) {
    network_checks::expectBitIdenticalRepeat(network, iterationValues());
}

TEST_F(OdeResidualFrame, TornStepsWriteTheirPositionsInOrder) {
    network_checks::expectTornStepsInOrder(network, sim, iterationValues(), [this](std::size_t i) {
        return std::string(sim->algebraicsNames[tables::odenet_torn[i].target.i]);
    });
}

// Every machine's S_b at 0: the first division by it is gen6's pin current
// at step 25. The steps before it keep their new values, the failing one
// and all after it their old ones, and no residual is written.
TEST_F(OdeResidualFrame, AFailingTornStepIsStampedAndLeavesTheRestUnwritten) {
    evaluate();
    for (const auto& g : tables::odenet_generators) var(g.S_b) = 0.0;
    sim->time = 0.25;
    const double old = -777.0;
    for (std::size_t i = 0; i < Network::kTornCount; ++i) Network::continuousSlot(i) = old;
    const std::vector<double> x = iterationValues();
    std::vector<double> f(Network::kIterationCount, 5.5);
    const MemoryState pools = getMemoryState();
    int flag = 0;
    auto failure = recoverableFailure([&] { ode_block14_residuals(x.data(), f.data(), &flag); });
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->error_code(), 42);
    EXPECT_EQ(failure->partition, PARTITION_ODE);
    EXPECT_EQ(failure->block, 14u);
    EXPECT_EQ(failure->time, 0.25);
    const std::string message = failure->message();
    EXPECT_EQ(message.rfind("[ode:14] ", 0), 0u) << message;
    expectTexts(
        message,
        "((-$kvsCSE[101]) * gen6_1_25ed.machine.iq - $kvsCSE[102] * gen6_1_25ed.machine.id) * "
        "gen6_1_25ed.machine.M_b",
        "gen6_1_25ed.machine.S_b");
    const int failing = tornPosition("gen6_1_25ed.p.ir");
    EXPECT_EQ(failing, 24);
    for (int i = 0; i < static_cast<int>(Network::kTornCount); ++i)
        EXPECT_EQ(Network::continuousSlot(i) != old, i < failing) << i;
    for (double r : f) EXPECT_EQ(r, 5.5);
    EXPECT_TRUE(samePools(pools));
    EXPECT_EQ(flag, 0);
}

// A failing residual: the entries before it hold this call's values, it and
// the later ones their earlier values.
TEST_F(OdeResidualFrame, AFailingResidualLeavesTheLaterEntriesUnwritten) {
    const std::vector<double> x = iterationValues();
    var(param::CL11_1_25ad_S_b) = 0.0;  // the first load residual: f[16]
    std::vector<double> f(Network::kIterationCount, 5.5);
    int flag = 0;
    auto failure = recoverableFailure([&] { ode_block14_residuals(x.data(), f.data(), &flag); });
    ASSERT_NE(failure, nullptr);
    expectTexts(failure->message(), row(tables::odenet_loads, "CL11_1_25ad").demand_im_text,
                "CL11_1_25ad.S_b");
    for (std::size_t k = 0; k < Network::kIterationCount; ++k) EXPECT_EQ(f[k] != 5.5, k < 16) << k;
}

TEST_F(OdeResidualFrame, ATerminationPassesUnstampedAndThePoolsAreRestored) {
    var(param::transformer_MT1_Connection) = 9.0;
    network_checks::expectTerminationUnstamped(network, iterationValues(), 43,
                                               "unknown winding connection 9");
}

TEST_F(OdeResidualFrame, RegularEvaluationsAllocateNothing) {
    network_checks::expectNoAllocation(network, iterationValues());
}

// The relations of the lines' switching windows and of the fault, evaluated
// while an event is handled: every line offers the largest double as an
// event time and the fault the next end of its window that lies ahead; the
// queue holds each time once. The fault draws current from 1.0 s on and no
// longer from 1.2 s on. Outside event handling nothing is queued.
TEST_F(OdeResidualFrame, TheLinesAndTheFaultQueueTheirTimesWhileAnEventIsHandled) {
    const double kNever = 1.7976931348623157e308;
    var(alg::BUS4_24e2_p_vr) = 0.9;
    var(alg::BUS4_24e2_p_vi) = -0.1;
    const struct {
        double time;
        bool on;
        std::vector<double> queued;
    } cases[] = {{0.5, false, {1.0, kNever}},
                 {1.0, true, {1.2, kNever}},
                 {1.1, true, {1.2, kNever}},
                 {1.2, false, {kNever}},
                 {3.0, false, {kNever}}};
    sim->inEventHandling = 1;
    for (const auto& c : cases) {
        timeEventQueue().clear();
        sim->time = c.time;
        evaluate();
        std::vector<double> queued;
        while (!timeEventQueue().empty()) {
            queued.push_back(timeEventQueue().next());
            timeEventQueue().pop();
        }
        EXPECT_EQ(queued, c.queued) << c.time;
        const double ir = var(alg::Fault_p_ir), ii = var(alg::Fault_p_ii);
        if (c.on) {
            EXPECT_EQ(ir, 99999.99999999999 * -0.1) << c.time;
            EXPECT_EQ(ii, -99999.99999999999 * 0.9) << c.time;
        } else {
            EXPECT_TRUE(ir == 0.0 && !std::signbit(ir) && ii == 0.0 && !std::signbit(ii)) << c.time;
        }
    }
    sim->inEventHandling = 0;
    sim->preTime = 1.1;  // during integration the relations compare with the last event's time
    sim->time = 1.3;
    timeEventQueue().clear();
    evaluate();
    EXPECT_TRUE(timeEventQueue().empty());
    EXPECT_EQ(var(alg::Fault_p_ir), 99999.99999999999 * -0.1);
}

}  // namespace
