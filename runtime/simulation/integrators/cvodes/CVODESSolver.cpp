#include "runtime/simulation/integrators/cvodes/CVODESSolver.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include <cvodes/cvodes.h>
#include <sunlinsol/sunlinsol_band.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_band.h>
#include <sunmatrix/sunmatrix_dense.h>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/NumericUtilities.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "Kernel/c_runtime/UserInterrupt.h"
#include "runtime/equations/SundialsContext.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/initialization/ModelInitialization.h"
#include "runtime/simulation/integrators/IntegratorCallbacks.h"

namespace {

// Steps a call may take when the settings set no limit, and at most.
constexpr uint64_t kStepsPerCall = 500;

// A parameter smaller than this in magnitude is scaled, and perturbed, as
// one of magnitude 1.
constexpr double kSmallestParameterScale = 1e-13;

CVODESSolver& solverOf(void* userData) {
    return *static_cast<CVODESSolver*>(userData);
}

// CVODES's status of a model callback: 0, 1 for a recoverable failure, -1
// for one it cannot recover from.
int statusOf(ParkedError parked) {
    switch (parked) {
        case ParkedError::Recoverable: return 1;
        case ParkedError::Termination: return -1;
        default: return 0;
    }
}

// A model evaluation inside a CVODES callback, of which no exception may
// pass through CVODES's C frames: simulation exceptions are parked in the
// CVODES holder, anything else in the solver; the result is the callback's
// status.
template <typename Call>
int evaluateForCvodes(CVODESSolver& solver, Call&& call) {
    try {
        return statusOf(parkError(cvodesErrorHolder(), call));
    } catch (...) {
        solver.park_foreign_exception(std::current_exception());
        return -1;
    }
}

int cvodesRhs(sunrealtype t, N_Vector yy, N_Vector ydot, void* userData) {
    CVODESSolver& solver = solverOf(userData);
    SimulationData* s = solver.simulation();
    ModelPointGuard guard(s);
    s->states = N_VGetArrayPointer(yy);
    s->statesDerivatives = N_VGetArrayPointer(ydot);
    s->time = t;
    // A corrector iterate that is no number (after a derivative that was
    // none) is not evaluated: the model's equation systems would fail on it
    // only after all their retries, and CVODES would shrink the step for
    // that failure as for a corrector that does not converge. The
    // derivatives that are no number fail the corrector at once.
    if (!allFinite(s->states, s->nStates)) {
        std::fill(s->statesDerivatives, s->statesDerivatives + s->nStates,
                  std::numeric_limits<double>::quiet_NaN());
        return 0;
    }
    return evaluateForCvodes(solver, [&] {
        solver.apply_sensitivity_parameters();
        functionODE();
    });
}

int cvodesRoots(sunrealtype t, N_Vector yy, sunrealtype* gout, void* userData) {
    CVODESSolver& solver = solverOf(userData);
    double time = t;
    return evaluateForCvodes(solver, [&] {
        solver.apply_sensitivity_parameters();
        zero_crossing_function(&time, N_VGetArrayPointer(yy), gout);
    });
}

void setBandElement(void* matrix, int row, int column, double value) {
    SUNMatrix J = static_cast<SUNMatrix>(matrix);
    SM_ELEMENT_B(J, row - 1, column - 1) = value;
}

// Errors of the model's routine are parked like those of the other
// callbacks; CVODES then fails the linear solver set-up.
int cvodesBandJacobian(sunrealtype t, N_Vector yy, N_Vector fy, SUNMatrix J, void* userData,
                       N_Vector, N_Vector, N_Vector) {
    CVODESSolver& solver = solverOf(userData);
    SimulationData* s = solver.simulation();
    ModelPointGuard guard(s);
    s->states = N_VGetArrayPointer(yy);
    s->statesDerivatives = N_VGetArrayPointer(fy);
    s->time = t;
    const int status = evaluateForCvodes(solver, [&] { analytic_jacobian(J, setBandElement, 10); });
    return status == 0 ? 0 : -1;
}

// The dense Jacobian by forward difference quotients, without the vector
// CVODES would create at every call. Column j takes the increment
// max(sqrt(U) max(|y_j|, 1 / W_j), s0 / W_j), s0 = 1000 |h| U N ||f|| (or 1
// for f = 0), with the error weights W: CVODES's own increment, but never
// below sqrt(U) times the state's tolerance 1 / W_j. Without that floor a
// state at 0 is moved by s0 / W_j alone, which for the small steps after a
// start or an event is far below the roundoff of a right-hand side that
// cancels large terms (a model at rest): its column is then rounding noise,
// orders of magnitude off, and a Newton iteration on it converges to a wrong
// step that the error test does not see.
int cvodesDifferenceJacobian(sunrealtype t, N_Vector yy, N_Vector fy, SUNMatrix J, void* userData,
                             N_Vector weights, N_Vector ftemp, N_Vector) {
    CVODESSolver& solver = solverOf(userData);
    void* memory = solver.cvodes_memory();
    double h = 0.0;
    if (CVodeGetCurrentStep(memory, &h) != CV_SUCCESS ||
        CVodeGetErrWeights(memory, weights) != CV_SUCCESS)
        return -1;
    const sunindextype n = N_VGetLength(yy);
    double* y = N_VGetArrayPointer(yy);
    const double* f = N_VGetArrayPointer(fy);
    const double* w = N_VGetArrayPointer(weights);
    const double* g = N_VGetArrayPointer(ftemp);
    const double fnorm = N_VWrmsNorm(fy, weights);
    const double minIncrement =
        fnorm != 0.0 ? 1000.0 * std::fabs(h) * DBL_EPSILON * static_cast<double>(n) * fnorm : 1.0;
    const double srur = std::sqrt(DBL_EPSILON);
    for (sunindextype j = 0; j < n; ++j) {
        const double yj = y[j];
        const double increment =
            std::max(srur * std::max(std::fabs(yj), 1.0 / w[j]), minIncrement / w[j]);
        y[j] = yj + increment;
        const int status = cvodesRhs(t, yy, ftemp, userData);
        y[j] = yj;
        if (status != 0) return status;
        double* column = SM_COLUMN_D(J, j);
        const double inverse = 1.0 / increment;
        for (sunindextype i = 0; i < n; ++i) column[i] = (g[i] - f[i]) * inverse;
    }
    return 0;
}

// CVODES's own messages go to the log: its warnings as warnings, the end of
// a step budget (which the wrapper handles) as a detail, the rest as errors.
void cvodesMessage(int errorCode, const char* module, const char* function, char* message,
                   void* userData) {
    // A run the user stopped ends without the failure CVODES reports for it.
    if (userInterruptRaised()) return;
    const SimulationData* s = solverOf(userData).simulation();
    int level = LOG_ERROR;
    if (errorCode == CV_WARNING) level = LOG_WARNING;
    if (errorCode == CV_TOO_MUCH_WORK) level = LOG_VERBOSE;
    logMessage(s->sink, level, LOG_GENERAL, LOG_TIME, s->time, "[%s] %s: %s",
               module != nullptr ? module : "CVODES", function != nullptr ? function : "",
               message != nullptr ? message : "");
}

void logError(const SimulationData* s, int timeKind, const char* text) {
    logMessage(s->sink, LOG_ERROR, LOG_GENERAL, timeKind, s->time, "%s", text);
}

}  // namespace

