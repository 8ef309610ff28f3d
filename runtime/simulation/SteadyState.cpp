#include "runtime/simulation/SteadyState.h"

#include <kinsol/kinsol.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_spgmr.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "Kernel/c_runtime/UserInterrupt.h"
#include "runtime/equations/EventIteration.h"
#include "runtime/equations/ModelReset.h"
#include "runtime/equations/SundialsContext.h"
#include "runtime/files/NonlinearTolerance.h"
#include "runtime/files/ResultVariables.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/CallbackTrap.h"
#include "runtime/simulation/CommandLine.h"
#include "runtime/simulation/GuardedStep.h"
#include "runtime/simulation/RealTime.h"
#include "runtime/simulation/RunStart.h"
#include "runtime/simulation/ServerHooks.h"
#include "runtime/simulation/fmu/ImportedFmus.h"
#include "runtime/simulation/initialization/ModelInitialization.h"

namespace {

constexpr int KINSOL_DEBUG_PRINT_LEVEL = 2;

// The Krylov dimension of the unpreconditioned SPGMR solve: KINSOL's own
// default for it (10). The generic SPGMR module defaults to 5, which leaves
// stiff systems of more than a handful of states without a usable step.
constexpr int KINSOL_KRYLOV_DIMENSION = 10;

// What the system function needs: the model and the trap that keeps the
// model's exceptions out of KINSOL.
struct SteadyStateProblem {
    SimulationData* sim;
    CallbackTrap trap;
};

// f(u) = der(x) at the states u. A model error or a user interrupt is
// parked (KINSOL stops at the unrecoverable status); a non-finite derivative
// is a recoverable failure, so that KINSOL cannot take a NaN for a small
// residual.
int steadyStateResidual(N_Vector u, N_Vector fval, void* userData) {
    SteadyStateProblem* problem = static_cast<SteadyStateProblem*>(userData);
    SimulationData* sim = problem->sim;
    const size_t n = static_cast<size_t>(sim->nStates);
    bool finite = true;
    const bool evaluated = problem->trap.run([&] {
        checkUserInterrupt();
        std::memcpy(sim->states, N_VGetArrayPointer(u), sizeof(double) * n);
        functionODE();
        double* f = N_VGetArrayPointer(fval);
        std::memcpy(f, sim->statesDerivatives, sizeof(double) * n);
        for (size_t i = 0; i < n; ++i)
            if (!std::isfinite(f[i])) finite = false;
    });
    if (!evaluated) return -1;
    return finite ? 0 : 1;
}

// KINSOL's memory, vectors and linear solver for one solve.
class KinsolSolve {
public:
    KinsolSolve() = default;
    ~KinsolSolve() {
        if (memory != nullptr) KINFree(&memory);
        if (linearSolver != nullptr) SUNLinSolFree(linearSolver);
        for (N_Vector v : {templ, scaling, unknowns})
            if (v != nullptr) N_VDestroy(v);
    }
    KinsolSolve(const KinsolSolve&) = delete;
    KinsolSolve& operator=(const KinsolSolve&) = delete;

