// The Jacobian pattern of the ODE network's residual function, derived from
// what its equations read, against the function itself, at the point the
// initialisation solved and in the other regimes of its equations (the fault
// on, the loads' low-voltage characteristics, an event being handled); and
// the network solved with and without coloured Jacobians.
#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/equations/NonlinearSystem.h"
#include "tests/ieee14/odenetwork/ResidualFixture.h"
#include "tests/ieee14/support/NetworkSparsityChecks.h"

namespace {

using namespace ieee14;
using ieee14::odenet::Network;

// Between events the time relations read the time of the last event.
struct Regime {
    const char* what;
    double time;
    double lastEvent;
    bool switchesSet;
    bool eventHandling;
};
const Regime kRegimes[] = {
    {"at the initial point", 0.0, 0.0, false, false},
    {"fault on", 1.1, 1.0, false, false},
    {"low-voltage characteristics", 0.5, 0.0, true, false},
    {"event at the fault's start", 1.0, 0.5, true, true},
};

class OdeNetworkSparsity : public OdeInitialPointFixture {
protected:
    void TearDown() override {
        sim->inEventHandling = 0;
        OdeInitialPointFixture::TearDown();
    }

    void enter(const Regime& r) {
        sim->time = r.time;
        sim->preTime = r.lastEvent;
        sim->inEventHandling = r.eventHandling ? 1 : 0;
        for (std::size_t j = 0; j < Network::kDiscreteCount; ++j)
            Network::discreteSlot(j) = r.switchesSet ? 1.0 : 0.0;
    }

    // Solves the network from the model's values with the given limit and
    // returns the continuous vector.
    std::vector<double> solve(int64_t limit, int* result = nullptr) {
        std::vector<double> continuous(Network::kContinuousCount),
            discrete(Network::kDiscreteCount);
        Network::gatherContinuous(continuous.data());
        Network::gatherDiscrete(discrete.data());
        const int r = ode_block14_solve(continuous.data(), discrete.data(), limit);
        if (result != nullptr) *result = r;
        return continuous;
    }
};

TEST_F(OdeNetworkSparsity, EveryEquationReadsOnlyWhatItsReadsList) {
    const auto reads = network_checks::readPositions<Network::Tables>(
        Network::kProgram, odenet::Definition::continuousKey, Network::kOwnReads);
    for (const Regime& r : kRegimes) {
        SCOPED_TRACE(r.what);
        enter(r);
        network_checks::expectNothingReadOutsideTheReads(network, reads);
    }
}

TEST_F(OdeNetworkSparsity, TheDenseDifferenceJacobianLiesInThePatternAndTheColouredOnesAreIt) {
    NonlinearSystem& system = Network::networkSystem();
    const JacobianColoring& coloring = *system.jacobian_coloring();
    // 834 entries; a bus balance row reads 14 iteration variables, so 14
    // colours are the fewest possible.
    EXPECT_EQ(coloring.nonzeros(), 834u);
    EXPECT_EQ(coloring.group_count(), 14u);
    const double epsfcn = std::sqrt(sim->numericSettings->comparisonEpsilon);
    for (const Regime& r : kRegimes) {
        SCOPED_TRACE(r.what);
        enter(r);
        solve(1);  // one probing attempt: the system works on this instance
        const auto c = network_checks::expectColouredJacobiansAreDense(
            system, ode_block14_trapped_residuals, iterationValues(), epsfcn);
        EXPECT_EQ(c.patternEntries, 834u);
        // The rest are products with parameters that are zero in this model
        // (the three-phase line's mutual admittances, line7_9's resistance).
        EXPECT_GT(c.nonzeroEntries, 600u);
    }
}

TEST_F(OdeNetworkSparsity, SolvesWithAndWithoutColoursEndBitForBitAlike) {
    NonlinearSystem& system = Network::networkSystem();
    // The solvers' own solves, compared.
    SwitchGuard<bool> noKeptSteps(
        system.jacobian_reuse(), [&system](const bool& on) { system.set_jacobian_reuse(on); },
        false);
    const std::vector<double> x0 = iterationValues();
    for (const Regime& r : {kRegimes[0], kRegimes[1]}) {
        SCOPED_TRACE(r.what);
        enter(r);
        std::vector<double> solved[2];
        NonlinearSystemCounters counters[2];
        for (bool colours : {false, true}) {
            for (std::size_t k = 0; k < Network::kIterationCount; ++k)
                Network::iterationVariable(k) = x0[k] * 1.02 + 0.001;
            const auto coloured = network_checks::colouredJacobians(system, colours);
            system.reset_counters();
            int result = -1;
            solved[colours] = solve(-1, &result);
            EXPECT_EQ(result, 0);
            counters[colours] = system.counters();
        }
        EXPECT_EQ(std::memcmp(solved[0].data(), solved[1].data(),
                              Network::kContinuousCount * sizeof(double)),
                  0);
        EXPECT_EQ(counters[1].jacobians, counters[0].jacobians);
        EXPECT_EQ(counters[1].solves, counters[0].solves);
        EXPECT_EQ(counters[1].residualEvaluations - counters[1].jacobianEvaluations,
                  counters[0].residualEvaluations - counters[0].jacobianEvaluations);
        EXPECT_EQ(counters[0].jacobianEvaluations,
                  counters[0].jacobians * Network::kIterationCount);
        EXPECT_EQ(counters[1].jacobianEvaluations, counters[1].jacobians * 14);
    }
}

}  // namespace
