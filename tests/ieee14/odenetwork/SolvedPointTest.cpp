// The ODE network at the point the initialisation solved: the initial
// equations and the initial network (mixed block 165) run as the
// initialisation runs them, then the continuous equations' known values of
// the network are computed from the states they leave.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tests/ieee14/odenetwork/ResidualFixture.h"

namespace {

using namespace ieee14;
using ieee14::odenet::kIterationCount;
using ieee14::odenet::kTornCount;

class OdeNetworkAtTheInitialPoint : public OdeResidualFixture {
protected:
    void SetUp() override {
        OdeResidualFixture::SetUp();
        sim->discreteMode = 1;
        sim->initial = 1;
        ASSERT_TRUE(initial_function_blocks_0_98());
        ASSERT_TRUE(initial_function_blocks_99_164());
        ASSERT_TRUE(initial_function_blocks_165_166());
        sim->discreteMode = 0;
        sim->initial = 0;
        setKnownValues();
    }

    static bool computedByTheInitialNetwork(AlgebraicIndex v) {
        for (const auto& r : tables::initnet_continuous)
            if (r.alg.i == v.i) return true;
        return false;
    }
};

// The initial network's solution solves the ODE network too: its residuals
// vanish within the solver's tolerance, and the torn variables that both
// networks compute come out as the initial network left them.
TEST_F(OdeNetworkAtTheInitialPoint, TheInitialNetworksSolutionSolvesIt) {
    const std::vector<double> initial = torn();
    const std::vector<double> f = evaluate();
    double largest = 0.0;
    for (std::size_t k = 0; k < kIterationCount; ++k) {
        EXPECT_LT(std::fabs(f[k]), 1e-10) << k;
        largest = std::max(largest, std::fabs(f[k]));
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", largest);
    RecordProperty("largest_residual", text);
    const std::vector<double> computed = torn();
    std::size_t compared = 0;
    for (std::size_t i = 0; i < kTornCount; ++i) {
        if (!computedByTheInitialNetwork(tables::odenet_torn[i].target)) continue;
        ++compared;
        EXPECT_NEAR(computed[i], initial[i], 1e-9 * std::max(1.0, std::fabs(initial[i])))
            << sim->algebraicsNames[tables::odenet_torn[i].target.i];
    }
    // All but the magnitudes at the generator buses 2, 3 and 6, for which the
    // initial network's loads read their exciters' voltage references.
    EXPECT_EQ(compared, kTornCount - 3);
}

}  // namespace
