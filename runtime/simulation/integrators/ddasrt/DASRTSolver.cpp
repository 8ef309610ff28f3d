/*
 * Runs ddasrt_ on the model and turns its status codes into step results or exceptions. Settings
 * become INFO flags, tolerances and one of three Jacobian callbacks in initialize, which has to
 * run before the first step. Each step then calls ddasrt_, whose callbacks find the model through
 * a single CallbackContext, and passes the outcome to handle_status, which may rewrite IDID,
 * prepare one repetition or throw. Model errors thrown inside the residual and Jacobian callbacks
 * do not unwind through ddasrt_: they are parked in the DASSL error holder, signalled by a code or
 * a zero matrix, and thrown again after the call.
 */
#include "runtime/simulation/integrators/ddasrt/DASRTSolver.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/ModelReset.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/integrators/IntegratorCallbacks.h"

namespace {

// The context of the integrator that ddasrt_ hands to every callback.
DASRTSolver::CallbackContext& contextOf(int* ipar) {
    // Undoes the cast made in step, so the argument has to be the address of a CallbackContext and
    // not a real integer array.
    return *reinterpret_cast<DASRTSolver::CallbackContext*>(ipar);
}

// Runs call() and parks what it throws in the DASSL holder; returns -1 for a
// recoverable error, -2 for a termination, 0 otherwise.
template <typename Call>
int parkInDasslHolder(Call call) {
    switch (parkError(dasslErrorHolder(), call)) {
        case ParkedError::Recoverable: return -1;
        case ParkedError::Termination: return -2;
        default: return 0;
    }
}

// Forms delta = f(t, y) - yprime: with f = 3 and an iterate of 2.5 the residual is 0.5. The
// outcome travels through ires, since ddasrt_ does not look at the return value.
int dasslResidual(double* t, double* y, double* yprime, double* delta, int* ires, double*,
                  int* ipar) {
    DASRTSolver::CallbackContext& context = contextOf(ipar);
    // The first residual later than the call's start reveals the size of the first step tried. A
    // call starting at 2.0 whose residual is evaluated at 2.001 records 0.001; if that attempt
    // fails and a smaller one follows, the recorded value stays.
    if (!context.firstStepTaken && *t > context.callStartTime) {
        context.firstStepTaken = true;
        context.firstStepSize = *t - context.callStartTime;
    }
    SimulationData* s = context.sim;
    const int n = s->nStates;
    double* buffer = context.derivatives;
    {
        ModelPointGuard guard(s);
        // An entry that the model does not write keeps the iterate's derivative and so contributes
        // a residual of zero.
        std::copy(yprime, yprime + n, buffer);
        s->states = y;
        s->statesDerivatives = buffer;
        s->time = *t;
        const int status = parkInDasslHolder([] { functionODE(); });
        // With -1 ddasrt_ retries the step at a quarter of its size, with -2 it ends the call. In
        // both cases it discards the delta computed below.
        if (status != 0 && ires) *ires = status;
    }
    for (int i = 0; i < n; ++i) delta[i] = buffer[i] - yprime[i];
    return 0;
}

int dasslRoots(int*, double* t, double* y, int*, double* gout, double*, int*) {
    return parkInDasslHolder([&] { zero_crossing_function(t, y, gout); });
}

// Placeholder for the case in which the user Jacobian flag stays 0: ddasrt_ then forms difference
// quotients itself and does not call this.
int dasslNoJacobian(double*, double*, double*, double*, double*, double*, int*) {
    return 0;
}

// The Jacobian callbacks have no ires to report an error with, so they hand back an all-zero
// matrix. DDASRT finds it singular, and handle_status then looks in the error holder for the real
// cause.
void clearMatrix(double* pd, int n) {
    std::fill(pd, pd + static_cast<size_t>(n) * n, 0.0);
}

// Whether the kept df/dx must be formed anew for the matrix requested now.
bool keptStateJacobianStale(const DASRTSolver::CallbackContext& context,
                            const DasslJacobianPolicy& policy) {
    if (!context.stateJacobianKept) return true;
    const int* iwork = context.iwork;
    // Any change in the failure count makes the kept matrix stale. With keptSteps 200, one formed
    // at step 40 serves up to step 239 and is formed anew from step 240 on.
    return iwork[DDASRT_IWORK_CORRECTOR_FAILURES] != context.keptAtFailures ||
           iwork[DDASRT_IWORK_STEPS] - context.keptAtStep >= policy.keptSteps;
}

// The core zeroes pd and leaves the difference increments and the residual
// in rpar before the call; the model's routine fills pd = df/dx - cj I, or
// the kept df/dx with cj 0 (x - 0 is x: a matrix formed from a fresh df/dx
// is the one the model's routine forms, bit for bit).
int dasslColoredJacobian(double* t, double* y, double* yprime, double* pd, double* cj, double* rpar,
                         int* ipar) {
    DASRTSolver::CallbackContext& context = contextOf(ipar);
    SimulationData* s = context.sim;
    const int n = s->nStates;
    const DasslJacobianPolicy& policy = dasslJacobianPolicy();
    // The storage is empty unless the constructor found a coloured Jacobian and at least one
    // state; without it the model fills pd directly.
    const bool keep = policy.keepStateJacobian && !context.stateJacobian.empty();
    ++context.matrices;
    if (!keep || keptStateJacobianStale(context, policy)) {
        ++context.stateJacobians;
        ModelPointGuard guard(s);
        // DDASRT asks for a matrix right after a successful residual at the same point, so this
        // buffer still holds the derivatives belonging to y.
        double* buffer = context.derivatives;
        s->states = y;
        s->statesDerivatives = buffer;
        s->time = *t;
        if (!keep) {
            // A throw may leave pd partly filled. Clearing it keeps such a matrix from being
            // factored as if it were valid.
            if (parkInDasslHolder([&] { colored_jacobian(y, buffer, yprime, pd, cj, rpar); }) != 0)
                clearMatrix(pd, n);
            return 0;
        }
        double* kept = context.stateJacobian.data();
        // DDASRT zeroes its own pd only; the kept matrix still holds the entries of the previous
        // evaluation.
        clearMatrix(kept, n);
        const double zero = 0.0;
        // Dropped before the evaluation, so that a throw leaves no half-filled df/dx marked as
        // usable and the next request forms it again.
        context.stateJacobianKept = false;
        if (parkInDasslHolder([&] { colored_jacobian(y, buffer, yprime, kept, &zero, rpar); }) != 0)
            return 0;  // pd stays zero: DDASRT sees a singular matrix
        context.stateJacobianKept = true;
        context.keptAtStep = context.iwork[DDASRT_IWORK_STEPS];
        context.keptAtFailures = context.iwork[DDASRT_IWORK_CORRECTOR_FAILURES];
    }
    const double* kept = context.stateJacobian.data();
    std::copy(kept, kept + static_cast<size_t>(n) * n, pd);
    // Subtracts cj on the diagonal, where entry k sits at k + k * n: a df/dx entry of -2 with cj
    // 100 becomes -102. The kept matrix itself stays free of cj, which is what lets it serve other
    // step sizes.
    for (int k = 0; k < n; ++k) pd[k + static_cast<size_t>(k) * n] -= *cj;
    return 0;
}

// The iteration matrix that the model's analytic Jacobian fills through
// setAnalyticElement: n x n, column major.
struct DenseMatrixTarget {
    double* values;
    int n;
};

// Row and column count from 1. Row 2, column 3 of a 4 x 4 matrix lands at index 1 + 2 * 4 = 9. The
// value is assigned and not added, so a repeated element replaces the earlier one.
void setAnalyticElement(void* matrix, int row, int column, double value) {
    DenseMatrixTarget* target = static_cast<DenseMatrixTarget*>(matrix);
    target->values[(row - 1) + static_cast<size_t>(column - 1) * target->n] = value;
}

// The model reports single elements, so every entry it leaves out relies on DDASRT having zeroed
// pd before the call. The cj term is subtracted afterwards, once the diagonal is complete.
int dasslAnalyticJacobian(double* t, double* y, double* yprime, double* pd, double* cj, double*,
                          int* ipar) {
    SimulationData* s = contextOf(ipar).sim;
    const int n = s->nStates;
    ModelPointGuard guard(s);
    s->states = y;
    s->statesDerivatives = yprime;
    s->time = *t;
    DenseMatrixTarget target{pd, n};
    if (parkInDasslHolder([&] { analytic_jacobian(&target, setAnalyticElement, 10); }) != 0) {
        clearMatrix(pd, n);
        return 0;
    }
    for (int i = 0; i < n; ++i) pd[i + static_cast<size_t>(i) * n] -= *cj;
    return 0;
}

// The initial step of a start: the fraction of the simulated span (1e-5
// without a stop time), never above the maximum step size.
double initialStepSize(const SimulationSettings& settings, double fraction) {
    // A run from 0 to 10 with fraction 1e-6 gives 1e-5, and a maximum step size of 1e-6 would cut
    // that to 1e-6. A maximum of zero or less means no limit.
    double h =
        isStopTimeReached(settings) ? std::fabs(settings.stop - settings.start) * fraction : 1e-5;
    if (settings.maxStepSize > 0.0) h = std::min(h, settings.maxStepSize);
    return h;
}

// A message of the general subsystem at the current time (plain time kind).
void logAtTime(const SimulationData* s, int level, const char* text) {
    logMessage(s->sink, level, LOG_GENERAL, LOG_TIME, s->time, "%s", text);
}

}  // namespace

