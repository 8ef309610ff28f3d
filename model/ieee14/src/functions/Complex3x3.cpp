// Complex 3x3 matrices held as {1, 18} rows: the inverse and the two
// sequence projections.
#include "Kernel/c_runtime/BaseArray.h"
#include "Kernel/c_runtime/CheckedMath.h"
#include "Kernel/c_runtime/MemoryPool.h"
#include "model/ieee14/src/functions/Complex.h"
#include "model/ieee14/src/functions/ModelFunctions.h"

namespace ieee14 {
namespace {

// Unpacks a {1, 18} row into a plain 3x3 complex array, works on that and writes the answer into a
// newly allocated row. The inverse sums six triple products into the determinant and divides each
// adjugate entry by it through the checked division. The two projections share one routine, which
// multiplies from the left by a constant matrix built from three sequence weights. Each entry
// point allocates its result before it opens the memory guard, and only constant tables are shared
// between calls.
constexpr size_t kMatrixColumns = 18;

struct Matrix3 {
    Cx z[3][3];
};

// The eighteen elements through the subscript checks; texts[k] names column k.
Matrix3 readMatrix(const BaseArray& m, const char* const texts[kMatrixColumns]) {
    Matrix3 out;
    // k walks the real columns, with the imaginary part at k + 1. For k = 10 the row is 10 / 6 = 1
    // and the column (10 / 2) % 3 = 2, so columns 10 and 11 fill z[1][2].
    for (size_t k = 0; k < kMatrixColumns; k += 2) {
        checkArraySubscripts2(&m, 0, k, kFunctionSubscriptPosition, texts[k]);
        const double re = realArrayGet2(&m, 0, k);
        checkArraySubscripts2(&m, 0, k + 1, kFunctionSubscriptPosition, texts[k + 1]);
        const double im = realArrayGet2(&m, 0, k + 1);
        out.z[k / 6][(k / 2) % 3] = {re, im};
    }
    return out;
}

BaseArray allocMatrixRow() {
    BaseArray result;
    allocRealMatrix(&result, 1, kMatrixColumns);
    return result;
}

// The exact reverse of readMatrix's layout: element (1, 2) goes to 2 * (3 * 1 + 2) = 10 and 11.
// The writes are unchecked, so the row must already hold eighteen elements.
void storeMatrix(const Matrix3& m, BaseArray* row) {
    double* out = realArrayData(row);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            out[2 * (3 * r + c)] = m.z[r][c].re;
            out[2 * (3 * r + c) + 1] = m.z[r][c].im;
        }
}

// Indexed by 0-based column while the text counts from 1, so entry 0 reads "I[1,1]". The order
// must follow the columns, or a failed subscript check names the wrong element.
const char* const kInverseTexts[kMatrixColumns] = {
    "I[1,1]",  "I[1,2]",  "I[1,3]",  "I[1,4]",  "I[1,5]",  "I[1,6]",
    "I[1,7]",  "I[1,8]",  "I[1,9]",  "I[1,10]", "I[1,11]", "I[1,12]",
    "I[1,13]", "I[1,14]", "I[1,15]", "I[1,16]", "I[1,17]", "I[1,18]"};
const char* const kProjectionTexts[kMatrixColumns] = {
    "Z[1,1]",  "Z[1,2]",  "Z[1,3]",  "Z[1,4]",  "Z[1,5]",  "Z[1,6]",
    "Z[1,7]",  "Z[1,8]",  "Z[1,9]",  "Z[1,10]", "Z[1,11]", "Z[1,12]",
    "Z[1,13]", "Z[1,14]", "Z[1,15]", "Z[1,16]", "Z[1,17]", "Z[1,18]"};

// The adjugate entry of each result element (r, c), row-major: the cofactor
// z[p][q] z[r][s] - z[t][u] z[v][w] of element (c, r), with the texts of the
// real and imaginary numerators of the quotient.
struct Cofactor {
    // p, q, r, s, t, u, v, w, all 0-based. The cofactor's sign is folded into the order of the two
    // products: result element (0, 1) is z[0][2] z[2][1] - z[0][1] z[2][2], so no separate minus
    // is applied.
    int index[8];
    const char* realText;
    const char* imagText;
};

const Cofactor kCofactors[9] = {
    {{1, 1, 2, 2, 1, 2, 2, 1},
     "A * (a22 * a33 - b22 * b33 - a23 * a32 + b23 * b32) + B * (a22 * b33 + a33 * b22 - a32 * b23 - a23 * b32)",
     "A * (a22 * b33 + a33 * b22 - a32 * b23 - a23 * b32) - B * (a22 * a33 - b22 * b33 - a23 * a32 + b23 * b32)"},
    {{0, 2, 2, 1, 0, 1, 2, 2},
     "A * (a13 * a32 - b13 * b32 - a12 * a33 + b12 * b33) + B * (a13 * b32 + a32 * b13 - a12 * b33 - a33 * b12)",
     "A * (a13 * b32 + a32 * b13 - a12 * b33 - a33 * b12) - B * (a13 * a32 - b13 * b32 - a12 * a33 + b12 * b33)"},
    {{0, 1, 1, 2, 0, 2, 1, 1},
     "A * (a12 * a23 - b12 * b23 - a13 * a22 + b13 * b22) + B * (a12 * b23 + a23 * b12 - a13 * b22 - a22 * b13)",
     "A * (a12 * b23 + a23 * b12 - a13 * b22 - a22 * b13) - B * (a12 * a23 - b12 * b23 - a13 * a22 + b13 * b22)"},
    {{1, 2, 2, 0, 1, 0, 2, 2},
     "A * (a23 * a31 - b23 * b31 - a21 * a33 + b21 * b33) + B * (a23 * b31 + a31 * b23 - a21 * b33 - a33 * b21)",
     "A * (a23 * b31 + a31 * b23 - a21 * b33 - a33 * b21) - B * (a23 * a31 - b23 * b31 - a21 * a33 + b21 * b33)"},
    {{0, 0, 2, 2, 0, 2, 2, 0},
     "A * (a11 * a33 - b11 * b33 - a13 * a31 + b13 * b31) + B * (a11 * b33 + a33 * b11 - a13 * b31 - a31 * b13)",
     "A * (a11 * b33 + a33 * b11 - a13 * b31 - a31 * b13) - B * (a11 * a33 - b11 * b33 - a13 * a31 + b13 * b31)"},
    {{0, 2, 1, 0, 0, 0, 1, 2},
     "A * (a13 * a21 - b13 * b21 - a11 * a23 + b11 * b23) + B * (a13 * b21 + a21 * b13 - a11 * b23 - a23 * b11)",
     "A * (a13 * b21 + a21 * b13 - a11 * b23 - a23 * b11) - B * (a13 * a21 - b13 * b21 - a11 * a23 + b11 * b23)"},
    {{1, 0, 2, 1, 1, 1, 2, 0},
     "A * (a21 * a32 - b21 * b32 - a22 * a31 + b22 * b31) + B * (a21 * b32 + a32 * b21 - a22 * b31 - a31 * b22)",
     "A * (a21 * b32 + a32 * b21 - a22 * b31 - a31 * b22) - B * (a21 * a32 - b21 * b32 - a22 * a31 + b22 * b31)"},
    {{0, 1, 2, 0, 0, 0, 2, 1},
     "A * (a12 * a31 - b12 * b31 - a11 * a32 + b11 * b32) + B * (a12 * b31 + a31 * b12 - a11 * b32 - a32 * b11)",
     "A * (a12 * b31 + a31 * b12 - a11 * b32 - a32 * b11) - B * (a12 * a31 - b12 * b31 - a11 * a32 + b11 * b32)"},
    {{0, 0, 1, 1, 0, 1, 1, 0},
     "A * (a11 * a22 - b11 * b22 - a12 * a21 + b12 * b21) + B * (a11 * b22 + a22 * b11 - a12 * b21 - a21 * b12)",
     "A * (a11 * b22 + a22 * b11 - a12 * b21 - a21 * b12) - B * (a11 * a22 - b11 * b22 - a12 * a21 + b12 * b21)"},
};

// Re and Im of z1 z2 z3 as sums of real triple products.
void addTriple(Cx z1, Cx z2, Cx z3, double sign, double& A, double& B) {
    const double re = z1.re * z2.re * z3.re - z1.re * z2.im * z3.im - z1.im * z2.re * z3.im -
                      z1.im * z2.im * z3.re;
    const double im = z1.re * z2.re * z3.im + z1.re * z2.im * z3.re + z1.im * z2.re * z3.re -
                      z1.im * z2.im * z3.im;
    // A and B accumulate over the calls, so the caller must set both to zero before the first one.
    A = A + sign * re;
    B = B + sign * im;
}

// M Z for the constant matrix M = T diag(d0, d1, d2) T^-1.
BaseArray project(const BaseArray& Z, double d0, double d1, double d2) {
    // Allocated ahead of the guard, since what is taken after the guard is given back on return
    // and the result has to outlive it.
    BaseArray result = allocMatrixRow();
    MemoryStateGuard temporaries;
    // Diagonal (d0 + d1 + d2)/3; off the diagonal (d0 + a^k d1 + a^-k d2)/3,
    // whose real part is d0/3 - (d1 + d2)/6 and imaginary part
    // +-0.28867513459481287 (d1 - d2).
    const double third = 0.3333333333333333;
    const double sixth = 0.16666666666666666;
    const double root = 0.28867513459481287;
    const Cx diag = {third * d0 + third * d1 + third * d2, 0.0};
    const Cx up = {third * d0 - sixth * d1 - sixth * d2, root * d1 - root * d2};  // a^1 d1
    // The weights are real, so exchanging a and a^2 only conjugates the element.
    const Cx down = {up.re, -up.im};                                              // a^2 d1
    Matrix3 m;
    // Adding 3 keeps the remainder non-negative: (2, 0) gives (0 - 2 + 3) % 3 = 1 and takes up,
    // (1, 0) gives 2 and takes down.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m.z[r][c] = r == c ? diag : ((c - r + 3) % 3 == 1 ? up : down);
    const Matrix3 z = readMatrix(Z, kProjectionTexts);
    Matrix3 out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out.z[r][c] = (m.z[r][0] * z.z[0][c] + m.z[r][1] * z.z[1][c]) + m.z[r][2] * z.z[2][c];
    storeMatrix(out, &result);
    return result;
}

}  // namespace

