#include "runtime/simulation/SimulationLoop.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <sstream>

#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/NumericUtilities.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "Kernel/c_runtime/UserInterrupt.h"
#include "runtime/equations/EventIteration.h"
#include "runtime/equations/ModelReset.h"
#include "runtime/equations/StateSelection.h"
#include "runtime/equations/TimeEvents.h"
#include "runtime/equations/MinMaxChecks.h"
#include "runtime/equations/ZeroCrossings.h"
#include "runtime/files/NonlinearTolerance.h"
#include "runtime/files/ResultVariables.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/ChatterDetector.h"
#include "runtime/simulation/CommandLine.h"
#include "runtime/simulation/OutputPoints.h"
#include "runtime/simulation/RealTime.h"
#include "runtime/simulation/RunStart.h"
#include "runtime/simulation/ServerHooks.h"
#include "runtime/simulation/fmu/ImportedFmus.h"
#include "runtime/simulation/initialization/ModelInitialization.h"
#include "runtime/simulation/integrators/FixedStepSolvers.h"
#include "runtime/simulation/integrators/SolverInterface.h"
#include "runtime/simulation/integrators/cvodes/CVODESSolver.h"
#include "runtime/simulation/integrators/ddasrt/DASRTSolver.h"
#include "runtime/simulation/integrators/lsodar/LSODARSolver.h"

namespace {

// Logs one context line (normal, general, at the current time).
void logContext(SimulationData* sim, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

void logContext(SimulationData* sim, const char* format, ...) {
    char text[LOG_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    logText(sim->sink, LOG_NORMAL, LOG_GENERAL, LOG_TIME, sim->time, text);
}

// Name of the generated function through which the exception in flight
// passed, or null.
const char* failingFunctionOfCurrentException() {
    try {
        throw;
    } catch (RecoverableSimulationException* e) {
        return e != nullptr ? e->failingFunction : nullptr;
    } catch (const TerminateSimulationException& e) {
        return e.failingFunction;
    } catch (...) {
        return nullptr;
    }
}

double secondsSince(const WallClockSample& start) {
    WallClockSample now;
    getWallClock(&now);
    return elapsedMilliseconds(&now, &start) * 0.001;
}

}  // namespace

// ---------------------------------------------------------------------------
// Guarded steps
// ---------------------------------------------------------------------------

namespace {

// Calls one model entry point; anything thrown passes on after the context
// line (format with at most one %s, for context), a user interrupt without.
template <typename Call>
void guarded(SimulationData* sim, Call&& call, const char* format, const char* context = "") {
    try {
        call();
    } catch (...) {
        if (!currentExceptionIsUserInterrupt()) logContext(sim, format, context);
        throw;
    }
}

}  // namespace

void initializeBlockStates(SimulationData* sim) {
    guarded(
        sim,
        [sim] {
            init_block_states_a(sim);
            init_block_states_b(sim);
            init_block_states_c(sim);
        },
        "Failed to initialize block states.%s");
}

void computeBoundParameters(SimulationData* sim) {
    guarded(
        sim, [] { bound_parameters(1); }, "Failed to calculate bound parameters.%s");
}

void computeBoundVariables(SimulationData* sim) {
    guarded(
        sim, [] { bound_variables(); }, "Failed to calculate bound variables.%s");
}

void evaluateODE(SimulationData* sim, const char* context) {
    guarded(
        sim, [] { functionODE(); }, "Failed to evaluate ODE equations at %s.", context);
}

void evaluateOutputs(SimulationData* sim, const char* context) {
    guarded(
        sim, [] { functionDAE_output(); }, "Failed to evaluate output variables at %s.", context);
}

void evaluateOutputs2(SimulationData* sim, const char* context) {
    guarded(
        sim, [] { functionDAE_output2(); }, "Failed to evaluate output variables at %s.", context);
}

void initializeModelGuarded(SimulationData* sim, int method) {
    guarded(
        sim, [sim, method] { initializeModel(sim, method); },
        "Error in initialization. Storing results and exiting.%s");
}

bool runEventIterationGuarded(SimulationData* sim, const std::vector<int>* rootInfo, int mode,
                              const char* context, bool* changed) {
    try {
        return runEventIteration(sim, rootInfo, mode, changed);
    } catch (...) {
        if (currentExceptionIsUserInterrupt()) throw;
        const char* name = failingFunctionOfCurrentException();
        const std::string where = context != nullptr ? std::string(" ") + context : std::string();
        if (name != nullptr)
            logContext(sim, "Error in %s during%s event iteration.", name, where.c_str());
        else
            logContext(sim, "Error during%s event iteration.", where.c_str());
        throw;
    }
}

void handleCommunicationEvent(SimulationData* sim) {
    try {
        reevaluateModel(sim);
    } catch (...) {
        if (currentExceptionIsUserInterrupt()) throw;
        const char* name = failingFunctionOfCurrentException();
        if (name != nullptr)
            logContext(sim, "Error in %s at communication event.", name);
        else
            logContext(sim, "Error at communication event.");
        throw;
    }
}

bool handleEvent(SimulationData* sim, const std::vector<int>& rootInfo) {
    sim->nEvents += 1;
    reportZeroCrossings(sim, rootInfo.data());
    bool changed = false;
    if (!runEventIterationGuarded(sim, &rootInfo, 0, nullptr, &changed))
        throw TerminateSimulationException(
            sim->time, "Mid-simulation event iteration didn't converge.", EXIT_EVENT_ITERATION);
    resetModelInstance(sim);
    return changed;
}

void timeEventTriggered(SimulationData* sim, bool timeEventDue) {
    if (sim->inEventHandling) return;
    sim->inEventHandling = 1;
    if (timeEventDue)
        logMessage(sim->sink, LOG_VERBOSE, LOG_EVENT, LOG_TIME, sim->time, "Time event triggered.");
}

std::string eventCausesText(const EventCauses& causes) {
    const std::pair<bool, const char*> names[] = {
        {causes.zeroCrossing, "zero crossing"},   {causes.timeEvent, "time event"},
        {causes.communication, "communication"},  {causes.reachedStopTime, "reached StopTime"},
        {causes.externalEvent, "external event"}, {causes.inputChanged, "input changed"}};
    std::string text;
    for (const auto& n : names) {
        if (!n.first) continue;
        if (!text.empty()) text += ", ";
        text += n.second;
    }
    return text;
}

bool evaluateAcceptedStep(SimulationData* sim, int* terminated) {
    clearPendingMessagesOf(sim);
    try {
        sim->evaluatingOutputs = 1;
        functionODE();
        functionDAE_output();
        functionDAE_output2();
        sim->evaluatingOutputs = 0;
    } catch (RecoverableSimulationException* e) {
        sim->evaluatingOutputs = 0;
        if (e->error_code() == EXIT_ASSERTION)
            logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, LOG_TIME, sim->time, "%s",
                       e->message().c_str());
        delete e;
        return false;
    } catch (const TerminateSimulationException& e) {
        sim->evaluatingOutputs = 0;
        if (e.failingFunction != nullptr)
            logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, LOG_TIME, sim->time,
                       "Error in %s during accepted step: %s", e.failingFunction,
                       e.full_message().c_str());
        else
            logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, LOG_TIME, sim->time,
                       "Error during accepted step: %s", e.full_message().c_str());
        return false;
    }
    if (sim->terminateRequested) {
        logMessage(sim->sink, LOG_MINIMAL, LOG_TERMINATE, LOG_TIME, sim->time, "%s",
                   sim->terminateMessage != nullptr ? sim->terminateMessage : "");
        *terminated = 1;
        return true;
    }
    *terminated = 0;
    return true;
}