// One object for the whole process. The Jacobian callback reads it at each request, so a change
// acts on solvers that already exist.
DasslJacobianPolicy& dasslJacobianPolicy() {
    static DasslJacobianPolicy policy;
    return policy;
}

DASRTSolver::DASRTSolver(SimulationData* sim, SimulationSettings* settings)
    : SolverInterface(sim, settings) {
    SimulationData* s = sim;
    N = s->nStates;
    NG = s->nZeroCrossings;
    // Twenty status slots followed by one pivot index per state.
    LIW = 20 + N;
    // Matches what ddasrt_ demands for order 5 and a dense matrix: 50 slots, 9 vectors of length
    // N, N * N matrix entries and 3 arrays of length NG. N = 3 and NG = 2 give 50 + 36 + 6 = 92;
    // anything less is refused as illegal input.
    LRW = 50 + N * (N + 9) + 3 * NG;
    std::fill(INFO, INFO + DDASRT_INFO_LENGTH, 0);
    // A count of zero still gets one element, so that data() yields a real address.
    RTOL.assign(N > 0 ? N : 1, 0.0);
    ATOL.assign(N > 0 ? N : 1, 0.0);
    JROOT.assign(NG > 0 ? NG : 1, 0);
    IWORK.assign(LIW, 0);
    RWORK.assign(LRW, 0.0);
    // Two vectors: the difference increments and then the residual, both written by ddasrt_ before
    // it calls a user Jacobian.
    RPAR.assign(N > 0 ? 2 * N : 1, 0.0);
    derivativeBuffer.assign(N > 0 ? N : 1, 0.0);
    context.sim = sim;
    // The context points into these vectors, so they must not be resized later; initialize
    // therefore refills IWORK in place.
    context.derivatives = derivativeBuffer.data();
    context.iwork = IWORK.data();
    if (colored_jacobian_available && N > 0)
        context.stateJacobian.assign(static_cast<size_t>(N) * N, 0.0);
}

