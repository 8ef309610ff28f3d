// The single-phase lines of the network: a pi section between the pins p and n
// with the series impedance R + jX and the half shunt admittance G + jB at
// each pin. A line is described by a row with the fields
//   p_vr, p_vi, n_vr, n_vi   the voltages of the buses at p and n (alg)
//   p_ir, p_ii, n_ir, n_ii   the pin currents, into the line (alg)
//   R, X, G, B               the pi-section parameters (param)
//   t_open, t_close          the interval in which the line is open (double)
#pragma once

#include "model/ieee14/src/setup/ModelAccess.h"
#include "runtime/equations/TimeEvents.h"

namespace ieee14 {

enum class LineEnd { n, p };

// One of the four residuals of a line: the voltage drop seen from `end`,
// imaginary or real part, V_k - V_o - Z (I_k - Y V_k) with k the pin of the
// equation and o the other pin. While the line is open (time >= t_open and
// time < t_close; both relations are evaluated every time) it is the pin's
// current component instead.
template <class Line>
double lineResidual(const Line& line, LineEnd end, bool imaginary) {
    const bool opened = timeGreaterOrEqual(line.t_open);
    const bool notClosed = timeLess(line.t_close);
    const bool atN = end == LineEnd::n;
    const double ir = var(atN ? line.n_ir : line.p_ir);
    const double ii = var(atN ? line.n_ii : line.p_ii);
    if (opened && notClosed) return imaginary ? ii : ir;
    const double vr = var(atN ? line.n_vr : line.p_vr);
    const double vi = var(atN ? line.n_vi : line.p_vi);
    const double otherVr = var(atN ? line.p_vr : line.n_vr);
    const double otherVi = var(atN ? line.p_vi : line.n_vi);
    const double R = var(line.R), X = var(line.X), G = var(line.G), B = var(line.B);
    // The series current I_k - Y V_k: imaginary part a, real part b.
    const double a = (ii - vr * B) - vi * G;
    const double b = (ir + vi * B) - vr * G;
    if (imaginary) return ((vi - otherVi) - R * a) - X * b;
    return ((vr + X * a) - R * b) - otherVr;
}

}  // namespace ieee14
