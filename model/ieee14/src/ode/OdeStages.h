// The block routines of the continuous-simulation equations, one per kind of
// block. Each evaluates one block: row `row` of its instance table
// (data/tables/ode_*.csv), whose block-number column names the block. The
// chunks run them through their schedules (EquationBlocks.h), each inside the
// frame's block handler. Cached conditions and scalar-linear-equation
// descriptors are kept per row, in static storage of the routine, so a row
// added for another chunk's block gets its own.
#pragma once

#include <array>
#include <cstddef>

#include "InstanceTables.h"
#include "model/ieee14/src/components/EquationBlocks.h"
#include "model/ieee14/src/setup/ChunkFrame.h"

namespace ieee14::ode {

// ode_bus_magnitudes
void busMagnitudeBlock(std::size_t row);
// ode_limiters
void limiterBlock(std::size_t row);
// ode_transfer_functions: tfBlock, stageBlock
void transferFunctionBlock(std::size_t row);
void outputStageBlock(std::size_t row);
// ode_lags
void lagBlock(std::size_t row);
// ode_ramp_filter_outputs
void rampFilterOutputBlock(std::size_t row);
// ode_sums, ode_products, ode_differences
void sumBlock(std::size_t row);
void productBlock(std::size_t row);
void differenceBlock(std::size_t row);
// ode_rate_feedbacks
void rateFeedbackBlock(std::size_t row);
// ode_ramp_filter_leads
void rampFilterLeadBlock(std::size_t row);

// State equations of the controllers and the reinitialisation conditions of
// the lags with output limits.
// ode_lag_derivatives
void lagDerivativeBlock(std::size_t row);
// ode_transfer_derivatives
void transferDerivativeBlock(std::size_t row);
// ode_exciter_states: lagBlock, integratorBlock
void rateFeedbackStateBlock(std::size_t row);
void exciterIntegratorBlock(std::size_t row);
// ode_when_conditions
void whenConditionBlock(std::size_t row);

// ode_generator_powers: powerBlock, electricalBlock
void activePowerBlock(std::size_t row);
void electricalPowerBlock(std::size_t row);
// ode_exciter_saturations
void exciterSaturationBlock(std::size_t row);
// ode_machine_outputs: torqueBlock, fluxBlock, dBlock, qBlock
void electricalTorqueBlock(std::size_t row);
void fluxMagnitudeBlock(std::size_t row);
void fieldCurrentDBlock(std::size_t row);
void fieldCurrentQBlock(std::size_t row);
// ode_machine_derivatives: wBlock, deltaBlock, EpqBlock, EpdBlock,
// PSIkdBlock, PSIkqBlock
void speedDerivativeBlock(std::size_t row);
void angleDerivativeBlock(std::size_t row);
void transientQDerivativeBlock(std::size_t row);
void transientDDerivativeBlock(std::size_t row);
void rotorFluxDDerivativeBlock(std::size_t row);
void rotorFluxQDerivativeBlock(std::size_t row);
// The exponent of a machine's exponential saturation, $kvsCSE[exponent] :=
// $kvsCSE[logarithm] / ln 1.2; assigned outside any block, right before the
// machine's dBlock.
void saturationExponent(std::size_t row);

// The blocks of column `column` of the table ode_<table>, each evaluated by
// `routine`.
#define GRIDSIM_ODE_BLOCKS(table, column, routine)                                                 \
    blocksOf(tables::ode_##table, tables::ode_##table##_count, &tables::ode_##table##_row::column, \
             routine)

// The schedule of the Count blocks first..last (gridsim's numbers) of the
// partition: the rows of every table of blocks that lie in that range.
template <std::size_t Count>
constexpr BlockSchedule<Count> odeSchedule(int first, int last) {
    return makeSchedule<Count>(
        odeBlockNumber(first), odeBlockNumber(last),
        GRIDSIM_ODE_BLOCKS(bus_magnitudes, block, busMagnitudeBlock),
        GRIDSIM_ODE_BLOCKS(limiters, block, limiterBlock),
        GRIDSIM_ODE_BLOCKS(transfer_functions, tfBlock, transferFunctionBlock),
        GRIDSIM_ODE_BLOCKS(transfer_functions, stageBlock, outputStageBlock),
        GRIDSIM_ODE_BLOCKS(lags, block, lagBlock),
        GRIDSIM_ODE_BLOCKS(ramp_filter_outputs, block, rampFilterOutputBlock),
        GRIDSIM_ODE_BLOCKS(ramp_filter_leads, block, rampFilterLeadBlock),
        GRIDSIM_ODE_BLOCKS(sums, block, sumBlock),
        GRIDSIM_ODE_BLOCKS(products, block, productBlock),
        GRIDSIM_ODE_BLOCKS(differences, block, differenceBlock),
        GRIDSIM_ODE_BLOCKS(rate_feedbacks, block, rateFeedbackBlock),
        GRIDSIM_ODE_BLOCKS(generator_powers, powerBlock, activePowerBlock),
        GRIDSIM_ODE_BLOCKS(generator_powers, electricalBlock, electricalPowerBlock),
        GRIDSIM_ODE_BLOCKS(exciter_saturations, block, exciterSaturationBlock),
        GRIDSIM_ODE_BLOCKS(machine_outputs, torqueBlock, electricalTorqueBlock),
        GRIDSIM_ODE_BLOCKS(machine_outputs, fluxBlock, fluxMagnitudeBlock),
        GRIDSIM_ODE_BLOCKS(machine_outputs, dBlock, fieldCurrentDBlock),
        GRIDSIM_ODE_BLOCKS(machine_outputs, qBlock, fieldCurrentQBlock),
        GRIDSIM_ODE_BLOCKS(when_conditions, block, whenConditionBlock),
        GRIDSIM_ODE_BLOCKS(lag_derivatives, block, lagDerivativeBlock),
        GRIDSIM_ODE_BLOCKS(transfer_derivatives, block, transferDerivativeBlock),
        GRIDSIM_ODE_BLOCKS(exciter_states, lagBlock, rateFeedbackStateBlock),
        GRIDSIM_ODE_BLOCKS(exciter_states, integratorBlock, exciterIntegratorBlock),
        GRIDSIM_ODE_BLOCKS(machine_derivatives, wBlock, speedDerivativeBlock),
        GRIDSIM_ODE_BLOCKS(machine_derivatives, deltaBlock, angleDerivativeBlock),
        GRIDSIM_ODE_BLOCKS(machine_derivatives, EpqBlock, transientQDerivativeBlock),
        GRIDSIM_ODE_BLOCKS(machine_derivatives, EpdBlock, transientDDerivativeBlock),
        GRIDSIM_ODE_BLOCKS(machine_derivatives, PSIkdBlock, rotorFluxDDerivativeBlock),
        GRIDSIM_ODE_BLOCKS(machine_derivatives, PSIkqBlock, rotorFluxQDerivativeBlock));
}

#undef GRIDSIM_ODE_BLOCKS

// For each block of a chunk's schedule, the ode_machine_outputs row whose
// saturation exponent is assigned right before it, or -1.
template <std::size_t Count>
constexpr std::array<int, Count> exponentsBefore(const BlockSchedule<Count>& schedule) {
    std::array<int, Count> rows{};
    for (std::size_t i = 0; i < Count; ++i) {
        rows[i] = -1;
        for (std::size_t r = 0; r < tables::ode_machine_outputs_count; ++r) {
            const tables::ode_machine_outputs_row& m = tables::ode_machine_outputs[r];
            if (m.exponent >= 0 && m.dBlock == schedule.blocks[i].block)
                rows[i] = static_cast<int>(r);
        }
    }
    return rows;
}

// Runs the blocks of a schedule in order, each in its block handler of the
// "ode" partition, with the saturation exponents between them.
template <std::size_t Count>
void runOdeSchedule(const BlockSchedule<Count>& schedule, const std::array<int, Count>& exponents) {
    for (std::size_t i = 0; i < Count; ++i) {
        const ScheduledBlock& b = schedule.blocks[i];
        if (exponents[i] >= 0) saturationExponent(static_cast<std::size_t>(exponents[i]));
        runBlock(PARTITION_ODE, b.block, [&] { b.run(b.row); });
    }
}

}  // namespace ieee14::ode
