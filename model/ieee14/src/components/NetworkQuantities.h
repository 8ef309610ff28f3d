// Quantities of the network's phasors as every partition of the equations
// forms them: the angle and magnitude of a voltage or current, the power that
// a component draws from its bus or delivers into it, and the power flows at
// the two ends of a line.
//
// Voltages and currents are per unit; a pin current is counted into the
// component. Every formula is evaluated in the order written, each product
// rounded before it is added (the build has no contraction), so that all
// callers get the same bits. Header only and allocation free.
#pragma once

#include <cmath>

#include "Kernel/c_runtime/CheckedMath.h"

namespace ieee14 {

// A complex value re + j im.
struct Phasor {
    double re;
    double im;
};

// The angle of the phasor in radians, atan2(im, re) (the imaginary part
// first; the signed zeros decide between pi and -pi).
inline double phasorAngle(Phasor x) {
    return std::atan2(x.im, x.re);
}

// Degrees per radian: the double nearest to 180 / pi.
inline constexpr double kDegreesPerRadian = 57.29577951308232;

// An angle in degrees for display, one multiplication of the radians by
// kDegreesPerRadian (180 * angle / pi would round differently).
inline double displayAngle(double radians) {
    return kDegreesPerRadian * radians;
}

// The magnitude sqrt(first * first + second * second), the root checked with
// `text` (the square of `first` is formed first). The two parts may be given
// in either order; the sum of two squares never fails the check, a NaN passes.
inline double phasorMagnitude(double first, double second, const char* text) {
    const double squares = first * first + second * second;
    return checkedSqrt(&squares, text);
}

// The power that a component draws from its bus, V conj(I): active part
// ir vr + ii vi, reactive part ir vi - ii vr. (A shunt bus's complex power,
// written vi ii + vr ir and vi ir - vr ii, is the same value bit for bit:
// two-operand sums and products commute exactly.)
inline double drawnActivePower(Phasor v, Phasor i) {
    return i.re * v.re + i.im * v.im;
}
inline double drawnReactivePower(Phasor v, Phasor i) {
    return i.re * v.im - i.im * v.re;
}

// The power that a component delivers into its bus, -V conj(I): active part
// (ir * -1.0) vr - ii vi, reactive part ii vr - ir vi. The sign comes from the
// factor -1.0 and from the order of the difference, not from negating a
// result, which decides the sign of a zero.
inline double deliveredActivePower(Phasor v, Phasor i) {
    return (i.re * -1.0) * v.re - i.im * v.im;
}
inline double deliveredReactivePower(Phasor v, Phasor i) {
    return i.im * v.re - i.re * v.im;
}

// The flows of a line with the base power S_b (V.A): at its p end (the bus of
// the first number in its name) P12 + j Q12 = S_b V_p conj(I_p), at its n end
// P21 + j Q21 = -S_b V_n conj(I_n), each the per-unit value times S_b.
inline double lineSendingActivePower(Phasor vp, Phasor ip, double S_b) {
    return drawnActivePower(vp, ip) * S_b;
}
inline double lineSendingReactivePower(Phasor vp, Phasor ip, double S_b) {
    return drawnReactivePower(vp, ip) * S_b;
}
inline double lineReceivingActivePower(Phasor vn, Phasor in, double S_b) {
    return deliveredActivePower(vn, in) * S_b;
}
inline double lineReceivingReactivePower(Phasor vn, Phasor in, double S_b) {
    return deliveredReactivePower(vn, in) * S_b;
}

}  // namespace ieee14
