// Block routines of the generators during the simulation: the voltage
// magnitudes of their terminal buses, their active and electrical power, the
// rotating exciters' saturation, and the machines' torque, air-gap flux and
// saturated field-current terms.
#include "InstanceTables.h"
#include "Kernel/c_runtime/CheckedMath.h"
#include "model/ieee14/src/components/EquationBlocks.h"
#include "model/ieee14/src/components/MachineElectrical.h"
#include "model/ieee14/src/components/NetworkQuantities.h"
#include "model/ieee14/src/functions/ModelConstants.h"
#include "model/ieee14/src/functions/QuadraticSaturation.h"
#include "model/ieee14/src/ode/OdeStages.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14::ode {

using namespace tables;

namespace {

// The operands are matched to the structure by position alone, so this order must follow the
// declaration of MachineFieldOperands. Both field-current blocks read their operands through here.
MachineFieldOperands fieldOperands(const ode_machine_outputs_row& r) {
    return {var(r.Epd), var(r.Epq),    var(r.PSIkd),  var(r.PSIkq), var(r.id),
            var(r.iq),  var(r.PSIppd), var(r.PSIppq), var(r.Xd),    var(r.Xq),
            var(r.Xpd), var(r.Xpq),    var(r.Xppd),   var(r.Xppq),  var(r.Xl)};
}

// The exponent column is an index into the common subexpressions, not the power itself. A negative
// index marks a machine with quadratic saturation.
bool exponentialSaturation(const ode_machine_outputs_row& r) {
    return r.exponent >= 0;
}

// The quadratic saturation at the machine's air-gap flux.
double quadraticSaturation(const ode_machine_outputs_row& r) {
    return machineQuadraticSaturation(
        var(r.PSIpp), var(r.S10), var(r.S12),
        {{r.shapeNumeratorText, r.shapeDenominatorText, r.shapeRootText},
         r.offsetNumeratorText,
         r.offsetDenominatorText,
         r.valueNumeratorText,
         r.valueDenominatorText});
}

// PSIpp ^ exponent, checked.
double saturationPower(const ode_machine_outputs_row& r) {
    // Valid only for rows that exponentialSaturation accepts, since a negative index names no
    // subexpression. It needs PSIpp from fluxMagnitudeBlock and the power from saturationExponent,
    // both already computed for this row.
    return checkedPow(&var(r.PSIpp), r.powerBaseText, &cse(r.exponent), r.powerExponentText);
}

}  // namespace

// The magnitude of the voltage phasor: components 0.6 and 0.8 give 1.0.
void busMagnitudeBlock(std::size_t i) {
    const ode_bus_magnitudes_row& r = ode_bus_magnitudes[i];
    var(r.v) = phasorMagnitude(var(r.vi), var(r.vr), r.text);
}

// The result is also the input of electricalPowerBlock, which reads P from the same row and so has
// to run afterwards.
void activePowerBlock(std::size_t i) {
    const ode_generator_powers_row& r = ode_generator_powers[i];
    var(r.P) = deliveredActivePower({var(r.vr), var(r.vi)}, {var(r.ir), var(r.ii)});
}

void electricalPowerBlock(std::size_t i) {
    using Row = ode_generator_powers_row;
    // The member pointers choose which columns of the row supply the equation's texts and block
    // number, because this table also serves activePowerBlock.
    static auto descriptors =
        odeDescriptors(ode_generator_powers, &Row::coefficientText, &Row::unknownText,
                       &Row::rhsText, &Row::electricalBlock);
    const ode_generator_powers_row& r = ode_generator_powers[i];
    solveScalarLinearEquation(&descriptors[i], var(r.M_b), &var(r.PELEC), var(r.P) * var(r.S_b),
                              modelSimData);
}

// The curve is fixed by two points, saturation SE1 at E1 and SE2 at E2, and evaluated at u. The
// same shifted text is passed for two successive entries.
void exciterSaturationBlock(std::size_t i) {
    const ode_exciter_saturations_row& r = ode_exciter_saturations[i];
    var(r.output) =
        exciterQuadraticSaturation(var(r.u), var(r.E1), var(r.SE1), var(r.E2), var(r.SE2),
                                   {{r.shapeNumeratorText, r.shapeDenominatorText, r.shapeRootText},
                                    r.kneeNumeratorText,
                                    r.shiftedText,
                                    r.shiftedText,
                                    r.fallText,
                                    r.valueNumeratorText,
                                    r.valueDenominatorText});
}

// Each axis flux is paired with the current of the other axis, as in a cross product of flux and
// current.
void electricalTorqueBlock(std::size_t i) {
    const ode_machine_outputs_row& r = ode_machine_outputs[i];
    var(r.Te) = machineElectricalTorque(var(r.PSId), var(r.iq), var(r.PSIq), var(r.id));
}

// Both saturation forms read this magnitude, so it must be up to date before either field-current
// block runs.
void fluxMagnitudeBlock(std::size_t i) {
    const ode_machine_outputs_row& r = ode_machine_outputs[i];
    var(r.PSIpp) = phasorMagnitude(var(r.PSIppd), var(r.PSIppq), r.fluxText);
}

// Meant for rows with exponential saturation, as it writes through the exponent index. The
// logarithm subexpression must be computed first, and the quotient is the power that
// saturationPower then applies to PSIpp.
void saturationExponent(std::size_t i) {
    const ode_machine_outputs_row& r = ode_machine_outputs[i];
    cse(r.exponent) = cse(r.logarithm) / kLog12;
}

// Only the chosen saturation form is evaluated. In the exponential one, S10 = 0.1, PSIppd = 0.8,
// PSIpp = 1.1 and power 2 give 0.08 * 1.21 = 0.0968.
void fieldCurrentDBlock(std::size_t i) {
    const ode_machine_outputs_row& r = ode_machine_outputs[i];
    // S PSIppd (quadratic) or (S10 PSIppd) PSIpp^n (exponential).
    const double term = exponentialSaturation(r) ? (var(r.S10) * var(r.PSIppd)) * saturationPower(r)
                                                 : quadraticSaturation(r) * var(r.PSIppd);
    var(r.XadIfd) =
        machineFieldCurrentD(fieldOperands(r), term, {r.dNumeratorText, r.dDenominatorText});
}

void fieldCurrentQBlock(std::size_t i) {
    const ode_machine_outputs_row& r = ode_machine_outputs[i];
    // ((Xq - Xl) PSIppq) S (quadratic) or (((Xq - Xl) PSIppq) PSIpp^n) S10.
    const double flux = (var(r.Xq) - var(r.Xl)) * var(r.PSIppq);
    // The two forms group their factors differently, and regrouping them can change the last bits
    // of the result. With flux 0.8, PSIpp 1.1, power 2 and S10 0.1 the exponential form gives
    // 0.968 * 0.1 = 0.0968.
    const double numerator = exponentialSaturation(r) ? (flux * saturationPower(r)) * var(r.S10)
                                                      : flux * quadraticSaturation(r);
    var(r.XaqIlq) =
        machineFieldCurrentQ(fieldOperands(r), numerator, {r.qNumeratorText, r.qDenominatorText},
                             {r.saturationNumeratorText, r.saturationDenominatorText});
}

}  // namespace ieee14::ode
