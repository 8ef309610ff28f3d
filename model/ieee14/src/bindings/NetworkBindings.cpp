// Bindings of the constant (ZIP) loads and the two-winding transformers:
// one row per instance, one binding per protected parameter of the row. The
// protected parameters a formula names are evaluated in place.
#include <cmath>

#include "InstanceTables.h"
#include "Kernel/c_runtime/CheckedMath.h"
#include "model/ieee14/src/bindings/BindingFamilies.h"
#include "model/ieee14/src/functions/ModelConstants.h"

namespace ieee14::bindings {
namespace {

using namespace ieee14::tables;

inline double divide(double numerator, const char* numeratorText, double denominator,
                     const char* denominatorText) {
    return checkedDivision(&numerator, numeratorText, &denominator, denominatorText);
}

// ---------------------------------------------------------------------------
// Constant loads. With Pn = (v_0 S_i.re + v_0^2 S_y.re) + S_p.re and Qn the
// same in the imaginary parts (the load's power at v_0):
//   S_I = (S_i + S_p a / v_0) / S_b, S_P = S_p ((1 - b) - a) / S_b,
//   S_Y = (S_y + b S_p / v_0^2) / S_b, p0 = Pn / S_b, q0 = Qn / S_b,
//   vr0 + j vi0 = v_0 e^(j angle_0), ir0 + j ii0 = conj((Pn + j Qn) / S_b / (vr0 + j vi0)).
// ---------------------------------------------------------------------------

using LoadRow = load_bindings_row;

enum LoadKind {
    kS_I_re,
    kS_I_im,
    kS_P_re,
    kS_P_im,
    kS_Y_re,
    kS_Y_im,
    kP0,
    kQ0,
    kVr0,
    kVi0,
    kIr0,
    kIi0,
    kLoadKinds
};

constexpr ParameterIndex LoadRow::*kLoadTargets[kLoadKinds] = {
    &LoadRow::S_I_re, &LoadRow::S_I_im, &LoadRow::S_P_re, &LoadRow::S_P_im,
    &LoadRow::S_Y_re, &LoadRow::S_Y_im, &LoadRow::p0,     &LoadRow::q0,
    &LoadRow::vr0,    &LoadRow::vi0,    &LoadRow::ir0,    &LoadRow::ii0};

// The real or imaginary part of a load's data and of its texts.
struct LoadPart {
    ParameterIndex S_i, S_y, S_p, a, b;
    const char* S_I[4];    // numerator, denominator of both divisions
    const char* S_P[2];    // numerator, denominator
    const char* S_Y[4];    // numerator, denominator of both divisions
    const char* power[2];  // numerator, denominator
};

// Where the real and the imaginary part stand in a row.
struct LoadPartFields {
    ParameterIndex LoadRow::*data[5];  // S_i, S_y, S_p, a, b
    const char* LoadRow::*texts[12];   // S_I (4), S_P (2), S_Y (4), power (2)
};

constexpr LoadPartFields kLoadParts[2] = {
    {{&LoadRow::S_i_re, &LoadRow::S_y_re, &LoadRow::S_p_re, &LoadRow::a_re, &LoadRow::b_re},
     {&LoadRow::S_I_re_num1, &LoadRow::S_I_re_den1, &LoadRow::S_I_re_num2, &LoadRow::S_I_re_den2,
      &LoadRow::S_P_re_num, &LoadRow::S_P_re_den, &LoadRow::S_Y_re_num1, &LoadRow::S_Y_re_den1,
      &LoadRow::S_Y_re_num2, &LoadRow::S_Y_re_den2, &LoadRow::p0_num, &LoadRow::p0_den}},
    {{&LoadRow::S_i_im, &LoadRow::S_y_im, &LoadRow::S_p_im, &LoadRow::a_im, &LoadRow::b_im},
     {&LoadRow::S_I_im_num1, &LoadRow::S_I_im_den1, &LoadRow::S_I_im_num2, &LoadRow::S_I_im_den2,
      &LoadRow::S_P_im_num, &LoadRow::S_P_im_den, &LoadRow::S_Y_im_num1, &LoadRow::S_Y_im_den1,
      &LoadRow::S_Y_im_num2, &LoadRow::S_Y_im_den2, &LoadRow::q0_num, &LoadRow::q0_den}}};

LoadPart loadPart(const LoadRow& r, bool im) {
    const LoadPartFields& f = kLoadParts[im ? 1 : 0];
    LoadPart p = {
        r.*f.data[0], r.*f.data[1], r.*f.data[2], r.*f.data[3], r.*f.data[4], {}, {}, {}, {}};
    for (int k = 0; k < 4; ++k) p.S_I[k] = r.*f.texts[k];
    for (int k = 0; k < 2; ++k) p.S_P[k] = r.*f.texts[4 + k];
    for (int k = 0; k < 4; ++k) p.S_Y[k] = r.*f.texts[6 + k];
    for (int k = 0; k < 2; ++k) p.power[k] = r.*f.texts[10 + k];
    return p;
}

double constantCurrent(const LoadRow& r, const LoadPart& p) {
    const double shifted = divide(par(p.S_p) * par(p.a), p.S_I[0], par(r.v_0), p.S_I[1]);
    return divide(par(p.S_i) + shifted, p.S_I[2], par(r.S_b), p.S_I[3]);
}

double constantPower(const LoadRow& r, const LoadPart& p) {
    return divide(par(p.S_p) * ((1.0 - par(p.b)) - par(p.a)), p.S_P[0], par(r.S_b), p.S_P[1]);
}

double constantAdmittance(const LoadRow& r, const LoadPart& p) {
    const double v = par(r.v_0);
    const double shifted = divide(par(p.b) * par(p.S_p), p.S_Y[0], v * v, p.S_Y[1]);
    return divide(par(p.S_y) + shifted, p.S_Y[2], par(r.S_b), p.S_Y[3]);
}

// Pn or Qn: the power at v_0 in W or var.
double powerAtStart(const LoadRow& r, const LoadPart& p) {
    const double v = par(r.v_0);
    return (v * par(p.S_i) + (v * v) * par(p.S_y)) + par(p.S_p);
}

double loadCurrent(const LoadRow& r, bool imaginary) {
    const double v = par(r.v_0);
    const double angle = par(r.angle_0);
    const double Pn = powerAtStart(r, loadPart(r, false));
    const double Qn = powerAtStart(r, loadPart(r, true));
    const double vi = v * std::sin(angle);
    const double vr = v * std::cos(angle);
    const double numerator = imaginary ? v * (Pn * std::sin(angle) - Qn * std::cos(angle))
                                       : v * (Pn * std::cos(angle) + Qn * std::sin(angle));
    const double denominator = par(r.S_b) * (vi * vi + vr * vr);
    return imaginary ? divide(numerator, r.ii0_num, denominator, r.ii0_den)
                     : divide(numerator, r.ir0_num, denominator, r.ir0_den);
}

double evaluateLoad(const LoadRow& r, int kind) {
    const bool im = kind % 2 == 1;
    switch (kind) {
        case kS_I_re:
        case kS_I_im: return constantCurrent(r, loadPart(r, im));
        case kS_P_re:
        case kS_P_im: return constantPower(r, loadPart(r, im));
        case kS_Y_re:
        case kS_Y_im: return constantAdmittance(r, loadPart(r, im));
        case kP0:
        case kQ0: {
            const LoadPart p = loadPart(r, kind == kQ0);
            return divide(powerAtStart(r, p), p.power[0], par(r.S_b), p.power[1]);
        }
        case kVr0: return par(r.v_0) * std::cos(par(r.angle_0));
        case kVi0: return par(r.v_0) * std::sin(par(r.angle_0));
        default: return loadCurrent(r, kind == kIi0);
    }
}

int loadReads(const LoadRow& r, int kind, ParameterIndex* out) {
    int n = 0;
    auto add = [&](ParameterIndex p) { out[n++] = p; };
    const bool im = kind % 2 == 1;
    const LoadPart p = loadPart(r, im);
    switch (kind) {
        case kS_I_re:
        case kS_I_im: add(p.S_i), add(p.S_p), add(p.a), add(r.v_0), add(r.S_b); break;
        case kS_P_re:
        case kS_P_im: add(p.S_p), add(p.a), add(p.b), add(r.S_b); break;
        case kS_Y_re:
        case kS_Y_im: add(p.S_y), add(p.S_p), add(p.b), add(r.v_0), add(r.S_b); break;
        case kP0:
        case kQ0: {
            const LoadPart q = loadPart(r, kind == kQ0);
            add(q.S_i), add(q.S_y), add(q.S_p), add(r.v_0), add(r.S_b);
            break;
        }
        case kVr0:
        case kVi0: add(r.v_0), add(r.angle_0); break;
        default:
            add(r.S_i_re), add(r.S_y_re), add(r.S_p_re), add(r.S_i_im), add(r.S_y_im),
                add(r.S_p_im);
            add(r.v_0), add(r.angle_0), add(r.S_b);
    }
    return n;
}

// ---------------------------------------------------------------------------
// Two-winding transformers. CW selects how the ratios are given (1: per
// unit, 3: in volts on the nominal voltages, otherwise in volts on the bus
// bases), CZ how the impedance is given (1: system base, otherwise the
// winding's nominal power).
// ---------------------------------------------------------------------------

using TransformerRow = transformer_bindings_row;

enum TransformerKind {
    kVNOM1_int,
    kVNOM2_int,
    kT1,
    kT2,
    kR,
    kX,
    kXeq_re,
    kXeq_im,
    kT_re,
    kT_im,
    kTransformerKinds
};

constexpr ParameterIndex TransformerRow::*kTransformerTargets[kTransformerKinds] = {
    &TransformerRow::VNOM1_int, &TransformerRow::VNOM2_int, &TransformerRow::T1,
    &TransformerRow::T2,        &TransformerRow::r,         &TransformerRow::x,
    &TransformerRow::xeq_re,    &TransformerRow::xeq_im,    &TransformerRow::t_re,
    &TransformerRow::t_im};

// The nominal voltage of a winding, its bus base where none is given.
double nominal(ParameterIndex VNOM, ParameterIndex VB) {
    const double v = par(VNOM);
    return std::fabs(v) < kSmall ? par(VB) : v;
}

// T1 or T2: the winding's ratio in per unit.
double windingRatio(const TransformerRow& r, bool second) {
    const double CW = par(r.CW);
    const ParameterIndex t = second ? r.t2 : r.t1;
    const ParameterIndex VB = second ? r.VB2 : r.VB1;
    if (CW == 1.0) return par(t);
    if (CW == 3.0) {
        const double n = nominal(second ? r.VNOM2 : r.VNOM1, VB) * par(t);
        return second ? divide(n, r.T2_num3, par(VB), r.T2_den3)
                      : divide(n, r.T1_num3, par(VB), r.T1_den3);
    }
    return second ? divide(par(t), r.T2_num, par(VB), r.T2_den)
                  : divide(par(t), r.T1_num, par(VB), r.T1_den);
}

// r or x on the system base.
double impedance(const TransformerRow& r, bool reactance) {
    if (par(r.CZ) == 1.0) return par(reactance ? r.X : r.R);
    return reactance ? divide(par(r.X) * par(r.S_b), r.x_num, par(r.S_n), r.x_den)
                     : divide(par(r.S_b) * par(r.R), r.r_num, par(r.S_n), r.r_den);
}

// The complex ratio's magnitude t1 / t2 in the form CW gives.
double ratio(const TransformerRow& r) {
    const double CW = par(r.CW);
    if (CW == 1.0) return divide(par(r.t1), r.t_num1, par(r.t2), r.t_den1);
    if (CW == 3.0) {
        const double n = (nominal(r.VNOM1, r.VB1) * par(r.t1)) * par(r.VB2);
        const double d = (par(r.VB1) * nominal(r.VNOM2, r.VB2)) * par(r.t2);
        return divide(n, r.t_num3, d, r.t_den3);
    }
    return divide(par(r.t1) * par(r.VB2), r.t_num, par(r.t2) * par(r.VB1), r.t_den);
}

double evaluateTransformer(const TransformerRow& r, int kind) {
    switch (kind) {
        case kVNOM1_int: return nominal(r.VNOM1, r.VB1);
        case kVNOM2_int: return nominal(r.VNOM2, r.VB2);
        case kT1: return windingRatio(r, false);
        case kT2: return windingRatio(r, true);
        case kR: return impedance(r, false);
        case kX: return impedance(r, true);
        case kXeq_re:
        case kXeq_im: {
            const double z = impedance(r, kind == kXeq_im);
            const double t = std::fabs(windingRatio(r, true));
            return z * (t * t);
        }
        default: {
            const double m = ratio(r);
            return m * (kind == kT_im ? std::sin(par(r.ANG1)) : std::cos(par(r.ANG1)));
        }
    }
}

int transformerReads(const TransformerRow& r, int kind, ParameterIndex* out) {
    int n = 0;
    auto add = [&](ParameterIndex p) { out[n++] = p; };
    auto ratioOf = [&](bool second) {
        add(r.CW);
        add(second ? r.t2 : r.t1), add(second ? r.VNOM2 : r.VNOM1), add(second ? r.VB2 : r.VB1);
    };
    auto impedanceOf = [&](bool reactance) {
        add(r.CZ), add(reactance ? r.X : r.R), add(r.S_b), add(r.S_n);
    };
    switch (kind) {
        case kVNOM1_int: add(r.VNOM1), add(r.VB1); break;
        case kVNOM2_int: add(r.VNOM2), add(r.VB2); break;
        case kT1:
        case kT2: ratioOf(kind == kT2); break;
        case kR:
        case kX: impedanceOf(kind == kX); break;
        case kXeq_re:
        case kXeq_im:
            impedanceOf(kind == kXeq_im);
            ratioOf(true);
            break;
        default:
            add(r.CW), add(r.t1), add(r.t2), add(r.VNOM1), add(r.VNOM2), add(r.VB1), add(r.VB2);
            add(r.ANG1);
    }
    return n;
}

}  // namespace

void checkBranchImpedances() {
    for (const branch_impedances_row& b : branch_impedances) {
        const double R = par(b.R);
        const double X = par(b.X);
        // hypot neither underflows nor overflows; NaN is left to the solvers.
        if (std::hypot(R, X) < kLeastSeriesImpedance)
            raiseDivisionByZero(R, b.numeratorText, R * R + X * X, b.denominatorText);
    }
}

const Family kLoads = {
    "constant loads", [] { return load_bindings_count * kLoadKinds; },
    [](std::size_t i) { return load_bindings[i / kLoadKinds].*kLoadTargets[i % kLoadKinds]; },
    [](std::size_t i, ParameterIndex* out) {
        return loadReads(load_bindings[i / kLoadKinds], static_cast<int>(i % kLoadKinds), out);
    },
    [](std::size_t i) {
        return evaluateLoad(load_bindings[i / kLoadKinds], static_cast<int>(i % kLoadKinds));
    }};

const Family kTransformers = {
    "two-winding transformers", [] { return transformer_bindings_count * kTransformerKinds; },
    [](std::size_t i) {
        return transformer_bindings[i / kTransformerKinds].*
               kTransformerTargets[i % kTransformerKinds];
    },
    [](std::size_t i, ParameterIndex* out) {
        return transformerReads(transformer_bindings[i / kTransformerKinds],
                                static_cast<int>(i % kTransformerKinds), out);
    },
    [](std::size_t i) {
        return evaluateTransformer(transformer_bindings[i / kTransformerKinds],
                                   static_cast<int>(i % kTransformerKinds));
    }};

}  // namespace ieee14::bindings
