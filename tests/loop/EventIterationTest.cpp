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
        m.zeroCrossings = [this](SimulationData* s, double* out) {
            ++zeroCrossingEvaluations;
            const double v = alternate ? ((zeroCrossingEvaluations % 2) ? 1.0 : -1.0) : 1.0;
            out[0] = v;
            out[1] = secondAlternates ? v : s->time > 0.0 ? secondAhead : 1.0;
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
    // zc1 after the event's time 0 (a test that looks ahead along the run).
    double secondAhead = 1.0;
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

// While an iteration runs, the mixed blocks report to its own record; once
// it is left, also by an exception, the record is the one before it (none
// outside an iteration), so that a block evaluated in discrete mode after it
// (a time event, the steady state, the initialisation) writes through no
// record that has ceased to exist.
TEST_F(EventIterationTest, TheRecordOfRelationsIsTheIterationsOwnWhileItRuns) {
    UnsettledRelations outer;
    for (const bool throws : {false, true}) {
        for (UnsettledRelations* before : {static_cast<UnsettledRelations*>(nullptr), &outer}) {
            SCOPED_TRACE(testing::Message() << (throws ? "the model throws" : "it converges")
                                            << (before ? ", within a record" : ""));
            sim->unsettledRelations = before;
            UnsettledRelations* during = nullptr;
            onOde = [&](SimulationData* s) {
                if (!(s->discreteMode && s->eventPhase == 0)) return;
                during = s->unsettledRelations;
                if (throws) throw TerminateSimulationException(s->time, "boom", 30);
            };
            if (throws) {
                EXPECT_THROW(run(), TerminateSimulationException);
            } else {
                EXPECT_TRUE(run());
            }
            EXPECT_NE(during, nullptr);
            EXPECT_NE(during, before);
            EXPECT_EQ(sim->unsettledRelations, before);
        }
    }
    sim->unsettledRelations = nullptr;
}

// A relation that a mixed block holds at the value the event gave it (zc1,
// held in every pass): the event stands when the relation crosses back
// within the span ahead (zc1 from 1 now to -1 then) and fails naming it
// when it does not (1 then too): the model has no consistent state there.
TEST_F(EventIterationTest, AHeldRelationMustCrossBackWithinTheSpan) {
    const struct Case {
        double ahead;
        bool converged;
        const char* message;
    } cases[] = {
        {-1.0, true,
         "Held at the value the event gave it (switching it moves it back across its "
         "threshold, which it crosses again within "},
        {1.0, false,
         "The model's equations have no consistent state at this event: switching zc1 moves it "
         "back across its threshold, and it does not cross it again within "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "zc1 ahead " << c.ahead);
        log.clear();
        sim->time = 0.0;
        sim->eventData->zeroCrossingsOld[0] = 1.0;
        secondAhead = c.ahead;
        onOde = [](SimulationData* s) {
            if (s->discreteMode && s->eventPhase == 0) s->unsettledRelations->hold(1, nullptr);
        };
        EXPECT_EQ(run(), c.converged);
        EXPECT_EQ(loggedCount(c.message), 1u) << log;
        EXPECT_TRUE(logged("Event iteration converged."));  // its passes settled
        EXPECT_EQ(logged("No changes to the states were detected."), c.converged);
    }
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
