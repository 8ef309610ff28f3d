/*
 * Checks how the simulation loop finds events: values that stand for relations, edge and change
 * tests, tolerance comparisons, and the comparison of current variables with stored copies.
 * Fixtures build a small scripted model; tests write straight into sim, call the runtime and read
 * sim, its eventData or the log. Detection needs a reference, so tests first fill the stored
 * values, then change variables and ask. The last test runs a whole reevaluation and checks which
 * values survive it.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/equations/ModelReset.h"
#include "runtime/equations/ZeroCrossings.h"
#include "tests/loop/LoopTestSupport.h"

namespace {

using RelationTest = ModelInstanceTest;

// The expected values imply a band h of 1e-10. Against an exact zero the difference is not scaled:
// -2e-10 lies outside the band and becomes -3e-10. With two nonzero operands it is divided by the
// mean magnitude and not shifted, so -4 against 2 gives -6 / 3.
TEST_F(RelationTest, RelationZeroCrossingScalesAndWidensTheBand) {
    struct Case {
        double a, b, expected;
    } cases[] = {
        {0.0, 3e-11, -3e-11},  // inside the band around an exact zero: unchanged
        {0.0, 2e-10, -3e-10},  // outside: moved by h away from zero
        {2e-10, 0.0, 3e-10},     {0.7, 0.5, 0.2 / 0.6},  // relative to the mean magnitude
        {0.2, 0.1, 0.1 / 0.5},                           // magnitudes below 0.5 count as 0.5
        {-4.0, 2.0, -6.0 / 3.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(relationZeroCrossing(sim, c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

class SideTest : public ModelInstanceTest {
    void configure(ScriptedModel& m) override { m.zeroCrossingDescriptions = {"x < 0", "y < 0"}; }
};

// The result is +h when x < 0 (strict) or x <= 0 (not strict) holds, else -h. Only x = 0 tells the
// two forms apart. NAN compares false in both and gives -h.
TEST_F(SideTest, SetBooleanZeroCrossingRecordsTheSideOfTheRelation) {
    const double h = sim->numericSettings->eventHysteresisEpsilon;
    struct Case {
        bool strict;
        double x, side;
    } cases[] = {{true, 0.0, -h},  {false, 0.0, h}, {true, -1.0, h},
                 {false, 1.0, -h}, {true, NAN, -h}, {false, NAN, -h}};
    for (const Case& c : cases) {
        setBooleanZeroCrossing(sim, 0, c.strict, c.x);
        EXPECT_EQ(sim->zeroCrossingValues[0], c.side) << c.strict << " " << c.x;
    }
    // An index beyond the model's count is ignored: with the count lowered
    // to 1, the record's second entry (still there) keeps its value.
    sim->zeroCrossingValues[1] = 42.0;
    sim->nZeroCrossings = 1;
    setBooleanZeroCrossing(sim, 1, true, 0.0);
    sim->nZeroCrossings = 2;
    EXPECT_EQ(sim->zeroCrossingValues[1], 42.0);
}

// NAN counts as true for an edge, so 0 to NAN rises but NAN to NAN does not; as a change it
// differs even from itself. The argument order differs: isRisingEdge takes the previous value
// first, hasChanged the current one.
TEST_F(RelationTest, EdgesAndChangesOnlyInDiscreteMode) {
    struct Case {
        double pre, value;
        bool rising, changed;
    } cases[] = {{0.0, 1.0, true, true},
                 {1.0, 1.0, false, false},
                 {0.0, NAN, true, true},
                 {2.0, 0.0, false, true},
                 {NAN, NAN, false, true}};
    for (const Case& c : cases) {
        sim->discreteMode = 0;
        EXPECT_FALSE(isRisingEdge(c.pre, c.value));
        EXPECT_FALSE(hasChanged(c.value, c.pre));
        sim->discreteMode = 1;
        EXPECT_EQ(isRisingEdge(c.pre, c.value), c.rising) << c.pre << " -> " << c.value;
        EXPECT_EQ(hasChanged(c.value, c.pre), c.changed) << c.pre << " -> " << c.value;
    }
}

TEST_F(RelationTest, ToleranceRelationsTreatNearValuesAsEqual) {
    const double a = 1.0;
    // This is the next double above 1.0, so a plain comparison would find near greater than a.
    const double near = 1.0 + 0x1p-52;
    EXPECT_TRUE(toleranceEqual(a, near));
    EXPECT_FALSE(toleranceGreater(near, a));
    EXPECT_FALSE(toleranceLess(a, near));
    EXPECT_TRUE(toleranceGreaterOrEqual(a, near));
    EXPECT_TRUE(toleranceLessOrEqual(near, a));
    EXPECT_TRUE(toleranceGreater(1.1, a));
    EXPECT_FALSE(toleranceGreaterOrEqual(0.9, a));
}

// Two states, a discrete variable, an input and a zero crossing whose value
// the test sets directly.
class EventDataTest : public ModelInstanceTest {
protected:
    void configure(ScriptedModel& m) override {
        m.stateNames = {"x", "y"};
        m.statesStart = {1.0, 2.0};
        m.algebraicNames = {"a", "d", "u"};
        m.algebraicAttributes = {0, ATTRIBUTE_DISCRETE, ATTRIBUTE_INPUT};
        m.zeroCrossingDescriptions = {"x > 0", "y > 1"};
        // The lambda reads zc through this when it is called, so values a test writes later reach
        // the runtime.
        m.zeroCrossings = [this](SimulationData*, double* out) {
            out[0] = zc[0];
            out[1] = zc[1];
        };
    }
    double zc[2] = {0.0, 0.0};
};

// Going from -1 to 0 is already an upward crossing and gives direction 2; going from 1 to -1 gives
// 3, and 1 means no event. The vector directions is reused between cases, so {1, 1} after {2, 3}
// shows that a call resets old entries.
TEST_F(EventDataTest, DetectZeroCrossingEventsFindsSignChangesOfEnabledFunctions) {
    setVerbosity(LOG_VERBOSE, LOG_EVENT);
    EventData* data = sim->eventData;
    std::vector<int32_t> enabled = {1, 1};
    std::vector<int32_t> directions;

    struct Case {
        double old0, old1, new0, new1;
        std::vector<int32_t> rootInfo;
        bool found;
        std::vector<int32_t> directions;
    } cases[] = {
        {-1.0, 1.0, 0.0, -1.0, enabled, true, {2, 3}},
        {0.0, 0.0, 1.0, -1.0, enabled, false, {1, 1}},  // an old value of 0 never counts
        {-1.0, 1.0, 1.0, 2.0, {2, 1}, false, {1, 1}},   // entry 2: not examined
        {1.0, 1.0, 1.0, 1.0, enabled, false, {1, 1}},
    };
    for (const Case& c : cases) {
        data->zeroCrossingsOld[0] = c.old0;
        data->zeroCrossingsOld[1] = c.old1;
        zc[0] = c.new0;
        zc[1] = c.new1;
        EXPECT_EQ(detectZeroCrossingEvents(sim, &c.rootInfo, &directions), c.found);
        EXPECT_EQ(directions, c.directions);
        // Every old value takes the new one, examined or not.
        EXPECT_EQ(data->zeroCrossingsOld[0], c.new0);
        EXPECT_EQ(data->zeroCrossingsOld[1], c.new1);
    }
    EXPECT_TRUE(logged("New event triggered by upward zero crossing (#0): x > 0"));
    EXPECT_TRUE(logged("New event triggered by downward zero crossing (#1): y > 1"));
    EXPECT_EQ(loggedCount("New event triggered"), 2u);
}

TEST_F(EventDataTest, ChangeDetectionLooksAtInputsOrDiscreteAndInputVariables) {
    setVerbosity(LOG_VERBOSE, LOG_EVENT);
    // This copy is the reference for the detectors below, so putting d back to 0 removes its event
    // without another copy.
    copyToEventData(sim);
    EXPECT_FALSE(detectInputChangeEvents(sim));
    EXPECT_FALSE(detectDiscreteOrInputChangeEvents(sim));

    sim->algebraics[0] = 5.0;  // continuous: never an event
    sim->algebraics[1] = 1.0;  // discrete
    EXPECT_FALSE(detectInputChangeEvents(sim));
    EXPECT_TRUE(detectDiscreteOrInputChangeEvents(sim));
    sim->algebraics[1] = 0.0;
    sim->algebraics[2] = 1e-310;  // within the comparison tolerance of 0
    EXPECT_FALSE(detectInputChangeEvents(sim));
    sim->algebraics[2] = 3.0;
    EXPECT_TRUE(detectInputChangeEvents(sim));
    EXPECT_TRUE(
        logged("New event triggered by input variable u. Previous value = 0, new value = 3."));
}

TEST_F(EventDataTest, DiscreteChangeCountersExhaustAtTheSixthChange) {
    // The first call allocates the counters, later calls go on counting in them, and the caller
    // frees them.
    uint8_t* counters = nullptr;
    copyToEventData(sim);
    for (int change = 1; change <= 7; ++change) {
        sim->algebraics[1] = change;
        bool exhausted = false;
        // Rounds 1 to 5 report a change. From round 6 on the value still differs from its copy,
        // but the call returns false and sets exhausted instead.
        const bool changed = detectDiscreteChanges(sim, &counters, &exhausted);
        EXPECT_EQ(changed, change <= 5) << change;
        EXPECT_EQ(exhausted, change > 5) << change;
        copyToEventData(sim);
    }
    delete[] counters;
}

TEST_F(EventDataTest, CopiesKeepDiscreteValuesWhereTheyShould) {
    sim->algebraics[0] = 1.0;
    sim->algebraics[1] = 2.0;
    copyToEventData(sim);
    sim->algebraics[0] = 10.0;
    sim->algebraics[1] = 20.0;
    storeEventCopies(sim);  // continuous values only
    EXPECT_EQ(sim->eventData->algebraicsCopy[0], 10.0);
    EXPECT_EQ(sim->eventData->algebraicsCopy[1], 2.0);
    // The copy of d is still 2 while the variable holds 20, so the copies differ although a
    // matches.
    EXPECT_TRUE(eventCopiesDiffer(sim));

    saveAllValues(sim);
    EXPECT_FALSE(savedValuesDiffer(sim));
    sim->states[0] = 7.0;
    sim->algebraics[0] = 11.0;
    sim->algebraics[1] = 21.0;
    // Only d moves into the saved set, which is separate from the event copies; a keeps its saved
    // 10 for the restore below.
    saveDiscreteValues(sim);
    EXPECT_EQ(sim->eventData->savedAlgebraics[1], 21.0);
    EXPECT_EQ(sim->eventData->savedAlgebraics[0], 10.0);
    restoreContinuousValues(sim);
    EXPECT_EQ(sim->states[0], 1.0);
    EXPECT_EQ(sim->algebraics[0], 10.0);
    EXPECT_EQ(sim->algebraics[1], 21.0);  // discrete values are not restored
}

TEST_F(EventDataTest, ReportStateChangesNamesEveryChangedStateAndDerivative) {
    setVerbosity(LOG_VERBOSE, LOG_EVENT);
    saveStatesAndDerivatives(sim);
    EXPECT_FALSE(reportStateChanges(sim));
    // One state and one derivative change, at different indexes, so a report that mixed up the two
    // arrays would name the wrong variable.
    sim->states[1] = 3.0;
    sim->statesDerivatives[0] = -1.0;
    EXPECT_TRUE(reportStateChanges(sim));
    EXPECT_TRUE(logged("y 2 -> 3"));
    EXPECT_TRUE(logged("der(x) 0 -> -1"));
    EXPECT_FALSE(logged("x 1 ->"));
}

TEST_F(EventDataTest, ResetEventDataClearsCopiesAndTheQueue) {
    // Puts the start value 1 into statesCopy[0], so the 0 found below comes from the reset.
    copyToEventData(sim);
    sim->time = 0.0;
    timeEventQueue().add(1.0);
    resetEventData(sim);
    EXPECT_EQ(sim->eventData->statesCopy[0], 0.0);
    EXPECT_TRUE(timeEventQueue().empty());
}

// A parameter change from outside reaches the bound parameters and the
// continuous equations at the current point; the initial equations, which
// would solve the start's operating point again, do not run. The continuous
// values return, a discrete variable keeps what the equations gave it.
class ReevaluateTest : public ModelInstanceTest {
    void configure(ScriptedModel& m) override {
        m.stateNames = {"x"};
        m.statesStart = {1.0};
        m.algebraicNames = {"c", "d"};
        m.algebraicAttributes = {0, ATTRIBUTE_DISCRETE};
        m.boundParameters = [this](SimulationData*, int setStartValues) {
            boundCalls.push_back(setStartValues);
        };
        m.initial = [this](SimulationData* s) {
            // The counter is what proves a call: the 100 written to the state would be hidden once
            // the continuous values return.
            ++initialCalls;
            s->states[0] = 100.0;
        };
        // The flag must be up while the equations run, so this check also fails for a call made
        // outside a reevaluation.
        m.ode = [](SimulationData* s) {
            EXPECT_EQ(s->reevaluating, 1);
            s->statesDerivatives[0] = -s->states[0];
            s->algebraics[0] = 200.0;
        };
        m.output = [](SimulationData* s) {
            EXPECT_EQ(s->reevaluating, 1);
            s->algebraics[1] = 300.0;
        };
    }

protected:
    std::vector<int> boundCalls;
    int initialCalls = 0;
};

TEST_F(ReevaluateTest, ContinuousValuesReturnDiscreteValuesStay) {
    sim->states[0] = 1.5;
    sim->statesDerivatives[0] = 0.5;
    sim->algebraics[0] = 2.5;
    sim->algebraics[1] = 3.5;
    boundCalls.clear();
    initialCalls = 0;
    reevaluateModel(sim);
    // One call, with setStartValues 0. For x = 1.5, ode writes der(x) = -1.5 and c = 200; both
    // must return to 0.5 and 2.5, while d keeps the 300 from output.
    EXPECT_EQ(boundCalls, std::vector<int>{0});
    EXPECT_EQ(initialCalls, 0);
    EXPECT_EQ(sim->states[0], 1.5);
    EXPECT_EQ(sim->statesDerivatives[0], 0.5);
    EXPECT_EQ(sim->algebraics[0], 2.5);
    EXPECT_EQ(sim->algebraics[1], 300.0);
    EXPECT_EQ(sim->reevaluating, 0);
}

}  // namespace