    void* memory = nullptr;
    N_Vector templ = nullptr;
    N_Vector scaling = nullptr;
    N_Vector unknowns = nullptr;
    SUNLinearSolver linearSolver = nullptr;
};

// KINSOL's own messages go to the log, never to standard error.
void kinsolMessage(int errorCode, const char* module, const char* function, char* message,
                   void* userData) {
    const SimulationData* sim = static_cast<const SimulationData*>(userData);
    logMessage(sim->sink, errorCode == KIN_WARNING ? LOG_WARNING : LOG_ERROR, LOG_GENERAL, LOG_TIME,
               sim->time, "[%s] %s: %s", module != nullptr ? module : "KINSOL",
               function != nullptr ? function : "", message != nullptr ? message : "");
}

double secondsSince(const WallClockSample& start) {
    WallClockSample now;
    getWallClock(&now);
    return elapsedMilliseconds(&now, &start) * 0.001;
}

// KINSOL's statistics of one solve.
struct SolverCounts {
    long iterations = 0;
    long evaluations = 0;
    bool iterationsKnown = false;
    bool evaluationsKnown = false;
};

// Solves der(x) = 0 from the current states; returns the run's result (0 or
// 100) and leaves the last iterate in the states.
int solveSteadyState(SimulationData* sim, const SimulationSettings& settings,
                     SolverCounts* counts) {
    const sunindextype n = sim->nStates;
    if (n == 0) {
        // Nothing to solve: the model is at rest.
        counts->iterationsKnown = true;
        counts->evaluationsKnown = true;
        return 0;
    }
    SUNContext context = sundialsContext();
    KinsolSolve solve;
    solve.memory = KINCreate(context);
    if (solve.memory == nullptr)
        throw TerminateSimulationException(sim->time, "Initialization failed.",
                                           EXIT_INITIALIZATION_FAILED);
    KINSetErrHandlerFn(solve.memory, kinsolMessage, sim);
    solve.templ = N_VNew_Serial(n, context);
    solve.scaling = N_VNew_Serial(n, context);
    solve.unknowns = N_VNew_Serial(n, context);
    if (solve.templ == nullptr || solve.scaling == nullptr || solve.unknowns == nullptr)
        throw TerminateSimulationException(sim->time, "Failed to allocate KINSOL vectors.",
                                           EXIT_OUT_OF_MEMORY);
    N_VConst(1.0, solve.scaling);
    std::memcpy(N_VGetArrayPointer(solve.unknowns), sim->states,
                sizeof(double) * static_cast<size_t>(n));

    const char* setupFailed = "Failed to setup KINSOL solver";
    checkKinsolSetup(sim, KINSetFuncNormTol(solve.memory, settings.tolerance), setupFailed);
    checkKinsolSetup(sim, KINSetScaledStepTol(solve.memory, settings.tolerance), setupFailed);
    checkKinsolSetup(sim, KINInit(solve.memory, steadyStateResidual, solve.templ), setupFailed);
    if (getVerbosity(LOG_GENERAL) == LOG_DEBUG)
        KINSetPrintLevel(solve.memory, KINSOL_DEBUG_PRINT_LEVEL);
    solve.linearSolver =
        SUNLinSol_SPGMR(solve.templ, SUN_PREC_NONE, KINSOL_KRYLOV_DIMENSION, context);
    checkKinsolSetup(sim, solve.linearSolver == nullptr ? -1 : 0, setupFailed);
    checkKinsolSetup(sim, KINSetLinearSolver(solve.memory, solve.linearSolver, nullptr),
                     setupFailed);
    SteadyStateProblem problem{sim, {}};
    checkKinsolSetup(sim, KINSetUserData(solve.memory, &problem), setupFailed);

    const int flag = KINSol(solve.memory, solve.unknowns, KIN_NONE, solve.scaling, solve.scaling);
    problem.trap.rethrow_if_any();
    int result = 0;
    if (flag != KIN_SUCCESS && flag != KIN_INITIAL_GUESS_OK) {
        logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, LOG_TIME, sim->time,
                   "KINSOL solver failed with error code %s", kinsolFlagName(flag));
        result = EXIT_SYSTEM_FAILURE;
        adviseOnNonlinearTolerance(sim->sink, settings, result, sim->time);
    }
    std::memcpy(sim->states, N_VGetArrayPointer(solve.unknowns),
                sizeof(double) * static_cast<size_t>(n));
    counts->iterationsKnown =
        KINGetNumNonlinSolvIters(solve.memory, &counts->iterations) == KIN_SUCCESS;
    counts->evaluationsKnown =
        KINGetNumFuncEvals(solve.memory, &counts->evaluations) == KIN_SUCCESS;
    return result;
}

// The mode's result file, set up empty (without one when `withFile` is
// false): one point; 0 or the code of a file that could not be set up.
int openResultFile(SimulationData* sim, const SimulationSettings& settings, bool withFile = true) {
    const int code = initializeResultFile(sim, settings,
                                          ResultFileRun{withFile ? resultFileName : std::string(),
                                                        takeUserInterrupt, currentRealTime, 1.0});
    if (code != 0)
        logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, LOG_STARRED_TIME, sim->time,
                   "Failed to allocate result data structures.");
    return code;
}

