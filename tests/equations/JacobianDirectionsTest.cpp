// The directions along which a square matrix loses its rank, and the unknowns
// named for them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "runtime/equations/JacobianDirections.h"

namespace {

const char* const kNames[] = {"a", "b", "c", "d"};

std::vector<bool> smallest(size_t count, size_t n) {
    std::vector<bool> chosen(n, false);
    for (size_t k = 0; k < count; ++k) chosen[k] = true;
    return chosen;
}

// Column-major 4 x 4 matrices with a known loss of rank: the unknowns that
// carry it are named, in decreasing order of their share, and only those
// with at least a tenth of the largest share.
TEST(JacobianDirections, NamesTheUnknownsOfTheLostDirections) {
    struct Case {
        const char* what;
        std::vector<double> matrix;
        size_t lost;  // the number of singular values at most 1e-12
        std::string names;
    } cases[] = {
        // c's column is zero: c alone is undetermined.
        {"a zero column",
         {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4},
         1,
         "c"},
        // b and d enter only as b - d: the direction (0, 1, 0, 1).
        {"two unknowns in one combination",
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 5, 0, 0, -1, 0, 0},
         1,
         "b, d"},
        // a and b both undetermined, c and d determined.
        {"a two-dimensional null space",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 1, 0, 0, 1, 9},
         2,
         "a, b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JacobianDirections directions(4);
        ASSERT_TRUE(directions.decompose(c.matrix.data()));
        EXPECT_EQ(directions.count_at_most(1e-12), c.lost);
        EXPECT_EQ(directions.unknowns(smallest(c.lost, 4), kNames), c.names);
    }
}

// A direction mostly along one unknown names the others only where they
// carry a tenth of its share; without names they are x[j]; a long list ends
// with how many more there are.
TEST(JacobianDirections, ASmallShareIsLeftOutAndALongListIsCut) {
    // The null vector (1, 0.5, 0.2, 0): shares 1, 0.25, 0.04 (of 1.29).
    const double v[] = {1, 0.5, 0.2, 0};
    std::vector<double> m(16, 0.0);
    // Rows orthogonal to v: (0.5, -1, 0, 0), (0.2, 0, -1, 0), (0, 0, 0, 1),
    // and a zero row; stored by columns.
    const double rows[4][4] = {{0.5, -1, 0, 0}, {0.2, 0, -1, 0}, {0, 0, 0, 1}, {0, 0, 0, 0}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) m[i + 4 * j] = rows[i][j];
    for (int i = 0; i < 4; ++i) {
        double product = 0;
        for (int j = 0; j < 4; ++j) product += rows[i][j] * v[j];
        ASSERT_EQ(product, 0.0) << "row " << i;
    }
    JacobianDirections directions(4);
    ASSERT_TRUE(directions.decompose(m.data()));
    EXPECT_EQ(directions.count_at_most(1e-12), 1u);
    EXPECT_EQ(directions.unknowns(smallest(1, 4), kNames), "a, b");
    EXPECT_EQ(directions.unknowns(smallest(1, 4), nullptr), "x[0], x[1]");
    EXPECT_EQ(directions.unknowns(smallest(4, 4), kNames, 2), "a, b and 2 more");
}

TEST(JacobianDirections, ANonFiniteMatrixIsNotDecomposed) {
    std::vector<double> m(4, 1.0);
    m[3] = NAN;
    JacobianDirections directions(2);
    EXPECT_FALSE(directions.decompose(m.data()));
}

}  // namespace
