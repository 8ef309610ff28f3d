// The control blocks of the model's controllers as the equations evaluate
// them: the homotopy blend of a limiter, the time-constant tests of washouts
// and lags, and the first-order transfer functions in their scaled state form
// (x_scaled = scale * x, the scale being a[2] unless a[2] is negligible
// against the denominator's size).
//
// Header only and allocation free. Checked operations carry the texts that the
// caller keeps with its instance.
#pragma once

#include <cmath>

#include "Kernel/c_runtime/CheckedMath.h"
#include "model/ieee14/src/functions/ModelConstants.h"

namespace ieee14 {

// a[2] must exceed this (100 * 2^-53) times |(a[1], a[2])| to scale the state.
inline constexpr double kTransferScaleThreshold = 100.0 * kSmall;  // 1.1102230246251565e-14
// The coefficient of a lag's state equation whose time constant vanishes.
inline constexpr double kVanishedLagCoefficient = 1000.0;

// ---------------------------------------------------------------------------
// Limiters
// ---------------------------------------------------------------------------

// u held between uMin and uMax; the upper limit is tested first, both tests
// are strict, so a NaN limit or input never limits.
inline double limited(double u, double uMax, double uMin) {
    if (u > uMax) return uMax;
    if (uMin > u) return uMin;
    return u;
}

// A limiter under homotopy: its input itself at lambda 0 (-0 included), else
// lambda * limited + (1 - lambda) * input, the two products formed first.
inline double limiterBlend(double lambda, double u, double uMax, double uMin) {
    if (lambda == 0.0) return u;
    return lambda * limited(u, uMax, uMin) + (1.0 - lambda) * u;
}

// ---------------------------------------------------------------------------
// Time-constant tests (a NaN time constant is never vanishing)
// ---------------------------------------------------------------------------

// Washouts (derivative lags), and lead-lags on T1 - T2: |T| < 2^-53.
inline bool vanishingTimeConstant(double T) {
    return std::fabs(T) < kSmall;
}
// First-order lags, for their output: |T| <= 2^-53.
inline bool vanishingLagTimeConstant(double T) {
    return std::fabs(T) <= kSmall;
}
// First-order lags, for the coefficient of their state equation: the signed
// T < 2^-53 (so a negative time constant is replaced too).
inline bool replacedLagTimeConstant(double T) {
    return T < kSmall;
}

// The coefficient of a lag's state equation: 1000.0 where its time constant
// is replaced, else the time constant.
inline double lagCoefficient(bool replaced, double T) {
    return replaced ? kVanishedLagCoefficient : T;
}

// The right-hand side K u - state of a lag's state equation, the product
// formed first.
inline double lagDerivativeRhs(double K, double u, double state) {
    return K * u - state;
}

// ---------------------------------------------------------------------------
// Limits of a lag's output
// ---------------------------------------------------------------------------

// The two relations after which a lag with output limits puts its state back
// on a limit (upper: outMax, lower: outMin), both strict, false for NaN:
// the state lies beyond the limit,
inline bool lagBeyondLimit(bool upper, double state, double limit) {
    return upper ? state > limit : limit > state;
}
// and the lag drives it further out: K u - state < 0.0 (upper) or > 0.0.
inline bool lagDrivenOutward(bool upper, double K, double u, double state) {
    const double towards = K * u - state;
    return upper ? towards < 0.0 : towards > 0.0;
}

// v held below outMax, then above outMin: m = v where outMax >= v, else
// outMax; the result m where m >= outMin, else outMin. So a NaN v gives
// outMax (or outMin below it), and outMax below outMin gives outMin.
inline double lagOutputLimited(double v, double outMax, double outMin) {
    const double m = outMax >= v ? v : outMax;
    return m >= outMin ? m : outMin;
}

// ---------------------------------------------------------------------------
// First-order transfer functions a[1] s + a[2] in scaled state form
// ---------------------------------------------------------------------------

// Whether the state is scaled by a[2]: a[2] > 100 * 2^-53 * sqrt(a[1]^2 + a[2]^2),
// the squares plain products and the root checked with sqrtText.
inline bool transferStateScaled(double a1, double a2, const char* sqrtText) {
    const double squares = a1 * a1 + a2 * a2;
    return a2 > kTransferScaleThreshold * checkedSqrt(&squares, sqrtText);
}

// The scale of the state: a[2] when scaled, else 1.0.
inline double transferScale(bool scaled, double a2) {
    return scaled ? a2 : 1.0;
}

// Right-hand side of the state equation a[1] der(x_scaled) = scale u - a[2] x_scaled.
inline double transferDerivativeRhs(double scale, double u, double a2, double xScaled) {
    return scale * u - a2 * xScaled;
}

// A transfer function (b[1] s + b[2]) / (a[1] s + a[2]): its operands and the
// texts of its checked divisions.
struct LeadLag {
    double a1, a2, b1, b2;
    double scale;
    double xScaled;
};
struct LeadLagTexts {
    const char* ratioNumerator;  // "<a[2]> * <b[1]>"
    const char* a1;              // "<a[1]>"
    const char* stateNumerator;  // "(<b[2]> - <a[2]> * <b[1]> / <a[1]>) * <x_scaled[1]>"
    const char* scale;           // the scale's if-expression
};

// The output y = (b[1] u) / a[1] + (x_scaled (b[2] - (b[1] a[2]) / a[1])) / scale;
// the divisions in the order b[1] a[2] / a[1], b[1] u / a[1], state term / scale.
inline double leadLagOutput(const LeadLag& f, double u, const LeadLagTexts& texts,
                            const char* inputNumeratorText) {
    const double input = u * f.b1;
    const double ratioNumerator = f.b1 * f.a2;
    const double ratio = checkedDivision(&ratioNumerator, texts.ratioNumerator, &f.a1, texts.a1);
    const double stateNumerator = f.xScaled * (f.b2 - ratio);
    const double inputTerm = checkedDivision(&input, inputNumeratorText, &f.a1, texts.a1);
    const double stateTerm =
        checkedDivision(&stateNumerator, texts.stateNumerator, &f.scale, texts.scale);
    return inputTerm + stateTerm;
}

// The output equation solved for the input, multiplied through by a[1]: the
// right-hand side a[1] (y - (x_scaled (b[2] - (b[1] a[2]) / a[1])) / scale) of
// b[1] u = ..., for the output y.
inline double leadLagInputRhs(const LeadLag& f, double y, const LeadLagTexts& texts) {
    const double ratioNumerator = f.b1 * f.a2;
    const double ratio = checkedDivision(&ratioNumerator, texts.ratioNumerator, &f.a1, texts.a1);
    const double stateNumerator = f.xScaled * (f.b2 - ratio);
    const double stateTerm =
        checkedDivision(&stateNumerator, texts.stateNumerator, &f.scale, texts.scale);
    return f.a1 * (y - stateTerm);
}

}  // namespace ieee14
