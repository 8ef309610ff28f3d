// The constant (ZIP) loads: a constant-current part proportional to the bus
// voltage magnitude V, a constant-impedance part proportional to V^2 and a
// constant-power part, the first scaled by kI and the last by kP. Each factor
// is 1 or, while its discrete switch is set, its low-voltage characteristic.
//
// A load row has the fields
//   vr, vi, ir, ii           the bus voltage and the pin current (alg)
//   v / v_param              the variable that holds V: an algebraic, or
//                            (index -1 there) a parameter
//   kP, kI                   the factors (alg); low_kP, low_kI their switches
//   S_p_*, S_i_*, S_y_*, a_*, b_*, v_0, S_b   the load parameters (param)
//   cse_re, cse_im           the common subexpressions a S_p / v_0
//   magnitude_text, v_text, b_re_text, b_im_text, v_0_text,
//   demand_re_text, demand_im_text, S_b_text   texts of the checked operations
#pragma once

#include <cmath>

#include "Kernel/c_runtime/CheckedMath.h"
#include "model/ieee14/src/components/NetworkQuantities.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14 {

// The magnitudes below which the low-voltage characteristics of kP and kI
// take over.
constexpr double kLowPowerThreshold = 0.7;
constexpr double kLowCurrentThreshold = 0.5;

// The variable that holds the load's voltage magnitude.
template <class Load>
double& loadMagnitude(const Load& load) {
    return load.v.i >= 0 ? var(load.v) : var(load.v_param);
}

// V = sqrt(vi^2 + vr^2), checked.
template <class Load>
void loadVoltageMagnitude(const Load& load) {
    loadMagnitude(load) = phasorMagnitude(var(load.vi), var(load.vr), load.magnitude_text);
}

// kP: the constant-power characteristic below the threshold, else 1.
template <class Load>
void loadPowerFactor(const Load& load) {
    if (var(load.low_kP) != 0.0) {
        const double V = loadMagnitude(load);
        var(load.kP) = (0.4881 + (-0.4999 * std::cos(V * 3.964))) + 0.1389 * std::sin(V * 3.964);
    } else {
        var(load.kP) = 1.0;
    }
}

// kI: 2.657038 exp(-1.502 V^1.769) V^(1.769 - 1) below the threshold, else 1;
// both powers checked, V^1.769 first.
template <class Load>
void loadCurrentFactor(const Load& load) {
    if (var(load.low_kI) != 0.0) {
        static constexpr double kExponent = 1.769;
        static constexpr double kReducedExponent = 0.7689999999999999;  // 1.769 - 1
        const double& V = loadMagnitude(load);
        const double power = checkedPow(&V, load.v_text, &kExponent, "1.769");
        const double scale = 2.657038 * std::exp(-1.502 * power);
        var(load.kI) = scale * checkedPow(&V, load.v_text, &kReducedExponent, "0.769");
    } else {
        var(load.kI) = 1.0;
    }
}

// The magnitude of the load's demand at its nominal voltage v_0 with both
// factors 1, per unit: |S_p + S_i v_0 + S_y v_0^2| / S_b (the shares a and b
// of S_p cancel there). NaN where a parameter is.
template <class Load>
double loadNominalDemand(const Load& load) {
    const double v0 = var(load.v_0);
    const double re = var(load.S_p_re) + var(load.S_i_re) * v0 + var(load.S_y_re) * (v0 * v0);
    const double im = var(load.S_p_im) + var(load.S_i_im) * v0 + var(load.S_y_im) * (v0 * v0);
    return std::hypot(re, im) / var(load.S_b);
}

// The power balance at the load's pin, real (active) or imaginary (reactive)
// part: the demand kI (S_i + a S_p / v_0) V + (S_y + b S_p / v_0^2) V^2 +
// kP (1 - b - a) S_p in per unit, less the power of the pin's voltage and
// current.
template <class Load>
double loadPowerResidual(const Load& load, bool imaginary) {
    const double V = loadMagnitude(load);
    const double S_p = var(imaginary ? load.S_p_im : load.S_p_re);
    const double S_i = var(imaginary ? load.S_i_im : load.S_i_re);
    const double S_y = var(imaginary ? load.S_y_im : load.S_y_re);
    const double a = var(imaginary ? load.a_im : load.a_re);
    const double b = var(imaginary ? load.b_im : load.b_re);
    const double currentPart =
        (var(load.kI) * (S_i + cse(imaginary ? load.cse_im : load.cse_re))) * V;
    const double shareNumerator = S_p * b;
    const double v0Squared = var(load.v_0) * var(load.v_0);
    const double share = checkedDivision(
        &shareNumerator, imaginary ? load.b_im_text : load.b_re_text, &v0Squared, load.v_0_text);
    const double impedancePart = (S_y + share) * (V * V);
    const double powerPart = (var(load.kP) * S_p) * ((1.0 - b) - a);
    const double demand = (currentPart + impedancePart) + powerPart;
    const double perUnit =
        checkedDivision(&demand, imaginary ? load.demand_im_text : load.demand_re_text,
                        &var(load.S_b), load.S_b_text);
    const double vr = var(load.vr), vi = var(load.vi), ir = var(load.ir), ii = var(load.ii);
    if (imaginary) return (perUnit + ii * vr) - ir * vi;
    return (perUnit - ii * vi) - ir * vr;
}

}  // namespace ieee14
