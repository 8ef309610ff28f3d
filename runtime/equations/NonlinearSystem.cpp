#include "runtime/equations/NonlinearSystem.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/JacobianColoring.h"
#include "runtime/equations/LinearSystem.h"
#include "runtime/equations/LinearSystemLapack.h"
#include "runtime/equations/LinearSystemMemory.h"
#include "runtime/equations/RelativeDistance.h"
#include "runtime/equations/SparseLU.h"
#include "runtime/equations/TentativeEvaluations.h"
#include "runtime/equations/TornSystem.h"

NonlinearSolverPolicy& defaultNonlinearSolverPolicy() {
    static NonlinearSolverPolicy policy;
    return policy;
}

namespace {
bool keptJacobiansForDifferences = false;
}  // namespace

KeptJacobiansForDifferences::KeptJacobiansForDifferences() : saved_(keptJacobiansForDifferences) {
    keptJacobiansForDifferences = true;
}

KeptJacobiansForDifferences::~KeptJacobiansForDifferences() {
    keptJacobiansForDifferences = saved_;
}

bool KeptJacobiansForDifferences::open() {
    return keptJacobiansForDifferences;
}

namespace {

// The Newton steps with a kept Jacobian: at most this many evaluations, each
// step at most this part of the one before.
constexpr size_t KEPT_JACOBIAN_EVALUATIONS = 8;
constexpr double KEPT_JACOBIAN_CONTRACTION = 0.5;
constexpr double KEPT_JACOBIAN_START = 1e-3;
// The Newton steps from a kept solution of an event record, with Jacobians
// formed there and wherever a step does not contract: at most this many
// Jacobians and evaluations of steps.
constexpr size_t EVENT_NEWTON_JACOBIANS = 4;
constexpr size_t EVENT_NEWTON_EVALUATIONS = 24;
// Inside difference quotients (KeptJacobiansForDifferences) both acceptance
// bounds are this much smaller.
constexpr double KEPT_JACOBIAN_DIFFERENCES = 1e-3;
// A Jacobian the solvers formed further than this (relative) from the
// solution they found is formed anew at the next solve's start.
constexpr double KEPT_JACOBIAN_DISTANCE = 1e-3;
// The equations an event changes: the residual components at its start above
// this part of the residual's norm there. Two events change the same
// equations when each one's change (its squared norm) lies on the equations
// the other changes but for the part EVENT_CHANGE_ELSEWHERE.
constexpr double EVENT_CHANGE_PART = 1e-3;
constexpr double EVENT_CHANGE_ELSEWHERE = 1e-2;
// Two solutions of an event lie on the same root when they differ by at most
// this (relative, Euclidean norms).
constexpr double EVENT_ROOT_DISTANCE = 1e-3;

bool allFinite(const double* v, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return false;
    }
    return true;
}

// Whether the change `a` lies on the equations the change `b` changes (see
// EVENT_CHANGE_ELSEWHERE).
bool changesShare(const double* a, const double* b, size_t n) {
    double bNorm = 0, aNorm = 0, aOn = 0;
    for (size_t i = 0; i < n; ++i) {
        bNorm += b[i] * b[i];
        aNorm += a[i] * a[i];
    }
    const double part = EVENT_CHANGE_PART * std::sqrt(bNorm);
    for (size_t i = 0; i < n; ++i) {
        if (std::fabs(b[i]) > part) aOn += a[i] * a[i];
    }
    return aNorm > 0 && aOn >= (1 - EVENT_CHANGE_ELSEWHERE) * aNorm;
}

size_t solverLimit(int64_t limit) {
    return limit < 0 ? NONLINEAR_DEFAULT_LIMIT : static_cast<size_t>(limit);
}

