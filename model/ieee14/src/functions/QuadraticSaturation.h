// The quadratic saturation of the full generators' machines and of every
// exciter: S(x) = B (x - A)^2 / x above the knee A, 0 at and below it, the
// curve through two given points.
//
// The shape coefficient a = sqrt(first point / second point) is taken when the
// second point's factor is non-zero (greater or less than 0; a NaN counts as
// zero) and is 0.0 otherwise, which removes the saturation. Every equation
// that forms this saturation uses these functions, so that the initial
// operating point is a rest point of the dynamic equations.
//
// The checked operations run in the order written below and carry the texts
// that the calling equation passes, so each site reports its own failure.
#ifndef GRIDSIM_MODEL_IEEE14_FUNCTIONS_QUADRATICSATURATION_H
#define GRIDSIM_MODEL_IEEE14_FUNCTIONS_QUADRATICSATURATION_H

#include <cmath>

#include "Kernel/c_runtime/CheckedMath.h"
#include "model/ieee14/src/functions/ModelConstants.h"

namespace ieee14 {

// Texts of the shape coefficient: its checked division and checked root.
struct SaturationShapeTexts {
    const char* numerator;
    const char* denominator;
    const char* root;  // the text of the quotient
};

// sqrt(numerator / denominator) when secondFactor is non-zero, else 0.0.
inline double saturationShape(double numerator, double denominator, double secondFactor,
                              const SaturationShapeTexts& texts) {
    if (!(secondFactor > 0.0 || secondFactor < 0.0)) return 0.0;
    const double quotient =
        checkedDivision(&numerator, texts.numerator, &denominator, texts.denominator);
    return checkedSqrt(&quotient, texts.root);
}

// Machine: saturation factors S10 at 1.0 pu and S12 at 1.2 pu;
// a = sqrt(S10 / (1.2 S12)) when S12 is non-zero.
// Texts, for gen2_1_25dc: "gen2_1_25dc.machine.S10",
// "1.2 * gen2_1_25dc.machine.S12",
// "gen2_1_25dc.machine.S10 / (1.2 * gen2_1_25dc.machine.S12)".
inline double machineSaturationShape(double S10, double S12, const SaturationShapeTexts& texts) {
    return saturationShape(S10, 1.2 * S12, S12, texts);
}

// Exciter: points (E1, SE1) and (E2, SE2); a = sqrt(E1 SE1 / (E2 SE2)) when
// SE2 is non-zero (a zero E2 with a non-zero SE2 fails in the division).
// Texts, for gen2_1_25dc with p = "gen2_1_25dc.exciter.rotatingExciter.se1.":
// "<p>SE1 * <p>E1", "<p>E2 * <p>SE2", "<p>E1 * (<p>SE1 / (<p>E2 * <p>SE2))".
inline double exciterSaturationShape(double E1, double SE1, double E2, double SE2,
                                     const SaturationShapeTexts& texts) {
    return saturationShape(E1 * SE1, SE2 * E2, SE2, texts);
}

// Texts of the machine's whole curve.
struct MachineSaturationTexts {
    SaturationShapeTexts shape;
    const char* offsetNumerator;    // the constant 1.2 - 1.0, "0.2"
    const char* offsetDenominator;  // -1.0 + a
    const char* valueNumerator;     // the product ((u u) (v v)) S12 1.2
    const char* valueDenominator;   // the flux x
};

// The machine's saturation at the flux magnitude x, through (1.0, S10) and
// (1.2, S12):
//   0 when S10 is zero or x <= 0 (nothing else evaluated);
//   c = 0.19999999999999996 / (-1.0 + a) (checked); knee A = 1.2 + c;
//   0 when x <= A;
//   otherwise ((u u) (v v)) S12 1.2 / x (checked), u = (x - 1.2) - c,
//   v = 5.000000000000001 + a / -0.19999999999999996.
inline double machineQuadraticSaturation(double x, double S10, double S12,
                                         const MachineSaturationTexts& texts) {
    if (!(S10 > 0.0 || S10 < 0.0) || x <= 0.0) return 0.0;
    const double a = machineSaturationShape(S10, S12, texts.shape);
    const double span = 0.19999999999999996;  // 1.2 - 1.0
    const double shifted = -1.0 + a;
    const double c =
        checkedDivision(&span, texts.offsetNumerator, &shifted, texts.offsetDenominator);
    if (x <= 1.2 + c) return 0.0;
    const double u = (x - 1.2) - c;
    const double v = 5.000000000000001 + a / -0.19999999999999996;
    const double numerator = ((u * u) * (v * v)) * S12 * 1.2;
    return checkedDivision(&numerator, texts.valueNumerator, &x, texts.valueDenominator);
}

// Texts of the exciter's whole curve.
struct ExciterSaturationTexts {
    SaturationShapeTexts shape;
    const char* kneeNumerator;     // E2 - E1
    const char* kneeDenominator;   // -1.0 + a
    const char* scaleNumerator;    // -1.0 + a
    const char* scaleDenominator;  // E1 - E2
    const char* valueNumerator;    // the product P B
    const char* valueDenominator;  // the exciter output u
};

// The exciter's saturation factor at the output u, through (E1, SE1) and
// (E2, SE2):
//   0 when SE1 is zero or u <= 0 (nothing else evaluated);
//   q = (E2 - E1) / (-1.0 + a) (checked); knee A = E2 + q; 0 when A >= u;
//   B = 0 when |E1 - E2| < 2^-53, else (E2 (r r)) SE2 with
//   r = (-1.0 + a) / (E1 - E2) (checked);
//   result (P B) / u (checked), P = d d, d = (u - E2) - q.
inline double exciterQuadraticSaturation(double u, double E1, double SE1, double E2, double SE2,
                                         const ExciterSaturationTexts& texts) {
    if (!(SE1 > 0.0 || SE1 < 0.0) || u <= 0.0) return 0.0;
    const double a = exciterSaturationShape(E1, SE1, E2, SE2, texts.shape);
    const double shifted = -1.0 + a;
    const double rise = E2 - E1;
    const double q = checkedDivision(&rise, texts.kneeNumerator, &shifted, texts.kneeDenominator);
    if (E2 + q >= u) return 0.0;
    const double d = (u - E2) - q;
    const double P = d * d;
    double B = 0.0;
    if (!(std::fabs(E1 - E2) < kSmall)) {
        const double fall = E1 - E2;
        const double r =
            checkedDivision(&shifted, texts.scaleNumerator, &fall, texts.scaleDenominator);
        B = (E2 * (r * r)) * SE2;
    }
    const double numerator = P * B;
    return checkedDivision(&numerator, texts.valueNumerator, &u, texts.valueDenominator);
}

}  // namespace ieee14

#endif
