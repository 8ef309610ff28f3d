#include "runtime/simulation/SimulationLoop.h"

#include <algorithm>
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
#include "runtime/equations/EventData.h"
#include "runtime/equations/EventIteration.h"
#include "runtime/equations/StateSelection.h"
#include "runtime/equations/TimeEvents.h"
#include "runtime/equations/TornSystem.h"
#include "runtime/equations/ZeroCrossings.h"
#include "runtime/files/ResultVariables.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/CommandLine.h"
#include "runtime/simulation/FixedStepSolvers.h"
#include "runtime/simulation/OutputPoints.h"
#include "runtime/simulation/ProgramEntry.h"
#include "runtime/simulation/RealTime.h"
#include "runtime/simulation/SolverInterface.h"
#include "runtime/simulation/ddasrt/DASRTSolver.h"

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

bool hasImportedFmus(const SimulationData* sim) {
    return sim->fmi1Instances.begin != sim->fmi1Instances.end ||
           sim->fmi2MeInstances.begin != sim->fmi2MeInstances.end ||
           sim->fmi2CsInstances.begin != sim->fmi2CsInstances.end;
}

void printPendingText(void*, int level, int subsystem, int timeKind, double time, const char* text) {
    printLogText(level, subsystem, timeKind, time, text);
}

void flushPending(SimulationData* sim) {
    PendingMessageList* list = pendingMessageList(sim);
    if (list == nullptr) return;
    if (sim->sink != nullptr && sim->sink->textCallback != nullptr)
        flushPendingMessages(list, sim->sink->user, sim->sink->textCallback);
    else
        flushPendingMessages(list, nullptr, printPendingText);
}

void clearPending(SimulationData* sim) {
    PendingMessageList* list = pendingMessageList(sim);
    if (list != nullptr) clearPendingMessages(list);
}

double secondsSince(const WallClockSample& start) {
    WallClockSample now;
    getWallClock(&now);
    return elapsedMilliseconds(&now, &start) * 0.001;
}

// The model initialisation of a run: the initial equations with the pre
// values stored for the first event iteration and the reports of mixed
// blocks and initial states.
void initializeModelEquations(SimulationData* sim, int) {
    sim->initPartition.clear_block_flags(BLOCK_FLAG_NOT_CONVERGED);
    sim->odePartition.clear_block_flags(BLOCK_FLAG_NOT_CONVERGED);
    sim->mixedNotConverged = 0;

    sim->discreteMode = 1;
    sim->firstEvaluation = 0;
    initial_function();
    if (optimize_initial_values) {
        throw TerminateSimulationException(
            sim->time, "Optimization of non-fixed initial values is not available in this build.",
            EXIT_INTERNAL_ERROR);
    }
    sim->discreteMode = 0;

    saveall(sim);
    savePreValues(sim);

    if (sim->mixedNotConverged) {
        auto warn = [sim](const EquationPartition& p, int number) {
            for (size_t i = 0; i < p.flagCount; ++i) {
                if ((p.blockFlags[i] & BLOCK_FLAG_NOT_CONVERGED) == 0) continue;
                logMessage(sim->sink, LOG_WARNING, LOG_EVENT, LOG_TIME, sim->time,
                           "[%s:b%zu] Mixed block did not converge during initialization.",
                           partitionName(number), i);
            }
        };
        warn(sim->initPartition, PARTITION_INIT);
        warn(sim->odePartition, PARTITION_ODE);
    }

    LogStream text(sim->sink, LOG_NORMAL, LOG_INIT, LOG_TIME, sim->time);
    text << "Initialization of states:";
    for (int i = 0; i < sim->nStates; ++i)
        text << "\n\t" << (sim->statesNames != nullptr ? sim->statesNames[i] : "?") << " = "
             << sim->states[i];
}

}  // namespace

// ---------------------------------------------------------------------------
// Guarded steps
// ---------------------------------------------------------------------------

