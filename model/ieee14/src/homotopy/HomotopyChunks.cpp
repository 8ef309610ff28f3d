// The chunks of the homotopy equations, each the schedule of its blocks over
// the homotopy's tables:
// - 367 to 466: the stabilisers of the two full generators at the initial
//   point (limiter blends, washouts and lags, the electrical power and second
//   input, the ramp-tracking filter and the lead-lag, gain and sum worked
//   backwards from the lead-lag's start value), the speed input of gen2's
//   stabiliser, and the machine of the reduced generator gen8;
// - 467 to 565: the swing equations of gen8, gen6 and gen1, gen6's machine at
//   the initial point, the exciters of gen8 and gen6 and the beginning of
//   gen1's, gen1's governor, and three lead-lag outputs of gen1's stabiliser;
// - 566 to 664: gen1's stabiliser output, the rest of gen1's exciter and the
//   initial states of its stabiliser's filters; gen3's machine (speed,
//   rotor-angle derivative, mechanical power, torque, swing equation) and
//   exciter; gen2's governor, the rotor-angle derivative, torque and swing
//   equation of its machine, and its exciter's operating point;
// - the last five, from block 665 on: gen2's exciter from its voltage error
//   to its rate feedback and gen2's stabiliser (lead-lag outputs, the
//   homotopy blend of its output, the initial states and derivatives of its
//   filters); the shunt buses; the when-conditions of the lags with limits;
//   the unscaled filter states of the ramp-tracking filters, of gen1's
//   governor and stabiliser, with the start values of its washouts; the
//   terminal quantities of the generators; the flows of the lines, bus and
//   load angles and load powers; the phases of the three-phase bus (gridsim
//   only); the polar form of the bus voltages and their display angles; the
//   assertions on the stabilisers' limiters, the start values with their
//   lower-bound checks, and the generators' steady state. The bus angles
//   that several blocks share are stored between blocks
//   (homotopy_angle_slots).
//
// The first three chunks are written with the gridsim cut (gridsim-base runs
// them under its own names, setup/VariantChunks.cpp). The last five are cut
// by the variant's own block numbers: 99 blocks each from block 665
// (gridsim) or 647 (gridsim-base) on, the last one holding the rest.
// gridsim-base, which lacks the twelve blocks of the three-phase bus, thus
// runs the first twelve blocks of gridsim's sixth chunk (863 to 874) at the
// end of its fifth, and so on. Each of them is defined under the names of
// both programs; each program's chain calls its own names.
#include "model/ieee14/src/homotopy/ControllerStages.h"
#include "model/ieee14/src/homotopy/HomotopySchedule.h"
#include "model/ieee14/src/homotopy/NetworkStages.h"
#include "model/ieee14/src/setup/Chunks.h"

namespace ieee14 {

namespace {

using namespace homotopy;
using namespace tables;

constexpr auto kFirstChunk = homotopy::chunkSchedule<100>(
    367, 466, HOMOTOPY_BLOCKS(variables, block, limiterBlendBlock),
    HOMOTOPY_BLOCKS(derivative_lags, block, derivativeLagBlock),
    HOMOTOPY_BLOCKS(simple_lags, startBlock, lagStartBlock),
    HOMOTOPY_BLOCKS(simple_lags, block, lagBlock),
    HOMOTOPY_BLOCKS(generator_power, startBlock, electricalPowerStartBlock),
    HOMOTOPY_BLOCKS(generator_power, block, terminalPowerBlock),
    HOMOTOPY_BLOCKS(generator_power, inputBlock, secondInputBlock),
    HOMOTOPY_BLOCKS(sums, block, sumBlock),
    HOMOTOPY_BLOCKS(transfer_states, startBlock, transferStartBlock),
    HOMOTOPY_BLOCKS(transfer_states, identityBlock, transferIdentityBlock),
    HOMOTOPY_BLOCKS(transfer_states, scaledBlock, transferScaledStateBlock),
    HOMOTOPY_BLOCKS(transfer_derivatives, block, transferDerivativeBlock),
    HOMOTOPY_BLOCKS(transfer_outputs, block, transferOutputBlock),
    HOMOTOPY_BLOCKS(transfer_state_solves, block, transferStateSolveBlock),
    HOMOTOPY_BLOCKS(lead_lag_outputs, block, leadLagOutputBlock),
    HOMOTOPY_BLOCKS(lead_lag_inputs, block, leadLagInputBlock),
    HOMOTOPY_BLOCKS(gain_inputs, block, gainInputBlock),
    HOMOTOPY_BLOCKS(sum_inputs, block, sumInputBlock),
    HOMOTOPY_BLOCKS(machine_speeds, block, machineSpeedBlock),
    HOMOTOPY_BLOCKS(speed_signals, block, speedSignalBlock),
    HOMOTOPY_BLOCKS(reduced_machines, angleBlock, rotorAngleDerivativeBlock),
    HOMOTOPY_BLOCKS(reduced_machines, powerStartBlock, mechanicalPowerStartBlock),
    HOMOTOPY_BLOCKS(reduced_machines, powerBlock, mechanicalPowerBlock),
    HOMOTOPY_BLOCKS(reduced_machines, torqueStartBlock, electricalTorqueStartBlock),
    HOMOTOPY_BLOCKS(reduced_machines, torqueBlock, electricalTorqueBlock));

// gen6's machine has no start value of its torque: that block (501) changes
// nothing.
constexpr auto kSecondChunk =
    homotopy::chunkSchedule<99>(467, 565, HOMOTOPY_GENERATOR_BLOCKS,
                                HOMOTOPY_BLOCKS(reduced_machines, torqueStartBlock, noEffectBlock));

// gen3's machine starts its torque at pm0 (block 605) in event mode.
constexpr auto kThirdChunk = homotopy::chunkSchedule<99>(
    566, 664, HOMOTOPY_GENERATOR_BLOCKS, HOMOTOPY_BLOCKS(variables, block, limiterBlendBlock),
    HOMOTOPY_BLOCKS(simple_lags, derivativeBlock, lagDerivativeBlock),
    HOMOTOPY_BLOCKS(reduced_machines, torqueStartBlock, electricalTorqueStartBlock));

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

bool homotopy_equations_blocks_367_466() {
    return homotopy::runChunkSchedule(kFirstChunk);
}

bool homotopy_equations_blocks_467_565() {
    return homotopy::runChunkSchedule(kSecondChunk);
}

bool homotopy_equations_blocks_566_664() {
    return homotopy::runChunkSchedule(kThirdChunk);
}

// gridsim's names of the last five.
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

// gridsim-base's names of the last five.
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
