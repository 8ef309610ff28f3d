// The power-flow operating point of a full generator (machine, exciter,
// governor and stabiliser), which the initialisation and the output equations
// both compute from parameters: the six terms of the terminal voltage and the
// armature current stored in common subexpressions, the initial rotor angle
// with the machine's quadratic saturation, the initial field voltage and the
// initial mechanical power on the machine base.
//
// Every expression keeps the grouping of the model's equations (the terminal
// current and the voltage over the sub-transient impedance are formed in
// several arrangements that differ in the last bits) and the order of the
// checked operations, so that the first failing one is the one reported. A
// quantity that the model evaluates several times with the same operands is
// evaluated once: it gives the same value and cannot fail where the first
// evaluation passed.
//
// The routines take any instance-table row with the parameter columns P_0,
// Q_0, M_b, v_0, angle_0, R_a, Xpp, Xd, Xq, Xl, S10, S12 and the operand
// texts named at each routine. The six terms lie in $kvsCSE[k] to [k + 5]:
// sin and cos of angle_0, the real part of VT / (R_a + j Xpp), the real part
// of the armature current, the imaginary parts of both.
#pragma once

#include <cmath>

#include "Kernel/c_runtime/CheckedMath.h"
#include "model/ieee14/src/components/ReducedGenerators.h"
#include "model/ieee14/src/functions/CheckedValues.h"
#include "model/ieee14/src/functions/ModelFunctions.h"
#include "model/ieee14/src/functions/QuadraticSaturation.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14 {

namespace full_generator {

inline double squareRoot(double base, const char* baseText) {
    static constexpr double kHalf = 0.5;
    return checkedPow(&base, baseText, &kHalf, "0.5");
}

// The common denominator M_b |VT|^2 of the armature current's components.
inline double currentDenominator(double V, double c, double s, double Mb) {
    return ((V * s) * (V * s) + (V * c) * (V * c)) * Mb;
}

}  // namespace full_generator

// Stores the six terms in $kvsCSE[k] to [k + 5], in that order; a failing
// division leaves the later ones unchanged. Texts: yr_num, dz, ir_num, dv,
// yi_num, ii_num.
template <class Row>
void fullGeneratorOperatingPoint(const Row& g, int k) {
    using namespace full_generator;
    cse(k) = std::sin(var(g.angle_0));
    cse(k + 1) = std::cos(var(g.angle_0));
    const double s = cse(k);
    const double c = cse(k + 1);
    const double V = var(g.v_0), P = var(g.P_0), Q = var(g.Q_0), Mb = var(g.M_b);
    const double Ra = var(g.R_a), Xpp = var(g.Xpp);
    const double Dz = Xpp * Xpp + Ra * Ra;
    const double Dv = currentDenominator(V, c, s, Mb);
    cse(k + 2) = checkedQuotient((s * V) * Xpp + (c * V) * Ra, g.yr_num, Dz, g.dz);
    cse(k + 3) = checkedQuotient((Q * s + P * c) * V, g.ir_num, Dv, g.dv);
    cse(k + 4) = checkedQuotient((s * V) * Ra - (c * V) * Xpp, g.yi_num, Dz, g.dz);
    cse(k + 5) = checkedQuotient((P * s - Q * c) * V, g.ii_num, Dv, g.dv);
}

// The initial rotor angle and the saturation of the sub-transient flux at the
// operating point, from the six terms.
struct FullGeneratorRotor {
    double delta;
    double saturation;
};

