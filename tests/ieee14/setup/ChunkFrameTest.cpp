// The frame of the equation chunks: failure stamping with the variant's block
// numbers (never overwriting a stamp), the memory-pool guard of a chunk, the
// chain of chunks and the name stamping of the named entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "ModelVariables.h"
#include "model/ieee14/src/setup/ChunkFrame.h"
#include "tests/ieee14/functions/FunctionTestSupport.h"
#include "tests/ieee14/support/ModelFixture.h"

namespace {

using namespace ieee14;

// Each test throws from a body run inside a block, chunk or named entry point and inspects the
// exception that comes out, or runs harmless bodies and checks what ran and what was left behind.
class ChunkFrame : public ModelFixture {};

// Throws a heap object by pointer, with neither a time nor a location of its own, so whatever
// stamp a test finds on it was put there by the wrappers it passed.
[[noreturn]] void divideByZero() {
    throw new DivisionByZeroSimulationException(1.0, "a", 0.0, "b");
}

// Compares the state byte by byte with the current one, so a pool position left moved shows,
// whichever pool it belongs to.
bool samePoolState(const MemoryState& a) {
    return std::memcmp(&a, &currentMemoryState, sizeof a) == 0;
}

// One block and the number its failure must carry in each program. The block is addressed by
// gridsim's number in both: 210 is stamped 210 in gridsim and 204 in gridsim-base.
struct StampCase {
    const char* name;
    int partition;
    int gridsimBlock;
    int gridsimNumber;  // the stamped number in gridsim
    int baseNumber;     // the stamped number in gridsim-base
};

// A partition other than these three runs nothing, so the body never throws and the caller has no
// failure to look at.
void runIn(int partition, int block, void (*body)()) {
    if (partition == PARTITION_INIT) runInitBlock(block, body);
    if (partition == PARTITION_ODE) runOdeBlock(block, body);
    if (partition == PARTITION_ZERO_CROSSINGS) runZcBlock(block, body);
}

TEST_F(ChunkFrame, AFailingBlockCarriesTimePartitionAndTheVariantsBlockNumber) {
    // The rows sample stretches with different shifts between the programs: 0 at init block 166, 6
    // at 210, 18 at 410 and 30 at 1083, while 203 goes up to 337.
    const StampCase cases[] = {
        {"init block before the moved ones", PARTITION_INIT, 166, 166, 166},
        {"init block moved behind 334", PARTITION_INIT, 203, 203, 337},
        {"init block six lower", PARTITION_INIT, 210, 210, 204},
        {"homotopy block 18 lower", PARTITION_INIT, 410, 410, 392},
        {"last init block", PARTITION_INIT, 1083, 1083, 1053},
        {"ode derivative block", PARTITION_ODE, 100, 100, 100},
        {"ode output block six lower", PARTITION_ODE, 428, 428, 422},
        {"last ode block", PARTITION_ODE, 471, 471, 465},
        {"zero-crossing relation", PARTITION_ZERO_CROSSINGS, 22, 22, 22},
    };
    // The failure brings no time, so the 2.5 expected below can only come from here.
    sim->time = 2.5;
    for (const StampCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = recoverableFailure([&] { runIn(c.partition, c.gridsimBlock, divideByZero); });
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->partition, c.partition);
        const int expected = kHasThreePhaseBus ? c.gridsimNumber : c.baseNumber;
        EXPECT_EQ(e->block, static_cast<size_t>(expected));
        EXPECT_EQ(e->timeKind, LOG_TIME);
        EXPECT_EQ(e->time, 2.5);
    }
}

TEST_F(ChunkFrame, BlocksOfTheThreePhaseBusRunOnlyInGridsim) {
    // Both programs are called with the same numbers; in gridsim-base the body is skipped without
    // a failure and the flag stays false.
    const int initOnlyInGridsim[] = {213, 218, 283, 294, 827, 838};
    for (int block : initOnlyInGridsim) {
        bool ran = false;
        runInitBlock(block, [&] { ran = true; });
        EXPECT_EQ(ran, kHasThreePhaseBus) << "init block " << block;
    }
    for (int block : {383, 388}) {
        bool ran = false;
        runOdeBlock(block, [&] { ran = true; });
        EXPECT_EQ(ran, kHasThreePhaseBus) << "ode block " << block;
    }
}