CVODESSolver::CVODESSolver(SimulationData* sim, SimulationSettings* settings)
    : SolverInterface(sim, settings) {
    N = sim->nStates;
    NG = sim->nZeroCrossings;
    NS = sim->nSensitivityParameters > 0 ? sim->nSensitivityParameters : 0;
    taskMode = CV_NORMAL;
    SUNContext context = sundialsContext();
    memory = CVodeCreate(CV_BDF, context);
    if (memory != nullptr) {
        CVodeSetUserData(memory, this);
        CVodeSetErrHandlerFn(memory, cvodesMessage, this);
    }
    absoluteTolerances = N_VNew_Serial(N, context);
    y = N_VMake_Serial(N, sim->states, context);
    if (NG > 0) rootsFound.assign(NG, 0);
    if (NS > 0) {
        pbar.assign(NS, 1.0);
        // One vector per sensitivity parameter over its state-sensitivity array.
        sensitivityStorage.assign(static_cast<size_t>(NS) * static_cast<size_t>(N), 0.0);
        sensitivityColumns.assign(NS, nullptr);
        sensitivityVectors.assign(NS, nullptr);
        for (int k = 0; k < NS; ++k) {
            sensitivityColumns[k] = sensitivityStorage.data() + static_cast<size_t>(k) * N;
            sensitivityVectors[k] = N_VMake_Serial(N, sensitivityColumns[k], context);
        }
        yS = sensitivityVectors.data();
    }
}

