// The model's coloured Jacobian on a test double of functionODE with the
// model's sparsity: entry by entry equal to plain forward differences, one
// model evaluation per colour, the states given back, and DASSL using it
// inside the simulation loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "model/ieee14/src/setup/ColoredJacobian.h"
#include "runtime/equations/TimeEvents.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/CommandLine.h"
#include "runtime/simulation/SimulationLoop.h"
#include "runtime/simulation/integrators/ddasrt/DASRTSolver.h"
#include "tests/ieee14/setup/JacobianDouble.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SwitchGuard.h"

// The link wraps colored_jacobian (by its symbol) so that the test sees the
// integrator's calls and the model evaluations each of them makes.
#define GRIDSIM_COLORED_JACOBIAN_SYMBOL _Z16colored_jacobianPdS_PKdS_S1_S1_
#define GRIDSIM_CONCAT2(a, b) a##b
#define GRIDSIM_CONCAT(a, b) GRIDSIM_CONCAT2(a, b)

namespace {
int jacobianCalls = 0;
int evaluationsInJacobians = 0;
}  // namespace

extern "C" void GRIDSIM_CONCAT(__real_, GRIDSIM_COLORED_JACOBIAN_SYMBOL)(double*, double*,
                                                                         const double*, double*,
                                                                         const double*,
                                                                         const double*);

extern "C" void GRIDSIM_CONCAT(__wrap_, GRIDSIM_COLORED_JACOBIAN_SYMBOL)(
    double* y, double* f, const double* yprime, double* pd, const double* cj, const double* rpar) {
    const int before = currentSimulationData->nFunctionEvaluations;
    GRIDSIM_CONCAT(__real_, GRIDSIM_COLORED_JACOBIAN_SYMBOL)(y, f, yprime, pd, cj, rpar);
    ++jacobianCalls;
    evaluationsInJacobians += currentSimulationData->nFunctionEvaluations - before;
}

