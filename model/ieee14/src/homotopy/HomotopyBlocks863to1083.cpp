// The last three chunks of the homotopy equations: the polar form of the bus
// voltages and their display angles, line flows and load powers, generator
// 2's terminal quantities and the unscaled states of its transfer functions,
// the assertions on the stabilisers' limiters, the start values with their
// lower-bound checks, and the generators' steady state.
#include <cstddef>

#include "InstanceTables.h"
#include "model/ieee14/src/homotopy/HomotopyStages.h"
#include "model/ieee14/src/setup/ChunkFrame.h"
#include "model/ieee14/src/setup/Chunks.h"

namespace ieee14 {

namespace {

using namespace tables;
using namespace homotopy;

// Runs every row of a table whose block column lies in first..last (gridsim
// numbers), in table order, each as its block.
template <class Row, std::size_t N>
void runRows(const Row (&rows)[N], std::size_t count, void (*routine)(std::size_t), int first,
             int last) {
    const int from = initBlockNumber(first);
    const int to = initBlockNumber(last);
    for (std::size_t k = 0; k < count; ++k) {
        const int block = rows[k].block;
        if (block < from || block > to) continue;
        runBlock(PARTITION_INIT, block, [&] { routine(k); });
    }
}

void assignments(int first, int last) {
    runRows(homotopy_assignments, homotopy_assignments_count, assignmentBlock, first, last);
}

}  // namespace

// The steady state of gen2_1_25dc.
bool homotopy_equations_blocks_1061_1083() {
    return runChunk([] { assignments(1061, 1083); });
}

}  // namespace ieee14