// ---------------------------------------------------------------------------
// The simulation loop
// ---------------------------------------------------------------------------

namespace {

// The root information of an event: the integrator's for a step that ended
// at a root, none triggered otherwise (the integrator's information describes
// its last root, which a later time event must not report again).
void rootInformation(SolverInterface* solver, int status, std::vector<int>& rootInfo) {
    if (status == SOLVER_STEP_ROOT)
        solver->get_root_info(rootInfo);
    else
        std::fill(rootInfo.begin(), rootInfo.end(), ROOT_NONE);
}

// Output grid of the run; returns 0 or the result code after logging.
int setUpOutputGrid(SimulationData* sim, SimulationSettings* settings) {
    const bool hasStop = isStopTimeReached(*settings);
    const double span = settings->stop - settings->start;
    double interval = settings->stepSize;
    if (settings->outputSteps > 0) {
        if (!hasStop) {
            logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0.0,
                       "Cannot use Number of intervals with infinite stop time, use interval "
                       "length/step size instead.");
            return EXIT_INVALID_SETTINGS;
        }
        interval = span / settings->outputSteps;
    } else if (settings->outputSteps < 0) {
        if (sim->nStates > 0) {
            settings->outputAllSteps = 1;
            interval = hasStop ? span / 1000.0 : 0.001;
        } else if (hasStop) {
            logMessage(sim->sink, LOG_WARNING, LOG_GENERAL, LOG_NO_TIME, 0.0,
                       "Output intervals was set to all solver steps but model contains no "
                       "states, using 1000 output intervals instead.");
            settings->outputSteps = 1000;
            interval = span / 1000.0;
        } else {
            logMessage(sim->sink, LOG_WARNING, LOG_GENERAL, LOG_NO_TIME, 0.0,
                       "Output intervals was set to all solver steps but model contains no "
                       "states, using 0.001 output intervals instead.");
            interval = 0.001;
        }
    } else if (interval == 0.0) {
        interval = 0.001;
    }
    // A run that has anywhere to go needs a positive, finite interval; a stop
    // time equal to the start time writes its one point whatever the grid.
    if (!(interval > 0.0 && std::isfinite(interval)) && !(hasStop && span == 0.0)) {
        logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0.0,
                   "Invalid output interval: %g", interval);
        return EXIT_INVALID_SETTINGS;
    }
    settings->stepSize = interval;
    return EXIT_OK;
}

}  // namespace

