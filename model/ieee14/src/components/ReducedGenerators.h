// The power-flow operating point of a reduced generator (machine and exciter
// only), which the initialisation and the continuous equations both compute
// from parameters: the saturation ratio S12 / S10 and its logarithm, cos and
// sin of the terminal-voltage angle angle_0, and cos and sin of the initial
// rotor angle delta0, each stored in a common subexpression.
//
// Every expression keeps the grouping of the model's equations and the
// order of the checked operations, so that the first failing one is the one
// reported. A quantity that the model evaluates several times with the same
// operands is evaluated once: it gives the same value and cannot fail where
// the first evaluation passed.
//
// The routines take any instance-table row with the columns M_b, P_0, Q_0,
// R_a, S10, S12, Xd, Xl, Xpp, Xq, angle_0, v_0 (parameters) and the operand
// texts ratio_num, ratio_den, log, it_im_num, it_re_num, dv, yr_num, yi_num,
// dz, sat_base, sat_exp, abs_it_base, r_num, r_den, q.
#pragma once

#include <cmath>

#include "Kernel/c_runtime/CheckedMath.h"
#include "model/ieee14/src/functions/CheckedValues.h"
#include "model/ieee14/src/functions/ModelConstants.h"
#include "model/ieee14/src/functions/ModelFunctions.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14 {

// Where one generator's operating-point terms are stored ($kvsCSE[n]).
struct ReducedGeneratorSlots {
    int ratio;     // S12 / S10
    int log;       // ln(S12 / S10)
    int cosAngle;  // cos(angle_0)
    int sinAngle;  // sin(angle_0)
    int cosDelta;  // cos(delta0)
    int sinDelta;  // sin(delta0)
};

namespace reduced_generator {

inline constexpr double kHalf = 0.5;

}  // namespace reduced_generator

// The armature current on the machine base at the operating point, the
// conjugate of ((P_0 + j Q_0) / M_b) / VT with VT = v_0 (c + j s): imaginary
// part (P_0 s - Q_0 c) v_0 / D, real part (Q_0 s + P_0 c) v_0 / D, over
// D = M_b |VT|^2 (texts it_im_num, it_re_num, dv).
template <class Row>
double reducedArmatureCurrentIm(const Row& g, double c, double s) {
    using namespace reduced_generator;
    const double V = var(g.v_0), P = var(g.P_0), Q = var(g.Q_0), Mb = var(g.M_b);
    return checkedQuotient((P * s - Q * c) * V, g.it_im_num,
                           ((V * s) * (V * s) + (V * c) * (V * c)) * Mb, g.dv);
}
template <class Row>
double reducedArmatureCurrentRe(const Row& g, double c, double s) {
    using namespace reduced_generator;
    const double V = var(g.v_0), P = var(g.P_0), Q = var(g.Q_0), Mb = var(g.M_b);
    return checkedQuotient((Q * s + P * c) * V, g.it_re_num,
                           ((V * s) * (V * s) + (V * c) * (V * c)) * Mb, g.dv);
}

// The initial rotor angle from the operating point, with cos and sin of
// angle_0 and the saturation logarithm read back from their slots.
template <class Row>
double reducedRotorAngle(const Row& g, const ReducedGeneratorSlots& slots) {
    using namespace reduced_generator;
    const double c = cse(slots.cosAngle);
    const double s = cse(slots.sinAngle);
    const double V = var(g.v_0);
    const double Ra = var(g.R_a), Xpp = var(g.Xpp), Xd = var(g.Xd), Xq = var(g.Xq);
    const double Xl = var(g.Xl), S10 = var(g.S10);
    const double vr = V * c;
    const double vi = V * s;
    // Armature current on the machine base: the conjugate of S / VT.
    const double itIm = reducedArmatureCurrentIm(g, c, s);
    const double itRe = reducedArmatureCurrentRe(g, c, s);
    // VT / (R_a + j Xpp).
    const double Z2 = Xpp * Xpp + Ra * Ra;
    const double yr = checkedQuotient(vi * Xpp + vr * Ra, g.yr_num, Z2, g.dz);
    const double yi = checkedQuotient(vi * Ra - vr * Xpp, g.yi_num, Z2, g.dz);
    // Current behind the sub-transient impedance and the sub-transient flux.
    const double isRe = itRe + yr;
    const double isIm = itIm + yi;
    const double psiRe = Ra * isRe - Xpp * isIm;
    const double psiIm = Ra * isIm + Xpp * isRe;
    const double angPsi = Modelica_Math_atan3(psiIm, psiRe, 0.0);
    const double angIt = Modelica_Math_atan3(itIm, itRe, 0.0);
    const double theta = angPsi - angIt;
    const double F2 = psiIm * psiIm + psiRe * psiRe;
    const double I2 = itIm * itIm + itRe * itRe;
    // Exponential saturation through S10 at 1.0 and S12 at 1.2.
    const double sat = checkedPower(F2, g.sat_base, kHalfInverseLog12 * cse(slots.log), g.sat_exp);
    const double b = (Xpp - Xq) * checkedPower(I2, g.abs_it_base, kHalf, "0.5");
    const double absPsi = checkedPower(F2, g.sat_base, kHalf, "0.5");
    const double r = checkedQuotient(((Xq - Xl) * sat) * S10, g.r_num, Xd - Xl, g.r_den);
    const double A = absPsi * (1.0 + r);
    const double q = checkedQuotient(b * std::cos(theta), g.q, b * std::sin(theta) - A, g.q);
    return std::atan(q) + angPsi;
}

