/*
 * Checks how equation partitions are named, allocated, cleared and looked up by number. The
 * numbers -3, -2 and -1 stand for init, ode and zc, while zero and above select clocked
 * partitions. A partition owns an array of block flags and an array of systems, and the tests pair
 * each allocation with a free.
 */
#include <gtest/gtest.h>

#include <string>

#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"

namespace {

TEST(FoundationPartitions, Names) {
    EXPECT_STREQ(partitionName(-3), "init");
    EXPECT_STREQ(partitionName(-2), "ode");
    EXPECT_STREQ(partitionName(-1), "zc");
    EXPECT_STREQ(partitionName(0), "cbp-0");
    const char* seven = partitionName(7);
    EXPECT_STREQ(seven, "cbp-7");
    // A number far above the earlier ones makes the name table grow, which must not move the
    // strings already handed out.
    EXPECT_STREQ(partitionName(100), "cbp-100");
    EXPECT_STREQ(seven, "cbp-7");  // still valid after the table grew
    EXPECT_EQ(partitionName(7), seven);
}

TEST(FoundationPartitions, AllocationAndFlagClearing) {
    EquationPartition p;
    ASSERT_TRUE(allocateEquationPartition(&p, 3, 4));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(p.blockFlags[i], 0);
    }
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(p.systems[i].flags, 0);
        EXPECT_EQ(p.systems[i].left, -1.0);
        EXPECT_EQ(p.systems[i].right, -1.0);
    }
    // 7 has bits 1, 2 and 4 set, so clearing bit 2 leaves 5. The second block holds only that bit
    // and drops to 0.
    p.blockFlags[0] = 7;
    p.blockFlags[1] = 2;
    p.clear_block_flags(BLOCK_FLAG_NOT_CONVERGED);
    EXPECT_EQ(p.blockFlags[0], 5);
    EXPECT_EQ(p.blockFlags[1], 0);
    EXPECT_EQ(p.blockFlags[2], 0);
    freeEquationPartition(&p);
    EXPECT_EQ(p.blockFlags, nullptr);

    // Zero counts are a success that leaves both arrays null, so clearing flags and freeing must
    // cope with null arrays.
    ASSERT_TRUE(allocateEquationPartition(&p, 0, 0));
    EXPECT_EQ(p.blockFlags, nullptr);
    EXPECT_EQ(p.systems, nullptr);
    p.clear_block_flags(2);
    freeEquationPartition(&p);
}

TEST(FoundationPartitions, PartitionDataOfTheRecord) {
    SimulationData sim{};
    EXPECT_EQ(partitionData(&sim, -3), &sim.initPartition);
    EXPECT_EQ(partitionData(&sim, -2), &sim.odePartition);
    try {
        // -1 has a name but no partition data, so the lookup throws.
        partitionData(&sim, -1);
        FAIL();
    } catch (const TerminateSimulationException& e) {
        EXPECT_EQ(e.code, 101);
        EXPECT_EQ(e.message, "Attempt to access partition data for zero crossings.");
    }
    // The record has no clocked partitions yet, so even 0 is out of range.
    EXPECT_THROW(partitionData(&sim, 0), TerminateSimulationException);

    EquationPartition clocked[2];
    ASSERT_TRUE(allocateEquationPartition(&clocked[0], 1, 0));
    ASSERT_TRUE(allocateEquationPartition(&clocked[1], 2, 0));
    clocked[0].blockFlags[0] = 3;
    clocked[1].blockFlags[1] = 6;
    // The record only borrows this local array; the test frees the two partitions itself.
    sim.clockedPartitions = clocked;
    sim.nClockedPartitions = 2;
    EXPECT_EQ(partitionData(&sim, 1), &clocked[1]);
    // The mask reaches every clocked partition: 3 becomes 1 in the first and 6 becomes 4 in the
    // second.
    clearClockedBlockFlags(&sim, 2);
    EXPECT_EQ(clocked[0].blockFlags[0], 1);
    EXPECT_EQ(clocked[1].blockFlags[1], 4);
    freeEquationPartition(&clocked[0]);
    freeEquationPartition(&clocked[1]);
}

}  // namespace
