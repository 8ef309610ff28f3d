// Block routines of the controllers' signal paths during the simulation:
// limiters, first-order transfer functions with their washout and lead-lag
// output stages, lags with and without limits, the ramp-tracking filter's
// output and its first stage, sums, products and differences, and the
// exciters' rate feedback.
#include "InstanceTables.h"
#include "model/ieee14/src/components/ControlBlocks.h"
#include "model/ieee14/src/components/EquationBlocks.h"
#include "model/ieee14/src/ode/OdeStages.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14::ode {

using namespace tables;

// Both limits are read on each call, so a limit that varies during the simulation takes effect at
// once. The upper limit is passed before the lower one.
void limiterBlock(std::size_t i) {
    const ode_limiters_row& r = ode_limiters[i];
    var(r.output) = limited(var(r.input), var(r.uMax), var(r.uMin));
}

namespace {

// The output of the transfer function (b[1] s + b[2]) / (a[1] s + a[2]) of
// row r, its scale by the block's cached condition `scaled`.
template <class Row>
double transferOutput(bool& scaled, const Row& r) {
    // The flag behind the scale belongs to the caller's row, so the two callers below keep
    // separate arrays, each indexed by its own table.
    const LeadLag f{var(r.a1),     var(r.a2), var(r.b1), var(r.b2), cachedTransferScale(scaled, r),
                    var(r.xScaled)};
    const LeadLagTexts texts{r.ratioNumeratorText, r.a1Text, r.stateNumeratorText, r.scaleText};
    return leadLagOutput(f, var(r.input), texts, r.inputNumeratorText);
}

}  // namespace

void transferFunctionBlock(std::size_t i) {
    static bool scaled[ode_transfer_functions_count];
    const ode_transfer_functions_row& r = ode_transfer_functions[i];
    var(r.tfOutput) = transferOutput(scaled[i], r);
}

void rampFilterLeadBlock(std::size_t i) {
    static bool scaled[ode_ramp_filter_leads_count];
    const ode_ramp_filter_leads_row& r = ode_ramp_filter_leads[i];
    var(r.output) = transferOutput(scaled[i], r);
}

// Runs after transferFunctionBlock for the same row, whose tfOutput it passes on. When the time
// constant vanishes, that value is ignored: a lead-lag with T1 equal to T2 is a plain gain, so K =
// 2 and input 0.3 give 0.6, while a row without leadLag passes its input through unscaled.
void outputStageBlock(std::size_t i) {
    static bool bypassed[ode_transfer_functions_count];
    const ode_transfer_functions_row& r = ode_transfer_functions[i];
    const bool bypass = cachedCondition(bypassed[i], [&] {
        return vanishingTimeConstant(r.leadLag ? var(r.T1) - var(r.T2) : var(r.T1));
    });
    if (!bypass) {
        var(r.output) = var(r.tfOutput);
    } else {
        var(r.output) = r.leadLag ? var(r.K) * var(r.input) : var(r.input);
    }
}

// With a vanishing T the lag has no dynamics left, so the output follows K times the input instead
// of the state. A negative outMax index marks a row without limits, and then neither limit is
// read.
void lagBlock(std::size_t i) {
    static bool bypassed[ode_lags_count];
    const ode_lags_row& r = ode_lags[i];
    const bool bypass =
        cachedCondition(bypassed[i], [&] { return vanishingLagTimeConstant(var(r.T)); });
    const double v = bypass ? var(r.K) * var(r.input) : var(r.state);
    var(r.output) = r.outMax.i >= 0 ? lagOutputLimited(v, var(r.outMax), var(r.outMin)) : v;
}

// Solves scale * output = b1 * xScaled. With scale 0.5, b1 0.2 and xScaled 3 the output is 0.6 /
// 0.5 = 1.2. The descriptors are built for the whole table on the first call and kept.
void rampFilterOutputBlock(std::size_t i) {
    static bool scaled[ode_ramp_filter_outputs_count];
    const ode_ramp_filter_outputs_row& r = ode_ramp_filter_outputs[i];
    const double scale = cachedTransferScale(scaled[i], r);
    static auto descriptors = odeDescriptors(ode_ramp_filter_outputs);
    solveScalarLinearEquation(&descriptors[i], scale, &var(r.output), var(r.b1) * var(r.xScaled),
                              modelSimData);
}

// A negative thirdGain index marks a sum of two terms, whose third operand is then not read.
// Differences come from negative gains: gains 1 and -1 on 1.05 and 1.02 give 0.03.
void sumBlock(std::size_t i) {
    const ode_sums_row& r = ode_sums[i];
    const double sum = var(r.firstGain) * var(r.first) + var(r.secondGain) * var(r.second);
    var(r.output) = r.thirdGain.i >= 0 ? sum + var(r.thirdGain) * var(r.third) : sum;
}

void productBlock(std::size_t i) {
    const ode_products_row& r = ode_products[i];
    var(r.output) = var(r.first) * var(r.second);
}

void differenceBlock(std::size_t i) {
    const ode_differences_row& r = ode_differences[i];
    var(r.output) = var(r.first) - var(r.second);
}

// Solves T * output = gain * (input - x), where gain is a number in the table and not a model
// variable. T = 0.5, gain 0.1, input 2 and x 1.5 give 0.05 / 0.5 = 0.1.
void rateFeedbackBlock(std::size_t i) {
    static auto descriptors = odeDescriptors(ode_rate_feedbacks);
    const ode_rate_feedbacks_row& r = ode_rate_feedbacks[i];
    solveScalarLinearEquation(&descriptors[i], var(r.T), &var(r.output),
                              r.gain * (var(r.input) - var(r.x)), modelSimData);
}

}  // namespace ieee14::ode
