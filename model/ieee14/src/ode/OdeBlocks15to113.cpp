// The continuous-simulation blocks after the network system: the voltage
// magnitudes of the buses of gen8 and gen1, the stabilisers of gen2 and gen1,
// the exciters of gen2, gen3 and the first part of gen1's, the electrical
// outputs of the machines of gen2 and gen3, and gen2's governor.
#include "InstanceTables.h"
#include "model/ieee14/src/components/EquationBlocks.h"
#include "model/ieee14/src/ode/OdeStages.h"
#include "model/ieee14/src/setup/ChunkFrame.h"
#include "model/ieee14/src/setup/Chunks.h"

namespace ieee14 {

namespace {

using namespace tables;
using namespace ode;

// The blocks of column `column` of the table ode_<table>, each evaluated by
// `routine`.
#define ODE_BLOCKS(table, column, routine) \
    blocksOf(ode_##table, ode_##table##_count, &ode_##table##_row::column, routine)

constexpr auto kSchedule = makeSchedule<99>(
    odeBlockNumber(15), odeBlockNumber(113), ODE_BLOCKS(bus_magnitudes, block, busMagnitudeBlock),
    ODE_BLOCKS(limiters, block, limiterBlock),
    ODE_BLOCKS(transfer_functions, tfBlock, transferFunctionBlock),
    ODE_BLOCKS(transfer_functions, stageBlock, outputStageBlock), ODE_BLOCKS(lags, block, lagBlock),
    ODE_BLOCKS(ramp_filter_outputs, block, rampFilterOutputBlock),
    ODE_BLOCKS(sums, block, sumBlock), ODE_BLOCKS(products, block, productBlock),
    ODE_BLOCKS(differences, block, differenceBlock),
    ODE_BLOCKS(rate_feedbacks, block, rateFeedbackBlock),
    ODE_BLOCKS(generator_powers, powerBlock, activePowerBlock),
    ODE_BLOCKS(generator_powers, electricalBlock, electricalPowerBlock),
    ODE_BLOCKS(exciter_saturations, block, exciterSaturationBlock),
    ODE_BLOCKS(machine_outputs, torqueBlock, electricalTorqueBlock),
    ODE_BLOCKS(machine_outputs, fluxBlock, fluxMagnitudeBlock),
    ODE_BLOCKS(machine_outputs, dBlock, fieldCurrentDBlock),
    ODE_BLOCKS(machine_outputs, qBlock, fieldCurrentQBlock));

#undef ODE_BLOCKS

constexpr auto kExponents = exponentsBefore(kSchedule);

}  // namespace

bool functionODE_blocks_15_113() {
    return runChunk([] { runOdeSchedule(kSchedule, kExponents); });
}

}  // namespace ieee14
