// The three-phase transformer's coefficient row for every winding connection
// and both model types, against an independent complex computation.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Kernel/c_runtime/BaseArray.h"
#include "Kernel/c_runtime/MemoryPool.h"
#include "model/ieee14/src/functions/ModelFunctions.h"
#include "tests/ieee14/functions/FunctionTestSupport.h"

using namespace ieee14;

namespace {

using M3 = std::array<std::array<Complex, 3>, 3>;

// The operator a, a rotation by 120 degrees. Since 1 + a + a * a = 0 and a * a is the conjugate of
// a, powers of it both build and separate the symmetrical components below.
const Complex kA(-0.5, 0.8660254037844386);

M3 scaled(const M3& m, Complex s) {
    M3 out = m;
    for (auto& row : out)
        for (auto& e : row) e *= s;
    return out;
}
M3 plus(const M3& x, const M3& y) {
    M3 out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[r][c] = x[r][c] + y[r][c];
    return out;
}
M3 minus(const M3& x, const M3& y) {
    return plus(x, scaled(y, -1.0));
}
M3 times(const M3& x, const M3& y) {
    // The entries accumulate over k, so they have to start at zero.
    M3 out{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) out[r][c] += x[r][k] * y[k][c];
    return out;
}
M3 identity() {
    M3 m{};
    for (int i = 0; i < 3; ++i) m[i][i] = 1.0;
    return m;
}
// The projector P0 onto the zero sequence: each phase gets the mean of the three. Phases (3, 0, 0)
// give (1, 1, 1), and a set that sums to zero vanishes, so I - P0 removes exactly the common part.
M3 zeroSequence() {
    M3 m;
    for (auto& row : m) row.fill(1.0 / 3.0);
    return m;
}
// Returns a to the power k. The remainder of a negative k is negative or zero in C++, so 3 is
// added before the second remainder: k = -1 gives 2, and a * a is indeed the inverse of a.
Complex rotation(int k) {
    return std::pow(kA, ((k % 3) + 3) % 3);
}
// T diag(m0, m1, m2) T^-1.
M3 fromSequences(Complex m0, Complex m1, Complex m2) {
    M3 out;
    // Each entry depends only on c - r, so the result is circulant. With all three arguments 1 the
    // diagonal is (1 + 1 + 1) / 3 = 1 and the rest is (1 + a + a * a) / 3 = 0, the identity up to
    // rounding; with (1, 0, 0) it equals zeroSequence().
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r][c] = (m0 + rotation(c - r) * m1 + rotation(r - c) * m2) / 3.0;
    return out;
}
// The projector P1. It leaves a balanced set (1, a * a, a) unchanged and removes the zero and
// negative sequences, so I - P1 holds what those two contribute.
M3 positiveSequence() {
    return fromSequences(0.0, 1.0, 0.0);
}

// Gauss-Jordan inverse with partial pivoting.
M3 inverse(M3 m) {
    // m is a by-value working copy that is reduced to the identity while inv receives the same row
    // operations. There is no test for a zero pivot, so a caller must pass a regular matrix; a
    // singular one would give values that are not finite or are pure rounding noise.
    M3 inv = identity();
    for (int c = 0; c < 3; ++c) {
        int p = c;
        for (int r = c + 1; r < 3; ++r)
            if (std::abs(m[r][c]) > std::abs(m[p][c])) p = r;
        std::swap(m[c], m[p]);
        std::swap(inv[c], inv[p]);
        // Copied before the loop, which overwrites m[c][c] at k == c; dividing by the element
        // itself would leave later columns unscaled. The factor f below is copied for the same
        // reason.
        const Complex d = m[c][c];
        for (int k = 0; k < 3; ++k) {
            m[c][k] /= d;
            inv[c][k] /= d;
        }
        // Rows above the pivot are cleared as well as those below, so no back substitution
        // follows.
        for (int r = 0; r < 3; ++r) {
            if (r == c) continue;
            const Complex f = m[r][c];
            for (int k = 0; k < 3; ++k) {
                m[r][k] -= f * m[c][k];
                inv[r][k] -= f * inv[c][k];
            }
        }
    }
    return inv;
}

// One expected row as numbers: 1 + 3 + 3 + 9 = 16 complex coefficients, which are the 32 real
// columns that row() checks for.
struct Coefficients {
    Complex A;
    Complex MB[3];
    Complex C[3];
    M3 D;
};