namespace {

// What one run of the loop carries from one step to the next.
struct LoopState {
    LoopState(SimulationData* sim, SimulationSettings* settings, SolverInterface* solver)
        : sim(sim), settings(settings), solver(solver),
          rootInfo(sim->nZeroCrossings > 0 ? static_cast<size_t>(sim->nZeroCrossings) : 0,
                   ROOT_NONE),
          detector(settings->tolerance, sim->nStates, sim->statesNominal),
          chatter(sim->nZeroCrossings) {}

    SimulationData* sim;
    SimulationSettings* settings;
    SolverInterface* solver;
    std::vector<int> rootInfo;
    SteadyStateDetector detector;
    ChatterDetector chatter;
    WallClockSample integrationStart{};
    bool hasStop = false;
    double interval = 0.0;
    // Communication pacing by the wall clock.
    double rate = 0.0;
    bool paceByWallClock = false;
    WallClockSample lastCommunication{};
    // The progress footer of a terminal.
    bool footer = false;
    WallClockSample lastSizeRefresh{};
    WallClockSample lastRedraw{};
    bool fileSizeKnown = false;
    int64_t fileSize = 0;
    // Stepping.
    int stepMode = SOLVER_MODE_FIRST;
    int noProgress = 0;
    int lastStatus = 0;
    // The run waited for its start at least once.
    bool started = false;
    // The run's result file is set up: at once in a plain run, at its start
    // in a server run (until then it has none).
    bool resultFileSetUp = false;
    // The program ended the run while it waited for its first start: it
    // never ran, and nobody stopped it.
    bool abandoned = false;
    // Anything was computed after the initial output point.
    bool computedSinceFirstPoint = false;
    int result = EXIT_OK;
    // The time at which a termination with a time ended the run (the last
    // row of a run stopped by the output-point limit, which the integrator
    // may have passed), else NaN: the run ended at the current time.
    double terminationTime = NAN;

    // The time at which the run ended, as its outcome and statistics say.
    double end_time() const { return std::isnan(terminationTime) ? sim->time : terminationTime; }

