// The fourth and fifth chunks of the homotopy equations, blocks 665 to 763 and
// 764 to 862: gen2's exciter from its voltage error to its rate feedback and
// gen2's stabiliser (lead-lag outputs, the homotopy blend of its output, the
// initial states and derivatives of its filters); the shunt buses; the
// when-conditions of the lags with limits; the unscaled filter states of the
// ramp-tracking filters, of gen1's governor and stabiliser, with the start
// values of its washouts; the terminal quantities of gen8, gen6, gen1 and
// gen3; the flows of nine lines, bus and load angles and load powers; and the
// phases of the three-phase bus (gridsim only, so gridsim-base's fifth chunk
// holds 87 blocks). The bus angles that several blocks share are stored
// between blocks (homotopy_angle_slots).
#include "model/ieee14/src/homotopy/ControllerStages.h"
#include "model/ieee14/src/homotopy/HomotopySchedule.h"
#include "model/ieee14/src/homotopy/NetworkStages.h"
#include "model/ieee14/src/setup/Chunks.h"

namespace ieee14 {

namespace {

using namespace homotopy;
using namespace tables;

// The schedule of the blocks First..Last (gridsim numbers) from the tables
// that have blocks in these chunks; rows of other chunks are left out.
template <int First, int Last>
constexpr auto scheduleOf() {
    constexpr int first = initBlockNumber(First);
    constexpr int last = initBlockNumber(Last);
    return networkSchedule<last - first + 1>(
        first, last, HOMOTOPY_GENERATOR_BLOCKS, HOMOTOPY_BLOCKS(variables, block, limiterBlendBlock),
        HOMOTOPY_BLOCKS(simple_lags, derivativeBlock, lagDerivativeBlock),
        HOMOTOPY_BLOCKS(shunt_powers, activeBlock, shuntActivePowerBlock),
        HOMOTOPY_BLOCKS(shunt_powers, reactiveBlock, shuntReactivePowerBlock),
        HOMOTOPY_BLOCKS(when_conditions, block, whenConditionBlock),
        HOMOTOPY_BLOCKS(transfer_outputs, block, transferOutputBlock),
        HOMOTOPY_BLOCKS(unscaled_states, block, unscaledStateBlock),
        HOMOTOPY_BLOCKS(generator_power, startBlock, electricalPowerStartBlock),
        HOMOTOPY_BLOCKS(generator_power, block, terminalPowerBlock),
        HOMOTOPY_BLOCKS(generator_power, inputBlock, secondInputBlock),
        HOMOTOPY_BLOCKS(phase_voltages, angleStartBlock, phaseAngleStartBlock),
        HOMOTOPY_BLOCKS(phase_voltages, angleBlock, phaseAngleBlock),
        HOMOTOPY_BLOCKS(phase_voltages, magnitudeStartBlock, phaseMagnitudeStartBlock),
        HOMOTOPY_BLOCKS(phase_voltages, magnitudeBlock, phaseMagnitudeBlock));
}

constexpr auto kSchedule665 = scheduleOf<665, 763>();
constexpr auto kSlots665 = angleSlotsOf(kSchedule665);
constexpr auto kSchedule764 = scheduleOf<764, 862>();
constexpr auto kSlots764 = angleSlotsOf(kSchedule764);

}  // namespace

bool homotopy_equations_blocks_665_763() {
    return runChunkWithAngleSlots(kSchedule665, kSlots665);
}

bool homotopy_equations_blocks_764_862() {
    return runChunkWithAngleSlots(kSchedule764, kSlots764);
}

}  // namespace ieee14
