// Whether two vectors lie within a part of one's size of each other: the
// rule by which two solutions count as one root.
#include <gtest/gtest.h>

#include <cmath>

#include "runtime/equations/RelativeDistance.h"

namespace {

// a = (300, 400, 0) of norm 500 against b = a + d (0, 0, 500): b lies the
// relative distance d from a. The part 1e-3 takes d up to 1e-3 of a's norm
// and nothing farther, also not a root 10 or 30 times as far. A distance
// that is no number is never within, nor is one measured against a size
// that is none; nor an infinite distance against an infinite size (a
// vector with an infinite component measured against itself), nor one
// whose squares pass the double's range (1e200 from -1e200). The size is
// the scale's: 1 lies within 0.6 of 2 measured against 2, not against 1.
TEST(RelativeDistanceTest, TwoVectorsAreWithinThePartOfTheScalesNorm) {
    const struct Case {
        double d;
        bool within;
    } cases[] = {{0.0, true},   {0.5e-3, true}, {0.999e-3, true}, {1.001e-3, false},
                 {1e-2, false}, {3e-2, false},  {NAN, false}};
    const double a[] = {300.0, 400.0, 0.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "d = " << c.d);
        const double b[] = {300.0, 400.0, c.d * 500.0};
        EXPECT_EQ(withinRelativeDistance(a, b, a, 3, 1e-3), c.within);
        EXPECT_EQ(withinRelativeDistance(b, a, a, 3, 1e-3), c.within);
    }
    const double nan[] = {NAN, 400.0, 0.0}, infinite[] = {300.0, 400.0, INFINITY};
    EXPECT_FALSE(withinRelativeDistance(a, a, nan, 3, 1e-3));
    EXPECT_FALSE(withinRelativeDistance(a, infinite, infinite, 3, 1e-3));
    EXPECT_FALSE(withinRelativeDistance(infinite, a, infinite, 3, 1e-3));
    const double large[] = {1e200, 0.0, 0.0}, opposite[] = {-1e200, 0.0, 0.0};
    EXPECT_FALSE(withinRelativeDistance(large, opposite, large, 3, 1e-3));
    const double one[] = {1.0, 0.0, 0.0}, two[] = {2.0, 0.0, 0.0};
    EXPECT_TRUE(withinRelativeDistance(one, two, two, 3, 0.6));
    EXPECT_FALSE(withinRelativeDistance(one, two, one, 3, 0.6));
}

}  // namespace