    // The code of a finishing step counts only when the run ended without one.
    void keep_code(int code) {
        if (result == EXIT_OK) result = code;
    }
    // Runs a finishing step; a failure of its own is logged and its code kept.
    template <typename Step>
    void finishing(Step&& step) {
        try {
            step();
        } catch (const TerminateSimulationException& e) {
            e.log(sim->sink);
            keep_code(e.code);
        } catch (RecoverableSimulationException* e) {
            e->log(sim->sink);
            keep_code(e->error_code());
            delete e;
        }
    }
};

[[noreturn]] void throwTerminateRequest(const SimulationData* sim) {
    throw TerminateSimulationException(
        sim->time, sim->terminateMessage != nullptr ? sim->terminateMessage : "", EXIT_TERMINATED);
}

// Output grid, communication pacing, step size limit and the integrator's
// set-up; 0 or the code of a run that cannot start.
int setUpRun(LoopState& run) {
    SimulationData* sim = run.sim;
    SimulationSettings* settings = run.settings;
    getWallClock(&run.integrationStart);
    sim->inEventHandling = 0;

    int code = setUpOutputGrid(sim, settings);
    if (code != EXIT_OK) return code;
    run.hasStop = isStopTimeReached(*settings);
    run.interval = settings->stepSize;

    run.rate = settings->communicationRate;
    if (run.rate > 0.0) {
        if (settings->syncWithRealTime && run.interval > 1.0 / run.rate) {
            logMessage(sim->sink, LOG_WARNING, LOG_GENERAL, LOG_NO_TIME, 0.0,
                       "Communication rate %f is too large for the given step size, using the "
                       "highest possible rate %f instead.",
                       run.rate, 1.0 / run.interval);
        } else {
            run.paceByWallClock = true;
            getWallClock(&run.lastCommunication);
        }
    }

    if (settings->maxStepSize <= 0.0 ||
        (settings->syncWithRealTime && settings->maxStepSize > run.interval))
        settings->maxStepSize = run.interval;

    // An integrator that follows the tolerance cannot start from one that is
    // not a positive finite number.
    if (run.solver->uses_tolerance() && !checkTolerance(sim, settings->tolerance))
        return EXIT_INVALID_SETTINGS;

    code = run.solver->initialize();
    if (code != EXIT_OK) return code;

    run.footer = ttyFooterEnabled() && run.hasStop;
    sim->time = settings->start;
    return EXIT_OK;
}

// The output points of the grid from the start to the stop time, which a
// run writes at the least (events add theirs); 0 when there is no stop time
// or every step is an output point.
double gridPoints(const LoopState& run) {
    if (!run.hasStop || run.settings->outputAllSteps) return 0.0;
    // A span of whole intervals may divide to just below their number.
    const double intervals = (run.settings->stop - run.settings->start) / run.interval;
    return std::floor(intervals + std::max(1e-9, 4.0 * DBL_EPSILON * intervals)) + 1.0;
}

// The run's result file, set up empty (without one when `withFile` is
// false); 0 or the code of a result file that could not be set up.
int openResultFile(LoopState& run, bool withFile = true) {
    SimulationData* sim = run.sim;
    const int code =
        initializeResultFile(sim, *run.settings,
                             ResultFileRun{withFile ? resultFileName : std::string(),
                                           takeUserInterrupt, currentRealTime, gridPoints(run)});
    if (code != EXIT_OK)
        logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, LOG_STARRED_TIME, sim->time,
                   "Failed to allocate result data structures.");
    run.resultFileSetUp = withFile && code == EXIT_OK;
    return code;
}

// Real-time synchronisation, bound parameters and variables, and the result
// file; 0, or the code of a result file that could not be set up.
int openRun(LoopState& run) {
    SimulationData* sim = run.sim;
    int code = initializeRealTimeSync(*run.settings, sim);
    if (code != EXIT_OK) throw TerminateSimulationException(sim->time, "", code);

    initializeBlockStates(sim);
    computeBoundParameters(sim);
    logMessage(sim->sink, LOG_VERBOSE, LOG_GENERAL, LOG_TIME, sim->time,
               "Calculated bound parameters.");
    after_bound_parameters_hook();
    fmuSetupExperiment(sim, run.solver->uses_tolerance(), run.settings->tolerance,
                       run.settings->start, run.hasStop, run.settings->stop);
    computeBoundVariables(sim);
    code = openResultFile(run);
    // A server run is set up without its file until the front end starts
    // it: the file at its path stays as it was when the run ends before
    // (stopped, or a value refused at the start). The file is set up all the
    // same first, so that one that cannot be is refused at once.
    if (code != EXIT_OK || !runWaitsForStart()) return code;
    return openResultFile(run, false);
}

// One initialisation of the model up to the first output point and the start
// of the integrator.
class LoopInitialization : public InitializationPasses {
public:
    explicit LoopInitialization(LoopState& run) : run(run) {}

    void repeat() override {
        // The parameters and the first point that the file takes are those
        // of the initialisation that the run starts from: one after the
        // start sets the file up anew (before it there is none). A run that
        // continues an earlier one keeps what its file holds.
        if (run.resultFileSetUp && !run.settings->continueSimulation) setUpResultFile();
    }