// After a failure, the result file still gets its header and, when no point
// was written, the point reached (unless it is no number), so that it reads
// back like the file of a simulation that failed there.
void keepPointOfFailure(SimulationData* sim, const SimulationSettings& settings) {
    try {
        writeResultParameters(sim);
        if (writtenOutputPointCount() == 0 && resultValuesFinite())
            emitRightSidePoint(OUTPUT_POINT, sim, settings);
    } catch (const TerminateSimulationException& e) {
        e.log(sim->sink);
    }
}

// One initialisation of the model at the start time: the bound parameters
// and variables with the front end's changes, the initial equations and the
// initial event iteration.
class SteadyStateInitialization : public InitializationPasses {
public:
    // `fileSetUp`: the result file is set up already (a plain run's);
    // otherwise it is set up at the start.
    SteadyStateInitialization(SimulationData* sim, const SimulationSettings* settings,
                              std::vector<int32_t>* rootInfo, bool fileSetUp)
        : sim(sim), settings(settings), rootInfo(rootInfo), fileSetUp(fileSetUp) {}

    void repeat() override {
        // The file takes the parameters of the initialisation that the
        // solve starts from: one after the start sets it up anew (before it
        // there is none).
        if (fileSetUp) setUpResultFile();
    }

    void initialize(bool started) override {
        guardedStep(sim, LOG_TIME, "Calculation of bound parameters failed.",
                    [] { bound_parameters(1); });
        bound_variables();
        // A server run's file, once the front end has started the run and
        // the values it starts from have passed the bound parameters'
        // checks.
        if (started && !fileSetUp) setUpResultFile();
        sim->initial = 1;
        guardedStep(sim, LOG_TIME, "Initialization failed.",
                    [&] { initializeModel(sim, settings->initializationMethod); });
        writeResultParameters(sim);
        fmuFinishInitialization(sim, true, settings->tolerance);

        logMessage(sim->sink, LOG_NORMAL, LOG_GENERAL, LOG_TIME, sim->time,
                   "Checking events at initialization.");
        evaluateZeroCrossings(sim);
        if (!runEventIteration(sim, rootInfo, 0, nullptr))
            throw TerminateSimulationException(
                sim->time, "Initial event iteration didn't converge.", EXIT_EVENT_ITERATION);
        savePreValues(sim);
    }

    void exchanged() override {}

private:
    void setUpResultFile() {
        const int code = openResultFile(sim, *settings);
        if (code != 0) throw TerminateSimulationException(sim->time, "", code);
        fileSetUp = true;
    }

    SimulationData* sim;
    const SimulationSettings* settings;
    std::vector<int32_t>* rootInfo;
    bool fileSetUp;
};

}  // namespace

void checkKinsolSetup(SimulationData* sim, int flag, const char* message) {
    if (flag < 0) throw TerminateSimulationException(sim->time, message, EXIT_SYSTEM_FAILURE);
}

const char* kinsolFlagName(int flag) {
    switch (flag) {
        case KIN_MEM_NULL: return "KIN_MEM_NULL";
        case KIN_ILL_INPUT: return "KIN_ILL_INPUT";
        case KIN_NO_MALLOC: return "KIN_NO_MALLOC";
        case KIN_MEM_FAIL: return "KIN_MEM_FAIL";
        case KIN_LINESEARCH_NONCONV: return "KIN_LINESEARCH_NONCONV";
        case KIN_MAXITER_REACHED: return "KIN_MAXITER_REACHED";
        case KIN_MXNEWT_5X_EXCEEDED: return "KIN_MXNEWT_5X_EXCEEDED";
        case KIN_LINESEARCH_BCFAIL: return "KIN_LINESEARCH_BCFAIL";
        case KIN_LINSOLV_NO_RECOVERY: return "KIN_LINSOLV_NO_RECOVERY";
        case KIN_LINIT_FAIL: return "KIN_LINIT_FAIL";
        case KIN_LSETUP_FAIL: return "KIN_LSETUP_FAIL";
        case KIN_LSOLVE_FAIL: return "KIN_LSOLVE_FAIL";
        case KIN_SYSFUNC_FAIL: return "KIN_SYSFUNC_FAIL";
        case KIN_FIRST_SYSFUNC_ERR: return "KIN_FIRST_SYSFUNC_ERR";
        case KIN_REPTD_SYSFUNC_ERR: return "KIN_REPTD_SYSFUNC_ERR";
        case KIN_STEP_LT_STPTOL: return "KIN_STEP_LT_STPTOL";
        default: return "UNKNOWN";
    }
}

