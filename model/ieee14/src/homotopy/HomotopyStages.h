// The block routines of the homotopy part of the initialisation, one per kind
// of block. Each evaluates one block: row `row` of its instance table
// (data/tables/homotopy_*.csv), whose block-number column names the block.
// The chunks run them through their schedules (EquationBlocks.h), each inside
// the frame's block handler. Cached conditions and scalar-linear-equation
// descriptors are kept per row, in static storage of the routine.
#pragma once

#include <cstddef>

#include "InstanceTables.h"
#include "model/ieee14/src/components/ControlBlocks.h"
#include "model/ieee14/src/components/NetworkBlocks.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14::homotopy {

// The blend of a homotopy iteration variable's limiter at the current lambda:
// what its block assigns and what its residual compares the variable with.
inline double homotopyVariableBlend(const tables::homotopy_variables_row& r) {
    const double u = r.input.i >= 0 ? var(r.input) : var(r.inputParameter);
    return limiterBlend(homotopyLambda(), u, var(r.uMax), var(r.uMin));
}

// homotopy_variables: the variable := the blend of its limiter at the current
// lambda.
void limiterBlendBlock(std::size_t row);

// homotopy_derivative_lags
void derivativeLagBlock(std::size_t row);
// homotopy_simple_lags: startBlock, block, derivativeBlock
void lagStartBlock(std::size_t row);
void lagBlock(std::size_t row);
void lagDerivativeBlock(std::size_t row);
// homotopy_generator_power: startBlock, block, inputBlock
void electricalPowerStartBlock(std::size_t row);
void terminalPowerBlock(std::size_t row);
void secondInputBlock(std::size_t row);
// homotopy_sums, homotopy_three_input_sums, homotopy_products
void sumBlock(std::size_t row);
void threeInputSumBlock(std::size_t row);
void productBlock(std::size_t row);
// homotopy_gain_inputs, homotopy_sum_inputs
void gainInputBlock(std::size_t row);
void sumInputBlock(std::size_t row);

// homotopy_transfer_states: startBlock, identityBlock, scaledBlock
void transferStartBlock(std::size_t row);
void transferIdentityBlock(std::size_t row);
void transferScaledStateBlock(std::size_t row);
// homotopy_transfer_derivatives
void transferDerivativeBlock(std::size_t row);
// homotopy_transfer_outputs
void transferOutputBlock(std::size_t row);
// homotopy_transfer_state_solves
void transferStateSolveBlock(std::size_t row);
// homotopy_lead_lag_outputs
void leadLagOutputBlock(std::size_t row);
// homotopy_lead_lag_inputs
void leadLagInputBlock(std::size_t row);

// homotopy_machine_speeds
void machineSpeedBlock(std::size_t row);
// homotopy_speed_signals
void speedSignalBlock(std::size_t row);
// homotopy_reduced_machines: angleBlock, powerStartBlock, powerBlock,
// torqueStartBlock, torqueBlock
void rotorAngleDerivativeBlock(std::size_t row);
void mechanicalPowerStartBlock(std::size_t row);
void mechanicalPowerBlock(std::size_t row);
void electricalTorqueStartBlock(std::size_t row);
void electricalTorqueBlock(std::size_t row);

// homotopy_assignments
void assignmentBlock(std::size_t row);
// homotopy_limiter_assertions
void limiterAssertionBlock(std::size_t row);
// homotopy_bus_magnitudes
void busMagnitudeBlock(std::size_t row);
// homotopy_display_angles
inline constexpr auto displayAngleBlock =
    &network::displayAngleBlock<tables::homotopy_display_angles>;

// homotopy_swing_equations
void swingEquationBlock(std::size_t row);
// homotopy_machine_torques
void machineTorqueBlock(std::size_t row);
// homotopy_no_effect_blocks (and any block column whose block changes nothing)
void noEffectBlock(std::size_t row);

// homotopy_exciter_transducers: outputBlock, derivativeBlock
void transducerOutputBlock(std::size_t row);
void transducerDerivativeBlock(std::size_t row);
// homotopy_exciter_operating_points: saturationBlock, limitsBlock,
// regulatorBlock, referenceBlock
void fieldSaturationBlock(std::size_t row);
void exciterLimitsBlock(std::size_t row);
void regulatorStartBlock(std::size_t row);
void voltageReferenceBlock(std::size_t row);
// homotopy_limited_lags: derivativeBlock, outputBlock
void limitedLagDerivativeBlock(std::size_t row);
void limitedLagOutputBlock(std::size_t row);
// homotopy_rotating_exciters: saturationBlock, inputBlock, derivativeBlock
void rotatingSaturationBlock(std::size_t row);
void integratorInputBlock(std::size_t row);
void integratorDerivativeBlock(std::size_t row);
// homotopy_rate_feedbacks: stateBlock, derivativeBlock
void rateFeedbackStateBlock(std::size_t row);
void rateFeedbackDerivativeBlock(std::size_t row);

// homotopy_governor_references
void powerReferenceBlock(std::size_t row);
// homotopy_governors: referenceBlock, angleBlock
void speedReferenceBlock(std::size_t row);
void governorAngleBlock(std::size_t row);
// homotopy_transfer_start_states
void transferStartStateBlock(std::size_t row);
// homotopy_lead_lag_starts
void leadLagStartOutputBlock(std::size_t row);

}  // namespace ieee14::homotopy