    void initialize(bool started) override {
        SimulationData* sim = run.sim;
        SimulationSettings* settings = run.settings;
        getWallClock(&initializationStart);
        computeBoundParameters(sim);
        computeBoundVariables(sim);
        // A server run's file, once the front end has started the run and
        // the values it starts from have passed the bound parameters'
        // checks.
        if (started && !run.resultFileSetUp) setUpResultFile();
        if (step_event_check(sim)) step_event_handler(sim);
        selectDynamicStatesAtStart(sim);
        sim->initial = 1;
        sim->eventPhase = 0;
        saveall(sim);

        if (!settings->continueSimulation)
            initializeModelGuarded(sim, settings->initializationMethod);
        computeBoundVariables(sim);
        fmuFinishInitialization(sim, run.solver->uses_tolerance(), settings->tolerance);
        if (!settings->continueSimulation && sim->fmi2CsInstances.begin != sim->fmi2CsInstances.end)
            initializeModelGuarded(sim, settings->initializationMethod);

        writeResultParameters(sim);

        logMessage(sim->sink, LOG_NORMAL, LOG_GENERAL, LOG_TIME, sim->time,
                   "Checking events at initialization.");
        evaluateZeroCrossings(sim);
        sim->inEventHandling = 1;
        if (!runEventIterationGuarded(sim, &run.rootInfo, 0, "initial", nullptr))
            throw TerminateSimulationException(
                sim->time, "Initial event iteration didn't converge.", EXIT_EVENT_ITERATION);

        resetModelInstance(sim);
        logMessage(sim->sink, LOG_NORMAL, LOG_GENERAL, LOG_TIME, settings->start,
                   "Starting numerical solver.");
        getWallClock(&run.integrationStart);
        forEachFmi2MeInstance(sim, fmi2EnterContinuousTimeMode, "fmi2EnterContinuousTimeMode");

        evaluateODE(sim, "initialization");
        sim->evaluatingOutputs = 1;
        evaluateOutputs(sim, "initialization");
        evaluateOutputs2(sim, "initialization");
        sim->evaluatingOutputs = 0;
        sim->inEventHandling = 0;

        if (sim->terminateRequested) throwTerminateRequest(sim);

        resetRealTimeBase(sim->time);
        emitOutputPoint(OUTPUT_POINT, sim, *settings);
        savePreValues(sim);
        run.solver->start();
    }

    void exchanged() override {
        SimulationData* sim = run.sim;
        collectInitializationViolations(sim);
        sim->initial = 0;
        logMessage(sim->sink, LOG_NORMAL, LOG_INIT, LOG_STARRED_TIME, sim->time,
                   "Initialization took %f seconds.", secondsSince(initializationStart));
    }

private:
    void setUpResultFile() {
        const int code = openResultFile(run);
        if (code != EXIT_OK) throw TerminateSimulationException(run.sim->time, "", code);
    }

    LoopState& run;
    WallClockSample initializationStart{};
};

// The model's initialisation up to the first output point and the start of
// the integrator, repeated while the front end asks for it.
void initializeRun(LoopState& run) {
    SimulationData* sim = run.sim;
    SimulationSettings* settings = run.settings;
    LoopInitialization passes(run);
    if (initializeUntilStarted(sim, settings, passes, &run.started) == RunStart::Abandoned) {
        run.abandoned = true;
        throw TerminateSimulationException(sim->time, "", EXIT_USER_STOP);
    }

    logMessage(sim->sink, LOG_MINIMAL, LOG_GENERAL, LOG_STARRED_TIME, sim->time,
               "Initialization finished.");
    resetRealTimeBase(sim->time);
    getWallClock(&run.lastSizeRefresh);
    getWallClock(&run.lastRedraw);
    if (run.footer)
        drawTtyFooter(settings->start, settings->stop, sim->time, static_cast<size_t>(sim->nEvents),
                      run.fileSizeKnown, static_cast<size_t>(run.fileSize));
}

// True once the stop time is reached, after the final event iteration when
// the run ends at an event.
bool reachedStopTime(LoopState& run) {
    SimulationData* sim = run.sim;
    const SimulationSettings* settings = run.settings;
    if (!((run.hasStop && !(sim->time < settings->stop)) ||
          almostEqual(sim->time, settings->stop, settings->comparisonEpsilon)))
        return false;
    fmuTerminateAll(sim);
    sim->terminal = 1;
    if (run.lastStatus == SOLVER_STEP_ROOT || timeEventQueue().pop_due(sim->time) ||
        sim->finalEventRequested) {
        sim->inEventHandling = 1;
        run.computedSinceFirstPoint = true;
        rootInformation(run.solver, run.lastStatus, run.rootInfo);
        if (!runEventIterationGuarded(sim, &run.rootInfo, 0, "stop time", nullptr))
            throw TerminateSimulationException(sim->time, "Final event iteration didn't converge.",
                                               EXIT_EVENT_ITERATION);
        sim->evaluatingOutputs = 1;
        evaluateOutputs(sim, "stop time");
        evaluateOutputs2(sim, "stop time");
        sim->evaluatingOutputs = 0;
        sim->inEventHandling = 0;
    }
    run.result = EXIT_OK;
    return true;
}