int simulateSteadyState(SimulationData* sim, SimulationSettings* settings) {
    std::vector<int32_t> rootInfo(
        sim->nZeroCrossings > 0 ? static_cast<size_t>(sim->nZeroCrossings) : 0, 1);
    WallClockSample start;
    getWallClock(&start);
    if (sim->nSensitivityParameters > 0) sim->nSensitivityParameters = 0;

    int result = 0;
    try {
        sim->time = settings->start;
        guardedStep(sim, LOG_TIME, "Calculation of bound parameters failed.",
                    [] { bound_parameters(1); });
        logMessage(sim->sink, LOG_VERBOSE, LOG_GENERAL, LOG_TIME, sim->time,
                   "Calculated bound parameters.");
        fmuSetupExperiment(sim, true, settings->tolerance, settings->start,
                           isStopTimeReached(*settings), settings->stop);
        bound_variables();

        const int rc = openResultFile(sim, *settings);
        if (rc != 0) return rc;
        // A server run is set up without its file until the front end
        // starts it (the file is set up first all the same, so that one that
        // cannot be is refused at once).
        const bool waits = runWaitsForStart();
        if (waits) openResultFile(sim, *settings, false);
        SteadyStateInitialization passes(sim, settings, &rootInfo, !waits);
        if (initializeUntilStarted(sim, settings, passes, nullptr) == RunStart::Abandoned) {
            // The program ends before the run was served: it computes,
            // reports and writes nothing (a file at the result's path stays
            // as it was).
            closeResultFile(sim, *settings);
            return EXIT_USER_STOP;
        }
        logMessage(sim->sink, LOG_NORMAL, LOG_GENERAL, LOG_TIME, settings->start,
                   "Starting numerical solver.");

        SolverCounts counts;
        result = solveSteadyState(sim, *settings, &counts);

        forEachFmi2MeInstance(sim, fmi2EnterContinuousTimeMode, "fmi2EnterContinuousTimeMode");
        functionODE();
        sim->evaluatingOutputs = 1;
        functionDAE_output();
        functionDAE_output2();
        sim->discreteMode = 1;
        functionODE();
        sim->discreteMode = 0;
        emitOutputPoint(OUTPUT_POINT, sim, *settings);
        fmuTerminateAll(sim);

        logMessage(sim->sink, LOG_MINIMAL, LOG_GENERAL, LOG_STARRED_TIME, sim->time,
                   "Initialization finished.");
        logMessage(sim->sink, LOG_MINIMAL, LOG_GENERAL, LOG_STARRED_TIME, sim->time,
                   "Simulation took %f seconds.", secondsSince(start));
        if (counts.iterationsKnown)
            logMessage(sim->sink, LOG_MINIMAL, LOG_GENERAL, LOG_STARRED_TIME, sim->time,
                       "Number of non linear solver iterations: %ld", counts.iterations);
        if (counts.evaluationsKnown)
            logMessage(sim->sink, LOG_MINIMAL, LOG_GENERAL, LOG_STARRED_TIME, sim->time,
                       "Number of function evaluations: %ld", counts.evaluations);
    } catch (const TerminateSimulationException& e) {
        result = e.code;
        e.log(sim->sink);
        adviseOnNonlinearTolerance(sim->sink, *settings, e.code, sim->time);
        logMessage(sim->sink, LOG_MINIMAL, LOG_GENERAL, LOG_TIME, sim->time,
                   "Simulation terminated.");
        flushPendingMessagesToSink(sim);
    } catch (RecoverableSimulationException* e) {
        result = e->error_code();
        e->log(sim->sink);
        adviseOnNonlinearTolerance(sim->sink, *settings, result, sim->time);
        delete e;
        logMessage(sim->sink, LOG_MINIMAL, LOG_GENERAL, LOG_TIME, sim->time,
                   "Simulation terminated.");
        flushPendingMessagesToSink(sim);
    } catch (...) {
        // Anything else is for the caller to report; the file is closed with
        // what it has before it passes.
        try {
            closeResultFile(sim, *settings);
        } catch (...) {}
        throw;
    }
    if (result != 0) keepPointOfFailure(sim, *settings);
    const int closed = closeResultFile(sim, *settings);
    return result != 0 ? result : closed;
}