namespace {

// Calls one model entry point; anything thrown passes on after the context
// line (format with at most one %s, for context).
template <typename Call>
void guarded(SimulationData* sim, Call&& call, const char* format, const char* context = "") {
    try {
        call();
    } catch (...) {
        logContext(sim, format, context);
        throw;
    }
}

}  // namespace

void initializeBlockStates(SimulationData* sim) {
    guarded(sim, [sim] {
        init_block_states_a(sim);
        init_block_states_b(sim);
        init_block_states_c(sim);
    }, "Failed to initialize block states.%s");
}

void computeBoundParameters(SimulationData* sim) {
    guarded(sim, [] { bound_parameters(1); }, "Failed to calculate bound parameters.%s");
}

void computeBoundVariables(SimulationData* sim) {
    guarded(sim, [] { bound_variables(); }, "Failed to calculate bound variables.%s");
}

void evaluateODE(SimulationData* sim, const char* context) {
    guarded(sim, [] { functionODE(); }, "Failed to evaluate ODE equations at %s.", context);
}

void evaluateOutputs(SimulationData* sim, const char* context) {
    guarded(sim, [] { functionDAE_output(); }, "Failed to evaluate output variables at %s.", context);
}

void evaluateOutputs2(SimulationData* sim, const char* context) {
    guarded(sim, [] { functionDAE_output2(); }, "Failed to evaluate output variables at %s.",
            context);
}

void initializeModelGuarded(SimulationData* sim, int method) {
    guarded(sim, [sim, method] { initializeModelEquations(sim, method); },
            "Error in initialization. Storing results and exiting.%s");
}