CVODESSolver::~CVODESSolver() {
    if (NS > 0) {
        for (N_Vector v : sensitivityVectors)
            if (v != nullptr) N_VDestroy(v);
        if (sim->sensitivityParameterValues == sensitivityValues.data()) {
            sim->sensitivityParameterValues = nullptr;
            sim->sensitivityParameterIndices = nullptr;
            sim->stateSensitivities = nullptr;
        }
    }
    if (y != nullptr) N_VDestroy(y);
    if (absoluteTolerances != nullptr) N_VDestroy(absoluteTolerances);
    CVodeFree(&memory);
    if (linearSolver != nullptr) SUNLinSolFree(linearSolver);
    if (matrix != nullptr) SUNMatDestroy(matrix);
}

int CVODESSolver::initialize() {
    SimulationData* s = sim;
    taskMode = CV_NORMAL;
    relativeTolerance = settings->tolerance;
    if (absoluteTolerances != nullptr)
        computeAbsoluteTolerances(s, settings->tolerance, N_VGetArrayPointer(absoluteTolerances));
    sensitivityWarningGiven = false;

    if (memory == nullptr || y == nullptr || absoluteTolerances == nullptr ||
        CVodeInit(memory, cvodesRhs, settings->start, y) != CV_SUCCESS) {
        logError(s, LOG_STARRED_TIME, "Failed to allocate CVODES workspace.");
        return EXIT_OUT_OF_MEMORY;
    }
    if (CVodeSVtolerances(memory, relativeTolerance, absoluteTolerances) != CV_SUCCESS)
        logError(s, LOG_STARRED_TIME, "Failed to setup tolerances for CVODES.");

    SUNContext context = sundialsContext();
    if (analytic_jacobian_available) {
        matrix = SUNBandMatrix(N, s->jacobianUpperBandwidth, s->jacobianLowerBandwidth, context);
        linearSolver = matrix != nullptr ? SUNLinSol_Band(y, matrix, context) : nullptr;
    } else {
        matrix = SUNDenseMatrix(N, N, context);
        linearSolver = matrix != nullptr ? SUNLinSol_Dense(y, matrix, context) : nullptr;
    }
    if (linearSolver == nullptr ||
        CVodeSetLinearSolver(memory, linearSolver, matrix) != CVLS_SUCCESS) {
        logError(s, LOG_STARRED_TIME, "Failed to install CVODES solver.");
        return EXIT_SYSTEM_FAILURE;
    }
    if (CVodeSetMaxStep(memory, std::max(settings->maxStepSize, 0.0)) != CV_SUCCESS) {
        logError(s, LOG_STARRED_TIME, "Failed to setup maximum step size.");
        return EXIT_SYSTEM_FAILURE;
    }
    if (settings->outputAllSteps) taskMode = CV_ONE_STEP;
    if (NG > 0) {
        if (CVodeRootInit(memory, NG, cvodesRoots) != CV_SUCCESS) {
            logError(s, LOG_STARRED_TIME, "Failed to initilize zero crossing detection.");
            return EXIT_SYSTEM_FAILURE;
        }
        std::fill(rootsFound.begin(), rootsFound.end(), 0);
    }
    if (analytic_jacobian_available) {
        if (CVodeSetJacFn(memory, cvodesBandJacobian) != CVLS_SUCCESS) {
            logError(s, LOG_STARRED_TIME,
                     "Failed to configure CVODES to use analytic ODE Jacobian.");
            return EXIT_SYSTEM_FAILURE;
        }
        logMessage(s->sink, LOG_NORMAL, LOG_GENERAL, LOG_STARRED_TIME, s->time,
                   "CVODES configured to use analytic ODE Jacobian.");
    } else if (CVodeSetJacFn(memory, cvodesDifferenceJacobian) != CVLS_SUCCESS) {
        logError(s, LOG_STARRED_TIME, "Failed to install CVODES solver.");
        return EXIT_SYSTEM_FAILURE;
    }
    if (NS > 0) {
        logMessage(s->sink, LOG_VERBOSE, LOG_GENERAL, LOG_STARRED_TIME, s->time,
                   "Setting up sensitivity analysis for %d parameters.", NS);
        sensitivityValues.assign(NS, 0.0);
        sensitivityIndices.assign(NS, 0);
        std::fill(sensitivityStorage.begin(), sensitivityStorage.end(), 0.0);
        s->sensitivityParameterValues = sensitivityValues.data();
        s->sensitivityParameterIndices = sensitivityIndices.data();
        s->stateSensitivities = sensitivityColumns.data();
        int k = 0;
        for (int p = 0; p < s->nParameters && k < NS; ++p) {
            if (s->parameterFlags == nullptr || static_cast<signed char>(s->parameterFlags[p]) <= 0)
                continue;
            sensitivityIndices[k] = p;
            const double scale = std::fabs(s->parameters[p]);
            pbar[k] = scale < kSmallestParameterScale ? 1.0 : scale;
            ++k;
        }
        bool ok = k == NS;
        for (N_Vector v : sensitivityVectors) ok = ok && v != nullptr;
        ok = ok && CVodeSensInit(memory, NS, CV_SIMULTANEOUS, nullptr, yS) == CV_SUCCESS;
        ok = ok && CVodeSetSensParams(memory, sensitivityValues.data(), pbar.data(), nullptr) ==
                       CV_SUCCESS;
        // The limit of 10 sensitivity corrector iterations applies to the
        // staggered corrector only; the simultaneous one iterates states and
        // sensitivities together under the states' limit. This SUNDIALS
        // refuses the call for the simultaneous corrector (and reports it
        // past the error handler), so it is not made.
        ok = ok && CVodeSensEEtolerances(memory) == CV_SUCCESS;
        if (!ok) {
            logError(s, LOG_STARRED_TIME, "Failed to setup sensitivity analysis.");
            return EXIT_SYSTEM_FAILURE;
        }
    }
    if (isStopTimeReached(*settings) && CVodeSetStopTime(memory, settings->stop) != CV_SUCCESS) {
        logError(s, LOG_STARRED_TIME, "Failed to set solver stop time.");
        return EXIT_SYSTEM_FAILURE;
    }
    return 0;
}

