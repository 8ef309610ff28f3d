// The two-winding transformers: a magnetising shunt G + jB at winding 1, an
// ideal transformer with the real ratios k1, k2 and the phase shift ANG1, and
// the series impedance (Rs + jXs) k2^2 on the winding-2 side.
//
// A transformer row has the fields
//   vr1, vi1, vr2, vi2       the voltages of the buses of winding 1 and 2 (alg)
//   p_ir, p_ii               the winding-1 current (alg), or -1 where the
//   gen_ir, gen_ii           winding-1 current is the negated generator current
//   n_ir, n_ii               the winding-2 current (alg)
//   CW, CZ, t1, t2, VNOM1, VNOM2, VB1, VB2, R, X, G, B, S_b, S_n   (param)
//   cse_c, cse_s, cse_a      the common subexpressions cos ANG1, sin ANG1, |k2|
//   cse_qs, cse_qc           s k1 / k2 and c k1 / k2, or -1: formed here
//   ratio1_held_text, ratio1_text, VB1_text (and the same for winding 2),
//   Rs_text, Xs_text, S_n_text, quotient_text, current_divisor_text,
//   voltage_divisor_text     texts of the checked divisions
//
// The winding code CW = 3 chooses between VBk and VNOMk by the test
// |VNOMk| < 2^-53, whose value each place that evaluates it holds between
// calls: the caller passes a held value per ratio. It is refreshed only while
// the model is initialised or an event is handled.
#pragma once

#include <cmath>

#include "Kernel/c_runtime/CheckedMath.h"
#include "model/ieee14/src/functions/ModelConstants.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14 {

// Held values of one voltage equation, in the order of their relations: the
// k1 of the main numerator, k1 and k2 of qs, k1 and k2 of qc, the k2 of the
// main divisor. Equations that read qs and qc use the first two only
// (k1 and k2 of the main quotient).
constexpr int kHeldRatiosOfCurrent = 2;
constexpr int kHeldRatiosOfVoltage = 6;
constexpr int kHeldRatiosOfVoltageWithQuotients = 2;

template <class Transformer>
constexpr int heldRatiosOfVoltage(const Transformer& t) {
    return t.cse_qs >= 0 ? kHeldRatiosOfVoltageWithQuotients : kHeldRatiosOfVoltage;
}

// One winding as its ratio reads it: the transformer's winding code CW, the
// winding's tap t, nominal voltage VNOM and base voltage VB, and the texts of
// the ratio's checked division.
struct Winding {
    ParameterIndex cw, t, vnom, vb;
    const char* heldText;  // the dividend when CW is 3
    const char* text;      // the dividend otherwise
    const char* baseText;  // the divisor
};

// The held test |VNOM| < 2^-53 of a winding, refreshed only for a winding code
// of 3 and only while the model is initialised or an event is handled.
inline void refreshHeldRatio(bool& held, const Winding& w) {
    if (var(w.cw) == 3.0 && (inEventHandling() || initialPhase()))
        held = std::fabs(var(w.vnom)) < kSmall;
}

// The winding ratio with the held test as it stands: t when CW is 1;
// t * (VB if held else VNOM) / VB when CW is 3; t / VB otherwise.
inline double heldWindingRatio(bool held, const Winding& w) {
    const double cw = var(w.cw);
    if (cw == 1.0) return var(w.t);
    if (cw == 3.0) {
        const double base = var(w.vb);
        const double dividend = var(w.t) * (held ? base : var(w.vnom));
        return checkedDivision(&dividend, w.heldText, &base, w.baseText);
    }
    return checkedDivision(&var(w.t), w.text, &var(w.vb), w.baseText);
}

// The held test refreshed, then the ratio.
inline double windingRatio(const Winding& w, bool& held) {
    refreshHeldRatio(held, w);
    return heldWindingRatio(held, w);
}

// Winding ratio k1 (winding 1) or k2 (winding 2) of a transformer row.
template <class Transformer>
double windingRatio(const Transformer& t, int winding, bool& held) {
    const Winding w =
        winding == 1
            ? Winding{t.CW, t.t1, t.VNOM1, t.VB1, t.ratio1_held_text, t.ratio1_text, t.VB1_text}
            : Winding{t.CW, t.t2, t.VNOM2, t.VB2, t.ratio2_held_text, t.ratio2_text, t.VB2_text};
    return windingRatio(w, held);
}

// The series resistance and reactance on the system base.
template <class Transformer>
double seriesResistance(const Transformer& t) {
    if (var(t.CZ) == 1.0) return var(t.R);
    const double product = var(t.R) * var(t.S_b);
    return checkedDivision(&product, t.Rs_text, &var(t.S_n), t.S_n_text);
}
template <class Transformer>
double seriesReactance(const Transformer& t) {
    if (var(t.CZ) == 1.0) return var(t.X);
    const double product = var(t.S_b) * var(t.X);
    return checkedDivision(&product, t.Xs_text, &var(t.S_n), t.S_n_text);
}

