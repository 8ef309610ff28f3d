// The Jacobian pattern of the initial network's residual function, derived
// from what its equations read, against the function itself at the power-flow
// point (with the fault on and with the loads' low-voltage characteristics
// too), and the network solved with and without coloured Jacobians.
#include <cmath>
#include <cstring>
#include <vector>

#include "model/ieee14/src/setup/Chunks.h"
#include "runtime/equations/NonlinearSystem.h"
#include "tests/ieee14/initnetwork/NetworkFixture.h"
#include "tests/ieee14/support/NetworkSparsityChecks.h"

namespace {

using namespace ieee14;
using ieee14::initnet::Network;

// The initialisation runs in event mode at the start time; the time
// relations of an event at a later time see the fault on.
struct Regime {
    const char* what;
    double time;
    bool switchesSet;
};
const Regime kRegimes[] = {
    {"at the power-flow point", 0.0, false},
    {"fault on", 1.0, false},
    {"low-voltage characteristics", 0.0, true},
};

class InitialNetworkSparsity : public NetworkFixture {
protected:
    void SetUp() override {
        NetworkFixture::SetUp();
        ASSERT_TRUE(initial_function_blocks_0_98());
        ASSERT_TRUE(initial_function_blocks_99_164());
        start = continuous();
        ASSERT_TRUE(initial_function_blocks_165_166());
    }
    void TearDown() override {
        sim->inEventHandling = 0;
        NetworkFixture::TearDown();
    }

    void enter(const Regime& r) {
        sim->time = r.time;
        sim->inEventHandling = r.time > 0.0 ? 1 : 0;
        double switches[Network::kDiscreteCount];
        for (double& s : switches) s = r.switchesSet ? 1.0 : 0.0;
        Network::scatterDiscrete(switches);
    }

    std::vector<double> continuous() {
        std::vector<double> x(Network::kContinuousCount);
        Network::gatherContinuous(x.data());
        return x;
    }
    std::vector<double> solveFrom(const std::vector<double>& from, int64_t mode, int* result) {
        std::vector<double> x = from, d(Network::kDiscreteCount);
        Network::gatherDiscrete(d.data());
        *result = init_block166_solve(x.data(), d.data(), mode);
        return x;
    }

    std::vector<double> start;  // the continuous vector before the block's first solve
};

TEST_F(InitialNetworkSparsity, EveryEquationReadsOnlyWhatItsReadsList) {
    const auto reads = network_checks::readPositions<Network::Tables>(
        Network::kProgram, initnet::Definition::continuousKey, Network::kOwnReads);
    for (const Regime& r : kRegimes) {
        SCOPED_TRACE(r.what);
        enter(r);
        network_checks::expectNothingReadOutsideTheReads(network, reads);
    }
}

TEST_F(InitialNetworkSparsity, TheDenseDifferenceJacobianLiesInThePatternAndTheColouredOnesAreIt) {
    NonlinearSystem& system = Network::networkSystem();
    const JacobianColoring& coloring = *system.jacobian_coloring();
    // 980 entries; a row reads 15 iteration variables, and the greedy
    // colouring takes one colour more.
    EXPECT_EQ(coloring.nonzeros(), 980u);
    EXPECT_EQ(coloring.group_count(), 16u);
    const double epsfcn = std::sqrt(sim->numericSettings->comparisonEpsilon);
    for (const Regime& r : kRegimes) {
        SCOPED_TRACE(r.what);
        enter(r);
        int result = 0;
        solveFrom(continuous(), 1, &result);  // a probing solve: the system works on this instance
        std::vector<double> x(Network::kIterationCount);
        for (std::size_t k = 0; k < Network::kIterationCount; ++k)
            x[k] = Network::iterationVariable(k);
        const auto c = network_checks::expectColouredJacobiansAreDense(
            system, init_block166_trapped_residuals, x, epsfcn);
        EXPECT_EQ(c.patternEntries, 980u);
        EXPECT_GT(c.nonzeroEntries, 700u);
    }
}

TEST_F(InitialNetworkSparsity, SolvesWithAndWithoutColoursEndBitForBitAlike) {
    NonlinearSystem& system = Network::networkSystem();
    std::vector<double> solved[2];
    NonlinearSystemCounters counters[2];
    for (bool colours : {false, true}) {
        const auto coloured = network_checks::colouredJacobians(system, colours);
        system.reset_counters();
        int result = -1;
        solved[colours] = solveFrom(start, -1, &result);
        EXPECT_EQ(result, 0);
        counters[colours] = system.counters();
    }
    EXPECT_EQ(
        std::memcmp(solved[0].data(), solved[1].data(), Network::kContinuousCount * sizeof(double)),
        0);
    EXPECT_EQ(counters[1].jacobians, counters[0].jacobians);
    EXPECT_GT(counters[1].jacobians, 1u);
    EXPECT_EQ(counters[1].residualEvaluations - counters[1].jacobianEvaluations,
              counters[0].residualEvaluations - counters[0].jacobianEvaluations);
    EXPECT_EQ(counters[1].jacobianEvaluations, counters[1].jacobians * 16);
}

}  // namespace
