// The controllers' blocks of the fourth and fifth homotopy chunks: the
// when-conditions of the lags with limits, the unscaled states of the
// transfer functions from their scaled states and the start-value parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "model/ieee14/src/homotopy/ControllerStages.h"
#include "tests/ieee14/homotopy/MiddleChunksFixture.h"

namespace {

using namespace ieee14;
using namespace ieee14::tables;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class ControllerBlocks : public MiddleChunks {
protected:
    void SetUp() override {
        MiddleChunks::SetUp();
        initialising();
    }
};

// The conditions of one lag from its gain, limits, start value and input.
struct Lag {
    double K, outMax, outMin, yStart, u;
    double upper, lower;  // the expected conditions
};

TEST_F(ControllerBlocks, WhenConditionsOfEveryLag) {
    const Lag lags[] = {
        {1.0, 2.0, -2.0, 2.5, 1.0, 1.0, 0.0},   // above the maximum, driven down
        {1.0, 2.0, -2.0, -2.5, 1.0, 0.0, 1.0},  // below the minimum, driven up
        {1.0, 2.0, -2.0, 2.0, 1.0, 0.0, 0.0},   // on the maximum: strict
        {1.0, 2.0, -2.0, -2.0, 1.0, 0.0, 0.0},  // on the minimum: strict
        {2.0, 2.0, -2.0, 3.0, 1.5, 0.0, 0.0},   // input term exactly 0.0
        {1.0, 2.0, -2.0, 2.5, 3.0, 0.0, 0.0},   // above, but driven up
        {1.0, 2.0, 3.0, 2.5, 3.0, 0.0, 1.0},    // limits crossed: below outMin
        {kNaN, 2.0, -2.0, 2.5, 1.0, 0.0, 0.0},  // NaN gain
        {1.0, kNaN, -2.0, 2.5, 1.0, 0.0, 0.0},  // NaN maximum
        {1.0, 2.0, -2.0, kNaN, 1.0, 0.0, 0.0},  // NaN start value
    };
    for (const Lag& lag : lags) {
        SCOPED_TRACE(testing::Message() << "y_start " << lag.yStart << " u " << lag.u);
        for (const homotopy_when_conditions_row& r : homotopy_when_conditions) {
            var(r.K) = lag.K;
            var(r.limit) = r.upper ? lag.outMax : lag.outMin;
            var(r.yStart) = lag.yStart;
            var(r.u) = lag.u;
            var(r.condition) = 0.5;
        }
        for (std::size_t i = 0; i < homotopy_when_conditions_count; ++i) {
            const homotopy_when_conditions_row& r = homotopy_when_conditions[i];
            homotopy::whenConditionBlock(i);
            const double expected = r.upper ? lag.upper : lag.lower;
            EXPECT_TRUE(var(r.condition) == expected && !std::signbit(var(r.condition)))
                << variable_tables::algebraicsNames[r.condition.i] << " " << var(r.condition);
        }
    }
}

// Blocks 707 to 722 assign the fourteen conditions, $whenCondition13 down to
// $whenCondition0 with the shunt buses between 716 and 719; odd blocks hold
// the upper conditions.
TEST_F(ControllerBlocks, TheConditionsRunInTheirBlocks) {
    ASSERT_EQ(homotopy_when_conditions_count, 14u);
    int expected = 13;
    int previous = variantBlock(706);
    for (const homotopy_when_conditions_row& r : homotopy_when_conditions) {
        EXPECT_EQ(std::string(variable_tables::algebraicsNames[r.condition.i]),
                  "$whenCondition" + std::to_string(expected--));
        const int block = previous == variantBlock(716) ? variantBlock(719) : previous + 1;
        EXPECT_EQ(r.block, block);
        previous = r.block;
        EXPECT_EQ(r.upper, (r.block - variantBlock(707)) % 2 == 0);
    }
}

// Outside event mode nothing is assigned; with neither the initial nor the
// event flag set the stored relations decide, whatever the operands now are.
TEST_F(ControllerBlocks, WhenConditionsUnderTheRunFlags) {
    const homotopy_when_conditions_row& r = homotopy_when_conditions[0];
    var(r.K) = 1.0;
    var(r.limit) = 2.0;
    var(r.yStart) = 2.5;
    var(r.u) = 1.0;
    homotopy::whenConditionBlock(0);
    ASSERT_EQ(var(r.condition), 1.0);

    var(r.yStart) = 0.0;
    sim->discreteMode = 0;
    homotopy::whenConditionBlock(0);
    EXPECT_EQ(var(r.condition), 1.0);

    sim->discreteMode = 1;
    sim->initial = 0;
    homotopy::whenConditionBlock(0);
    EXPECT_EQ(var(r.condition), 1.0);  // the stored relations

    sim->inEventHandling = 1;
    homotopy::whenConditionBlock(0);
    EXPECT_EQ(var(r.condition), 0.0);  // refreshed
}

// P.x[1] from c * P.x[1] = P.x_scaled[1], c = a[2] when it is not negligible
// against |(a[1], a[2])|, else 1.0.
TEST_F(ControllerBlocks, UnscaledStatesOfTheTransferFunctions) {
    struct Case {
        double a1, a2, xScaled, x;
    };
    const Case cases[] = {
        {1.0, 4.0, 2.0, 0.5},       {0.0, 0.0, 2.0, 2.0},  {1.0, 1e-15, 2.0, 2.0},
        {1.0, -4.0, 2.0, 2.0},      {kNaN, 4.0, 2.0, 2.0}, {1.0, kNaN, 2.0, 2.0},
        {1.0, 0x1.9p-47, 3.0, 3.0},  // a[2] exactly at the threshold times sqrt(1 + a2^2)
    };
    // The rows of the fourth and fifth chunks (the later ones are gen2's).
    std::size_t rows = 0;
    for (const homotopy_unscaled_states_row& r : homotopy_unscaled_states)
        rows += r.block <= initBlockNumber(862);
    ASSERT_EQ(rows, 9u);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "a " << c.a1 << ", " << c.a2);
        for (const homotopy_unscaled_states_row& r : homotopy_unscaled_states) {
            var(r.a1) = c.a1;
            var(r.a2) = c.a2;
            var(r.xScaled) = c.xScaled;
        }
        for (std::size_t i = 0; i < homotopy_unscaled_states_count; ++i) {
            const homotopy_unscaled_states_row& r = homotopy_unscaled_states[i];
            homotopy::unscaledStateBlock(i);
            EXPECT_EQ(var(r.x), c.x) << variable_tables::algebraicsNames[r.x.i];
        }
    }
}