void CVODESSolver::apply_sensitivity_parameters() {
    if (NS <= 0) return;
    SimulationData* s = sim;
    for (int k = 0; k < NS; ++k) s->parameters[sensitivityIndices[k]] = sensitivityValues[k];
    bound_parameters(0);
    bound_variables();
}

void CVODESSolver::start() {
    if (NS <= 0) return;
    try {
        compute_initial_sensitivities();
    } catch (...) {
        logError(sim, LOG_STARRED_TIME, "Error in initialization. Storing results and exiting.");
        throw;
    }
}

// The initial sensitivities by forward differences of the initialisation:
// each parameter in turn is moved by one unit in the last place of its
// scale (its magnitude, or 1 for one of magnitude below 1e-13, so that a
// parameter of value 0 moves too), the model is initialised again, and the
// change of the states over the change of the parameter is its column.
void CVODESSolver::compute_initial_sensitivities() {
    SimulationData* s = sim;
    ModelSnapshot snapshot(INTEGRATOR_VALUES);
    snapshot.take(s);
    const std::vector<double> initialStates(s->states, s->states + N);
    struct InitialFlag {
        SimulationData* s;
        int saved;
        ~InitialFlag() { s->initial = saved; }
    } initialFlag{s, s->initial};
    s->initial = 1;
    auto readParameters = [&] {
        for (int k = 0; k < NS; ++k) sensitivityValues[k] = s->parameters[sensitivityIndices[k]];
    };
    const double epsilon = settings->comparisonEpsilon;
    for (int k = 0; k < NS; ++k) {
        readParameters();
        const double a = sensitivityValues[k];
        const double scale = std::fabs(a) < kSmallestParameterScale ? 1.0 : std::fabs(a);
        const double delta = (a + scale * epsilon) - a;
        sensitivityValues[k] = a + delta;
        apply_sensitivity_parameters();
        initializeModel(s, settings->initializationMethod);
        double* column = sensitivityColumns[k];
        for (int i = 0; i < N; ++i) column[i] = (s->states[i] - initialStates[i]) / delta;
        snapshot.put_back(s);
    }
    // The last parameter is restored as well, so that the run goes on with
    // the values it was initialised with.
    readParameters();
    apply_sensitivity_parameters();
}

