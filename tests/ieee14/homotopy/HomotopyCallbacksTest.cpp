// The callbacks of the homotopy solver: the iteration variables in the
// solver's order, the residuals of the limiter blends at the current lambda,
// and their agreement with the blocks that assign the blends.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/ieee14/src/homotopy/HomotopyStages.h"
#include "model/ieee14/src/setup/Chunks.h"
#include "tests/ieee14/homotopy/LastChunksFixture.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace ieee14;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Row i of the solver's vectors: the variable, its limiter's input (an
// algebraic for the two outputs, a parameter for the four inputs) and limits.
struct IterationVariable {
    AlgebraicIndex variable;
    AlgebraicIndex input;
    ParameterIndex inputParameter;
    ParameterIndex uMax, uMin;
};
const IterationVariable kVariables[6] = {
    {alg::gen2_1_25dc_pss_VOTHSG,
     alg::gen2_1_25dc_pss_Leadlag3_y,
     {-1},
     param::gen2_1_25dc_pss_limiter_uMax,
     param::gen2_1_25dc_pss_limiter_uMin},
    {alg::gen1_1_25d4_pss_VOTHSG,
     alg::gen1_1_25d4_pss_Leadlag3_y,
     {-1},
     param::gen1_1_25d4_pss_limiter_uMax,
     param::gen1_1_25d4_pss_limiter_uMin},
    {alg::gen2_1_25dc_pss_derivativeLag2_u,
     {-1},
     param::gen2_1_25dc_pss_V_S20,
     param::gen2_1_25dc_pss_limiter2_uMax,
     param::gen2_1_25dc_pss_limiter2_uMin},
    {alg::gen2_1_25dc_pss_derivativeLag_u,
     {-1},
     param::gen2_1_25dc_pss_V_S10,
     param::gen2_1_25dc_pss_limiter1_uMax,
     param::gen2_1_25dc_pss_limiter1_uMin},
    {alg::gen1_1_25d4_pss_derivativeLag2_u,
     {-1},
     param::gen1_1_25d4_pss_V_S20,
     param::gen1_1_25d4_pss_limiter2_uMax,
     param::gen1_1_25d4_pss_limiter2_uMin},
    {alg::gen1_1_25d4_pss_derivativeLag_u,
     {-1},
     param::gen1_1_25d4_pss_V_S10,
     param::gen1_1_25d4_pss_limiter1_uMax,
     param::gen1_1_25d4_pss_limiter1_uMin},
};

class HomotopyCallbacks : public LastChunksFixture {
protected:
    double& input(int i) {
        const IterationVariable& v = kVariables[i];
        return v.input.i >= 0 ? var(v.input) : var(v.inputParameter);
    }
    // Every variable, input and limit of row i.
    void setRow(int i, double x, double u, double uMax, double uMin) {
        var(kVariables[i].variable) = x;
        input(i) = u;
        var(kVariables[i].uMax) = uMax;
        var(kVariables[i].uMin) = uMin;
    }
    void residuals(double* r) { EXPECT_TRUE(homotopy_residuals(nullptr, r)); }
};

TEST_F(HomotopyCallbacks, GetAndSetMoveTheSixVariablesInTheSolversOrder) {
    const double x[6] = {0.5, -1.25, 2.0, -0.0, 1e300, 7.0};
    homotopy_set_vars(x);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(std::signbit(var(kVariables[i].variable)), std::signbit(x[i])) << i;
        EXPECT_EQ(var(kVariables[i].variable), x[i]) << i;
    }
    for (int i = 0; i < 6; ++i) var(kVariables[i].variable) = 10.0 + i;
    double y[6] = {};
    homotopy_get_vars(y);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(y[i], 10.0 + i) << i;
}

