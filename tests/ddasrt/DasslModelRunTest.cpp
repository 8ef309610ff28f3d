// The test models run with the default integrator through the simulation
// loop: the output points of the oscillator against cos t
// at two tolerances, the impacts of the bouncing ball at their analytic
// times, and Robertson's kinetics against their known values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/StringServices.h"
#include "runtime/equations/TimeEvents.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/CommandLine.h"
#include "runtime/simulation/SimulationLoop.h"
#include "runtime/simulation/ddasrt/DASRTSolver.h"

namespace {

// The default integrator, recording the states at every output point and
// the time of every root it returns.
class RecordingSolver : public SolverInterface {
public:
    RecordingSolver(SimulationData* sim, SimulationSettings* s) : SolverInterface(sim, s), inner(sim, s) {}
    int initialize() override { return inner.initialize(); }
    void start() override { inner.start(); }
    int step(double tout, int mode, double tstop) override {
        const int r = inner.step(tout, mode, tstop);
        if (r == SOLVER_STEP_REACHED_TOUT) {
            times.push_back(sim->time);
            states.emplace_back(sim->states, sim->states + sim->nStates);
        }
        if (r == SOLVER_STEP_ROOT) roots.emplace_back(sim->time, sim->states[1]);
        return r;
    }
    void get_root_info(std::vector<int>& info) override { inner.get_root_info(info); }
    bool uses_tolerance() override { return inner.uses_tolerance(); }

    DASRTSolver inner;
    std::vector<double> times;
    std::vector<std::vector<double>> states;
    std::vector<std::pair<double, double>> roots;  // time, second state
};

class DasslModelRun : public ::testing::Test {
protected:
    void SetUp() override {
        setVerbosity(LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
        setVerbosity(LOG_NORMAL, 0xF01);
        sink = LoggerSink{collect, collect, this};
        sim = createModelInstance(ALLOC_ALL, &sink);
        ASSERT_NE(sim, nullptr);
        setCurrentSimulationData(sim);
        set_simulation_data(sim);
        timeEventQueue().clear();
        initializeSimulationSettings(sim, &settings);
        settings.method = INTEGRATION_METHOD_DASSL;
        // A result file of its own: opening it also resets the output state
        // that a run before this one in the process left behind.
        resultFileName = ::testing::TempDir() + "dassl_model_run_" + std::to_string(getpid()) + ".mat";
    }
    void TearDown() override {
        timeEventQueue().clear();
        std::remove(resultFileName.c_str());
        resultFileName.clear();
        setCurrentSimulationData(nullptr);
        destroyModelInstance(sim, ALLOC_ALL);
    }
    int run(RecordingSolver& solver) {
        NumericSettings* numeric = sim->numericSettings;
        numeric->startTime = settings.start;
        numeric->stopTime = settings.stop;
        numeric->hasStopTime = isStopTimeReached(settings) ? 1 : 0;
        numeric->tolerance = settings.tolerance;
        return simulate(sim, &settings, &solver);
    }
    static void collect(void* user, int, int, int, double, const char* text) {
        static_cast<DasslModelRun*>(user)->log += std::string(text) + "\n";
    }

    SimulationData* sim = nullptr;
    LoggerSink sink{};
    SimulationSettings settings;
    std::string log;
};

#if defined(DASSL_RUN_OSCILLATOR)
class OscillatorRun : public DasslModelRun, public ::testing::WithParamInterface<double> {};

TEST_P(OscillatorRun, FollowsCosineWithinTenTimesTheTolerance) {
    const double tolerance = GetParam();
    settings.start = 0.0;
    settings.stop = 10.0;
    settings.outputSteps = 100;
    settings.stepSize = 0.1;
    settings.tolerance = tolerance;
    RecordingSolver solver(sim, &settings);
    ASSERT_EQ(run(solver), 0);
    ASSERT_GE(solver.times.size(), 100u) << log;
    EXPECT_DOUBLE_EQ(solver.times.back(), 10.0);
    double worst = 0.0;
    for (size_t i = 0; i < solver.times.size(); ++i)
        worst = std::max(worst, std::fabs(solver.states[i][0] - std::cos(solver.times[i])));
    EXPECT_LE(worst, 10.0 * tolerance);
    EXPECT_NE(log.find("Initial step size: "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Tolerances, OscillatorRun, ::testing::Values(1e-6, 1e-8));
#endif

#if defined(DASSL_RUN_BOUNCING_BALL)
TEST_F(DasslModelRun, BouncingBallHitsTheGroundAtTheAnalyticTimes) {
    settings.start = 0.0;
    settings.stop = 2.5;
    settings.outputSteps = 50;
    settings.tolerance = 1e-8;
    RecordingSolver solver(sim, &settings);
    ASSERT_EQ(run(solver), 0);
    // Falls from 1 m; each rebound keeps 0.8 of the speed.
    const double g = 9.81, e = 0.8;
    std::vector<double> impacts;
    double t = std::sqrt(2.0 / g), speed = std::sqrt(2.0 * g);
    while (t < settings.stop) {
        impacts.push_back(t);
        speed *= e;
        t += 2.0 * speed / g;
    }
    std::vector<double> found;
    for (const auto& root : solver.roots)
        if (root.second < 0.0) found.push_back(root.first);  // falling: an impact
    ASSERT_EQ(found.size(), impacts.size());
    for (size_t i = 0; i < impacts.size(); ++i) EXPECT_NEAR(found[i], impacts[i], 1e-6) << i;
}
#endif

#if defined(DASSL_RUN_ROBERTSON)
TEST_F(DasslModelRun, RobertsonReachesItsKnownValues) {
    settings.start = 0.0;
    settings.stop = 40.0;
    settings.outputSteps = 4;
    settings.tolerance = 1e-6;
    RecordingSolver solver(sim, &settings);
    ASSERT_EQ(run(solver), 0);
    ASSERT_FALSE(solver.states.empty());
    // Values at t = 40 from a tight reference run.
    const std::vector<double>& y = solver.states.back();
    EXPECT_NEAR(y[0], 0.715827069, 1e-5);
    EXPECT_NEAR(y[1], 9.18553e-6, 1e-10 + 1e-5 * 9.18553e-6 * 10);
    EXPECT_NEAR(y[2], 0.284163745, 1e-5);
}
#endif

}  // namespace