// Texts: u_base, abs_it_base, shape_num, shape_den, shape_root, offset_num,
// offset_den, value_num, value_den, a_num, a_den, delta_num, delta_den.
template <class Row>
FullGeneratorRotor fullGeneratorRotor(const Row& g, int k) {
    using namespace full_generator;
    const double yr = cse(k + 2), ir = cse(k + 3), yi = cse(k + 4), ii = cse(k + 5);
    const double Ra = var(g.R_a), Xpp = var(g.Xpp), Xd = var(g.Xd), Xq = var(g.Xq);
    const double Xl = var(g.Xl), S10 = var(g.S10), S12 = var(g.S12);
    // Sub-transient flux Zs (It + VT / Zs), its magnitude and angle.
    const double psiRe = Ra * (ir + yr) - Xpp * (ii + yi);
    const double psiIm = Ra * (ii + yi) + Xpp * (ir + yr);
    const double u = squareRoot(psiIm * psiIm + psiRe * psiRe, g.u_base);
    const double angPsi = Modelica_Math_atan3(psiIm, psiRe, 0.0);
    const double angIt = Modelica_Math_atan3(ii, ir, 0.0);
    const double phi = angPsi - angIt;
    const MachineSaturationTexts satTexts{{g.shape_num, g.shape_den, g.shape_root},
                                          g.offset_num,
                                          g.offset_den,
                                          g.value_num,
                                          g.value_den};
    const double dsat = machineQuadraticSaturation(u, S10, S12, satTexts);
    const double b = (Xpp - Xq) * squareRoot(ii * ii + ir * ir, g.abs_it_base);
    const double a = u * (1.0 + checkedQuotient((Xq - Xl) * dsat, g.a_num, Xd - Xl, g.a_den));
    const double delta = std::atan(checkedQuotient(b * std::cos(phi), g.delta_num,
                                                   b * std::sin(phi) - a, g.delta_den)) +
                         angPsi;
    return {delta, dsat};
}

// The initial field voltage (Xd - Xpp) id0 + psi''d0 (1 + saturation).
// Texts: those of fullGeneratorRotor, ti_num, ti_den, dz, yr2_num, yi2_num.
template <class Row>
double fullGeneratorFieldVoltage(const Row& g, int k) {
    using namespace full_generator;
    const FullGeneratorRotor rotor = fullGeneratorRotor(g, k);
    const double s = cse(k), c = cse(k + 1);
    const double ir = cse(k + 3), ii = cse(k + 5);
    const double V = var(g.v_0), P = var(g.P_0), Q = var(g.Q_0), Mb = var(g.M_b);
    const double Ra = var(g.R_a), Xpp = var(g.Xpp), Xd = var(g.Xd);
    const double sd = std::sin(rotor.delta);
    const double cd = std::cos(rotor.delta);
    // (Xd - Xpp) id0, formed from P_0 and Q_0 in one division.
    const double Dv = currentDenominator(V, c, s, Mb);
    const double currentTerm = checkedQuotient(
        ((sd * (Q * s + P * c) - (P * s - Q * c) * cd) * V) * (Xd - Xpp), g.ti_num, Dv, g.ti_den);
    // The flux term takes VT / Zs anew, with v_0 outside.
    const double Dz = Xpp * Xpp + Ra * Ra;
    const double yr2 = checkedQuotient((s * Xpp + c * Ra) * V, g.yr2_num, Dz, g.dz);
    const double yi2 = checkedQuotient((s * Ra - c * Xpp) * V, g.yi2_num, Dz, g.dz);
    const double psippd0 =
        (Ra * (ir + yr2) - Xpp * (ii + yi2)) * cd + (Ra * (ii + yi2) + Xpp * (ir + yr2)) * sd;
    return currentTerm + psippd0 * (1.0 + rotor.saturation);
}

// The initial mechanical power on the machine base: the armature loss of the
// power-flow current resolved along the rotor axes, plus P_0 / M_b.
// Texts: those of fullGeneratorRotor, id_num, iq_num, dv, pm_num, pm_den.
template <class Row>
double fullGeneratorMechanicalPower(const Row& g, int k) {
    using namespace full_generator;
    const double delta = fullGeneratorRotor(g, k).delta;
    const double s = cse(k), c = cse(k + 1);
    const double P = var(g.P_0), Mb = var(g.M_b);
    const double loss =
        rotorFrameArmatureLoss(var(g.v_0), P, var(g.Q_0), Mb, var(g.R_a), c, s, std::cos(delta),
                               std::sin(delta), g.id_num, g.iq_num, g.dv);
    return loss + checkedQuotient(P, g.pm_num, Mb, g.pm_den);
}

}  // namespace ieee14