DASRTSolver::~DASRTSolver() = default;

// Sets everything up from nothing, so flags and counters of an earlier run do not leak into the
// next one. The flags must be cleared before the ones below are set.
int DASRTSolver::initialize() {
    SimulationData* s = sim;
    computeAbsoluteTolerances(s, settings->tolerance, ATOL.data());
    std::fill(RTOL.begin(), RTOL.end(), settings->tolerance);
    std::fill(INFO, INFO + DDASRT_INFO_LENGTH, 0);
    std::fill(IWORK.begin(), IWORK.end(), 0);
    std::fill(RWORK.begin(), RWORK.end(), 0.0);
    context.stateJacobianKept = false;
    INFO[DDASRT_INFO_VECTOR_TOLERANCES] = 1;
    // The analytic Jacobian has precedence over the coloured one; with neither, the flag stays 0
    // and DDASRT uses difference quotients.
    if (analytic_jacobian_available) {
        INFO[DDASRT_INFO_USER_JACOBIAN] = 1;
        jacobian = dasslAnalyticJacobian;
    } else if (colored_jacobian_available) {
        INFO[DDASRT_INFO_USER_JACOBIAN] = 1;
        jacobian = dasslColoredJacobian;
    } else {
        jacobian = dasslNoJacobian;
    }
    if (settings->outputAllSteps) {
        INFO[DDASRT_INFO_EVERY_STEP] = 1;
        INFO[DDASRT_INFO_INITIAL_STEP] = 1;
        RWORK[DDASRT_RWORK_STEP] = initialStepSize(*settings, 1e-6);
        logMessage(s->sink, LOG_DEBUG, LOG_GENERAL, LOG_STARRED_TIME, s->time,
                   "Setting DASSL initial step size: %g", RWORK[DDASRT_RWORK_STEP]);
    }
    if (settings->maxStepSize > 0.0) {
        INFO[DDASRT_INFO_MAX_STEP] = 1;
        RWORK[DDASRT_RWORK_MAX_STEP] = settings->maxStepSize;
    }
    if (s->nSensitivityParameters > 0) {
        logMessage(s->sink, LOG_WARNING, LOG_GENERAL, LOG_STARRED_TIME, s->time,
                   "DASSL does not support sensitivity analysis, disabling sensitivity analysis "
                   "for %d parameters.",
                   s->nSensitivityParameters);
        // Cleared in the shared simulation data, so whatever reads the count later sees none.
        s->nSensitivityParameters = 0;
    }
    return 0;
}

