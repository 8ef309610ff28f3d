// The generators' stator equations and the rotor-flux relations of their
// steady state, as the network equations see them: from the armature
// currents id, iq and two rotor states, the other two rotor states, the flux
// linkages, the terminal voltages, the bus voltage in the network frame, the
// pin current on the system base and the air-gap flux; and the d- and q-axis
// field-current relations with the machine's saturation.
//
// A generator row has the fields
//   quadratic                quadratic saturation (else exponential)
//   computes_Epd             step 1 computes Epd from PSIkq (else PSIkq from Epd)
//   computes_PSIkd           step 2 computes PSIkd from Epq (else Epq from PSIkd)
//   id, iq, PSIppd, PSIppq, PSId, PSIq, ud, uq, PSIpp, XadIfd, XaqIlq (alg)
//   Epd, Epq, PSIkd, PSIkq   the rotor states (state)
//   p_ir, p_ii, bus_vr, bus_vi  the pin current and the bus voltage (alg)
//   Xd, Xq, Xpd, Xpq, Xppd, Xppq, Xl, R_a, S10, S12, M_b, S_b  (param)
//   cse_c, cse_s             cos delta and sin delta; cse_n the exponent of
//                            the exponential saturation
//   ..._text                 the texts of the checked operations
#pragma once

#include "Kernel/c_runtime/CheckedMath.h"
#include "model/ieee14/src/components/NetworkQuantities.h"
#include "model/ieee14/src/functions/QuadraticSaturation.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14 {

// Step 1, the q-axis transient relation PSIkq = Epd + (Xpq - Xl) iq.
template <class Gen>
void generatorQAxisFlux(const Gen& g) {
    const double coupling = var(g.Xpq) - var(g.Xl);
    if (g.computes_Epd)
        var(g.Epd) = var(g.PSIkq) - coupling * var(g.iq);
    else
        var(g.PSIkq) = coupling * var(g.iq) + var(g.Epd);
}

// Step 2, the d-axis transient relation PSIkd = Epq + (Xl - Xpd) id.
template <class Gen>
void generatorDAxisFlux(const Gen& g) {
    const double coupling = var(g.Xl) - var(g.Xpd);
    if (g.computes_PSIkd)
        var(g.PSIkd) = coupling * var(g.id) + var(g.Epq);
    else
        var(g.Epq) = var(g.PSIkd) - coupling * var(g.id);
}

template <class Gen>
void generatorPSIppq(const Gen& g) {
    const double numerator =
        var(g.Epd) * (var(g.Xl) - var(g.Xppq)) - (var(g.Xpq) - var(g.Xppq)) * var(g.PSIkq);
    const double divisor = var(g.Xpq) - var(g.Xl);
    var(g.PSIppq) = -checkedDivision(&numerator, g.PSIppq_num_text, &divisor, g.PSIppq_den_text);
}

template <class Gen>
void generatorPSIq(const Gen& g) {
    var(g.PSIq) = -(var(g.Xppq) * var(g.iq) + var(g.PSIppq));
}

template <class Gen>
void generatorUd(const Gen& g) {
    var(g.ud) = -(var(g.R_a) * var(g.id) + var(g.PSIq));
}

template <class Gen>
void generatorPSIppd(const Gen& g) {
    const double numerator =
        var(g.Epq) * (var(g.Xppd) - var(g.Xl)) + (var(g.Xpd) - var(g.Xppd)) * var(g.PSIkd);
    const double divisor = var(g.Xpd) - var(g.Xl);
    var(g.PSIppd) = checkedDivision(&numerator, g.PSIppd_num_text, &divisor, g.PSIppd_den_text);
}

template <class Gen>
void generatorPSId(const Gen& g) {
    var(g.PSId) = var(g.PSIppd) - var(g.Xppd) * var(g.id);
}

template <class Gen>
void generatorUq(const Gen& g) {
    var(g.uq) = var(g.PSId) - var(g.R_a) * var(g.iq);
}

// The bus voltage, machine axes to network axes: vr + j vi = (ud + j uq)(s - j c).
template <class Gen>
void generatorBusVoltage(const Gen& g, bool imaginary) {
    const double c = cse(g.cse_c), s = cse(g.cse_s);
    if (imaginary)
        var(g.bus_vi) = s * var(g.uq) - c * var(g.ud);
    else
        var(g.bus_vr) = s * var(g.ud) + c * var(g.uq);
}