int CVODESSolver::step(double tout, int mode, double tstop) {
    SimulationData* s = sim;
    const double t0 = s->time;
    const bool restart = mode == SOLVER_MODE_FIRST || mode == SOLVER_MODE_RESTART;
    // A point that is no number is refused at once: integrated, it fails
    // only after every retry of the step size and of the model's own
    // equation systems.
    refuseInvalidStart(s, "CVODES");
    if (restart) {
        if (CVodeReInit(memory, t0, y) != CV_SUCCESS) {
            logError(s, LOG_TIME, "Failed to reinit after event.");
            failIntegration(s, "Failed to re-init after event.", EXIT_SYSTEM_FAILURE);
        }
        // The first step starts the sensitivities from the initial ones of
        // start() (CVODES took zeros when it was set up); a restart goes on
        // from those of the event.
        if (NS > 0 && CVodeSensReInit(memory, CV_SIMULTANEOUS, yS) != CV_SUCCESS)
            failIntegration(s, "Failed to retrieve sensitivity result.", EXIT_SYSTEM_FAILURE);
        if (mode == SOLVER_MODE_RESTART && NS > 0) {
            if (!sensitivityWarningGiven && s->initial == 0 &&
                s->time != s->numericSettings->startTime) {
                sensitivityWarningGiven = true;
                logMessage(s->sink, LOG_WARNING, LOG_GENERAL, LOG_TIME, s->time,
                           "An event occurred while performing sensitivity analysis. This may "
                           "produce incorrect results depending on your model. Further similar "
                           "warnings will not be displayed.");
            }
        }
    }
    if (CVodeSetStopTime(memory, tstop) != CV_SUCCESS)
        logError(s, LOG_TIME, "Failed to set solver stop time.");
    CVodeSetMaxStep(memory,
                    settings->maxStepSize > 0.0 ? settings->maxStepSize : (tstop - t0) * 0.25);

    uint64_t budget = kStepsPerCall;
    if (settings->maxInternalSteps != 0) {
        const uint64_t limit = static_cast<uint64_t>(settings->maxInternalSteps);
        if (stepsGranted >= limit)
            failIntegration(
                s,
                "Attempt to continue integration when maximum number of internal steps were "
                "already taken.",
                EXIT_INTERNAL_ERROR);
        budget = std::min(limit - stepsGranted, kStepsPerCall);
        stepsGranted += budget;
    }
    if (CVodeSetMaxNumSteps(memory, static_cast<long>(budget)) != CV_SUCCESS)
        failIntegration(s, "Failed to setup maximum number of internal steps.",
                        EXIT_SYSTEM_FAILURE);

    cvodesErrorHolder().clear();
    foreignException = nullptr;
    const int task = restart ? CV_ONE_STEP : taskMode;
    const int flag = CVode(memory, tout, y, &s->time, task);
    if (foreignException) {
        std::exception_ptr e = foreignException;
        foreignException = nullptr;
        std::rethrow_exception(e);
    }
    // The difference quotients of the sensitivities leave perturbed
    // parameters behind; the model goes on with the true ones.
    if (NS > 0) apply_sensitivity_parameters();

    double last = 0.0;
    if (CVodeGetLastStep(memory, &last) == CV_SUCCESS) recordStepSize(s, last);
    if (mode == SOLVER_MODE_FIRST) {
        double first = 0.0;
        if (CVodeGetActualInitStep(memory, &first) != CV_SUCCESS)
            failIntegration(s, "Failed to retrieve initial step size.", EXIT_SYSTEM_FAILURE);
        logMessage(s->sink, LOG_NORMAL, LOG_GENERAL, LOG_TIME, s->time, "Initial step size: %g",
                   first);
    }
    if (NS > 0) {
        double when = s->time;
        if (CVodeGetSens(memory, &when, yS) != CV_SUCCESS)
            failIntegration(s, "Failed to retrieve sensitivity result.", EXIT_SYSTEM_FAILURE);
    }

    handle_status(flag);
    switch (flag) {
        case CV_TOO_MUCH_WORK:
            if (advancedInTime(t0, s->time)) return SOLVER_STEP_INTERMEDIATE;
            cvodesErrorHolder().current->rethrow_if_any();
            failIntegration(s, "Solver was unable to make any progress in time.",
                            EXIT_SYSTEM_FAILURE);
        case CV_SUCCESS:
        case CV_TSTOP_RETURN:
            return almostEqual(tout, s->time, s->numericSettings->comparisonEpsilon)
                       ? SOLVER_STEP_REACHED_TOUT
                       : SOLVER_STEP_INTERMEDIATE;
        case CV_ROOT_RETURN: return SOLVER_STEP_ROOT;
        default:
            failIntegration(s, "Unexpected recoverable CVODES status: " + std::to_string(flag),
                            EXIT_SYSTEM_FAILURE);
    }
}

