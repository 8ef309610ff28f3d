// The frame of the initial network's residual function: what it copies and
// writes, in which order, the failure context and the memory pools.
#include <cmath>
#include <limits>

#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "tests/ieee14/initnetwork/NetworkFixture.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace ieee14;
using ieee14::initnet::kContinuousCount;
using ieee14::initnet::kIterationCount;
using ieee14::initnet::kTornCount;

class ResidualFunction : public NetworkFixture {};

TEST_F(ResidualFunction, CopiesTheIterateBitForBitAndWritesEveryResidual) {
    std::vector<double> x = iterationValues();
    x[0] = -0.0;
    x[46] = std::numeric_limits<double>::quiet_NaN();  // BUS14_2571.p.vr
    x[2] = -0.0;                                        // a machine state
    const double unset = -12345.0;
    std::vector<double> res(kIterationCount, unset);
    int flag = 7;
    const MemoryState pools = getMemoryState();
    init_block166_residuals(x.data(), res.data(), &flag);
    EXPECT_EQ(flag, 7);
    EXPECT_TRUE(samePools(pools));
    for (std::size_t k = 0; k < kIterationCount; ++k) {
        EXPECT_TRUE(sameBits(initnet::continuousSlot(kTornCount + k), x[k])) << k;
        EXPECT_NE(res[k], unset) << k;
    }
}

TEST_F(ResidualFunction, SameInputsGiveBitIdenticalResults) {
    const std::vector<double> x = iterationValues();
    const std::vector<double> first = residualsAt(x);
    std::vector<double> torn(kTornCount);
    for (std::size_t i = 0; i < kTornCount; ++i) torn[i] = initnet::continuousSlot(i);
    const std::vector<double> second = residualsAt(x);
    for (std::size_t k = 0; k < kIterationCount; ++k) EXPECT_TRUE(sameBits(first[k], second[k])) << k;
    for (std::size_t i = 0; i < kTornCount; ++i)
        EXPECT_TRUE(sameBits(torn[i], initnet::continuousSlot(i))) << nameAt(i);
}

// Each torn step writes the variable of its position of the continuous
// vector and nothing else, and reads only what earlier steps wrote: run one
// at a time over torn variables that hold a marker, every step gives the
// value of a whole call.
TEST_F(ResidualFunction, TornStepsWriteTheirPositionsInOrder) {
    const std::vector<double> x = iterationValues();
    const std::vector<double> res = residualsAt(x);
    std::vector<double> reference(kContinuousCount);
    initnet::gatherContinuous(reference.data());

    const double marker = 987654.321;
    for (std::size_t i = 0; i < kTornCount; ++i) initnet::continuousSlot(i) = marker;
    auto snapshot = [this] {
        std::vector<double> all(sim->states, sim->states + sim->nStates);
        all.insert(all.end(), sim->algebraics, sim->algebraics + sim->nAlgebraics);
        all.insert(all.end(), sim->parameters, sim->parameters + sim->nParameters);
        return all;
    };
    const MemoryState pools = getMemoryState();
    for (std::size_t i = 0; i < kTornCount; ++i) {
        const std::vector<double> before = snapshot();
        initnet::evaluateTornStep(static_cast<int>(i));
        ASSERT_TRUE(sameBits(initnet::continuousSlot(i), reference[i])) << "step " << i + 1 << " " << nameAt(i);
        initnet::continuousSlot(i) = marker;  // all else as before the step
        const std::vector<double> after = snapshot();
        ASSERT_EQ(std::memcmp(before.data(), after.data(), before.size() * sizeof(double)), 0)
            << "step " << i + 1 << " wrote another variable";
        initnet::continuousSlot(i) = reference[i];
    }
    restoreMemoryState(pools);
    for (std::size_t k = 0; k < kIterationCount; ++k)
        EXPECT_TRUE(sameBits(initnet::evaluateResidual(static_cast<int>(k)), res[k])) << k;
}

TEST_F(ResidualFunction, AFailingTornStepIsStampedAndWritesNoResidual) {
    var(param::T490_1_26a8_t2) = 0.0;  // CW 1: k2 = t2, the divisor of the step-9 current
    sim->time = 0.25;
    const std::vector<double> x = iterationValues();
    const double unset = 5.5;
    std::vector<double> res(kIterationCount, unset);
    const MemoryState pools = getMemoryState();
    int flag = 0;
    auto failure = recoverableFailure([&] { init_block166_residuals(x.data(), res.data(), &flag); });
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->error_code(), 42);
    EXPECT_EQ(failure->partition, PARTITION_INIT);
    EXPECT_EQ(failure->block, 166u);
    EXPECT_EQ(failure->time, 0.25);
    const std::string message = failure->message();
    EXPECT_NE(message.find("(if T490_1_26a8.CW == 1 then T490_1_26a8.t1 else if"), std::string::npos) << message;
    EXPECT_NE(message.find("if T490_1_26a8.CW == 1 then T490_1_26a8.t2 else if T490_1_26a8.CW == 3"),
              std::string::npos) << message;
    for (double r : res) EXPECT_EQ(r, unset);
    EXPECT_TRUE(samePools(pools));
    EXPECT_EQ(flag, 0);
}

TEST_F(ResidualFunction, ATerminationPassesUnstampedAndThePoolsAreRestored) {
    var(param::transformer_MT1_Connection) = 9.0;
    const std::vector<double> x = iterationValues();
    std::vector<double> res(kIterationCount);
    const MemoryState pools = getMemoryState();
    int flag = 0;
    try {
        init_block166_residuals(x.data(), res.data(), &flag);
        ADD_FAILURE() << "no termination";
    } catch (const TerminateSimulationException& e) {
        EXPECT_EQ(e.code, 43);
        EXPECT_NE(e.full_message().find("unknown winding connection 9"), std::string::npos);
    }
    EXPECT_TRUE(samePools(pools));
}

TEST_F(ResidualFunction, RegularEvaluationsAllocateNothing) {
    if (!GRIDSIM_COUNTS_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted here";
    const std::vector<double> x = iterationValues();
    std::vector<double> res(kIterationCount);
    int flag = 0;
    init_block166_residuals(x.data(), res.data(), &flag);
    const MemoryState pools = getMemoryState();
    EXPECT_EQ(allocationsOf([&] {
                  for (int i = 0; i < 3; ++i) init_block166_residuals(x.data(), res.data(), &flag);
              }),
              0);
    EXPECT_TRUE(samePools(pools));
}

}  // namespace
