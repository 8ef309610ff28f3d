// Block routines of the homotopy equations that derive network quantities
// from the network solution of the initialisation: line flows, voltage angles
// of buses, loads and machines, the power drawn by loads and shunt buses, the
// phases of the three-phase bus and the machines' terminal current and
// reactive power; and the statements between blocks that store a bus's
// voltage angle for the blocks that share it.
//
// Each routine evaluates one block: row `row` of its instance table
// (data/tables/homotopy_*.csv), whose block column names the block.
#pragma once

#include <array>
#include <cstddef>

#include "InstanceTables.h"
#include "model/ieee14/src/components/EquationBlocks.h"
#include "model/ieee14/src/components/NetworkBlocks.h"
#include "model/ieee14/src/homotopy/BetweenBlocks.h"

namespace ieee14::homotopy {

// homotopy_line_flows: q21Block, q12Block, p21Block, p12Block
inline constexpr auto receivingReactiveFlowBlock =
    &network::receivingReactiveFlowBlock<tables::homotopy_line_flows>;
inline constexpr auto sendingReactiveFlowBlock =
    &network::sendingReactiveFlowBlock<tables::homotopy_line_flows>;
inline constexpr auto receivingActiveFlowBlock =
    &network::receivingActiveFlowBlock<tables::homotopy_line_flows>;
inline constexpr auto sendingActiveFlowBlock =
    &network::sendingActiveFlowBlock<tables::homotopy_line_flows>;
// homotopy_voltage_angles: startBlock, block
void voltageAngleStartBlock(std::size_t row);
inline constexpr auto voltageAngleBlock =
    &network::voltageAngleBlock<tables::homotopy_voltage_angles>;
// homotopy_load_powers: reactiveBlock, activeBlock
inline constexpr auto loadReactivePowerBlock =
    &network::loadReactivePowerBlock<tables::homotopy_load_powers>;
inline constexpr auto loadActivePowerBlock =
    &network::loadActivePowerBlock<tables::homotopy_load_powers>;
// homotopy_shunt_powers: activeBlock, reactiveBlock
inline constexpr auto shuntActivePowerBlock =
    &network::shuntActivePowerBlock<tables::homotopy_shunt_powers>;
inline constexpr auto shuntReactivePowerBlock =
    &network::shuntReactivePowerBlock<tables::homotopy_shunt_powers>;
// homotopy_phase_voltages: angleStartBlock, angleBlock, magnitudeStartBlock,
// magnitudeBlock
void phaseAngleStartBlock(std::size_t row);
inline constexpr auto phaseAngleBlock = &network::phaseAngleBlock<tables::homotopy_phase_voltages>;
void phaseMagnitudeStartBlock(std::size_t row);
inline constexpr auto phaseMagnitudeBlock =
    &network::phaseMagnitudeBlock<tables::homotopy_phase_voltages>;
// homotopy_machine_terminals: angleStartBlock, angleBlock,
// magnitudeStartBlock, magnitudeBlock, reactiveStartBlock, reactiveBlock
void currentAngleStartBlock(std::size_t row);
inline constexpr auto currentAngleBlock =
    &network::currentAngleBlock<tables::homotopy_machine_terminals>;
void currentMagnitudeStartBlock(std::size_t row);
inline constexpr auto currentMagnitudeBlock =
    &network::currentMagnitudeBlock<tables::homotopy_machine_terminals>;
void reactivePowerStartBlock(std::size_t row);
inline constexpr auto reactivePowerBlock =
    &network::machineReactivePowerBlock<tables::homotopy_machine_terminals>;

// homotopy_angle_slots: the statement after its block (no block of its own).
inline constexpr auto angleSlotStatement =
    &network::angleSlotStatement<tables::homotopy_angle_slots>;

#define GRIDSIM_NETWORK_BLOCKS(table, column, routine)                   \
    blocksOf(tables::homotopy_##table, tables::homotopy_##table##_count, \
             &tables::homotopy_##table##_row::column, routine)

// The schedule of the Count blocks first..last (the variant's numbers) of a
// homotopy chunk from the machines' terminal quantities, the voltage angles,
// the line flows and the load powers, and the chunk's other tables (blocksOf).
template <std::size_t Count, class... Tables>
constexpr BlockSchedule<Count> networkSchedule(int first, int last, Tables... others) {
    return makeSchedule<Count>(
        first, last,
        GRIDSIM_NETWORK_BLOCKS(machine_terminals, angleStartBlock, currentAngleStartBlock),
        GRIDSIM_NETWORK_BLOCKS(machine_terminals, angleBlock, currentAngleBlock),
        GRIDSIM_NETWORK_BLOCKS(machine_terminals, magnitudeStartBlock, currentMagnitudeStartBlock),
        GRIDSIM_NETWORK_BLOCKS(machine_terminals, magnitudeBlock, currentMagnitudeBlock),
        GRIDSIM_NETWORK_BLOCKS(machine_terminals, reactiveStartBlock, reactivePowerStartBlock),
        GRIDSIM_NETWORK_BLOCKS(machine_terminals, reactiveBlock, reactivePowerBlock),
        GRIDSIM_NETWORK_BLOCKS(voltage_angles, startBlock, voltageAngleStartBlock),
        GRIDSIM_NETWORK_BLOCKS(voltage_angles, block, voltageAngleBlock),
        GRIDSIM_NETWORK_BLOCKS(line_flows, q21Block, receivingReactiveFlowBlock),
        GRIDSIM_NETWORK_BLOCKS(line_flows, q12Block, sendingReactiveFlowBlock),
        GRIDSIM_NETWORK_BLOCKS(line_flows, p21Block, receivingActiveFlowBlock),
        GRIDSIM_NETWORK_BLOCKS(line_flows, p12Block, sendingActiveFlowBlock),
        GRIDSIM_NETWORK_BLOCKS(load_powers, reactiveBlock, loadReactivePowerBlock),
        GRIDSIM_NETWORK_BLOCKS(load_powers, activeBlock, loadActivePowerBlock), others...);
}

#undef GRIDSIM_NETWORK_BLOCKS

// For each position of a chunk's schedule, the row of the bus-angle statement
// (homotopy_angle_slots) that follows its block, or -1.
template <std::size_t Count>
constexpr std::array<int, Count> angleSlotsOf(const BlockSchedule<Count>& schedule) {
    return statementsAfter(schedule, tables::homotopy_angle_slots,
                           tables::homotopy_angle_slots_count,
                           &tables::homotopy_angle_slots_row::after);
}

// Runs a homotopy chunk: its blocks with the bus-angle statements after them.
template <std::size_t Count>
bool runChunkWithAngleSlots(const BlockSchedule<Count>& schedule,
                            const std::array<int, Count>& slots) {
    return runChunkWithStatements(schedule, slots, angleSlotStatement);
}

}  // namespace ieee14::homotopy
