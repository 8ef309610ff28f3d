/*
 * Keeps the block flags and condition records of the initialization, continuous and clocked
 * partitions, and turns a partition number into its name or record. allocateEquationPartition must
 * set up a partition before its flags are cleared, and freeEquationPartition returns it to the
 * empty state. Clocked partitions live in an array of the simulation data, indexed by partition
 * number.
 */
#include "Kernel/c_runtime/EquationPartition.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"

namespace {

// Names of the clocked partitions, built on demand and kept for the life of
// the process. A deque never moves its elements when it grows, so the texts
// handed out stay valid.
std::deque<std::string>& clockedNames() {
    static std::deque<std::string> names;
    return names;
}

}  // namespace

const char* partitionName(int partition) {
    switch (partition) {
        case PARTITION_INIT: return "init";
        case PARTITION_ODE: return "ode";
        case PARTITION_ZERO_CROSSINGS: return "zc";
        default: break;
    }
    // Catches numbers below -3, which would become huge indexes in the cast to size_t below.
    if (partition < 0) {
        return "?";
    }
    std::deque<std::string>& names = clockedNames();
    const size_t n = static_cast<size_t>(partition);
    if (n >= names.size()) {
        // Grows past the requested number so that later calls seldom have to build names: n = 0
        // makes 2 names, n = 5 makes 12. Appending name i at position i keeps names[n] equal to
        // cbp-n.
        const size_t newSize = 2 * n + 2;
        for (size_t i = names.size(); i < newSize; ++i) {
            names.push_back("cbp-" + std::to_string(i));
        }
    }
    return names[n].c_str();
}

EquationPartition* partitionData(SimulationData* sim, int partition) {
    switch (partition) {
        case PARTITION_INIT: return &sim->initPartition;
        case PARTITION_ODE: return &sim->odePartition;
        case PARTITION_ZERO_CROSSINGS:
            throw TerminateSimulationException(
                "Attempt to access partition data for zero crossings.", EXIT_INTERNAL_ERROR);
        default: break;
    }
    // The count alone does not prove that the array exists, so the pointer is tested too. The
    // caller gets a pointer into sim's own array and must not free it.
    if (partition < 0 || static_cast<size_t>(partition) >= sim->nClockedPartitions ||
        sim->clockedPartitions == nullptr) {
        throw TerminateSimulationException("Attempt to access data of an unknown partition.",
                                           EXIT_INTERNAL_ERROR);
    }
    return &sim->clockedPartitions[partition];
}

void EquationPartition::clear_block_flags(int mask) {
    for (size_t i = 0; i < flagCount; ++i) {
        blockFlags[i] &= ~mask;
    }
}

void clearClockedBlockFlags(SimulationData* sim, int mask) {
    if (sim->clockedPartitions == nullptr) {
        return;
    }
    for (size_t i = 0; i < sim->nClockedPartitions; ++i) {
        sim->clockedPartitions[i].clear_block_flags(mask);
    }
}

bool allocateEquationPartition(EquationPartition* partition, size_t flagCount, size_t blockCount) {
    // Old pointers are overwritten without being freed, so the partition must not own arrays here.
    // Both pointers become null before the first allocation, which lets freeEquationPartition
    // clean up after a false return.
    partition->flagCount = flagCount;
    partition->blockCount = blockCount;
    partition->blockFlags = nullptr;
    partition->systems = nullptr;
    if (flagCount > 0) {
        partition->blockFlags = static_cast<int32_t*>(std::calloc(flagCount, sizeof(int32_t)));
        if (partition->blockFlags == nullptr) {
            return false;
        }
    }
    if (blockCount > 0) {
        partition->systems = static_cast<SystemConditionRecord*>(
            std::malloc(blockCount * sizeof(SystemConditionRecord)));
        if (partition->systems == nullptr) {
            return false;
        }
        for (size_t i = 0; i < blockCount; ++i) {
            partition->systems[i].flags = 0;
            partition->systems[i].left = -1.0;
            partition->systems[i].right = -1.0;
        }
    }
    return true;
}

void freeEquationPartition(EquationPartition* partition) {
    // free accepts null, so a partition with zero counts, a half-allocated one or one already
    // freed passes through.
    std::free(partition->blockFlags);
    std::free(partition->systems);
    partition->blockFlags = nullptr;
    partition->systems = nullptr;
    partition->flagCount = 0;
    partition->blockCount = 0;
}
