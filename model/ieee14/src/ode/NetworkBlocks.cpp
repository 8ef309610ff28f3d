// The second chunk of the continuous equations: the common subexpressions
// that the network system reads, then mixed block 13 around the torn network
// system 14 with the 22 low-voltage switches of the constant loads.
#include "InstanceTables.h"
#include "model/ieee14/src/components/MixedBlock.h"
#include "model/ieee14/src/components/NetworkSubexpressions.h"
#include "model/ieee14/src/odenetwork/OdeNetwork.h"
#include "model/ieee14/src/setup/ChunkFrame.h"
#include "model/ieee14/src/setup/Chunks.h"

namespace ieee14 {
namespace {

// The flag word of mixed block 13 in the ODE partition.
constexpr int kMixedBlockFlag = 26;

}  // namespace

bool functionODE_blocks_13_14() {
    return runChunk([] {
        network_subexpressions::SubexpressionTable<tables::ode_network_subexpressions,
                                                   tables::ode_network_subexpressions_count,
                                                   8>::evaluate();
        runMixedBlock<odenet::kContinuousCount, odenet::kDiscreteCount>(
            {odenet::gatherContinuous, odenet::gatherDiscrete, odenet::scatterContinuous,
             odenet::scatterDiscrete},
            ode_block14_solve, ode_block13_discrete_update, PARTITION_ODE, kMixedBlockFlag);
    });
}

}  // namespace ieee14
