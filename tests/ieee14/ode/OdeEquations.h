// The model's equations of the continuous-simulation blocks, written out
// independently of the block routines, for the tests to compare with.
#pragma once

#include <cmath>

#include "model/ieee14/src/functions/QuadraticSaturation.h"

namespace ode_equations {

// A limiter: upper limit first, both tests strict.
inline double clip(double u, double uMax, double uMin) {
    return u > uMax ? uMax : u < uMin ? uMin : u;
}
// A lag's output limits: below outMax, then above outMin.
inline double clamp(double v, double outMax, double outMin) {
    const double m = outMax >= v ? v : outMax;
    return m >= outMin ? m : outMin;
}
// A lag's output: K u while |T| <= 2^-53, else its state.
inline double lag(double T, double K, double u, double state) {
    return std::fabs(T) <= 0x1p-53 ? K * u : state;
}
// The coefficient of a lag's state equation: 1000.0 for T < 2^-53, else T.
inline double lagCoefficient(double T) {
    return T < 0x1p-53 ? 1000.0 : T;
}
// The scale of a transfer function's state.
inline double endDivisor(double a1, double a2) {
    return a2 > 1.1102230246251565e-14 * std::sqrt(a1 * a1 + a2 * a2) ? a2 : 1.0;
}
// The output of (b1 s + b2) / (a1 s + a2) with the scaled state x.
inline double transfer(double a1, double a2, double b1, double b2, double x, double u) {
    return (b1 * u) / a1 + (x * (b2 - (b1 * a2) / a1)) / endDivisor(a1, a2);
}
// The derivative of its scaled state.
inline double transferRate(double a1, double a2, double x, double u) {
    return (endDivisor(a1, a2) * u - a2 * x) / a1;
}
// A washout's output: its input while |T| < 2^-53, else the transfer function's.
inline double washout(double T, double u, double y) {
    return std::fabs(T) < 0x1p-53 ? u : y;
}
// A lead-lag's output: K u while |T1 - T2| < 2^-53, else the transfer function's.
inline double leadLag(double T1, double T2, double K, double u, double y) {
    return std::fabs(T1 - T2) < 0x1p-53 ? K * u : y;
}
// The saturation curves (the model's sound rule).
inline double exciterSaturation(double u, double E1, double SE1, double E2, double SE2) {
    return ieee14::exciterQuadraticSaturation(u, E1, SE1, E2, SE2,
                                              {{"", "", ""}, "", "", "", "", "", ""});
}
inline double machineSaturation(double x, double S10, double S12) {
    return ieee14::machineQuadraticSaturation(x, S10, S12, {{"", "", ""}, "", "", "", ""});
}

}  // namespace ode_equations
