// The text that says where the stored operating point's branch ends: the
// changed parameters' values there, or their one factor of the stored ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "model/ieee14/src/components/BranchEndValues.h"

using ieee14::network::branchEndValues;
using ieee14::network::ChangedValue;

namespace {

// The first member of a ChangedValue indexes this table, so {4, 0.1, 0.215705, true} is reported
// as X. The expected texts below depend on this order.
const char* const kNames[] = {"P1", "Q1", "P2", "Q2", "X", "B"};

// Values set to `factor` times their stored ones, where the branch ends at
// lambda: each moved by one factor a step, stored * (setting / stored)^lambda.
std::vector<ChangedValue> scaledAlike(const std::vector<double>& stored, double factor,
                                      double lambda) {
    // The index k doubles as the value's index into the names, so `stored` may hold at most as
    // many values as kNames has entries.
    std::vector<ChangedValue> changed;
    for (std::size_t k = 0; k < stored.size(); ++k) {
        const double setting = stored[k] * factor;
        // The quotient setting / stored is `factor` up to rounding, and positive for a negative
        // stored value too, so the logarithm is defined for loads of both signs. A stored 0 would
        // give NaN. With factor 3 and lambda 0.699738 each end is exp(0.699738 * 1.098612) =
        // 2.15705 times its stored value.
        const double end = stored[k] * std::exp(lambda * std::log(setting / stored[k]));
        changed.push_back({static_cast<int>(k), stored[k], end, true});
    }
    return changed;
}

// The last member of each value tells whether it moved by a factor. A common factor is stated once
// for all; otherwise a value's own factor is given only where that member is true.
TEST(BranchEndValues, StateOneFactorWhereAllCameToItAndEachValueElse) {
    const struct Case {
        const char* what;
        std::vector<ChangedValue> changed;
        std::string text;
    } cases[] = {
        {"loads of both signs scaled alike, their ratios a unit apart in the last place",
         scaledAlike({21.7e6, 16600000.000000002, -3.5e6, 1.6e6}, 3, 0.699738),
         "at 2.15705 times the stored values of the 4 changed parameters"},
        {"one value scaled",
         {{4, 0.1, 0.215705, true}},
         "at X = 0.215705 (2.15705 times its stored value)"},
        {"two values scaled to different factors",
         {{0, 20e6, 246.143e6, true}, {1, 7e6, 14e6, true}},
         "at P1 = 2.46143e+08 (12.3072 times its stored value), Q1 = 1.4e+07 (2 times its "
         "stored value)"},
        {"a value that changes its sign moves by one amount: no factor",
         {{0, 20e6, 246.143e6, true}, {1, 7e6, -110.72e6, false}},
         "at P1 = 2.46143e+08 (12.3072 times its stored value), Q1 = -1.1072e+08"},
        {"one factor but a value from 0",
         {{4, 0.0, 0.5, false}, {5, 2.0, 4.0, true}, {3, 1.0, 2.0, true}},
         "at X = 0.5, B = 4 (2 times its stored value), Q2 = 2 (2 times its stored value)"},
        {"more values than the limit",
         {{0, 1, 2, true},
          {1, 1, 3, true},
          {2, 1, 4, true},
          {3, 1, 5, true},
          {4, 1, 6, true},
          {5, 1, 7, true}},
         "at P1 = 2 (2 times its stored value), Q1 = 3 (3 times its stored value), P2 = 4 (4 "
         "times its stored value), Q2 = 5 (5 times its stored value) and 2 more"},
        {"none", {}, "before the settings' values"},
    };
    // The texts are compared whole, so the rounding to six digits, the order of the values and the
    // "and 2 more" after the fourth are all pinned.
    for (const Case& c : cases) EXPECT_EQ(branchEndValues(c.changed, kNames), c.text) << c.what;
    // Without a table of names the index itself is written, here as parameter[3].
    EXPECT_EQ(branchEndValues({{3, 1.0, -2.0, false}}, nullptr), "at parameter[3] = -2");
}

}  // namespace
