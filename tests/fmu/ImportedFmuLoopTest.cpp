// The simulation loop driving one imported FMU of each kind: the calls each
// receives through a run, the event an FMU asks for, and the codes with
// which a refused or failed call ends the run.
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kernel/c_runtime/ModelicaUtilities/ExternalCallGuard.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/CommandLine.h"
#include "runtime/simulation/Linearization.h"
#include "runtime/simulation/SimulationLoop.h"
#include "runtime/simulation/SteadyState.h"
#include "runtime/simulation/fmu/ImportedFmus.h"
#include "tests/fmu/ScriptedFmu.h"
#include "tests/loop/LoopTestSupport.h"

namespace {

// Puts three scripted FMUs, one per kind, into the instance lists of a one-state model, runs a
// whole simulation mode over them and compares the calls each recorded, the modes they end in and
// the exit code. The model's callbacks from configure move the FMUs between modes during the run,
// and the wrappers refuse calls made in a wrong mode, so callbacks and loop have to stay in step.
// SetUp fills the lists after the base has built the model, and TearDown empties them before the
// base takes it down. A test that runs more than once calls resetFmus before each run.
class ImportedFmuLoopTest : public ModelInstanceTest {
protected:
    void configure(ScriptedModel& m) override {
        m.stateNames = {"x"};
        m.statesStart = {1.0};
        m.importedFmuCapacity = 1;
        // An FMI 1.0 FMU stands at "step accepted" after fmiInitialize and after each completed
        // step, while fmiCompletedIntegratorStep is allowed only at "step in progress". Without
        // this move the first completed step would be refused with code 101.
        m.ode = [this](SimulationData* s) {
            s->statesDerivatives[0] = -s->states[0];
            // Setting the FMU's time and states starts its step.
            if (fmi1.state.mode == FMI1_MODE_STEP_ACCEPTED)
                fmi1.state.mode = FMI1_MODE_STEP_IN_PROGRESS;
        };
        // The model's initialisation puts its FMI 2.0 FMUs into
        // initialisation mode.
        m.initial = [this](SimulationData*) {
            // Counted ahead of the early return, so refused initialisations count too.
            ++initializations;
            // With the flag off both FMI 2.0 FMUs stay instantiated, which makes the later
            // fmi2ExitInitializationMode a call in the wrong mode.
            if (!enterInitializationMode) return;
            // A run may initialise the model twice, so the move is made only from "instantiated":
            // an FMU that is already further on is not set back.
            if (me.state.mode == FMI2_ME_MODE_INSTANTIATED)
                me.state.mode = FMI2_ME_MODE_INITIALIZATION;
            if (cs.state.mode == FMI2_CS_MODE_INSTANTIATED)
                cs.state.mode = FMI2_CS_MODE_INITIALIZATION;
        };
    }

