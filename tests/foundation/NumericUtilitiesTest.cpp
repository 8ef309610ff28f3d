/*
 * Checks the runtime's numeric helpers: tolerance comparison, path joining, and full-pivot
 * elimination with its element search. The local pivot function starts both permutations as the
 * identity, lets pivotFull rewrite its own copy of the matrix, and returns status, permutations
 * and changed values together, so the tests can inspect all of them after one call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Kernel/c_runtime/NumericUtilities.h"

namespace {

TEST(FoundationNumeric, AlmostEqual) {
    const double eps = 0x1p-52;
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct {
        double a, b, eps;
        bool expected;
    } table[] = {
        {1.0, 1.0 + 0x1p-52, eps, true},
        {1.0, 1.0 + 0x1p-49, eps, false},
        {0.0, 1e-308, 0.0, true},
        {0.0, 1e-306, 0.0, false},
        {0.0, -0.0, 0.0, true},
        {inf, inf, eps, true},
        {inf, -inf, eps, false},
        {inf, 1e308, eps, false},
        {nan, nan, eps, false},
        {nan, 1.0, eps, false},
        {1e6, 1e6 * (1 + 3 * 0x1p-52), eps, true},
        {-2.0, 2.0, eps, false},
    };
    // Both argument orders are tried because the comparison must be symmetric. At eps = 2^-52 a
    // gap of 2^-52 next to 1.0 passes and one of 2^-49 fails; at eps = 0, 1e-308 still equals zero
    // but 1e-306 does not.
    for (const auto& row : table) {
        EXPECT_EQ(almostEqual(row.a, row.b, row.eps), row.expected) << row.a << " " << row.b;
        EXPECT_EQ(almostEqual(row.b, row.a, row.eps), row.expected) << row.b << " " << row.a;
    }
}

TEST(FoundationNumeric, JoinPath) {
    EXPECT_EQ(joinPath("/", "a.txt"), "/a.txt");
    EXPECT_EQ(joinPath("dir", "a.txt"), "dir/a.txt");
    // Only a directory of exactly "/" suppresses the separator: an empty one gives a rooted path,
    // and a trailing slash is doubled.
    EXPECT_EQ(joinPath("", "a.txt"), "/a.txt");
    EXPECT_EQ(joinPath("dir/", "a.txt"), "dir//a.txt");
}

struct PivotResult {
    int result;
    std::vector<int64_t> rows;
    std::vector<int64_t> cols;
    std::vector<double> A;
};

PivotResult pivot(std::vector<double> A, int64_t nRows, int64_t nCols, int64_t nTail) {
    PivotResult r;
    r.rows.resize(static_cast<size_t>(nRows));
    r.cols.resize(static_cast<size_t>(nCols));
    for (int64_t i = 0; i < nRows; ++i) r.rows[static_cast<size_t>(i)] = i;
    for (int64_t i = 0; i < nCols; ++i) r.cols[static_cast<size_t>(i)] = i;
    r.result = pivotFull(A.data(), nRows, nCols, nTail, r.rows.data(), r.cols.data());
    r.A = A;
    return r;
}

TEST(FoundationNumeric, PivotPrefersTheDiagonalWithinFactor) {
    // Column-major: first column (1.0, 1.1), second column (0, 1).
    PivotResult keep = pivot({1.0, 1.1, 0.0, 1.0}, 2, 2, 0);
    // The entry 1.1 is larger, but the diagonal 1.0 is close enough to remain the pivot. At 1.2
    // the rows are exchanged.
    EXPECT_EQ(keep.result, 0);
    EXPECT_EQ(keep.rows, (std::vector<int64_t>{0, 1}));
    EXPECT_DOUBLE_EQ(keep.A[1], -1.1);  // negated multiplier below the diagonal

    PivotResult swap = pivot({1.0, 1.2, 0.0, 1.0}, 2, 2, 0);
    EXPECT_EQ(swap.result, 0);
    EXPECT_EQ(swap.rows, (std::vector<int64_t>{1, 0}));
    EXPECT_EQ(swap.A[0], 1.2);
}

TEST(FoundationNumeric, PivotOpensTheTailOnlyWhenNeeded) {
    // The only leading column holds 0, so the tail column with 5.0 must be swapped in.
    PivotResult tail = pivot({0.0, 5.0}, 1, 2, 1);
    EXPECT_EQ(tail.result, 0);
    EXPECT_EQ(tail.cols, (std::vector<int64_t>{1, 0}));

    // Leading two columns have full row rank; the large tail column stays.
    PivotResult lead = pivot({1.0, 0.0, 0.0, 1.0, 100.0, 100.0}, 2, 3, 1);
    EXPECT_EQ(lead.result, 0);
    EXPECT_EQ(lead.cols[2], 2);
    EXPECT_NE(lead.cols[0], 2);
    EXPECT_NE(lead.cols[1], 2);
}

TEST(FoundationNumeric, PivotReportsRankDeficiency) {
    EXPECT_EQ(pivot({1.0, 0.0, 2.0, 0.0}, 2, 2, 0).result, -1);  // zero row
    EXPECT_EQ(pivot({1.0, 2.0, 3.0}, 3, 1, 0).result, -1);       // fewer columns than rows
    EXPECT_EQ(pivot({}, 0, 0, 0).result, 0);
}

TEST(FoundationNumeric, FindPivotElementFirstWinsAndSkipsZeroAndNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Stored by columns, -3.0 is at row 1, column 0. The equal magnitude 3.0 at row 0, column 1
    // comes later and does not replace it.
    const double A[] = {nan, -3.0, 3.0, 0.0};  // 2 x 2
    int64_t r, c;
    EXPECT_EQ(findPivotElement(A, 0, 0, 2, 2, &r, &c), 3.0);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(c, 0);
    const double zeros[] = {0.0, 0.0};
    // Without a nonzero candidate, the value and both indices are -1.
    EXPECT_EQ(findPivotElement(zeros, 0, 0, 2, 1, &r, &c), -1.0);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(c, -1);
}

}  // namespace
