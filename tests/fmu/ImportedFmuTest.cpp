// The wrappers of calls into imported FMUs against a scripted FMU: the mode
// each call needs and leaves, the status checks, the logging, the
// termination request and the fan-out over the instance lists.
#include <cfloat>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kernel/c_runtime/ModelicaUtilities/ExternalCallGuard.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/simulation/fmu/ImportedFmus.h"
#include "tests/fmu/ScriptedFmu.h"
#include "tests/loop/LoopTestSupport.h"

namespace {

// Calls the wrappers one at a time on instances whose mode is set by hand, then compares what the
// scripted FMU recorded, the mode left behind and the exception thrown. Failures come in two
// forms, a termination thrown by value and a recoverable exception thrown as a pointer, and two
// helpers turn them into values to compare. The three instances share one scripted FMU, so its
// calls, statuses and step count carry over from one kind to another unless a test clears them.
// The values of Kind index kModeNames, so both must keep the same order.
enum Kind { FMI1, FMI2_ME, FMI2_CS };

// The mode names of each kind, bit k named [k].
const std::vector<std::string> kModeNames[] = {
    {"start", "instantiated", "stepAccepted", "stepInProgress", "setInputs", "eventPending",
     "terminated"},
    {"start", "instantiated", "Initialization Mode", "Continuous-Time Mode", "Event Mode",
     "terminated"},
    {"start", "instantiated", "Initialization Mode", "step Complete", "step InProgress",
     "step Failed", "step Canceled", "terminated"},
};

class ImportedFmuTest : public ModelInstanceTest {
protected:
    // Two places in each list, as the fan-out test registers two model-exchange instances.
    void configure(ScriptedModel& m) override { m.importedFmuCapacity = 2; }
    void SetUp() override {
        ModelInstanceTest::SetUp();
        // The event flag is reached without the simulation data and so outlives the fixture's
        // model; one raised by an earlier test would show up here.
        clearImportedFmuEvent();
    }
    void TearDown() override {
        // Checked after every test, so a wrapper that throws while the guard is armed and leaves
        // it so is noticed whatever the test itself looked at.
        EXPECT_EQ(currentExternalCallGuardMode(), ExternalCallGuardMode::Unarmed);
        sim->fmi1Instances.end = sim->fmi1Instances.begin;
        sim->fmi2MeInstances.end = sim->fmi2MeInstances.begin;
        sim->fmi2CsInstances.end = sim->fmi2CsInstances.begin;
        ModelInstanceTest::TearDown();
    }

    // Gives a reference, so that a test can both force a mode and read the one a call left.
    int32_t& modeOf(Kind kind) {
        return kind == FMI1 ? fmi1.state.mode : kind == FMI2_ME ? me.state.mode : cs.state.mode;
    }
    int& checkOf(Kind kind) {
        return kind == FMI1 ? fmi1.checkModes : kind == FMI2_ME ? me.checkModes : cs.checkModes;
    }
    const char* nameOf(Kind kind) {
        return kind == FMI1 ? fmi1.name : kind == FMI2_ME ? me.name : cs.name;
    }

