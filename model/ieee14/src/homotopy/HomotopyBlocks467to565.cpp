// The second chunk of the homotopy equations: the swing equations of gen8,
// gen6 and gen1, gen6's machine at the initial point, the exciters of gen8 and
// gen6 and the beginning of gen1's, gen1's governor, and three lead-lag
// outputs of gen1's stabiliser.
#include "model/ieee14/src/homotopy/HomotopySchedule.h"
#include "model/ieee14/src/setup/Chunks.h"

namespace ieee14 {

namespace {

constexpr auto kSchedule = homotopy::chunkSchedule<99>(
    467, 565, HOMOTOPY_BLOCKS(assignments, block, assignmentBlock),
    HOMOTOPY_BLOCKS(sums, block, sumBlock),
    HOMOTOPY_BLOCKS(three_input_sums, block, threeInputSumBlock),
    HOMOTOPY_BLOCKS(products, block, productBlock),
    HOMOTOPY_BLOCKS(no_effect_blocks, block, noEffectBlock),
    HOMOTOPY_BLOCKS(swing_equations, block, swingEquationBlock),
    HOMOTOPY_BLOCKS(machine_speeds, block, machineSpeedBlock),
    HOMOTOPY_BLOCKS(reduced_machines, angleBlock, rotorAngleDerivativeBlock),
    HOMOTOPY_BLOCKS(reduced_machines, powerStartBlock, mechanicalPowerStartBlock),
    HOMOTOPY_BLOCKS(reduced_machines, powerBlock, mechanicalPowerBlock),
    HOMOTOPY_BLOCKS(reduced_machines, torqueStartBlock, noEffectBlock),
    HOMOTOPY_BLOCKS(reduced_machines, torqueBlock, electricalTorqueBlock),
    HOMOTOPY_BLOCKS(machine_torques, block, machineTorqueBlock),
    HOMOTOPY_BLOCKS(exciter_transducers, outputBlock, transducerOutputBlock),
    HOMOTOPY_BLOCKS(exciter_transducers, derivativeBlock, transducerDerivativeBlock),
    HOMOTOPY_BLOCKS(exciter_operating_points, saturationBlock, fieldSaturationBlock),
    HOMOTOPY_BLOCKS(exciter_operating_points, limitsBlock, exciterLimitsBlock),
    HOMOTOPY_BLOCKS(exciter_operating_points, regulatorBlock, regulatorStartBlock),
    HOMOTOPY_BLOCKS(exciter_operating_points, referenceBlock, voltageReferenceBlock),
    HOMOTOPY_BLOCKS(limited_lags, derivativeBlock, limitedLagDerivativeBlock),
    HOMOTOPY_BLOCKS(limited_lags, outputBlock, limitedLagOutputBlock),
    HOMOTOPY_BLOCKS(rotating_exciters, saturationBlock, rotatingSaturationBlock),
    HOMOTOPY_BLOCKS(rotating_exciters, inputBlock, integratorInputBlock),
    HOMOTOPY_BLOCKS(rotating_exciters, derivativeBlock, integratorDerivativeBlock),
    HOMOTOPY_BLOCKS(rate_feedbacks, stateBlock, rateFeedbackStateBlock),
    HOMOTOPY_BLOCKS(rate_feedbacks, derivativeBlock, rateFeedbackDerivativeBlock),
    HOMOTOPY_BLOCKS(governor_references, block, powerReferenceBlock),
    HOMOTOPY_BLOCKS(governors, referenceBlock, speedReferenceBlock),
    HOMOTOPY_BLOCKS(governors, angleBlock, governorAngleBlock),
    HOMOTOPY_BLOCKS(transfer_start_states, block, transferStartStateBlock),
    HOMOTOPY_BLOCKS(transfer_derivatives, block, transferDerivativeBlock),
    HOMOTOPY_BLOCKS(lead_lag_starts, block, leadLagStartOutputBlock));

}  // namespace

bool homotopy_equations_blocks_467_565() {
    return homotopy::runChunkSchedule(kSchedule);
}

}  // namespace ieee14
