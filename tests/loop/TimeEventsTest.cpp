#include <cfloat>
#include <cmath>

#include <gtest/gtest.h>

#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/TimeEvents.h"
#include "runtime/equations/ZeroCrossings.h"
#include "tests/loop/LoopTestSupport.h"

namespace {

using TimeEventQueueTest = ModelInstanceTest;

TEST_F(TimeEventQueueTest, NearTimesAreMergedAndTheEarliestComesFirst) {
    TimeEventQueue q;
    EXPECT_EQ(q.add(1.0), 1.0);
    EXPECT_EQ(q.add(1.0 + 0x1p-52), 1.0);  // merged with the queued neighbour
    EXPECT_EQ(q.add(1.0 - 0x1p-52), 1.0);
    EXPECT_EQ(q.size(), 1u);
    q.add(3.0);
    q.add(0.5);
    q.add(2.0);
    EXPECT_EQ(q.next(), 0.5);
    q.pop();
    EXPECT_EQ(q.next(), 1.0);
    EXPECT_EQ(q.size(), 3u);
    // A popped time can be queued again.
    EXPECT_EQ(q.add(0.5), 0.5);
    EXPECT_EQ(q.size(), 4u);
}

TEST_F(TimeEventQueueTest, PopDueRemovesEverythingUpToTheTimeWithinTolerance) {
    TimeEventQueue q;
    double first = -1.0;
    double last = -1.0;
    EXPECT_FALSE(q.pop_due(5.0, &first, &last));
    EXPECT_EQ(first, -1.0);
    EXPECT_EQ(last, -1.0);

    q.add(2.0);
    q.add(1.0);
    q.add(3.0);
    EXPECT_TRUE(q.pop_due(2.0, &first, &last));
    EXPECT_EQ(first, 1.0);
    EXPECT_EQ(last, 2.0);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q.next(), 3.0);

    // A time a hair after t is due at t; one clearly after is not.
    q.add(4.0 + 4.0 * 0x1p-52);
    EXPECT_FALSE(q.pop_due(2.9999));
    EXPECT_TRUE(q.pop_due(3.0));
    EXPECT_TRUE(q.pop_due(4.0));
    EXPECT_TRUE(q.empty());
}

TEST_F(TimeEventQueueTest, AddIfAheadQueuesOnlyFutureTimes) {
    sim->time = 1.0;
    EXPECT_EQ(addTimeEventIfAhead(1.0), -DBL_MAX);
    EXPECT_EQ(addTimeEventIfAhead(0.5), -DBL_MAX);
    EXPECT_TRUE(timeEventQueue().empty());
    EXPECT_EQ(addTimeEventIfAhead(1.5), 1.5);
    EXPECT_EQ(timeEventQueue().next(), 1.5);
}

TEST_F(TimeEventQueueTest, TimeRelationsInAndOutsideEventHandling) {
    sim->time = 1.0;
    sim->preTime = 0.5;

    // Outside event handling the pre time decides and nothing is queued.
    sim->inEventHandling = 0;
    EXPECT_TRUE(timeLess(1.0));
    EXPECT_FALSE(timeGreaterOrEqual(1.0));
    EXPECT_TRUE(timeGreaterOrEqual(0.5));
    EXPECT_TRUE(timeEventQueue().empty());

    // During event handling the current time decides; x ahead is queued.
    sim->inEventHandling = 1;
    sim->eventPhase = 0;
    EXPECT_TRUE(timeGreaterOrEqual(1.0));
    EXPECT_TRUE(timeEventQueue().empty());
    EXPECT_FALSE(timeGreaterOrEqual(2.0));
    ASSERT_FALSE(timeEventQueue().empty());
    EXPECT_EQ(timeEventQueue().next(), 2.0);
    EXPECT_FALSE(timeLess(1.0 + 0x1p-52));

    // The phased forms flip at the time itself after the final evaluation.
    EXPECT_TRUE(timeGreaterOrEqualPhased(1.0));
    EXPECT_FALSE(timeLessPhased(1.0));
    sim->eventPhase = -1;
    EXPECT_FALSE(timeGreaterOrEqualPhased(1.0));
    EXPECT_TRUE(timeLessPhased(1.0));
    EXPECT_TRUE(timeGreaterOrEqual(1.0));  // unphased forms do not flip
}

class DeactivationTest : public ModelInstanceTest {
    void configure(ScriptedModel& m) override {
        m.stateNames = {"x"};
        m.statesStart = {1.0};
        m.algebraicNames = {"a"};
        m.algebraicAttributes = {0};
        m.ode = [](SimulationData* s) {
            // Evaluated as the final evaluation of an event, outside event
            // handling and with initial() off.
            EXPECT_EQ(s->eventPhase, 1);
            EXPECT_EQ(s->discreteMode, 1);
            EXPECT_EQ(s->inEventHandling, 0);
            EXPECT_EQ(s->initial, 0);
            s->states[0] = 5.0;
            s->statesDerivatives[0] = 6.0;
            s->algebraics[0] = 7.0;
        };
    }
};

