// The frame of a homotopy chunk over its schedule (EquationBlocks.h): the
// blocks that the instance tables give, in ascending order, each in the
// frame's block handler of the initialisation partition.
#pragma once

#include <cstddef>

#include "InstanceTables.h"
#include "model/ieee14/src/components/EquationBlocks.h"
#include "model/ieee14/src/homotopy/HomotopyStages.h"
#include "model/ieee14/src/setup/ChunkFrame.h"

// The blocks of column `column` of the table homotopy_<table>, each evaluated
// by `routine` (a block routine of HomotopyStages.h).
#define HOMOTOPY_BLOCKS(table, column, routine)                                         \
    ::ieee14::blocksOf(                                                                 \
        ::ieee14::tables::homotopy_##table, ::ieee14::tables::homotopy_##table##_count, \
        &::ieee14::tables::homotopy_##table##_row::column, ::ieee14::homotopy::routine)

// The blocks of the tables that the chunks of the generators (from 467 on)
// share: single assignments, sums and products, the machines (but the reduced
// machines' torque start value, whose routine the chunk names), the exciters,
// the governors, and the transfer functions and lead-lags started at their
// output's start value.
// clang-format off
#define HOMOTOPY_GENERATOR_BLOCKS                                                     \
    HOMOTOPY_BLOCKS(assignments, block, assignmentBlock),                             \
    HOMOTOPY_BLOCKS(sums, block, sumBlock),                                           \
    HOMOTOPY_BLOCKS(three_input_sums, block, threeInputSumBlock),                     \
    HOMOTOPY_BLOCKS(products, block, productBlock),                                   \
    HOMOTOPY_BLOCKS(no_effect_blocks, block, noEffectBlock),                          \
    HOMOTOPY_BLOCKS(swing_equations, block, swingEquationBlock),                      \
    HOMOTOPY_BLOCKS(machine_speeds, block, machineSpeedBlock),                        \
    HOMOTOPY_BLOCKS(reduced_machines, angleBlock, rotorAngleDerivativeBlock),         \
    HOMOTOPY_BLOCKS(reduced_machines, powerStartBlock, mechanicalPowerStartBlock),    \
    HOMOTOPY_BLOCKS(reduced_machines, powerBlock, mechanicalPowerBlock),              \
    HOMOTOPY_BLOCKS(reduced_machines, torqueBlock, electricalTorqueBlock),            \
    HOMOTOPY_BLOCKS(machine_torques, block, machineTorqueBlock),                      \
    HOMOTOPY_BLOCKS(exciter_transducers, outputBlock, transducerOutputBlock),         \
    HOMOTOPY_BLOCKS(exciter_transducers, derivativeBlock, transducerDerivativeBlock), \
    HOMOTOPY_BLOCKS(exciter_operating_points, saturationBlock, fieldSaturationBlock), \
    HOMOTOPY_BLOCKS(exciter_operating_points, limitsBlock, exciterLimitsBlock),       \
    HOMOTOPY_BLOCKS(exciter_operating_points, regulatorBlock, regulatorStartBlock),   \
    HOMOTOPY_BLOCKS(exciter_operating_points, referenceBlock, voltageReferenceBlock), \
    HOMOTOPY_BLOCKS(limited_lags, derivativeBlock, limitedLagDerivativeBlock),        \
    HOMOTOPY_BLOCKS(limited_lags, outputBlock, limitedLagOutputBlock),                \
    HOMOTOPY_BLOCKS(rotating_exciters, saturationBlock, rotatingSaturationBlock),     \
    HOMOTOPY_BLOCKS(rotating_exciters, inputBlock, integratorInputBlock),             \
    HOMOTOPY_BLOCKS(rotating_exciters, derivativeBlock, integratorDerivativeBlock),   \
    HOMOTOPY_BLOCKS(rate_feedbacks, stateBlock, rateFeedbackStateBlock),              \
    HOMOTOPY_BLOCKS(rate_feedbacks, derivativeBlock, rateFeedbackDerivativeBlock),    \
    HOMOTOPY_BLOCKS(governor_references, block, powerReferenceBlock),                 \
    HOMOTOPY_BLOCKS(governors, referenceBlock, speedReferenceBlock),                  \
    HOMOTOPY_BLOCKS(governors, angleBlock, governorAngleBlock),                       \
    HOMOTOPY_BLOCKS(transfer_start_states, block, transferStartStateBlock),           \
    HOMOTOPY_BLOCKS(transfer_derivatives, block, transferDerivativeBlock),            \
    HOMOTOPY_BLOCKS(lead_lag_starts, block, leadLagStartOutputBlock)
// clang-format on

namespace ieee14::homotopy {

// The schedule of the homotopy chunk of the gridsim blocks first..last: every
// block once, from the given HOMOTOPY_BLOCKS.
template <std::size_t Count, class... Tables>
constexpr BlockSchedule<Count> chunkSchedule(int first, int last, Tables... tables) {
    return makeSchedule<Count>(initBlockNumber(first), initBlockNumber(last), tables...);
}

// Runs the chunk: its blocks in order under the chunk's memory-pool guard.
template <std::size_t Count>
bool runChunkSchedule(const BlockSchedule<Count>& schedule) {
    return runChunk([&] {
        for (const ScheduledBlock& b : schedule) {
            runBlock(PARTITION_INIT, b.block, [&] { b.run(b.row); });
        }
    });
}

}  // namespace ieee14::homotopy
