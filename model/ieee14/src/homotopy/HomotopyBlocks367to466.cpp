// The first chunk of the homotopy equations: the stabilisers of the two full
// generators at the initial point (limiter blends, washouts and lags, the
// electrical power and second input, the ramp-tracking filter and the
// lead-lag, gain and sum worked backwards from the lead-lag's start value),
// the speed input of gen2's stabiliser, and the machine of the reduced
// generator gen8.
#include "InstanceTables.h"
#include "model/ieee14/src/components/EquationBlocks.h"
#include "model/ieee14/src/homotopy/HomotopyStages.h"
#include "model/ieee14/src/setup/ChunkFrame.h"
#include "model/ieee14/src/setup/Chunks.h"

namespace ieee14 {

namespace {

using namespace tables;
using namespace homotopy;

constexpr int kFirst = initBlockNumber(367);
constexpr int kLast = initBlockNumber(466);

// The blocks of column `column` of the table homotopy_<table>, each
// evaluated by `routine`.
#define HOMOTOPY_BLOCKS(table, column, routine) \
    blocksOf(homotopy_##table, homotopy_##table##_count, &homotopy_##table##_row::column, routine)

constexpr auto kSchedule = makeSchedule<100>(
    kFirst, kLast, HOMOTOPY_BLOCKS(variables, block, limiterBlendBlock),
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

#undef HOMOTOPY_BLOCKS

}  // namespace

bool homotopy_equations_blocks_367_466() {
    return runChunk([] {
        for (const ScheduledBlock& b : kSchedule) {
            runBlock(PARTITION_INIT, b.block, [&] { b.run(b.row); });
        }
    });
}

}  // namespace ieee14
