// The complex 3x3 helpers, the wye load's coefficients, the exciter limits
// and the continuous angle.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "Kernel/c_runtime/BaseArray.h"
#include "model/ieee14/src/functions/ModelFunctions.h"
#include "tests/ieee14/functions/FunctionTestSupport.h"

using namespace ieee14;

namespace {

// Packs a 3x3 complex matrix, given row by row, into the 1 x 18 real array the model functions
// take: element (r, c) is k = 3r + c, with its real part at 2k and its imaginary part at 2k + 1.
// The element in row 1, column 2 (from 0) is k = 5 and fills places 10 and 11. Nine elements are
// required, as the indexing is unchecked.
BaseArray matrixRow(const std::vector<Complex>& elements) {
    double values[18];
    for (int k = 0; k < 9; ++k) {
        values[2 * k] = elements[k].real();
        values[2 * k + 1] = elements[k].imag();
    }
    BaseArray a;
    const size_t sizes[2] = {1, 18};
    createRealArray(&a, 2, sizes, values);
    return a;
}

// The inverse of matrixRow. The shape is checked with EXPECT because ASSERT cannot be used in a
// function that returns a value; a wrong shape is therefore reported, but the reading continues.
std::vector<Complex> elements(const BaseArray& a) {
    EXPECT_EQ(a.ndims, 2u);
    EXPECT_EQ(a.dim_size[1], 18u);
    std::vector<Complex> out(9);
    for (int k = 0; k < 9; ++k) out[k] = {realArrayData(&a)[2 * k], realArrayData(&a)[2 * k + 1]};
    return out;
}

std::vector<Complex> product(const std::vector<Complex>& x, const std::vector<Complex>& y) {
    // The nine elements start at 0, which the accumulation with += relies on.
    std::vector<Complex> out(9);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) out[3 * r + c] += x[3 * r + k] * y[3 * k + c];
    return out;
}

void expectMatrixNear(const std::vector<Complex>& actual, const std::vector<Complex>& expected,
                      double tolerance) {
    // The tolerance is absolute and applies to the real and imaginary parts separately, not to the
    // modulus of the difference.
    for (int k = 0; k < 9; ++k) {
        EXPECT_NEAR(actual[k].real(), expected[k].real(), tolerance) << "element " << k;
        EXPECT_NEAR(actual[k].imag(), expected[k].imag(), tolerance) << "element " << k;
    }
}

// The rotation by 120 degrees, a cube root of 1: kA * kA is -0.5 - j 0.866 up to rounding, and 1 +
// kA + kA * kA is 0.
const Complex kA(-0.5, 0.8660254037844386);
const std::vector<Complex> kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// The positive-sequence projector, with the rows (1, a, a^2), (a^2, 1, a) and (a, a^2, 1) over 3.
// It is computed from kA during initialisation, so it has to stay below it.
const std::vector<Complex> kP1 = {1.0 / 3,  kA / 3.0, kA* kA / 3.0, kA* kA / 3.0, 1.0 / 3,
                                  kA / 3.0, kA / 3.0, kA* kA / 3.0, 1.0 / 3};

class ComplexMatrix : public PoolTest {};

TEST_F(ComplexMatrix, InverseOfRegularMatrices) {
    // Compared exactly: the inverse of the identity must come out without any rounding.
    EXPECT_EQ(elements(complex3x3_inverse(matrixRow(kIdentity))), kIdentity);
    const Complex z(0.3, -2.0);
    const std::vector<Complex> diagonal = {z, 0, 0, 0, z, 0, 0, 0, z};
    const std::vector<Complex> inverse = {1.0 / z, 0, 0, 0, 1.0 / z, 0, 0, 0, 1.0 / z};
    expectMatrixNear(elements(complex3x3_inverse(matrixRow(diagonal))), inverse, 1e-15);
    const std::vector<Complex> general = {{2, 1}, {0.5, -1}, {0, 3},  {1, 1},  {-1, 0.5},
                                          {2, 0}, {0.25, 0}, {1, -2}, {3, 0.5}};
    // The product with the original is held against the identity, so no inverse has to be written
    // out for a matrix without symmetry or zeros.
    expectMatrixNear(product(general, elements(complex3x3_inverse(matrixRow(general)))), kIdentity,
                     1e-14);
}

