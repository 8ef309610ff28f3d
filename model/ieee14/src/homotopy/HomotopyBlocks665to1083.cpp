// The last five chunks of the homotopy equations, from block 665 on: gen2's
// exciter from its voltage error to its rate feedback and gen2's stabiliser
// (lead-lag outputs, the homotopy blend of its output, the initial states and
// derivatives of its filters); the shunt buses; the when-conditions of the
// lags with limits; the unscaled filter states of the ramp-tracking filters,
// of gen1's governor and stabiliser, with the start values of its washouts;
// the terminal quantities of the generators; the flows of the lines, bus and
// load angles and load powers; the phases of the three-phase bus (gridsim
// only); the polar form of the bus voltages and their display angles; the
// assertions on the stabilisers' limiters, the start values with their
// lower-bound checks, and the generators' steady state. The bus angles that
// several blocks share are stored between blocks (homotopy_angle_slots).
//
// The chunks are cut by the variant's own block numbers: 99 blocks each from
// block 665 (gridsim) or 647 (gridsim-base) on, the last one holding the rest.
// gridsim-base, which lacks the twelve blocks of the three-phase bus, thus
// runs the first twelve blocks of gridsim's sixth chunk (863 to 874) at the
// end of its fifth, and so on. Each chunk is defined under the names of both
// programs; each program's chain calls its own names.
#include "model/ieee14/src/homotopy/ControllerStages.h"
#include "model/ieee14/src/homotopy/HomotopySchedule.h"
#include "model/ieee14/src/homotopy/NetworkStages.h"
#include "model/ieee14/src/setup/Chunks.h"

namespace ieee14 {

namespace {

using namespace homotopy;
using namespace tables;

// The schedule of the blocks first..last (the variant's numbers) from every
// table that has blocks from 665 on; rows of other chunks are left out.
template <int First, int Last>
constexpr auto scheduleOf() {
    return networkSchedule<Last - First + 1>(
        First, Last, HOMOTOPY_GENERATOR_BLOCKS,
        HOMOTOPY_BLOCKS(variables, block, limiterBlendBlock),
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
        HOMOTOPY_BLOCKS(phase_voltages, magnitudeBlock, phaseMagnitudeBlock),
        HOMOTOPY_BLOCKS(bus_magnitudes, block, busMagnitudeBlock),
        HOMOTOPY_BLOCKS(display_angles, block, displayAngleBlock),
        HOMOTOPY_BLOCKS(limiter_assertions, block, limiterAssertionBlock));
}

// The variant's first block of each chunk (the fourth to the eighth) and its
// last block.
constexpr int kFourth = initBlockNumber(665);
constexpr int kFifth = kFourth + 99;
constexpr int kSixth = kFifth + 99;
constexpr int kSeventh = kSixth + 99;
constexpr int kEighth = kSeventh + 99;
constexpr int kLast = initBlockNumber(1083);

constexpr auto kSchedule4 = scheduleOf<kFourth, kFifth - 1>();
constexpr auto kSlots4 = angleSlotsOf(kSchedule4);
constexpr auto kSchedule5 = scheduleOf<kFifth, kSixth - 1>();
constexpr auto kSlots5 = angleSlotsOf(kSchedule5);
constexpr auto kSchedule6 = scheduleOf<kSixth, kSeventh - 1>();
constexpr auto kSlots6 = angleSlotsOf(kSchedule6);
constexpr auto kSchedule7 = scheduleOf<kSeventh, kEighth - 1>();
constexpr auto kSlots7 = angleSlotsOf(kSchedule7);
constexpr auto kSchedule8 = scheduleOf<kEighth, kLast>();
constexpr auto kSlots8 = angleSlotsOf(kSchedule8);

bool fourth() {
    return runChunkWithAngleSlots(kSchedule4, kSlots4);
}
bool fifth() {
    return runChunkWithAngleSlots(kSchedule5, kSlots5);
}
bool sixth() {
    return runChunkWithAngleSlots(kSchedule6, kSlots6);
}
bool seventh() {
    return runChunkWithAngleSlots(kSchedule7, kSlots7);
}
bool eighth() {
    return runChunkWithAngleSlots(kSchedule8, kSlots8);
}

}  // namespace

// gridsim's names.
bool homotopy_equations_blocks_665_763() {
    return fourth();
}
bool homotopy_equations_blocks_764_862() {
    return fifth();
}
bool homotopy_equations_blocks_863_961() {
    return sixth();
}
bool homotopy_equations_blocks_962_1060() {
    return seventh();
}
bool homotopy_equations_blocks_1061_1083() {
    return eighth();
}

// gridsim-base's names.
bool homotopy_equations_blocks_647_745() {
    return fourth();
}
bool homotopy_equations_blocks_746_844() {
    return fifth();
}
bool homotopy_equations_blocks_845_943() {
    return sixth();
}
bool homotopy_equations_blocks_944_1042() {
    return seventh();
}
bool homotopy_equations_blocks_1043_1053() {
    return eighth();
}

}  // namespace ieee14