bool conditionFlagSet(SimulationData* sim, int32_t partition, size_t index) {
    if (!sim->conditionEstimates) return false;
    EquationPartition* data = partitionData(sim, partition);
    return data != nullptr && index < data->blockCount && (data->systems[index].flags & 1) != 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// InitialGuessIterator
// ---------------------------------------------------------------------------

InitialGuessIterator::InitialGuessIterator(NonlinearSystem* system)
    : system(system), set(system->guess_set()), number(0), values(system->guess_buffer()),
      valid(false), changed(false) {
    while (number <= LAST_GUESS && !in_set(set, number)) ++number;
    refresh();
}

bool InitialGuessIterator::in_set(GuessSet set, size_t number) {
    switch (set) {
        case GuessSet::FromStart: return !changed_guess(number);
        case GuessSet::Changed: return changed_guess(number);
        default: return true;
    }
}

bool InitialGuessIterator::last() const {
    if (number == EXHAUSTED) return false;
    for (size_t later = number + 1; later <= LAST_GUESS; ++later) {
        if (in_set(set, later)) return false;
    }
    return true;
}

bool InitialGuessIterator::next(double* out, bool* isValid, bool* isChanged, size_t guess) const {
    static const double constants[] = {100, 1000, 10000, 100000, 1000000};
    switch (guess) {
        case 0:
            std::memcpy(out, system->start_values(), sizeof(double) * system->size());
            *isValid = true;
            *isChanged = false;
            return true;
        case 1: system->extrapolate_guess(out, isValid, isChanged); return true;
        case 2: system->start_guess_nonzero(out, isValid, isChanged); return true;
        case 3: system->perturbed_guess(out, isValid, isChanged, 1.1e-12); return true;
        case 4: system->perturbed_guess(out, isValid, isChanged, -1.1e-12); return true;
        case 5:
        case 6:
        case 7:
        case 8:
        case 9: system->constant_guess(out, isValid, isChanged, constants[guess - 5]); return true;
        case 10: system->constant_guess(out, isValid, isChanged, 0.0); return true;
        case 11:
            std::memcpy(out, system->start_values(), sizeof(double) * system->size());
            system->clamp_to_bounds(out);
            *isValid = true;
            *isChanged = false;
            return true;
        case 12: system->midpoint_guess(out, isValid, isChanged); return true;
        default: return false;
    }
}

void InitialGuessIterator::refresh() {
    if (number == EXHAUSTED) return;
    if (!next(values, &valid, &changed, number)) {
        number = EXHAUSTED;
        valid = false;
    }
}

void InitialGuessIterator::advance() {
    if (number == EXHAUSTED) return;
    do {
        ++number;
    } while (number <= LAST_GUESS && !in_set(set, number));
    refresh();
}

void InitialGuessIterator::copy_to(double* x) const {
    if (valid) std::memcpy(x, values, sizeof(double) * system->size());
}

// ---------------------------------------------------------------------------
// Guess helpers
// ---------------------------------------------------------------------------

void NonlinearSystem::clamp_to_bounds(double* values) const {
    for (size_t i = 0; i < size_; ++i) {
        if (values[i] < min_[i]) {
            values[i] = std::nextafter(min_[i], HUGE_VAL);
        } else if (values[i] > max_[i]) {
            values[i] = std::nextafter(max_[i], -HUGE_VAL);
        }
    }
}

void NonlinearSystem::extrapolate_guess(double* values, bool* valid, bool* changed) const {
    *changed = false;
    const double now = sim_->time;
    *valid = previousTime1_ < previousTime2_ && previousTime2_ < now;
    if (!*valid) return;
    for (size_t i = 0; i < size_; ++i) {
        values[i] = previousSolution1_[i] + (previousSolution2_[i] - previousSolution1_[i]) /
                                                (previousTime2_ - previousTime1_) *
                                                (now - previousTime1_);
    }
    clamp_to_bounds(values);
}

bool NonlinearSystem::moved_start(double* values) const {
    if (!(previousTime1_ < previousTime2_)) return false;
    const double elapsed = sim_->time - lastSolutionTime_;
    for (size_t i = 0; i < size_; ++i) {
        values[i] = start_[i] + (previousSolution2_[i] - previousSolution1_[i]) /
                                    (previousTime2_ - previousTime1_) * elapsed;
    }
    clamp_to_bounds(values);
    return true;
}

void NonlinearSystem::start_guess_nonzero(double* values, bool* valid, bool* changed) const {
    for (size_t i = 0; i < size_; ++i) {
        values[i] = (sim_->initial && start_[i] == 0.0) ? 1e-20 : start_[i];
    }
    clamp_to_bounds(values);
    *valid = true;
    *changed = false;
}

void NonlinearSystem::perturbed_guess(double* values, bool* valid, bool* changed,
                                      double delta) const {
    for (size_t i = 0; i < size_; ++i) {
        values[i] = std::fabs(start_[i]) < 1e-14 ? start_[i] + delta : start_[i];
    }
    clamp_to_bounds(values);
    *valid = true;
    *changed = std::fabs(delta) > 2e-12;
}

void NonlinearSystem::constant_guess(double* values, bool* valid, bool* changed,
                                     double value) const {
    std::fill(values, values + size_, value);
    clamp_to_bounds(values);
    *valid = true;
    *changed = true;
}

void NonlinearSystem::midpoint_guess(double* values, bool* valid, bool* changed) const {
    for (size_t i = 0; i < size_; ++i) values[i] = (min_[i] + max_[i]) / 2;
    *valid = true;
    *changed = true;
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

NonlinearSystem::NonlinearSystem(size_t size, const char* const* names, SimulationData* sim,
                                 int32_t partition, size_t index)
    : hybridSolver_(this), kinsolSolver_(this), currentSolver_(&hybridSolver_), size_(size),
      useConditionEstimates_(conditionFlagSet(sim, partition, index)),
      checkMinMax_(sim->checkMinMax != 0), partition_(partition), index_(index), names_(names),
      previousTime1_(sim->time), previousTime2_(sim->time), lastSolutionTime_(sim->time), sim_(sim),
      policy_(defaultNonlinearSolverPolicy()), eventTime_(std::nan("")) {
    assignArray(min_, size, -DBL_MAX, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(max_, size, DBL_MAX, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    std::vector<double>* zeroed[] = {&start_,       &previousSolution1_, &previousSolution2_,
                                     &guessValues_, &eventResidual_,     &eventSolution_,
                                     &eventStart_,  &eventFrom_,         &eventLast_,
                                     &tornStart_};
    for (std::vector<double>* a : zeroed)
        assignArray(*a, size, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    if (useConditionEstimates_) {
        assignArray(jacobianX_, size, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
        assignArray(jacobian_, size * size, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
        assignArray(jacobianPivots_, size, int32_t(0), NONLINEAR_SYSTEM_ALLOCATION_FAILED);
        assignArray(jacobianWork_, 4 * size, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
        assignArray(jacobianIwork_, size, int32_t(0), NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    }
    assignArray(recordStarts_, EVENT_RECORDS * size, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(recordChanges_, EVENT_RECORDS * size, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(eventChange_, size, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(recordStates_, EVENT_RECORDS, uint64_t(0), NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    hybridSolver_.setup();
    kinsolSolver_.setup();
}

NonlinearSystem::~NonlinearSystem() = default;

const char* NonlinearSystem::partition_name() const {
    return partitionName(partition_);
}

// ---------------------------------------------------------------------------
// Values and bounds
// ---------------------------------------------------------------------------

void NonlinearSystem::set_nominal_values(const double* nominals) {
    hybridSolver_.set_nominal_values(nominals);
    kinsolSolver_.set_nominal_values(nominals);
}

void NonlinearSystem::set_jacobian_sparsity(const size_t* columnStart, const size_t* rows) {
    coloring_ = std::make_unique<JacobianColoring>(size_, columnStart, rows);
    use_coloured_jacobians(policy_.colouredJacobians);
}

void NonlinearSystem::use_coloured_jacobians(bool on) {
    const JacobianColoring* coloring = on ? coloring_.get() : nullptr;
    hybridSolver_.set_coloring(coloring);
    kinsolSolver_.set_coloring(coloring);
    drop_kept_jacobian();
}

void NonlinearSystem::set_jacobian_reuse(bool on) {
    reuse_ = on && coloring_ != nullptr && policy_.keptJacobians;
    drop_kept_jacobian();
    if (!reuse_) return;
    assignArray(keptJacobian_, size_ * size_, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(keptFactors_, size_ * size_, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(keptPivots_, size_, int32_t(0), NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(keptX_, size_, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(keptAt_, size_, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(keptF_, size_, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    if (!policy_.sparseKeptFactors) {
        sparseFactors_.reset();
    } else if (sparseFactors_ == nullptr) {
        sparseFactors_ = pattern_factors();
    }
}

std::unique_ptr<SparseLU> NonlinearSystem::pattern_factors() const {
    std::vector<size_t> columnStart(size_ + 1, 0), rows;
    for (size_t j = 0; j < size_; ++j) {
        rows.insert(rows.end(), coloring_->rows_begin(j), coloring_->rows_end(j));
        columnStart[j + 1] = rows.size();
    }
    return std::make_unique<SparseLU>(size_, columnStart.data(), rows.data());
}

void NonlinearSystem::keep_jacobian(const double* jacobian, const double* at) {
    if (!reuse_) return;
    if (jacobian != keptJacobian_.data())
        std::copy(jacobian, jacobian + size_ * size_, keptJacobian_.begin());
    std::copy(at, at + size_, keptAt_.begin());
    ++keptCount_;
    kept_ = true;
    keptFactorised_ = false;
    keptStale_ = false;
    if (sparseFactors_ != nullptr && sparseFactors_->pivotings() == 0) factorise_kept_jacobian();
}

NonlinearSystem::KeptJacobianState NonlinearSystem::kept_jacobian_state() const {
    const unsigned long long pivotings =
        sparseFactors_ != nullptr ? sparseFactors_->pivotings() : 0;
    return {kept_, keptFactorised_, keptStale_, pivotings};
}

void NonlinearSystem::drop_kept_jacobian() {
    kept_ = false;
    keptFactorised_ = false;
    keptStale_ = false;
}

bool NonlinearSystem::factorise_kept_jacobian() {
    ++counters_.keptFactorisations;
    if (sparseFactors_ != nullptr) {
        keptFactorised_ = sparseFactors_->factor(keptJacobian_.data());
    } else {
        std::copy(keptJacobian_.begin(), keptJacobian_.end(), keptFactors_.begin());
        const int n = static_cast<int>(size_);
        int info = 0;
        dgetrf_(&n, &n, keptFactors_.data(), &n, keptPivots_.data(), &info);
        if (info < 0) raiseIllegalArgument("dgetrf_", -info);
        keptFactorised_ = info == 0;
    }
    if (!keptFactorised_) drop_kept_jacobian();  // singular: the solvers form a new one
    return keptFactorised_;
}

// Newton steps x := x - J^-1 F(x) from the start values; true with the
// accepted iterate in the current solver (the last evaluation was at it).
bool NonlinearSystem::solve_with_kept_jacobian(NonlinearResidualFunction residual) {
    TentativeEvaluations tentative;
    const NonlinearSolverPolicy& policy = policy_;
    // At another time than the last solution's (a predictor's point, a root
    // search's) the steps start from the start values moved along the last
    // two solutions' slope.
    const bool moved =
        policy.extrapolatedKeptStart && sim_->time != lastSolutionTime_ && !sim_->discreteMode;
    if (!(moved && moved_start(keptX_.data())))
        std::copy(start_.begin(), start_.end(), keptX_.begin());
    size_t evaluations = 0;
    if (!kept_newton_steps(residual, keptX_.data(), keptF_.data(), false, &evaluations)) {
        tentative.discard();
        ++counters_.keptJacobianFallbacks;
        return false;
    }
    if (evaluations > policy.keptJacobianFreshEvaluations) keptStale_ = true;
    ++counters_.keptJacobianSolves;
    for (size_t i = 0; i < size_; ++i) currentSolver_->set_value(i, keptX_[i]);
    return true;
}

bool NonlinearSystem::kept_newton_steps(NonlinearResidualFunction residual, double* x, double* f,
                                        bool fresh, size_t* evaluations) {
    int n = static_cast<int>(size_);
    double previousStep = HUGE_VAL;
    const double differencesFactor =
        KeptJacobiansForDifferences::open() ? KEPT_JACOBIAN_DIFFERENCES : 1.0;
    size_t jacobians = 0;
    bool form = fresh;
    while (*evaluations < (fresh ? EVENT_NEWTON_EVALUATIONS : KEPT_JACOBIAN_EVALUATIONS)) {
        int status = 1;
        ++*evaluations;
        ++counters_.residualEvaluations;
        trapIntoNonlinearHolder([&] { residual(&n, x, f, &status); }, &status);
        if (eventCapture_ && !fresh && *evaluations == 1) {
            std::copy(f, f + size_, eventChange_.begin());
            eventChangeEvaluated_ = status >= 0;
        }
        if (status < 0 || !allFinite(f, size_)) return false;
        // A Jacobian formed anew here leaves the model at a perturbed point:
        // its iterate is not accepted, a step follows.
        bool refreshed = false;
        if (!fresh && keptStale_) {
            if (hybridSolver_.difference_jacobian(residual, x, f, keptFactors_.data()) < 0)
                return false;
            refreshed = true;
        }
        if (!fresh && !keptFactorised_ && !factorise_kept_jacobian()) return false;
        // Fresh Jacobians are formed by the second system's hybrid solver,
        // which keeps none of them, and factored apart.
        if (form) {
            if (jacobians++ == EVENT_NEWTON_JACOBIANS) return false;
            if (recovery_->hybridSolver_.difference_jacobian(residual, x, f,
                                                             eventJacobian_.data()) < 0 ||
                !eventFactors_->factor(eventJacobian_.data()))
                return false;
            form = false;
            previousStep = HUGE_VAL;
        }
        const double xNorm = residualNorm(x, size_);
        if (fresh) {
            eventFactors_->solve(f);
        } else if (sparseFactors_ != nullptr) {
            sparseFactors_->solve(f);
        } else {
            const int one = 1;
            int info = 0;
            dgetrs_("N", &n, &one, keptFactors_.data(), &n, keptPivots_.data(), f, &n, &info, 1);
            if (info < 0) raiseIllegalArgument("dgetrs_", -info);
        }
        const double step = residualNorm(f, size_);
        if (!std::isfinite(step)) return false;
        // An iterate that a step led to is accepted with a step below the
        // tolerance; the start only with one a thousand times smaller, so
        // that a solve whose equations moved by less than the tolerance still
        // follows them. Inside difference quotients both are stricter.
        const double bound =
            tolerance_ * xNorm * (*evaluations > 1 ? 1.0 : KEPT_JACOBIAN_START) * differencesFactor;
        if (step <= bound && !refreshed) return true;
        if (step > KEPT_JACOBIAN_CONTRACTION * previousStep) {
            // With fresh Jacobians a step that does not contract is not
            // taken: the Jacobian is formed anew where it starts.
            if (!fresh) return false;
            form = true;
            continue;
        }
        previousStep = step;
        for (size_t i = 0; i < size_; ++i) x[i] -= f[i];
    }
    return false;
}

void NonlinearSystem::set_bounds(const double* lower, const double* upper) {
    std::copy(lower, lower + size_, min_.begin());
    std::copy(upper, upper + size_, max_.begin());
    hybridSolver_.set_bounds(min_.data(), max_.data());
    kinsolSolver_.set_bounds(min_.data(), max_.data());
}

void NonlinearSystem::check_value(size_t i, double v) {
    if (v < min_[i]) {
        if (checkMinMax_)
            throw new MinMaxViolationSimulationException(v, min_[i], max_[i], names_[i]);
        logMessage(sim_->sink, LOG_WARNING, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim_->time,
                   "Variable %s is below its min boundary (%g): %s = <min> - %g", names_[i],
                   min_[i], names_[i], min_[i] - v);
    } else if (v > max_[i]) {
        if (checkMinMax_)
            throw new MinMaxViolationSimulationException(v, min_[i], max_[i], names_[i]);
        logMessage(sim_->sink, LOG_WARNING, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim_->time,
                   "Variable %s is above its max boundary (%g): %s = <max> + %g", names_[i],
                   max_[i], names_[i], v - max_[i]);
    }
}

void NonlinearSystem::check_min_max() {
    for (size_t i = 0; i < size_; ++i) {
        const double v = *variables_[i];
        check_value(i, v);
        start_[i] = v;
        hybridSolver_.set_value(i, v);
        kinsolSolver_.set_value(i, v);
    }
}

void NonlinearSystem::keep_torn_start() {
    std::copy(start_.begin(), start_.end(), tornStart_.begin());
}

void NonlinearSystem::put_back_torn_start() {
    for (size_t i = 0; i < size_; ++i) *variables_[i] = tornStart_[i];
}

void NonlinearSystem::write_solution() {
    for (size_t i = 0; i < size_; ++i) *variables_[i] = currentSolver_->get_value(i);
}

NonlinearSolverBase* NonlinearSystem::switch_solver() {
    ++counters_.solverSwitches;
    currentSolver_ = currentSolver_ == &hybridSolver_
                         ? static_cast<NonlinearSolverBase*>(&kinsolSolver_)
                         : static_cast<NonlinearSolverBase*>(&hybridSolver_);
    return currentSolver_;
}

// ---------------------------------------------------------------------------
// Solving
// ---------------------------------------------------------------------------

template <typename Solve>
int NonlinearSystem::run(SimulationData* s, double tol, int64_t limit, bool analytic,
                         Solve solveWith, NonlinearResidualFunction keptJacobianResidual,
                         NonlinearResidualFunction eventResidual) {
    sim_ = s;
    tolerance_ = tol;
    ++counters_.solves;
    if (variables_ == nullptr && size_ > 0) {
        throw TerminateSimulationException(partition_, index_,
                                           "Nonlinear system solved before its variables were set.",
                                           EXIT_INTERNAL_ERROR);
    }
    check_min_max();
    if (size_ == 0) {
        record_condition_estimates(s);
        return NONLINEAR_CONVERGED;
    }
    // Every run starts without a kept Jacobian: its initialisation forms one.
    const bool initialising = NonlinearSystem::initialising(s);
    if (initialising) drop_kept_jacobian();
    // An initialisation starts the record of events anew.
    const bool events = eventRecovery_ && !recoverySystem_ && !initialising;
    if (!events) {
        recordCount_ = 0;
        eventTime_ = std::nan("");
    }
    const bool newEvent = events && s->discreteMode && note_event_start();
    const bool probing = limit == 1;
    const bool keptSteps = keptJacobianResidual != nullptr && kept_ && !initialising &&
                           (!probing || policy_.keptJacobiansWhenProbing);
    // What the event changed: the residual at its start, a solution of the
    // equations before it, with the equations of its first solve. The first
    // evaluation of that solve's kept steps is there; without them it is
    // evaluated on its own.
    eventCapture_ =
        newEvent && eventResidual != nullptr && keptSteps && keptJacobianResidual == eventResidual;
    if (newEvent && eventResidual != nullptr && !eventCapture_)
        evaluate_event_change(eventResidual);
    // A full solve of an event that returns to earlier equations also
    // solves from the solution kept for them, after its own solve, which
    // runs as it would without it.
    const bool fullEvent = events && s->discreteMode && limit != 1 && eventResidual != nullptr;
    bool fromRecord = fullEvent && !eventCapture_ && event_returns();
    if (keptSteps && solve_with_kept_jacobian(keptJacobianResidual)) {
        if (fullEvent && eventCapture_) fromRecord = event_returns();
        eventCapture_ = false;
        bool unchanged = false;
        if (fromRecord) settle_event_root(eventResidual, NONLINEAR_CONVERGED, &unchanged);
        accept_solution(false);
        if (events && s->discreteMode && !probing && !eventKept_) keep_event_start();
        throw_failure(s, limit, NONLINEAR_CONVERGED);
        return NONLINEAR_CONVERGED;
    }
    // A termination parked by a solver ends the solve: another attempt would
    // discard it.
    const auto terminationParked = [](int r) {
        return r == NONLINEAR_CALLBACK_FAILED && !nonlinearErrorHolder().is_ok() &&
               !nonlinearErrorHolder().is_recoverable();
    };
    // One set of guesses with the current solver, then with the other; the
    // one that succeeds stays current, and when both fail the first is
    // current again.
    bool changed = false;
    const auto withBothSolvers = [&](GuessSet set) {
        guessSet_ = set;
        changed = false;
        int r = solveWith(currentSolver_, &changed);
        const bool retry = r == NONLINEAR_STUCK || r == NONLINEAR_SINGULAR ||
                           (r == NONLINEAR_CALLBACK_FAILED && !analytic && !terminationParked(r));
        if (retry) {
            switch_solver();
            changed = false;
            r = solveWith(currentSolver_, &changed);
            if (r >= NONLINEAR_STUCK && r <= NONLINEAR_SINGULAR) switch_solver();
        }
        return r;
    };
    struct GuessSetReset {
        GuessSet& set;
        ~GuessSetReset() { set = GuessSet::All; }
    } reset{guessSet_};
    if (fullEvent && eventCapture_) fromRecord = event_returns();
    eventCapture_ = false;
    int r = withBothSolvers(initialising ? GuessSet::All : GuessSet::FromStart);
    const bool failed = r >= NONLINEAR_STUCK && r <= NONLINEAR_SINGULAR && !terminationParked(r);
    if (failed && !initialising && changedGuessesLater_) r = withBothSolvers(GuessSet::Changed);
    if (fromRecord && !terminationParked(r)) r = settle_event_root(eventResidual, r, &changed);
    if (r == NONLINEAR_CONVERGED || (r == NONLINEAR_LIMIT_REACHED && limit == 1)) {
        accept_solution(changed);
        if (events && s->discreteMode && limit != 1 && !eventKept_) keep_event_start();
        if (kept_ && !keptStale_) {
            for (size_t i = 0; i < size_; ++i) keptX_[i] = currentSolver_->get_value(i);
            keptStale_ = !withinRelativeDistance(keptX_.data(), keptAt_.data(), keptX_.data(),
                                                 size_, KEPT_JACOBIAN_DISTANCE);
        }
    } else if (!initialising && (r == NONLINEAR_LIMIT_REACHED ||
                                 (r >= NONLINEAR_STUCK && r <= NONLINEAR_SINGULAR))) {
        // The residual evaluations of the failed attempts set the variables
        // to wherever the solvers went; after the initialisation a failed
        // solve, whatever ended it (a solver that used up its evaluation
        // limit too), leaves them at its start values, so that the solve
        // that follows (the torn loop's retry, the integrator's next
        // evaluation at a shorter step) starts from the run's own course
        // again, not from a point the failed iteration wandered to.
        for (size_t i = 0; i < size_; ++i) *variables_[i] = start_[i];
    }
    throw_failure(s, limit, r);
    return r;
}

int NonlinearSystem::solve(SimulationData* s, NonlinearResidualFunction residual, double tol,
                           int64_t limit) {
    const int r = run(
        s, tol, limit, false,
        [&](NonlinearSolverBase* solver, bool* changed) {
            return solver->solve_numeric(residual, solverLimit(limit), changed);
        },
        reuse_ ? residual : nullptr, residual);
    record_condition_estimates(s);
    if (size_ > 0) write_solution();
    return r;
}

int NonlinearSystem::solve_analytic(SimulationData* s, NonlinearJacobianFunction function,
                                    double tol, int64_t limit) {
    sim_ = s;
    if (useConditionEstimates_ && rcondAtStart_ < 0 && size_ > 0 && variables_ != nullptr) {
        for (size_t i = 0; i < size_; ++i) currentSolver_->set_value(i, *variables_[i]);
        estimate_jacobian_condition(function);
        rcondAtStart_ = rcondAtSolution_;
    }
    const int r = run(s, tol, limit, true, [&](NonlinearSolverBase* solver, bool* changed) {
        return solver->solve_analytic(function, solverLimit(limit), changed);
    });
    if (useConditionEstimates_ && size_ > 0) estimate_jacobian_condition(function);
    record_condition_estimates(s);
    if (size_ > 0) write_solution();
    return r;
}

bool NonlinearSystem::note_event_start() {
    if (sim_->time == eventTime_) return false;
    eventTime_ = sim_->time;
    eventTested_ = false;
    eventSolved_ = false;
    eventUnsolved_ = false;
    eventKept_ = false;
    eventChanges_ = false;
    std::copy(start_.begin(), start_.end(), eventStart_.begin());
    eventStartState_ = solutionState_;
    return true;
}

void NonlinearSystem::keep_event_start() {
    if (!eventChanges_) return;
    for (size_t i = 0; i < size_; ++i) eventResidual_[i] = currentSolver_->get_value(i);
    if (withinRelativeDistance(eventStart_.data(), eventResidual_.data(), eventResidual_.data(),
                               size_, EVENT_ROOT_DISTANCE))
        return;
    eventKept_ = true;
    const size_t slot = recordCount_ % EVENT_RECORDS;
    const auto at = static_cast<std::ptrdiff_t>(slot * size_);
    std::copy(eventStart_.begin(), eventStart_.end(), recordStarts_.begin() + at);
    std::copy(eventChange_.begin(), eventChange_.end(), recordChanges_.begin() + at);
    recordStates_[slot] = eventStartState_;
    ++recordCount_;
}

bool NonlinearSystem::evaluate_tentatively(NonlinearResidualFunction residual, const double* x) {
    TentativeEvaluations tentative;
    int n = static_cast<int>(size_);
    int status = 1;
    ++counters_.residualEvaluations;
    trapIntoNonlinearHolder([&] { residual(&n, x, eventResidual_.data(), &status); }, &status);
    tentative.discard();
    return status >= 0;
}

void NonlinearSystem::evaluate_event_change(NonlinearResidualFunction residual) {
    // Nothing that the evaluation parks or queues stays, and the solve
    // starts from its start values all the same.
    eventChangeEvaluated_ = evaluate_tentatively(residual, eventStart_.data());
    for (size_t i = 0; i < size_; ++i) *variables_[i] = start_[i];
    std::copy(eventResidual_.begin(), eventResidual_.end(), eventChange_.begin());
}

bool NonlinearSystem::event_returns() {
    if (!eventTested_) {
        eventTested_ = true;
        eventMatched_ = false;
        const double change = residualNorm(eventChange_.data(), size_);
        if (!eventChangeEvaluated_ || !std::isfinite(change) || !(change > tolerance_))
            return false;
        eventChanges_ = true;
        // The last event that changed the same equations from the discrete
        // state they are in now.
        const size_t records = std::min(recordCount_, EVENT_RECORDS);
        for (size_t back = 0; back < records && !eventMatched_; ++back) {
            const size_t slot = (recordCount_ - 1 - back) % EVENT_RECORDS;
            const size_t at = slot * size_;
            const double* earlier = recordChanges_.data() + at;
            if (recordStates_[slot] == discreteState_ &&
                changesShare(eventChange_.data(), earlier, size_) &&
                changesShare(earlier, eventChange_.data(), size_)) {
                eventMatched_ = true;
                eventFromState_ = recordStates_[slot];
                std::copy(recordStarts_.begin() + static_cast<std::ptrdiff_t>(at),
                          recordStarts_.begin() + static_cast<std::ptrdiff_t>(at + size_),
                          eventFrom_.begin());
            }
        }
    }
    // The kept solution solved these equations only in its own discrete
    // state; a solve that starts on the root it led to at this event stays
    // on it (that root was the one solved for); once no root was reached
    // from it, the event's own solves decide.
    if (!eventMatched_ || eventUnsolved_ || eventFromState_ != discreteState_) return false;
    return !(eventSolved_ &&
             withinRelativeDistance(start_.data(), eventSolution_.data(), eventSolution_.data(),
                                    size_, EVENT_ROOT_DISTANCE));
}

NonlinearSystem& NonlinearSystem::recovery_system() {
    if (recovery_ == nullptr) {
        recovery_ = std::make_unique<NonlinearSystem>(size_, names_, sim_, partition_, index_);
        recovery_->recoverySystem_ = true;
        const JacobianColoring* coloring = policy_.colouredJacobians ? coloring_.get() : nullptr;
        recovery_->hybridSolver_.set_coloring(coloring);
        recovery_->kinsolSolver_.set_coloring(coloring);
    }
    recovery_->set_user_data(variables_);
    recovery_->set_bounds(min_.data(), max_.data());
    return *recovery_;
}

bool NonlinearSystem::event_newton_steps(NonlinearResidualFunction residual) {
    if (sparseFactors_ == nullptr) return false;
    recovery_system();
    if (eventFactors_ == nullptr) {
        eventFactors_ = pattern_factors();
        assignArray(eventJacobian_, size_ * size_, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    }
    std::copy(eventFrom_.begin(), eventFrom_.end(), eventSolution_.begin());
    size_t evaluations = 0;
    return kept_newton_steps(residual, eventSolution_.data(), eventResidual_.data(), true,
                             &evaluations);
}

bool NonlinearSystem::solve_from_event_record(NonlinearResidualFunction residual) {
    ++counters_.eventRecoveryFullSolves;
    NonlinearSystem& recovery = recovery_system();
    for (size_t i = 0; i < size_; ++i) *variables_[i] = eventFrom_[i];
    bool converged = false;
    try {
        converged = recovery.solve(sim_, residual, tolerance_, -1) == NONLINEAR_CONVERGED;
    } catch (RecoverableSimulationException* e) {
        delete e;
    }
    for (size_t i = 0; i < size_ && converged; ++i) eventSolution_[i] = *variables_[i];
    return converged;
}

int NonlinearSystem::settle_event_root(NonlinearResidualFunction residual, int r, bool* changed) {
    ++counters_.eventRecoverySolves;
    // The residual wrote the point it was evaluated at last into the
    // iteration variables.
    for (size_t i = 0; i < size_; ++i) eventLast_[i] = *variables_[i];
    const bool converged = r == NONLINEAR_CONVERGED;
    // Whether the event's own root is the one reached from the kept
    // solution (eventSolution_).
    const auto sameRoot = [&] {
        if (!converged) return false;
        for (size_t i = 0; i < size_; ++i) eventResidual_[i] = currentSolver_->get_value(i);
        return withinRelativeDistance(eventResidual_.data(), eventSolution_.data(),
                                      eventSolution_.data(), size_, EVENT_ROOT_DISTANCE);
    };
    bool same = false;
    bool reached = false;
    {
        // Nothing that these evaluations and the solves park or queue stays.
        TentativeEvaluations tentative;
        if (converged && event_newton_steps(residual)) reached = same = sameRoot();
        if (!same) {
            reached = solve_from_event_record(residual);
            same = reached && sameRoot();
        }
        tentative.discard();
    }
    if (reached) {
        eventSolved_ = true;
    } else {
        // The torn loop's retries would fail so again: the event's own
        // solves decide from here on.
        eventUnsolved_ = true;
    }
    logMessage(sim_->sink, LOG_VERBOSE, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim_->time,
               "[%s:%zu] The event changes the equations an earlier event changed: solving "
               "from the solution before that one %s.",
               partition_name(), index_, reached ? "converged" : "failed");
    if (reached && !same) {
        // The root the equations return to: the solve goes on from it, with
        // the model's values computed there.
        int n = static_cast<int>(size_);
        int status = 1;
        ++counters_.residualEvaluations;
        {
            TentativeEvaluations tentative;
            trapIntoNonlinearHolder(
                [&] { residual(&n, eventSolution_.data(), eventResidual_.data(), &status); },
                &status);
            if (status < 0) tentative.discard();
        }
        if (status >= 0) {
            nonlinearErrorHolder().clear();
            for (size_t i = 0; i < size_; ++i) currentSolver_->set_value(i, eventSolution_[i]);
            ++counters_.eventRecoveries;
            *changed = false;
            logMessage(sim_->sink, LOG_NORMAL, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim_->time,
                       "[%s:%zu] The event returns the equations to those of an earlier "
                       "solution: the run goes on from the root reached from it (%s from the "
                       "values before the event).",
                       partition_name(), index_,
                       converged ? "another root was reached" : "no root was reached");
            return NONLINEAR_CONVERGED;
        }
    }
    // The event's own result stands: the model's values are put back as its
    // solve left them.
    evaluate_tentatively(residual, eventLast_.data());
    for (size_t i = 0; i < size_; ++i) *variables_[i] = eventLast_[i];
    return r;
}

void NonlinearSystem::accept_solution(bool changed) {
    const char* name = partition_name();
    if (changed && sim_->discreteMode == 0 && guessWarnings_ < warningLimit(LOG_NONLINEAR_SYSTEM)) {
        const size_t limitOfWarnings = warningLimit(LOG_NONLINEAR_SYSTEM);
        double sum = 0;
        for (size_t i = 0; i < size_; ++i) {
            const double d = start_[i] - currentSolver_->get_value(i);
            sum += d * d;
        }
        const double norm = std::sqrt(sum);
        if (getVerbosity(LOG_NONLINEAR_SYSTEM) < LOG_VERBOSE) {
            logMessage(sim_->sink, LOG_WARNING, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim_->time,
                       "[%s:%zu] Nonlinear equation was solved between events using a different "
                       "initial guess than the previous solution, introducing a change with norm "
                       "%g.",
                       name, index_, norm);
        } else {
            LogStream log(sim_->sink, LOG_WARNING, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim_->time);
            log << "[" << name << ":" << index_ << "] "
                << "Nonlinear equation was solved between events using a different initial "
                   "guess than the previous solution, introducing a change with norm "
                << norm << ":";
            for (size_t i = 0; i < size_; ++i) {
                log << "\n\t" << names_[i] << ": " << start_[i] << " -> "
                    << currentSolver_->get_value(i);
            }
        }
        ++guessWarnings_;
        if (guessWarnings_ >= limitOfWarnings) {
            logMessage(sim_->sink, LOG_WARNING, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim_->time,
                       "[%s:%zu] Reached limit of %zu warnings about the initial guess.  No more "
                       "warnings will be reported for this system.",
                       name, index_, limitOfWarnings);
        }
    }

    const double now = sim_->time;
    lastSolutionTime_ = now;
    solutionState_ = discreteState_;
    if ((sim_->discreteMode || sim_->initial) && policy_.extrapolatedKeptStart) {
        // An event may move the solution at its time, and an initialisation
        // starts a run anew: no slope through a solution before them.
        previousTime1_ = previousTime2_ = now;
        for (size_t i = 0; i < size_; ++i) previousSolution2_[i] = currentSolver_->get_value(i);
    } else if (now != previousTime2_ && now > previousTime2_) {
        previousTime1_ = previousTime2_;
        previousSolution1_ = previousSolution2_;
        previousTime2_ = now;
        for (size_t i = 0; i < size_; ++i) previousSolution2_[i] = currentSolver_->get_value(i);
    } else if (now == previousTime2_) {
        for (size_t i = 0; i < size_; ++i) previousSolution2_[i] = currentSolver_->get_value(i);
    }

    if (getVerbosity(LOG_NONLINEAR_SYSTEM) >= LOG_DEBUG) {
        LogStream log(sim_->sink, LOG_DEBUG, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim_->time);
        log << "[" << name << ":" << index_ << "] Found solution:";
        for (size_t i = 0; i < size_; ++i) {
            log << "\n\t" << names_[i] << " = " << currentSolver_->get_value(i);
        }
    }
}

void NonlinearSystem::throw_failure(SimulationData* s, int64_t limit, int r) {
    switch (r) {
        case NONLINEAR_CONVERGED: break;
        case NONLINEAR_LIMIT_REACHED:
            if (limit != 1) {
                ++counters_.exhaustedSolves;
                ledger_.solve_exhausted();
                throw new NonlinearSystemSimulationException(partition_, index_, s->time,
                                                             "Exhausted.");
            }
            break;
        case NONLINEAR_STUCK:
            throw new NonlinearSystemSimulationException(partition_, index_, s->time, "Stuck.");
        case NONLINEAR_CALLBACK_FAILED: nonlinearErrorHolder().current->rethrow(); break;
        case NONLINEAR_SINGULAR:
            throw new NonlinearSystemSimulationException(partition_, index_, s->time,
                                                         "Equation system singularity.");
        default: return;  // passed on as it is
    }
    logPendingJacobianWarning(s, partition_, index_);
}

void NonlinearSystem::record_condition_estimates(SimulationData* s) {
    if (!s->conditionEstimates || !useConditionEstimates_) return;
    EquationPartition* data = partitionData(s, partition_);
    if (data != nullptr && index_ < data->blockCount) {
        data->systems[index_].left = rcondAtStart_;
        data->systems[index_].right = rcondAtSolution_;
    }
    // An estimate that was not taken (still -1) is not checked: it says
    // nothing about the condition of the system.
    if (partition_ == -3 && rcondAtStart_ >= 0) {
        if (startMonitor_ == nullptr) {
            startMonitor_ = std::make_unique<RcondMonitor>(LOG_NONLINEAR_SYSTEM, partition_, index_,
                                                           false, 0, &rcondWarned_);
        }
        startMonitor_->check_at_start(rcondAtStart_, s);
    }
    if (rcondAtSolution_ >= 0) {
        if (solutionMonitor_ == nullptr) {
            solutionMonitor_ = std::make_unique<RcondMonitor>(LOG_NONLINEAR_SYSTEM, partition_,
                                                              index_, rcondWarned_, 0);
        }
        solutionMonitor_->check(rcondAtSolution_, s);
    }
}

bool NonlinearSystem::accept_final_iterate(double tol, unsigned retries, double* move) {
    // Each component's bound: the tolerance relative to its larger value,
    // with a floor from the largest of all.
    double largest = 0;
    for (size_t i = 0; i < size_; ++i) {
        largest = std::max({largest, std::fabs(start_[i]), std::fabs(*variables_[i])});
    }
    const double floor = 1e-4 * tol * largest;
    const char* name = partition_name();
    for (size_t i = 0; i < size_; ++i) {
        const double s = start_[i];
        const double v = *variables_[i];
        const double change = std::fabs(v - s);
        const double bound = std::max(tol * std::max(std::fabs(s), std::fabs(v)), floor);
        if (change > bound) {
            logMessage(sim_->sink, LOG_DEBUG, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim_->time,
                       "[%s:%zu] Rejecting final nonlinear solver iterate based on change in "
                       "component %zu: |%g - %g| = %g > %g",
                       name, index_, i, v, s, change, bound);
            if (move != nullptr) *move = largest_move(tol, floor);
            return false;
        }
    }
    logMessage(sim_->sink, LOG_DEBUG, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim_->time,
               "[%s:%zu] Accepting final nonlinear solver iterate after %u retries merely based "
               "on proximity to the starting guess.",
               name, index_, retries);
    return true;
}

double NonlinearSystem::largest_move(double tol, double floor) const {
    double worst = 0;
    for (size_t i = 0; i < size_; ++i) {
        const double s = start_[i];
        const double v = *variables_[i];
        const double change = std::fabs(v - s);
        const double bound = std::max(tol * std::max(std::fabs(s), std::fabs(v)), floor);
        if (change > 0) worst = std::max(worst, bound > 0 ? change / bound : HUGE_VAL);
    }
    return worst;
}

bool NonlinearSystem::initialising(const SimulationData* sim) {
    return sim->initial && !KeptJacobiansForDifferences::open();
}

void NonlinearSystem::estimate_jacobian_condition(NonlinearJacobianFunction function) {
    int n = static_cast<int>(size_);
    for (size_t i = 0; i < size_; ++i) jacobianX_[i] = currentSolver_->get_value(i);
    int ld = n;
    int mode = 2;
    ++counters_.jacobians;
    function(&n, jacobianX_.data(), nullptr, jacobian_.data(), &ld, &mode);
    rcondAtSolution_ = reciprocalCondition(n, jacobian_.data(), jacobianPivots_.data(),
                                           jacobianWork_.data(), jacobianIwork_.data());
}