TEST_F(ChunkFrame, TheFirstStampOnTheWayOutStays) {
    sim->time = 1.0;
    // A failure of the torn system stamped in its residual keeps that stamp
    // when the handler of the surrounding mixed block stamps it again.
    auto inner =
        recoverableFailure([] { runInitBlock(165, [] { runInitBlock(166, divideByZero); }); });
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->partition, PARTITION_INIT);
    // 166 has the same number in both programs, so no choice by variant is needed.
    EXPECT_EQ(inner->block, 166u);

    // A failure made with its own time keeps it and still gets the location.
    auto timed = recoverableFailure(
        [] { runOdeBlock(100, [] { throw new AssertSimulationException(7.0, nullptr, "x"); }); });
    ASSERT_NE(timed, nullptr);
    // The simulation time is 1.0 here, so 7.0 shows that the failure's own time was not
    // overwritten.
    EXPECT_EQ(timed->time, 7.0);
    EXPECT_EQ(timed->partition, PARTITION_ODE);
    EXPECT_EQ(timed->block, 100u);

    // A failure located where it was made keeps its location and takes the time.
    auto located = recoverableFailure([] {
        runInitBlock(300, [] {
            throw new IndeterminateScalarLinearSystemSimulationException(PARTITION_INIT, 12, 0.0,
                                                                         "c", "x", "r");
        });
    });
    ASSERT_NE(located, nullptr);
    EXPECT_EQ(located->block, 12u);
}

TEST_F(ChunkFrame, TerminationsAndOtherExceptionsPassTheBlocksUntouched) {
    try {
        // Terminations are thrown by value, unlike the recoverable failures, which are thrown by
        // pointer.
        runInitBlock(5, [] { throw TerminateSimulationException("stop", 20); });
        FAIL();
    } catch (const TerminateSimulationException& e) {
        EXPECT_EQ(e.index, NO_LOCATION);
        EXPECT_EQ(e.full_message(), "stop");
        EXPECT_EQ(e.failingFunction, nullptr);
    }
    EXPECT_THROW(runOdeBlock(5, [] { throw std::runtime_error("other"); }), std::runtime_error);
}

TEST_F(ChunkFrame, AChunkLeavesThePoolsAsItFoundThemOnReturnAndOnFailure) {
    // One copy serves both halves: the chunk that returns must restore this state before the one
    // that fails is measured against it.
    const MemoryState before = getMemoryState();
    const bool result = runChunk([] {
        runInitBlock(0, [] { allocRealMemory(100); });
        runInitBlock(1, [] { allocIntegerMemory(10); });
    });
    EXPECT_TRUE(result);
    EXPECT_TRUE(samePoolState(before));

    // The first block finishes with its allocation still held and the second allocates before it
    // throws, so the way out has to give back both.
    auto e = recoverableFailure([] {
        runChunk([] {
            runInitBlock(0, [] { allocRealMemory(100); });
            runInitBlock(1, [] {
                allocCharMemory(50);
                divideByZero();
            });
        });
    });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->block, 1u);
    EXPECT_TRUE(samePoolState(before));
}

// Counts the chunks a chain really ran. The chunks are plain functions without captures, hence the
// shared counter, which must be set to 0 before each chain.
int chunkCalls = 0;
bool chunkTrue() {
    return ++chunkCalls, true;
}
bool chunkFalse() {
    return ++chunkCalls, false;
}

TEST_F(ChunkFrame, AChainStopsAtTheFirstChunkThatReturnsFalse) {
    chunkCalls = 0;
    EXPECT_TRUE(runChain(chunkTrue, chunkTrue, chunkTrue));
    EXPECT_EQ(chunkCalls, 3);
    chunkCalls = 0;
    EXPECT_FALSE(runChain(chunkTrue, chunkFalse, chunkTrue));
    // The first chunk and the one returning false; the third is not called.
    EXPECT_EQ(chunkCalls, 2);
}

TEST_F(ChunkFrame, ANamedEntryPointStoresItsNameInEveryFailureThatLeavesIt) {
    auto e =
        recoverableFailure([] { runNamed("functionODE", [] { runOdeBlock(3, divideByZero); }); });
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->failingFunction, "functionODE");
    EXPECT_EQ(e->block, 3u);

    // The outer name replaces the inner one.
    auto nested = recoverableFailure(
        [] { runNamed("initial_function", [] { runNamed("bound_parameters", divideByZero); }); });
    ASSERT_NE(nested, nullptr);
    // The reverse of the block stamps, where the innermost stays: here each enclosing entry point
    // writes over the name, so the outermost is reported.
    EXPECT_STREQ(nested->failingFunction, "initial_function");

    try {
        runNamed("functionDAE_output", [] { throw TerminateSimulationException("stop", 20); });
        FAIL();
    } catch (const TerminateSimulationException& t) {
        // A termination does take the name, although blocks leave it alone; its location stays
        // unset and its code is the 20 it was made with.
        EXPECT_STREQ(t.failingFunction, "functionDAE_output");
        EXPECT_EQ(t.index, NO_LOCATION);
        EXPECT_EQ(t.code, 20);
    }
}

}  // namespace
