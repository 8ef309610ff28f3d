// The hold of a mixed block's discrete values at an event whose relations
// cannot settle at its instant, and the record of the relations held or not
// settled.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/equations/RelationHold.h"
#include "tests/equations/EquationsTestSupport.h"

namespace {

class RelationHoldTest : public EquationsTest {
protected:
    void SetUp() override {
        EquationsTest::SetUp();
        sim->unsettledRelations = &record;
        sim->inEventHandling = 1;
        sim->firstEvaluation = 1;
        sim->discreteMode = 1;
        sim->time = 2.0;
    }

    // A block of one continuous value x and two switches: the solve gives
    // x = 1 + step[0] * d[0] + step[1] * d[1] from any start; the update
    // sets d[j] from x against threshold[j] (below: 1).
    int solveBlock(double* x, double* d, int64_t) {
        ++solves;
        x[0] = 1.0 + step[0] * d[0] + step[1] * d[1];
        return solveResult;
    }
    void updateBlock(double* x, double* d) {
        for (int j = 0; j < 2; ++j) d[j] = x[0] < threshold[j] ? 1.0 : 0.0;
    }

    MixedSolve solve = [this](double* x, double* d, int64_t limit) {
        return solveBlock(x, d, limit);
    };
    MixedUpdate update = [this](double* x, double* d) { updateBlock(x, d); };
    // No zero crossings: the relations are named by their switches.
    const DiscreteRelations relations{[](size_t) { return -1; },
                                      [](size_t j) { return j == 0 ? "d0" : "d1"; }};
    double step[2] = {0.0, 0.0};
    double threshold[2] = {0.0, 0.0};
    int solveResult = 0;
    // The record of the event iteration the tests stand in.
    UnsettledRelations record;
    int solves = 0;
    MixedEventHold hold;
};

// The event found x = 0.999 below switch 0's threshold 1: switched, the
// solve gives x = 1.01 above it, which switches it back. The block takes
// the switched value with its solution and holds it for the event's later
// passes; a new event drops the hold.
TEST_F(RelationHoldTest, ASwitchThatItsSolutionMovesBackIsHeldForTheEvent) {
    step[0] = 0.01;
    threshold[0] = 1.0;
    double x[1] = {0.999};
    double d[2] = {0.0, 0.0};
    ASSERT_FALSE(hold.applies(sim, 1, 2, x, d));
    ASSERT_TRUE(hold.take(sim, x, d, solve, update, relations));
    EXPECT_EQ(d[0], 1.0);
    EXPECT_EQ(d[1], 0.0);
    EXPECT_DOUBLE_EQ(x[0], 1.01);
    EXPECT_TRUE(record.holds());
    EXPECT_EQ(record.held_names(), "d0");

    // A later pass of the same event solves with the held values.
    sim->firstEvaluation = 0;
    double later[2] = {0.0, 0.0};
    ASSERT_TRUE(hold.applies(sim, 1, 2, x, later));
    EXPECT_EQ(hold.solve_held(x, later, solve), 0);
    EXPECT_EQ(later[0], 1.0);

    // The next event's first pass, or a pass at another time, drops it.
    sim->firstEvaluation = 1;
    EXPECT_FALSE(hold.applies(sim, 1, 2, x, later));
    sim->firstEvaluation = 0;
    EXPECT_FALSE(hold.applies(sim, 1, 2, x, later));
}

// The values the update gives at the start are taken only inside an event
// iteration, where they differ from the values the block started with,
// their solve succeeds, and their solution moves back exactly the switches
// that the event switched. Otherwise the block's vectors stay as they were,
// and what its last update changes is reported as not settling.
TEST_F(RelationHoldTest, OtherwiseTheBlockIsLeftAsItWasAndItsSwitchesReported) {
    struct Case {
        const char* what;
        int inEventHandling;
        double start;
        double step0, step1;
        double threshold1;
        double switch1;  // switch 1's value at the start
        int solveResult;
    } cases[] = {
        {"outside an event iteration", 0, 0.999, 0.01, 0.0, 0.0, 0.0, 0},
        {"the start's values are the block's own", 1, 1.001, 0.01, 0.0, 0.0, 0.0, 0},
        {"the solve with them fails", 1, 0.999, 0.01, 0.0, 0.0, 0.0, 2},
        {"their solution moves a switch the event left", 1, 0.999, 0.01, 0.0, 1.005, 1.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record.clear();
        sim->inEventHandling = c.inEventHandling;
        step[0] = c.step0;
        step[1] = c.step1;
        threshold[0] = 1.0;
        threshold[1] = c.threshold1;
        solveResult = c.solveResult;
        double x[1] = {c.start};
        double d[2] = {0.0, c.switch1};
        MixedEventHold fresh;
        ASSERT_FALSE(fresh.applies(sim, 1, 2, x, d));
        EXPECT_FALSE(fresh.take(sim, x, d, solve, update, relations));
        EXPECT_EQ(x[0], c.start);
        EXPECT_EQ(d[0], 0.0);
        EXPECT_EQ(d[1], c.switch1);
        EXPECT_FALSE(record.holds());
    }
    const double before[2] = {0.0, 1.0}, after[2] = {1.0, 1.0};
    MixedEventHold::report_unsettled(sim, 2, before, after, relations);
    MixedEventHold::report_unsettled(sim, 2, before, after, relations);
    EXPECT_TRUE(record.any_unsettled());
    EXPECT_EQ(record.unsettled_names(), "d0");
}

}  // namespace