// A relation stored while a[2] was positive and used after a[2] became zero
// (no flag set) gives a zero coefficient: the old value stays when the scaled
// state is negligible, otherwise the solve fails in its block.
TEST_F(ControllerBlocks, AStaleScaleLeavesTheSolveWithoutACoefficient) {
    const homotopy_unscaled_states_row& r = homotopy_unscaled_states[2];
    ASSERT_EQ(r.block, variantBlock(798));
    var(r.a1) = 1.0;
    var(r.a2) = 4.0;
    var(r.xScaled) = 2.0;
    ASSERT_TRUE(second());
    ASSERT_EQ(var(r.x), 0.5);

    flagsClear();
    var(r.a2) = 0.0;
    var(r.xScaled) = 0.0;
    ASSERT_TRUE(second());
    EXPECT_EQ(var(r.x), 0.5);
    EXPECT_EQ(logged("No unique solution when solving for gen1_1_25d4.governor.imLeadLag.TF.x[1] "
                     "in linear equation"),
              1u);

    var(r.xScaled) = 1.0;
    sim->time = 2.5;
    auto failure = failureOf([] { second(); });
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->error_code(), 41);
    EXPECT_EQ(failure->partition, -3);
    EXPECT_EQ(failure->block, static_cast<size_t>(variantBlock(798)));
    EXPECT_EQ(failure->time, 2.5);
    EXPECT_EQ(var(r.x), 0.5);
    EXPECT_NE(failure->message().find("if gen1_1_25d4.governor.imLeadLag.TF.a[2] > "
                                      "1.11022302462516e-14 * sqrt("),
              std::string::npos)
        << failure->message();
}

// gen1's stabiliser washouts start from V_S20 and V_S10: parameter to
// parameter in event mode only.
TEST_F(ControllerBlocks, StartParametersOfTheWashouts) {
    var(param::gen1_1_25d4_pss_V_S20) = 0.7;
    var(param::gen1_1_25d4_pss_V_S10) = -0.3;
    sim->discreteMode = 0;
    const double before = var(param::gen1_1_25d4_pss_derivativeLag2_TF_x_start_1);
    ASSERT_TRUE(second());
    EXPECT_EQ(var(param::gen1_1_25d4_pss_derivativeLag2_TF_x_start_1), before);
    sim->discreteMode = 1;
    ASSERT_TRUE(second());
    EXPECT_EQ(var(param::gen1_1_25d4_pss_derivativeLag2_x_start), 0.7);
    EXPECT_EQ(var(param::gen1_1_25d4_pss_derivativeLag2_TF_x_start_1), 0.7);
    EXPECT_EQ(var(param::gen1_1_25d4_pss_derivativeLag_x_start), -0.3);
    EXPECT_EQ(var(param::gen1_1_25d4_pss_derivativeLag_TF_x_start_1), -0.3);
}

}  // namespace