TEST_F(DeactivationTest, EvaluatesWithoutTimeEventsAndRestoresEveryValue) {
    sim->initial = 1;
    deactivateTimeEvents();
    EXPECT_EQ(scriptedModel().odeCalls, 1);
    EXPECT_EQ(sim->states[0], 1.0);
    EXPECT_EQ(sim->statesDerivatives[0], 0.0);
    EXPECT_EQ(sim->algebraics[0], 0.0);
    EXPECT_EQ(sim->initial, 1);
    EXPECT_EQ(sim->discreteMode, 0);
    EXPECT_EQ(sim->eventPhase, -1);
    EXPECT_EQ(sim->inEventHandling, 1);
}

using SampleTest = ModelInstanceTest;

TEST_F(SampleTest, InitializeFindsTheFirstTickAtOrAfterTheTime) {
    struct Case {
        double t;
        double counter;
        double firstTick;
    } cases[] = {{0.32, 0.0, 0.5}, {0.57, 1.0, 0.6}, {0.5, 0.0, 0.5}, {0.7, 2.0, 0.7}};
    for (const Case& c : cases) {
        timeEventQueue().clear();
        sim->time = 0.0;
        Sample s(0.5, 0.1, "sample(0.5, 0.1)", -2, 3);
        s.initialize(c.t);
        EXPECT_EQ(s.counter, c.counter) << "t = " << c.t;
        EXPECT_NEAR(s.nextTime, c.firstTick, 1e-15) << "t = " << c.t;
        ASSERT_FALSE(timeEventQueue().empty());
        EXPECT_NEAR(timeEventQueue().next(), c.firstTick, 1e-15);
    }
}

TEST_F(SampleTest, NonPositiveIntervalEndsTheRunWithCode43) {
    for (double interval : {0.0, -1.0, static_cast<double>(NAN)}) {
        Sample s(0.0, interval, "sample(0, dt)", -2, 7);
        try {
            s.initialize(0.0);
            FAIL() << "no exception for interval " << interval;
        } catch (const TerminateSimulationException& e) {
            EXPECT_EQ(e.code, 43);
            EXPECT_EQ(e.message.rfind("Sample period must be positive: sample(0, dt) = ", 0), 0u)
                << e.message;
            EXPECT_EQ(e.index, 7u);
        }
    }
}

TEST_F(SampleTest, TicksOnceWhenItsTimeWasPoppedAndStaysActiveForTheFirstPass) {
    Sample s(0.0, 0.5, "sample(0, 0.5)", -2, 0);
    // Initialised during the initialisation at the start time: the first tick
    // is at the start time itself and nothing is queued for it.
    sim->time = 0.0;
    sim->initial = 1;
    EXPECT_FALSE(s.tick(sim));  // not handling an event yet
    sim->inEventHandling = 1;
    sim->eventPhase = 0;
    sim->firstEvaluation = 1;
    EXPECT_TRUE(s.tick(sim));
    EXPECT_TRUE(s.tick(sim));  // same pass: still active, counter not advanced
    EXPECT_EQ(s.counter, 1.0);
    sim->firstEvaluation = 0;
    EXPECT_FALSE(s.tick(sim));  // second pass
    ASSERT_FALSE(timeEventQueue().empty());
    EXPECT_EQ(timeEventQueue().next(), 0.5);

    // At 0.5 the tick is due only after the loop popped its time.
    sim->initial = 0;
    sim->time = 0.5;
    EXPECT_FALSE(s.tick(sim));
    EXPECT_TRUE(timeEventQueue().pop_due(0.5));
    EXPECT_TRUE(s.tick(sim));
    EXPECT_EQ(s.counter, 2.0);
    EXPECT_EQ(timeEventQueue().next(), 1.0);

    // Outside event handling, or in the final evaluation, it never fires.
    sim->time = 1.0;
    timeEventQueue().pop_due(1.0);
    sim->eventPhase = 1;
    EXPECT_FALSE(s.tick(sim));
    sim->eventPhase = 0;
    sim->inEventHandling = 0;
    EXPECT_FALSE(s.tick(sim));
}

TEST_F(SampleTest, TickBeforeInitializationIsAnInternalError) {
    Sample s("sample(0, 1)", -2, 0);
    s.set_timing(0.0, 1.0);
    sim->inEventHandling = 1;
    sim->eventPhase = 0;
    try {
        s.tick(sim);
        FAIL();
    } catch (const TerminateSimulationException& e) {
        EXPECT_EQ(e.code, 101);
        EXPECT_EQ(e.message, "Failed to initialize non-clocked sample.");
    }
}

