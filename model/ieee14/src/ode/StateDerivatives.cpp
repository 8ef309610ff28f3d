// Block routines of the controllers' state equations during the simulation:
// first-order lags, first-order transfer functions in scaled state form, the
// rotating exciters' rate-feedback lag and integrator, and the
// reinitialisation conditions of the lags with output limits.
#include "InstanceTables.h"
#include "model/ieee14/src/components/ControlBlocks.h"
#include "model/ieee14/src/components/EquationBlocks.h"
#include "model/ieee14/src/ode/OdeStages.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14::ode {

using namespace tables;

// T' der(state) = K u - state, T' = 1000.0 while the block's cached condition
// finds T short.
void lagDerivativeBlock(std::size_t i) {
    static bool replaced[ode_lag_derivatives_count];
    const ode_lag_derivatives_row& r = ode_lag_derivatives[i];
    const bool replacedNow =
        cachedCondition(replaced[i], [&] { return replacedLagTimeConstant(var(r.T)); });
    static auto descriptors = odeDescriptors(ode_lag_derivatives);
    solveScalarLinearEquation(&descriptors[i], lagCoefficient(replacedNow, var(r.T)), &der(r.state),
                              lagDerivativeRhs(var(r.K), var(r.input), var(r.state)), modelSimData);
}

// a[1] der(x_scaled) = scale u - a[2] x_scaled.
void transferDerivativeBlock(std::size_t i) {
    static bool scaled[ode_transfer_derivatives_count];
    const ode_transfer_derivatives_row& r = ode_transfer_derivatives[i];
    const double scale = cachedTransferScale(scaled[i], r);
    static auto descriptors = odeDescriptors(ode_transfer_derivatives);
    const double rhs = transferDerivativeRhs(scale, var(r.input), var(r.a2), var(r.xScaled));
    solveScalarLinearEquation(&descriptors[i], var(r.a1), &der(r.xScaled), rhs, modelSimData);
}

// T der(x) = output - x: no replacement of a short T.
void rateFeedbackStateBlock(std::size_t i) {
    using Row = ode_exciter_states_row;
    static auto descriptors = odeDescriptors(ode_exciter_states, &Row::coefficientText,
                                             &Row::unknownText, &Row::rhsText, &Row::lagBlock);
    const ode_exciter_states_row& r = ode_exciter_states[i];
    solveScalarLinearEquation(&descriptors[i], var(r.T), &der(r.x), var(r.output) - var(r.x),
                              modelSimData);
}

// der(output) := k * feedback.
void exciterIntegratorBlock(std::size_t i) {
    const ode_exciter_states_row& r = ode_exciter_states[i];
    der(r.output) = var(r.k) * var(r.feedback);
}

// In event mode only: the condition := 1.0 while both cached relations hold
// (the state beyond its limit, the lag driving it further out), else 0.0.
void whenConditionBlock(std::size_t i) {
    static bool beyondLimit[ode_when_conditions_count];
    static bool drivenOut[ode_when_conditions_count];
    const ode_when_conditions_row& r = ode_when_conditions[i];
    if (!discreteMode()) return;
    const bool beyond = cachedCondition(
        beyondLimit[i], [&] { return lagBeyondLimit(r.upper, var(r.state), var(r.limit)); });
    const bool driven = cachedCondition(drivenOut[i], [&] {
        return lagDrivenOutward(r.upper, var(r.K), var(r.input), var(r.state));
    });
    var(r.condition) = beyond && driven ? 1.0 : 0.0;
}

}  // namespace ieee14::ode
