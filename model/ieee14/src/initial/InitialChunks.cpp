// The chunks of initial_function outside the network system (mixed block 165)
// and the homotopy part. The chunks hold the gridsim cut; in gridsim-base a
// block keeps its place and takes its own number, and the three-phase bus's
// blocks, which gridsim-base lacks, are not run (ChunkFrame.h).
#include "model/ieee14/src/initial/InitialBlocks.h"
#include "model/ieee14/src/setup/ChunkFrame.h"
#include "model/ieee14/src/setup/Chunks.h"

namespace ieee14 {

bool initial_function_blocks_0_98() {
    return runChunk([] { runInitialBlocks(0, 98); });
}

bool initial_function_blocks_99_164() {
    return runChunk([] { runInitialBlocks(99, 164); });
}

bool initial_function_blocks_167_265() {
    return runChunk([] { runInitialBlocks(167, 265); });
}

bool initial_function_blocks_266_364() {
    return runChunk([] { runInitialBlocks(266, 364); });
}

bool initial_function_blocks_365_366() {
    return runChunk([] { runInitialBlocks(365, 366); });
}

}  // namespace ieee14
