// The chunk of the initial network's mixed block: the common subexpressions
// of the initial network, then the block around the torn system with the
// low-voltage switches of the constant loads.
#include "model/ieee14/src/components/MixedBlock.h"
#include "model/ieee14/src/initial/NetworkSubexpressions.h"
#include "model/ieee14/src/initnetwork/InitialNetwork.h"
#include "model/ieee14/src/initnetwork/InitialNetworkProgram.h"
#include "model/ieee14/src/setup/ChunkFrame.h"
#include "model/ieee14/src/setup/Chunks.h"

namespace ieee14 {

bool initial_function_blocks_165_166() {
    return runChunk([] {
        initialNetworkCommonSubexpressions();
        runMixedBlock<initnet::kContinuousCount, initnet::kDiscreteCount>(
            {initnet::gatherContinuous, initnet::gatherDiscrete, initnet::scatterContinuous,
             initnet::scatterDiscrete},
            init_block166_solve, init_block165_discrete_update, PARTITION_INIT,
            initBlockNumber(initnet::kMixedBlock));
    });
}

}  // namespace ieee14