void refreshFooter(LoopState& run) {
    if (!run.footer) return;
    WallClockSample now;
    getWallClock(&now);
    if (elapsedMilliseconds(&now, &run.lastSizeRefresh) > 1000.0) {
        run.fileSizeKnown = getResultFileSize(&run.fileSize);
        run.lastSizeRefresh = now;
    }
    if (elapsedMilliseconds(&now, &run.lastRedraw) > 25.0) {
        drawTtyFooter(run.settings->start, run.settings->stop, run.sim->time,
                      static_cast<size_t>(run.sim->nEvents), run.fileSizeKnown,
                      static_cast<size_t>(run.fileSize));
        run.lastRedraw = now;
    }
}

// One integrator step towards the next output point or time event, and the
// model evaluated at the accepted point. Returns the integrator's status;
// *tstop receives the stop time the integrator was given.
int integrateStep(LoopState& run, double* tstop) {
    SimulationData* sim = run.sim;
    const SimulationSettings& settings = *run.settings;
    if (step_event_check(sim)) {
        logMessage(sim->sink, LOG_VERBOSE, LOG_DYNAMIC_STATE_SELECTION, LOG_TIME, sim->time,
                   "Handling step event.");
        sim->nStepEvents += 1;
        step_event_handler(sim);
        run.stepMode = SOLVER_MODE_RESTART;
    }

    const double t0 = sim->time;
    double gridTarget = 0.0;
    double gridPoint = 0.0;
    double target = nextOutputPoint(t0, lastOutputTime(), &gridTarget, &gridPoint, settings);
    if (t0 + outputGridTolerance(t0, settings) > gridPoint)
        emitOutputPoint(OUTPUT_POINT, sim, settings);
    *tstop = solverStopTime(&t0, &target, settings);

    const int status = run.solver->step(target, run.stepMode, *tstop);
    run.computedSinceFirstPoint = true;
    clearPendingMessagesOf(sim);

    if (sim->time > t0) {
        run.noProgress = 0;
    } else {
        if (status != SOLVER_STEP_ROOT)
            throw TerminateSimulationException(
                sim->time,
                "Unexpected solver status when integration was unable to move forward in time "
                "after an event.",
                EXIT_INTERNAL_ERROR);
        run.noProgress += 1;
        if (run.noProgress > 13)
            throw TerminateSimulationException(
                sim->time,
                "Giving up due to zero crossing triggering too many times immediately after an "
                "event.",
                EXIT_EVENT_ITERATION);
    }

    sim->evaluatingOutputs = 1;
    evaluateODE(sim, "accepted step");
    evaluateOutputs(sim, "accepted step");
    evaluateOutputs2(sim, "accepted step");
    sim->evaluatingOutputs = 0;
    // An imported FMU may ask for an event at the accepted point.
    clearImportedFmuEvent();
    forEachFmi1Instance(sim, fmiCompletedIntegratorStep, "fmiCompletedIntegratorStep");
    forEachFmi2MeInstance(sim, fmi2CompletedIntegratorStep, "fmi2CompletedIntegratorStep");
    if (sim->terminateRequested) throwTerminateRequest(sim);
    return status;
}

// Whether the front end is due a communication point now.
bool communicationDue(LoopState& run) {
    if (!run.paceByWallClock) return true;
    WallClockSample now;
    getWallClock(&now);
    const bool due = elapsedMilliseconds(&now, &run.lastCommunication) > 1000.0 / run.rate;
    if (due) run.lastCommunication = now;
    return due;
}

