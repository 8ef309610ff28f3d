// Admittance coefficients of the three-phase transformer transformer_MT1.
//
// The sixteen complex coefficients of the {1, 32} row, with t = tap,
// y = 1/(R + jX), ys = y/t and the phase shift phi of the connection:
//   A   = y/t^2
//   MBk = -(y/(3t)) e^(-j phi) (1, a, a^2)k
//   Ck  = -(y/t) e^(j phi) (1, a^2, a)k
//   D   = the 3x3 block between the phases.
//
// Every matrix of the builders is of the form T diag(m0, m1, m2) T^-1 (T the
// sequence transformation), so the finite-sequence model (ModelType 1) is
// worked out on the three sequence values. Its series paths
//   Yshtm2 = (I - P1) inv(inv(Yabcnrt + Yshtk) + inv(Yser))
// are series combinations per sequence, a b / (a + b), taken as the limit 0
// where one branch is exactly zero (a delta or an ungrounded star blocks the
// zero sequence of Yser; a zero Norton admittance opens its sequence). A zero
// sum of two non-zero branches is a series resonance and fails as a division
// by zero.
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "Kernel/c_runtime/BaseArray.h"
#include "Kernel/c_runtime/CheckedMath.h"
#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "model/ieee14/src/functions/Complex.h"
#include "model/ieee14/src/functions/ModelConstants.h"
#include "model/ieee14/src/functions/ModelFunctions.h"

namespace ieee14 {
namespace {

enum class Wiring { YgYg, DD_YY, DYg, YgD, DY_YD, YYg, YgY };

// A matrix alpha I + beta P0 (P0: every element 1/3), held as its diagonal
// and off-diagonal element.
struct Circulant {
    Cx diag;
    Cx off;
};

inline Circulant operator+(Circulant a, Circulant b) {
    return {a.diag + b.diag, a.off + b.off};
}

// The three sequence values (zero, positive, negative) of T diag(m) T^-1.
struct Sequence {
    Cx m[3];
};

inline Cx division(Cx num, Cx den, const char* const texts[4]) {
    const double modulus = den.re * den.re + den.im * den.im;
    const double re = num.re * den.re + num.im * den.im;
    const double im = num.im * den.re - num.re * den.im;
    return {checkedDivision(&re, texts[0], &modulus, texts[1]),
            checkedDivision(&im, texts[2], &modulus, texts[3])};
}

// The quantities every builder starts from. The first two divisions are the
// builder's own (they fail first on a zero tap or a zero impedance).
struct Leakage {
    Cx first;  // the builder's first quotient pair: factor * ys
    Cx y;      // 1/(R + jX)
    Cx ys;     // y/t
    double invTap;
};

struct FirstQuotient {
    double factor;
    const char* texts[4];
};

// ys itself (Yg-Yg), two thirds of ys (the diagonal of ys (I - P0)) and
// ys/sqrt(3) (the thirty-degree couplings of the delta connections).
const FirstQuotient kFirstYs = {1.0, {"R", "tap * (R ^ 2 + X ^ 2)", "-X", "tap * (R ^ 2 + X ^ 2)"}};
const FirstQuotient kFirstTwoThirds = {0.6666666666666666,
                                       {"R * 0.666666666666667", "(R ^ 2 + X ^ 2) * tap",
                                        "-X * 0.666666666666667", "(R ^ 2 + X ^ 2) * tap"}};
const FirstQuotient kFirstRoot3 = {0.5773502691896258,
                                   {"R * 0.577350269189626", "(R ^ 2 + X ^ 2) * tap",
                                    "-X * 0.577350269189626", "(R ^ 2 + X ^ 2) * tap"}};

Leakage leakage(const FirstQuotient& first, double X, double R, double tap) {
    const double z2 = R * R + X * X;
    Leakage l;
    {
        const double re = R * first.factor;
        const double im = -(X * first.factor);
        const double den = first.factor == 1.0 ? tap * z2 : z2 * tap;
        // An impedance too small to be a network element fails as a zero
        // one (hypot neither underflows nor overflows; NaN divides on).
        if (std::hypot(R, X) < kLeastSeriesImpedance)
            raiseDivisionByZero(re, first.texts[0], den, first.texts[1]);
        l.first = {checkedDivision(&re, first.texts[0], &den, first.texts[1]),
                   checkedDivision(&im, first.texts[2], &den, first.texts[3])};
    }
    const double minusX = -X;
    l.y = {checkedDivision(&R, "R", &z2, "R ^ 2 + X ^ 2"),
           checkedDivision(&minusX, "-X", &z2, "R ^ 2 + X ^ 2")};
    const double one = 1.0;
    l.invTap = checkedDivision(&one, "1.0", &tap, "tap");
    l.ys = first.factor == 1.0 ? l.first : l.invTap * l.y;
    return l;
}

// e^(j phi) of the connection: +30 degrees for D-Yg, -30 for Yg-D, D-Y, Y-D.
constexpr Cx kShiftPlus30{0.8660254037844386, 0.5};
constexpr Cx kShiftMinus30{0.8660254037844386, -0.5};
// e^(-j phi)/sqrt(3) for the same shifts.
constexpr Cx kCouplingPlus30{0.5, -0.28867513459481287};
constexpr Cx kCouplingMinus30{0.5, 0.28867513459481287};

void store(double* row, int column, Cx value) {
    row[column] = value.re;
    row[column + 1] = value.im;
}

// A, MB1..MB3 and C1..C3.
void storeCouplings(Wiring w, const Leakage& l, double* row) {
    store(row, kCoefA, l.invTap * l.ys);
    Cx mb1;
    Cx c1;
    if (w == Wiring::DYg || w == Wiring::YgD || w == Wiring::DY_YD) {
        const bool plus = w == Wiring::DYg;
        mb1 = -(l.first * (plus ? kCouplingPlus30 : kCouplingMinus30));
        c1 = -(l.ys * (plus ? kShiftPlus30 : kShiftMinus30));
    } else {
        mb1 = {-l.ys.re / 3.0, -l.ys.im / 3.0};
        c1 = -l.ys;
    }
    store(row, kCoefMB1, mb1);
    store(row, kCoefMB1 + 2, kRotation * mb1);
    store(row, kCoefMB1 + 4, kRotation2 * mb1);
    store(row, kCoefC1, c1);
    store(row, kCoefC1 + 2, kRotation2 * c1);
    store(row, kCoefC1 + 4, kRotation * c1);
}

void storeBlock(double* row, Circulant d) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) store(row, kCoefD11 + 2 * (3 * r + c), r == c ? d.diag : d.off);
}

