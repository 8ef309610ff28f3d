// The third chunk of the homotopy equations: gen1's stabiliser output, the
// rest of gen1's exciter and the initial states of its stabiliser's filters;
// gen3's machine (speed, rotor-angle derivative, mechanical power, torque,
// swing equation) and exciter; gen2's governor, the rotor-angle derivative,
// torque and swing equation of its machine, and its exciter's operating point.
#include "model/ieee14/src/homotopy/HomotopySchedule.h"
#include "model/ieee14/src/setup/Chunks.h"

namespace ieee14 {

namespace {

// gen3's machine starts its torque at pm0 (block 605) in event mode.
constexpr auto kSchedule = homotopy::chunkSchedule<99>(
    566, 664, HOMOTOPY_GENERATOR_BLOCKS, HOMOTOPY_BLOCKS(variables, block, limiterBlendBlock),
    HOMOTOPY_BLOCKS(simple_lags, derivativeBlock, lagDerivativeBlock),
    HOMOTOPY_BLOCKS(reduced_machines, torqueStartBlock, electricalTorqueStartBlock));

}  // namespace

bool homotopy_equations_blocks_566_664() {
    return homotopy::runChunkSchedule(kSchedule);
}

}  // namespace ieee14