// After an accepted step: real-time pacing, communication with the front end,
// the events at the new point, the output and the step mode of the next step.
void completeStep(LoopState& run, int status, double tstop) {
    SimulationData* sim = run.sim;
    const SimulationSettings& settings = *run.settings;
    if (settings.syncWithRealTime) waitForRealTime(sim, settings.syncWithRealTimeScale);

    EventCauses causes;
    causes.externalEvent = importedFmuEventRequested();
    if (communicationDue(run) && synchronizeWithServer(sim, 1, 1)) {
        causes.communication = true;
        handleCommunicationEvent(sim);
        logMessage(sim->sink, LOG_VERBOSE, LOG_COMMUNICATION, LOG_TIME, sim->time,
                   "Re initializing solver due to external parameter change.");
    }

    TimeEventQueue& queue = timeEventQueue();
    causes.zeroCrossing = status == SOLVER_STEP_ROOT;
    causes.timeEvent = queue.pop_due(sim->time);
    causes.reachedStopTime = run.hasStop && sim->time >= settings.stop;
    causes.inputChanged = detectInputChangeEvents(sim);

    run.lastStatus = status;
    if (causes.any()) {
        emitOutputPoint(OUTPUT_EVENT_POINT, sim, settings);
        timeEventTriggered(sim, causes.timeEvent);
        forEachFmi2MeInstance(sim, fmi2EnterEventMode, "fmi2EnterEventMode");
        rootInformation(run.solver, status, run.rootInfo);
        // The causes text is built only when it is logged: a long one would
        // take a heap block at every event.
        if (logFilterPasses(LOG_VERBOSE, LOG_EVENT))
            logMessage(sim->sink, LOG_VERBOSE, LOG_EVENT, LOG_TIME, sim->time,
                       "Event iteration triggered by: %s", eventCausesText(causes).c_str());
        const bool changed = handleEvent(sim, run.rootInfo);
        emitRightSidePoint(status != SOLVER_STEP_REACHED_TOUT ? OUTPUT_EVENT_POINT : OUTPUT_POINT,
                           sim, settings);
        // A zero crossing that triggers far more often than any sound run
        // lets it ends the run, with the event handled.
        run.chatter.check(sim, run.rootInfo);
        forEachFmi2MeInstance(sim, fmi2EnterContinuousTimeMode, "fmi2EnterContinuousTimeMode");
        run.stepMode = (changed || (!queue.empty() && queue.next() < tstop)) ? SOLVER_MODE_RESTART
                                                                             : SOLVER_MODE_CONTINUE;
    } else {
        emitOutputPoint(status == SOLVER_STEP_REACHED_TOUT ? OUTPUT_POINT : OUTPUT_INTERNAL_STEP,
                        sim, settings);
        run.stepMode = SOLVER_MODE_CONTINUE;
    }

    if (sim->terminateRequested) throwTerminateRequest(sim);
    if (settings.stopAtSteadyState && run.detector.check(sim->statesDerivatives))
        throw TerminateSimulationException(sim->time, "", EXIT_STEADY_STATE);
}

void logStatistics(const LoopState& run) {
    SimulationData* sim = run.sim;
    const double end = run.end_time();
    const char* outcome = "Unsuccessful simulation termination.";
    switch (run.result) {
        case EXIT_OK: outcome = "Simulation stopped."; break;
        case EXIT_TERMINATED: outcome = "Simulation terminated."; break;
        case EXIT_STEADY_STATE: outcome = "Simulation reached steady state."; break;
        case EXIT_USER_STOP: outcome = "Simulation stopped by user."; break;
        default: break;
    }
    logMessage(sim->sink, LOG_MINIMAL, LOG_GENERAL, LOG_TIME, end, "%s", outcome);
    logMessage(sim->sink, LOG_MINIMAL, LOG_GENERAL, LOG_STARRED_TIME, end,
               "Integration took %f seconds.", secondsSince(run.integrationStart));
    logMessage(sim->sink, LOG_MINIMAL, LOG_GENERAL, LOG_STARRED_TIME, end,
               "Total number of function evaluations: %ld",
               static_cast<long>(sim->nFunctionEvaluations));
    logMessage(sim->sink, LOG_MINIMAL, LOG_GENERAL, LOG_STARRED_TIME, end,
               "Total number of events: %ld", static_cast<long>(sim->nEvents));
    logMessage(sim->sink, LOG_MINIMAL, LOG_GENERAL, LOG_STARRED_TIME, end,
               "Total number of step events (dynamic state switches): %ld",
               static_cast<long>(sim->nStepEvents));
    if (run.settings->outputAllSteps) {
        logMessage(sim->sink, LOG_NORMAL, LOG_GENERAL, LOG_STARRED_TIME, end,
                   "Max step size: %g", sim->maxStepSize);
        logMessage(sim->sink, LOG_NORMAL, LOG_GENERAL, LOG_STARRED_TIME, end,
                   "Min step size: %g", sim->minStepSize);
    }
}

// How far a run got before it ended.
enum class RunEnding {
    NoResultFile,  // the result file could not be set up
    Escaped,       // an exception the loop does not handle passes to the caller
    Finished       // ended by the stop time, a termination or a failure
};