BaseArray complex3x3_inverse(BaseArray I) {
    BaseArray result = allocMatrixRow();
    MemoryStateGuard temporaries;
    const Matrix3 m = readMatrix(I, kInverseTexts);
    const auto& z = m.z;
    double A = 0.0;
    double B = 0.0;
    // The determinant by the rule of Sarrus: three products with a plus sign, then three with a
    // minus. Rounding depends on the order, so rearranging the calls can change the last bits of
    // every result element.
    addTriple(z[0][0], z[1][1], z[2][2], 1.0, A, B);
    addTriple(z[0][1], z[1][2], z[2][0], 1.0, A, B);
    addTriple(z[0][2], z[1][0], z[2][1], 1.0, A, B);
    addTriple(z[0][2], z[1][1], z[2][0], -1.0, A, B);
    addTriple(z[0][0], z[1][2], z[2][1], -1.0, A, B);
    addTriple(z[0][1], z[1][0], z[2][2], -1.0, A, B);
    // Squared modulus of the determinant, the one real denominator of all eighteen quotients. If
    // it is zero, the division for element (0, 0) fails before any other.
    const double modulus = A * A + B * B;
    double* out = realArrayData(&result);
    for (int e = 0; e < 9; ++e) {
        const int* i = kCofactors[e].index;
        const Cx u = z[i[0]][i[1]];
        const Cx v = z[i[2]][i[3]];
        const Cx s = z[i[4]][i[5]];
        const Cx t = z[i[6]][i[7]];
        // The adjugate entry u v - s t, split into its real part pr and imaginary part pi.
        const double pr = u.re * v.re - u.im * v.im - s.re * t.re + s.im * t.im;
        const double pi = u.re * v.im + v.re * u.im - s.re * t.im - t.re * s.im;
        // Division by A + jB done as multiplication by A - jB over the modulus. With A = 0, B = 2
        // and an entry of 4, re = 0 and im = -8, and over 4 that gives -2j, which is 4 / (2j).
        const double re = A * pr + B * pi;
        const double im = A * pi - B * pr;
        out[2 * e] = checkedDivision(&re, kCofactors[e].realText, &modulus, "A ^ 2 + B ^ 2");
        out[2 * e + 1] = checkedDivision(&im, kCofactors[e].imagText, &modulus, "A ^ 2 + B ^ 2");
    }
    return result;
}

BaseArray positive_sequence_projection(BaseArray Z) {
    // Weights run zero, positive, negative. Here the diagonal is 1/3 and the elements beside it
    // -1/6 +- 0.2887j.
    return project(Z, 0.0, 1.0, 0.0);
}

BaseArray zero_and_negative_sequence_projection(BaseArray Z) {
    // The complementary weights: diagonal 2/3, off the diagonal 1/6 -+ 0.2887j. Added to the
    // positive-sequence matrix they give the identity, up to rounding.
    return project(Z, 1.0, 0.0, 1.0);
}

}  // namespace ieee14