// a^k for k = 0, 1, 2.
Cx rotationPower(int k) {
    if (k == 0) return {1.0, 0.0};
    return k == 1 ? kRotation : kRotation2;
}

// Phase co-ordinates of T diag(m) T^-1: element (r, c) is
// (m0 + a^((c-r) mod 3) m1 + a^((r-c) mod 3) m2) / 3.
void storeBlock(double* row, const Sequence& d) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const Cx sum = (d.m[0] + rotationPower((c - r + 3) % 3) * d.m[1]) +
                           rotationPower((r - c + 3) % 3) * d.m[2];
            store(row, kCoefD11 + 2 * (3 * r + c), {sum.re / 3.0, sum.im / 3.0});
        }
    }
}

// ys (I - P0) with the builder's first quotient (two thirds of ys) on the
// diagonal.
Circulant deltaSeries(const Leakage& l) {
    return {l.first, {-l.ys.re / 3.0, -l.ys.im / 3.0}};
}

Circulant scalar(Cx v) {
    return {v, {0.0, 0.0}};
}
Circulant withoutZeroSequence(Cx v) {
    return {{v.re * 0.6666666666666666, v.im * 0.6666666666666666}, {-v.re / 3.0, -v.im / 3.0}};
}

// The block D of the infinite-sequence model.
Circulant approximateBlock(Wiring w, const Leakage& l) {
    const Cx ratio = {1.0 - l.invTap, 0.0};  // 1 - 1/t
    switch (w) {
        case Wiring::YgYg:  // Yser + Yshtm = ys I + y (1 - 1/t) I
            return scalar(l.ys) + scalar(ratio * l.y);
        case Wiring::DD_YY:  // Yser = ys (I - P0), Yshtm = 0
            return deltaSeries(l);
        case Wiring::YYg: {  // ys (I - P0) + y ((1 - 1/t) I + P0/t)
            const Cx third = {l.y.re * l.invTap / 3.0, l.y.im * l.invTap / 3.0};
            return deltaSeries(l) + Circulant{ratio * l.y + third, third};
        }
        case Wiring::YgY:  // ys (I - P0) + y (1 - 1/t) (I - P0)
            return deltaSeries(l) + withoutZeroSequence(ratio * l.y);
        case Wiring::DYg: return scalar(l.y);
        case Wiring::YgD:
        case Wiring::DY_YD: return withoutZeroSequence(l.y);
    }
    return scalar(l.y);
}

