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
using ieee14::odenet::Network;

class OdeNetworkAtTheInitialPoint : public OdeInitialPointFixture {
protected:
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
    for (std::size_t k = 0; k < Network::kIterationCount; ++k) {
        EXPECT_LT(std::fabs(f[k]), 1e-10) << k;
        largest = std::max(largest, std::fabs(f[k]));
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", largest);
    RecordProperty("largest_residual", text);
    const std::vector<double> computed = torn();
    std::size_t compared = 0;
    for (std::size_t i = 0; i < Network::kTornCount; ++i) {
        if (!computedByTheInitialNetwork(tables::odenet_torn[i].target)) continue;
        ++compared;
        EXPECT_NEAR(computed[i], initial[i], 1e-9 * std::max(1.0, std::fabs(initial[i])))
            << sim->algebraicsNames[tables::odenet_torn[i].target.i];
    }
    // All but the magnitudes at the generator buses 2, 3 and 6, for which the
    // initial network's loads read their exciters' voltage references.
    EXPECT_EQ(compared, Network::kTornCount - 3);
}

// The ODE network solved from a point away from the initial network's
// solution (every iteration variable 2 % off and shifted by 0.001) comes back
// to it: every iteration variable and every torn variable that both networks
// compute within 1e-8, and the residuals at the solution below the nonlinear
// solver's tolerance.
TEST_F(OdeNetworkAtTheInitialPoint, ItsSolveReproducesTheInitialNetworksSolution) {
    const std::vector<double> x0 = iterationValues();
    const std::vector<double> torn0 = torn();
    for (std::size_t k = 0; k < Network::kIterationCount; ++k)
        Network::iterationVariable(k) = x0[k] * 1.02 + 0.001;
    std::vector<double> continuous(Network::kContinuousCount), discrete(Network::kDiscreteCount);
    Network::gatherContinuous(continuous.data());
    Network::gatherDiscrete(discrete.data());
    ASSERT_EQ(ode_block14_solve(continuous.data(), discrete.data(), -1), 0);
    Network::scatterContinuous(continuous.data());
    double largestChange = 0.0;
    for (std::size_t k = 0; k < Network::kIterationCount; ++k) {
        const double change = std::fabs(Network::iterationVariable(k) - x0[k]);
        EXPECT_LT(change, 1e-8 * std::max(1.0, std::fabs(x0[k])))
            << Network::iterationVariableNames()[k];
        largestChange = std::max(largestChange, change);
    }
    const std::vector<double> solved = torn();
    for (std::size_t i = 0; i < Network::kTornCount; ++i) {
        if (!computedByTheInitialNetwork(tables::odenet_torn[i].target)) continue;
        EXPECT_NEAR(solved[i], torn0[i], 1e-8 * std::max(1.0, std::fabs(torn0[i])))
            << sim->algebraicsNames[tables::odenet_torn[i].target.i];
    }
    const std::vector<double> f = evaluate();
    double largest = 0.0;
    for (double r : f) largest = std::max(largest, std::fabs(r));
    EXPECT_LT(largest, sim->numericSettings->nonlinearTolerance);
    char text[64];
    std::snprintf(text, sizeof text, "%.3g / %.3g", largestChange, largest);
    RecordProperty("largest_change_and_residual", text);
}

// The whole chunk of mixed block 13 in event mode (the iteration of
// probing solves and discrete updates) from the same displaced start: the
// load switches settle clear at once, the block is not marked, and the
// network is the initial network's.
TEST_F(OdeNetworkAtTheInitialPoint, InEventModeTheMixedBlockSettlesAtTheInitialPoint) {
    const std::vector<double> x0 = iterationValues();
    for (std::size_t k = 0; k < Network::kIterationCount; ++k)
        Network::iterationVariable(k) = x0[k] * 1.02 + 0.001;
    for (std::size_t j = 0; j < Network::kDiscreteCount; ++j) Network::discreteSlot(j) = 1.0;
    sim->discreteMode = 1;
    ASSERT_TRUE(functionODE_blocks_13_14());
    for (std::size_t j = 0; j < Network::kDiscreteCount; ++j)
        EXPECT_EQ(Network::discreteSlot(j), 0.0) << j;
    EXPECT_EQ(sim->mixedNotConverged, 0);
    EXPECT_EQ(sim->odePartition.blockFlags[26], 0);
    for (std::size_t k = 0; k < Network::kIterationCount; ++k)
        EXPECT_NEAR(Network::iterationVariable(k), x0[k], 1e-8 * std::max(1.0, std::fabs(x0[k])))
            << Network::iterationVariableNames()[k];
}

}  // namespace