// Nothing to prepare: the first or restart mode given to step makes ddasrt_ set itself up again.
void DASRTSolver::start() {}

int DASRTSolver::step(double tout, int mode, double tstop) {
    SimulationData* s = sim;
    INFO[DDASRT_INFO_CONTINUE] = (mode == SOLVER_MODE_FIRST || mode == SOLVER_MODE_RESTART) ? 0 : 1;
    // Without a configured maximum the limit follows each call: at time 2 with tstop 5 it is 3.
    // ddasrt_ refuses a maximum that is not positive, so tstop has to lie after the current time.
    if (settings->maxStepSize <= 0.0) {
        INFO[DDASRT_INFO_MAX_STEP] = 1;
        RWORK[DDASRT_RWORK_MAX_STEP] = tstop - s->time;
    }
    INFO[DDASRT_INFO_TSTOP] = 1;
    RWORK[DDASRT_RWORK_TSTOP] = tstop;

    refuseInvalidStart(s, "DASSL", InvalidStart::kNaN);
    // ddasrt_ iterates directly in the state and derivative arrays, so a failed call leaves other
    // values there. The retry below needs this copy.
    std::copy(s->states, s->states + N, s->eventData->savedStates);
    std::copy(s->statesDerivatives, s->statesDerivatives + N, s->eventData->savedDerivatives);
    // The saved point belongs to this time; the error-test retry restarts from
    // both together.
    const double savedTime = s->time;

    bool retried = false;
    for (;;) {
        // DDASRT can recover from a parked error by shortening the step. Clearing keeps such a
        // leftover from being taken as the cause of a later failure.
        dasslErrorHolder().clear();
        // A start forms the model's Jacobian anew; a restart keeps it, and as
        // DDASRT's counters start again from zero, its age and the failures
        // since it was formed move along.
        if (mode == SOLVER_MODE_FIRST) {
            context.stateJacobianKept = false;
        } else if (INFO[DDASRT_INFO_CONTINUE] == 0) {
            // A matrix formed at step 950 with the counter at 1000 is moved to -50; ten steps
            // after the restart its age is 10 + 50 = 60.
            context.keptAtStep -= IWORK[DDASRT_IWORK_STEPS];
            context.keptAtFailures -= IWORK[DDASRT_IWORK_CORRECTOR_FAILURES];
        }
        context.firstStepTaken = false;
        context.callStartTime = s->time;
        int n = N, ng = NG;
        ddasrt_(dasslResidual, &n, &s->time, s->states, s->statesDerivatives, &tout, INFO,
                RTOL.data(), ATOL.data(), &IDID, RWORK.data(), &LRW, IWORK.data(), &LIW,
                RPAR.data(), reinterpret_cast<int*>(&context), jacobian, dasslRoots, &ng,
                JROOT.data());
        // Only noted here and reported after handle_status, so a status that names its own cause
        // is thrown first.
        bool nan = false;
        for (int i = 0; i < N; ++i)
            nan = nan || std::isnan(s->states[i]) || std::isnan(s->statesDerivatives[i]);
        recordStepSize(s, RWORK[DDASRT_RWORK_LAST_STEP]);
        if (mode == SOLVER_MODE_FIRST) {
            if (!context.firstStepTaken)
                failIntegration(s, "Failed to determine initial step size.", EXIT_SYSTEM_FAILURE);
            logMessage(s->sink, LOG_NORMAL, LOG_GENERAL, LOG_TIME, s->time, "Initial step size: %g",
                       context.firstStepSize);
        }
        // Has to precede the switch: it rewrites IDID for calls that ended early but can go on,
        // which then return as intermediate steps.
        handle_status(retried);
        if (nan)
            failIntegration(sim, "DASSL produced an invalid result without indicating why.",
                            EXIT_SYSTEM_FAILURE);
        switch (IDID) {
            case DDASRT_STEP_TAKEN: return SOLVER_STEP_INTERMEDIATE;
            case DDASRT_TSTOP_REACHED:
            case DDASRT_TOUT_REACHED: return SOLVER_STEP_REACHED_TOUT;
            case DDASRT_ROOT_FOUND: return SOLVER_STEP_ROOT;
            case DDASRT_ERROR_TEST_FAILURES:
                std::copy(s->eventData->savedStates, s->eventData->savedStates + N, s->states);
                std::copy(s->eventData->savedDerivatives, s->eventData->savedDerivatives + N,
                          s->statesDerivatives);
                // handle_status has already requested a new start with a tiny first step; a second
                // failure of this kind makes it throw, so the loop repeats once at most.
                s->time = savedTime;
                retried = true;
                continue;
            default:
                failIntegration(sim, "Unexpected recoverable DASSL status: " + std::to_string(IDID),
                                EXIT_SYSTEM_FAILURE);
        }
    }
}

