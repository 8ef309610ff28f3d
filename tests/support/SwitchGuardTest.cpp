// The guard of the process's switches: the old value back however the scope
// ends, nested guards undone in turn, a switch behind a setter set and reset
// through it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "tests/support/SwitchGuard.h"

namespace {

TEST(SwitchGuard, PutsTheOldValueBackHoweverTheScopeEnds) {
    int value = 1;
    try {
        SwitchGuard changed(value, 2);
        EXPECT_EQ(value, 2);
        throw std::runtime_error("a test that throws half way");
    } catch (const std::runtime_error&) {}
    EXPECT_EQ(value, 1);

    {
        SwitchGuard outer(value, 2);
        {
            SwitchGuard inner(value, 3);
            EXPECT_EQ(inner.saved(), 2);
        }
        EXPECT_EQ(value, 2);
    }
    EXPECT_EQ(value, 1);

    std::vector<int> set;
    {
        SwitchGuard<int> behindASetter(
            1, [&set](const int& v) { set.push_back(v); }, 5);
        EXPECT_EQ(set, std::vector<int>{5});
    }
    EXPECT_EQ(set, (std::vector<int>{5, 1}));
}

}  // namespace
