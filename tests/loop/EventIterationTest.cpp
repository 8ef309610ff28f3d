#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/EventIteration.h"
#include "runtime/equations/RelationHold.h"
#include "runtime/equations/ZeroCrossings.h"
#include "tests/loop/LoopTestSupport.h"

namespace {

// One state x, one discrete variable d and two zero crossings; each test
// gives the equations their behaviour through the members below.
class EventIterationTest : public ModelInstanceTest {
protected:
    void configure(ScriptedModel& m) override {
        m.stateNames = {"x"};
        m.statesStart = {1.0};
        m.algebraicNames = {"d"};
        m.algebraicAttributes = {ATTRIBUTE_DISCRETE};
        m.zeroCrossingDescriptions = {"zc0", "zc1"};
        m.odeFlagCount = 3;
        m.ode = [this](SimulationData* s) {
            if (s->discreteMode && s->eventPhase == 0) ++passes;
            if (onOde) onOde(s);
        };
        m.output = [this](SimulationData*) { ++outputs; };
        m.zeroCrossings = [this](SimulationData*, double* out) {
            ++zeroCrossingEvaluations;
            const double v = alternate ? ((zeroCrossingEvaluations % 2) ? 1.0 : -1.0) : 1.0;
            out[0] = v;
            out[1] = secondAlternates ? v : 1.0;
        };
    }

    void SetUp() override {
        ModelInstanceTest::SetUp();
        setVerbosity(LOG_VERBOSE, LOG_EVENT | LOG_NONLINEAR_SYSTEM);
        // The previous zero-crossing values that the first pass compares with.
        sim->eventData->zeroCrossingsOld[0] = -1.0;
        sim->eventData->zeroCrossingsOld[1] = 1.0;
    }

    bool run(std::vector<int32_t> rootInfo = {1, 1}, int mode = 0) {
        return runEventIteration(sim, &rootInfo, mode, &statesChanged);
    }

