// The chunks of initial_function outside the network system (mixed block 165)
// and the homotopy part, cut by the variant's own block numbers: gridsim runs
// 167-265, 266-364 and 365-366, gridsim-base, which lacks the three-phase
// bus's eighteen blocks, 167-265 and 266-348. So gridsim-base's fourth chunk
// goes on to the start value of gen3's machine connector voltage (gridsim's
// block 277), and its last one holds the negated output currents of the
// three-phase line (gridsim's blocks 203 to 208, its 335 to 340). Each chunk
// is defined under the names of both programs; each program's chain calls its
// own names.
#include "model/ieee14/src/initial/InitialBlocks.h"
#include "model/ieee14/src/setup/ChunkFrame.h"
#include "model/ieee14/src/setup/Chunks.h"

namespace ieee14 {

namespace {

// The variant's last block of gridsim's fifth chunk and its last block
// before the homotopy part.
constexpr int kFifthEnd = initBlockNumber(364);
constexpr int kLast = initBlockNumber(366);

}  // namespace

bool initial_function_blocks_0_98() {
    return runChunk([] { runInitialBlocks(0, 98); });
}

bool initial_function_blocks_99_164() {
    return runChunk([] { runInitialBlocks(99, 164); });
}

bool initial_function_blocks_167_265() {
    return runChunk([] { runInitialBlocks(167, 265); });
}

// gridsim's names.
bool initial_function_blocks_266_364() {
    return runChunk([] { runInitialBlocks(266, kFifthEnd); });
}

bool initial_function_blocks_365_366() {
    return runChunk([] { runInitialBlocks(kFifthEnd + 1, kLast); });
}

// gridsim-base's name: every block from 266 on.
bool initial_function_blocks_266_348() {
    return runChunk([] { runInitialBlocks(266, kLast); });
}

}  // namespace ieee14