bool runEventIterationGuarded(SimulationData* sim, const std::vector<int>* rootInfo, int mode,
                              const char* context, bool* changed) {
    try {
        return runEventIteration(sim, rootInfo, mode, changed);
    } catch (...) {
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
        throw TerminateSimulationException(sim->time, "Mid-simulation event iteration didn't converge.",
                                           EXIT_EVENT_ITERATION);
    resetModelInstance(sim);
    return changed;
}

void timeEventTriggered(SimulationData* sim) {
    if (sim->inEventHandling) return;
    sim->inEventHandling = 1;
    if (timeEventQueue().pop_due(sim->time))
        logMessage(sim->sink, LOG_VERBOSE, LOG_EVENT, LOG_TIME, sim->time, "Time event triggered.");
}

std::string eventCausesText(const EventCauses& causes) {
    const std::pair<bool, const char*> names[] = {
        {causes.zeroCrossing, "zero crossing"},     {causes.timeEvent, "time event"},
        {causes.communication, "communication"},    {causes.reachedStopTime, "reached StopTime"},
        {causes.externalEvent, "external event"},   {causes.inputChanged, "input changed"}};
    std::string text;
    for (const auto& n : names) {
        if (!n.first) continue;
        if (!text.empty()) text += ", ";
        text += n.second;
    }
    return text;
}

bool evaluateAcceptedStep(SimulationData* sim, int* terminated) {
    clearPending(sim);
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

int simulate(SimulationData* sim, SimulationSettings* settings, SolverInterface* solver) {
    std::vector<int> rootInfo(sim->nZeroCrossings > 0 ? static_cast<size_t>(sim->nZeroCrossings) : 0,
                              ROOT_NONE);
    WallClockSample integrationStart;
    getWallClock(&integrationStart);
    sim->inEventHandling = 0;
    SteadyStateDetector detector(settings->tolerance, sim->nStates, sim->statesNominal);

    int code = setUpOutputGrid(sim, settings);
    if (code != 0) return code;
    const bool hasStop = isStopTimeReached(*settings);
    const double interval = settings->stepSize;

    // Communication pacing.
    const double rate = settings->communicationRate;
    bool paceByWallClock = false;
    WallClockSample lastCommunication;
    if (rate > 0.0) {
        if (settings->syncWithRealTime && interval > 1.0 / rate) {
            logMessage(sim->sink, LOG_WARNING, LOG_GENERAL, LOG_NO_TIME, 0.0,
                       "Communication rate %f is too large for the given step size, using the "
                       "highest possible rate %f instead.",
                       rate, 1.0 / interval);
        } else {
            paceByWallClock = true;
            getWallClock(&lastCommunication);
        }
    }

    if (settings->maxStepSize <= 0.0 ||
        (settings->syncWithRealTime && settings->maxStepSize > interval))
        settings->maxStepSize = interval;

    code = solver->initialize();
    if (code != 0) return code;

    const bool footer = ttyFooterEnabled() && hasStop;
    sim->time = settings->start;

    int result = 0;
    // Steps that finish a run: a failure of their own is logged, and its code
    // counts only when the run ended without one.
    auto keepCode = [&result](int c) {
        if (result == 0) result = c;
    };
    auto closing = [&](auto&& step) {
        try {
            step();
        } catch (const TerminateSimulationException& e) {
            e.log(sim->sink);
            keepCode(e.code);
        } catch (RecoverableSimulationException* e) {
            e->log(sim->sink);
            keepCode(e->error_code());
            delete e;
        }
    };
    bool started = false;
    // Whether anything was computed after the initial output point.
    bool computedSinceFirstPoint = false;
    try {
        int rc = initializeRealTimeSync(*settings, sim);
        if (rc != 0) throw TerminateSimulationException(sim->time, "", rc);

        initializeBlockStates(sim);
        computeBoundParameters(sim);
        logMessage(sim->sink, LOG_VERBOSE, LOG_GENERAL, LOG_TIME, sim->time,
                   "Calculated bound parameters.");
        after_bound_parameters_hook();
        computeBoundVariables(sim);

        rc = initializeResultFile(sim, *settings,
                                  ResultFileRun{resultFileName, takeUserInterrupt, currentRealTime});
        if (rc != 0) {
            logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, LOG_STARRED_TIME, sim->time,
                       "Failed to allocate result data structures.");
            finishRealTimeSync(sim);
            return rc;
        }

        int again = 0;
        do {
            again = waitForSimulationStart();
            started = true;
            if (takeUserInterrupt(sim)) throw TerminateSimulationException(sim->time, "", EXIT_USER_STOP);
            if (again == 1 && hasImportedFmus(sim))
                throw TerminateSimulationException(
                    sim->time, "Cannot do repeated initialization due to presence of imported FMUs.",
                    EXIT_FMU_DISCARD);

            WallClockSample initializationStart;
            getWallClock(&initializationStart);
            computeBoundParameters(sim);
            computeBoundVariables(sim);
            if (step_event_check(sim)) step_event_handler(sim);
            selectDynamicStatesAtStart(sim);
            sim->initial = 1;
            sim->eventPhase = 0;
            saveall(sim);

            if (!settings->continueSimulation)
                initializeModelGuarded(sim, settings->initializationMethod);
            computeBoundVariables(sim);

            writeResultParameters(sim);

            logMessage(sim->sink, LOG_NORMAL, LOG_GENERAL, LOG_TIME, sim->time,
                       "Checking events at initialization.");
            evaluateZeroCrossings(sim);
            sim->inEventHandling = 1;
            if (!runEventIterationGuarded(sim, &rootInfo, 0, "initial", nullptr))
                throw TerminateSimulationException(sim->time,
                                                   "Initial event iteration didn't converge.", EXIT_EVENT_ITERATION);

            resetModelInstance(sim);
            logMessage(sim->sink, LOG_NORMAL, LOG_GENERAL, LOG_TIME, settings->start,
                       "Starting numerical solver.");
            getWallClock(&integrationStart);

            evaluateODE(sim, "initialization");
            sim->evaluatingOutputs = 1;
            evaluateOutputs(sim, "initialization");
            evaluateOutputs2(sim, "initialization");
            sim->evaluatingOutputs = 0;
            sim->inEventHandling = 0;

            if (sim->terminateRequested)
                throw TerminateSimulationException(
                    sim->time, sim->terminateMessage != nullptr ? sim->terminateMessage : "", EXIT_TERMINATED);

            resetRealTimeBase(sim->time);
            emitOutputPoint(OUTPUT_POINT, sim, *settings);
            savePreValues(sim);
            solver->start();
            synchronizeWithServer(1, 1);
            collectInitializationViolations(sim);
            sim->initial = 0;

            logMessage(sim->sink, LOG_NORMAL, LOG_INIT, LOG_STARRED_TIME, sim->time,
                       "Initialization took %f seconds.", secondsSince(initializationStart));
        } while (again == 1);

        logMessage(sim->sink, LOG_MINIMAL, LOG_GENERAL, LOG_STARRED_TIME, sim->time,
                   "Initialization finished.");
        resetRealTimeBase(sim->time);
        WallClockSample lastSizeRefresh;
        WallClockSample lastRedraw;
        getWallClock(&lastSizeRefresh);
        getWallClock(&lastRedraw);
        bool fileSizeKnown = false;
        int64_t fileSize = 0;
        if (footer)
            drawTtyFooter(settings->start, settings->stop, sim->time,
                          static_cast<size_t>(sim->nEvents), fileSizeKnown,
                          static_cast<size_t>(fileSize));

        int stepMode = SOLVER_MODE_FIRST;
        int noProgress = 0;
        int lastStatus = 0;
        TimeEventQueue& queue = timeEventQueue();
        while (true) {
            // Stop time.
            if ((hasStop && !(sim->time < settings->stop)) ||
                almostEqual(sim->time, settings->stop, settings->comparisonEpsilon)) {
                sim->terminal = 1;
                if (lastStatus == SOLVER_STEP_ROOT || queue.pop_due(sim->time) ||
                    sim->finalEventRequested) {
                    sim->inEventHandling = 1;
                    computedSinceFirstPoint = true;
                    rootInformation(solver, lastStatus, rootInfo);
                    if (!runEventIterationGuarded(sim, &rootInfo, 0, "stop time", nullptr))
                        throw TerminateSimulationException(
                            sim->time, "Final event iteration didn't converge.", EXIT_EVENT_ITERATION);
                    sim->evaluatingOutputs = 1;
                    evaluateOutputs(sim, "stop time");
                    evaluateOutputs2(sim, "stop time");
                    sim->evaluatingOutputs = 0;
                    sim->inEventHandling = 0;
                }
                result = 0;
                break;
            }

            if (footer) {
                WallClockSample now;
                getWallClock(&now);
                if (elapsedMilliseconds(&now, &lastSizeRefresh) > 1000.0) {
                    fileSizeKnown = getResultFileSize(&fileSize);
                    lastSizeRefresh = now;
                }
                if (elapsedMilliseconds(&now, &lastRedraw) > 25.0) {
                    drawTtyFooter(settings->start, settings->stop, sim->time,
                                  static_cast<size_t>(sim->nEvents), fileSizeKnown,
                                  static_cast<size_t>(fileSize));
                    lastRedraw = now;
                }
            }

            if (step_event_check(sim)) {
                logMessage(sim->sink, LOG_VERBOSE, LOG_DYNAMIC_STATE_SELECTION, LOG_TIME, sim->time,
                           "Handling step event.");
                sim->nStepEvents += 1;
                step_event_handler(sim);
                stepMode = SOLVER_MODE_RESTART;
            }

            const double t0 = sim->time;
            double gridTarget = 0.0;
            double gridPoint = 0.0;
            double target = nextOutputPoint(t0, lastOutputTime(), &gridTarget, &gridPoint, *settings);
            if (t0 + scaledTimeTolerance(t0, settings->comparisonEpsilon) > gridPoint)
                emitOutputPoint(OUTPUT_POINT, sim, *settings);
            const double tstop = solverStopTime(&t0, &target, *settings);

            const int status = solver->step(target, stepMode, tstop);
            computedSinceFirstPoint = true;
            clearPending(sim);

            if (sim->time > t0) {
                noProgress = 0;
            } else {
                if (status != SOLVER_STEP_ROOT)
                    throw TerminateSimulationException(
                        sim->time,
                        "Unexpected solver status when integration was unable to move forward in "
                        "time after an event.",
                        EXIT_INTERNAL_ERROR);
                noProgress += 1;
                if (noProgress > 13)
                    throw TerminateSimulationException(
                        sim->time,
                        "Giving up due to zero crossing triggering too many times immediately "
                        "after an event.",
                        EXIT_EVENT_ITERATION);
            }

            sim->evaluatingOutputs = 1;
            evaluateODE(sim, "accepted step");
            evaluateOutputs(sim, "accepted step");
            evaluateOutputs2(sim, "accepted step");
            sim->evaluatingOutputs = 0;

            EventCauses causes;
            if (sim->terminateRequested)
                throw TerminateSimulationException(
                    sim->time, sim->terminateMessage != nullptr ? sim->terminateMessage : "", EXIT_TERMINATED);

            if (settings->syncWithRealTime) waitForRealTime(sim, settings->syncWithRealTimeScale);

            bool communicate = true;
            if (paceByWallClock) {
                WallClockSample now;
                getWallClock(&now);
                communicate = elapsedMilliseconds(&now, &lastCommunication) > 1000.0 / rate;
                if (communicate) lastCommunication = now;
            }
            if (communicate && synchronizeWithServer(1, 1)) {
                causes.communication = true;
                handleCommunicationEvent(sim);
                logMessage(sim->sink, LOG_VERBOSE, LOG_COMMUNICATION, LOG_TIME, sim->time,
                           "Re initializing solver due to external parameter change.");
            }

            causes.zeroCrossing = status == SOLVER_STEP_ROOT;
            causes.timeEvent = queue.pop_due(sim->time);
            causes.reachedStopTime = hasStop && sim->time >= settings->stop;
            causes.inputChanged = detectInputChangeEvents(sim);

            if (causes.any()) {
                lastStatus = status;
                emitOutputPoint(OUTPUT_EVENT_POINT, sim, *settings);
                timeEventTriggered(sim);
                rootInformation(solver, status, rootInfo);
                // The causes text is built only when it is logged: a long
                // one would take a heap block at every event.
                if (logFilterPasses(LOG_VERBOSE, LOG_EVENT))
                    logMessage(sim->sink, LOG_VERBOSE, LOG_EVENT, LOG_TIME, sim->time,
                               "Event iteration triggered by: %s", eventCausesText(causes).c_str());
                queue.pop_due(sim->time);
                const bool changed = handleEvent(sim, rootInfo);
                emitRightSidePoint(status != SOLVER_STEP_REACHED_TOUT ? OUTPUT_EVENT_POINT
                                                                      : OUTPUT_POINT,
                                   sim, *settings);
                stepMode = (changed || (!queue.empty() && queue.next() < tstop))
                               ? SOLVER_MODE_RESTART
                               : SOLVER_MODE_CONTINUE;
            } else {
                lastStatus = status;
                emitOutputPoint(status == SOLVER_STEP_REACHED_TOUT ? OUTPUT_POINT
                                                                   : OUTPUT_INTERNAL_STEP,
                                sim, *settings);
                stepMode = SOLVER_MODE_CONTINUE;
            }

            if (sim->terminateRequested)
                throw TerminateSimulationException(
                    sim->time, sim->terminateMessage != nullptr ? sim->terminateMessage : "", EXIT_TERMINATED);
            if (settings->stopAtSteadyState && detector.check(sim->statesDerivatives))
                throw TerminateSimulationException(sim->time, "", EXIT_STEADY_STATE);
        }
    } catch (const TerminateSimulationException& e) {
        result = e.code;
        closing([&] { writeResultParameters(sim); });
        if (e.code != 0) {
            flushPending(sim);
            e.log(sim->sink);
        }
    } catch (RecoverableSimulationException* e) {
        result = e->error_code();
        closing([&] { writeResultParameters(sim); });
        if (e->error_code() != 0) {
            flushPending(sim);
            e->log(sim->sink);
        }
        delete e;
    } catch (...) {
        // Anything else is for the caller's guard to report; the results
        // computed so far are written and the file closed before it passes.
        if (footer) resetTtyFooter();
        try {
            writeResultParameters(sim);
        } catch (...) {
        }
        try {
            closeResultFile(sim, *settings);
        } catch (...) {
        }
        finishRealTimeSync(sim);
        throw;
    }

    if (footer) resetTtyFooter();
    const char* outcome = "Unsuccessful simulation termination.";
    switch (result) {
        case EXIT_OK: outcome = "Simulation stopped."; break;
        case EXIT_TERMINATED: outcome = "Simulation terminated."; break;
        case EXIT_STEADY_STATE: outcome = "Simulation reached steady state."; break;
        case EXIT_USER_STOP: outcome = "Simulation stopped by user."; break;
        default: break;
    }
    logMessage(sim->sink, LOG_MINIMAL, LOG_GENERAL, LOG_TIME, sim->time, "%s", outcome);
    logMessage(sim->sink, LOG_MINIMAL, LOG_GENERAL, LOG_STARRED_TIME, sim->time,
               "Integration took %f seconds.", secondsSince(integrationStart));
    logMessage(sim->sink, LOG_MINIMAL, LOG_GENERAL, LOG_STARRED_TIME, sim->time,
               "Total number of function evaluations: %ld",
               static_cast<long>(sim->nFunctionEvaluations));
    logMessage(sim->sink, LOG_MINIMAL, LOG_GENERAL, LOG_STARRED_TIME, sim->time,
               "Total number of events: %ld", static_cast<long>(sim->nEvents));
    logMessage(sim->sink, LOG_MINIMAL, LOG_GENERAL, LOG_STARRED_TIME, sim->time,
               "Total number of step events (dynamic state switches): %ld",
               static_cast<long>(sim->nStepEvents));
    if (settings->outputAllSteps) {
        logMessage(sim->sink, LOG_NORMAL, LOG_GENERAL, LOG_STARRED_TIME, sim->time,
                   "Max step size: %g", sim->maxStepSize);
        logMessage(sim->sink, LOG_NORMAL, LOG_GENERAL, LOG_STARRED_TIME, sim->time,
                   "Min step size: %g", sim->minStepSize);
    }

    // Whatever ended the run, the results computed so far are written and the
    // file is closed.
    // The point at which the run ended, unless nothing was computed after the
    // initial point (a stop time equal to the start time writes one point).
    if (computedSinceFirstPoint || lastOutputTime() < sim->time)
        closing([&] { emitRightSidePoint(OUTPUT_POINT, sim, *settings); });
    closing([&] { keepCode(closeResultFile(sim, *settings)); });

    if (started) synchronizeWithServer(1, 1);
    if (settings->stopAtSteadyState && !detector.reached())
        logMessage(sim->sink, LOG_WARNING, LOG_GENERAL, LOG_TIME, sim->time, "Did not reach steady state.");
    finishRealTimeSync(sim);
    return result;
}

Integrator createIntegrator(SimulationData* sim, SimulationSettings* settings) {
    Integrator integrator;
    switch (settings->method) {
        case INTEGRATION_METHOD_DASSL:
            integrator.solver.reset(new DASRTSolver(sim, settings));
            return integrator;
        case INTEGRATION_METHOD_EXPLICIT_EULER:
            integrator.rule.reset(new ExplicitEulerStateUpdateFcn(sim));
            break;
        case INTEGRATION_METHOD_HEUNS_METHOD: integrator.rule.reset(new HeunStateUpdateFcn(sim)); break;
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