void DASRTSolver::handle_status(bool retried) {
    SimulationErrorHolder& holder = dasslErrorHolder();
    switch (IDID) {
        case DDASRT_STEP_TAKEN:
        case DDASRT_TSTOP_REACHED:
        case DDASRT_TOUT_REACHED:
        case DDASRT_ROOT_FOUND: workCounter = 0; return;
        case DDASRT_TOO_MUCH_WORK:
            if (settings->maxInternalSteps == 0) {
                workCounter = 0;
            } else {
                // The limit is checked in whole calls, so it takes effect at the next multiple of
                // the steps per call. Reaching tout, a root or a single returned step resets the
                // count, and a setting of 0 switches the limit off.
                workCounter += DDASRT_STEPS_PER_CALL;
                if (workCounter >= static_cast<uint64_t>(settings->maxInternalSteps)) {
                    failIntegration(sim,
                                    "[DASSL] Too much work. The solver took more than " +
                                        std::to_string(settings->maxInternalSteps) +
                                        " steps without reaching tout.",
                                    EXIT_SYSTEM_FAILURE);
                }
            }
            INFO[DDASRT_INFO_CONTINUE] = 1;
            IDID = DDASRT_STEP_TAKEN;
            return;
        case DDASRT_TOLERANCES_TOO_SMALL:
            failIntegration(sim, "DASSL failed bacause the error tolerances are too stringent.",
                            EXIT_INVALID_SETTINGS);
        case DDASRT_ZERO_ERROR_WEIGHT:
            if (zeroToleranceRetries > 10) {
                failIntegration(
                    sim,
                    "[DASSL] The local error test cannot be satisfied because an ATOL of zero "
                    "was specified for a solution component that is zero. Thus, a pure "
                    "relative error test is impossible for this component.",
                    EXIT_INVALID_SETTINGS);
            }
            // All absolute tolerances are replaced, not just the one that was zero. The counter
            // admits eleven replacements over the solver's life; the twelfth occurrence throws.
            std::fill(ATOL.begin(), ATOL.end(), 1e-6);
            ++zeroToleranceRetries;
            // A continuation is right even if the very first start was refused: ddasrt_ remembers
            // that case and performs the start again.
            INFO[DDASRT_INFO_CONTINUE] = 1;
            IDID = DDASRT_STEP_TAKEN;
            workCounter = 0;
            return;
        case DDASRT_ERROR_TEST_FAILURES:
            if (retried)
                failIntegration(
                    sim, "DASSL had repeated error test failures on the last attempted step.",
                    EXIT_SYSTEM_FAILURE);
            INFO[DDASRT_INFO_CONTINUE] = 0;
            INFO[DDASRT_INFO_INITIAL_STEP] = 1;
            RWORK[DDASRT_RWORK_STEP] = initialStepSize(*settings, 1e-7);
            workCounter = 0;
            return;
        case DDASRT_CORRECTOR_FAILURES:
            failIntegration(sim, "DASSL fails because the corrector could not converge.",
                            EXIT_SYSTEM_FAILURE);
        case DDASRT_SINGULAR_MATRIX:
            // An empty holder means the matrix really was singular; otherwise a parked model error
            // is the cause and is thrown instead.
            if (holder.is_ok())
                failIntegration(
                    sim, "DASSL failed because the matrix of partial derivatives is singular.",
                    EXIT_SINGULAR_ITERATION_MATRIX);
            logAtTime(sim, LOG_ERROR, "DASSL failed because of error in the Jacobian.");
            holder.current->rethrow();
            break;  // not reached
        case DDASRT_CORRECTOR_AFTER_ERROR_TEST:
            failIntegration(
                sim,
                "DASSL failed because the corrector could not converge. There were repeated "
                "error test failures in this step.",
                EXIT_SYSTEM_FAILURE);
        case DDASRT_RESIDUAL_ILLEGAL:
            logAtTime(sim, LOG_ERROR, "DASSL stopped due to error in model equations.");
            // DDASRT gave up after repeated residual codes of -1, so the model's own error
            // replaces a solver message.
            holder.current->rethrow_recoverable();
            break;                                                                  // not reached
        case DDASRT_RESIDUAL_STOP: holder.current->rethrow_irrecoverable(); break;  // not reached
        case DDASRT_INITIAL_YPRIME_FAILED:
            logAtTime(sim, LOG_ERROR, "DASSL failed to compute the initial derivatives.");
            holder.current->rethrow();
            break;  // not reached
        case DDASRT_ILLEGAL_INPUT:
            holder.current->rethrow_if_any();
            failIntegration(sim, "DASSL has encountered trouble from which it cannot recover. ",
                            EXIT_SYSTEM_FAILURE);
        default:
            failIntegration(sim, "Unknown DASSL status: " + std::to_string(IDID),
                            EXIT_SYSTEM_FAILURE);
    }
}

// JROOT is written when ddasrt_ returns at a root, so the result is meaningful after a root step
// only. The caller's vector must hold at least NG entries.
void DASRTSolver::get_root_info(std::vector<int>& info) {
    for (int i = 0; i < NG; ++i) info[i] = JROOT[i] != 0 ? ROOT_UNKNOWN_DIRECTION : ROOT_NONE;
}

bool DASRTSolver::uses_tolerance() {
    return true;
}