using DelayLineTest = ModelInstanceTest;

TEST_F(DelayLineTest, ScheduleKeepsOnePendingChangePerTimeAndAppliesDueOnes) {
    DelayLine line;
    line.schedule(0.0, 0.0, 3.0);  // no delay: immediate
    EXPECT_EQ(line.value(), 3.0);
    EXPECT_TRUE(line.empty());

    line.schedule(0.0, 1.0, 3.0);  // same value, nothing pending: ignored
    EXPECT_TRUE(line.empty());

    line.schedule(0.0, 1.0, 5.0);
    line.schedule(0.0, 1.0, 5.0);  // duplicate
    EXPECT_EQ(line.pending(), 1u);
    line.schedule(0.0, 1.0, 6.0);  // same time: value replaced
    EXPECT_EQ(line.pending(), 1u);
    line.schedule(0.0, 0.5, 6.0);  // same value earlier: the change moves
    EXPECT_EQ(line.pending(), 1u);
    EXPECT_EQ(line.next_time(), 0.5);
    line.schedule(0.0, 2.0, 7.0);
    EXPECT_EQ(line.pending(), 2u);

    EXPECT_EQ(line.advance(0.4), 3.0);
    EXPECT_EQ(line.advance(0.5), 6.0);
    EXPECT_EQ(line.advance(3.0), 7.0);
    EXPECT_TRUE(line.empty());

    line.schedule(3.0, 1.0, 8.0);
    line.discard_due(5.0);
    EXPECT_TRUE(line.empty());
    EXPECT_EQ(line.value(), 7.0);
}

TEST_F(DelayLineTest, ProcessWideLinesQueueTheirChangesOnlyInDiscreteMode) {
    delayLines().clear();
    initDelayedValue(2, 1.5);
    EXPECT_EQ(delayedValue(2), 1.5);
    EXPECT_EQ(delayedValue(0), 0.0);
    sim->time = 1.0;
    scheduleDelayedValue(2, 4.0, 0.5, 10.0);  // not in discrete mode: ignored
    EXPECT_TRUE(timeEventQueue().empty());
    sim->discreteMode = 1;
    scheduleDelayedValue(2, 4.0, 0.5, 0.25);  // delayMax limits the delay
    ASSERT_FALSE(timeEventQueue().empty());
    EXPECT_EQ(timeEventQueue().next(), 1.25);
    sim->time = 1.25;
    EXPECT_EQ(delayedValue(2), 4.0);
    EXPECT_THROW(delayedValue(9), TerminateSimulationException);
    resetEventData(sim);
    EXPECT_EQ(delayLines().size(), 0u);
    EXPECT_TRUE(timeEventQueue().empty());
}

TEST_F(TimeEventQueueTest, RationalClockTicksAtItsInterval) {
    // The test model has no clocked partition: asking for one is refused.
    size_t resolution[] = {10};
    EXPECT_THROW(tickRationalClock(sim, 0, 1, 1, resolution), TerminateSimulationException);

    ClockedPartitionState clock{0, 2, 0.0, 0.0, -DBL_MAX, 0, 0, nullptr};
    ClockedPartitionState* savedClocks = sim->clocks;
    const size_t savedCount = sim->nClockedPartitions;
    sim->clocks = &clock;
    sim->nClockedPartitions = 1;

    sim->initial = 1;
    sim->inEventHandling = 1;
    sim->eventPhase = 0;
    EXPECT_TRUE(tickRationalClock(sim, 0, 1, 1, resolution));  // first tick at the start
    EXPECT_EQ(clock.interval, 0.1);
    EXPECT_EQ(clock.tickCount, 1);
    scheduleRationalClock(sim, 0, 1, 1, resolution);
    EXPECT_EQ(clock.nextTick, 0.1);
    EXPECT_EQ(timeEventQueue().next(), 0.1);

    sim->initial = 0;
    sim->time = 0.1;
    EXPECT_FALSE(tickRationalClock(sim, 0, 1, 1, resolution));  // not popped yet
    timeEventQueue().pop_due(0.1);
    EXPECT_TRUE(tickRationalClock(sim, 0, 1, 1, resolution));
    EXPECT_EQ(clock.tickCount, 2);

    try {
        scheduleRationalClock(sim, 0, 0, 1, resolution);
        FAIL();
    } catch (const TerminateSimulationException& e) {
        EXPECT_EQ(e.code, 43);
        EXPECT_EQ(e.message, "Rational interval clock's 'intervalCounter' turned non-positive: 0");
    }
    sim->clocks = savedClocks;
    sim->nClockedPartitions = savedCount;
}

}  // namespace