namespace {

constexpr int n = ieee14::kStateCount;

class ColoredJacobian : public ::testing::Test {
protected:
    void SetUp() override {
        setVerbosity(LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
        sim = createModelInstance(ALLOC_ALL, nullptr);
        ASSERT_NE(sim, nullptr);
        setCurrentSimulationData(sim);
        set_simulation_data(sim);
        jacobianDoubleFailAtCall = 0;
        jacobianCalls = evaluationsInJacobians = 0;
        states = sim->states;
        derivatives = sim->statesDerivatives;
        for (int i = 0; i < n; ++i) {
            y[i] = 0.3 + 0.02 * i * std::cos(i);
            yprime[i] = 0.1 * std::sin(i);
            // A DASSL increment: (y + del) - y.
            const double del = 1.4901161193847656e-08 * std::max(std::fabs(y[i]), 1.0);
            rpar[i] = (y[i] + del) - y[i];
        }
        jacobianDoubleDerivatives(y, f);
        for (int i = 0; i < n; ++i) rpar[n + i] = f[i] - yprime[i];
    }

    void TearDown() override {
        sim->states = states;
        sim->statesDerivatives = derivatives;
        timeEventQueue().clear();
        setCurrentSimulationData(nullptr);
        destroyModelInstance(sim, ALLOC_ALL);
    }

    // What the DASSL integrator's callback does around colored_jacobian.
    void callColoredJacobian() {
        sim->states = y;
        sim->statesDerivatives = f;
        std::fill(pd.begin(), pd.end(), 0.0);
        colored_jacobian(y, f, yprime, pd.data(), &cj, rpar);
    }

    // Plain forward differences, one state at a time, in the same arithmetic.
    std::vector<double> forwardDifferences() {
        std::vector<double> reference(static_cast<std::size_t>(n) * n, 0.0);
        for (int j = 0; j < n; ++j) {
            double point[n];
            double value[n];
            std::copy(y, y + n, point);
            point[j] = point[j] + rpar[j];
            jacobianDoubleDerivatives(point, value);
            for (int i = 0; i < n; ++i) {
                reference[j * n + i] = (value[i] - yprime[i] - rpar[n + i]) / rpar[j];
            }
            reference[j * n + j] = reference[j * n + j] - cj;
        }
        return reference;
    }

    SimulationData* sim = nullptr;
    double* states = nullptr;
    double* derivatives = nullptr;
    double y[n];
    double f[n];
    double yprime[n];
    double rpar[2 * n];
    double cj = 3.5;
    std::vector<double> pd = std::vector<double>(static_cast<std::size_t>(n) * n);
};

TEST_F(ColoredJacobian, EqualsPlainForwardDifferencesEntryByEntryWithOneEvaluationPerColour) {
    double saved[n];
    std::copy(y, y + n, saved);
    const int before = sim->nFunctionEvaluations;
    callColoredJacobian();
    EXPECT_EQ(sim->nFunctionEvaluations - before, 36);

    const std::vector<double> reference = forwardDifferences();
    int differing = 0;
    for (std::size_t k = 0; k < pd.size(); ++k) {
        if (pd[k] != reference[k]) {
            if (++differing <= 5) {
                ADD_FAILURE() << "row " << k % n << ", column " << k / n << ": " << pd[k]
                              << " against " << reference[k];
            }
        }
    }
    EXPECT_EQ(differing, 0);
    for (int i = 0; i < n; ++i) EXPECT_EQ(y[i], saved[i]) << i;
}

TEST_F(ColoredJacobian, OneStateColoursFillTheirColumnOthersOnlyTheirPattern) {
    callColoredJacobian();
    const ieee14::JacobianColoring& g = ieee14::kJacobianColoring;
    for (std::size_t c = 0; c < ieee14::kJacobianColourCount; ++c) {
        const int64_t first = g.patternStart[c];
        const int64_t last = g.patternStart[c + 1];
        for (int64_t k = g.colourStart[c]; k < g.colourStart[c + 1]; ++k) {
            const auto j = static_cast<int>(g.states[static_cast<std::size_t>(k)]);
            int written = 0;
            for (int i = 0; i < n; ++i) written += pd[j * n + i] != 0.0 ? 1 : 0;
            int inPattern = 0;
            for (int64_t e = first; e < last; ++e) {
                inPattern += g.patternColumn[static_cast<std::size_t>(e)] == j ? 1 : 0;
            }
            EXPECT_EQ(written, last - first == 1 ? n : inPattern) << "state " << j;
        }
    }
}

TEST_F(ColoredJacobian, ACallAllocatesNothing) {
    if (!GRIDSIM_COUNTS_ALLOCATIONS) GTEST_SKIP() << "the sanitizers' allocator is not counted";
    callColoredJacobian();
    EXPECT_EQ(allocationsOf([&] { callColoredJacobian(); }), 0);
}

TEST_F(ColoredJacobian, AFailingEvaluationLeavesWithItsFailureAndTheStatesGivenBack) {
    double saved[n];
    std::copy(y, y + n, saved);
    jacobianDoubleFailAtCall = 5;
    try {
        callColoredJacobian();
        FAIL();
    } catch (RecoverableSimulationException* e) {
        std::unique_ptr<RecoverableSimulationException> owned(e);
        EXPECT_EQ(e->error_code(), 42);
    }
    for (int i = 0; i < n; ++i) EXPECT_EQ(y[i], saved[i]) << i;
}

// Reference solution by the classical Runge-Kutta method with a small step.
std::vector<double> rungeKutta(std::vector<double> x, double t1, int steps) {
    const double h = t1 / steps;
    std::vector<double> k1(n), k2(n), k3(n), k4(n), tmp(n);
    for (int s = 0; s < steps; ++s) {
        jacobianDoubleDerivatives(x.data(), k1.data());
        for (int i = 0; i < n; ++i) tmp[i] = x[i] + 0.5 * h * k1[i];
        jacobianDoubleDerivatives(tmp.data(), k2.data());
        for (int i = 0; i < n; ++i) tmp[i] = x[i] + 0.5 * h * k2[i];
        jacobianDoubleDerivatives(tmp.data(), k3.data());
        for (int i = 0; i < n; ++i) tmp[i] = x[i] + h * k3[i];
        jacobianDoubleDerivatives(tmp.data(), k4.data());
        for (int i = 0; i < n; ++i) x[i] += h / 6.0 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
    }
    return x;
}

// A DASSL run of the double to 1 s under the given rule of its iteration
// matrices, from the start values: the states at the end and what the
// integrator's callback counted.
struct DasslRun {
    std::vector<double> states;
    long long matrices = 0;
    long long stateJacobians = 0;
    int restarts = 0;
    long long steps = 0;  // over all starts
};

// The integrator, restarted at every output point if asked (as after an
// event there), counting its steps across the restarts (each start counts
// from zero).
class RestartingDassl : public DASRTSolver {
public:
    RestartingDassl(SimulationData* sim, SimulationSettings* settings, bool restarting)
        : DASRTSolver(sim, settings), restarting(restarting) {}
    int step(double tout, int mode, double tstop) override {
        if (restarting && mode != SOLVER_MODE_FIRST) {
            mode = SOLVER_MODE_RESTART;
            ++restarts;
            stepsBefore += callback_context().iwork[DDASRT_IWORK_STEPS];
        }
        return DASRTSolver::step(tout, mode, tstop);
    }
    long long steps() const { return stepsBefore + callback_context().iwork[DDASRT_IWORK_STEPS]; }
    const bool restarting;
    int restarts = 0;
    long long stepsBefore = 0;
};

DasslRun runDassl(SimulationData* sim, const DasslJacobianPolicy& rule, bool restarting = false) {
    SimulationSettings settings;
    initializeSimulationSettings(sim, &settings);
    settings.method = INTEGRATION_METHOD_DASSL;
    settings.start = 0.0;
    settings.stop = 1.0;
    settings.outputSteps = 10;
    settings.tolerance = 1e-8;
    NumericSettings* numeric = sim->numericSettings;
    numeric->startTime = settings.start;
    numeric->stopTime = settings.stop;
    numeric->hasStopTime = 1;
    numeric->tolerance = settings.tolerance;
    resultFileName =
        ::testing::TempDir() + "coloured_jacobian_" + std::to_string(getpid()) + ".mat";
    DasslRun run;
    {
        SwitchGuard policy(dasslJacobianPolicy(), rule);
        RestartingDassl solver(sim, &settings, restarting);
        EXPECT_EQ(simulate(sim, &settings, &solver), 0);
        run.matrices = solver.callback_context().matrices;
        run.stateJacobians = solver.callback_context().stateJacobians;
        run.restarts = solver.restarts;
        run.steps = solver.steps();
    }
    std::remove(resultFileName.c_str());
    resultFileName.clear();
    run.states.assign(sim->states, sim->states + n);
    return run;
}

TEST_F(ColoredJacobian, DasslUsesItInsideTheSimulationLoop) {
    const std::vector<double> start(sim->states, sim->states + n);
    const DasslRun run = runDassl(sim, DasslJacobianPolicy{});
    ASSERT_GT(jacobianCalls, 0);
    EXPECT_EQ(jacobianCalls, run.stateJacobians);
    EXPECT_EQ(evaluationsInJacobians, 36 * jacobianCalls);  // fewer than the 84 states
    const std::vector<double> reference = rungeKutta(start, 1.0, 2000);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(run.states[i], reference[i], 1e-6) << i;
}

// The kept df/dx serves the iteration matrices while only cj moves: the
// integration stays as close to the reference, with a fraction of the model
// Jacobians. A rule that forms df/dx anew for every matrix (kept for no step)
// takes DDASRT's own matrices bit for bit, and the same steps and result as
// DDASRT's own rule.
TEST_F(ColoredJacobian, DasslKeepsTheModelsJacobianWhileOnlyCjMoves) {
    const std::vector<double> start(sim->states, sim->states + n);
    const DasslRun published = runDassl(sim, DasslJacobianPolicy{false, 30});
    EXPECT_EQ(published.stateJacobians, published.matrices);
    EXPECT_GT(published.matrices, 3);

    std::copy(start.begin(), start.end(), sim->states);
    const DasslRun kept = runDassl(sim, DasslJacobianPolicy{true, 1000});
    EXPECT_LT(3 * kept.stateJacobians, kept.matrices);
    const std::vector<double> reference = rungeKutta(start, 1.0, 2000);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(kept.states[i], reference[i], 1e-6) << i;

    std::copy(start.begin(), start.end(), sim->states);
    const DasslRun fresh = runDassl(sim, DasslJacobianPolicy{true, 0});
    EXPECT_EQ(fresh.stateJacobians, fresh.matrices);
    EXPECT_EQ(fresh.matrices, published.matrices);
    for (int i = 0; i < n; ++i) EXPECT_EQ(fresh.states[i], published.states[i]) << i;
}

// Restarts keep df/dx: the age bound counts DDASRT's steps since it was
// formed across them, so that it is formed anew as often as in a run of the
// same steps without restarts.
TEST_F(ColoredJacobian, DasslKeepsTheModelsJacobianAcrossRestartsWithItsAge) {
    const std::vector<double> start(sim->states, sim->states + n);
    const DasslRun kept = runDassl(sim, DasslJacobianPolicy{true, 1000}, true);
    EXPECT_GE(kept.restarts, 9);
    EXPECT_LT(kept.stateJacobians, kept.restarts);
    const std::vector<double> reference = rungeKutta(start, 1.0, 2000);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(kept.states[i], reference[i], 1e-6) << i;

    std::copy(start.begin(), start.end(), sim->states);
    // Each of the ten intervals takes fewer steps than the bound (about 40),
    // the whole run several times as many.
    const int bound = 60;
    const DasslRun aged = runDassl(sim, DasslJacobianPolicy{true, bound}, true);
    EXPECT_EQ(aged.restarts, kept.restarts);
    EXPECT_GT(aged.steps, 5 * bound);
    EXPECT_GE(aged.stateJacobians, aged.steps / bound);
    EXPECT_LE(aged.stateJacobians, aged.steps / bound + 2);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(aged.states[i], reference[i], 1e-6) << i;
}

}  // namespace
