// The fifth chunk of the homotopy equations, blocks 764 to 862: the rest of
// gen6's terminal quantities and those of gen1 and gen3, the flows of six
// lines, bus and load angles and load powers, the unscaled filter states of
// gen1's governor and stabiliser with the start values of its washouts, and
// the phases of the three-phase bus (gridsim only, so gridsim-base's chunk
// holds 87 blocks). The bus angles that several blocks share are stored
// between blocks (homotopy_angle_slots).
#include "InstanceTables.h"
#include "model/ieee14/src/homotopy/BetweenBlocks.h"
#include "model/ieee14/src/homotopy/ControllerStages.h"
#include "model/ieee14/src/homotopy/HomotopyStages.h"
#include "model/ieee14/src/homotopy/NetworkStages.h"
#include "model/ieee14/src/setup/Chunks.h"

namespace ieee14 {

namespace {

using namespace homotopy;
using namespace tables;

constexpr int kFirst = initBlockNumber(764);
constexpr int kLast = initBlockNumber(862);

#define BLOCKS(table, column, routine) \
    blocksOf(homotopy_##table, homotopy_##table##_count, &homotopy_##table##_row::column, routine)

constexpr auto kSchedule = networkSchedule<kLast - kFirst + 1>(
    kFirst, kLast, BLOCKS(generator_power, startBlock, electricalPowerStartBlock),
    BLOCKS(generator_power, block, terminalPowerBlock),
    BLOCKS(generator_power, inputBlock, secondInputBlock),
    BLOCKS(phase_voltages, angleStartBlock, phaseAngleStartBlock),
    BLOCKS(phase_voltages, angleBlock, phaseAngleBlock),
    BLOCKS(phase_voltages, magnitudeStartBlock, phaseMagnitudeStartBlock),
    BLOCKS(phase_voltages, magnitudeBlock, phaseMagnitudeBlock),
    BLOCKS(unscaled_states, block, unscaledStateBlock),
    BLOCKS(assignments, block, assignmentBlock));

#undef BLOCKS

constexpr auto kSlots = statementsAfter(kSchedule, homotopy_angle_slots, homotopy_angle_slots_count,
                                        &homotopy_angle_slots_row::after);

}  // namespace

bool homotopy_equations_blocks_764_862() {
    return runChunkWithStatements(kSchedule, kSlots, angleSlotStatement);
}

}  // namespace ieee14
