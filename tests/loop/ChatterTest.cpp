// A zero crossing that switches back and forth far faster than a sound run
// lets it ends the run with 48 and a message that names it; one that switches
// often, but within the bound, runs to the stop time with every integrator.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "runtime/equations/ZeroCrossings.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/ChatterDetector.h"
#include "runtime/simulation/SimulationLoop.h"
#include "tests/loop/LoopTestSupport.h"

namespace {

TEST(ChatterDetectorTest, CountsEachRelationsTriggersWithinASlidingSpan) {
    const struct Case {
        const char* what;
        double spacing;  // s between two triggers of relation 1
        int entry;       // its root information when it triggers
        int expected;    // count's result at the 100th trigger and after
    } cases[] = {
        {"100 triggers within 0.099 s", 0.001, ROOT_UNKNOWN_DIRECTION, 1},
        {"upward and downward count alike", 0.001, ROOT_UPWARD, 1},
        {"every 100 triggers span 0.101 s", 0.00102, ROOT_DOWNWARD, -1},
        {"an entry that did not trigger", 0.0001, ROOT_NONE, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChatterDetector detector(3);
        // Relation 1 triggers at every event, c.spacing after the one
        // before; relations 0 and 2 never.
        std::vector<int> rootInfo = {ROOT_NONE, c.entry, ROOT_NONE};
        int result = -1;
        for (int k = 0; k < 1000 && result < 0; ++k) {
            const double t = k * c.spacing;
            result = detector.count(t, rootInfo);
            if (k < ChatterDetector::kEvents - 1) {
                ASSERT_EQ(result, -1) << "at trigger " << k;
            }
            if (result >= 0) {
                EXPECT_EQ(k, ChatterDetector::kEvents - 1);
                EXPECT_DOUBLE_EQ(detector.first_of_last(result), 0.0);
            }
        }
        EXPECT_EQ(result, c.expected);
    }
}

// x'' = -(2 pi f)^2 x from x = 1 with the relation x > 0, which triggers at
// (k + 1/2) / (2 f): 2 f times a second.
class ChatterRun : public ModelInstanceTest, public ::testing::WithParamInterface<int> {
protected:
    void configure(ScriptedModel& m) override {
        m.stateNames = {"x", "v"};
        m.statesStart = {1.0, 0.0};
        m.zeroCrossingDescriptions = {"x > 0"};
        m.ode = [this](SimulationData* s) {
            const double omega = 2.0 * M_PI * frequency;
            s->statesDerivatives[0] = s->states[1];
            s->statesDerivatives[1] = -omega * omega * s->states[0];
        };
        // The relation 0 < x as generated code forms it, with hysteresis.
        m.zeroCrossings = [](SimulationData* s, double* out) {
            if (s->zeroCrossingEvaluation) setBooleanZeroCrossing(s, 0, true, 0.0 - s->states[0]);
            out[0] = relationZeroCrossing(s, 0.0, s->states[0]) - s->zeroCrossingValues[0];
        };
    }

    void SetUp() override {
        ModelInstanceTest::SetUp();
        setVerbosity(LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
        setVerbosity(LOG_NORMAL, 0xF01);
        initializeSimulationSettings(sim, &settings);
        settings.method = GetParam();
        settings.start = 0.0;
        settings.tolerance = 1e-6;
        // RK4 as the programs run it: a crossing is handled at the end of
        // its step.
        settings.eventDetectionEnabled = 0;
    }

    int runTo(double stop) {
        settings.stop = stop;
        // RK4 steps from output point to output point: 0.1 ms resolves every
        // crossing; the others choose their steps below 10 ms.
        settings.outputSteps = GetParam() == INTEGRATION_METHOD_RK4
                                   ? static_cast<int>(std::lround(stop / 1e-4))
                                   : static_cast<int>(std::lround(stop / 0.01));
        return simulateWithMethod(sim, &settings);
    }

    double frequency = 1.0;
    SimulationSettings settings;
};

TEST_P(ChatterRun, ARelationThatSwitchesTooFastEndsTheRunAtItsHundredthTrigger) {
    // 1200 triggers a second: the first at 0.5 / 1200 s, the 100th at
    // 99.5 / 1200 s (RK4 handles each at the end of its step of 0.1 ms).
    frequency = 600.0;
    EXPECT_EQ(runTo(1.0), 48) << log;
    EXPECT_NEAR(sim->time, 99.5 / 1200.0, 1e-4);
    EXPECT_EQ(sim->nEvents, 100);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m,
                                  std::regex("The zero crossing \"x > 0\" \\(no. 0\\) triggered "
                                             "100 times within (\\S+) s, from (\\S+) s to (\\S+) s "
                                             "\\(a run ends when one triggers 100 times within "
                                             "0.1 s\\): the relation switches back and forth "
                                             "faster than the integration can follow. A mode "
                                             "that fast comes from a parameter far out of its "
                                             "range, such as an inertia or a time constant close "
                                             "to 0 or a very large gain")))
        << log;
    EXPECT_NEAR(std::stod(m[1].str()), 99.0 / 1200.0, 1e-4);
    EXPECT_NEAR(std::stod(m[2].str()), 0.5 / 1200.0, 1e-4);
    EXPECT_NEAR(std::stod(m[3].str()), sim->time, 1e-6);
    EXPECT_TRUE(logged("Unsuccessful simulation termination."));
}

TEST_P(ChatterRun, ARelationThatSwitchesOftenWithinTheBoundRunsToTheStopTime) {
    // 800 triggers a second: 80 within any 0.1 s, 400 in the run.
    frequency = 400.0;
    EXPECT_EQ(runTo(0.5), 0) << log;
    EXPECT_DOUBLE_EQ(sim->time, 0.5);
    EXPECT_GE(sim->nEvents, 400);
    EXPECT_FALSE(logged("The zero crossing"));
}

// The same oscillator with the fixed-step methods locating each crossing
// within its step: every crossing is one event, which names the relation,
// in alternating directions, and the run ends at the hundredth trigger as
// with the other methods.
class LocatedChatterRun : public ChatterRun {
protected:
    void SetUp() override {
        ChatterRun::SetUp();
        settings.eventDetectionEnabled = 1;
        // The event log names the relations of each event.
        setVerbosity(LOG_VERBOSE, LOG_EVENT);
    }
};

TEST_P(LocatedChatterRun, EachCrossingIsOneEventThatNamesItsRelation) {
    frequency = 600.0;
    settings.stop = 1.0;
    // Explicit Euler amplifies the oscillation by 1 + (h omega)^2 / 2 a step:
    // 10 us keeps it within a factor of 400 up to the hundredth crossing;
    // Heun and RK4 step 0.1 ms.
    const double step = GetParam() == INTEGRATION_METHOD_EXPLICIT_EULER ? 1e-5 : 1e-4;
    const int steps = static_cast<int>(std::lround(settings.stop / step));
    settings.outputSteps = steps;
    EXPECT_EQ(simulateWithMethod(sim, &settings), 48) << log;
    EXPECT_EQ(sim->nEvents, 100);
    EXPECT_EQ(loggedCount("Zero crossings triggered:"), 100u);
    EXPECT_EQ(loggedCount("x > 0 (no. 0, upward)"), 50u);
    EXPECT_EQ(loggedCount("x > 0 (no. 0, downward)"), 50u);
    EXPECT_TRUE(logged("The zero crossing \"x > 0\" (no. 0) triggered 100 times")) << log;
    // The hundredth crossing at 99.5 / 1200 s as each rule's phase runs:
    // Heun's leads by 2.2 % at h omega = 0.38.
    EXPECT_NEAR(sim->time, 99.5 / 1200.0, 0.03 * 99.5 / 1200.0);
    // No crawl: the steps up to there, each evaluating the right-hand side
    // and the zero crossings at most a dozen times (RK4's stages, the
    // step's ends, the accepted point), and a bisection of each event's step
    // down to 1e-8 of it (27 halvings, each one step again) with its event
    // iteration.
    const double stepsTaken = sim->time / step;
    const double stageEvaluations = GetParam() == INTEGRATION_METHOD_RK4 ? 4.0 : 2.0;
    const ScriptedModel& model = scriptedModel();
    EXPECT_LT(model.odeCalls + model.zeroCrossingCalls,
              12.0 * stepsTaken + 100.0 * (27.0 * (stageEvaluations + 2.0) + 20.0));
}

INSTANTIATE_TEST_SUITE_P(FixedStepMethods, LocatedChatterRun,
                         ::testing::Values(INTEGRATION_METHOD_EXPLICIT_EULER, INTEGRATION_METHOD_HEUNS_METHOD,
                                           INTEGRATION_METHOD_RK4),
                         [](const ::testing::TestParamInfo<int>& info) {
                             std::string name = integrationMethodName(info.param);
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

INSTANTIATE_TEST_SUITE_P(Methods, ChatterRun,
                         ::testing::Values(INTEGRATION_METHOD_DASSL, INTEGRATION_METHOD_CVODES,
                                           INTEGRATION_METHOD_LSODAR, INTEGRATION_METHOD_RK4),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(integrationMethodName(info.param));
                         });

}  // namespace