// The angle in radians by which couplings() turns C; MB is turned by the opposite angle.
// Connections outside 3 to 6 have no shift.
double phaseShift(int connection) {
    const double deg = M_PI / 180.0;
    if (connection == 3) return 30.0 * deg;
    if (connection >= 4 && connection <= 6) return -30.0 * deg;
    return 0.0;
}

// A, MB and C of every connection and model type.
Coefficients couplings(int connection, double X, double R, double tap) {
    // Complex takes R first, whereas the functions here and the tested one take X before R.
    // Swapping them would still compile.
    const Complex y = 1.0 / Complex(R, X);
    const Complex shift = std::polar(1.0, phaseShift(connection));
    Coefficients k;
    k.A = y / (tap * tap);
    // MB weighs the three phases with (1, a, a * a) / 3, which extracts their positive sequence; C
    // spreads one quantity over the phases as (1, a * a, a). The orders of a are therefore
    // opposite, and so are the signs of the shift.
    k.MB[0] = -(y / (3.0 * tap)) * std::conj(shift);
    k.MB[1] = kA * k.MB[0];
    k.MB[2] = kA * kA * k.MB[0];
    k.C[0] = -(y / tap) * shift;
    k.C[1] = kA * kA * k.C[0];
    k.C[2] = kA * k.C[0];
    return k;
}

Coefficients infiniteSequenceModel(int connection, double X, double R, double tap) {
    Coefficients k = couplings(connection, X, R, tap);
    const Complex y = 1.0 / Complex(R, X);
    // I - P0 has 2/3 on the diagonal and -1/3 elsewhere. Each of its rows sums to zero, so equal
    // voltages in all phases drive no current.
    const M3 open = minus(identity(), zeroSequence());
    switch (connection) {
        case 0:
        case 3:
        case 7: k.D = scaled(identity(), y); break;
        // For connections 1 and 2 the tap also enters D, as y / tap. In the other cases it acts
        // through A, MB and C alone.
        case 1:
        case 2: k.D = scaled(open, y / tap); break;
        default: k.D = scaled(open, y);
    }
    return k;
}

// The finite-sequence model as the matrices are defined, in phase
// co-ordinates: D = P1 Yser + Yshtm + (I - P1) inv(inv(Yabc + Yshtk) + inv(Yser)).
// A Yser without zero sequence is taken with the zero-sequence admittance
// blocked, a small multiple of ys in its place (blocked / |ys|).
Coefficients finiteSequenceModel(int connection, double X, double R, double tap, Complex Y0,
                                 Complex Y1, Complex Y2, double blocked) {
    Coefficients k = couplings(connection, X, R, tap);
    const Complex y = 1.0 / Complex(R, X);
    const Complex ys = y / tap;
    const M3 I = identity();
    const M3 P0 = zeroSequence();
    const M3 open = minus(I, P0);
    // There are cases only for 0, 1, 2, 7 and 8. Connections 3 to 6 ignore the model type, so
    // their rows are compared through infiniteSequenceModel() and must not be passed here.
    M3 ser, shtk, shtm;
    switch (connection) {
        // A series branch with a shunt at each end. At tap 1.05 the shunt factors are -0.0476 and
        // +0.0476, so that ser + shtk = y / tap^2, the value of A, and ser + shtm = y, the D of
        // the infinite model.
        case 0:
            ser = scaled(I, ys);
            shtk = scaled(I, ys * (1.0 / tap - 1.0));
            shtm = scaled(I, y * (1.0 - 1.0 / tap));
            break;
        case 1:
        case 2:
            ser = scaled(open, ys);
            shtk = scaled(open, ys * (1.0 / tap - 1.0));
            shtm = M3{};
            break;
        case 7:
            ser = scaled(open, ys);
            shtk = scaled(open, ys * (1.0 / tap - 1.0));
            // The P0 term restores the zero sequence that ser lacks: ser + shtm = y (I - P0) / tap
            // + y (1 - 1 / tap) I + y P0 / tap = y I, as in the infinite model.
            shtm = scaled(plus(scaled(I, 1.0 - 1.0 / tap), scaled(P0, 1.0 / tap)), y);
            break;
        case 8:
            ser = scaled(open, ys);
            // The mirror image of connection 7: here the P0 term is on the k side, where ser +
            // shtk = y I / tap^2, while ser + shtm keeps y (I - P0).
            shtk = scaled(plus(scaled(I, 1.0 / tap - 1.0), P0), ys);
            shtm = scaled(open, y * (1.0 - 1.0 / tap));
            break;
    }
    const M3 P1 = positiveSequence();
    // I - P0 has rank 2 and no inverse. Adding a small multiple of P0 changes only the zero
    // sequence, whose impedance becomes 1 / (ys * blocked); the combined admittance in that
    // sequence then tends to zero. Connection 0 is regular already and does not use blocked.
    const M3 serRegular = connection == 0 ? ser : plus(ser, scaled(P0, ys * blocked));
    const M3 C = inverse(serRegular);
    const M3 B = inverse(plus(fromSequences(Y0, Y1, Y2), shtk));
    // Only the zero and negative sequences see the sequence admittances in series with the branch.
    // If those grew without bound, B would vanish, inverse(C) would be ser again, and D would
    // become ser + shtm, the infinite model.
    const M3 shtm2 = times(minus(I, P1), inverse(plus(B, C)));
    // The original ser is used here, not serRegular, as P1 removes any P0 part anyway.
    k.D = plus(plus(times(P1, ser), shtm), shtm2);
    return k;
}

