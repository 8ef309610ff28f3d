/*
 * Drives the bouncing ball model through its entry points, from start values and derivatives to
 * the impact event, the zero crossings and the settings file. Each test gets a new instance from
 * the fixture and writes states straight into it. Calls such as functionODE take no instance, yet
 * their results are read back from sim. The impact test depends on call order, because saveall
 * fixes the pre values that the next evaluation compares against.
 */
#include <gtest/gtest.h>

#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/equations/ModelReset.h"

namespace {

class FoundationBouncingBall : public testing::Test {
protected:
    void SetUp() override {
        sim = createModelInstance(ALLOC_ALL, nullptr);
        // A fatal failure here makes GoogleTest skip the test body, so the tests can use sim
        // without a check of their own.
        ASSERT_NE(sim, nullptr);
    }
    void TearDown() override { destroyModelInstance(sim, ALLOC_ALL); }
    SimulationData* sim = nullptr;
};

TEST_F(FoundationBouncingBall, StartValuesAndDerivatives) {
    EXPECT_STREQ(sim->modelName, "bouncing_ball");
    EXPECT_EQ(sim->states[0], 1.0);
    EXPECT_EQ(sim->states[1], 0.0);
    EXPECT_EQ(sim->parameters[0], 0.8);
    sim->states[1] = 2.0;
    functionODE();
    EXPECT_EQ(sim->statesDerivatives[0], 2.0);
    EXPECT_EQ(sim->statesDerivatives[1], -9.81);
}

TEST_F(FoundationBouncingBall, ImpactReversesTheVelocityOnlyInDiscreteModeAndOnce) {
    initial_function();
    saveall(sim);  // pre(impact) = false
    // Just below the floor and moving down, so the impact condition holds while its pre value is
    // still false.
    sim->states[0] = -1e-9;
    sim->states[1] = -5.0;
    functionODE();
    EXPECT_EQ(sim->states[1], -5.0);  // continuous evaluation: no reinit
    EXPECT_EQ(sim->algebraics[0], 0.0);

    // The same states are evaluated again; only the mode differs, so the reinit must come from it.
    // The new velocity is -0.8 * -5 = 4.
    sim->discreteMode = 1;
    functionODE();
    EXPECT_EQ(sim->algebraics[0], 1.0);
    EXPECT_EQ(sim->algebraics[1], 1.0);  // one bounce counted
    EXPECT_DOUBLE_EQ(sim->states[1], 4.0);
    EXPECT_EQ(sim->statesReinitialized, 1);
    saveall(sim);  // the event iteration's next pass sees pre(impact) = true
    // Impact is now true before and after, so there is no new edge. A second reversal would give
    // -0.8 * 4 = -3.2 and a count of 2.
    functionODE();
    EXPECT_DOUBLE_EQ(sim->states[1], 4.0);
    EXPECT_EQ(sim->algebraics[1], 1.0);
    sim->discreteMode = 0;
}

TEST_F(FoundationBouncingBall, ZeroCrossingFollowsTheHeightWithHysteresis) {
    const double h = sim->numericSettings->eventHysteresisEpsilon;
    const double t = 0.3;
    double x[2] = {0.25, -1.0};
    double out[2] = {0, 0};
    double* states = sim->states;
    // Evaluates at a trial time and trial states. The checks below require that sim->states points
    // to its own array again afterwards and that time is back at 0, not left at 0.3.
    zero_crossing_function(&t, x, out);
    EXPECT_EQ(out[0], 0.25 + h);  // side not yet recorded: offset 0
    EXPECT_EQ(sim->states, states);
    EXPECT_EQ(sim->time, 0.0);
    EXPECT_STREQ(zero_crossing_description(0), "h < 0");
    EXPECT_STREQ(zero_crossing_description(1), "bounces > 2.5");
    EXPECT_STREQ(zero_crossing_description(2), "Unknown zero crossing");
    EXPECT_GT(out[1], 0.0);  // no bounce yet: the relation does not hold

    // Recording the side h < 0 moves the root by the hysteresis band.
    sim->states[0] = -0.5;
    evaluateZeroCrossings(sim);
    EXPECT_EQ(sim->zeroCrossingValues[0], h);
    // The expected value lies two bands below the height, where the trial value above lay one band
    // over it.
    EXPECT_EQ(sim->eventData->zeroCrossingsNew[0], -0.5 - h - h);
    EXPECT_EQ(sim->zeroCrossingEvaluation, 0);
}

}  // namespace

#include <string>

#include "runtime/files/SettingsApply.h"
#include "runtime/files/SimulationSettings.h"

namespace {

TEST_F(FoundationBouncingBall, SettingsFileBesideTheProgramApplies) {
    SimulationSettings settings;
    initializeSimulationSettings(sim, &settings);
    // Zeroing both values first proves that the 0.8 and 1.0 checked below were put there by
    // readSimFile and are not left over from the start values.
    sim->parameters[0] = 0.0;
    sim->states[0] = 0.0;
    bool verbosity = false;
    readSimFile(std::string(GRIDSIM_BINARY_DIR) + "/tests/models/bouncing_ball/bouncing_ball.sim",
                false, sim, &settings, &verbosity);
    EXPECT_EQ(settings.stop, 3.0);
    EXPECT_EQ(sim->states[0], 1.0);
    EXPECT_EQ(sim->parameters[0], 0.8);
    EXPECT_EQ(sim->algebraics[0], 0.0);
}

}  // namespace
