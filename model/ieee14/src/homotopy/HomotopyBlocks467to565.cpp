// The second chunk of the homotopy equations: the swing equations of gen8,
// gen6 and gen1, gen6's machine at the initial point, the exciters of gen8 and
// gen6 and the beginning of gen1's, gen1's governor, and three lead-lag
// outputs of gen1's stabiliser.
#include "model/ieee14/src/homotopy/HomotopySchedule.h"
#include "model/ieee14/src/setup/Chunks.h"

namespace ieee14 {

namespace {

// gen6's machine has no start value of its torque: that block (501) changes
// nothing.
constexpr auto kSchedule =
    homotopy::chunkSchedule<99>(467, 565, HOMOTOPY_GENERATOR_BLOCKS,
                                HOMOTOPY_BLOCKS(reduced_machines, torqueStartBlock, noEffectBlock));

}  // namespace

bool homotopy_equations_blocks_467_565() {
    return homotopy::runChunkSchedule(kSchedule);
}

}  // namespace ieee14
