#include "runtime/equations/NonlinearSolver.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <kinsol/kinsol.h>
#include <minpack.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/JacobianColoring.h"
#include "runtime/equations/LinearSystemMemory.h"
#include "runtime/equations/SolverMessages.h"
#include "runtime/equations/SundialsContext.h"
#include "runtime/equations/TentativeEvaluations.h"
#include "runtime/equations/VectorNorm.h"

namespace {

const char* const ALLOCATION_FAILED = "Memory allocation failed for nonlinear solver.";

// The libraries call plain functions. The function of the solve in progress
// is kept here for the trampolines below, with the counters of its system and
// the state of a coloured hybrid solve; every solve saves and restores it, so
// that a residual may itself solve another system.
struct ColouredHybridCall;

struct ActiveFunctions {
    NonlinearResidualFunction residual = nullptr;
    NonlinearJacobianFunction jacobian = nullptr;
    NonlinearSystemCounters* counters = nullptr;
    int lastStatus = 0;  // the status the latest residual call was made with
    ColouredHybridCall* coloured = nullptr;
    NonlinearSolverBase* noting = nullptr;  // notes the evaluations of its attempt
};
thread_local ActiveFunctions active;

class ActiveScope {
public:
    ActiveScope(NonlinearResidualFunction residual, NonlinearJacobianFunction jacobian,
                NonlinearSystemCounters* counters, ColouredHybridCall* coloured = nullptr,
                NonlinearSolverBase* noting = nullptr)
        : saved(active) {
        active.residual = residual;
        active.jacobian = jacobian;
        active.counters = counters;
        active.lastStatus = 0;
        active.coloured = coloured;
        active.noting = noting;
    }
    ~ActiveScope() { active = saved; }
    ActiveScope(const ActiveScope&) = delete;
    ActiveScope& operator=(const ActiveScope&) = delete;

private:
    ActiveFunctions saved;
};

// The residual function of a numeric solve, set on its solver for as long as
// the solve lasts (NonlinearSolverBase::evaluate_again).
class NumericResidual {
public:
    NumericResidual(NonlinearResidualFunction& slot, NonlinearResidualFunction function)
        : slot(slot), saved(slot) {
        slot = function;
    }
    ~NumericResidual() { slot = saved; }
    NumericResidual(const NumericResidual&) = delete;
    NumericResidual& operator=(const NumericResidual&) = delete;

private:
    NonlinearResidualFunction& slot;
    NonlinearResidualFunction saved;
};

// A failure that escapes a callback is parked in the nonlinear holder and
// reported to the library as a failed evaluation (callResidualTrapped), so no
// exception crosses a library frame, even for a residual that the generated
// code did not wrap itself.
template <typename Call>
void trapped(int* status, Call call) {
    callResidualTrapped([&call](int, int, int*) { call(); }, 0, 0, status);
}

// One call of the active residual function. MINPACK's difference Jacobian
// calls it with status 2, every other evaluation with status 1; a Jacobian
// begins where status 2 follows another status.
void evaluateActiveResidual(int* n, double* x, double* f, int* status) {
    NonlinearSystemCounters& counters = *active.counters;
    ++counters.residualEvaluations;
    if (*status == 2) {
        ++counters.jacobianEvaluations;
        if (active.lastStatus != 2) ++counters.jacobians;
    }
    active.lastStatus = *status;
    if (active.noting != nullptr) active.noting->note_evaluation(x, *status);
    trapped(status, [&] { active.residual(n, x, f, status); });
}

void hybrdTrampoline(int* n, double* x, double* f, int* status) {
    evaluateActiveResidual(n, x, f, status);
}

void hybrjTrampoline(int* n, double* x, double* f, double* jac, int* ldjac, int* mode) {
    if (*mode == 2)
        ++active.counters->jacobians;
    else
        ++active.counters->residualEvaluations;
    trapped(mode, [&] { active.jacobian(n, x, f, jac, ldjac, mode); });
}

// hybrd's forward-difference step of a column at the value x: eps |x|, or
// eps where that is zero (fdjac1).
inline double minpackStep(double eps, double x) {
    double h = eps * std::fabs(x);
    if (h == 0.0) h = eps;
    return h;
}

// hybrd's step factor: the root of the larger of epsfcn and the machine
// precision.
double minpackStepFactor(double epsfcn) {
    int precision = 1;
    return std::sqrt(std::fmax(epsfcn, dpmpar_(&precision)));
}

// A hybrj call that behaves as the hybrd call it replaces: the Jacobian is
// hybrd's dense difference Jacobian, formed by groups, and the evaluation
// limit counts n evaluations per Jacobian, as hybrd does. hybrd ends with the
// limit only after a trial evaluation, where it tests the limit after the
// convergence test and before the other tests that override it; hybrj runs
// without its own limit and is stopped at its next call of the function
// instead, which comes before anything changes x or fvec.
struct ColouredHybridCall {
    NonlinearProblem* problem;  // keeps every Jacobian formed
    const JacobianColoring* coloring;
    double eps;
    long long maxfev;
    long long nfev = 0;  // hybrd's count of evaluations
    bool started = false;
    bool limitReached = false;
    double* perturbed;  // n: the residual at a perturbed point
    double* saved;      // n: the values of the perturbed columns
    // The first step (HybridSolver::same_attempt_through): the start, which
    // stays in hybrj's x until a step is taken, and the scaling, which its
    // first iteration has set by the time it evaluates its first trial point
    // (the first evaluation after a Jacobian).
    const double* start = nullptr;
    const double* diag = nullptr;
    bool jacobianFormed = false;
    bool firstStepSeen = false;
    bool firstStepKnown = false;
    double startNorm = 0;
    double firstStep = 0;
};

// The status hybrj is stopped with at hybrd's evaluation limit.
constexpr int STOPPED_AT_LIMIT = -3;

// MINPACK's dense differences (fdjac1 with full bandwidth), column by column.
// A failed evaluation returns its status and, as there, leaves that column
// perturbed.
int denseMinpackDifferences(int* n, double* x, const double* f, double* jac, int ld,
                            const ColouredHybridCall& call) {
    for (int j = 0; j < *n; ++j) {
        const double temp = x[j];
        const double h = minpackStep(call.eps, temp);
        x[j] = temp + h;
        int status = 2;
        evaluateActiveResidual(n, x, call.perturbed, &status);
        if (status < 0) return status;
        x[j] = temp;
        double* column = jac + static_cast<size_t>(j) * ld;
        for (int i = 0; i < *n; ++i) column[i] = (call.perturbed[i] - f[i]) / h;
    }
    return 2;
}

// The same Jacobian from one evaluation per group: a row outside a column's
// pattern is the unperturbed value there, so its entry is (f_i - f_i) / h as
// in the dense differences (zero, or NaN where f_i is not finite).
int colouredMinpackDifferences(int* n, double* x, const double* f, double* jac, int ld,
                               const ColouredHybridCall& call) {
    const JacobianColoring& coloring = *call.coloring;
    bool failed = false;
    {
        TentativeEvaluations tentative;
        failed = !groupedDifferences(
            &coloring, coloring.size(),
            [&](size_t j) {
                call.saved[j] = x[j];
                x[j] = call.saved[j] + minpackStep(call.eps, call.saved[j]);
            },
            [&] {
                int status = 2;
                evaluateActiveResidual(n, x, call.perturbed, &status);
                return status >= 0;
            },
            [&](size_t j) {
                const double h = minpackStep(call.eps, call.saved[j]);
                double* column = jac + j * static_cast<size_t>(ld);
                for (int i = 0; i < *n; ++i) column[i] = (f[i] - f[i]) / h;
                for (const size_t* r = coloring.rows_begin(j); r != coloring.rows_end(j); ++r)
                    column[*r] = (call.perturbed[*r] - f[*r]) / h;
            },
            [&](size_t j) { x[j] = call.saved[j]; });
        if (failed) tentative.discard();
    }
    if (failed) return denseMinpackDifferences(n, x, f, jac, ld, call);
    call.problem->keep_jacobian(jac, x);
    return 2;
}

// The norm of the scaled start and an upper bound of the scaled length of
// the first step p, from its trial point x + p: both the sum and the
// difference back are rounded once per component (2 u |x + p| covers them),
// and the bound allows 1e-9 relative for the norms' own rounding.
void measureFirstStep(ColouredHybridCall& call, int n, const double* trial) {
    double* scaled = call.perturbed;  // not in use between two Jacobians
    for (int j = 0; j < n; ++j) scaled[j] = call.diag[j] * call.start[j];
    call.startNorm = enorm_(&n, scaled);
    const double roundoff = DBL_EPSILON;  // twice the unit roundoff
    for (int j = 0; j < n; ++j)
        scaled[j] = std::fabs(call.diag[j]) * (std::fabs(trial[j] - call.start[j]) +
                                               roundoff * std::fabs(trial[j]));
    call.firstStep = enorm_(&n, scaled) * (1 + 1e-9);
    call.firstStepKnown = std::isfinite(call.startNorm) && std::isfinite(call.firstStep);
}

void colouredHybrjTrampoline(int* n, double* x, double* f, double* jac, int* ldjac, int* mode) {
    ColouredHybridCall& call = *active.coloured;
    if (call.limitReached) {
        *mode = STOPPED_AT_LIMIT;
        return;
    }
    if (*mode == 2) {
        call.nfev += *n;
        call.jacobianFormed = true;
        *mode = colouredMinpackDifferences(n, x, f, jac, ldjac != nullptr ? *ldjac : *n, call);
        return;
    }
    if (call.jacobianFormed && !call.firstStepSeen) {
        call.firstStepSeen = true;
        measureFirstStep(call, *n, x);
    }
    evaluateActiveResidual(n, x, f, mode);
    ++call.nfev;
    if (call.started && call.nfev >= call.maxfev) call.limitReached = true;
    call.started = true;
}

// MINPACK's evaluation limit: 10000 by default, at most INT_MAX.
int evaluationLimit(size_t limit) {
    if (limit == NONLINEAR_DEFAULT_LIMIT) return 10000;
    return limit > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(limit);
}

bool debugLogging() {
    return getVerbosity(LOG_NONLINEAR_SYSTEM) >= LOG_DEBUG;
}

// A solver's attempts as the caller's loop makes them: begin(start, guess,
// setting, number) puts an attempt's start in the solver's iterate (and logs
// it), make(setting) makes the library call and returns its result code. A
// loop that makes no attempt is a fault of the caller.
template <typename Begin, typename Make>
int attemptsIn(AttemptLoop& loop, NonlinearSolverBase& solver, bool analytic, size_t limit,
               size_t settings, const char* noAttemptMessage, Begin begin, Make make) {
    struct Calls final : SolverAttempts {
        Calls(size_t settings, Begin& begin, Make& make)
            : SolverAttempts(settings), begin_(begin), make_(make) {}
        void begin(const double* start, size_t guess, size_t setting, size_t number) override {
            ++begun;
            begin_(start, guess, setting, number);
        }
        int make(size_t setting) override { return make_(setting); }
        Begin& begin_;
        Make& make_;
        size_t begun = 0;
    } calls(settings, begin, make);
    const int result = loop.run(solver, analytic, limit, calls);
    if (calls.begun == 0) throw TerminateSimulationException(noAttemptMessage, EXIT_INTERNAL_ERROR);
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// NonlinearSolverBase
// ---------------------------------------------------------------------------

void NonlinearSolverBase::size_evaluation_buffers(size_t n) {
    for (std::vector<double>* a : {&lastPoint, &againPoint, &againResidual})
        assignArray(*a, n, 0.0, ALLOCATION_FAILED);
    lastKnown = false;
}

void NonlinearSolverBase::evaluate_again(const double* point, int status) {
    if (numericResidual == nullptr) {
        throw TerminateSimulationException(
            "A residual evaluation was repeated outside a numeric solve.", EXIT_INTERNAL_ERROR);
    }
    std::copy(point, point + againPoint.size(), againPoint.begin());
    int n = static_cast<int>(againPoint.size());
    ++problem->counters().residualEvaluations;
    trapped(&status, [&] { numericResidual(&n, againPoint.data(), againResidual.data(), &status); });
}

// ---------------------------------------------------------------------------
// HybridSolver
// ---------------------------------------------------------------------------

HybridSolver::HybridSolver(NonlinearProblem* problem) : NonlinearSolverBase(problem) {}

HybridSolver::~HybridSolver() = default;

void HybridSolver::setup() {
    const size_t n = problem->size();
    std::vector<double>* arrays[] = {&x, &fvec, &qtf, &wa1, &wa2, &wa3, &wa4, &diag};
    for (std::vector<double>* a : arrays) assignArray(*a, n, 0.0, ALLOCATION_FAILED);
    assignArray(r, n * (n + 1) / 2, 0.0, ALLOCATION_FAILED);
    assignArray(fjac, n * n, 0.0, ALLOCATION_FAILED);
    size_evaluation_buffers(n);
    mode = 1;
}

void HybridSolver::set_nominal_values(const double* nominals) {
    for (size_t i = 0; i < problem->size(); ++i) {
        diag[i] = nominals[i] != 0.0 ? 1.0 / nominals[i] : 0.0;
    }
    mode = 2;
}

void HybridSolver::log_attempt(bool analytic, size_t attempt, size_t guess, double factor) const {
    SimulationData* sim = problem->simulation_data();
    LogStream log(sim->sink, LOG_DEBUG, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim->time);
    log << "[" << partitionName(problem->partition()) << ":" << problem->index() << "] "
        << (analytic ? "HYBRJ" : "HYBRD") << " attempt: " << attempt << " case: " << guess
        << " factor: " << factor;
    for (size_t i = 0; i < problem->size(); ++i) log << "\n\tx[" << i << "] = " << x[i];
}

namespace {

// The step bound factors of the hybrid method's settings, in their order.
constexpr double HYBRID_FACTORS[] = {100, 10, 1, 0.1, 0.01, 0.001};
constexpr size_t HYBRID_SETTINGS = sizeof HYBRID_FACTORS / sizeof HYBRID_FACTORS[0];

// A step on the bound has the bound's length; one this much below it lies
// within the bound: the Gauss-Newton step.
constexpr double WITHIN_STEP_BOUND = 1 - 1e-6;

}  // namespace

template <typename Call>
int HybridSolver::attempts(bool analytic, size_t limit, AttemptLoop& loop, Call call) {
    const double* factors = HYBRID_FACTORS;
    return attemptsIn(
        loop, *this, analytic, limit, HYBRID_SETTINGS,
        analytic ? "HybridSolver::solve_analytic didn't make a single attempt."
                 : "HybridSolver::solve_numeric didn't make a single attempt.",
        [&](const double* start, size_t guess, size_t setting, size_t number) {
            if (start != nullptr) std::memcpy(x.data(), start, sizeof(double) * problem->size());
            if (debugLogging()) log_attempt(analytic, number, guess, factors[setting]);
        },
        [&](size_t setting) {
            nonlinearErrorHolder().clear();
            forget_last_evaluation();
            firstStepKnown = false;
            return check_status(call(factors[setting]));
        });
}

size_t HybridSolver::same_attempt_through(size_t setting) const {
    if (!firstStepKnown || setting >= HYBRID_SETTINGS) return setting;
    // hybrj's first step bound.
    const auto bound = [&](size_t s) {
        const double delta = HYBRID_FACTORS[s] * startNorm;
        return delta == 0.0 ? HYBRID_FACTORS[s] : delta;
    };
    if (!(firstStep < WITHIN_STEP_BOUND * bound(setting))) return setting;
    size_t last = setting;
    while (last + 1 < HYBRID_SETTINGS && firstStep <= bound(last + 1)) ++last;
    return last;
}

void HybridSolver::set_coloring(const JacobianColoring* c) {
    coloring = c;
    const size_t n = problem->size();
    assignArray(perturbedResidual, n, 0.0, ALLOCATION_FAILED);
    assignArray(savedValues, n, 0.0, ALLOCATION_FAILED);
}

int HybridSolver::solve_numeric(NonlinearResidualFunction function, size_t limit,
                                AttemptLoop& loop) {
    if (coloring != nullptr) return solve_coloured(function, limit, loop);
    SimulationData* sim = problem->simulation_data();
    ActiveScope scope(function, nullptr, &problem->counters(), nullptr, this);
    const NumericResidual numeric(numericResidual, function);
    int n = static_cast<int>(problem->size());
    int maxfev = evaluationLimit(limit);
    int ml = n - 1;
    int mu = n - 1;
    double epsfcn = std::sqrt(sim->numericSettings->comparisonEpsilon);
    int lr = n * (n + 1) / 2;
    int ldfjac = n;
    int nprint = 0;
    return attempts(false, limit, loop, [&](double factor) {
        double xtol = problem->tolerance();
        int info = 0;
        int nfev = 0;
        hybrd_(hybrdTrampoline, &n, x.data(), fvec.data(), &xtol, &maxfev, &ml, &mu, &epsfcn,
               diag.data(), &mode, &factor, &nprint, &info, &nfev, fjac.data(), &ldfjac, r.data(),
               &lr, qtf.data(), wa1.data(), wa2.data(), wa3.data(), wa4.data());
        return info;
    });
}

int HybridSolver::difference_jacobian(NonlinearResidualFunction function, double* at,
                                      const double* f, double* jacobian) {
    SimulationData* sim = problem->simulation_data();
    int n = static_cast<int>(problem->size());
    if (perturbedResidual.empty()) set_coloring(coloring);  // the work arrays
    ColouredHybridCall call;
    call.problem = problem;
    call.coloring = coloring;
    call.eps = minpackStepFactor(std::sqrt(sim->numericSettings->comparisonEpsilon));
    call.maxfev = 0;
    call.perturbed = perturbedResidual.data();
    call.saved = savedValues.data();
    ActiveScope scope(function, nullptr, &problem->counters(), &call);
    return coloring != nullptr ? colouredMinpackDifferences(&n, at, f, jacobian, n, call)
                               : denseMinpackDifferences(&n, at, f, jacobian, n, call);
}

// hybrd's solve through hybrj: the attempts and arguments of solve_numeric,
// the Jacobian from the colouring.
int HybridSolver::solve_coloured(NonlinearResidualFunction function, size_t limit,
                                 AttemptLoop& loop) {
    SimulationData* sim = problem->simulation_data();
    int n = static_cast<int>(problem->size());
    const int maxfev = evaluationLimit(limit);
    // hybrd refuses a limit below 1; so does hybrj, given the same one.
    int hybrjLimit = maxfev > 0 ? INT_MAX : maxfev;
    int lr = n * (n + 1) / 2;
    int ldfjac = n;
    int nprint = 0;
    ColouredHybridCall call;
    call.problem = problem;
    call.coloring = coloring;
    call.eps = minpackStepFactor(std::sqrt(sim->numericSettings->comparisonEpsilon));
    call.maxfev = maxfev;
    call.perturbed = perturbedResidual.data();
    call.saved = savedValues.data();
    call.start = x.data();
    call.diag = diag.data();
    ActiveScope scope(function, nullptr, &problem->counters(), &call, this);
    const NumericResidual numeric(numericResidual, function);
    return attempts(false, limit, loop, [&](double factor) {
        double xtol = problem->tolerance();
        int info = 0;
        int nfev = 0;
        int njev = 0;
        call.nfev = 0;
        call.started = false;
        call.limitReached = false;
        call.jacobianFormed = false;
        call.firstStepSeen = false;
        call.firstStepKnown = false;
        hybrj_(colouredHybrjTrampoline, &n, x.data(), fvec.data(), fjac.data(), &ldfjac, &xtol,
               &hybrjLimit, diag.data(), &mode, &factor, &nprint, &info, &nfev, &njev, r.data(),
               &lr, qtf.data(), wa1.data(), wa2.data(), wa3.data(), wa4.data());
        firstStepKnown = call.firstStepKnown;
        startNorm = call.startNorm;
        firstStep = call.firstStep;
        return info == STOPPED_AT_LIMIT ? 2 : info;
    });
}

int HybridSolver::solve_analytic(NonlinearJacobianFunction function, size_t limit,
                                 AttemptLoop& loop) {
    ActiveScope scope(nullptr, function, &problem->counters());
    int n = static_cast<int>(problem->size());
    int maxfev = evaluationLimit(limit);
    int lr = n * (n + 1) / 2;
    int ldfjac = n;
    int nprint = 0;
    return attempts(true, limit, loop, [&](double factor) {
        double xtol = problem->tolerance();
        int info = 0;
        int nfev = 0;
        int njev = 0;
        hybrj_(hybrjTrampoline, &n, x.data(), fvec.data(), fjac.data(), &ldfjac, &xtol, &maxfev,
               diag.data(), &mode, &factor, &nprint, &info, &nfev, &njev, r.data(), &lr, qtf.data(),
               wa1.data(), wa2.data(), wa3.data(), wa4.data());
        if (info != 1) {
            // Make fvec belong to the returned x.
            int evalMode = 1;
            hybrjTrampoline(&n, x.data(), fvec.data(), fjac.data(), &ldfjac, &evalMode);
        }
        return info;
    });
}

void HybridSolver::log_pending_jacobian_warning() const {
    logPendingJacobianWarning(problem->simulation_data(), problem->partition(), problem->index());
}

int HybridSolver::check_status(int info) {
    SimulationData* sim = problem->simulation_data();
    const double tol = problem->tolerance();
    const char* name = partitionName(problem->partition());
    const size_t index = problem->index();
    switch (info) {
        case 0:
            throw TerminateSimulationException(
                "The hybrd/hybrj solver was called with improper input parameters.",
                EXIT_INTERNAL_ERROR);
        case 1: {
            const double norm = euclideanNorm(fvec.data(), problem->size());
            // Converged iterates with a residual that is not finite, or far
            // above the tolerance, are no solution.
            if (!std::isfinite(norm)) return NONLINEAR_STUCK;
            if (norm > residualFactor * tol) {
                ++problem->counters().refusedResiduals;
                if (debugLogging()) {
                    logMessage(sim->sink, LOG_DEBUG, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim->time,
                               "[%s:%zu] Refusing converged iterates: the root mean square "
                               "residual %g is more than %g times the tolerance.",
                               name, index, norm, residualFactor);
                }
                return NONLINEAR_STUCK;
            }
            log_pending_jacobian_warning();
            if (lackOfProgressWarned) {
                logMessage(sim->sink, LOG_VERBOSE, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim->time,
                           "[%s:%zu] Nonlinear solver recovered from lack of good progress.", name,
                           index);
                lackOfProgressWarned = false;
            }
            if (norm > tol) {
                if (residualWarned) return NONLINEAR_CONVERGED;
                const size_t limit = warningLimit(LOG_NONLINEAR_SYSTEM);
                if (residualWarnings < limit) {
                    logMessage(sim->sink, LOG_WARNING, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim->time,
                               "[%s:%zu] Accepting solution to nonlinear system based on "
                               "convergence of iterates, but the root mean square residual "
                               "looks big: %g",
                               name, index, norm);
                    logResidualComponents(sim->sink, sim->time, fvec.data(), problem->size());
                    ++residualWarnings;
                    if (residualWarnings >= limit) {
                        logMessage(sim->sink, LOG_WARNING, LOG_NONLINEAR_SYSTEM, LOG_TIME,
                                   sim->time,
                                   "[%s:%zu] Reached limit of %zu warnings about residual "
                                   "looking big.  No more warnings will be reported for this "
                                   "system.",
                                   name, index, limit);
                    }
                }
                residualWarned = true;
            } else if (residualWarned) {
                logMessage(sim->sink, LOG_VERBOSE, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim->time,
                           "[%s:%zu] Nonlinear solver recovered from residual looking big.", name,
                           index);
                residualWarned = false;
            }
            return NONLINEAR_CONVERGED;
        }
        case 2: return NONLINEAR_LIMIT_REACHED;
        case 3: return NONLINEAR_STUCK;
        case 4:
        case 5: {
            const double norm = euclideanNorm(fvec.data(), problem->size());
            if (!(norm < tol)) return NONLINEAR_STUCK;
            log_pending_jacobian_warning();
            if (!lackOfProgressWarned) {
                const size_t limit = warningLimit(LOG_NONLINEAR_SYSTEM);
                if (lackOfProgressWarnings < limit) {
                    logMessage(sim->sink, LOG_WARNING, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim->time,
                               "[%s:%zu] Accepting solution to nonlinear system with root mean "
                               "square residual %g, even though nonlinear solver gave up due to "
                               "lack of good progress.",
                               name, index, norm);
                    ++lackOfProgressWarnings;
                    if (lackOfProgressWarnings >= limit) {
                        logMessage(sim->sink, LOG_WARNING, LOG_NONLINEAR_SYSTEM, LOG_TIME,
                                   sim->time,
                                   "[%s:%zu] Reached limit of %zu warnings about lack of good "
                                   "progress.  No more warnings will be reported for this "
                                   "system.",
                                   name, index, limit);
                    }
                    lackOfProgressWarned = true;
                }
            }
            return NONLINEAR_CONVERGED;
        }
        case -1:
        case -2: return NONLINEAR_CALLBACK_FAILED;
        default:
            throw TerminateSimulationException("Unrecognized status from hybrd/hybrj: " +
                                                   std::to_string(info),
                                               EXIT_INTERNAL_ERROR);
    }
}

// ---------------------------------------------------------------------------
// KinsolSolver
// ---------------------------------------------------------------------------

// The SUNDIALS objects of one solver and what its callbacks read and set.
struct KinsolSolver::Memory {
    N_Vector x = nullptr;
    N_Vector uScale = nullptr;
    N_Vector fScale = nullptr;
    N_Vector constraints = nullptr;
    void* kinsol = nullptr;  // KINSOL memory, null before setup and for size 0
    SUNMatrix matrix = nullptr;
    SUNLinearSolver linearSolver = nullptr;
    NonlinearJacobianFunction jacobianFunction = nullptr;
    NonlinearResidualFunction residualFunction = nullptr;
    bool analytic = false;
    bool residualFinite = true;  // the latest residual evaluation had only finite entries
    NonlinearSystemCounters* counters = nullptr;
    NonlinearSolverBase* noting = nullptr;  // notes the evaluations of a numeric solve's attempts
    // The coloured difference Jacobian: the colouring (null for KINSOL's
    // own), the residual at a perturbed point, a vector over one column of
    // the matrix and the values of the perturbed components.
    const JacobianColoring* coloring = nullptr;
    N_Vector perturbed = nullptr;
    N_Vector column = nullptr;
    std::vector<double> saved;
    // Vectors over the caller's arrays of difference_jacobian.
    N_Vector point = nullptr;
    N_Vector base = nullptr;

    Memory() = default;
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;
    ~Memory() { release(); }

    void release() {
        if (kinsol != nullptr) KINFree(&kinsol);
        kinsol = nullptr;
        if (linearSolver != nullptr) SUNLinSolFree(linearSolver);
        linearSolver = nullptr;
        if (matrix != nullptr) SUNMatDestroy(matrix);
        matrix = nullptr;
        N_Vector* vectors[] = {&x,         &uScale, &fScale, &constraints,
                               &perturbed, &column, &point,  &base};
        for (N_Vector* v : vectors) {
            if (*v != nullptr) N_VDestroy(*v);
            *v = nullptr;
        }
    }
};

namespace {

int kinsolResidual(N_Vector u, N_Vector f, void* userData) {
    KinsolSolver::Memory* solver = static_cast<KinsolSolver::Memory*>(userData);
    ++solver->counters->residualEvaluations;
    int status = 1;
    int n = static_cast<int>(N_VGetLength_Serial(u));
    double* uData = N_VGetArrayPointer_Serial(u);
    double* fData = N_VGetArrayPointer_Serial(f);
    if (solver->analytic) {
        trapped(&status,
                [&] { solver->jacobianFunction(&n, uData, fData, nullptr, nullptr, &status); });
    } else {
        if (solver->noting != nullptr) solver->noting->note_evaluation(uData, status);
        trapped(&status, [&] { solver->residualFunction(&n, uData, fData, &status); });
    }
    if (status < 0) return 1;
    // KINSOL's norms overlook NaN entries (and its line search does not end
    // on them): a residual that is not finite is a failed evaluation.
    bool finite = true;
    for (int i = 0; i < n; ++i) finite = finite && std::isfinite(fData[i]);
    solver->residualFinite = finite;
    return finite ? 0 : 1;
}

int kinsolDenseJacobian(N_Vector u, N_Vector fu, SUNMatrix J, void* userData, N_Vector, N_Vector) {
    KinsolSolver::Memory* solver = static_cast<KinsolSolver::Memory*>(userData);
    int mode = 2;
    int n = static_cast<int>(N_VGetLength_Serial(u));
    double* uData = N_VGetArrayPointer_Serial(u);
    double* fData = N_VGetArrayPointer_Serial(fu);
    double* jData = SUNDenseMatrix_Data(J);
    trapped(&mode, [&] { solver->jacobianFunction(&n, uData, fData, jData, nullptr, &mode); });
    return mode < 0 ? 1 : 0;
}

// KINSOL's increment of a difference quotient in component u with the
// scale s: sqrt(uround) max(|u|, 1 / s) with the sign of u (plus for 0).
inline double kinsolIncrement(double u, double scale) {
    const double inverseScale = 1.0 / scale;
    const double sign = u >= 0.0 ? 1.0 : -1.0;
    const double magnitude = std::fabs(u);
    static const double sqrtRelativeError = std::sqrt(DBL_EPSILON);
    return sqrtRelativeError * (magnitude > inverseScale ? magnitude : inverseScale) * sign;
}

// Column j of a column-major n x n matrix as a vector over its storage.
N_Vector matrixColumn(KinsolSolver::Memory& k, double* matrix, size_t n, size_t j) {
    N_VSetArrayPointer_Serial(matrix + j * n, k.column);
    return k.column;
}

// KINSOL's own dense difference quotients, column by column into the column's
// storage: (F(u + inc e_j) - F(u)) / inc by the library's vector operation. A
// failed evaluation returns its status and leaves that component perturbed,
// as there.
int denseKinsolQuotients(KinsolSolver::Memory& k, N_Vector u, N_Vector fu, double* matrix) {
    double* uData = N_VGetArrayPointer_Serial(u);
    const double* scale = N_VGetArrayPointer_Serial(k.uScale);
    const size_t n = static_cast<size_t>(N_VGetLength_Serial(u));
    for (size_t j = 0; j < n; ++j) {
        N_Vector column = matrixColumn(k, matrix, n, j);
        const double saved = uData[j];
        const double increment = kinsolIncrement(saved, scale[j]);
        uData[j] += increment;
        ++k.counters->jacobianEvaluations;
        const int status = kinsolResidual(u, column, &k);
        if (status != 0) return status;
        uData[j] = saved;
        const double inverse = 1.0 / increment;
        N_VLinearSum(inverse, column, -inverse, fu, column);
    }
    return 0;
}

// The same quotients from one evaluation per group: a row outside a column's
// pattern takes the unperturbed value F_i(u) before the quotient is formed.
int colouredKinsolQuotients(KinsolSolver::Memory& k, N_Vector u, N_Vector fu, double* matrix) {
    const JacobianColoring& coloring = *k.coloring;
    double* uData = N_VGetArrayPointer_Serial(u);
    const double* f = N_VGetArrayPointer_Serial(fu);
    const double* scale = N_VGetArrayPointer_Serial(k.uScale);
    const double* perturbed = N_VGetArrayPointer_Serial(k.perturbed);
    const size_t n = coloring.size();
    bool failed = false;
    {
        TentativeEvaluations tentative;
        failed = !groupedDifferences(
            &coloring, n,
            [&](size_t j) {
                k.saved[j] = uData[j];
                uData[j] += kinsolIncrement(k.saved[j], scale[j]);
            },
            [&] {
                ++k.counters->jacobianEvaluations;
                return kinsolResidual(u, k.perturbed, &k) == 0;
            },
            [&](size_t j) {
                double* values = matrix + j * n;
                for (size_t i = 0; i < n; ++i) values[i] = f[i];
                for (const size_t* r = coloring.rows_begin(j); r != coloring.rows_end(j); ++r)
                    values[*r] = perturbed[*r];
                const double inverse = 1.0 / kinsolIncrement(k.saved[j], scale[j]);
                N_Vector column = matrixColumn(k, matrix, n, j);
                N_VLinearSum(inverse, column, -inverse, fu, column);
            },
            [&](size_t j) { uData[j] = k.saved[j]; });
        if (failed) tentative.discard();
    }
    // The failure as the dense quotients meet it: the first failing column,
    // its parked error and its pending messages.
    if (failed) return denseKinsolQuotients(k, u, fu, matrix);
    return 0;
}

int kinsolColouredJacobian(N_Vector u, N_Vector fu, SUNMatrix J, void* userData, N_Vector,
                           N_Vector) {
    KinsolSolver::Memory& k = *static_cast<KinsolSolver::Memory*>(userData);
    return colouredKinsolQuotients(k, u, fu, SUNDenseMatrix_Data(J));
}

void silentErrorHandler(int, const char*, const char*, char*, void*) {}

}  // namespace

KinsolSolver::KinsolSolver(NonlinearProblem* problem)
    : NonlinearSolverBase(problem), m(new Memory) {}

KinsolSolver::~KinsolSolver() = default;

void KinsolSolver::setup() {
    const sunindextype n = static_cast<sunindextype>(problem->size());
    SUNContext context = sundialsContext();
    Memory& k = *m;
    k.x = N_VNew_Serial(n, context);
    k.uScale = N_VNew_Serial(n, context);
    k.fScale = N_VNew_Serial(n, context);
    k.constraints = N_VNew_Serial(n, context);
    if (k.x == nullptr || k.uScale == nullptr || k.fScale == nullptr || k.constraints == nullptr) {
        k.release();
        throw TerminateSimulationException(ALLOCATION_FAILED, EXIT_OUT_OF_MEMORY);
    }
    N_VConst(0.0, k.x);
    N_VConst(1.0, k.uScale);
    N_VConst(1.0, k.fScale);
    N_VConst(0.0, k.constraints);
    k.counters = &problem->counters();
    size_evaluation_buffers(problem->size());
    if (n == 0) return;  // nothing to solve; no solver memory
    k.kinsol = KINCreate(context);
    k.matrix = SUNDenseMatrix(n, n, context);
    k.linearSolver = k.matrix != nullptr ? SUNLinSol_Dense(k.x, k.matrix, context) : nullptr;
    if (k.kinsol == nullptr || k.matrix == nullptr || k.linearSolver == nullptr ||
        KINInit(k.kinsol, kinsolResidual, k.x) != KIN_SUCCESS ||
        KINSetLinearSolver(k.kinsol, k.linearSolver, k.matrix) != KIN_SUCCESS ||
        KINSetUserData(k.kinsol, &k) != KIN_SUCCESS ||
        KINSetNumMaxIters(k.kinsol, 10000) != KIN_SUCCESS ||
        KINSetErrHandlerFn(k.kinsol, silentErrorHandler, nullptr) != KIN_SUCCESS) {
        k.release();
        throw TerminateSimulationException(ALLOCATION_FAILED, EXIT_OUT_OF_MEMORY);
    }
}

void KinsolSolver::set_coloring(const JacobianColoring* coloring) {
    Memory& k = *m;
    const sunindextype n = static_cast<sunindextype>(problem->size());
    double* anywhere = N_VGetArrayPointer_Serial(k.x);
    if (k.perturbed == nullptr) k.perturbed = N_VNew_Serial(n, sundialsContext());
    N_Vector* wrappers[] = {&k.column, &k.point, &k.base};
    for (N_Vector* v : wrappers) {
        if (*v == nullptr) *v = N_VMake_Serial(n, anywhere, sundialsContext());
    }
    if (k.perturbed == nullptr || k.column == nullptr || k.point == nullptr || k.base == nullptr)
        throw TerminateSimulationException(ALLOCATION_FAILED, EXIT_OUT_OF_MEMORY);
    assignArray(k.saved, problem->size(), 0.0, ALLOCATION_FAILED);
    k.coloring = coloring;
}

void KinsolSolver::set_nominal_values(const double* nominals) {
    double* scale = N_VGetArrayPointer_Serial(m->uScale);
    for (size_t i = 0; i < problem->size(); ++i) {
        scale[i] = nominals[i] != 0.0 ? 1.0 / nominals[i] : 0.0;
    }
}

void KinsolSolver::set_bounds(const double* min, const double* max) {
    double* c = N_VGetArrayPointer_Serial(m->constraints);
    for (size_t i = 0; i < problem->size(); ++i) {
        if (min[i] == 0.0) {
            c[i] = 1.0;
        } else if (min[i] > 0.0) {
            c[i] = 2.0;
        } else if (max[i] == 0.0) {
            c[i] = -1.0;
        } else if (max[i] < 0.0) {
            c[i] = -2.0;
        }
    }
}

void KinsolSolver::set_value(size_t i, double value) {
    N_VGetArrayPointer_Serial(m->x)[i] = value;
}

double KinsolSolver::get_value(size_t i) const {
    return N_VGetArrayPointer_Serial(m->x)[i];
}

void KinsolSolver::log_attempt(size_t attempt, int strategy) const {
    SimulationData* sim = problem->simulation_data();
    const double* values = N_VGetArrayPointer_Serial(m->x);
    const double* c = N_VGetArrayPointer_Serial(m->constraints);
    LogStream log(sim->sink, LOG_DEBUG, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim->time);
    log << "[" << partitionName(problem->partition()) << ":" << problem->index() << "] "
        << "KinSol " << (m->analytic ? "analytic" : "numeric") << " attempt: " << attempt
        << " strategy: " << strategy;
    for (size_t i = 0; i < problem->size(); ++i) {
        log << "\n\tx[" << i << "] = " << values[i] << " " << constraint_name(c[i]);
    }
}

int KinsolSolver::attempts(bool useJacobian, size_t limit, AttemptLoop& loop) {
    const long maxIterations = limit == NONLINEAR_DEFAULT_LIMIT ? 200 : static_cast<long>(limit);
    KINSetFuncNormTol(m->kinsol, problem->tolerance());
    KINSetNumMaxIters(m->kinsol, maxIterations);
    // KINSOL refuses a constraint vector without any constraint; none is then
    // handed over, which also clears constraints of an earlier solve.
    bool constrained = false;
    const double* c = N_VGetArrayPointer_Serial(m->constraints);
    for (size_t i = 0; i < problem->size() && !constrained; ++i) constrained = c[i] != 0.0;
    KINSetConstraints(m->kinsol, constrained ? m->constraints : nullptr);

    struct Setting {
        bool jacobian;
        int strategy;
    };
    static const Setting analyticSettings[] = {
        {true, KIN_LINESEARCH}, {true, KIN_NONE}, {false, KIN_NONE}};
    static const Setting numericSettings[] = {{false, KIN_LINESEARCH}, {false, KIN_NONE}};
    const Setting* settings = useJacobian ? analyticSettings : numericSettings;
    const size_t settingCount = useJacobian ? 3 : 2;

    double* values = N_VGetArrayPointer_Serial(m->x);
    return attemptsIn(
        loop, *this, useJacobian, limit, settingCount,
        useJacobian ? "KinsolSolver::solve_analytic didn't make a single attempt."
                    : "KinsolSolver::solve_numeric didn't make a single attempt.",
        [&](const double* start, size_t, size_t s, size_t number) {
            if (start != nullptr) std::memcpy(values, start, sizeof(double) * problem->size());
            if (debugLogging()) log_attempt(number, settings[s].strategy);
        },
        [&](size_t s) {
            // Without the model's Jacobian KINSOL forms difference
            // quotients: its own, or the same by colours.
            KINSetJacFn(m->kinsol,
                        settings[s].jacobian
                            ? kinsolDenseJacobian
                            : (m->coloring != nullptr ? kinsolColouredJacobian : nullptr));
            nonlinearErrorHolder().clear();
            forget_last_evaluation();
            m->residualFinite = true;
            const int flag = KINSol(m->kinsol, m->x, settings[s].strategy, m->uScale, m->fScale);
            // KINSOL counts per call: its Jacobians and the evaluations
            // of its own difference quotients.
            long jacobians = 0, ownEvaluations = 0;
            KINGetNumJacEvals(m->kinsol, &jacobians);
            KINGetNumLinFuncEvals(m->kinsol, &ownEvaluations);
            problem->counters().jacobians += static_cast<unsigned long long>(jacobians);
            problem->counters().jacobianEvaluations +=
                static_cast<unsigned long long>(ownEvaluations);
            return check_status(flag);
        });
}

int KinsolSolver::solve_numeric(NonlinearResidualFunction function, size_t limit,
                                AttemptLoop& loop) {
    m->residualFunction = function;
    m->analytic = false;
    const NumericResidual numeric(numericResidual, function);
    struct Noting {
        Memory& k;
        ~Noting() { k.noting = nullptr; }
    } noting{*m};
    m->noting = this;
    const int result = attempts(false, limit, loop);
    KINSetJacFn(m->kinsol, nullptr);
    return result;
}

int KinsolSolver::solve_analytic(NonlinearJacobianFunction function, size_t limit,
                                 AttemptLoop& loop) {
    m->jacobianFunction = function;
    m->analytic = true;
    const int result = attempts(true, limit, loop);
    KINSetJacFn(m->kinsol, nullptr);
    return result;
}

int KinsolSolver::check_status(int flag) {
    switch (flag) {
        case KIN_SUCCESS:
        case KIN_INITIAL_GUESS_OK: return m->residualFinite ? NONLINEAR_CONVERGED : NONLINEAR_STUCK;
        case KIN_MAXITER_REACHED: return NONLINEAR_LIMIT_REACHED;
        case KIN_STEP_LT_STPTOL:
        case KIN_LINESEARCH_NONCONV:
        case KIN_MXNEWT_5X_EXCEEDED:
        case KIN_LINESEARCH_BCFAIL:
        case KIN_LINSOLV_NO_RECOVERY: return NONLINEAR_STUCK;
        case KIN_SYSFUNC_FAIL:
        case KIN_FIRST_SYSFUNC_ERR:
        case KIN_REPTD_SYSFUNC_ERR:
            // Without a parked model failure the residual was not finite: no
            // progress from this start.
            if (nonlinearErrorHolder().is_ok() && !m->residualFinite) return NONLINEAR_STUCK;
            return NONLINEAR_CALLBACK_FAILED;
        case KIN_LSETUP_FAIL:
        case KIN_LSOLVE_FAIL:
            return nonlinearErrorHolder().is_ok() ? NONLINEAR_SINGULAR : NONLINEAR_CALLBACK_FAILED;
        case KIN_MEM_NULL:
            throw TerminateSimulationException("KINSol returned with KIN_MEM_NULL.",
                                               EXIT_INTERNAL_ERROR);
        case KIN_ILL_INPUT:
            throw TerminateSimulationException("KINSol returned with KIN_ILL_INPUT.",
                                               EXIT_INTERNAL_ERROR);
        case KIN_NO_MALLOC:
            throw TerminateSimulationException("KINSol returned with KIN_NO_MALLOC.",
                                               EXIT_INTERNAL_ERROR);
        case KIN_LINIT_FAIL:
            throw TerminateSimulationException("KINSol returned with KIN_LINIT_FAIL.",
                                               EXIT_INTERNAL_ERROR);
        default:
            throw TerminateSimulationException(
                "Unrecognized status from KINSol: " + std::to_string(flag), EXIT_INTERNAL_ERROR);
    }
}

int KinsolSolver::difference_jacobian(NonlinearResidualFunction function, double* u,
                                      const double* fu, double* jacobian) {
    Memory& k = *m;
    if (k.point == nullptr) set_coloring(k.coloring);  // the work vectors
    k.residualFunction = function;
    k.analytic = false;
    N_VSetArrayPointer_Serial(u, k.point);
    N_VSetArrayPointer_Serial(const_cast<double*>(fu), k.base);
    ++problem->counters().jacobians;
    return k.coloring != nullptr ? colouredKinsolQuotients(k, k.point, k.base, jacobian)
                                 : denseKinsolQuotients(k, k.point, k.base, jacobian);
}

double KinsolSolver::constraint(size_t i) const {
    return N_VGetArrayPointer_Serial(m->constraints)[i];
}

const double* KinsolSolver::iterate() const {
    return m->x != nullptr ? N_VGetArrayPointer_Serial(m->x) : nullptr;
}

const char* KinsolSolver::constraint_name(double constraint) {
    if (constraint == 0.0) return "unconstrained";
    if (constraint == 1.0) return "\xE2\x89\xA5 0.0";
    if (constraint == -1.0) return "\xE2\x89\xA4 0.0";
    if (constraint == 2.0) return "> 0.0";
    if (constraint == -2.0) return "< 0.0";
    return "BAD CONSTRAINT";
}
