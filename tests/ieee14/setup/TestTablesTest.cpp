// The instance tables as the generator writes them: one table with a column
// of every type, generated for the variant of the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "test_tables/InstanceTables.h"

namespace {

using namespace ieee14;
using ieee14::tables::sample;
using ieee14::tables::sample_count;

TEST(InstanceTables, EveryColumnTypeKeepsItsValue) {
    ASSERT_EQ(sample_count, kHasThreePhaseBus ? 3u : 4u);
    const auto& first = sample[0];
    EXPECT_EQ(first.state.i, state::gen1_1_25d4_machine_delta.i);
    EXPECT_EQ(first.alg.i, alg::BUS4_24e2_p_vr.i);
    EXPECT_EQ(first.param.i, param::Fault_X.i);
    EXPECT_EQ(first.count, -7);
    EXPECT_EQ(first.value, 0.1);
    EXPECT_TRUE(first.flag);
    EXPECT_STREQ(first.text, "a, \"quoted\" \\ text");
    EXPECT_EQ(first.init, initBlockNumber(203));
    EXPECT_EQ(first.ode, odeBlockNumber(383));
    // A var cell names any class and gives an alias its own element.
    EXPECT_EQ(first.ref.cls, VariableClass::algebraic);
    EXPECT_EQ(first.ref.i, alg::Fault_p_vr.i);

    // Empty index cells give -1; the sign of zero stays.
    const auto& second = sample[1];
    EXPECT_EQ(second.state.i, -1);
    EXPECT_EQ(second.alg.i, -1);
    EXPECT_EQ(second.param.i, -1);
    EXPECT_EQ(second.value, 0.0);
    EXPECT_TRUE(std::signbit(second.value));
    EXPECT_STREQ(second.text, "");
    EXPECT_EQ(second.init, kHasThreePhaseBus ? 213 : -1);
    EXPECT_EQ(second.ode, kHasThreePhaseBus ? 389 : 383);
    EXPECT_EQ(second.ref.cls, VariableClass::none);
    EXPECT_EQ(second.ref.i, -1);

    // The third row belongs to one variant; in gridsim-base two rows do.
    const auto& third = sample[2];
    if constexpr (kHasThreePhaseBus) {
        EXPECT_EQ(third.alg.i, alg::bus_3Ph1_Va.i);
        EXPECT_EQ(third.param.i, param::bus_3Ph1_V_A.i);
        EXPECT_EQ(third.count, 2147483647);
        EXPECT_EQ(third.value, 0x1p-53);
        EXPECT_TRUE(third.flag);
        EXPECT_STREQ(third.text, "\xc2\xb5");
        EXPECT_EQ(third.init, 1083);
        EXPECT_EQ(third.ode, 471);
        EXPECT_EQ(third.ref.cls, VariableClass::parameter);
        EXPECT_EQ(third.ref.i, param::bus_3Ph1_V_A.i);
    } else {
        EXPECT_EQ(third.state.i, state::gen8_1_25f5_machine_w.i);
        EXPECT_EQ(third.alg.i, alg::cif21.i);
        EXPECT_EQ(third.value, 1.7976931348623157e308);
        EXPECT_FALSE(third.flag);
        EXPECT_STREQ(third.text, "line 1\nline 2 \?\?= ?");
        EXPECT_EQ(third.init, 0);
        EXPECT_EQ(third.ode, 0);
        EXPECT_EQ(third.ref.cls, VariableClass::state);
        EXPECT_EQ(third.ref.i, state::gen8_1_25f5_machine_w.i);
        const auto& fourth = sample[3];
        EXPECT_EQ(fourth.alg.i, alg::whenCondition13.i);
        EXPECT_EQ(fourth.value, -std::numeric_limits<double>::infinity());
        EXPECT_STREQ(fourth.text, "\ttab");
        EXPECT_EQ(fourth.init, 1024);
        EXPECT_EQ(fourth.ode, 460);
    }
}

// A table is usable in constant expressions.
static_assert(tables::sample[0].state.i == state::gen1_1_25d4_machine_delta.i);
static_assert(tables::sample_count == (kHasThreePhaseBus ? 3 : 4));

}  // namespace