    // Shared by the three instances below: a count or a call list taken from it covers all of them
    // together.
    ScriptedFmu fmu;
    Fmi1ModelExchangeInstance fmi1{"fmu1", &fmu, 1, {FMI1_MODE_INSTANTIATED, {}, 0, 0.0}};
    Fmi2ModelExchangeInstance me{"me1", &fmu, 1, {FMI2_ME_MODE_INSTANTIATED, 0}};
    Fmi2CoSimulationInstance cs{"cs1", &fmu, 1, {FMI2_CS_MODE_INSTANTIATED, 0.0}};
};

// The expected outcome of one call under the guard.
template <typename Call>
TerminateSimulationException terminationOf(Call call) {
    // Only the termination exception is caught; one of another type passes through and fails the
    // test in the framework.
    try {
        call();
    } catch (const TerminateSimulationException& e) {
        return e;
    }
    // Records the failure without leaving the function, which has to return a value; the caller
    // then compares against an empty message and code 0.
    ADD_FAILURE() << "no termination";
    return TerminateSimulationException("", 0);
}

// This exception is thrown as a pointer, and whoever catches it owns it. The message goes to the
// caller as a copy and the code through the pointer argument, which stays untouched if nothing is
// thrown.
template <typename Call>
std::string recoverableMessageOf(Call call, int* code) {
    try {
        call();
    } catch (RecoverableSimulationException* e) {
        // Message and code are taken out before the delete that ends the object holding them.
        std::string text = e->message();
        *code = e->error_code();
        delete e;
        return text;
    }
    ADD_FAILURE() << "no recoverable exception";
    return "";
}

// Tries each wrapper in every mode of its kind. In an allowed mode the FMU must get exactly one
// call and the mode must change as the table says; in another the call must be refused with the
// mode kept, and must go through once the check is switched off.
TEST_F(ImportedFmuTest, EachCallIsAllowedOnlyInItsModesAndLeavesItsMode) {
    // No mode can equal -1, since the modes tried are single positive bits.
    const int32_t unchanged = -1;
    const struct {
        const char* function;
        Kind kind;
        // A mask of mode bits, read with kModeNames: 60 is 4+8+16+32, "stepAccepted" to
        // "eventPending"; 24 is 8+16, the continuous-time and event modes; 40 is 8+32, "step
        // Complete" and "step Failed".
        int32_t allowed;
        int32_t after;
        const char* fmuCall;
        std::function<int()> call;
    } cases[] = {
        {"fmiInitialize", FMI1, FMI1_MODE_INSTANTIATED, FMI1_MODE_STEP_ACCEPTED, "initialize",
         [this] { return fmiInitialize(sim, &fmi1, true, 1e-6); }},
        {"fmiCompletedIntegratorStep", FMI1, FMI1_MODE_STEP_IN_PROGRESS, FMI1_MODE_STEP_ACCEPTED,
         "completed_integrator_step", [this] { return fmiCompletedIntegratorStep(sim, &fmi1); }},
        {"fmiTerminate", FMI1, 60, FMI1_MODE_TERMINATED, "terminate",
         [this] { return fmiTerminate(sim, &fmi1); }},
        {"fmi2SetupExperiment", FMI2_ME, FMI2_ME_MODE_INSTANTIATED, unchanged, "setup_experiment",
         [this] { return fmi2SetupExperiment(sim, &me, true, 1e-6, 0.0, true, 1.0); }},
        {"fmi2CompletedIntegratorStep", FMI2_ME, FMI2_ME_MODE_CONTINUOUS_TIME, unchanged,
         "completed_integrator_step", [this] { return fmi2CompletedIntegratorStep(sim, &me); }},
        {"fmi2ExitInitializationMode", FMI2_ME, FMI2_ME_MODE_INITIALIZATION, FMI2_ME_MODE_EVENT,
         "exit_initialization_mode", [this] { return fmi2ExitInitializationMode(sim, &me); }},
        {"fmi2EnterContinuousTimeMode", FMI2_ME, FMI2_ME_MODE_EVENT, FMI2_ME_MODE_CONTINUOUS_TIME,
         "enter_continuous_time_mode", [this] { return fmi2EnterContinuousTimeMode(sim, &me); }},
        {"fmi2EnterEventMode", FMI2_ME, FMI2_ME_MODE_CONTINUOUS_TIME, FMI2_ME_MODE_EVENT,
         "enter_event_mode", [this] { return fmi2EnterEventMode(sim, &me); }},
        {"fmi2Terminate", FMI2_ME, 24, FMI2_ME_MODE_TERMINATED, "terminate",
         [this] { return fmi2Terminate(sim, &me); }},
        {"fmi2SetupExperiment", FMI2_CS, FMI2_CS_MODE_INSTANTIATED, unchanged, "setup_experiment",
         [this] { return fmi2SetupExperiment(sim, &cs, true, 1e-6, 0.0, true, 1.0); }},
        {"fmi2ExitInitializationMode", FMI2_CS, FMI2_CS_MODE_INITIALIZATION,
         FMI2_CS_MODE_STEP_COMPLETE, "exit_initialization_mode",
         [this] { return fmi2ExitInitializationMode(sim, &cs); }},
        {"fmi2Terminate", FMI2_CS, 40, FMI2_CS_MODE_TERMINATED, "terminate",
         [this] { return fmi2Terminate(sim, &cs); }},
    };
    for (const auto& c : cases) {
        const std::vector<std::string>& names = kModeNames[c.kind];
        for (size_t k = 0; k < names.size(); ++k) {
            // One bit per name: k = 3 gives 8, which is "Continuous-Time Mode" for a
            // model-exchange FMU and "step Complete" for a co-simulation one.
            const int32_t mode = int32_t{1} << k;
            SCOPED_TRACE(std::string(c.function) + " in mode " + names[k]);
            // Forced anew on each pass, so it does not matter what mode the pass before ended in.
            modeOf(c.kind) = mode;
            fmu.calls.clear();
            // For fmi2Terminate on model exchange, 24 & 8 is 8 and the call is allowed, while 24 &
            // 4 is 0 and it is refused.
            if (c.allowed & mode) {
                EXPECT_EQ(c.call(), FMI_STATUS_OK);
                EXPECT_EQ(fmu.calls, std::vector<std::string>{c.fmuCall});
                EXPECT_EQ(modeOf(c.kind), c.after == unchanged ? mode : c.after);
                continue;
            }
            TerminateSimulationException e = terminationOf([&] { c.call(); });
            EXPECT_EQ(e.code, 101);
            EXPECT_EQ(e.message, std::string("In imported FMU ") + nameOf(c.kind) + ", in mode '" +
                                     names[k] + "': Illegal attempt to call " + c.function + ".");
            EXPECT_TRUE(fmu.calls.empty());  // refused before the FMU is called
            EXPECT_EQ(modeOf(c.kind), mode);

            // Without the mode check the call goes through.
            checkOf(c.kind) = 0;
            EXPECT_EQ(c.call(), FMI_STATUS_OK);
            // Exactly one entry, because the refused call before it recorded none.
            EXPECT_EQ(fmu.calls, std::vector<std::string>{c.fmuCall});
            // Switched on again, or the remaining modes would no longer be refused.
            checkOf(c.kind) = 1;
        }
    }
    // A value that is no mode of the set is named "terminated".
    me.state.mode = 0;
    EXPECT_EQ(
        terminationOf([&] { fmi2EnterEventMode(sim, &me); }).message,
        "In imported FMU me1, in mode 'terminated': Illegal attempt to call fmi2EnterEventMode.");
}

// Sorts the FMI 1.0 statuses into three outcomes: a warning is returned and the step goes on, a
// discard terminates with code 46, and error, fatal and pending raise the recoverable exception
// with code 30.
TEST_F(ImportedFmuTest, Fmi1StatusesBeyondWarningEndTheRun) {
    for (const char* call : {"initialize", "completed_integrator_step"}) {
        const bool initialize = std::string(call) == "initialize";
        const char* function = initialize ? "fmiInitialize" : "fmiCompletedIntegratorStep";
        // The two calls start from different modes but both end in "step accepted" when they
        // succeed.
        const int32_t before = initialize ? FMI1_MODE_INSTANTIATED : FMI1_MODE_STEP_IN_PROGRESS;
        auto run = [&] {
            return initialize ? fmiInitialize(sim, &fmi1, false, 1e-6)
                              : fmiCompletedIntegratorStep(sim, &fmi1);
        };
        SCOPED_TRACE(function);

        fmi1.state.mode = before;
        fmu.statuses[call] = FMI_STATUS_WARNING;
        EXPECT_EQ(run(), FMI_STATUS_WARNING);
        EXPECT_EQ(fmi1.state.mode, FMI1_MODE_STEP_ACCEPTED);

        fmi1.state.mode = before;
        fmu.statuses[call] = FMI_STATUS_DISCARD;
        TerminateSimulationException e = terminationOf(run);
        EXPECT_EQ(e.code, 46);
        EXPECT_EQ(
            e.message,
            std::string("[FMU:fmu1] Function call ") + function +
                " returned status fmiDiscard, which is illegal according to the FMI standard.");
        // The mode moves on only after an accepted status. The loop below relies on this too: it
        // repeats the call three times without setting the mode again.
        EXPECT_EQ(fmi1.state.mode, before);

        for (int status : {FMI_STATUS_ERROR, FMI_STATUS_FATAL, FMI_STATUS_PENDING}) {
            fmu.statuses[call] = status;
            int code = 0;
            const std::string text = recoverableMessageOf(run, &code);
            EXPECT_EQ(code, 30);
            // Searched for and not compared whole, so the message may carry more text around this
            // part.
            EXPECT_NE(text.find(std::string("[FMU:fmu1] Function call ") + function + " failed.\n"),
                      std::string::npos)
                << text;
            EXPECT_EQ(fmi1.state.mode, before);
        }
        fmu.statuses.clear();
    }
}

TEST_F(ImportedFmuTest, Fmi1InitializationChoosesItsToleranceAndReadsTheEventInformation) {
    // Set while upcomingTimeEvent is still 0, so the 3.0 must not be taken for an event time: the
    // FMU sees DBL_MAX.
    fmi1.state.eventInfo.nextEventTime = 3.0;
    fmiInitialize(sim, &fmi1, true, 1e-6);
    EXPECT_TRUE(fmu.toleranceControlled);
    EXPECT_EQ(fmu.tolerance, 1e-6);
    EXPECT_EQ(fmu.nextEventTimeSeen, DBL_MAX);  // no upcoming time event

    // The first call left the instance at "step accepted", where a second fmiInitialize would be
    // refused.
    fmi1.state.mode = FMI1_MODE_INSTANTIATED;
    // A tolerance of the instance's own goes before the argument: 1e-3 reaches the FMU, not 1e-6.
    // In the first call this field was 0.0 and the argument was passed on.
    fmi1.state.relativeTolerance = 1e-3;
    fmi1.state.eventInfo.upcomingTimeEvent = 1;
    fmi1.state.eventInfo.nextEventTime = 3.0;
    // An FMU that asks to end during its initialisation leaves the instance terminated instead of
    // at "step accepted".
    fmu.terminateAtInitialize = true;
    fmiInitialize(sim, &fmi1, false, 1e-6);
    EXPECT_EQ(fmu.tolerance, 1e-3);
    EXPECT_EQ(fmu.nextEventTimeSeen, 3.0);
    EXPECT_EQ(fmi1.state.mode, FMI1_MODE_TERMINATED);
}

TEST_F(ImportedFmuTest, Fmi2ExperimentSetUpPassesItsValuesAndFailsWithCode46) {
    // The start time, stop time and tolerance all differ, so arguments passed on in the wrong
    // order would show.
    fmi2SetupExperiment(sim, &me, true, 1e-5, 0.5, true, 2.0);
    EXPECT_TRUE(fmu.toleranceControlled);
    EXPECT_EQ(fmu.tolerance, 1e-5);
    EXPECT_EQ(fmu.startTime, 0.5);
    EXPECT_TRUE(fmu.stopTimeDefined);
    EXPECT_EQ(fmu.stopTime, 2.0);

    // A co-simulation FMU keeps a tolerance of its own.
    cs.state.tolerance = 1e-4;
    fmi2SetupExperiment(sim, &cs, true, 1e-5, 0.0, false, 0.0);
    EXPECT_EQ(fmu.tolerance, 1e-4);
    // Zero stands for no tolerance of its own, so the argument's 1e-5 is used again.
    cs.state.tolerance = 0.0;
    fmi2SetupExperiment(sim, &cs, true, 1e-5, 0.0, false, 0.0);
    EXPECT_EQ(fmu.tolerance, 1e-5);

    fmu.statuses["setup_experiment"] = FMI_STATUS_ERROR;
    // The set-up wrapper throws on an error status itself, with its own wording and a line end,
    // unlike the "Failed when calling" message of the fan-out.
    TerminateSimulationException e =
        terminationOf([&] { fmi2SetupExperiment(sim, &me, true, 1e-5, 0.0, true, 1.0); });
    EXPECT_EQ(e.code, 46);
    EXPECT_EQ(e.message, "Failed to initialize experiment for imported FMU: me1\n");
}

TEST_F(ImportedFmuTest, CompletedStepsRaiseTheEventFlagAndMayRequestTermination) {
    fmi1.state.mode = FMI1_MODE_STEP_IN_PROGRESS;
    // The event is asked for at the first completed step. It has to appear both in the instance's
    // state and in the flag common to all instances.
    fmu.eventAtStep = 1;
    fmiCompletedIntegratorStep(sim, &fmi1);
    EXPECT_EQ(fmi1.state.callEventUpdate, 1);
    EXPECT_TRUE(importedFmuEventRequested());
    // Lowered by hand so that the next part can show a step that raises no event.
    clearImportedFmuEvent();

    me.state.mode = FMI2_ME_MODE_CONTINUOUS_TIME;
    // The count goes on across kinds because the FMU is shared; from 0, the event falls on the
    // second of the two calls below.
    fmu.steps = 0;
    fmu.eventAtStep = 2;
    fmu.terminateAtStep = true;
    fmi2CompletedIntegratorStep(sim, &me);
    EXPECT_EQ(me.state.enterEventMode, 0);
    EXPECT_FALSE(importedFmuEventRequested());
    EXPECT_EQ(fmu.calls.back(), "completed_integrator_step");  // no FMU state set before the point
    EXPECT_EQ(sim->terminateRequested, 0);  // outside the evaluations that may request it

    // Opens the window in which a termination request is taken. The same call as before now sets
    // the request, and as the second step it raises the event as well.
    sim->evaluatingOutputs = 1;
    fmi2CompletedIntegratorStep(sim, &me);
    sim->evaluatingOutputs = 0;
    EXPECT_EQ(me.state.enterEventMode, 1);
    EXPECT_TRUE(importedFmuEventRequested());
    // The message is looked at only once a request is known to stand.
    ASSERT_EQ(sim->terminateRequested, 1);
    EXPECT_STREQ(sim->terminateMessage,
                 "Successful termination of simulation triggered by imported FMU.");
}

// Of three requests only the middle one is kept: "too early" comes while discreteMode is 0 and is
// dropped, "limit reached" is taken, and "second" finds a request already standing. The origin is
// put in front of the message, giving "In controller: limit reached".
TEST_F(ImportedFmuTest, TheFirstTerminationRequestStands) {
    requestTermination(sim, "too early", "setup");
    EXPECT_EQ(sim->terminateRequested, 0);
    sim->discreteMode = 1;
    requestTermination(sim, "limit reached", "controller");
    requestTermination(sim, "second", nullptr);
    sim->discreteMode = 0;
    ASSERT_EQ(sim->terminateRequested, 1);
    EXPECT_STREQ(sim->terminateMessage, "In controller: limit reached");
}

TEST_F(ImportedFmuTest, AnFmi2DiscardBecomesItsExceptionWithCode46) {
    // This check acts on a discard alone; even an error passes it without an exception.
    for (int status : {FMI_STATUS_OK, FMI_STATUS_WARNING, FMI_STATUS_ERROR})
        EXPECT_NO_THROW(guardedFmi2StatusCheck(status, "me1", "fmi2DoStep"));
    int code = 0;
    // Unlike the FMI 1.0 discard, which terminates, this one arrives as the recoverable exception,
    // though with the same code 46.
    EXPECT_EQ(recoverableMessageOf(
                  [] { guardedFmi2StatusCheck(FMI_STATUS_DISCARD, "me1", "fmi2DoStep"); }, &code),
              "[?:?] [FMU:me1] Function call fmi2DoStep returned status fmiDiscard.");
    EXPECT_EQ(code, 46);
}

TEST_F(ImportedFmuTest, CallsAreLoggedAtVerboseLevel) {
    // The silent level is tried first: the log is not cleared in between, so a line from the
    // verbose call would spoil the check for none.
    setVerbosity(LOG_NORMAL, LOG_FMU_WRAPPER);
    // Can be called twice in a row, since setting up the experiment leaves the instance in
    // "instantiated".
    fmi2SetupExperiment(sim, &me, true, 1e-6, 0.0, true, 1.0);
    EXPECT_FALSE(logged("Calling"));
    setVerbosity(LOG_VERBOSE, LOG_FMU_WRAPPER);
    fmi2SetupExperiment(sim, &me, true, 1e-6, 0.0, true, 1.0);
    EXPECT_TRUE(logged("[me1 @ instantiated]: Calling fmi2SetupExperiment.")) << log;
}

TEST_F(ImportedFmuTest, LoggerCallbacksExpandReferencesForKnownInstances) {
    setVerbosity(LOG_NORMAL, LOG_MODELICA_MESSAGE);
    // The callbacks are given a name and no instance, so "me1" has to stand in the list to be
    // found by it.
    sim->fmi2MeInstances.begin[0] = &me;
    sim->fmi2MeInstances.end = sim->fmi2MeInstances.begin + 1;
    auto printed = [](auto&& call) {
        testing::internal::CaptureStdout();
        call();
        return testing::internal::GetCapturedStdout();
    };
    std::string out = printed([] {
        // Status 1 is printed as "Warning", the reference #r1# becomes the variable name x and %d
        // takes the 4, which gives "value of x is 4".
        fmi2ModelExchangeLoggerCallback(nullptr, "me1", 1, "logAll", "value of #r1# is %d", 4);
    });
    EXPECT_NE(out.find("[FMU:me1][Warning][logAll] value of x is 4\n"), std::string::npos) << out;
    // No instance bears this name, so the reference is printed as it stands.
    out = printed([] { fmi2ModelExchangeLoggerCallback(nullptr, "other", 3, "logAll", "#r1#"); });
    EXPECT_NE(out.find("[FMU:other][Error][logAll] #r1#\n"), std::string::npos) << out;
    // The FMU was asked to expand once, for the known instance; the unknown name did not reach it.
    EXPECT_EQ(fmu.count("expand"), 1u);
    // Instances of another kind are not looked up.
    out = printed([] { fmi1LoggerCallback(nullptr, "me1", 0, "c", "#r1#"); });
    EXPECT_NE(out.find("[FMU:me1][OK][c] #r1#\n"), std::string::npos) << out;

    const char* const texts[] = {"OK",    "Warning", "Discard",   "Error",
                                 "Fatal", "Pending", "Undefined", "Undefined"};
    // Runs through 0 to 6 and puts -1 in the place of 7, so that a status above the known ones and
    // one below them both give "Undefined".
    for (int status = 0; status < 8; ++status)
        EXPECT_STREQ(fmiStatusText(status == 7 ? -1 : status), texts[status]);
}

TEST_F(ImportedFmuTest, FanOutCallsEveryInstanceInOrderAndStopsAtAFailure) {
    // A scripted FMU of its own, so that calls to the second instance can be told from those to
    // the first.
    ScriptedFmu second;
    Fmi2ModelExchangeInstance other{"me2", &second, 1, {FMI2_ME_MODE_CONTINUOUS_TIME, 0}};
    me.state.mode = FMI2_ME_MODE_CONTINUOUS_TIME;
    sim->fmi2MeInstances.begin[0] = &me;
    sim->fmi2MeInstances.begin[1] = &other;
    sim->fmi2MeInstances.end = sim->fmi2MeInstances.begin + 2;
    // The name is passed along with the function because the fan-out puts it into its failure
    // message.
    forEachFmi2MeInstance(sim, fmi2EnterEventMode, "fmi2EnterEventMode");
    EXPECT_EQ(fmu.count("enter_event_mode"), 1u);
    EXPECT_EQ(second.count("enter_event_mode"), 1u);
    EXPECT_TRUE(hasImportedFmus(sim));

    // Only the second instance fails, so the message must name me2 and not the first one, which
    // succeeded.
    second.statuses["enter_continuous_time_mode"] = FMI_STATUS_ERROR;
    sim->time = 0.25;
    TerminateSimulationException e = terminationOf([&] {
        forEachFmi2MeInstance(sim, fmi2EnterContinuousTimeMode, "fmi2EnterContinuousTimeMode");
    });
    EXPECT_EQ(e.code, 46);
    EXPECT_EQ(e.message, "[FMU:me2] Failed when calling fmi2EnterContinuousTimeMode.");
    // The termination carries the simulation time at which the call failed.
    EXPECT_EQ(e.time, 0.25);

    // The experiment is set up on the model-exchange instances, then the
    // co-simulation ones.
    me.state.mode = other.state.mode = FMI2_ME_MODE_INSTANTIATED;
    sim->fmi2CsInstances.begin[0] = &cs;
    sim->fmi2CsInstances.end = sim->fmi2CsInstances.begin + 1;
    fmu.calls.clear();
    fmuSetupExperiment(sim, false, 1e-6, 0.0, true, 1.0);
    // Two entries in one recording, because me and cs share this FMU; the call to the other
    // instance is in the second.
    EXPECT_EQ(fmu.calls, (std::vector<std::string>{"setup_experiment", "setup_experiment"}));
    EXPECT_EQ(second.count("setup_experiment"), 1u);
    cs.state.mode = FMI2_CS_MODE_INSTANTIATED;
    fmu.statuses["setup_experiment"] = -1;  // no FMI status at all
    // The wrapper lets -1 through, as its own message for a failed set-up does not appear; it is
    // the fan-out that refuses the status, and it stops at me1, the first instance.
    EXPECT_EQ(terminationOf([&] { fmuSetupExperiment(sim, false, 1e-6, 0.0, true, 1.0); }).message,
              "[FMU:me1] Failed when calling fmi2SetupExperiment.");

    // The second entry points to an instance local to this test, so the list is emptied before
    // that goes. With the FMI 1.0 list never filled here, no imported FMU is left.
    sim->fmi2MeInstances.end = sim->fmi2MeInstances.begin;
    sim->fmi2CsInstances.end = sim->fmi2CsInstances.begin;
    EXPECT_FALSE(hasImportedFmus(sim));
}

}  // namespace
