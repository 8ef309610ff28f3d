#include "runtime/simulation/integrators/lsodar/LSODARSolver.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/NumericUtilities.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/integrators/IntegratorCallbacks.h"

namespace {

// The least step size, in units of roundoff of the time at the start of a
// call: the distance within which dlsodar_ takes two times for one (TCRIT
// reached, the bracket of a root). A step shorter than that is no longer told
// from none, and the rounding of the time changes its length by up to 0.5 %.
constexpr double kLeastStepRoundoffs = 100.0;
// dlsodar_ fails a step at the least step size when |H| <= HMIN * 1.00001.
constexpr double kLeastStepMargin = 1.00001;

std::string formatStepSize(double h) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", h);
    return text;
}

static_assert(std::is_standard_layout<LSODARSolver::CallbackContext>::value,
              "NEQ must point at the first member of the context");

SimulationData* simOf(int* neq) {
    return reinterpret_cast<LSODARSolver::CallbackContext*>(neq)->sim;
}

// dlsodar_ cannot be told that f failed: the error is parked and the
// derivatives become NaN, which fails every corrector iteration, so that
// the call soon gives up and the wrapper rethrows what was parked. Once an
// error is parked the call can only end in it: the model is not evaluated
// again in this call (each evaluation would solve the failing network anew
// at ever shorter steps), and the derivatives are NaN at once.
int lsodarRhs(int* neq, double* t, double* y, double* ydot) {
    SimulationData* s = simOf(neq);
    ParkedError parked = ParkedError::None;
    if (!lsodarErrorHolder().is_ok()) {
        std::fill(ydot, ydot + *neq, std::numeric_limits<double>::quiet_NaN());
        return 0;
    }
    {
        ModelPointGuard guard(s);
        s->states = y;
        s->statesDerivatives = ydot;
        s->time = *t;
        parked = parkError(lsodarErrorHolder(), [] { functionODE(); });
    }
    if (parked != ParkedError::None)
        std::fill(ydot, ydot + *neq, std::numeric_limits<double>::quiet_NaN());
    return 0;
}

// dlsodar_ returned the states of its last step, but the model's values are
// those of its last trial, which may lie where they are no number: the run
// ends with the values of the point returned. An error there is not the
// failure to report.
[[noreturn]] void failAtReturnedPoint(SimulationData* s, const std::string& message) {
    parkError(lsodarErrorHolder(), [] { functionODE(); });
    lsodarErrorHolder().clear();
    failIntegration(s, message, EXIT_SYSTEM_FAILURE);
}

int lsodarRoots(int* neq, double* t, double* y, int*, double* gout) {
    parkError(lsodarErrorHolder(), [&] { zero_crossing_function(t, y, gout); });
    (void)neq;
    return 0;
}

// Never called: the iteration matrix comes from dlsodar_'s differences.
int lsodarNoJacobian(int*, double*, double*, int*, int*, double*, int*) {
    return 0;
}

}  // namespace

LSODARSolver::LSODARSolver(SimulationData* sim, SimulationSettings* settings)
    : SolverInterface(sim, settings) {
    N = sim->nStates;
    NG = sim->nZeroCrossings;
    LRW = 32 + N * std::max(16, N + 9) + 3 * NG;
    LIW = 20 + N;
    ATOL.assign(N > 0 ? N : 1, 0.0);
    JROOT.assign(NG > 0 ? NG : 1, 0);
    RWORK.assign(LRW, 0.0);
    IWORK.assign(LIW, 0);
    context.neq = N;
    context.sim = sim;
}

LSODARSolver::~LSODARSolver() = default;

int LSODARSolver::initialize() {
    ITASK = DLSODAR_TASK_TOUT_NOT_PAST_TCRIT;
    RTOL = settings->tolerance;
    computeAbsoluteTolerances(sim, settings->tolerance, ATOL.data());
    if (settings->outputAllSteps) ITASK = DLSODAR_TASK_ONE_STEP_NOT_PAST_TCRIT;
    std::fill(IWORK.begin(), IWORK.end(), 0);
    std::fill(RWORK.begin(), RWORK.end(), 0.0);
    if (settings->maxStepSize > 0.0) RWORK[DLSODAR_RWORK_HMAX] = settings->maxStepSize;
    // A limit beyond the range of DLSODAR's integer is no limit it could reach.
    const int64_t limit = settings->maxInternalSteps;
    IWORK[DLSODAR_IWORK_MXSTEP] =
        limit == 0
            ? DLSODAR_DEFAULT_MXSTEP
            : static_cast<int>(std::min<int64_t>(limit, std::numeric_limits<int32_t>::max()));
    ITOL = DLSODAR_TOL_ATOL_ARRAY;
    JT = DLSODAR_JT_DIFFERENCE_DENSE;
    return 0;
}

void LSODARSolver::start() {}