void CVODESSolver::handle_status(int flag) {
    SimulationData* s = sim;
    SimulationError* parked = cvodesErrorHolder().current;
    switch (flag) {
        case CV_SUCCESS:
        case CV_TSTOP_RETURN:
        case CV_ROOT_RETURN: stepsGranted = 0; return;
        case CV_TOO_MUCH_WORK:
            if (settings->maxInternalSteps == 0) {
                stepsGranted = 0;
                return;
            }
            if (stepsGranted < static_cast<uint64_t>(settings->maxInternalSteps)) return;
            stepsGranted = 0;
            parked->rethrow_if_any();
            failIntegration(s,
                            "[CVODES] Too much work. The solver took more than " +
                                std::to_string(settings->maxInternalSteps) +
                                " steps without reaching tout.",
                            EXIT_SYSTEM_FAILURE);
        case CV_TOO_MUCH_ACC:
            failIntegration(s, "[CVODES] Failed to satisfy accuracy demand.", EXIT_SYSTEM_FAILURE);
        case CV_ERR_FAILURE:
            failIntegration(s, "[CVODES] Too many test failures.", EXIT_SYSTEM_FAILURE);
        case CV_CONV_FAILURE:
            failIntegration(s, "[CVODES] Failed to converge.", EXIT_SYSTEM_FAILURE);
        case CV_LINIT_FAIL:
            failIntegration(s, "[CVODES] Linear solver initialization failed.",
                            EXIT_SYSTEM_FAILURE);
        case CV_LSETUP_FAIL:
            // A model error inside the Jacobian keeps its own message and code.
            parked->rethrow_if_any();
            failIntegration(s, "[CVODES] Liner solver setup failed.", EXIT_SYSTEM_FAILURE);
        case CV_LSOLVE_FAIL:
            failIntegration(s, "[CVODES] Linear solver failed.", EXIT_SYSTEM_FAILURE);
        case CV_RHSFUNC_FAIL:
            if (!userInterruptRaised())
                logError(s, LOG_TIME,
                         "[CVODES] Right-hand side function failed in an unrecoverable manner.");
            parked->rethrow_irrecoverable();
            break;  // not reached
        case CV_FIRST_RHSFUNC_ERR:
            // CVODES reports a recoverable failure of the first evaluation
            // here too; either kind surfaces as it was thrown.
            logError(s, LOG_TIME,
                     "[CVODES] Right-hand side funtion failed at first call in an unrecoverable "
                     "manner.");
            parked->rethrow();
            break;  // not reached
        case CV_REPTD_RHSFUNC_ERR:
            logError(s, LOG_TIME,
                     "[CVODES] Right-hand side function failed repeatedly in a recoverable "
                     "manner.");
            parked->rethrow_recoverable();
            break;  // not reached
        case CV_UNREC_RHSFUNC_ERR:
            logError(s, LOG_TIME,
                     "[CVODES] Right-hand side function failed repeatedly in a recoverable "
                     "manner, but no recovery was possible.");
            parked->rethrow_recoverable();
            break;  // not reached
        case CV_RTFUNC_FAIL:
            logError(s, LOG_TIME, "[CVODES] Rootfinding function failed.");
            parked->rethrow();
            break;  // not reached
        case CV_MEM_NULL: failIntegration(s, "[CVODES] Workspace is NULL.", EXIT_INTERNAL_ERROR);
        case CV_ILL_INPUT: failIntegration(s, "[CVODES] Illegal input.", EXIT_INTERNAL_ERROR);
        case CV_NO_MALLOC:
            failIntegration(s, "[CVODES] No workspace allocated.", EXIT_OUT_OF_MEMORY);
        case CV_TOO_CLOSE: failIntegration(s, "[CVODES] Too small step size.", EXIT_INTERNAL_ERROR);
        default:
            failIntegration(s, "Unknown CVODES status: " + std::to_string(flag),
                            EXIT_SYSTEM_FAILURE);
    }
}

void CVODESSolver::get_root_info(std::vector<int>& info) {
    if (NG <= 0) return;
    CVodeGetRootInfo(memory, rootsFound.data());
    for (int i = 0; i < NG; ++i)
        info[i] = rootsFound[i] > 0 ? ROOT_UPWARD : (rootsFound[i] < 0 ? ROOT_DOWNWARD : ROOT_NONE);
}

bool CVODESSolver::uses_tolerance() {
    return true;
}