    void SetUp() override {
        ModelInstanceTest::SetUp();
        setVerbosity(LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
        setVerbosity(LOG_NORMAL, 0xF01);
        setVerbosity(LOG_VERBOSE, LOG_EVENT);
        // Comes before the assignments below, so that they stand over whatever it fills in.
        initializeSimulationSettings(sim, &settings);
        settings.method = INTEGRATION_METHOD_RK4;
        settings.start = 0.0;
        settings.stop = 1.0;
        settings.outputSteps = 10;
        // The process id keeps test processes running side by side from sharing a result file.
        resultFileName = "/tmp/gridsim-fmu-loop-test-" + std::to_string(getpid()) + ".mat";
        // The configured capacity of 1 gives room for this one entry in each list. The entries
        // point at members of the fixture.
        sim->fmi1Instances.begin[0] = &fmi1;
        sim->fmi1Instances.end = sim->fmi1Instances.begin + 1;
        sim->fmi2MeInstances.begin[0] = &me;
        sim->fmi2MeInstances.end = sim->fmi2MeInstances.begin + 1;
        sim->fmi2CsInstances.begin[0] = &cs;
        sim->fmi2CsInstances.end = sim->fmi2CsInstances.begin + 1;
    }

    void TearDown() override {
        std::remove(resultFileName.c_str());
        resultFileName.clear();
        sim->fmi1Instances.end = sim->fmi1Instances.begin;
        sim->fmi2MeInstances.end = sim->fmi2MeInstances.begin;
        sim->fmi2CsInstances.end = sim->fmi2CsInstances.begin;
        ModelInstanceTest::TearDown();
    }

    int run() { return simulateWithMethod(sim, &settings); }

    // Fresh doubles, every FMU instantiated.
    void resetFmus() {
        // Assigned in place: the instances hold the addresses of these three objects, which stay
        // valid while recorded calls, set statuses and asked events are wiped.
        fmi1Fmu = meFmu = csFmu = ScriptedFmu();
        fmi1.state = {FMI1_MODE_INSTANTIATED, {}, 0, 0.0};
        me.state = {FMI2_ME_MODE_INSTANTIATED, 0};
        cs.state = {FMI2_CS_MODE_INSTANTIATED, 0.0};
        enterInitializationMode = true;
    }

public:
    // Public because the arrange functions below reach these members through a reference to this
    // base class, which protected access would not allow from a test's derived class.
    SimulationSettings settings;
    ScriptedFmu fmi1Fmu, meFmu, csFmu;
    Fmi1ModelExchangeInstance fmi1{"fmi1", &fmi1Fmu, 1, {FMI1_MODE_INSTANTIATED, {}, 0, 0.0}};
    Fmi2ModelExchangeInstance me{"me", &meFmu, 1, {FMI2_ME_MODE_INSTANTIATED, 0}};
    Fmi2CoSimulationInstance cs{"cs", &csFmu, 1, {FMI2_CS_MODE_INSTANTIATED, 0.0}};
    bool enterInitializationMode = true;
    int initializations = 0;
};

TEST_F(ImportedFmuLoopTest, ARunTakesEveryFmuThroughItsModesAndHonoursAnAskedEvent) {
    meFmu.eventAtStep = 3;
    ASSERT_EQ(run(), 0) << log;

    // The number of steps is taken from the recording, since the loop may take more than the ten
    // output steps; the expected list is then built to that length.
    const size_t steps = meFmu.count("completed_integrator_step");
    EXPECT_GE(steps, 10u);
    std::vector<std::string> expected = {"setup_experiment", "exit_initialization_mode",
                                         "enter_continuous_time_mode"};
    // With 10 steps the list has 18 entries: 3 to set up, 10 steps, an event-mode pair after steps
    // 3 and 10, and the final terminate.
    for (size_t k = 1; k <= steps; ++k) {
        expected.push_back("completed_integrator_step");
        // The FMU's event after its third step, and reaching the stop time.
        if (k == 3 || k == steps) {
            expected.push_back("enter_event_mode");
            expected.push_back("enter_continuous_time_mode");
        }
    }
    expected.push_back("terminate");
    EXPECT_EQ(meFmu.calls, expected);
    EXPECT_TRUE(logged("Event iteration triggered by: external event")) << log;
    EXPECT_TRUE(meFmu.stopTimeDefined);
    EXPECT_EQ(meFmu.stopTime, 1.0);
    EXPECT_FALSE(meFmu.toleranceControlled);  // the fixed-step integrator has no tolerance

    EXPECT_EQ(csFmu.calls, (std::vector<std::string>{"setup_experiment", "exit_initialization_mode",
                                                     "terminate"}));
    EXPECT_EQ(initializations, 2);  // once more for the co-simulation FMU

    EXPECT_EQ(fmi1Fmu.calls.front(), "initialize");
    // Both model-exchange FMUs are told of the same steps, though only one of them asks for an
    // event.
    EXPECT_EQ(fmi1Fmu.count("completed_integrator_step"), steps);
    EXPECT_EQ(fmi1Fmu.calls.back(), "terminate");

    EXPECT_EQ(fmi1.state.mode, FMI1_MODE_TERMINATED);
    EXPECT_EQ(me.state.mode, FMI2_ME_MODE_TERMINATED);
    EXPECT_EQ(cs.state.mode, FMI2_CS_MODE_TERMINATED);
}

TEST_F(ImportedFmuLoopTest, ARefusedOrFailedCallEndsTheRunWithItsCode) {
    const struct {
        const char* what;
        std::function<void(ImportedFmuLoopTest&)> arrange;
        int code;
        std::string message;
    } cases[] = {
        {"call in the wrong mode",
         [](ImportedFmuLoopTest& t) { t.enterInitializationMode = false; }, 101,
         "In imported FMU me, in mode 'instantiated': Illegal attempt to call fmi2ExitInitializationMode."},
        {"failed event mode",
         [](ImportedFmuLoopTest& t) {
             // The error shows only when event mode is entered, and the asked event brings that
             // about at the second step, before the stop time would.
             t.meFmu.eventAtStep = 2;
             t.meFmu.statuses["enter_event_mode"] = FMI_STATUS_ERROR;
         },
         46, "[FMU:me] Failed when calling fmi2EnterEventMode."},
        {"discard of a completed FMI 1.0 step",
         [](ImportedFmuLoopTest& t) {
             t.fmi1Fmu.statuses["completed_integrator_step"] = FMI_STATUS_DISCARD;
         },
         46,
         "[FMU:fmi1] Function call fmiCompletedIntegratorStep returned status fmiDiscard, which is illegal "
         "according to the FMI standard."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Has to precede arrange, which it would otherwise undo.
        resetFmus();
        c.arrange(*this);
        // Messages left from the case before would satisfy the check for the unsuccessful
        // termination.
        log.clear();
        EXPECT_EQ(run(), c.code) << log;
        EXPECT_TRUE(logged(c.message)) << log;
        EXPECT_TRUE(logged("Unsuccessful simulation termination."));
        // A run that ends through a failure must still leave the guard unarmed for the next one.
        EXPECT_EQ(currentExternalCallGuardMode(), ExternalCallGuardMode::Unarmed);
    }
}

// The modes that start from the initial point set the FMUs up, end their
// initialisation, bring them to continuous time and terminate them.
TEST_F(ImportedFmuLoopTest, LinearizationSteadyStateAndInitialValuesTakeTheFmusThroughTheirModes) {
    const struct {
        const char* mode;
        std::function<int()> run;
        // False for linearization alone: it is the one mode called without the settings that hold
        // the stop time.
        bool stopTimeDefined;
    } modes[] = {
        {"linearization", [this] { return linearize(sim, resultFileName, 1e-6, false, false, ""); },
         false},
        {"steady state", [this] { return simulateSteadyState(sim, &settings); }, true},
        {"initial values",
         [this] { return computeInitialValues(sim, resultFileName, false, false, "", &settings); },
         true},
    };
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        resetFmus();
        ASSERT_EQ(m.run(), 0) << log;
        // No step is completed and no event mode entered: leaving initialization mode already puts
        // the FMU into event mode, from which it goes straight to continuous time.
        EXPECT_EQ(meFmu.calls,
                  (std::vector<std::string>{"setup_experiment", "exit_initialization_mode",
                                            "enter_continuous_time_mode", "terminate"}));
        EXPECT_EQ(csFmu.calls, (std::vector<std::string>{"setup_experiment",
                                                         "exit_initialization_mode", "terminate"}));
        EXPECT_EQ(fmi1Fmu.calls, (std::vector<std::string>{"initialize", "terminate"}));
        // Holds although the settings still name the fixed-step method, under which a full run
        // passes no tolerance.
        EXPECT_TRUE(meFmu.toleranceControlled);
        EXPECT_EQ(meFmu.stopTimeDefined, m.stopTimeDefined);
    }
}

}  // namespace
