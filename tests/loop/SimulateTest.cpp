// The simulation loop in-process on the scripted model:
// result codes, messages and statistics of the ways a run can end.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kernel/c_runtime/SimulationExceptions.h"
#include "Kernel/c_runtime/UserInterrupt.h"
#include "runtime/equations/TimeEvents.h"
#include "runtime/equations/ZeroCrossings.h"
#include "runtime/files/ResultVariables.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/CommandLine.h"
#include "runtime/simulation/RealTime.h"
#include "runtime/simulation/ServerHooks.h"
#include "runtime/simulation/SimulationLoop.h"
#include "runtime/simulation/integrators/SolverInterface.h"
#include "tests/loop/LoopTestSupport.h"
#include "tests/support/ResultReader.h"

namespace {

// x' = -rate * x and a discrete variable d; the members give each test its
// events.
class SimulateTest : public ModelInstanceTest {
protected:
    void configure(ScriptedModel& m) override {
        m.stateNames = {"x"};
        m.statesStart = {1.0};
        m.algebraicNames = {"d"};
        m.algebraicAttributes = {ATTRIBUTE_DISCRETE};
        m.zeroCrossingDescriptions = {"time > 0.5"};
        m.ode = [this](SimulationData* s) {
            s->statesDerivatives[0] = -rate * s->states[0];
            if (onOde) onOde(s);
        };
        m.initial = [this](SimulationData* s) {
            if (onInitial) onInitial(s);
        };
        m.boundParameters = [this](SimulationData* s, int setStartValues) {
            if (onBoundParameters) onBoundParameters(s, setStartValues);
        };
        // The relation 0.5 < time as generated code forms it, with hysteresis.
        m.zeroCrossings = [](SimulationData* s, double* out) {
            if (s->zeroCrossingEvaluation) setBooleanZeroCrossing(s, 0, true, 0.5 - s->time);
            out[0] = relationZeroCrossing(s, 0.5, s->time) - s->zeroCrossingValues[0];
        };
    }