// The pin current on the system base: ir + j ii = -(id + j iq)(s - j c) M_b / S_b.
template <class Gen>
void generatorPinCurrent(const Gen& g, bool imaginary) {
    const double c = cse(g.cse_c), s = cse(g.cse_s);
    if (imaginary) {
        const double numerator = (c * var(g.id) - s * var(g.iq)) * var(g.M_b);
        var(g.p_ii) = checkedDivision(&numerator, g.p_ii_num_text, &var(g.S_b), g.S_b_text);
    } else {
        const double numerator = var(g.M_b) * ((c * -1.0) * var(g.iq) - s * var(g.id));
        var(g.p_ir) = checkedDivision(&numerator, g.p_ir_num_text, &var(g.S_b), g.S_b_text);
    }
}

template <class Gen>
void generatorPSIpp(const Gen& g) {
    var(g.PSIpp) = phasorMagnitude(var(g.PSIppd), var(g.PSIppq), g.PSIpp_text);
}

// The quadratic saturation factor of the air-gap flux (the full generators).
template <class Gen>
double generatorQuadraticSaturation(const Gen& g) {
    const MachineSaturationTexts texts = {{g.shape_num_text, g.shape_den_text, g.shape_root_text},
                                          g.offset_num_text,
                                          g.offset_den_text,
                                          g.value_num_text,
                                          g.value_den_text};
    return machineQuadraticSaturation(var(g.PSIpp), var(g.S10), var(g.S12), texts);
}

// PSIpp^n, checked (the exponential saturation of the reduced generators).
template <class Gen>
double generatorSaturationPower(const Gen& g) {
    const double& exponent = cse(g.cse_n);
    return checkedPow(&var(g.PSIpp), g.pow_base_text, &exponent, g.pow_exponent_text);
}

// The d-axis field-current relation: XadIfd - (Xpd - Xppd)(Epq + (Xl - Xpd) id
// - PSIkd)(Xd - Xpd) / (Xpd - Xl)^2 - Epq - id (Xd - Xpd) - D, D the d-axis
// saturation.
template <class Gen>
double generatorDAxisResidual(const Gen& g) {
    const double Xpd = var(g.Xpd), Xl = var(g.Xl), id = var(g.id), Epq = var(g.Epq);
    const double numerator =
        ((Xpd - var(g.Xppd)) * ((Epq + (Xl - Xpd) * id) - var(g.PSIkd))) * (var(g.Xd) - Xpd);
    const double divisor = (Xpd - Xl) * (Xpd - Xl);
    const double transient = checkedDivision(&numerator, g.d_num_text, &divisor, g.d_den_text);
    double saturation;
    if (g.quadratic)
        saturation = generatorQuadraticSaturation(g) * var(g.PSIppd);
    else
        saturation = (var(g.S10) * var(g.PSIppd)) * generatorSaturationPower(g);
    return (((var(g.XadIfd) - transient) - Epq) - id * (var(g.Xd) - Xpd)) - saturation;
}

// The q-axis field-current relation: XaqIlq + iq (Xq - Xpq) - Q - Epd -
// (Xpq - Xppq)(Epd + (Xpq - Xl) iq - PSIkq)(Xq - Xpq) / (Xpq - Xl)^2, Q the
// q-axis saturation (Xq - Xl) PSIppq F / (Xd - Xl).
template <class Gen>
double generatorQAxisResidual(const Gen& g) {
    const double Xpq = var(g.Xpq), Xl = var(g.Xl), iq = var(g.iq), Epd = var(g.Epd);
    const double factor = g.quadratic ? generatorQuadraticSaturation(g) : 0.0;
    double numerator = (var(g.Xq) - Xl) * var(g.PSIppq);
    if (g.quadratic)
        numerator = numerator * factor;
    else
        numerator = (numerator * generatorSaturationPower(g)) * var(g.S10);
    const double divisor = var(g.Xd) - Xl;
    const double saturation =
        checkedDivision(&numerator, g.sat_q_num_text, &divisor, g.sat_q_den_text);
    const double transientNumerator =
        ((Xpq - var(g.Xppq)) * ((Epd + (Xpq - Xl) * iq) - var(g.PSIkq))) * (var(g.Xq) - Xpq);
    const double transientDivisor = (Xpq - Xl) * (Xpq - Xl);
    const double transient =
        checkedDivision(&transientNumerator, g.q_num_text, &transientDivisor, g.q_den_text);
    return (((var(g.XaqIlq) + iq * (var(g.Xq) - Xpq)) - saturation) - Epd) - transient;
}

}  // namespace ieee14
