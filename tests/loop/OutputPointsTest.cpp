/*
 * Checks how the loop chooses the times it steps to, and the small helpers around that choice:
 * steady-state detection, string splitting and the texts that describe events. The output point
 * tests call the functions directly with a hand-set time and a filled time event queue, without
 * running a simulation. Tests that need the queue or the log build on the model instance fixture,
 * which clears the queue before and after each test and collects the log lines. The others work on
 * plain values.
 */
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/OutputPoints.h"
#include "runtime/simulation/SimulationLoop.h"
#include "tests/loop/LoopTestSupport.h"

namespace {

// Gives a grid of 0, 0.1, 0.2 and so on up to 1. The target and the grid point are members because
// nextOutputPoint receives them by address, so they carry over from one call to the next within a
// test.
class OutputGridTest : public ModelInstanceTest {
protected:
    void SetUp() override {
        ModelInstanceTest::SetUp();
        settings.start = 0.0;
        settings.stop = 1.0;
        settings.stepSize = 0.1;
    }
    double next(double t, double lastOutput) {
        return nextOutputPoint(t, lastOutput, &target, &grid, settings);
    }
    SimulationSettings settings;
    double target = 0.0;
    double grid = 0.0;
};

TEST_F(OutputGridTest, TargetIsTheNextGridPointAfterTheLastOutput) {
    EXPECT_NEAR(next(0.3, 0.3), 0.4, 1e-15);
    EXPECT_NEAR(grid, 0.4, 1e-15);
    EXPECT_NEAR(target, 0.4, 1e-15);
    // The time reached the grid point but it was not written yet: the target
    // moves on and the caller writes the point first.
    EXPECT_NEAR(next(0.4, 0.3), 0.5, 1e-15);
    // The grid point stays at 0.4, the output still owed, while the target is already 0.5.
    EXPECT_NEAR(grid, 0.4, 1e-15);
    // Between grid points after an event, early and late in the interval.
    EXPECT_NEAR(next(0.33, 0.33), 0.4, 1e-15);
    // 0.33 / 0.1 is nearest to 3 but 0.37 / 0.1 is nearest to 4. Rounding to the nearest index and
    // adding one would skip 0.4 here and give 0.5.
    EXPECT_NEAR(next(0.37, 0.37), 0.4, 1e-15);
}

TEST_F(OutputGridTest, TimeEventsAndTheStopTimeLimitTheTarget) {
    timeEventQueue().add(0.35);
    EXPECT_EQ(next(0.3, 0.3), 0.35);
    timeEventQueue().clear();
    // About 1.1e-16 above 0.4, two representable numbers further on. Treated as separate points,
    // the two would leave a step of that length between them.
    const double nearGrid = 0.4 * (1.0 + 0x1p-52);
    timeEventQueue().add(nearGrid);
    // An event a rounding error after the grid point 0.4 takes its place.
    EXPECT_EQ(next(0.3, 0.3), nearGrid);
    EXPECT_EQ(grid, 0.4);
    timeEventQueue().clear();

    // The stop time lies between the grid points 0.3 and 0.4 and cuts the last interval short.
    settings.stop = 0.35;
    EXPECT_EQ(next(0.3, 0.3), 0.35);
    EXPECT_EQ(target, 0.35);
}

TEST_F(OutputGridTest, ADueTimeEventLeftInTheQueueIsAnInternalError) {
    timeEventQueue().add(0.3);
    try {
        next(0.3, 0.3);
        FAIL();
    } catch (const TerminateSimulationException& e) {
        EXPECT_EQ(e.code, 101);
        EXPECT_EQ(
            e.message,
            "Failed to process time event at or near the current time during event iteration.");
    }
    // The times are logged with 17 significant digits, so the double nearest to 0.3 appears as
    // 0.29999999999999999.
    EXPECT_TRUE(
        logged("Missed time events were scheduled for: [0.29999999999999999, 0.29999999999999999]"))
        << log;
}

TEST_F(OutputGridTest, SolverStopTimeIsTheNextTimeEventOrTheStopTime) {
    double t = 0.0;
    double m = 0.2;
    EXPECT_EQ(solverStopTime(&t, &m, settings), 1.0);
    timeEventQueue().add(0.5);
    EXPECT_EQ(solverStopTime(&t, &m, settings), 0.5);
    // The second argument is a lower bound for the event time: 0.2 leaves the event at 0.5, while
    // 0.7 lifts the result to 0.7. The stop time still wins over it, as the 0.4 below shows.
    m = 0.7;
    EXPECT_EQ(solverStopTime(&t, &m, settings), 0.7);
    settings.stop = 0.4;  // the event lies after the stop time
    EXPECT_EQ(solverStopTime(&t, &m, settings), 0.4);
    timeEventQueue().clear();
    settings.stop = -1.0;  // no stop time
    EXPECT_EQ(solverStopTime(&t, &m, settings), DBL_MAX);
}

TEST(SteadyStateDetectorTest, ReportsFromTheFourthQuietCheckAndRestartsOnMotion) {
    const double nominal[] = {10.0, 0.0};
    SteadyStateDetector detector(1e-3, 2, nominal);
    // The second value equals its threshold and still counts as quiet; only a larger one is
    // motion.
    const double quiet[] = {9e-3, 1e-3};  // thresholds 1e-2 and 1e-3
    const double moving[] = {2e-2, 0.0};
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(detector.check(quiet));
    // One state above its threshold is enough: 2e-2 exceeds 1e-2 although the other state is at
    // rest. The count falls back to 0, so three more quiet checks are not enough and the fourth
    // reports.
    EXPECT_FALSE(detector.check(moving));
    EXPECT_EQ(detector.quiet_checks(), 0);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(detector.check(quiet));
    EXPECT_TRUE(detector.check(quiet));
    EXPECT_TRUE(detector.reached());

    // A negative nominal scales the threshold by its magnitude.
    const double negative[] = {-10.0};
    SteadyStateDetector signedNominal(1e-3, 1, negative);
    const double small[] = {-9e-3};
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(signedNominal.check(small));
    EXPECT_TRUE(signedNominal.check(small));

    // Without states nothing can move, so each check is quiet and null arrays are accepted. The
    // report still waits for the fourth check.
    SteadyStateDetector noStates(1e-3, 0, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(noStates.check(nullptr));
    EXPECT_TRUE(noStates.check(nullptr));
}

TEST(SplitStringTest, CutsAtAnyDelimiterAndKeepsEmptyFields) {
    // An empty text gives no field at all, not one empty field, unlike the empty fields between
    // delimiters below.
    EXPECT_TRUE(splitString("", ",").empty());
    EXPECT_EQ(splitString("a,b;c", ",;"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(splitString(",a,,b", ","), (std::vector<std::string>{"", "a", "", "b"}));
    EXPECT_EQ(splitString("abc", ","), (std::vector<std::string>{"abc"}));
}

TEST(EventCausesTest, NamesAreJoinedInTheirFixedOrder) {
    EventCauses causes;
    EXPECT_EQ(eventCausesText(causes), "");
    causes.timeEvent = true;
    causes.zeroCrossing = true;
    // The time event was set first but is named last: the order of the text does not depend on the
    // order of the assignments.
    EXPECT_EQ(eventCausesText(causes), "zero crossing, time event");
    causes = EventCauses{};
    causes.inputChanged = true;
    causes.reachedStopTime = true;
    causes.communication = true;
    EXPECT_EQ(eventCausesText(causes), "communication, reached StopTime, input changed");
}

class ZeroCrossingReportTest : public ModelInstanceTest {
    void configure(ScriptedModel& m) override {
        m.zeroCrossingDescriptions = {"a > 1", "b < 2", "c > 3", "d < 4"};
    }
};

TEST_F(ZeroCrossingReportTest, ListsTriggeredCrossingsAtVerboseEventLevel) {
    // One entry per crossing, by index from 0: 1 means not triggered, so "a > 1" is left out, and
    // 2, 3 and 4 mean upward, downward and unspecified.
    const int rootInfo[] = {1, 2, 3, 4};
    reportZeroCrossings(sim, rootInfo);
    EXPECT_TRUE(log.empty());
    setVerbosity(LOG_VERBOSE, LOG_EVENT);
    reportZeroCrossings(sim, rootInfo);
    EXPECT_EQ(log, "Zero crossings triggered:\nb < 2 (no. 1, upward)\nc > 3 (no. 2, downward)\n"
                   "d < 4 (no. 3, unspecified)\n");
    log.clear();
    setVerbosity(LOG_DEBUG, LOG_EVENT);
    // At debug level the line also shows the crossing's entry in zeroCrossingValues, so a
    // recognisable number is placed at index 1, the only crossing triggered below.
    sim->zeroCrossingValues[1] = 1e-10;
    const int one[] = {1, 2, 1, 1};
    reportZeroCrossings(sim, one);
    EXPECT_TRUE(logged("b < 2 (no. 1, upward) [hysteresis = 1.00000000000000004e-10]")) << log;
}

}  // namespace
