/*
 * Checks the coupling of simulated time to the wall clock and the handling of Ctrl+C. A
 * synchronised run is set up by initializeRealTimeSync, tied to the clock by resetRealTimeBase,
 * held back by waitForRealTime and closed by finishRealTimeSync, which reports the missed
 * deadlines. The tests set the model's time by hand and measure against the real clock, so their
 * bounds leave room for delays.
 */
#include <csignal>

#include <gtest/gtest.h>

#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/RealTime.h"
#include "tests/loop/LoopTestSupport.h"

namespace {

using RealTimeTest = ModelInstanceTest;

TEST_F(RealTimeTest, SettingsItCannotFollowAreRefusedWithCode12) {
    SimulationSettings settings;
    settings.stepSize = 0.0005;
    EXPECT_EQ(initializeRealTimeSync(settings, sim), 0);  // synchronisation off
    settings.syncWithRealTime = 1;
    EXPECT_EQ(initializeRealTimeSync(settings, sim), 12);
    EXPECT_TRUE(logged("The selected interval length (0.0005) is lower the the system real time "
                       "clock resolution (0.001), select an interval length that is > 0.001 to "
                       "use synchronize with real time."))
        << log;
    // The interval is now long enough, so the refusal below can only come from outputAllSteps.
    settings.stepSize = 0.01;
    settings.outputAllSteps = 1;
    EXPECT_EQ(initializeRealTimeSync(settings, sim), 12);
    EXPECT_TRUE(logged("Real time synchronization is not available in Automatic output mode."));
    settings.outputAllSteps = 0;
    EXPECT_EQ(initializeRealTimeSync(settings, sim), 0);
    finishRealTimeSync(sim);
}

TEST_F(RealTimeTest, MissedDeadlinesAreCountedAndReported) {
    setVerbosity(LOG_VERBOSE, LOG_GENERAL);
    SimulationSettings settings;
    settings.stepSize = 0.1;
    settings.syncWithRealTime = 1;
    ASSERT_EQ(initializeRealTimeSync(settings, sim), 0);
    resetRealTimeBase(0.0);
    sim->time = 0.0;  // on time: neither a sleep nor a miss
    waitForRealTime(sim, 1.0);
    EXPECT_FALSE(logged("Missed real-time deadline"));
    sim->time = -1.0;  // a second behind
    waitForRealTime(sim, 1.0);
    // The match ends after the digits 10, so a small delay on top of the full second does not fail
    // the test.
    EXPECT_TRUE(logged("Missed real-time deadline by 10")) << log;
    finishRealTimeSync(sim);
    // One of two waits was late, hence 50%. The average covers the late one alone; spread over
    // both it would start with 5.
    EXPECT_TRUE(
        logged("Real-time synchronization overshot 50% of all deadlines with an average of 10"))
        << log;
}

TEST_F(RealTimeTest, NoMissedDeadlineReportsNothing) {
    SimulationSettings settings;
    settings.stepSize = 0.1;
    ASSERT_EQ(initializeRealTimeSync(settings, sim), 0);
    finishRealTimeSync(sim);
    EXPECT_FALSE(logged("overshot"));
}

TEST_F(RealTimeTest, WaitingSleepsUntilTheScaledTimeIsReached) {
    SimulationSettings settings;
    settings.stepSize = 0.1;
    ASSERT_EQ(initializeRealTimeSync(settings, sim), 0);
    resetRealTimeBase(0.0);
    sim->time = 0.2;  // 0.1 s of wall time at scale 2
    waitForRealTime(sim, 2.0);
    const double elapsed = currentRealTime();
    // The time runs from the base reset above. 5 ms are allowed for clock inaccuracy, and there is
    // no upper bound because a busy machine may wake the process late.
    EXPECT_GE(elapsed, 0.095);
    finishRealTimeSync(sim);
}

TEST_F(RealTimeTest, InterruptOnlyRaisesTheFlagWhichTheLoopTakesOnce) {
    setVerbosity(LOG_DEBUG, LOG_GENERAL);
    // The flag is global, so an earlier value must not count as this test's interrupt.
    userInterrupt = 0;
    installInterruptHandler();
    // raise returns only after the handler has run, so the flag can be checked at once.
    std::raise(SIGINT);
    EXPECT_EQ(userInterrupt.load(), 1);
    EXPECT_TRUE(log.empty());  // nothing is logged inside the handler
    EXPECT_TRUE(takeUserInterrupt(sim));
    EXPECT_TRUE(logged("User interrupted simulation."));
    EXPECT_FALSE(takeUserInterrupt(sim));
    std::raise(SIGINT);  // a second Ctrl+C reaches the handler again
    EXPECT_TRUE(takeUserInterrupt(sim));
    // Restores the default action, so that a later Ctrl+C ends the test process again.
    std::signal(SIGINT, SIG_DFL);
}

}  // namespace