// Stores the six terms in the order ratio, log, cos and sin of angle_0, cos
// and sin of delta0; a failing operation leaves the later slots unchanged.
template <class Row>
void reducedGeneratorOperatingPoint(const Row& g, const ReducedGeneratorSlots& slots) {
    using namespace reduced_generator;
    cse(slots.ratio) = checkedQuotient(var(g.S12), g.ratio_num, var(g.S10), g.ratio_den);
    cse(slots.log) = checkedLog(&cse(slots.ratio), g.log);
    cse(slots.cosAngle) = std::cos(var(g.angle_0));
    cse(slots.sinAngle) = std::sin(var(g.angle_0));
    const double delta0 = reducedRotorAngle(g, slots);
    cse(slots.cosDelta) = std::cos(delta0);
    cse(slots.sinDelta) = std::sin(delta0);
}

// The terms of a reduced generator's initial field voltage at the operating
// point: cos c and sin s of angle_0, cos cd and sin sd of delta0, the
// saturation logarithm L, the armature current ir + j ii and the terminal
// voltage over the sub-transient impedance yr + j yi.
struct ReducedFieldTerms {
    double c, s, cd, sd, L;
    double ii, yi, ir, yr;
};

// The initial field voltage (Xd - Xpp) id0 + psi''d0 (1 + S10 |psi''|^(ln(S12/S10)/ln 1.2)):
// the d-axis term as one division over M_b |VT|^2 (texts blk_d_num, dv),
// then the saturation power (texts sat_base, sat_exp).
template <class Row>
double reducedFieldVoltage(const Row& g, const ReducedFieldTerms& t) {
    using namespace reduced_generator;
    const double c = t.c, s = t.s, cd = t.cd, sd = t.sd;
    const double V = var(g.v_0), P = var(g.P_0), Q = var(g.Q_0), Mb = var(g.M_b);
    const double Ra = var(g.R_a), Xpp = var(g.Xpp), Xd = var(g.Xd), S10 = var(g.S10);
    const double Dv = ((V * s) * (V * s) + (V * c) * (V * c)) * Mb;
    // Sub-transient flux, imaginary and real part.
    const double psiIm = Ra * (t.ii + t.yi) + Xpp * (t.ir + t.yr);
    const double psiRe = Ra * (t.ir + t.yr) - Xpp * (t.ii + t.yi);
    // (Xd - Xpp) id0, as one division over the common denominator.
    const double dAxisTerm = checkedQuotient(
        ((sd * (Q * s + P * c) - (P * s - Q * c) * cd) * V) * (Xd - Xpp), g.blk_d_num, Dv, g.dv);
    const double psippd0 = psiRe * cd + psiIm * sd;
    const double sat =
        checkedPower(psiIm * psiIm + psiRe * psiRe, g.sat_base, kHalfInverseLog12 * t.L, g.sat_exp);
    return dAxisTerm + psippd0 * (1.0 + S10 * sat);
}

// The armature loss R_a (id0^2 + iq0^2) of the power-flow current resolved
// along the rotor axes at delta0 (cos cd, sin sd), with the terminal voltage
// v_0 (cos c + j sin s) and the power P_0 + j Q_0 on the machine base M_b:
// each component over the common denominator M_b |VT|^2 in one checked
// division (texts dText, qText, denominatorText), d before q.
inline double rotorFrameArmatureLoss(double V, double P, double Q, double Mb, double Ra, double c,
                                     double s, double cd, double sd, const char* dText,
                                     const char* qText, const char* denominatorText) {
    const double D = ((V * s) * (V * s) + (V * c) * (V * c)) * Mb;
    const double Nd = (sd * (Q * s + P * c) - (P * s - Q * c) * cd) * V;
    const double id0 = checkedDivision(&Nd, dText, &D, denominatorText);
    const double Nq = ((Q * s + P * c) * cd + (P * s - Q * c) * sd) * V;
    const double iq0 = checkedDivision(&Nq, qText, &D, denominatorText);
    return Ra * (id0 * id0 + iq0 * iq0);
}

}  // namespace ieee14