// Calls the function under test and copies its row into a vector, so that whole rows can be
// compared by value. y012 is a 3 by 3 complex matrix by rows with real and imaginary parts
// interleaved: the diagonal entries start at 0, 8 and 16.
std::vector<double> row(int connection, int modelType, double X, double R, double tap,
                        const double y012[18]) {
    BaseArray Y;
    const size_t sizes[2] = {1, 18};
    createRealArray(&Y, 2, sizes, y012);
    BaseArray r = transformer_MT1_ConnectionType(connection, modelType, X, R, tap, Y);
    // These are EXPECT checks because ASSERT needs a function returning void. A wrong shape is
    // reported, yet 32 values are still read below.
    EXPECT_EQ(r.ndims, 2u);
    EXPECT_EQ(r.dim_size[0], 1u);
    EXPECT_EQ(r.dim_size[1], 32u);
    const double* d = realArrayData(&r);
    return std::vector<double>(d, d + 32);
}

const double kNoSequences[18] = {};

// column is the zero-based index of the real part; the imaginary part follows it. Successive
// coefficients are thus two columns apart.
Complex at(const std::vector<double>& r, int column) {
    return {r[column], r[column + 1]};
}

void expectNear(Complex actual, Complex expected, double tolerance, const std::string& what) {
    EXPECT_NEAR(actual.real(), expected.real(), tolerance) << what << " real part";
    EXPECT_NEAR(actual.imag(), expected.imag(), tolerance) << what << " imaginary part";
}

void expectRow(const std::vector<double>& r, const Coefficients& k, double tolerance,
               const std::string& what) {
    expectNear(at(r, kCoefA), k.A, tolerance, what + " A");
    for (int i = 0; i < 3; ++i) {
        expectNear(at(r, kCoefMB1 + 2 * i), k.MB[i], tolerance,
                   what + " MB" + std::to_string(i + 1));
        expectNear(at(r, kCoefC1 + 2 * i), k.C[i], tolerance, what + " C" + std::to_string(i + 1));
    }
    // D is stored by rows: D23 has i = 1 and j = 2 and so starts 2 * (3 + 2) = 10 columns after
    // D11.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            expectNear(at(r, kCoefD11 + 2 * (3 * i + j)), k.D[i][j], tolerance,
                       what + " D" + std::to_string(i + 1) + std::to_string(j + 1));
}

class TransformerAdmittance : public PoolTest {};

TEST_F(TransformerAdmittance, EveryConnectionOfTheInfiniteSequenceModel) {
    // At tap 1 the factors 1 / tap and 1 / tap^2 coincide and would hide a misplaced tap. The
    // values on either side of 1 tell them apart.
    for (double tap : {1.0, 1.05, 0.9}) {
        for (int connection = 0; connection <= 8; ++connection) {
            const std::string what =
                "connection " + std::to_string(connection) + ", tap " + std::to_string(tap);
            const auto r = row(connection, 0, 0.001, 0.1, tap, kNoSequences);
            expectRow(r, infiniteSequenceModel(connection, 0.001, 0.1, tap), 1e-12, what);
        }
    }
}