// Residual i against var - blend, computed here in the order of the model:
// lambda * limited, then (1 - lambda) * u, then the sum.
TEST_F(HomotopyCallbacks, ResidualsAreTheVariablesMinusTheirLimiterBlends) {
    struct Case {
        double lambda, x, u, uMax, uMin, expected;
    };
    const double l = 0.3;
    const Case cases[] = {
        // lambda 0 (and -0): var - u, the limits not consulted.
        {0.0, 1.0, 5.0, nan, nan, 1.0 - 5.0},
        {-0.0, 1.0, 5.0, 1.0, 2.0, 1.0 - 5.0},
        // lambda 1: the limited input; (1 - lambda) * u adds 0.
        {1.0, 0.25, 3.0, 1.0, -1.0, 0.25 - 1.0},
        {1.0, 0.25, -3.0, 1.0, -1.0, 0.25 + 1.0},
        // On a limit: u itself.
        {1.0, 0.0, 1.0, 1.0, -1.0, 0.0 - 1.0},
        {1.0, 0.0, -1.0, 1.0, -1.0, 0.0 + 1.0},
        // Inconsistent limits: the upper one is tested first.
        {1.0, 0.0, 3.0, 1.0, 2.0, -1.0},
        {1.0, 0.0, 0.5, 1.0, 2.0, -2.0},
        {1.0, 0.0, 1.5, 1.0, 2.0, -1.0},
        // Between 0 and 1.
        {l, 0.125, 3.0, 1.0, -1.0, 0.125 - (l * 1.0 + (1.0 - l) * 3.0)},
        // A NaN limit never limits.
        {l, 0.0, 3.0, nan, -1.0, 0.0 - (l * 3.0 + (1.0 - l) * 3.0)},
    };
    for (const Case& c : cases) {
        lambda() = c.lambda;
        for (int i = 0; i < 6; ++i) setRow(i, c.x, c.u, c.uMax, c.uMin);
        double r[6];
        residuals(r);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(r[i], c.expected) << "lambda " << c.lambda << " u " << c.u << " row " << i;
        }
    }
}

TEST_F(HomotopyCallbacks, NotANumberPassesIntoTheResiduals) {
    for (int i = 0; i < 6; ++i) setRow(i, 0.5, 0.25, 1.0, -1.0);
    lambda() = nan;
    double r[6];
    residuals(r);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(std::isnan(r[i])) << i;

    lambda() = 0.5;
    input(3) = nan;
    residuals(r);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(std::isnan(r[i]), i == 3) << i;
}

// The residuals are those of the written variables: the vector argument is
// not read.
TEST_F(HomotopyCallbacks, ResidualsReadTheVariablesNotTheirArgument) {
    lambda() = 0.5;
    for (int i = 0; i < 6; ++i) setRow(i, 0.0, 0.125 * i, 1.0, -1.0);
    const double x[6] = {1, 2, 3, 4, 5, 6};
    homotopy_set_vars(x);
    const double other[6] = {-9, -9, -9, -9, -9, -9};
    double r[6];
    EXPECT_TRUE(homotopy_residuals(other, r));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r[i], x[i] - 0.125 * i) << i;
}

// The blocks that assign the six blends and the residuals agree to the bit
// at any lambda, with the limits active.
TEST_F(HomotopyCallbacks, ResidualsVanishAfterTheBlendBlocks) {
    for (double l : {0.0, 0.37, 1.0}) {
        lambda() = l;
        for (int i = 0; i < 6; ++i) setRow(i, 99.0, 0.7 * (i - 2.5), 1.0, -0.5);
        for (std::size_t row = 0; row < tables::homotopy_variables_count; ++row) {
            homotopy::limiterBlendBlock(row);
        }
        double r[6];
        residuals(r);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(r[i], 0.0) << "lambda " << l << " row " << i;
    }
}

TEST_F(HomotopyCallbacks, CallbacksKeepThePoolsAndAllocateNothing) {
    lambda() = 0.5;
    double x[6], r[6];
    const MemoryState before = getMemoryState();
#if GRIDSIM_COUNTS_ALLOCATIONS
    EXPECT_EQ(allocationsOf([&] {
                  homotopy_get_vars(x);
                  homotopy_set_vars(x);
                  homotopy_residuals(x, r);
              }),
              0);
#else
    homotopy_get_vars(x);
    homotopy_set_vars(x);
    homotopy_residuals(x, r);
#endif
    EXPECT_TRUE(samePools(before));
}

}  // namespace
