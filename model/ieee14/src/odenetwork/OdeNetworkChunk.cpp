// The chunk of the ODE network's mixed block, the second of the continuous
// equations: the common subexpressions that the network system reads, then
// the mixed block around the torn network system with the low-voltage
// switches of the constant loads.
#include "InstanceTables.h"
#include "model/ieee14/src/components/MixedBlock.h"
#include "model/ieee14/src/components/SubexpressionTable.h"
#include "model/ieee14/src/odenetwork/OdeNetwork.h"
#include "model/ieee14/src/setup/ChunkFrame.h"
#include "model/ieee14/src/setup/Chunks.h"

namespace ieee14 {

bool functionODE_blocks_13_14() {
    return runChunk([] {
        network_subexpressions::SubexpressionTable<tables::ode_network_subexpressions,
                                                   tables::ode_network_subexpressions_count,
                                                   8>::evaluate();
        runMixedBlock<odenet::kContinuousCount, odenet::kDiscreteCount>(
            {odenet::gatherContinuous, odenet::gatherDiscrete, odenet::scatterContinuous,
             odenet::scatterDiscrete},
            ode_block14_solve, ode_block13_discrete_update, PARTITION_ODE, odenet::kMixedBlockFlag);
    });
}

}  // namespace ieee14