// The one closing path of a run: whatever ended it, the results computed so
// far are written and the file closed.
void closeRun(LoopState& run, RunEnding ending) {
    SimulationData* sim = run.sim;
    if (ending != RunEnding::NoResultFile) {
        if (run.footer) resetTtyFooter();
        if (ending == RunEnding::Escaped) {
            try {
                writeResultParameters(sim);
            } catch (...) {}
            try {
                closeResultFile(sim, *run.settings);
            } catch (...) {}
        } else if (run.abandoned) {
            // No outcome and no statistics of a run that never ran.
            run.finishing([&] { closeResultFile(sim, *run.settings); });
        } else {
            // A run that would end on a point that is no number fails there;
            // one that failed already ends its file with the last point that
            // is one.
            if (run.result == EXIT_OK) run.finishing([&] { requireFiniteResultValues(sim); });
            logStatistics(run);
            // The point at which the run ended, unless nothing was computed
            // after the initial point (a stop time equal to the start time
            // writes one point).
            const bool endPoint = run.computedSinceFirstPoint || lastOutputTime() < sim->time;
            if (endPoint && (run.result == EXIT_OK || resultValuesFinite()))
                run.finishing([&] { emitRightSidePoint(OUTPUT_POINT, sim, *run.settings); });
            run.finishing([&] { run.keep_code(closeResultFile(sim, *run.settings)); });
            if (run.started) synchronizeWithServer(sim, 1, 1);
            if (run.settings->stopAtSteadyState && !run.detector.reached())
                logMessage(sim->sink, LOG_WARNING, LOG_GENERAL, LOG_TIME, sim->time,
                           "Did not reach steady state.");
        }
    }
    finishRealTimeSync(sim);
}

}  // namespace

int simulate(SimulationData* sim, SimulationSettings* settings, SolverInterface* solver) {
    LoopState run(sim, settings, solver);
    const int code = setUpRun(run);
    if (code != EXIT_OK) return code;
    try {
        run.result = openRun(run);
        if (run.result != EXIT_OK) {
            closeRun(run, RunEnding::NoResultFile);
            return run.result;
        }
        initializeRun(run);
        while (!reachedStopTime(run)) {
            refreshFooter(run);
            double tstop = 0.0;
            const int status = integrateStep(run, &tstop);
            completeStep(run, status, tstop);
        }
    } catch (const TerminateSimulationException& e) {
        run.result = e.code;
        if (e.timeKind == LOG_TIME) run.terminationTime = e.time;
        // A run that never started writes nothing: the file at its path
        // stays as it was.
        if (!run.abandoned) run.finishing([&] { writeResultParameters(sim); });
        if (e.code != EXIT_OK) {
            flushPendingMessagesToSink(sim);
            e.log(sim->sink);
            adviseOnNonlinearTolerance(sim->sink, *settings, e.code, sim->time);
        }
    } catch (RecoverableSimulationException* e) {
        run.result = e->error_code();
        run.finishing([&] { writeResultParameters(sim); });
        if (e->error_code() != EXIT_OK) {
            flushPendingMessagesToSink(sim);
            e->log(sim->sink);
            adviseOnNonlinearTolerance(sim->sink, *settings, e->error_code(), sim->time);
        }
        delete e;
    } catch (...) {
        // Anything else is for the caller's guard to report.
        closeRun(run, RunEnding::Escaped);
        throw;
    }
    closeRun(run, RunEnding::Finished);
    return run.result;
}

Integrator createIntegrator(SimulationData* sim, SimulationSettings* settings) {
    Integrator integrator;
    switch (settings->method) {
        case INTEGRATION_METHOD_DASSL:
            integrator.solver.reset(new DASRTSolver(sim, settings));
            return integrator;
        case INTEGRATION_METHOD_CVODES:
            integrator.solver.reset(new CVODESSolver(sim, settings));
            return integrator;
        case INTEGRATION_METHOD_LSODAR:
            integrator.solver.reset(new LSODARSolver(sim, settings));
            return integrator;
        case INTEGRATION_METHOD_EXPLICIT_EULER:
            integrator.rule.reset(new ExplicitEulerStateUpdateFcn(sim));
            break;
        case INTEGRATION_METHOD_HEUNS_METHOD:
            integrator.rule.reset(new HeunStateUpdateFcn(sim));
            break;
        case INTEGRATION_METHOD_RK4: integrator.rule.reset(new RK4StateUpdateFcn(sim)); break;
        default: return integrator;
    }
    integrator.solver.reset(new FixedStepSolver(sim, integrator.rule.get(), settings));
    return integrator;
}

int simulateWithMethod(SimulationData* sim, SimulationSettings* settings) {
    Integrator integrator = createIntegrator(sim, settings);
    if (!integrator.solver) {
        logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0.0,
                   "Integration method '%s' is not available in this build.",
                   integrationMethodName(settings->method));
        return EXIT_INTERNAL_ERROR;
    }
    return simulate(sim, settings, integrator.solver.get());
}