TEST_F(ComplexMatrix, SingularInverseFailsAtTheFirstElement) {
    // The zero matrix makes A and B both 0, so the divisor A ^ 2 + B ^ 2 is 0. The numerator text
    // is that of the first element, which shows that the failure comes before any other element is
    // divided.
    expectDivisionByZero(
        [] { complex3x3_inverse(matrixRow(std::vector<Complex>(9))); },
        "A * (a22 * a33 - b22 * b33 - a23 * a32 + b23 * b32) + B * (a22 * b33 + a33 * b22 - a32 * "
        "b23 - a23 * b32)",
        "A ^ 2 + B ^ 2");
}

TEST_F(ComplexMatrix, SequenceProjections) {
    // Projecting the identity yields the projector itself; projecting that once more must change
    // nothing.
    const auto p1 = elements(positive_sequence_projection(matrixRow(kIdentity)));
    expectMatrixNear(p1, kP1, 1e-16);
    expectMatrixNear(elements(positive_sequence_projection(matrixRow(kP1))), kP1, 1e-15);
    const std::vector<Complex> z = {{2, 1}, {0.5, -1}, {0, 3},  {1, 1},  {-1, 0.5},
                                    {2, 0}, {0.25, 0}, {1, -2}, {3, 0.5}};
    const auto a = elements(positive_sequence_projection(matrixRow(z)));
    const auto b = elements(zero_and_negative_sequence_projection(matrixRow(z)));
    std::vector<Complex> sum(9);
    // The two projections split a matrix into complementary parts, so their sum has to restore z,
    // whatever its elements.
    for (int k = 0; k < 9; ++k) sum[k] = a[k] + b[k];
    expectMatrixNear(sum, z, 1e-15);
    // Every column of ones is a pure zero-sequence vector: the positive part is (1 + a + a^2) / 3
    // = 0, and the other projection returns the matrix whole.
    const std::vector<Complex> ones(9, 1.0);
    expectMatrixNear(elements(positive_sequence_projection(matrixRow(ones))),
                     std::vector<Complex>(9), 1e-15);
    expectMatrixNear(elements(zero_and_negative_sequence_projection(matrixRow(ones))), ones, 1e-15);
}

TEST_F(ComplexMatrix, LeaveOnlyTheirResultInThePools) {
    const BaseArray m = matrixRow(kIdentity);
    for (auto f : {complex3x3_inverse, positive_sequence_projection,
                   zero_and_negative_sequence_projection}) {
        // Taken anew for each function, since the previous result stays in the pools until
        // TearDown. A 1 x 18 result needs 18 reals and 2 sizes; any temporary left behind would
        // move a pool further than that.
        MemoryState expected = getMemoryState();
        expected.real += 18;
        expected.size += 2;
        f(m);
        EXPECT_TRUE(sameState(getMemoryState(), expected));
    }
}

class LoadCoefficients : public PoolTest {};

TEST_F(LoadCoefficients, ConstantPowerAndZip) {
    const double given[3] = {-0.5, 0.0, 2.25};
    BaseArray coefficients;
    const size_t sizes[2] = {1, 3};
    createRealArray(&coefficients, 2, sizes, given);
    // Selector 0 ignores the given coefficients and yields ones, while selector 1 passes them on,
    // including the negative and the zero one.
    BaseArray constant = wyeLoad_3Ph1_Coefficients(coefficients, 0);
    BaseArray zip = wyeLoad_3Ph1_Coefficients(coefficients, 1);
    ASSERT_EQ(constant.ndims, 2u);
    EXPECT_EQ(constant.dim_size[0], 1u);
    EXPECT_EQ(constant.dim_size[1], 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(realArrayData(&constant)[k], 1.0);
        EXPECT_EQ(realArrayData(&zip)[k], given[k]);
    }
    // A selector other than 0 and 1 is tried with 2: it must end in a termination whose message
    // carries the offending number, not in a default.
    const auto e = expectTermination([&] { wyeLoad_3Ph1_Coefficients(coefficients, 2); });
    EXPECT_EQ(e.code, kInvalidSelectorCode);
    EXPECT_NE(e.message.find("unknown load model type 2"), std::string::npos) << e.message;
}

