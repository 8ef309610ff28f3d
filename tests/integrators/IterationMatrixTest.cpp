// The integrators' dense iteration matrix: its factors solve as LAPACK's
// within rounding, with the pivots of partial pivoting (the first largest
// entry of a column), for dense matrices and for sparse ones (whose zero
// multipliers the elimination passes over), a zero multiplier adds nothing
// (signed zeros and infinities included), and a zero pivot is reported by
// its index.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "runtime/simulation/integrators/numerics/IterationMatrix.h"

extern "C" void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv,
                       double* b, const int* ldb, int* info);

namespace {

// A dense test matrix (column major) of size n with a weak diagonal, so that
// the pivots leave it.
std::vector<double> matrix(int n) {
    std::vector<double> a(static_cast<size_t>(n) * n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            a[static_cast<size_t>(j) * n + i] =
                std::sin(1.0 + 0.7 * i + 1.3 * j * j) + (i == j ? 0.01 : 0.0);
    return a;
}

// The same with the shape of a model's matrix: the first two thirds of the
// columns sparse (the diagonal, the entry below it and one far off), the
// rest full, as the columns of states that act through the network.
std::vector<double> sparseMatrix(int n) {
    std::vector<double> a = matrix(n);
    for (int j = 0; j < 2 * n / 3; ++j)
        for (int i = 0; i < n; ++i)
            if (i != j && i != j + 1 && i != (3 * j + 5) % n)
                a[static_cast<size_t>(j) * n + i] = 0.0;
    return a;
}

TEST(IterationMatrix, DenseFactorsSolveAsLapacksWithinRounding) {
    for (auto [n, sparse] : {std::pair{1, false},
                             {2, false},
                             {5, false},
                             {13, false},
                             {84, false},
                             {5, true},
                             {13, true},
                             {84, true}}) {
        SCOPED_TRACE(testing::Message() << n << (sparse ? " sparse" : " dense"));
        std::vector<double> a = sparse ? sparseMatrix(n) : matrix(n), reference = a;
        std::vector<int> pivots(static_cast<size_t>(n)), lapackPivots(pivots);
        std::vector<double> b(static_cast<size_t>(n)), x;
        for (int i = 0; i < n; ++i) b[i] = std::cos(0.4 * i);
        x = b;
        IterationMatrix m;
        m.setDense(n, a.data(), pivots.data());
        ASSERT_EQ(m.factor(), 0);
        m.solve(x.data());
        int info = 0, one = 1;
        dgesv_(&n, &one, reference.data(), &n, lapackPivots.data(), b.data(), &n, &info);
        ASSERT_EQ(info, 0);
        EXPECT_EQ(pivots, lapackPivots);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], b[i], 1e-10 * (1.0 + std::fabs(b[i]))) << i;
    }
}

// A zero multiplier adds nothing, as the published daxpy returns at once for
// one: a zero of the column keeps its sign, and an infinite entry that it
// would multiply spreads no NaN (0 * inf). The elimination's and the
// solve's updates alike.
TEST(IterationMatrix, AZeroMultiplierLeavesTheColumnAsItIs) {
    const double tiny = 4.9e-324;  // 1 / tiny overflows
    const struct {
        const char* what;
        std::vector<double> a;  // 2 x 2, column major
        std::vector<double> b;
        std::vector<double> x;
    } cases[] = {
        // The forward solve adds b[0] = 0 times the multiplier 0.5 to b[1] = -0.
        {"a negative zero of the right-hand side", {1.0, -0.5, 0.0, 1.0}, {0.0, -0.0}, {0.0, -0.0}},
        // The back substitution adds -x[1] = 0 times 1 to b[0] = -0.
        {"negative zeros of the solution", {1.0, 0.0, 1.0, 1.0}, {-0.0, -0.0}, {-0.0, -0.0}},
        // The pivot's reciprocal overflows: the multiplier is -inf, and the
        // second column's zero above it and b[0] = 0 leave the rest alone.
        {"an infinite multiplier", {tiny, tiny, 0.0, 1.0}, {0.0, 1.0}, {0.0, 1.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> a = c.a, x = c.b;
        std::vector<int> pivots(2);
        IterationMatrix m;
        m.setDense(2, a.data(), pivots.data());
        ASSERT_EQ(m.factor(), 0);
        m.solve(x.data());
        for (int i = 0; i < 2; ++i)
            EXPECT_TRUE(std::memcmp(&x[i], &c.x[i], sizeof(double)) == 0)
                << "x[" << i << "] = " << x[i] << " instead of " << c.x[i];
    }
}

TEST(IterationMatrix, AZeroPivotIsReportedByItsIndex) {
    const int n = 4;
    std::vector<double> a = matrix(n);
    for (int i = 0; i < n; ++i) a[2 * n + i] = 0.0;  // column 3
    std::vector<int> pivots(n);
    IterationMatrix m;
    m.setDense(n, a.data(), pivots.data());
    EXPECT_EQ(m.factor(), 3);
}

}  // namespace