    std::function<void(SimulationData*)> onOde;
    bool alternate = false;
    bool secondAlternates = false;
    int passes = 0;
    int outputs = 0;
    int zeroCrossingEvaluations = 0;
    bool statesChanged = true;
};

TEST_F(EventIterationTest, QuietModelConvergesInOnePassAndEvaluatesOnceMore) {
    sim->eventData->zeroCrossingsOld[0] = 1.0;
    sim->inEventHandling = 0;
    EXPECT_TRUE(run());
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(outputs, 1);  // the final evaluation
    EXPECT_FALSE(statesChanged);
    EXPECT_EQ(sim->inEventHandling, 0);
    EXPECT_EQ(sim->eventPhase, -1);
    EXPECT_TRUE(logged("Starting event iteration."));
    EXPECT_TRUE(logged("Event iteration converged."));
    EXPECT_TRUE(logged("No changes to the states were detected."));
}

TEST_F(EventIterationTest, ZeroCrossingOfTheStartingPassContinuesTheIteration) {
    // zc0 goes from -1 to +1 in the first pass: one more pass, then quiet.
    EXPECT_TRUE(run());
    EXPECT_EQ(passes, 2);
    EXPECT_TRUE(logged("New event triggered by upward zero crossing (#0): zc0"));
    EXPECT_EQ(loggedCount("Event iteration is continued."), 1u);
}

// The failure names what does not settle: the variable, or the relation by
// which a mixed block switched it in each pass (zero crossing 1).
TEST_F(EventIterationTest, DiscreteVariableThatNeverSettlesExhaustsAtItsSixthChange) {
    for (const bool byABlock : {false, true}) {
        SCOPED_TRACE(byABlock ? "switched by a block" : "on its own");
        log.clear();
        passes = outputs = 0;
        onOde = [byABlock](SimulationData* s) {
            if (!(s->discreteMode && s->eventPhase == 0)) return;
            s->algebraics[0] = 1.0 - s->algebraics[0];
            if (byABlock) s->unsettledRelations->switched(1, s->algebraicsNames[0]);
        };
        EXPECT_FALSE(run());
        EXPECT_EQ(passes, 6);
        EXPECT_EQ(loggedCount("Change detected in discrete-time variable d."), 6u);
        EXPECT_TRUE(logged(
            "Event iteration exhausted due to too many changes in discrete-time variables."));
        EXPECT_EQ(loggedCount(byABlock ? "The relations that do not settle at this event: zc1."
                                       : "The relations that do not settle at this event: d."),
                  1u);
        EXPECT_EQ(outputs, 1);  // the final evaluation still runs
        EXPECT_EQ(sim->eventData->algebraicsCopy[0], sim->algebraics[0]);  // saveall ran
        EXPECT_FALSE(logged("No changes to the states were detected."));
    }
}

TEST_F(EventIterationTest, ZeroCrossingsTriggeringInEveryPassExhaustAfterTheLimit) {
    // Two zero crossings: at most two passes may be continued by new events.
    alternate = true;
    EXPECT_FALSE(run());
    EXPECT_EQ(passes, 3);
    EXPECT_TRUE(logged("Event iteration exhausted due to too many new events."));
    EXPECT_EQ(outputs, 1);
}

TEST_F(EventIterationTest, TheCrossingThatTriggeredTheEventDoesNotCountAgain) {
    alternate = true;
    EXPECT_TRUE(run({2, 1}));
    EXPECT_EQ(passes, 1);
    EXPECT_FALSE(logged("New event triggered"));
}

TEST_F(EventIterationTest, MixedBlockThatRecoversIsReportedOnceWithoutWarning) {
    sim->eventData->zeroCrossingsOld[0] = 1.0;
    onOde = [this](SimulationData* s) {
        if (!(s->discreteMode && s->eventPhase == 0)) return;
        if (passes == 1) {
            s->odePartition.blockFlags[1] |= BLOCK_FLAG_NOT_CONVERGED;
            s->mixedNotConverged = 1;
            s->algebraics[0] = 1.0;  // forces a second pass
        }
    };
    EXPECT_TRUE(run());
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(loggedCount("[ode:b1] Mixed block displayed local non-convergence during event "
                          "iteration, but converged eventually."),
              1u);
    EXPECT_FALSE(logged("Mixed block did not converge during event iteration."));
}

// A mixed block that gave up in the last pass leaves discrete values that
// disagree with the continuous ones. The iteration counted as converged, and
// the integrator, restarted from there, found a root again 1e-11 s later,
// without end (the run of the model with its three-phase section islanded).
// It fails now, whether its passes ended quietly or exhausted; the final
// evaluation still runs, as after any failed iteration.
TEST_F(EventIterationTest, MixedBlockThatFailsInTheLastPassFailsTheIteration) {
    const struct {
        bool discreteNeverSettles;
        const char* message;  // null: none but the warning
    } cases[] = {
        {false, nullptr},
        {true, "Event iteration exhausted due to too many changes in discrete-time variables."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.discreteNeverSettles ? "exhausted" : "quiet");
        log.clear();
        outputs = 0;
        sim->eventData->zeroCrossingsOld[0] = 1.0;
        onOde = [&c](SimulationData* s) {
            if (!(s->discreteMode && s->eventPhase == 0)) return;
            s->odePartition.blockFlags[2] |= BLOCK_FLAG_NOT_CONVERGED;
            s->mixedNotConverged = 1;
            if (c.discreteNeverSettles) s->algebraics[0] = 1.0 - s->algebraics[0];
        };
        EXPECT_FALSE(run());
        EXPECT_EQ(loggedCount("[ode:b2] Mixed block did not converge during event iteration."),
                  1u);
        EXPECT_FALSE(logged("converged eventually"));
        EXPECT_FALSE(logged("Event iteration converged."));
        EXPECT_FALSE(logged("too many new events"));
        if (c.message != nullptr) {
            EXPECT_TRUE(logged(c.message));
        }
        EXPECT_EQ(outputs, 1);  // the final evaluation
        EXPECT_EQ(sim->eventPhase, -1);
    }
}

TEST_F(EventIterationTest, StateChangedByAnEventAsksForARestart) {
    sim->eventData->zeroCrossingsOld[0] = 1.0;
    onOde = [](SimulationData* s) {
        if (s->discreteMode && s->eventPhase == 0 && s->algebraics[0] == 0.0) {
            s->algebraics[0] = 1.0;
            s->states[0] = -0.5;
        }
    };
    EXPECT_TRUE(run());
    EXPECT_TRUE(statesChanged);
    EXPECT_TRUE(logged("Changes to the states were detected. The simulator will restart."));
    EXPECT_TRUE(logged("x 1 -> -0.5"));
}

TEST_F(EventIterationTest, FlagsAreRestoredWhenTheModelThrows) {
    onOde = [](SimulationData* s) {
        if (s->discreteMode) throw TerminateSimulationException(s->time, "boom", 30);
    };
    sim->inEventHandling = 0;
    EXPECT_THROW(run(), TerminateSimulationException);
    EXPECT_EQ(sim->inEventHandling, 0);
    EXPECT_EQ(sim->discreteMode, 0);
    sim->inEventHandling = 1;
    EXPECT_THROW(run(), TerminateSimulationException);
    EXPECT_EQ(sim->inEventHandling, 1);
}

TEST_F(EventIterationTest, SinglePassModeSkipsTheFinalEvaluationOnlyWhenNotConverged) {
    sim->eventData->zeroCrossingsOld[0] = 1.0;
    EXPECT_TRUE(run({1, 1}, 1));
    EXPECT_EQ(outputs, 1);
    onOde = [](SimulationData* s) {
        if (s->discreteMode && s->eventPhase == 0) s->algebraics[0] = 1.0 - s->algebraics[0];
    };
    // One pass with a (first) change converges in mode 1 as well.
    EXPECT_TRUE(run({1, 1}, 1));
    EXPECT_EQ(outputs, 2);
}

TEST(BlockFlagBits, AccumulateAndToggleFollowTheFlagWords) {
    int32_t words[3] = {7, 2, 0};
    EquationPartition p{3, words, 0, nullptr};
    BlockFlagBits bits;
    EXPECT_TRUE(accumulateBlockFlagBits(bits, &p, 2));
    EXPECT_EQ(bits, (BlockFlagBits{true, true, false}));
    words[1] = 0;
    EXPECT_TRUE(toggleBlockFlagBits(bits, &p, 2));  // only word 0 still has the bit
    EXPECT_EQ(bits, (BlockFlagBits{false, true, false}));
    p.clear_block_flags(2);
    EXPECT_EQ(words[0], 5);
    EXPECT_FALSE(accumulateBlockFlagBits(bits = BlockFlagBits{}, &p, 2));
}

}  // namespace
