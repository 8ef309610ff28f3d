// The sparse LU factors of one pattern: solutions as the dense LU gives
// them, refactorisations that keep their pivots and allocate nothing, new
// pivots where the old ones fail, grew or meet an ill-conditioned matrix,
// singular matrices refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "runtime/equations/SparseLU.h"
#include "tests/support/AllocationCounter.h"

extern "C" void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv,
                       double* b, const int* ldb, int* info);

namespace {

// An arrow-headed band: a tridiagonal band, the last row and column full,
// and a few far couplings; n = 40.
constexpr size_t kSize = 40;

bool inPattern(size_t i, size_t j) {
    if (i + 1 >= j && j + 1 >= i) return true;
    if (i == kSize - 1 || j == kSize - 1) return true;
    return (i * 7 + j * 3) % 17 == 0;
}

struct Pattern {
    std::vector<size_t> columnStart{0};
    std::vector<size_t> rows;
    Pattern() {
        for (size_t j = 0; j < kSize; ++j) {
            for (size_t i = 0; i < kSize; ++i)
                if (inPattern(i, j)) rows.push_back(i);
            columnStart.push_back(rows.size());
        }
    }
};

// A matrix of the pattern (column major), `garbage` outside it; the
// diagonal scaled by `diagonal`.
std::vector<double> matrix(double shift, double diagonal, double garbage = 0.0) {
    std::vector<double> a(kSize * kSize);
    for (size_t j = 0; j < kSize; ++j) {
        for (size_t i = 0; i < kSize; ++i) {
            double v = garbage;
            if (inPattern(i, j))
                v = i == j ? diagonal * (4.0 + 0.1 * static_cast<double>(i))
                           : std::sin(1.0 + static_cast<double>(3 * i + j) + shift);
            a[j * kSize + i] = v;
        }
    }
    return a;
}

std::vector<double> rightSide() {
    std::vector<double> b(kSize);
    for (size_t i = 0; i < kSize; ++i) b[i] = std::cos(0.3 * static_cast<double>(i));
    return b;
}

// The same system solved densely by LAPACK.
std::vector<double> denseSolution(std::vector<double> a, std::vector<double> b) {
    const int n = static_cast<int>(kSize), one = 1;
    std::vector<int> pivots(kSize);
    int info = 0;
    dgesv_(&n, &one, a.data(), &n, pivots.data(), b.data(), &n, &info);
    EXPECT_EQ(info, 0);
    return b;
}

void expectSolves(SparseLU& lu, const std::vector<double>& a) {
    std::vector<double> x = rightSide();
    lu.solve(x.data());
    const std::vector<double> reference = denseSolution(a, rightSide());
    for (size_t i = 0; i < kSize; ++i) EXPECT_NEAR(x[i], reference[i], 1e-12) << i;
}

TEST(SparseLU, SolvesAsTheDenseFactorsOnlyFromThePattern) {
    const Pattern p;
    SparseLU lu(kSize, p.columnStart.data(), p.rows.data());
    // What lies outside the pattern is not read.
    ASSERT_TRUE(lu.factor(matrix(0.0, 1.0, NAN).data()));
    expectSolves(lu, matrix(0.0, 1.0));
    EXPECT_EQ(lu.pivotings(), 1u);
}

TEST(SparseLU, RefactorisationsKeepTheirPivotsAndAllocateNothing) {
    const Pattern p;
    SparseLU lu(kSize, p.columnStart.data(), p.rows.data());
    ASSERT_TRUE(lu.factor(matrix(0.0, 1.0).data()));
    for (double shift : {0.1, 0.2, 0.5}) {
        const std::vector<double> a = matrix(shift, 1.0 - shift);
        bool factored = false;
        const long made = allocationsOf([&] { factored = lu.factor(a.data()); });
        ASSERT_TRUE(factored) << shift;
        if (GRIDSIM_COUNTS_ALLOCATIONS) {
            EXPECT_EQ(made, 0) << shift;
        }
        std::vector<double> x = rightSide();
        EXPECT_EQ(allocationsOf([&] { lu.solve(x.data()); }), 0);
        expectSolves(lu, a);
    }
    EXPECT_EQ(lu.pivotings(), 1u);
    EXPECT_EQ(lu.factorisations(), 4u);
}

TEST(SparseLU, NewPivotsWhereTheOldOnesFail) {
    const Pattern p;
    SparseLU lu(kSize, p.columnStart.data(), p.rows.data());
    ASSERT_TRUE(lu.factor(matrix(0.0, 1.0).data()));
    // A zero diagonal: the diagonal pivots of the first factors break down,
    // pivots of its own do not.
    const std::vector<double> a = matrix(0.3, 0.0);
    ASSERT_TRUE(lu.factor(a.data()));
    EXPECT_EQ(lu.pivotings(), 2u);
    expectSolves(lu, a);
}

TEST(SparseLU, SingularMatricesAreRefusedAndTheNextRegularOneFactored) {
    const Pattern p;
    SparseLU lu(kSize, p.columnStart.data(), p.rows.data());
    ASSERT_TRUE(lu.factor(matrix(0.0, 1.0).data()));
    std::vector<double> singular = matrix(0.0, 1.0);
    for (size_t i = 0; i < kSize; ++i) singular[2 * kSize + i] = 0.0;  // a zero column
    EXPECT_FALSE(lu.factor(singular.data()));
    EXPECT_FALSE(lu.factor(singular.data()));
    const std::vector<double> a = matrix(0.2, 1.0);
    ASSERT_TRUE(lu.factor(a.data()));
    expectSolves(lu, a);
}

// The largest difference from the dense solution, relative to the largest
// component of it.
double relativeError(SparseLU& lu, const std::vector<double>& a) {
    std::vector<double> x = rightSide();
    lu.solve(x.data());
    const std::vector<double> reference = denseSolution(a, rightSide());
    double error = 0.0, size = 0.0;
    for (size_t i = 0; i < kSize; ++i) {
        error = std::max(error, std::fabs(x[i] - reference[i]));
        size = std::max(size, std::fabs(reference[i]));
    }
    return error / size;
}

// A refactorisation whose smallest pivot lies far below its largest is
// looked at closer: one whose pivots grew far beyond the matrix's entries,
// or whose matrix is ill-conditioned with them, takes pivots of its own; a
// well-conditioned one whose pivots grew a little keeps them.
TEST(SparseLU, APoorPivotRatioTakesNewPivotsWhereTheOldOnesGrewOrTheMatrixIsIllConditioned) {
    std::vector<double> scaledColumn = matrix(0.3, 1.0);
    for (size_t i = 0; i < kSize; ++i) scaledColumn[9 * kSize + i] *= 1e-14;
    const struct {
        const char* what;
        std::vector<double> a;
        unsigned long long pivotings;
        double error;  // largest relative to the dense solution
    } cases[] = {
        {"diagonal 1e-5 of the first's: the old pivots grow 1e7", matrix(0.3, 1e-5), 1, 1e-7},
        {"diagonal 1e-12 of the first's: the old pivots grow 1e14", matrix(0.3, 1e-12), 2, 1e-12},
        {"a column 1e-14 of the others: ill-conditioned", scaledColumn, 2, 1e-12},
    };
    const Pattern p;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SparseLU lu(kSize, p.columnStart.data(), p.rows.data());
        ASSERT_TRUE(lu.factor(matrix(0.0, 1.0).data()));
        bool factored = false;
        const long made = allocationsOf([&] { factored = lu.factor(c.a.data()); });
        ASSERT_TRUE(factored);
        EXPECT_EQ(lu.pivotings(), c.pivotings);
        // The closer look allocates nothing; new pivots take new factors.
        if (GRIDSIM_COUNTS_ALLOCATIONS && c.pivotings == 1) {
            EXPECT_EQ(made, 0);
        }
        EXPECT_LT(relativeError(lu, c.a), c.error);
    }
}

}  // namespace