TEST_F(TransformerAdmittance, DefaultsOfBothVariants) {
    // gridsim: Yg-Yg, R = 0.1, X = 0.001, tap = 1: A = y, MB1 = -y/3, C1 = -y,
    // D = diag(y, y, y) with exact zeros off the diagonal.
    const Complex y = 1.0 / Complex(0.1, 0.001);
    const auto r = row(0, 0, 0.001, 0.1, 1.0, kNoSequences);
    // Worked by hand, independently of the helpers: R^2 + X^2 = 0.010001, so y = (0.1 - 0.001i) /
    // 0.010001.
    EXPECT_NEAR(r[0], 9.9990001, 1e-7);
    EXPECT_NEAR(r[1], -0.09999, 1e-7);
    expectNear(at(r, kCoefMB1), -y / 3.0, 1e-14, "MB1");
    expectNear(at(r, kCoefC1), -y, 1e-14, "C1");
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const Complex d = at(r, kCoefD11 + 2 * (3 * i + j));
            if (i == j) {
                expectNear(d, y, 1e-14, "diagonal");
            } else {
                EXPECT_EQ(d, Complex(0.0, 0.0));
            }
        }
    // gridsim-base: D-Yg at tap 1 shifts MB and C by thirty degrees.
    const auto b = row(3, 0, 0.001, 0.1, 1.0, kNoSequences);
    // cos 30 and sin 30 are written out here, so the sign convention of phaseShift() is checked
    // too: MB turns backwards and C forwards for connection 3, and the reverse for 4.
    expectNear(at(b, kCoefMB1), -(y / 3.0) * Complex(0.8660254037844386, -0.5), 1e-14, "MB1");
    expectNear(at(b, kCoefC1), -y * Complex(0.8660254037844386, 0.5), 1e-14, "C1");
    const auto c = row(4, 0, 0.001, 0.1, 1.0, kNoSequences);
    expectNear(at(c, kCoefMB1), -(y / 3.0) * Complex(0.8660254037844386, 0.5), 1e-14, "MB1");
    expectNear(at(c, kCoefC1), -y * Complex(0.8660254037844386, -0.5), 1e-14, "C1");
}

TEST_F(TransformerAdmittance, SharedBuildersAndConnectionsWithoutModelType) {
    const double seq[18] = {0.3, -0.2, 0, 0, 0, 0, 0, 0, 0.5, -1.5, 0, 0, 0, 0, 0, 0, 0.1, -0.4};
    // Exact equality is meant: both connections of a pair must run the same arithmetic, not merely
    // agree within a tolerance.
    EXPECT_EQ(row(1, 0, 0.02, 0.01, 1.1, seq), row(2, 0, 0.02, 0.01, 1.1, seq));
    EXPECT_EQ(row(5, 0, 0.02, 0.01, 1.1, seq), row(6, 0, 0.02, 0.01, 1.1, seq));
    EXPECT_EQ(row(1, 1, 0.02, 0.01, 1.1, seq), row(2, 1, 0.02, 0.01, 1.1, seq));
    // Connections 3 to 6 take neither the model type nor the sequence data.
    for (int connection = 3; connection <= 6; ++connection) {
        const auto plain = row(connection, 0, 0.02, 0.01, 1.1, kNoSequences);
        EXPECT_EQ(row(connection, 1, 0.02, 0.01, 1.1, seq), plain) << connection;
        // Even model type 7 is accepted here, while connections with two models refuse a type as
        // low as 2.
        EXPECT_EQ(row(connection, 7, 0.02, 0.01, 1.1, seq), plain) << connection;
    }
}

TEST_F(TransformerAdmittance, FiniteSequenceModelOfTheGroundedStar) {
    // Non-singular throughout: the limit and the matrices as defined agree.
    const Complex Y0(0.3, -0.2), Y1(0.5, -1.5), Y2(0.1, -0.4);
    const double seq[18] = {Y0.real(), Y0.imag(), 0, 0, 0, 0, 0, 0,         Y1.real(),
                            Y1.imag(), 0,         0, 0, 0, 0, 0, Y2.real(), Y2.imag()};
    for (double tap : {1.0, 1.05}) {
        // At tap 1 both shunts vanish, so 1.05 is needed to exercise their terms.
        const auto r = row(0, 1, 0.02, 0.01, tap, seq);
        expectRow(r, finiteSequenceModel(0, 0.02, 0.01, tap, Y0, Y1, Y2, 0.0), 1e-10,
                  "tap " + std::to_string(tap));
    }
    // Equal sequence admittances g at tap 1: D = P1 y + (I - P1) y g / (y + g).
    const Complex g(0.4, -0.7);
    const double equal[18] = {g.real(), g.imag(), 0, 0, 0, 0, 0, 0,        g.real(),
                              g.imag(), 0,        0, 0, 0, 0, 0, g.real(), g.imag()};
    const Complex y = 1.0 / Complex(0.01, 0.02);
    const M3 P1 = positiveSequence();
    Coefficients k = couplings(0, 0.02, 0.01, 1.0);
    k.D = plus(scaled(P1, y), scaled(minus(identity(), P1), y * g / (y + g)));
    expectRow(row(0, 1, 0.02, 0.01, 1.0, equal), k, 1e-12, "equal sequence admittances");
}