// Texts of the series divisions per sequence (zero, negative).
const char* const kSeriesTexts[2][4] = {
    {"re((Yabcnrt0 + Yshtk0) * Yser0 * conj(Yabcnrt0 + Yshtk0 + Yser0))",
     "abs(Yabcnrt0 + Yshtk0 + Yser0) ^ 2",
     "im((Yabcnrt0 + Yshtk0) * Yser0 * conj(Yabcnrt0 + Yshtk0 + Yser0))",
     "abs(Yabcnrt0 + Yshtk0 + Yser0) ^ 2"},
    {"re((Yabcnrt2 + Yshtk2) * Yser2 * conj(Yabcnrt2 + Yshtk2 + Yser2))",
     "abs(Yabcnrt2 + Yshtk2 + Yser2) ^ 2",
     "im((Yabcnrt2 + Yshtk2) * Yser2 * conj(Yabcnrt2 + Yshtk2 + Yser2))",
     "abs(Yabcnrt2 + Yshtk2 + Yser2) ^ 2"}};

// a b / (a + b); 0 where a branch is exactly zero.
Cx series(Cx a, Cx b, const char* const texts[4]) {
    if (isZero(a) || isZero(b)) return {0.0, 0.0};
    return division(a * b, a + b, texts);
}

// The block D of the finite-sequence model; seqY holds Y0, Y1, Y2.
Sequence sequenceBlock(Wiring w, const Leakage& l, const Cx seqY[3]) {
    const Cx zero = {0.0, 0.0};
    const Cx tapSide = (l.invTap - 1.0) * l.ys;   // ys (1/t - 1)
    const Cx otherSide = (1.0 - l.invTap) * l.y;  // y (1 - 1/t)
    Sequence ser{{l.ys, l.ys, l.ys}};
    Sequence shtk{{tapSide, tapSide, tapSide}};
    Sequence shtm{{zero, zero, zero}};
    switch (w) {
        case Wiring::YgYg: shtm = {{otherSide, otherSide, otherSide}}; break;
        case Wiring::DD_YY:
            ser.m[0] = zero;
            shtk.m[0] = zero;
            break;
        case Wiring::YYg:
            ser.m[0] = zero;
            shtk.m[0] = zero;
            shtm = {{l.y, otherSide, otherSide}};
            break;
        case Wiring::YgY:
            ser.m[0] = zero;
            shtk.m[0] = l.invTap * l.ys;
            shtm = {{zero, otherSide, otherSide}};
            break;
        default: break;
    }
    Sequence d;
    d.m[0] = shtm.m[0] + series(seqY[0] + shtk.m[0], ser.m[0], kSeriesTexts[0]);
    d.m[1] = ser.m[1] + shtm.m[1];
    d.m[2] = shtm.m[2] + series(seqY[2] + shtk.m[2], ser.m[2], kSeriesTexts[1]);
    return d;
}

const FirstQuotient& firstQuotient(Wiring w) {
    switch (w) {
        case Wiring::YgYg: return kFirstYs;
        case Wiring::DYg:
        case Wiring::YgD:
        case Wiring::DY_YD: return kFirstRoot3;
        default: return kFirstTwoThirds;
    }
}

// The whole row into out[32]; seqY is null for the infinite-sequence model.
void fillRow(Wiring w, const Cx* seqY, double X, double R, double tap, double* out) {
    const Leakage l = leakage(firstQuotient(w), X, R, tap);
    storeCouplings(w, l, out);
    if (seqY)
        storeBlock(out, sequenceBlock(w, l, seqY));
    else
        storeBlock(out, approximateBlock(w, l));
}

// Y0, Y1, Y2 from the diagonal of Y012, through the subscript checks.
void readSequenceAdmittances(const BaseArray& Y012, Cx seqY[3]) {
    static const char* const texts[6] = {"Y012[1,1]",  "Y012[1,2]",  "Y012[1,9]",
                                         "Y012[1,10]", "Y012[1,17]", "Y012[1,18]"};
    static const size_t columns[6] = {0, 1, 8, 9, 16, 17};
    double v[6];
    for (int k = 0; k < 6; ++k) {
        checkArraySubscripts2(&Y012, 0, columns[k], kFunctionSubscriptPosition, texts[k]);
        v[k] = realArrayGet2(&Y012, 0, columns[k]);
    }
    for (int s = 0; s < 3; ++s) seqY[s] = {v[2 * s], v[2 * s + 1]};
}