// x k1 / k2 (k2, then k1, then the quotient), for qs and qc.
template <class Transformer>
double ratioQuotient(const Transformer& t, double x, bool& heldK1, bool& heldK2) {
    const double k2 = windingRatio(t, 2, heldK2);
    const double k1 = windingRatio(t, 1, heldK1);
    const double numerator = x * k1;
    return checkedDivision(&numerator, t.quotient_text, &k2, t.current_divisor_text);
}

// The winding-2 current, imaginary or real part:
// n.ir + j n.ii = -(k1 / k2) e^(-j ANG1) (isr + j isi), with the series
// current is = I1 - (G + jB) V1 (I1 the negated generator current where the
// row names one). windingCurrentQuotient gives (k1 / k2) e^(-j ANG1) is, the
// current before its sign is flipped (k2, then k1, then the quotient);
// windingCurrent is the torn form, its negation (a quotient of +0 gives -0);
// windingCurrentResidual the residual form, the quotient plus the given
// winding-2 current. held: kHeldRatiosOfCurrent values (k1, k2).
template <class Transformer>
double windingCurrentQuotient(const Transformer& t, bool imaginary, bool* held) {
    const double vr1 = var(t.vr1), vi1 = var(t.vi1), G = var(t.G), B = var(t.B);
    double isr, isi;
    if (t.p_ir.i >= 0) {
        isr = (var(t.p_ir) + vi1 * B) - vr1 * G;
        isi = (var(t.p_ii) - vr1 * B) - vi1 * G;
    } else {
        isr = (vi1 * B - vr1 * G) - var(t.gen_ir);
        isi = ((-vr1) * B - vi1 * G) - var(t.gen_ii);
    }
    const double c = cse(t.cse_c), s = cse(t.cse_s);
    const double k2 = windingRatio(t, 2, held[1]);
    const double k1 = windingRatio(t, 1, held[0]);
    const double numerator = (imaginary ? isi * c - isr * s : isr * c + isi * s) * k1;
    return checkedDivision(&numerator, t.quotient_text, &k2, t.current_divisor_text);
}
template <class Transformer>
double windingCurrent(const Transformer& t, bool imaginary, bool* held) {
    return -windingCurrentQuotient(t, imaginary, held);
}
template <class Transformer>
double windingCurrentResidual(const Transformer& t, bool imaginary, bool* held) {
    const double quotient = windingCurrentQuotient(t, imaginary, held);
    return quotient + var(imaginary ? t.n_ii : t.n_ir);
}

// The winding-2 voltage equation, imaginary or real part:
// V2 = (k2 / k1) e^(-j ANG1) V1 + (Rs + jXs) k2^2 I2, with k2 / k1 formed as
// k1 / (k2 (qs^2 + qc^2)). As a torn equation it returns the component of V2;
// as a residual the given V2 less the right side. The torn form forms the
// series impedance before the main ratios k2, k1, the residual form after
// them; qs and qc (each k2, then k1, then the quotient) come first unless the
// row reads them from common subexpressions. held: heldRatiosOfVoltage(t)
// values.
template <class Transformer>
double windingVoltage(const Transformer& t, bool imaginary, bool residual, bool* held) {
    const double vr1 = var(t.vr1), vi1 = var(t.vi1);
    const double c = cse(t.cse_c), s = cse(t.cse_s), a = cse(t.cse_a);
    double qs, qc, Rs, Xs, k1, k2;
    int heldK2;
    if (t.cse_qs >= 0) {
        qs = cse(t.cse_qs);
        qc = cse(t.cse_qc);
        heldK2 = 1;
    } else {
        qs = ratioQuotient(t, s, held[1], held[2]);
        qc = ratioQuotient(t, c, held[3], held[4]);
        heldK2 = 5;
    }
    if (residual) {  // the residual forms the main ratios before the impedance
        k2 = windingRatio(t, 2, held[heldK2]);
        k1 = windingRatio(t, 1, held[0]);
        Rs = seriesResistance(t);
        Xs = seriesReactance(t);
    } else {
        Rs = seriesResistance(t);
        Xs = seriesReactance(t);
        k2 = windingRatio(t, 2, held[heldK2]);
        k1 = windingRatio(t, 1, held[0]);
    }
    const double numerator = (imaginary ? vi1 * c - vr1 * s : vi1 * s + vr1 * c) * k1;
    const double divisor = (qs * qs + qc * qc) * k2;
    const double drop =
        checkedDivision(&numerator, t.quotient_text, &divisor, t.voltage_divisor_text);
    const double nir = var(t.n_ir), nii = var(t.n_ii);
    const double series = (imaginary ? Rs * nii + Xs * nir : Rs * nir - Xs * nii) * (a * a);
    if (!residual) return series + drop;
    return (var(imaginary ? t.vi2 : t.vr2) - drop) - series;
}

}  // namespace ieee14