TEST_F(TransformerAdmittance, FiniteSequenceModelBlocksTheZeroSequenceOfDeltaAndStar) {
    // Yser of D-D, Y-Y, Y-Yg and Yg-Y has no zero sequence: the row is the
    // limit of a vanishing zero-sequence series admittance, finite and
    // independent of rounding, R = 0 included.
    const Complex Y0(0.3, -0.2), Y1(0.5, -1.5), Y2(0.1, -0.4);
    const double seq[18] = {Y0.real(), Y0.imag(), 0, 0, 0, 0, 0, 0,         Y1.real(),
                            Y1.imag(), 0,         0, 0, 0, 0, 0, Y2.real(), Y2.imag()};
    for (int connection : {1, 2, 7, 8}) {
        for (double R : {0.01, 0.0}) {
            const std::string what =
                "connection " + std::to_string(connection) + ", R " + std::to_string(R);
            const auto r = row(connection, 1, 0.02, R, 1.05, seq);
            // Stops at the first value that is not finite, before expectRow() would report many
            // coefficients at once.
            for (double v : r) ASSERT_TRUE(std::isfinite(v)) << what;
            // blocked = 1e-8 leaves an error of about |ys| * 1e-8, below 5e-7 for these data, and
            // the large impedance it creates costs digits in inverse(). Hence 1e-5 rather than the
            // 1e-10 used for the grounded star.
            expectRow(r, finiteSequenceModel(connection, 0.02, R, 1.05, Y0, Y1, Y2, 1e-8), 1e-5,
                      what);
        }
    }
}

TEST_F(TransformerAdmittance, ZeroNortonAdmittancesOpenTheirSequences) {
    // The finite-sequence model with the defaults' zero Norton admittances at
    // tap 1 keeps only the positive sequence: D = y P1.
    const Complex y = 1.0 / Complex(0.1, 0.001);
    Coefficients k = couplings(0, 0.001, 0.1, 1.0);
    // Written directly, because finiteSequenceModel() would have to invert Yabc + Yshtk, which is
    // the zero matrix here. With nothing connected in the zero and negative sequences, their
    // series combination is zero and P1 y remains.
    k.D = scaled(positiveSequence(), y);
    expectRow(row(0, 1, 0.001, 0.1, 1.0, kNoSequences), k, 1e-12, "Yg-Yg");
}

TEST_F(TransformerAdmittance, ZeroTapOrImpedanceFailsAtTheBuildersFirstDivision) {
    struct Case {
        int connection;
        int modelType;
        const char* numerator;
        const char* denominator;
    };
    const Case cases[] = {
        {0, 0, "R", "tap * (R ^ 2 + X ^ 2)"},
        {0, 1, "R", "tap * (R ^ 2 + X ^ 2)"},
        {1, 0, "R * 0.666666666666667", "(R ^ 2 + X ^ 2) * tap"},
        {2, 1, "R * 0.666666666666667", "(R ^ 2 + X ^ 2) * tap"},
        {3, 0, "R * 0.577350269189626", "(R ^ 2 + X ^ 2) * tap"},
        {4, 1, "R * 0.577350269189626", "(R ^ 2 + X ^ 2) * tap"},
        {5, 0, "R * 0.577350269189626", "(R ^ 2 + X ^ 2) * tap"},
        {6, 0, "R * 0.577350269189626", "(R ^ 2 + X ^ 2) * tap"},
        {7, 0, "R * 0.666666666666667", "(R ^ 2 + X ^ 2) * tap"},
        {7, 1, "R * 0.666666666666667", "(R ^ 2 + X ^ 2) * tap"},
        {8, 0, "R * 0.666666666666667", "(R ^ 2 + X ^ 2) * tap"},
        {8, 1, "R * 0.666666666666667", "(R ^ 2 + X ^ 2) * tap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("connection " + std::to_string(c.connection) + ", model type " +
                     std::to_string(c.modelType));
        // A zero tap and, below, R = X = 0 make the same product zero through different factors,
        // so one pair of texts serves both calls.
        expectDivisionByZero([&] { row(c.connection, c.modelType, 0.001, 0.1, 0.0, kNoSequences); },
                             c.numerator, c.denominator);
        expectDivisionByZero([&] { row(c.connection, c.modelType, 0.0, 0.0, 1.0, kNoSequences); },
                             c.numerator, c.denominator);
    }
}