// Each row holds the seven arguments in the order of the call, then the three expected results. In
// the last row the maximum is 4 * 0.368 = 1.472 and the constant 1.472 / 20 - 0.1 = -0.0264.
TEST(ExciterLimits, GivenAndDerivedLimits) {
    struct Case {
        double V_RMAX, V_RMIN, K_E, E_2, S_EE_2, Efd0, SE_Efd0;
        double VRMAX, VRMIN, KE;
    };
    const Case cases[] = {
        // Given limits and constant stand whatever the saturation data say.
        {5.0, -6.0, 1.0, 4.0, 0.368, 2.0, 0.1, 5.0, -6.0, 1.0},
        // A given maximum keeps the given minimum, also a zero one.
        {5.0, 0.0, 1.0, 4.0, 0.368, 2.0, 0.1, 5.0, 0.0, 1.0},
        // No maximum: E_2 S_EE_2 for K_E <= 0, minimum its negation.
        {0.0, -1.0, -0.057, 4.109, 0.3, 2.0, 0.1, 4.109 * 0.3, -(4.109 * 0.3), -0.057},
        // K_E > 0: the sum K_E + S_EE_2, not the product.
        {0.0, -1.0, 1.0, 4.0, 0.368, 2.0, 0.1, 1.0 + 0.368, -(1.0 + 0.368), 1.0},
        // No constant either: derived from the maximum and the field voltage.
        {0.0, -1.0, 0.0, 4.0, 0.368, 2.0, 0.1, 4.0 * 0.368, -(4.0 * 0.368),
         4.0 * 0.368 / (10.0 * 2.0) - 0.1},
    };
    for (const Case& c : cases) {
        const ExciterLimits l =
            exciter_limits_init(c.V_RMAX, c.V_RMIN, c.K_E, c.E_2, c.S_EE_2, c.Efd0, c.SE_Efd0);
        // Exact comparison works because the expected values are written with the same operations
        // in the same order; regrouping a formula could fail here by a last bit.
        EXPECT_EQ(l.VRMAX, c.VRMAX);
        EXPECT_EQ(l.VRMIN, c.VRMIN);
        EXPECT_EQ(l.KE, c.KE);
    }
    // With V_RMAX and K_E both 0 the constant has to be derived, and a field voltage of 0 then
    // makes its divisor 10.0 * Efd0 zero.
    expectDivisionByZero([] { exciter_limits_init(0.0, -1.0, 0.0, 4.0, 0.368, 0.0, 0.1); },
                         "V_RMAX", "10.0 * Efd0");
}

TEST(ContinuousAngle, BranchNearestTheReference) {
    const double pi = 3.141592653589793;
    struct Case {
        double u1, u2, y0, expected;
    };
    const Case cases[] = {
        {1, 0, 0, pi / 2},
        {0, -1, 0, pi},
        {0, -1, 3.0, pi},
        {1, 0, 7.0, pi / 2 + 2 * pi},
        {1, 0, -5.0, pi / 2 - 2 * pi},
        // Halfway between two branches the upper one is taken.
        {0, 1, pi, 2 * pi},
        {0, 1, -pi, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(Modelica_Math_atan3(c.u1, c.u2, c.y0), c.expected)
            << c.u1 << ", " << c.u2 << ", " << c.y0;
    // Just below the negative u2 axis atan2 gives -pi. At y0 = 0 that value stands, although pi is
    // equally far; at y0 = 3 the branch one turn higher is nearer, and the result is pi.
    EXPECT_NEAR(Modelica_Math_atan3(-1e-300, -1, 0), -pi, 1e-15);
    EXPECT_NEAR(Modelica_Math_atan3(-1e-300, -1, 3.0), pi, 1e-15);
}

}  // namespace
