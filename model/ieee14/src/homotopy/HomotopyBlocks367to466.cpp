// The first chunk of the homotopy equations: the stabilisers of the two full
// generators at the initial point (limiter blends, washouts and lags, the
// electrical power and second input, the ramp-tracking filter and the
// lead-lag, gain and sum worked backwards from the lead-lag's start value),
// the speed input of gen2's stabiliser, and the machine of the reduced
// generator gen8.
#include "model/ieee14/src/homotopy/HomotopySchedule.h"
#include "model/ieee14/src/setup/Chunks.h"

namespace ieee14 {

namespace {

constexpr auto kSchedule = homotopy::chunkSchedule<100>(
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

}  // namespace

bool homotopy_equations_blocks_367_466() {
    return homotopy::runChunkSchedule(kSchedule);
}

}  // namespace ieee14
