// The ODE network solved with Newton steps on a kept Jacobian before its
// solvers, as gridsim solves it at every evaluation of the continuous
// equations (both variants are tested with it on). Along a swing of the
// machines' rotor angles that runs into the fault, the solutions stay next to
// the solvers' own, almost every solve is a kept one of a few evaluations,
// and the evaluations allocate nothing.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "runtime/equations/NonlinearSystem.h"
#include "tests/ieee14/odenetwork/ResidualFixture.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace ieee14;
using ieee14::odenet::Network;

const StateIndex kRotorAngles[] = {
    state::gen1_1_25d4_machine_delta, state::gen2_1_25dc_machine_delta,
    state::gen3_1_25e5_machine_delta, state::gen6_1_25ed_machine_delta,
    state::gen8_1_25f5_machine_delta};

// Steps of the swing; the fault (from 1 s) is on from step kFaultStep.
constexpr int kSteps = 16;
constexpr int kFaultStep = 8;

class OdeNetworkKeptJacobians : public OdeInitialPointFixture {
protected:
    void SetUp() override {
        OdeInitialPointFixture::SetUp();
        Network::networkSystem().set_jacobian_reuse(true);
        for (StateIndex s : kRotorAngles) angles0.push_back(var(s));
        x0 = iterationValues();
    }
    void TearDown() override {
        Network::networkSystem().set_jacobian_reuse(
            odenet::Definition::kKeptJacobians);  // the model's
        OdeInitialPointFixture::TearDown();
    }

    // Step k of the swing: the time, the rotor angles moved, the known values
    // of the network computed from them.
    void moveTo(int k) {
        sim->time = 0.92 + 0.01 * k;
        sim->preTime = k >= kFaultStep ? 1.0 : 0.0;
        for (std::size_t m = 0; m < angles0.size(); ++m)
            var(kRotorAngles[m]) = angles0[m] + 2e-4 * k * static_cast<double>(m + 1);
        setKnownValues();
    }

    // The network solved from the model's values, the solution left in the
    // model; its iteration vector.
    std::vector<double> solve() {
        std::vector<double> continuous(Network::kContinuousCount),
            discrete(Network::kDiscreteCount);
        Network::gatherContinuous(continuous.data());
        Network::gatherDiscrete(discrete.data());
        EXPECT_EQ(ode_block14_solve(continuous.data(), discrete.data(), -1), 0);
        Network::scatterContinuous(continuous.data());
        return iterationValues();
    }

    // The whole swing from the initial point.
    std::vector<std::vector<double>> swing() {
        for (std::size_t k = 0; k < Network::kIterationCount; ++k)
            Network::iterationVariable(k) = x0[k];
        std::vector<std::vector<double>> solutions;
        for (int k = 0; k < kSteps; ++k) {
            moveTo(k);
            solutions.push_back(solve());
        }
        return solutions;
    }

    static double distance(const std::vector<double>& a, const std::vector<double>& b) {
        double d = 0;
        for (std::size_t i = 0; i < a.size(); ++i) d += (a[i] - b[i]) * (a[i] - b[i]);
        return std::sqrt(d);
    }
    static double norm(const std::vector<double>& a) {
        return distance(a, std::vector<double>(a.size(), 0.0));
    }

    std::vector<double> angles0;
    std::vector<double> x0;
};

TEST_F(OdeNetworkKeptJacobians, FollowTheSolversSolutionsThroughTheFaultWithFewEvaluations) {
    NonlinearSystem& system = Network::networkSystem();
    system.set_jacobian_reuse(false);
    system.reset_counters();
    const std::vector<std::vector<double>> solvers = swing();
    const NonlinearSystemCounters plain = system.counters();

    system.set_jacobian_reuse(true);
    system.reset_counters();
    const std::vector<std::vector<double>> kept = swing();
    const NonlinearSystemCounters reused = system.counters();

    // The fault moves the network far: no kept Jacobian reaches over it.
    EXPECT_GT(distance(solvers[kFaultStep], solvers[kFaultStep - 1]),
              0.05 * norm(solvers[kFaultStep]));
    const double tolerance = sim->numericSettings->nonlinearTolerance;
    double largest = 0;
    for (int k = 0; k < kSteps; ++k) {
        const double d = distance(kept[k], solvers[k]) / norm(solvers[k]);
        EXPECT_LT(d, 10 * tolerance) << "step " << k;
        largest = std::max(largest, d);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", largest);
    RecordProperty("largest_relative_distance", text);

    // The first solve forms the Jacobian to keep; the fault's start leaves
    // its first solve to the solvers; every other solve of the torn loops
    // ends with kept steps, and far fewer Jacobians and residuals are formed.
    EXPECT_EQ(plain.keptJacobianSolves, 0u);
    EXPECT_EQ(reused.keptJacobianFallbacks, 1u);
    EXPECT_EQ(reused.solves - reused.keptJacobianSolves, 2u);
    EXPECT_LT(reused.jacobians * 4, plain.jacobians);
    EXPECT_LT(reused.residualEvaluations * 2, plain.residualEvaluations);
}

TEST_F(OdeNetworkKeptJacobians, EvaluationsAllocateNothingBetweenEventsAndInEventMode) {
    if (!GRIDSIM_COUNTS_ALLOCATIONS) GTEST_SKIP() << "the sanitizers' allocator is not counted";
    NonlinearSystem& system = Network::networkSystem();
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode ? "event mode" : "between events");
        sim->discreteMode = mode;
        moveTo(0);
        ASSERT_TRUE(functionODE_blocks_13_14());  // the Jacobian to keep formed
        moveTo(1);
        const std::size_t keptBefore = system.counters().keptJacobianSolves;
        EXPECT_EQ(allocationsOf([] { functionODE_blocks_13_14(); }), 0);
        EXPECT_GT(system.counters().keptJacobianSolves, keptBefore);
    }
    sim->discreteMode = 0;
}

}  // namespace
