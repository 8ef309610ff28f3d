// Block routines of the stabilisers' input stages at the initial point: the
// limiter blends, washouts, first-order lags, electrical power, sums and
// products (which the exciters and governors use too), and the gain and sum
// worked backwards from their outputs.
#include "InstanceTables.h"
#include "model/ieee14/src/components/ControlBlocks.h"
#include "model/ieee14/src/components/EquationBlocks.h"
#include "model/ieee14/src/components/InitialLags.h"
#include "model/ieee14/src/components/NetworkQuantities.h"
#include "model/ieee14/src/homotopy/HomotopyStages.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14::homotopy {

using namespace tables;

void limiterBlendBlock(std::size_t i) {
    const homotopy_variables_row& r = homotopy_variables[i];
    // A row with a negative input.i has no input variable, and the helper then reads
    // inputParameter. Keep the formula in the helper: a change made only here would leave the
    // residual comparing against another value.
    var(r.variable) = homotopyVariableBlend(r);
}

void derivativeLagBlock(std::size_t i) {
    static bool vanishing[homotopy_derivative_lags_count];
    const homotopy_derivative_lags_row& r = homotopy_derivative_lags[i];
    // The test of T is passed as a lambda, so cachedCondition decides when it is evaluated;
    // vanishing[i] carries the outcome of row i from one call to the next.
    const bool pass =
        cachedCondition(vanishing[i], [&] { return vanishingTimeConstant(var(r.T)); });
    // With a vanishing time constant the output follows the input directly, otherwise it takes its
    // start value: input 0.3 and yStart 0.1 give 0.3 in the first case and 0.1 in the second.
    var(r.output) = pass ? var(r.input) : var(r.yStart);
}

void lagStartBlock(std::size_t i) {
    const homotopy_simple_lags_row& r = homotopy_simple_lags[i];
    if (discreteMode()) var(r.output) = var(r.yStart);
}

void lagBlock(std::size_t i) {
    static bool vanishing[homotopy_simple_lags_count];
    const homotopy_simple_lags_row& r = homotopy_simple_lags[i];
    var(r.output) = lagStartOutput(vanishing[i], var(r.T), var(r.K), var(r.input), var(r.yStart));
}

void lagDerivativeBlock(std::size_t i) {
    using Row = homotopy_simple_lags_row;
    // Separate from the flags in lagBlock although both are indexed by the same rows, so neither
    // block depends on the other having run first to fill its cache.
    static bool replaced[homotopy_simple_lags_count];
    // The table has three block columns, so the texts and the block number of the derivative
    // equation are picked out explicitly.
    static auto descriptors =
        initDescriptors(homotopy_simple_lags, &Row::coefficientText, &Row::unknownText,
                        &Row::rhsText, &Row::derivativeBlock);
    const Row& r = homotopy_simple_lags[i];
    lagStartDerivative(replaced[i], descriptors[i], var(r.T), var(r.K), var(r.input), var(r.yStart),
                       der(r.state));
}

void electricalPowerStartBlock(std::size_t i) {
    using Row = homotopy_generator_power_row;
    static auto descriptors =
        initDescriptors(homotopy_generator_power, &Row::startCoefficientText,
                        &Row::startUnknownText, &Row::startRhsText, &Row::startBlock);
    const homotopy_generator_power_row& r = homotopy_generator_power[i];
    // Solves S_b * P = P_0: P_0 = 232 and S_b = 100 give P = 2.32. terminalPowerBlock writes the
    // same P from the terminal voltage and current, so the later of the two determines what
    // secondInputBlock reads.
    solveScalarLinearEquation(&descriptors[i], var(r.S_b), &var(r.P), var(r.P_0), modelSimData);
}

void terminalPowerBlock(std::size_t i) {
    const homotopy_generator_power_row& r = homotopy_generator_power[i];
    var(r.P) = deliveredActivePower({var(r.vr), var(r.vi)}, {var(r.ir), var(r.ii)});
}

void secondInputBlock(std::size_t i) {
    using Row = homotopy_generator_power_row;
    static auto descriptors =
        initDescriptors(homotopy_generator_power, &Row::inputCoefficientText,
                        &Row::inputUnknownText, &Row::inputRhsText, &Row::inputBlock);
    const homotopy_generator_power_row& r = homotopy_generator_power[i];
    // Converts P from base S_b to base M_b by solving M_b * machineBasePower = P * S_b: P = 2.32,
    // S_b = 100 and M_b = 500 give 0.464. P has to be up to date before this block runs.
    solveScalarLinearEquation(&descriptors[i], var(r.M_b), &var(r.machineBasePower),
                              var(r.P) * var(r.S_b), modelSimData);
}

void sumBlock(std::size_t i) {
    const homotopy_sums_row& r = homotopy_sums[i];
    var(r.output) = var(r.k1) * var(r.u1) + var(r.k2) * var(r.u2);
}

void threeInputSumBlock(std::size_t i) {
    const homotopy_three_input_sums_row& r = homotopy_three_input_sums[i];
    // Keep the grouping, third and second term before the first, because floating-point addition
    // is not associative: with terms k3*u3 = 1e16, k2*u2 = -1e16 and k1*u1 = 1 this order gives 1,
    // while adding the last two first gives 0.
    var(r.output) = (var(r.k3) * var(r.u3) + var(r.k2) * var(r.u2)) + var(r.k1) * var(r.u1);
}

void productBlock(std::size_t i) {
    const homotopy_products_row& r = homotopy_products[i];
    var(r.output) = var(r.a) * var(r.b);
}

void gainInputBlock(std::size_t i) {
    static auto descriptors = initDescriptors(homotopy_gain_inputs);
    const homotopy_gain_inputs_row& r = homotopy_gain_inputs[i];
    // The gain is known at its output here, so k * input = output is solved for the input: k = 20
    // and output = 0.1 give 0.005.
    solveScalarLinearEquation(&descriptors[i], var(r.k), &var(r.input), var(r.output),
                              modelSimData);
}

void sumInputBlock(std::size_t i) {
    static auto descriptors = initDescriptors(homotopy_sum_inputs);
    const homotopy_sum_inputs_row& r = homotopy_sum_inputs[i];
    // The relation of sumBlock solved for its first input, so output and u2 must already hold
    // their values: output = 0.5, k1 = 1, k2 = -1 and u2 = 0.2 give u1 = 0.7.
    solveScalarLinearEquation(&descriptors[i], var(r.k1), &var(r.u1),
                              var(r.output) - var(r.k2) * var(r.u2), modelSimData);
}

void machineSpeedBlock(std::size_t i) {
    const homotopy_machine_speeds_row& r = homotopy_machine_speeds[i];
    var(r.w) = var(r.w0);
}

void speedSignalBlock(std::size_t i) {
    const homotopy_speed_signals_row& r = homotopy_speed_signals[i];
    // Unlike w in machineSpeedBlock, which is assigned on every call, the signal takes over w only
    // in discreteMode() and holds that value in between.
    if (discreteMode()) var(r.signal) = var(r.w);
}

}  // namespace ieee14::homotopy
