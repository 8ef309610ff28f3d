// Equation partitions: every generated equation belongs to a partition and
// has a block index within it. -3 initialization, -2 continuous simulation,
// -1 zero crossings, 0 and up the clocked base partitions.
#pragma once

#include <cstddef>
#include <cstdint>

struct SimulationData;

constexpr int PARTITION_INIT = -3;
constexpr int PARTITION_ODE = -2;
constexpr int PARTITION_ZERO_CROSSINGS = -1;

// Bit of a block flag word: the mixed block with this flag index did not
// converge.
constexpr int32_t BLOCK_FLAG_NOT_CONVERGED = 2;

// Condition bookkeeping of one equation block.
struct SystemConditionRecord {
    int32_t flags;  // bit 0: estimates recorded as result variables
    double left;    // first estimate since the last output point, -1 when none
    double right;   // latest estimate, -1 when none
};

struct EquationPartition {
    size_t flagCount;
    int32_t* blockFlags;  // one flag word per flag index
    size_t blockCount;
    SystemConditionRecord* systems;  // one per block index

    // Clears the bits of mask in every flag word.
    void clear_block_flags(int mask);
};

// "init", "ode", "zc" or "cbp-<n>". The text stays valid for the life of the
// process.
const char* partitionName(int partition);

// The record of partition -3, -2 or clocked partition n >= 0. Partition -1
// has no record: TerminateSimulationException code 101.
EquationPartition* partitionData(SimulationData* sim, int partition);

// clear_block_flags on every clocked base partition.
void clearClockedBlockFlags(SimulationData* sim, int mask);

// Allocates the flag words (zeroed) and the system records (flags 0, left and
// right -1) for the given counts. Returns false when memory ran out.
bool allocateEquationPartition(EquationPartition* partition, size_t flagCount, size_t blockCount);
void freeEquationPartition(EquationPartition* partition);
