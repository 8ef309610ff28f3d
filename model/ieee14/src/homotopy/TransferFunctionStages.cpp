// Block routines of the first-order transfer functions at the initial point:
// their states, state equations and outputs, and the lead-lag worked
// backwards from its start value. Every block that needs the scale decides it
// by a cached condition of its own.
#include "InstanceTables.h"
#include "model/ieee14/src/components/ControlBlocks.h"
#include "model/ieee14/src/components/EquationBlocks.h"
#include "model/ieee14/src/homotopy/HomotopyStages.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14::homotopy {

using namespace tables;

void transferStartBlock(std::size_t i) {
    const homotopy_transfer_states_row& r = homotopy_transfer_states[i];
    if (discreteMode()) var(r.x) = var(r.xStart);
}

void transferIdentityBlock(std::size_t i) {
    const homotopy_transfer_states_row& r = homotopy_transfer_states[i];
    // The block's equation assigns x to itself, so x leaves with the value it came in with, for
    // example the one from transferStartBlock.
    double& x = var(r.x);
    const double value = x;
    x = value;
}

void transferScaledStateBlock(std::size_t i) {
    // Indexed by the row of this table only; the other routines size their flags by their own
    // tables, so the arrays cannot be shared.
    static bool scaled[homotopy_transfer_states_count];
    const homotopy_transfer_states_row& r = homotopy_transfer_states[i];
    // The equations below work on xScaled, not x: a scale of 100 and x = 0.02 give xScaled = 2.
    var(r.xScaled) = cachedTransferScale(scaled[i], r) * var(r.x);
}

void transferDerivativeBlock(std::size_t i) {
    static bool scaled[homotopy_transfer_derivatives_count];
    const homotopy_transfer_derivatives_row& r = homotopy_transfer_derivatives[i];
    const double scale = cachedTransferScale(scaled[i], r);
    static auto descriptors = initDescriptors(homotopy_transfer_derivatives);
    const double rhs = transferDerivativeRhs(scale, var(r.input), var(r.a2), var(r.xScaled));
    // The unknown is the derivative of the scaled state, with a1 as its coefficient; the scale
    // therefore enters through the right-hand side and must be the one xScaled was formed with.
    solveScalarLinearEquation(&descriptors[i], var(r.a1), &der(r.xScaled), rhs, modelSimData);
}

void transferOutputBlock(std::size_t i) {
    static bool scaled[homotopy_transfer_outputs_count];
    const homotopy_transfer_outputs_row& r = homotopy_transfer_outputs[i];
    const double scale = cachedTransferScale(scaled[i], r);
    static auto descriptors = initDescriptors(homotopy_transfer_outputs);
    // Solves scale * output = b1 * xScaled, which takes the scale out again: b1 = 3, xScaled = 2
    // and scale = 100 give 0.06, the same as b1 * x with x = 0.02.
    solveScalarLinearEquation(&descriptors[i], scale, &var(r.output), var(r.b1) * var(r.xScaled),
                              modelSimData);
}

void transferStateSolveBlock(std::size_t i) {
    static bool scaled[homotopy_transfer_state_solves_count];
    const homotopy_transfer_state_solves_row& r = homotopy_transfer_state_solves[i];
    const double scale = cachedTransferScale(scaled[i], r);
    static auto descriptors = initDescriptors(homotopy_transfer_state_solves);
    // The relation of transferOutputBlock turned round, with the output known and the state
    // sought: output = 0.06, scale = 100 and b1 = 3 give xScaled = 2.
    solveScalarLinearEquation(&descriptors[i], var(r.b1), &var(r.xScaled), scale * var(r.output),
                              modelSimData);
}

void leadLagOutputBlock(std::size_t i) {
    static bool scaled[homotopy_lead_lag_outputs_count];
    const homotopy_lead_lag_outputs_row& r = homotopy_lead_lag_outputs[i];
    // The braces fill LeadLag by position, and the values are all plain numbers, so a swapped pair
    // would compile and silently change the result. leadLagInputBlock uses the same order.
    const LeadLag f{
        var(r.a1),     var(r.a2), var(r.b1), var(r.b2), cachedTransferScale(scaled[i], r),
        var(r.xScaled)};
    const LeadLagTexts texts{r.ratioNumeratorText, r.a1Text, r.stateNumeratorText, r.scaleText};
    // The input is known in this direction, and its numerator text is passed separately because
    // leadLagInputBlock, which shares the other four texts, has no use for it.
    var(r.output) = leadLagOutput(f, var(r.input), texts, r.inputNumeratorText);
}

void leadLagInputBlock(std::size_t i) {
    static bool scaled[homotopy_lead_lag_inputs_count];
    const homotopy_lead_lag_inputs_row& r = homotopy_lead_lag_inputs[i];
    const double scale = cachedTransferScale(scaled[i], r);
    static auto descriptors = initDescriptors(homotopy_lead_lag_inputs);
    const LeadLag f{var(r.a1), var(r.a2), var(r.b1), var(r.b2), scale, var(r.xScaled)};
    const LeadLagTexts texts{r.ratioNumeratorText, r.a1Text, r.stateNumeratorText, r.scaleText};
    // yStart stands in for the output, since the block seeks the input that belongs to the start
    // value at the present xScaled.
    const double rhs = leadLagInputRhs(f, var(r.yStart), texts);
    // The input's coefficient b1 stays on the left, so the right-hand side must not be divided by
    // it beforehand: b1 = 2 and a right-hand side of 3 give input = 1.5.
    solveScalarLinearEquation(&descriptors[i], var(r.b1), &var(r.input), rhs, modelSimData);
}

}  // namespace ieee14::homotopy