int LSODARSolver::step(double tout, int mode, double tstop) {
    SimulationData* s = sim;
    const double t0 = s->time;
    // A point that is no number is refused at once: integrated, it fails
    // only after every retry of the step size and of the model's own
    // equation systems.
    refuseInvalidStart(s, "LSODAR");
    ISTATE = (mode == SOLVER_MODE_FIRST || mode == SOLVER_MODE_RESTART) ? DLSODAR_START
                                                                        : DLSODAR_CONTINUE;
    RWORK[DLSODAR_RWORK_TCRIT] = tstop;
    if (settings->maxStepSize <= 0.0) RWORK[DLSODAR_RWORK_HMAX] = tstop - s->time;
    // A solution that runs into a singularity (a derivative that grows
    // without bound as the states approach it) needs ever shorter steps.
    // Without a least step they shrink towards the roundoff of the time, and
    // each call of MXSTEP steps moves the time by a few hundred units of it:
    // the run went on for minutes without reaching its next output point. At
    // the least step the step fails and the run ends.
    const double leastStep = kLeastStepRoundoffs * DBL_EPSILON * std::fabs(t0);
    dlsodar_set_hmin(RWORK.data(), leastStep);

    lsodarErrorHolder().clear();
    int iopt = 1;
    context.neq = N;
    dlsodar_(lsodarRhs, &context.neq, s->states, &s->time, &tout, &ITOL, &RTOL, ATOL.data(), &ITASK,
             &ISTATE, &iopt, RWORK.data(), &LRW, IWORK.data(), &LIW, lsodarNoJacobian, &JT,
             lsodarRoots, &NG, JROOT.data());
    lsodarErrorHolder().current->rethrow_if_any();
    recordStepSize(s, RWORK[DLSODAR_RWORK_LAST_STEP]);

    switch (ISTATE) {
        case DLSODAR_ROOT_FOUND: return SOLVER_STEP_ROOT;
        case DLSODAR_SUCCESS:
            return almostEqual(tout, s->time, s->numericSettings->comparisonEpsilon)
                       ? SOLVER_STEP_REACHED_TOUT
                       : SOLVER_STEP_INTERMEDIATE;
        case DLSODAR_NOTHING_DONE: return SOLVER_STEP_INTERMEDIATE;
        case DLSODAR_TOO_MUCH_WORK:
            // Without a limit the next call continues, unless this one's
            // steps did not move the time (steps below its roundoff).
            if (settings->maxInternalSteps == 0) {
                if (advancedInTime(t0, s->time)) return SOLVER_STEP_INTERMEDIATE;
                failIntegration(s, "Solver was unable to make any progress in time.",
                                EXIT_SYSTEM_FAILURE);
            }
            failIntegration(s,
                            "[LSODAR] Too much work. The solver took more than " +
                                std::to_string(settings->maxInternalSteps) +
                                " steps without reaching tout.",
                            EXIT_SYSTEM_FAILURE);
        case DLSODAR_ERROR_TEST_FAILURES:
        case DLSODAR_CONVERGENCE_FAILURES: {
            if (leastStep > 0.0 &&
                std::fabs(RWORK[DLSODAR_RWORK_NEXT_STEP]) <= leastStep * kLeastStepMargin)
                failAtReturnedPoint(s, "[LSODAR] The step failed at the least step size of " +
                                           formatStepSize(leastStep) +
                                           " s (100 units of roundoff of the time): the "
                                           "solution cannot be continued beyond this time.");
            const dlsodar_divergence_account account = dlsodar_matrix_divergences(RWORK.data());
            if (ISTATE == DLSODAR_CONVERGENCE_FAILURES && account.ended)
                failAtReturnedPoint(
                    s, "[LSODAR] The corrector diverged with " + std::to_string(account.count) +
                           " iteration matrices built afresh, at steps from " +
                           formatStepSize(account.firstStep) + " s down to " +
                           formatStepSize(std::fabs(RWORK[DLSODAR_RWORK_NEXT_STEP])) +
                           " s: the difference quotients of the derivatives do not describe "
                           "them here (they are not smooth, or not reproducible, at the scale "
                           "of the quotients' increments), and the integration cannot be "
                           "continued with this method.");
            if (ISTATE == DLSODAR_CONVERGENCE_FAILURES)
                failIntegration(s, "[LSODAR] Repeated convergence test failures.",
                                EXIT_SYSTEM_FAILURE);
            failIntegration(s, "Unknown LSODAR status: " + std::to_string(ISTATE),
                            EXIT_SYSTEM_FAILURE);
        }
        case DLSODAR_TOO_MUCH_ACCURACY:
            failIntegration(s, "[LSODAR] Failed to satisfy accuracy demand.", EXIT_SYSTEM_FAILURE);
        default:
            failIntegration(s, "Unknown LSODAR status: " + std::to_string(ISTATE),
                            EXIT_SYSTEM_FAILURE);
    }
}

void LSODARSolver::get_root_info(std::vector<int>& info) {
    for (int i = 0; i < NG; ++i) info[i] = JROOT[i] != 0 ? ROOT_UNKNOWN_DIRECTION : ROOT_NONE;
}

bool LSODARSolver::uses_tolerance() {
    return true;
}
