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

#include <cstddef>

namespace ieee14::homotopy {

// homotopy_line_flows: q21Block, q12Block, p21Block, p12Block
void receivingReactiveFlowBlock(std::size_t row);
void sendingReactiveFlowBlock(std::size_t row);
void receivingActiveFlowBlock(std::size_t row);
void sendingActiveFlowBlock(std::size_t row);
// homotopy_voltage_angles: startBlock, block
void voltageAngleStartBlock(std::size_t row);
void voltageAngleBlock(std::size_t row);
// homotopy_load_powers: reactiveBlock, activeBlock
void loadReactivePowerBlock(std::size_t row);
void loadActivePowerBlock(std::size_t row);
// homotopy_shunt_powers: activeBlock, reactiveBlock
void shuntActivePowerBlock(std::size_t row);
void shuntReactivePowerBlock(std::size_t row);
// homotopy_phase_voltages: angleStartBlock, angleBlock, magnitudeStartBlock,
// magnitudeBlock
void phaseAngleStartBlock(std::size_t row);
void phaseAngleBlock(std::size_t row);
void phaseMagnitudeStartBlock(std::size_t row);
void phaseMagnitudeBlock(std::size_t row);
// homotopy_machine_terminals: angleStartBlock, angleBlock,
// magnitudeStartBlock, magnitudeBlock, reactiveStartBlock, reactiveBlock
void currentAngleStartBlock(std::size_t row);
void currentAngleBlock(std::size_t row);
void currentMagnitudeStartBlock(std::size_t row);
void currentMagnitudeBlock(std::size_t row);
void reactivePowerStartBlock(std::size_t row);
void reactivePowerBlock(std::size_t row);

// homotopy_angle_slots: the statement after its block (no block of its own).
void angleSlotStatement(std::size_t row);

}  // namespace ieee14::homotopy
