// The frame of the initial network's residual function: what it copies and
// writes, in which order, the failure context and the memory pools.
#include <cmath>
#include <limits>

#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "tests/ieee14/initnetwork/NetworkFixture.h"
#include "tests/ieee14/support/NetworkResidualChecks.h"

namespace {

using namespace ieee14;
using ieee14::initnet::Network;

// Evaluates the residual function of block 166 on the fixture's network and observes it from
// outside. Each test starts from iterationValues(), in some cases after changing an entry or a
// model parameter, and most leave the assertions to network_checks; the failing torn step is
// checked here in full. Parameters have to be set before the call, since the equations read them
// from the shared model instance and not from the vector passed in.
class ResidualFunction : public NetworkFixture {};

TEST_F(ResidualFunction, CopiesTheIterateBitForBitAndWritesEveryResidual) {
    std::vector<double> x = iterationValues();
    // Under == a lost sign of zero would go unnoticed and a correctly copied NaN would count as
    // different, so these entries need a comparison of bits.
    x[0] = -0.0;
    x[46] = std::numeric_limits<double>::quiet_NaN();  // BUS14_2571.p.vr
    x[2] = -0.0;                                       // a machine state
    network_checks::expectCopyInAndEveryResidual(network, x);
}

TEST_F(ResidualFunction, SameInputsGiveBitIdenticalResults) {
    network_checks::expectBitIdenticalRepeat(network, iterationValues());
}

TEST_F(ResidualFunction, TornStepsWriteTheirPositionsInOrder) {
    network_checks::expectTornStepsInOrder(network, sim, iterationValues(),
                                           [this](std::size_t i) { return nameAt(i); });
}

TEST_F(ResidualFunction, AFailingTornStepIsStampedAndWritesNoResidual) {
    var(param::T490_1_26a8_t2) = 0.0;  // CW 1: k2 = t2, the divisor of the step-9 current
    sim->time = 0.25;
    const std::vector<double> x = iterationValues();
    // Marks a residual as not written: the loop below finds 5.5 in every entry only if the failure
    // came before the first store.
    const double unset = 5.5;
    std::vector<double> res(Network::kIterationCount, unset);
    const MemoryState pools = getMemoryState();
    int flag = 0;
    auto failure =
        recoverableFailure([&] { init_block166_residuals(x.data(), res.data(), &flag); });
    // The checks below dereference the failure, so the test has to stop here if the call raised
    // none.
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->error_code(), 42);
    EXPECT_EQ(failure->partition, PARTITION_INIT);
    EXPECT_EQ(failure->block, 166u);
    EXPECT_EQ(failure->time, 0.25);
    const std::string message = failure->message();
    EXPECT_NE(message.find("(if T490_1_26a8.CW == 1 then T490_1_26a8.t1 else if"),
              std::string::npos)
        << message;
    EXPECT_NE(
        message.find("if T490_1_26a8.CW == 1 then T490_1_26a8.t2 else if T490_1_26a8.CW == 3"),
        std::string::npos)
        << message;
    for (double r : res) EXPECT_EQ(r, unset);
    EXPECT_TRUE(samePools(pools));
    EXPECT_EQ(flag, 0);
}

TEST_F(ResidualFunction, ATerminationPassesUnstampedAndThePoolsAreRestored) {
    // The expected message quotes this value as 9, so the two change together.
    var(param::transformer_MT1_Connection) = 9.0;
    network_checks::expectTerminationUnstamped(network, iterationValues(), 43,
                                               "unknown winding connection 9");
}

TEST_F(ResidualFunction, RegularEvaluationsAllocateNothing) {
    network_checks::expectNoAllocation(network, iterationValues());
}

}  // namespace