    void SetUp() override {
        ModelInstanceTest::SetUp();
        setVerbosity(LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
        setVerbosity(LOG_NORMAL, 0xF01);
        initializeSimulationSettings(sim, &settings);
        settings.method = INTEGRATION_METHOD_RK4;
        settings.start = 0.0;
        settings.stop = 1.0;
        settings.outputSteps = 10;
        // A result file, so that every run starts from fresh output state.
        resultFileName = "/tmp/gridsim-simulate-test-" + std::to_string(getpid()) + ".mat";
    }

    void TearDown() override {
        std::remove(resultFileName.c_str());
        resultFileName.clear();
        ModelInstanceTest::TearDown();
    }

    int run() { return simulateWithMethod(sim, &settings); }

    SimulationSettings settings;
    double rate = 1.0;
    std::function<void(SimulationData*)> onOde;
    std::function<void(SimulationData*)> onInitial;
    std::function<void(SimulationData*, int)> onBoundParameters;
};

TEST_F(SimulateTest, PlainRunStopsAtTheStopTimeWithItsStatistics) {
    EXPECT_EQ(run(), 0);
    EXPECT_DOUBLE_EQ(sim->time, 1.0);
    EXPECT_NEAR(sim->states[0], std::exp(-1.0), 1e-6);
    EXPECT_EQ(sim->terminal, 1);
    EXPECT_TRUE(logged("Initialization finished."));
    EXPECT_TRUE(logged("Simulation stopped."));
    EXPECT_TRUE(logged("Integration took "));
    EXPECT_TRUE(logged("Total number of function evaluations: " +
                       std::to_string(sim->nFunctionEvaluations)));
    // The crossing at 0.5 and the stop time are the run's two events.
    EXPECT_TRUE(logged("Total number of events: 2")) << log;
    EXPECT_TRUE(logged("Total number of step events (dynamic state switches): 0"));
    EXPECT_FALSE(logged("Max step size"));
}

TEST_F(SimulateTest, EventCausesAreNamedAtEventVerbosity) {
    setVerbosity(LOG_VERBOSE, LOG_EVENT);
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(logged("Event iteration triggered by: zero crossing"));
    EXPECT_TRUE(logged("Zero crossings triggered:"));
    EXPECT_TRUE(logged("time > 0.5 (no. 0, downward)"));
    EXPECT_TRUE(logged("Event iteration triggered by: reached StopTime"));
}

TEST_F(SimulateTest, InvalidOutputSettingsEndWithCode12) {
    settings.stop = -1.0;  // no stop time
    EXPECT_EQ(run(), 12);
    EXPECT_TRUE(logged("Cannot use Number of intervals with infinite stop time, use interval "
                       "length/step size instead."));
    EXPECT_FALSE(logged("Simulation stopped."));  // nothing ran, no statistics

    log.clear();
    settings.stop = 1.0;
    settings.outputSteps = -1;  // every solver step: not for fixed steps
    EXPECT_EQ(run(), 12);
    EXPECT_TRUE(
        logged("Fixed step solvers does not support automatic number of interpolation points."));

    log.clear();
    settings.outputAllSteps = 0;
    settings.outputSteps = 0;
    settings.stepSize = -0.1;
    EXPECT_EQ(run(), 12);
    EXPECT_TRUE(logged("Invalid output interval: -0.1"));

    log.clear();
    settings.stepSize = 0.0005;
    settings.syncWithRealTime = 1;
    EXPECT_EQ(run(), 12);
    EXPECT_TRUE(logged("is lower the the system real time clock resolution"));
}

TEST_F(SimulateTest, ModelTerminationEndsWith20AndItsMessage) {
    onOde = [](SimulationData* s) {
        if (s->time >= 0.3 && !s->terminateRequested) {
            s->terminateRequested = 1;
            s->terminateMessage = "Reached the end of the test.";
        }
    };
    EXPECT_EQ(run(), 20);
    EXPECT_TRUE(logged("Reached the end of the test."));
    EXPECT_TRUE(logged("Simulation terminated."));
    EXPECT_LT(sim->time, 0.5);
}

TEST_F(SimulateTest, SteadyStateEndsWith21AfterFourQuietPoints) {
    rate = 20.0;
    settings.stop = 5.0;
    settings.outputSteps = 500;
    settings.stopAtSteadyState = 1;
    EXPECT_EQ(run(), 21);
    EXPECT_TRUE(logged("Simulation reached steady state."));
    EXPECT_LT(sim->time, 5.0);
    // |x'| = 20 x falls below the tolerance 1e-6 at about ln(2e7) / 20.
    EXPECT_NEAR(sim->time, std::log(2e7) / 20.0, 0.05);

    log.clear();
    rate = 1.0;
    sim->states[0] = 1.0;
    settings.stop = 1.0;
    settings.outputSteps = 10;
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(logged("Did not reach steady state."));
}

TEST_F(SimulateTest, EventIterationThatNeverConvergesEndsWith48) {
    onOde = [](SimulationData* s) {
        if (s->discreteMode && s->time > 0.4) s->algebraics[0] = 1.0 - s->algebraics[0];
    };
    EXPECT_EQ(run(), 48);
    EXPECT_TRUE(logged("Mid-simulation event iteration didn't converge."));
    EXPECT_TRUE(logged("Unsuccessful simulation termination."));

    log.clear();
    onOde = [](SimulationData* s) {
        if (s->discreteMode) s->algebraics[0] = 1.0 - s->algebraics[0];
    };
    EXPECT_EQ(run(), 48);
    EXPECT_TRUE(logged("Initial event iteration didn't converge."));
}

// The values of one variable stored in the result file.
std::vector<double> storedValues(const std::string& file, const std::string& name) {
    return trajectory(readResult(file), name);
}

std::vector<double> storedTimes(const std::string& file) {
    return storedValues(file, "Time");
}

TEST_F(SimulateTest, RecoverableFailureEndsWithItsCodeAndKeepsTheContext) {
    onOde = [](SimulationData* s) {
        if (s->time > 0.25 && s->evaluatingOutputs)
            throw new DivisionByZeroSimulationException(1.0, "a", 0.0, "b");
    };
    EXPECT_EQ(run(), 42);
    EXPECT_TRUE(logged("Failed to evaluate ODE equations at accepted step."));
    EXPECT_TRUE(logged("Division by zero, (a) / (b) evaluates to: 1 / 0"));
    EXPECT_TRUE(logged("Unsuccessful simulation termination."));
    // The rows up to the failure are kept, the point where the run ended last.
    EXPECT_EQ(storedTimes(resultFileName),
              (std::vector<double>{0.0, 0.1, 0.2, 0.30000000000000004}));
}

// What the loop does not handle itself passes on to the caller's guard, but
// the rows computed so far are in a closed, readable file.
TEST_F(SimulateTest, AnUnexpectedExceptionPassesOnWithTheResultFileClosed) {
    onOde = [](SimulationData* s) {
        if (s->time > 0.25 && s->evaluatingOutputs) throw std::runtime_error("unexpected");
    };
    EXPECT_THROW(run(), std::runtime_error);
    EXPECT_EQ(writtenOutputPointCount(), 0);  // closed and released
    const std::vector<double> times = storedTimes(resultFileName);
    ASSERT_FALSE(times.empty());
    EXPECT_DOUBLE_EQ(times.front(), 0.0);
    EXPECT_NEAR(times.back(), 0.2, 1e-12);

    // The output state was released: the next run starts a fresh file.
    onOde = nullptr;
    EXPECT_EQ(run(), 0);
    EXPECT_DOUBLE_EQ(storedTimes(resultFileName).back(), 1.0);
}

// A run that fails before its header is written, on a disk that takes no
// more data: the header's own failure is reported, but the run keeps the code
// of what ended it and nothing escapes the loop.
TEST_F(SimulateTest, AHeaderThatCannotBeWrittenAfterAFailureKeepsTheFailuresCode) {
    resultFileName = "/dev/full";
    onInitial = [](SimulationData*) {
        throw new DivisionByZeroSimulationException(1.0, "a", 0.0, "b");
    };
    int code = -1;
    EXPECT_NO_THROW(code = run());
    EXPECT_EQ(code, 42);
    EXPECT_TRUE(logged("Division by zero, (a) / (b) evaluates to: 1 / 0"));
    EXPECT_EQ(writtenOutputPointCount(), 0);
    resultFileName.clear();
}

TEST_F(SimulateTest, MessagesOfRecoveredAttemptsAreDroppedThoseOfAFailureShown) {
    onOde = [](SimulationData* s) {
        PendingMessageList* list = pendingMessageList(s);
        if (!s->evaluatingOutputs) {
            appendPendingMessage(list, LOG_WARNING, LOG_NONLINEAR_SYSTEM, LOG_TIME, s->time,
                                 "tentative attempt at %g", s->time);
        } else if (s->time > 0.55) {
            appendPendingMessage(list, LOG_WARNING, LOG_NONLINEAR_SYSTEM, LOG_TIME, s->time,
                                 "the attempt that failed");
            throw new DivisionByZeroSimulationException(1.0, "a", 0.0, "b");
        }
    };
    EXPECT_EQ(run(), 42);
    EXPECT_TRUE(logged("the attempt that failed")) << log;
    EXPECT_FALSE(logged("tentative attempt")) << log;
}

TEST_F(SimulateTest, InterruptBeforeTheStartEndsWith22AndIsClearedForTheNextRun) {
    userInterrupt = 1;
    EXPECT_EQ(run(), 22);
    EXPECT_TRUE(logged("Simulation stopped by user."));
    EXPECT_EQ(scriptedModel().odeCalls, 0);
    // A restarted run in the same process is not stopped by the old request.
    log.clear();
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(logged("Simulation stopped."));
}

// An interrupt that a solve inside the initialisation or an event iteration
// meets ends the run with 22 like one at an output point, without the
// error lines of a failure there.
TEST_F(SimulateTest, InterruptInsideTheInitialisationOrAnEventIsNoFailure) {
    const auto interrupt = [](SimulationData*) {
        userInterrupt.store(1);
        throwUserInterrupt();
    };
    for (const bool atEvent : {false, true}) {
        SCOPED_TRACE(atEvent ? "event" : "initialisation");
        onInitial = nullptr;
        onOde = nullptr;
        if (atEvent)
            onOde = [&](SimulationData* s) {
                if (s->inEventHandling && s->time > 0.4) interrupt(s);
            };
        else
            onInitial = interrupt;
        log.clear();
        EXPECT_EQ(run(), 22);
        userInterrupt.store(0);
        EXPECT_TRUE(logged("Simulation stopped by user.")) << log;
        EXPECT_FALSE(logged("Error")) << log;
    }
}

TEST_F(SimulateTest, StepEventsAreHandledAndCounted) {
    setVerbosity(LOG_VERBOSE, LOG_DYNAMIC_STATE_SELECTION);
    scriptedModel().stepEventCheck = [](SimulationData* s) {
        return s->time >= 0.5 && s->nStepEvents == 0 ? 1 : 0;
    };
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(scriptedModel().stepEvents, 1);
    EXPECT_TRUE(logged("Handling step event."));
    EXPECT_TRUE(logged("Total number of step events (dynamic state switches): 1"));
}

// Time events of a time relation in the equations: the loop targets them and
// the relation switches exactly there.
TEST_F(SimulateTest, TimeRelationSwitchesAtItsTimeEvent) {
    setVerbosity(LOG_VERBOSE, LOG_EVENT);
    double switchedAt = -1.0;
    onOde = [&switchedAt](SimulationData* s) {
        if (!s->discreteMode) return;
        const double late = timeGreaterOrEqual(0.37) ? 1.0 : 0.0;
        if (late != s->algebraics[0] && late == 1.0) switchedAt = s->time;
        s->algebraics[0] = late;
    };
    EXPECT_EQ(run(), 0);
    EXPECT_DOUBLE_EQ(switchedAt, 0.37);
    EXPECT_TRUE(logged("Event iteration triggered by: time event"));
    // The time event is taken from the queue once, and reported.
    EXPECT_EQ(loggedCount("Time event triggered."), 1u) << log;
}

// An integrator that never gets anywhere.
class StuckSolver : public SolverInterface {
public:
    StuckSolver(SimulationData* sim, SimulationSettings* settings, int status)
        : SolverInterface(sim, settings), status(status) {}
    int initialize() override { return 0; }
    void start() override {}
    int step(double, int, double) override {
        ++steps;
        return status;
    }
    void get_root_info(std::vector<int>& info) override { info.assign(info.size(), ROOT_NONE); }
    bool uses_tolerance() override { return false; }
    int status;
    int steps = 0;
};

TEST_F(SimulateTest, RootsWithoutProgressAreToleratedThirteenTimes) {
    StuckSolver roots(sim, &settings, SOLVER_STEP_ROOT);
    EXPECT_EQ(simulate(sim, &settings, &roots), 48);
    EXPECT_EQ(roots.steps, 14);
    EXPECT_TRUE(logged("Giving up due to zero crossing triggering too many times immediately after "
                       "an event."));

    log.clear();
    StuckSolver stuck(sim, &settings, SOLVER_STEP_REACHED_TOUT);
    EXPECT_EQ(simulate(sim, &settings, &stuck), 101);
    EXPECT_TRUE(logged("Unexpected solver status when integration was unable to move forward in "
                       "time after an event."));
}

// An integrator that jumps to every target, stops once at a root on the way,
// and keeps reporting that root afterwards.
class JumpingSolver : public StuckSolver {
public:
    using StuckSolver::StuckSolver;
    int step(double tout, int, double) override {
        sim->time = tout;
        if (!rooted && tout >= 0.3) {
            rooted = true;
            return SOLVER_STEP_ROOT;
        }
        return SOLVER_STEP_REACHED_TOUT;
    }
    void get_root_info(std::vector<int>& info) override { info.assign(info.size(), ROOT_UPWARD); }
    bool rooted = false;
};

TEST_F(SimulateTest, ALaterTimeEventDoesNotReportTheLastRootAgain) {
    setVerbosity(LOG_VERBOSE, LOG_EVENT);
    onOde = [](SimulationData* s) {
        if (s->discreteMode) s->algebraics[0] = timeGreaterOrEqual(0.65) ? 1.0 : 0.0;
    };
    JumpingSolver solver(sim, &settings, SOLVER_STEP_REACHED_TOUT);
    EXPECT_EQ(simulate(sim, &settings, &solver), 0);
    EXPECT_TRUE(logged("Event iteration triggered by: time event"));
    EXPECT_EQ(loggedCount("Zero crossings triggered:"), 1u) << log;
}

// An integrator whose root falls exactly on a time event.
class RootAtTimeEventSolver : public JumpingSolver {
public:
    using JumpingSolver::JumpingSolver;
    int step(double tout, int, double) override {
        sim->time = tout;
        return tout == 0.65 ? SOLVER_STEP_ROOT : SOLVER_STEP_REACHED_TOUT;
    }
};

TEST_F(SimulateTest, ARootAtATimeEventIsOneEventWithBothCauses) {
    setVerbosity(LOG_VERBOSE, LOG_EVENT);
    onOde = [](SimulationData* s) {
        if (s->discreteMode) s->algebraics[0] = timeGreaterOrEqual(0.65) ? 1.0 : 0.0;
    };
    RootAtTimeEventSolver solver(sim, &settings, SOLVER_STEP_REACHED_TOUT);
    EXPECT_EQ(simulate(sim, &settings, &solver), 0);
    EXPECT_EQ(loggedCount("Event iteration triggered by: zero crossing, time event"), 1u) << log;
    EXPECT_EQ(loggedCount("Event iteration triggered by:"), 2u);  // and the stop time
    EXPECT_EQ(sim->nEvents, 2);
}

TEST_F(SimulateTest, IntegratorSetUpFailureIsReturnedBeforeAnythingRuns) {
    class Refusing : public StuckSolver {
    public:
        using StuckSolver::StuckSolver;
        int initialize() override { return 100; }
    } refusing(sim, &settings, SOLVER_STEP_REACHED_TOUT);
    EXPECT_EQ(simulate(sim, &settings, &refusing), 100);
    EXPECT_EQ(scriptedModel().odeCalls, 0);
    EXPECT_FALSE(logged("Simulation"));
}

TEST_F(SimulateTest, StopTimeEqualToStartTimeSucceedsAtOnce) {
    settings.stop = 0.0;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(sim->time, 0.0);
    EXPECT_TRUE(logged("Simulation stopped."));
    EXPECT_EQ(storedTimes(resultFileName), std::vector<double>{0.0});

    // A final event iteration at that time still stores what it computed.
    onOde = [](SimulationData* s) {
        if (s->discreteMode) s->algebraics[0] = s->terminal ? 1.0 : 0.0;
    };
    sim->finalEventRequested = 1;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(storedTimes(resultFileName), (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(storedValues(resultFileName, "d").back(), 1.0);
}

// The model with an output y that follows nothing but the equations.
class NoNumberTest : public SimulateTest {
protected:
    void configure(ScriptedModel& m) override {
        SimulateTest::configure(m);
        m.algebraicNames.push_back("y");
        m.algebraicAttributes.push_back(0);
    }
};

// Values that are no numbers end a run with a message that names the first
// of them and its time, and the result file keeps the points before it (not
// rows of NaN with 0, nor a failure at the start only after every retry): an
// output that no integrator sees; a derivative at the start, which every
// integrator refuses to start from as DASSL does, its first row withheld; a
// step of a fixed-step method that ends at one; and the point at the stop
// time, computed after the last output point.
TEST_F(NoNumberTest, ValuesThatAreNoNumberEndTheRunAtTheFirstOne) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto outputLate = [nan](SimulationData* s) {
        if (s->evaluatingOutputs && s->time > 0.25) s->algebraics[1] = nan;
    };
    const auto derivativeLate = [nan](SimulationData* s) {
        if (s->time > 0.25) s->statesDerivatives[0] = nan;
    };
    const auto outputAtTheEnd = [nan](SimulationData* s) {
        if (s->terminal && s->evaluatingOutputs) s->algebraics[1] = nan;
    };
    struct Case {
        std::string label;
        int method;
        double stop;
        double rate;
        std::function<void(SimulationData*)> ode;
        std::function<void(SimulationData*)> output;
        int code;
        std::string message;
        std::vector<double> times;  // stored; for the end point: a sound run's
    };
    const std::vector<double> beforeTheFirst{0.0, 0.1, 0.2};
    std::vector<Case> cases;
    const std::pair<int, const char*> methods[] = {
        {INTEGRATION_METHOD_DASSL, "DASSL"},
        {INTEGRATION_METHOD_CVODES, "CVODES"},
        {INTEGRATION_METHOD_LSODAR, "LSODAR"},
        {INTEGRATION_METHOD_RK4, "rk4"},
        {INTEGRATION_METHOD_EXPLICIT_EULER, "explicit-euler"},
        {INTEGRATION_METHOD_HEUNS_METHOD, "heuns-method"}};
    for (const auto& [method, name] : methods) {
        const std::string n = name;
        cases.push_back({n + ", an output after 0.25", method, 1.0, 1.0, outputLate, nullptr, 100,
                         "Result variable y is not finite at time 0.30000000000000004: nan",
                         beforeTheFirst});
        cases.push_back({n + ", a derivative at the start",
                         method,
                         1.0,
                         nan,
                         nullptr,
                         nullptr,
                         101,
                         "Attempt to start " + n + " from invalid initial conditions.",
                         {}});
        if (method != INTEGRATION_METHOD_DASSL)
            cases.push_back({n + ", an infinite derivative at the start",
                             method,
                             1.0,
                             std::numeric_limits<double>::infinity(),
                             nullptr,
                             nullptr,
                             101,
                             "Attempt to start " + n + " from invalid initial conditions.",
                             {}});
    }
    const std::pair<int, const char*> steps[] = {{INTEGRATION_METHOD_RK4, "x"},
                                                 {INTEGRATION_METHOD_EXPLICIT_EULER, "der(x)"},
                                                 {INTEGRATION_METHOD_HEUNS_METHOD, "x"}};
    for (const auto& [method, variable] : steps)
        cases.push_back({std::string(integrationMethodName(method)) + ", a derivative after 0.25",
                         method, 1.0, 1.0, derivativeLate, nullptr, 100,
                         std::string("The step to time 0.30000000000000004 gives a value that is "
                                     "not finite: ") +
                             variable + " = ",
                         beforeTheFirst});
    for (const int method : {INTEGRATION_METHOD_DASSL, INTEGRATION_METHOD_RK4})
        cases.push_back({std::string(integrationMethodName(method)) + ", the end point",
                         method,
                         1.0,
                         1.0,
                         nullptr,
                         outputAtTheEnd,
                         100,
                         "Result variable y is not finite at time 1: nan",
                         {}});
    cases.push_back({"a derivative at a stop time equal to the start time",
                     INTEGRATION_METHOD_DASSL,
                     0.0,
                     nan,
                     nullptr,
                     nullptr,
                     100,
                     "Result variable der(x) is not finite at time 0: ",
                     {}});

    // Each run starts from the model's start values again.
    const auto fresh = [this] {
        sim->states[0] = 1.0;
        sim->algebraics[0] = 0.0;
        sim->algebraics[1] = 0.0;
        sim->terminal = 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        log.clear();
        settings.method = c.method;
        settings.stop = c.stop;
        rate = c.rate;
        onOde = c.ode;
        scriptedModel().output = c.output;
        sim->finalEventRequested = c.output ? 1 : 0;
        std::vector<double> expected = c.times;
        if (c.output) {
            // The times of the run without the NaN: the stop-time event's
            // right limit, which its end point replaces, is the last row.
            scriptedModel().output = nullptr;
            fresh();
            ASSERT_EQ(run(), 0) << log;
            expected = storedTimes(resultFileName);
            ASSERT_GT(expected.size(), 11u);
            EXPECT_EQ(expected.back(), 1.0);
            scriptedModel().output = c.output;
            log.clear();
        }
        fresh();
        EXPECT_EQ(run(), c.code) << log;
        EXPECT_TRUE(logged(c.message)) << log;
        EXPECT_TRUE(logged("Unsuccessful simulation termination.")) << log;
        const ResultContents stored = readResult(resultFileName);
        EXPECT_FALSE(stored.names.empty()) << "the result file does not read back";
        const std::vector<double> times = trajectory(stored, "Time");
        EXPECT_EQ(times.size(), expected.size());
        for (size_t k = 0; k < times.size() && k < expected.size(); ++k)
            EXPECT_NEAR(times[k], expected[k], 1e-12) << k;
        for (const std::vector<double>& point : stored.data2)
            for (double v : point) EXPECT_TRUE(std::isfinite(v)) << "a stored value: " << v;
    }
}

TEST_F(SimulateTest, AcceptedStepEvaluationReportsFailuresAndTerminations) {
    int terminated = -1;
    EXPECT_TRUE(evaluateAcceptedStep(sim, &terminated));
    EXPECT_EQ(terminated, 0);
    EXPECT_EQ(sim->evaluatingOutputs, 0);

    sim->terminateRequested = 1;
    sim->terminateMessage = "stop here";
    EXPECT_TRUE(evaluateAcceptedStep(sim, &terminated));
    EXPECT_EQ(terminated, 1);
    EXPECT_TRUE(logged("stop here"));
    sim->terminateRequested = 0;

    onOde = [](SimulationData*) { throw TerminateSimulationException("no way", 101); };
    EXPECT_FALSE(evaluateAcceptedStep(sim, &terminated));
    EXPECT_TRUE(logged("Error during accepted step: no way"));
    EXPECT_EQ(sim->evaluatingOutputs, 0);

    onOde = [](SimulationData* s) {
        throw new AssertSimulationException(s->time, nullptr, "assertion failed here");
    };
    EXPECT_FALSE(evaluateAcceptedStep(sim, &terminated));
    EXPECT_TRUE(logged("assertion failed here"));
}

// A front end that hands the run a change at one of its exchanges (the
// first ends the initialisation); installed while it lives.
class ChangingFrontEnd : public SimulationServer {
public:
    explicit ChangingFrontEnd(int changeAt) : changeAt_(changeAt), saved_(currentServer) {
        currentServer = this;
    }
    ~ChangingFrontEnd() override { currentServer = saved_; }
    bool wait_for_start(SimulationData*, const SimulationSettings*) override { return false; }
    bool exchange_data(SimulationData*) override {
        changed = ++exchanges_ == changeAt_;
        return changed;
    }
    bool changes_pending() override { return false; }
    void end_run() override {}
    void run_without_server(const char*) override {}
    bool run_abandoned() override { return false; }
    bool changed = false;  // the last exchange handed over a change

private:
    const int changeAt_;
    int exchanges_ = 0;
    SimulationServer* saved_;
};

// A change of the front end is evaluated with the bound parameters and their
// checks: at the exchange that hands it over during the run, and by a new
// initialisation when the exchange that ends the initialisation hands it
// over (a change made while the run initialised: it went into the record
// unevaluated once, and the run went on with it unchecked).
TEST_F(SimulateTest, AFrontEndsChangeIsEvaluatedAtTheExchangeThatHandsItOver) {
    const struct {
        int exchange;
        const char* context;  // the line of the step that refuses it
        double time;          // where the run ends
    } cases[] = {{1, "Failed to calculate bound parameters.", 0.0},
                 {3, "Error at communication event.", 0.2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exchange);
        ChangingFrontEnd frontEnd(c.exchange);
        onBoundParameters = [&frontEnd](SimulationData* s, int) {
            // The changed value is refused by the bindings, evaluated after
            // the initial phase.
            if (frontEnd.changed) {
                EXPECT_EQ(s->initial, 0);
                throw static_cast<RecoverableSimulationException*>(
                    new DivisionByZeroSimulationException(1.0, "k", 0.0, "changed"));
            }
        };
        log.clear();
        EXPECT_EQ(run(), 42);
        EXPECT_TRUE(logged(c.context)) << log;
        EXPECT_TRUE(logged("Division by zero, (k) / (changed) evaluates to: 1 / 0")) << log;
        EXPECT_EQ(sim->time, c.time);
    }
}

TEST_F(SimulateTest, UnavailableMethodIsRefused) {
    // The steady-state method is no integrator of the simulation loop.
    settings.method = INTEGRATION_METHOD_KINSOL;
    EXPECT_EQ(run(), 101);
    EXPECT_TRUE(logged("Integration method 'kinsol' is not available in this build."));
}

}  // namespace