TEST_F(TransformerAdmittance, SelectorsOutsideTheTablesAreRefused) {
    // -1 and 9 lie directly outside the valid range 0 to 8.
    for (int connection : {-1, 9, 100}) {
        const auto e =
            expectTermination([&] { row(connection, 0, 0.001, 0.1, 1.0, kNoSequences); });
        EXPECT_EQ(e.code, kInvalidSelectorCode);
        EXPECT_NE(e.message.find("unknown winding connection " + std::to_string(connection)),
                  std::string::npos)
            << e.message;
    }
    // Connections 3 to 6 are left out because they ignore the model type and would not fail.
    for (int connection : {0, 1, 2, 7, 8}) {
        const auto e =
            expectTermination([&] { row(connection, 2, 0.001, 0.1, 1.0, kNoSequences); });
        EXPECT_EQ(e.code, kInvalidSelectorCode);
        EXPECT_NE(e.message.find("unknown model type 2"), std::string::npos) << e.message;
    }
}

TEST_F(TransformerAdmittance, LeavesOnlyItsResultInThePools) {
    const double seq[18] = {0.3, -0.2, 0, 0, 0, 0, 0, 0, 0.5, -1.5, 0, 0, 0, 0, 0, 0, 0.1, -0.4};
    BaseArray Y;
    const size_t sizes[2] = {1, 18};
    createRealArray(&Y, 2, sizes, seq);
    auto expectOneRow = [](const std::function<void()>& call) {
        // Taken after Y was created, so the input is not counted. A call may add just its 1 by 32
        // result: 32 reals and 2 dimension sizes. row() cannot be used here, as it creates an
        // input array of its own.
        MemoryState expected = getMemoryState();
        expected.real += 32;
        expected.size += 2;
        call();
        EXPECT_TRUE(sameState(getMemoryState(), expected));
    };
    for (int modelType : {0, 1})
        expectOneRow([&] { transformer_MT1_ConnectionType(0, modelType, 0.02, 0.01, 1.05, Y); });
    expectOneRow([&] { transformer_admittance_YgY_sequence(0.02, 0.01, 1.05, Y); });
    expectOneRow([&] { transformer_admittance_DYg(0.02, 0.01, 1.05); });
}

TEST_F(TransformerAdmittance, BuildersGiveTheRowsOfTheirConnections) {
    const double seq[18] = {0.3, -0.2, 0, 0, 0, 0, 0, 0, 0.5, -1.5, 0, 0, 0, 0, 0, 0, 0.1, -0.4};
    BaseArray Y;
    const size_t sizes[2] = {1, 18};
    createRealArray(&Y, 2, sizes, seq);
    // Exactly one of the two pointers is set in each case: plain for model type 0, sequence for
    // model type 1.
    struct Case {
        int connection;
        int modelType;
        BaseArray (*plain)(double, double, double);
        BaseArray (*sequence)(double, double, double, BaseArray);
    };
    const Case cases[] = {
        {0, 0, transformer_admittance_YgYg, nullptr},
        {1, 0, transformer_admittance_DD_YY, nullptr},
        {3, 0, transformer_admittance_DYg, nullptr},
        {4, 0, transformer_admittance_YgD, nullptr},
        {5, 0, transformer_admittance_DY_YD, nullptr},
        {7, 0, transformer_admittance_YYg, nullptr},
        {8, 0, transformer_admittance_YgY, nullptr},
        {0, 1, nullptr, transformer_admittance_YgYg_sequence},
        {2, 1, nullptr, transformer_admittance_DD_YY_sequence},
        {7, 1, nullptr, transformer_admittance_YYg_sequence},
        {8, 1, nullptr, transformer_admittance_YgY_sequence},
    };
    for (const Case& c : cases) {
        BaseArray b = c.plain ? c.plain(0.02, 0.01, 1.05) : c.sequence(0.02, 0.01, 1.05, Y);
        const std::vector<double> direct(realArrayData(&b), realArrayData(&b) + 32);
        // seq is passed for model type 0 as well. Equality with a builder that never received it
        // shows that the infinite model ignores the sequence data.
        EXPECT_EQ(direct, row(c.connection, c.modelType, 0.02, 0.01, 1.05, seq)) << c.connection;
    }
}

}  // namespace
