// Block routines of the output equations, which derive from the point that
// the continuous equations have evaluated what only the result file, the
// server and the user see: the generators' initial field voltage and
// mechanical power, the limiter assertions, bus, load and machine angles,
// line flows, load and shunt-bus powers, the three-phase bus's phase
// voltages, machine terminal quantities and the unscaled states and outputs
// of transfer functions; and the statements between blocks that store
// the common subexpressions of the generators' operating points and of the
// bus angles.
//
// Each routine evaluates one block (or one statement): row `row` of its
// instance table (data/tables/output_*.csv), whose block column names the
// block. The tables serve every output chunk: a chunk's schedule keeps the
// rows of its own range.
#pragma once

#include <array>
#include <cstddef>

#include "InstanceTables.h"
#include "Kernel/c_runtime/EquationPartition.h"
#include "model/ieee14/src/components/EquationBlocks.h"
#include "model/ieee14/src/components/NetworkBlocks.h"
#include "model/ieee14/src/ode/OdeStages.h"
#include "model/ieee14/src/setup/ChunkFrame.h"

namespace ieee14::output {

// output_full_generators: the operating point before fieldBlock, then
// fieldBlock and powerBlock.
void fullGeneratorOperatingPointStatement(std::size_t row);
void fullGeneratorFieldVoltageBlock(std::size_t row);
void fullGeneratorMechanicalPowerBlock(std::size_t row);
// output_reduced_generators: VT / (R_a + j Xpp) before the block, then the block.
void reducedGeneratorImpedanceStatement(std::size_t row);
void reducedGeneratorFieldVoltageBlock(std::size_t row);
// output_limiter_assertions
void limiterAssertionBlock(std::size_t row);
// output_angle_slots: the statement before its block.
inline constexpr auto angleSlotStatement = &network::angleSlotStatement<tables::output_angle_slots>;
// output_bus_angles: angleBlock, displayBlock
inline constexpr auto busAngleBlock = &network::voltageAngleBlock<tables::output_bus_angles>;
inline constexpr auto displayAngleBlock = &network::displayAngleBlock<tables::output_bus_angles>;
// output_line_flows: p12Block, p21Block, q12Block, q21Block
inline constexpr auto sendingActiveFlowBlock =
    &network::sendingActiveFlowBlock<tables::output_line_flows>;
inline constexpr auto receivingActiveFlowBlock =
    &network::receivingActiveFlowBlock<tables::output_line_flows>;
inline constexpr auto sendingReactiveFlowBlock =
    &network::sendingReactiveFlowBlock<tables::output_line_flows>;
inline constexpr auto receivingReactiveFlowBlock =
    &network::receivingReactiveFlowBlock<tables::output_line_flows>;
// output_load_powers: pBlock, qBlock, angleBlock
inline constexpr auto loadActivePowerBlock =
    &network::loadActivePowerBlock<tables::output_load_powers>;
inline constexpr auto loadReactivePowerBlock =
    &network::loadReactivePowerBlock<tables::output_load_powers>;
void loadAngleBlock(std::size_t row);
// output_machine_terminals: qBlock, anglevBlock, iBlock, angleiBlock
inline constexpr auto machineReactivePowerBlock =
    &network::machineReactivePowerBlock<tables::output_machine_terminals>;
void machineVoltageAngleBlock(std::size_t row);
inline constexpr auto machineCurrentMagnitudeBlock =
    &network::currentMagnitudeBlock<tables::output_machine_terminals>;
inline constexpr auto machineCurrentAngleBlock =
    &network::currentAngleBlock<tables::output_machine_terminals>;
// output_unscaled_states
void unscaledStateBlock(std::size_t row);
// output_shunt_powers: imBlock, reBlock
inline constexpr auto shuntReactivePowerBlock =
    &network::shuntReactivePowerBlock<tables::output_shunt_powers>;
inline constexpr auto shuntActivePowerBlock =
    &network::shuntActivePowerBlock<tables::output_shunt_powers>;
// output_phase_voltages (gridsim only): magnitudeBlock, angleBlock
inline constexpr auto phaseMagnitudeBlock =
    &network::phaseMagnitudeBlock<tables::output_phase_voltages>;
inline constexpr auto phaseAngleBlock = &network::phaseAngleBlock<tables::output_phase_voltages>;
// Blocks of the output equations in the form of continuous equations, from
// rows of the ode_* tables: the generators' active and electrical power
// (ode_generator_powers), a bus voltage magnitude (ode_bus_magnitudes) and a
// ramp-tracking filter stage's output (ode_ramp_filter_outputs).

#define GRIDSIM_OUTPUT_BLOCKS(table, column, routine)                \
    blocksOf(tables::output_##table, tables::output_##table##_count, \
             &tables::output_##table##_row::column, routine)
#define GRIDSIM_ODE_BLOCKS(table, column, routine)                                                 \
    blocksOf(tables::ode_##table, tables::ode_##table##_count, &tables::ode_##table##_row::column, \
             routine)

// The schedule of the Count output blocks first..last (the variant's numbers)
// from the output tables above and the chunk's other tables (blocksOf).
template <std::size_t Count, class... Tables>
constexpr BlockSchedule<Count> outputSchedule(int first, int last, Tables... others) {
    return makeSchedule<Count>(
        first, last,
        GRIDSIM_OUTPUT_BLOCKS(full_generators, fieldBlock, fullGeneratorFieldVoltageBlock),
        GRIDSIM_OUTPUT_BLOCKS(full_generators, powerBlock, fullGeneratorMechanicalPowerBlock),
        GRIDSIM_OUTPUT_BLOCKS(reduced_generators, block, reducedGeneratorFieldVoltageBlock),
        GRIDSIM_OUTPUT_BLOCKS(limiter_assertions, block, limiterAssertionBlock),
        GRIDSIM_OUTPUT_BLOCKS(bus_angles, angleBlock, busAngleBlock),
        GRIDSIM_OUTPUT_BLOCKS(bus_angles, displayBlock, displayAngleBlock),
        GRIDSIM_OUTPUT_BLOCKS(line_flows, p12Block, sendingActiveFlowBlock),
        GRIDSIM_OUTPUT_BLOCKS(line_flows, p21Block, receivingActiveFlowBlock),
        GRIDSIM_OUTPUT_BLOCKS(line_flows, q12Block, sendingReactiveFlowBlock),
        GRIDSIM_OUTPUT_BLOCKS(line_flows, q21Block, receivingReactiveFlowBlock),
        GRIDSIM_OUTPUT_BLOCKS(load_powers, pBlock, loadActivePowerBlock),
        GRIDSIM_OUTPUT_BLOCKS(load_powers, qBlock, loadReactivePowerBlock),
        GRIDSIM_OUTPUT_BLOCKS(load_powers, angleBlock, loadAngleBlock),
        GRIDSIM_OUTPUT_BLOCKS(machine_terminals, qBlock, machineReactivePowerBlock),
        GRIDSIM_OUTPUT_BLOCKS(machine_terminals, anglevBlock, machineVoltageAngleBlock),
        GRIDSIM_OUTPUT_BLOCKS(machine_terminals, iBlock, machineCurrentMagnitudeBlock),
        GRIDSIM_OUTPUT_BLOCKS(machine_terminals, angleiBlock, machineCurrentAngleBlock),
        GRIDSIM_OUTPUT_BLOCKS(unscaled_states, block, unscaledStateBlock),
        GRIDSIM_OUTPUT_BLOCKS(shunt_powers, imBlock, shuntReactivePowerBlock),
        GRIDSIM_OUTPUT_BLOCKS(shunt_powers, reBlock, shuntActivePowerBlock),
        GRIDSIM_OUTPUT_BLOCKS(phase_voltages, magnitudeBlock, phaseMagnitudeBlock),
        GRIDSIM_OUTPUT_BLOCKS(phase_voltages, angleBlock, phaseAngleBlock),
        GRIDSIM_ODE_BLOCKS(generator_powers, powerBlock, ode::activePowerBlock),
        GRIDSIM_ODE_BLOCKS(generator_powers, electricalBlock, ode::electricalPowerBlock),
        GRIDSIM_ODE_BLOCKS(bus_magnitudes, block, ode::busMagnitudeBlock),
        GRIDSIM_ODE_BLOCKS(ramp_filter_outputs, block, ode::rampFilterOutputBlock), others...);
}

// The common-subexpression statements before the blocks of a schedule: the
// full and reduced generators' operating-point terms and the bus angles.
template <std::size_t Count>
constexpr std::array<ScheduledBlock, Count> outputStatements(const BlockSchedule<Count>& schedule) {
    return statementsBefore(
        schedule,
        GRIDSIM_OUTPUT_BLOCKS(full_generators, fieldBlock, fullGeneratorOperatingPointStatement),
        GRIDSIM_OUTPUT_BLOCKS(reduced_generators, block, reducedGeneratorImpedanceStatement),
        GRIDSIM_OUTPUT_BLOCKS(angle_slots, before, angleSlotStatement));
}

#undef GRIDSIM_ODE_BLOCKS
#undef GRIDSIM_OUTPUT_BLOCKS

// Runs the blocks of a schedule in order, each in its block handler of the
// "ode" partition, each after the statement that stands before it (outside
// the block, so a failure there carries no block number).
template <std::size_t Count>
void runOutputSchedule(const BlockSchedule<Count>& schedule,
                       const std::array<ScheduledBlock, Count>& before) {
    for (std::size_t i = 0; i < Count; ++i) {
        if (before[i].run != nullptr) before[i].run(before[i].row);
        const ScheduledBlock& b = schedule.blocks[i];
        runBlock(PARTITION_ODE, b.block, [&] { b.run(b.row); });
    }
}

}  // namespace ieee14::output