BaseArray allocRow() {
    BaseArray result;
    allocRealMatrix(&result, 1, kCoefCount);
    return result;
}

BaseArray builder(Wiring w, double X, double R, double tap) {
    BaseArray result = allocRow();
    MemoryStateGuard temporaries;
    fillRow(w, nullptr, X, R, tap, realArrayData(&result));
    return result;
}

BaseArray sequenceBuilder(Wiring w, double X, double R, double tap, const BaseArray& Y012) {
    BaseArray result = allocRow();
    MemoryStateGuard temporaries;
    Cx seqY[3];
    readSequenceAdmittances(Y012, seqY);
    fillRow(w, seqY, X, R, tap, realArrayData(&result));
    return result;
}

[[noreturn]] void refuseConnection(int64_t connection) {
    raiseTerminateFormat(kInvalidSelectorCode,
                         "transformer_MT1: unknown winding connection %" PRId64
                         " (0 Yg-Yg; 1 D-D; 2 Y-Y; 3 D-Yg; 4 Yg-D; 5 D-Y; 6 Y-D; 7 Y-Yg; 8 Yg-Y)",
                         connection);
}

[[noreturn]] void refuseModelType(int64_t connection, int64_t modelType) {
    raiseTerminateFormat(kInvalidSelectorCode,
                         "transformer_MT1: unknown model type %" PRId64
                         " for winding connection %" PRId64
                         " (0 infinite, 1 finite negative- and zero-sequence Norton admittances)",
                         modelType, connection);
}

constexpr Wiring kWirings[9] = {Wiring::YgYg,  Wiring::DD_YY, Wiring::DD_YY,
                                Wiring::DYg,   Wiring::YgD,   Wiring::DY_YD,
                                Wiring::DY_YD, Wiring::YYg,   Wiring::YgY};

bool hasFixedShift(Wiring w) {
    return w == Wiring::DYg || w == Wiring::YgD || w == Wiring::DY_YD;
}

}  // namespace

void transformer_MT1_checkSelectors(int64_t Connection, int64_t ModelType) {
    if (Connection < 0 || Connection > 8) refuseConnection(Connection);
    if (!hasFixedShift(kWirings[Connection]) && ModelType != 0 && ModelType != 1)
        refuseModelType(Connection, ModelType);
}

BaseArray transformer_MT1_ConnectionType(int64_t Connection, int64_t ModelType, double X, double R,
                                         double tap, BaseArray Y012) {
    transformer_MT1_checkSelectors(Connection, ModelType);
    const Wiring w = kWirings[Connection];
    if (hasFixedShift(w) || ModelType == 0) return builder(w, X, R, tap);
    return sequenceBuilder(w, X, R, tap, Y012);
}

BaseArray transformer_admittance_YgYg(double X, double R, double tap) {
    return builder(Wiring::YgYg, X, R, tap);
}
BaseArray transformer_admittance_DD_YY(double X, double R, double tap) {
    return builder(Wiring::DD_YY, X, R, tap);
}
BaseArray transformer_admittance_DYg(double X, double R, double tap) {
    return builder(Wiring::DYg, X, R, tap);
}
BaseArray transformer_admittance_YgD(double X, double R, double tap) {
    return builder(Wiring::YgD, X, R, tap);
}
BaseArray transformer_admittance_DY_YD(double X, double R, double tap) {
    return builder(Wiring::DY_YD, X, R, tap);
}
BaseArray transformer_admittance_YYg(double X, double R, double tap) {
    return builder(Wiring::YYg, X, R, tap);
}
BaseArray transformer_admittance_YgY(double X, double R, double tap) {
    return builder(Wiring::YgY, X, R, tap);
}
BaseArray transformer_admittance_YgYg_sequence(double X, double R, double tap, BaseArray Y012) {
    return sequenceBuilder(Wiring::YgYg, X, R, tap, Y012);
}
BaseArray transformer_admittance_DD_YY_sequence(double X, double R, double tap, BaseArray Y012) {
    return sequenceBuilder(Wiring::DD_YY, X, R, tap, Y012);
}
BaseArray transformer_admittance_YYg_sequence(double X, double R, double tap, BaseArray Y012) {
    return sequenceBuilder(Wiring::YYg, X, R, tap, Y012);
}
BaseArray transformer_admittance_YgY_sequence(double X, double R, double tap, BaseArray Y012) {
    return sequenceBuilder(Wiring::YgY, X, R, tap, Y012);
}

}  // namespace ieee14
