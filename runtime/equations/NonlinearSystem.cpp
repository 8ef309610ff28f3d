#include "runtime/equations/NonlinearSystem.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/EventRecord.h"
#include "runtime/equations/JacobianColoring.h"
#include "runtime/equations/LinearSystem.h"
#include "runtime/equations/LinearSystemLapack.h"
#include "runtime/equations/LinearSystemMemory.h"
#include "runtime/equations/RelativeDistance.h"
#include "runtime/equations/SolverMessages.h"
#include "runtime/equations/SparseLU.h"
#include "runtime/equations/TentativeEvaluations.h"
#include "runtime/equations/VectorNorm.h"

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
// Inside difference quotients (KeptJacobiansForDifferences) both acceptance
// bounds are this much smaller.
constexpr double KEPT_JACOBIAN_DIFFERENCES = 1e-3;
// A Jacobian the solvers formed further than this (relative) from the
// solution they found is formed anew at the next solve's start.
constexpr double KEPT_JACOBIAN_DISTANCE = 1e-3;

bool allFinite(const double* v, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return false;
    }
    return true;
}

// The proximity test's bound of a component with start value s and value v:
// the tolerance relative to the larger magnitude, at least the floor.
double proximityBound(double s, double v, double tolerance, double floor) {
    return std::max(tolerance * std::max(std::fabs(s), std::fabs(v)), floor);
}

size_t solverLimit(int64_t limit) {
    return limit < 0 ? NONLINEAR_DEFAULT_LIMIT : static_cast<size_t>(limit);
}

bool conditionFlagSet(SimulationData* sim, int32_t partition, size_t index) {
    if (!sim->conditionEstimates) return false;
    EquationPartition* data = partitionData(sim, partition);
    return data != nullptr && index < data->blockCount && (data->systems[index].flags & 1) != 0;
}

// Whether the attempt loop goes on after an attempt with this result: it
// ends with a converged or limit-reached one, and with a failure that parked
// no recoverable error; stuck results and recoverable failures go on.
bool attemptsGoOn(int result) {
    if (result == NONLINEAR_CONVERGED || result == NONLINEAR_LIMIT_REACHED) return false;
    if (result == NONLINEAR_CALLBACK_FAILED || result == NONLINEAR_SINGULAR)
        return nonlinearErrorHolder().is_recoverable();
    return true;
}

// The attempt loop of a system's solvers: for every initial guess of the
// system's current set, every setting of the solver. Converged or
// limit-reached results end the loop; stuck results, and failures with a
// recoverable error parked, go on. The system's ledger takes an attempt that
// repeats a recorded one from its record instead (SolveLedger: repeated
// attempts).
class GuessLoop final : public AttemptLoop {
public:
    explicit GuessLoop(NonlinearSystem& system) : system_(system) {}

    int run(NonlinearSolverBase& solver, bool analytic, size_t limit,
            SolverAttempts& attempts) override {
        InitialGuessIterator guess(&system_);
        SolveLedger& ledger = system_.ledger();
        const size_t settings = attempts.settings;
        size_t number = 0;
        int result = NONLINEAR_STUCK;
        for (; !guess.exhausted(); guess.advance()) {
            for (size_t setting = 0; setting < settings; ++setting) {
                ++number;
                attempts.begin(guess.valid ? guess.values : nullptr, guess.number, setting,
                               number);
                const bool last = guess.last() && setting + 1 == settings;
                const SolveLedger::Attempt attempt =
                    ledger.attempt_begins(solver, analytic, setting, limit, number, last);
                if (attempt.taken) {
                    result = ledger.take(attempt, solver);
                    continue;
                }
                result = attempts.make(setting);
                const bool goesOn = attemptsGoOn(result);
                ledger.attempt_ends(attempt, solver, result, goesOn);
                if (goesOn) continue;
                if (result == NONLINEAR_CONVERGED || result == NONLINEAR_LIMIT_REACHED)
                    changed = guess.changed;
                return result;
            }
        }
        return result;
    }

    // The solve ended from a changed guess.
    bool changed = false;

private:
    NonlinearSystem& system_;
};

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
        if (values[i] < settings_.min[i]) {
            values[i] = std::nextafter(settings_.min[i], HUGE_VAL);
        } else if (values[i] > settings_.max[i]) {
            values[i] = std::nextafter(settings_.max[i], -HUGE_VAL);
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
    for (size_t i = 0; i < size_; ++i) values[i] = (settings_.min[i] + settings_.max[i]) / 2;
    *valid = true;
    *changed = true;
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

NonlinearSystem::NonlinearSystem(size_t size, const char* const* names, SimulationData* sim,
                                 int32_t partition, size_t index)
    : NonlinearSystem(size, names, sim, partition, index, true) {}

NonlinearSystem::NonlinearSystem(size_t size, const char* const* names, SimulationData* sim,
                                 int32_t partition, size_t index, bool eventRecord)
    : hybridSolver_(this), kinsolSolver_(this), currentSolver_(&hybridSolver_), size_(size),
      useConditionEstimates_(conditionFlagSet(sim, partition, index)),
      checkMinMax_(sim->checkMinMax != 0), partition_(partition), index_(index), names_(names),
      previousTime1_(sim->time), previousTime2_(sim->time), lastSolutionTime_(sim->time),
      sim_(sim) {
    settings_.policy = defaultNonlinearSolverPolicy();
    assignArray(settings_.min, size, -DBL_MAX, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(settings_.max, size, DBL_MAX, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    for (std::vector<double>* a :
         {&start_, &previousSolution1_, &previousSolution2_, &guessValues_, &tornStart_})
        assignArray(*a, size, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    if (useConditionEstimates_) {
        assignArray(jacobianX_, size, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
        assignArray(jacobian_, size * size, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
        assignArray(jacobianPivots_, size, int32_t(0), NONLINEAR_SYSTEM_ALLOCATION_FAILED);
        assignArray(jacobianWork_, 4 * size, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
        assignArray(jacobianIwork_, size, int32_t(0), NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    }
    settings_.eventRecord = eventRecord;
    if (eventRecord) events_ = std::make_unique<EventRecord>(*this);
    hybridSolver_.setup();
    kinsolSolver_.setup();
}

std::unique_ptr<NonlinearSystem> NonlinearSystem::for_kept_start(const NonlinearSystem& owner) {
    std::unique_ptr<NonlinearSystem> system(new NonlinearSystem(
        owner.size_, owner.names_, owner.sim_, owner.partition_, owner.index_, false));
    system->take_settings_for_kept_start(owner);
    return system;
}

void NonlinearSystem::take_settings_for_kept_start(const NonlinearSystem& owner) {
    const Settings& given = owner.settings_;
    const bool colouring = given.coloring != settings_.coloring ||
                           given.colouredJacobians != settings_.colouredJacobians;
    const bool nominals = given.nominals != settings_.nominals;
    // Every setting of the owner (of the same sizes: nothing is allocated
    // after the first time), then the rule of a solve from a kept start: it
    // keeps no Jacobian, tries no changed guesses and keeps no event record
    // of its own.
    settings_ = given;
    settings_.jacobianReuse = false;
    settings_.changedGuessesLater = false;
    settings_.eventRecord = false;
    // What the solvers hold of them.
    if (nominals && !settings_.nominals.empty()) {
        hybridSolver_.set_nominal_values(settings_.nominals.data());
        kinsolSolver_.set_nominal_values(settings_.nominals.data());
    }
    if (colouring) apply_coloring();
    hybridSolver_.set_bounds(settings_.min.data(), settings_.max.data());
    kinsolSolver_.set_bounds(settings_.min.data(), settings_.max.data());
    set_user_data(owner.variables_);
}

NonlinearSystem::~NonlinearSystem() = default;

const char* NonlinearSystem::partition_name() const {
    return partitionName(partition_);
}

void NonlinearSystem::set_event_recovery(bool on) {
    settings_.eventRecord = on;
    if (on && events_ == nullptr) events_ = std::make_unique<EventRecord>(*this);
}

// ---------------------------------------------------------------------------
// Values and bounds
// ---------------------------------------------------------------------------

void NonlinearSystem::set_nominal_values(const double* nominals) {
    if (nominals != settings_.nominals.data())
        settings_.nominals.assign(nominals, nominals + size_);
    hybridSolver_.set_nominal_values(nominals);
    kinsolSolver_.set_nominal_values(nominals);
}

void NonlinearSystem::set_jacobian_sparsity(const size_t* columnStart, const size_t* rows) {
    settings_.coloring = std::make_shared<const JacobianColoring>(size_, columnStart, rows);
    use_coloured_jacobians(settings_.policy.colouredJacobians);
}

void NonlinearSystem::use_coloured_jacobians(bool on) {
    settings_.colouredJacobians = on;
    apply_coloring();
    drop_kept_jacobian();
}

void NonlinearSystem::apply_coloring() {
    const JacobianColoring* coloring =
        settings_.colouredJacobians ? settings_.coloring.get() : nullptr;
    hybridSolver_.set_coloring(coloring);
    kinsolSolver_.set_coloring(coloring);
}

void NonlinearSystem::set_jacobian_reuse(bool on) {
    settings_.jacobianReuse = on && settings_.coloring != nullptr && settings_.policy.keptJacobians;
    drop_kept_jacobian();
    if (!settings_.jacobianReuse) return;
    keep_held_jacobian_apart();
    assignArray(keptJacobian_, size_ * size_, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    if (heldJacobian_.size() != size_ * size_)
        assignArray(heldJacobian_, size_ * size_, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(keptFactors_, size_ * size_, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(keptPivots_, size_, int32_t(0), NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(keptX_, size_, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(keptAt_, size_, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(keptF_, size_, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    if (!settings_.policy.sparseKeptFactors) {
        sparseFactors_.reset();
    } else if (sparseFactors_ == nullptr) {
        sparseFactors_ = sparseFactorsOf(*settings_.coloring);
    }
}

void NonlinearSystem::keep_jacobian(const double* jacobian, const double* at) {
    if (!settings_.jacobianReuse) return;
    if (jacobian != keptJacobian_.data()) {
        keep_held_jacobian_apart();
        std::copy(jacobian, jacobian + size_ * size_, keptJacobian_.begin());
    }
    std::copy(at, at + size_, keptAt_.begin());
    ++keptCount_;
    kept_ = true;
    keptFactorised_ = false;
    keptStale_ = false;
    if (sparseFactors_ != nullptr && sparseFactors_->pivotings() == 0) factorise_kept_jacobian();
}

void NonlinearSystem::keep_held_jacobian_apart() {
    if (!held_ || heldApart_) return;
    keptJacobian_.swap(heldJacobian_);
    heldApart_ = true;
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
bool NonlinearSystem::solve_with_kept_jacobian(NonlinearResidualFunction residual,
                                               const FirstResidual& first) {
    TentativeEvaluations tentative;
    const NonlinearSolverPolicy& policy = settings_.policy;
    // At another time than the last solution's (a predictor's point, a root
    // search's) the steps start from the start values moved along the last
    // two solutions' slope.
    const bool moved =
        policy.extrapolatedKeptStart && sim_->time != lastSolutionTime_ && !sim_->discreteMode;
    if (!(moved && moved_start(keptX_.data())))
        std::copy(start_.begin(), start_.end(), keptX_.begin());
    size_t evaluations = 0;
    if (!newton_steps(residual, keptX_.data(), keptF_.data(), nullptr, &evaluations, first)) {
        tentative.discard();
        ++counters_.keptJacobianFallbacks;
        return false;
    }
    if (evaluations > policy.keptJacobianFreshEvaluations) keptStale_ = true;
    ++counters_.keptJacobianSolves;
    for (size_t i = 0; i < size_; ++i) currentSolver_->set_value(i, keptX_[i]);
    return true;
}

bool NonlinearSystem::newton_steps(NonlinearResidualFunction residual, double* x, double* f,
                                   const FreshJacobians* fresh, size_t* evaluations,
                                   const FirstResidual& first) {
    int n = static_cast<int>(size_);
    double previousStep = HUGE_VAL;
    const double differencesFactor =
        KeptJacobiansForDifferences::open() ? KEPT_JACOBIAN_DIFFERENCES : 1.0;
    size_t jacobians = 0;
    bool form = fresh != nullptr;
    while (*evaluations < (fresh != nullptr ? fresh->evaluations : KEPT_JACOBIAN_EVALUATIONS)) {
        int status = 1;
        ++*evaluations;
        ++counters_.residualEvaluations;
        trapIntoNonlinearHolder([&] { residual(&n, x, f, &status); }, &status);
        if (first.values != nullptr && *evaluations == 1) {
            std::copy(f, f + size_, first.values);
            *first.evaluated = status >= 0;
        }
        if (status < 0 || !allFinite(f, size_)) return false;
        // A Jacobian formed anew here leaves the model at a perturbed point:
        // its iterate is not accepted, a step follows.
        bool refreshed = false;
        if (fresh == nullptr && keptStale_) {
            if (hybridSolver_.difference_jacobian(residual, x, f, keptFactors_.data()) < 0)
                return false;
            refreshed = true;
        }
        if (fresh == nullptr && !keptFactorised_ && !factorise_kept_jacobian()) return false;
        if (form) {
            if (jacobians++ == fresh->jacobians) return false;
            if (fresh->differences->difference_jacobian(residual, x, f, fresh->jacobian) < 0 ||
                !fresh->factors->factor(fresh->jacobian))
                return false;
            form = false;
            previousStep = HUGE_VAL;
        }
        const double xNorm = euclideanNorm(x, size_);
        if (fresh != nullptr) {
            fresh->factors->solve(f);
        } else if (sparseFactors_ != nullptr) {
            sparseFactors_->solve(f);
        } else {
            const int one = 1;
            int info = 0;
            dgetrs_("N", &n, &one, keptFactors_.data(), &n, keptPivots_.data(), f, &n, &info, 1);
            if (info < 0) raiseIllegalArgument("dgetrs_", -info);
        }
        const double step = euclideanNorm(f, size_);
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
            if (fresh == nullptr) return false;
            form = true;
            continue;
        }
        previousStep = step;
        for (size_t i = 0; i < size_; ++i) x[i] -= f[i];
    }
    return false;
}

void NonlinearSystem::set_bounds(const double* lower, const double* upper) {
    std::copy(lower, lower + size_, settings_.min.begin());
    std::copy(upper, upper + size_, settings_.max.begin());
    hybridSolver_.set_bounds(settings_.min.data(), settings_.max.data());
    kinsolSolver_.set_bounds(settings_.min.data(), settings_.max.data());
}

void NonlinearSystem::check_value(size_t i, double v) {
    if (v < settings_.min[i]) {
        if (checkMinMax_)
            throw new MinMaxViolationSimulationException(v, settings_.min[i], settings_.max[i],
                                                         names_[i]);
        logMessage(sim_->sink, LOG_WARNING, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim_->time,
                   "Variable %s is below its min boundary (%g): %s = <min> - %g", names_[i],
                   settings_.min[i], names_[i], settings_.min[i] - v);
    } else if (v > settings_.max[i]) {
        if (checkMinMax_)
            throw new MinMaxViolationSimulationException(v, settings_.min[i], settings_.max[i],
                                                         names_[i]);
        logMessage(sim_->sink, LOG_WARNING, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim_->time,
                   "Variable %s is above its max boundary (%g): %s = <max> + %g", names_[i],
                   settings_.max[i], names_[i], v - settings_.max[i]);
    }
}

void NonlinearSystem::check_min_max() {
    for (size_t i = 0; i < size_; ++i) {
        const double v = *variables_[i];
        start_[i] = v;
        hybridSolver_.set_value(i, v);
        kinsolSolver_.set_value(i, v);
        try {
            check_value(i, v);
        } catch (...) {
            // The solve ends here, and its start values are those a torn
            // loop keeps and puts back (keep_torn_start).
            for (size_t j = i + 1; j < size_; ++j) start_[j] = *variables_[j];
            throw;
        }
    }
}

void NonlinearSystem::keep_torn_start() {
    std::copy(start_.begin(), start_.end(), tornStart_.begin());
}

void NonlinearSystem::put_back_torn_start() {
    put_variables(tornStart_.data());
}

void NonlinearSystem::put_variables(const double* values) {
    for (size_t i = 0; i < size_; ++i) *variables_[i] = values[i];
}

void NonlinearSystem::get_variables(double* values) const {
    for (size_t i = 0; i < size_; ++i) values[i] = *variables_[i];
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
int NonlinearSystem::run(SimulationData* s, double tol, SolveKind kind, bool analytic,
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
    const bool probing = kind == SolveKind::Probe;
    const bool keptSteps = keptJacobianResidual != nullptr && kept_ && !initialising &&
                           (!probing || settings_.policy.keptJacobiansWhenProbing);
    // The event record around the solve: before it, at an event's first
    // solve, it notes what the event changed (the first evaluation of the
    // kept steps takes it, where they evaluate the event's residual).
    const bool events = events_ != nullptr && settings_.eventRecord && !initialising;
    const FirstResidual first =
        events_ != nullptr
            ? events_->begin_solve(events, eventResidual,
                                   keptSteps && keptJacobianResidual == eventResidual)
            : FirstResidual();
    // A termination parked by a solver ends the solve: another attempt would
    // discard it.
    const auto terminationParked = [](int r) {
        return r == NONLINEAR_CALLBACK_FAILED && !nonlinearErrorHolder().is_ok() &&
               !nonlinearErrorHolder().is_recoverable();
    };
    bool changed = false;
    const bool byKeptSteps = keptSteps && solve_with_kept_jacobian(keptJacobianResidual, first);
    int r = NONLINEAR_CONVERGED;
    if (!byKeptSteps) {
        // One set of guesses with the current solver, then with the other;
        // the one that succeeds stays current, and when both fail the first
        // is current again.
        const auto withBothSolvers = [&](GuessSet set) {
            guessSet_ = set;
            GuessLoop loop(*this);
            int result = solveWith(currentSolver_, loop);
            const bool retry =
                result == NONLINEAR_STUCK || result == NONLINEAR_SINGULAR ||
                (result == NONLINEAR_CALLBACK_FAILED && !analytic && !terminationParked(result));
            if (retry) {
                switch_solver();
                loop.changed = false;
                result = solveWith(currentSolver_, loop);
                if (failedResult(result)) switch_solver();
            }
            changed = loop.changed;
            return result;
        };
        struct GuessSetReset {
            GuessSet& set;
            ~GuessSetReset() { set = GuessSet::All; }
        } reset{guessSet_};
        r = withBothSolvers(initialising ? GuessSet::All : GuessSet::FromStart);
        const bool failed = failedResult(r) && !terminationParked(r);
        if (failed && !initialising && settings_.changedGuessesLater)
            r = withBothSolvers(GuessSet::Changed);
    }
    // After a full solve of an event, the record settles on the root the
    // equations return to.
    const bool eventSolve = events && s->discreteMode && !probing;
    if (eventSolve && eventResidual != nullptr && !terminationParked(r))
        r = events_->settle(eventResidual, r, &changed);
    if (r == NONLINEAR_CONVERGED || (r == NONLINEAR_LIMIT_REACHED && probing)) {
        accept_solution(changed);
        if (eventSolve) events_->keep_start();
        if (!byKeptSteps && kept_ && !keptStale_) {
            for (size_t i = 0; i < size_; ++i) keptX_[i] = currentSolver_->get_value(i);
            keptStale_ = !withinRelativeDistance(keptX_.data(), keptAt_.data(), keptX_.data(),
                                                 size_, KEPT_JACOBIAN_DISTANCE);
        }
    } else if (!initialising && (r == NONLINEAR_LIMIT_REACHED || failedResult(r))) {
        // The residual evaluations of the failed attempts set the variables
        // to wherever the solvers went; after the initialisation a failed
        // solve, whatever ended it (a solver that used up its evaluation
        // limit too), leaves them at its start values, so that the solve
        // that follows (the torn loop's retry, the integrator's next
        // evaluation at a shorter step) starts from the run's own course
        // again, not from a point the failed iteration wandered to.
        put_variables(start_.data());
    }
    throw_failure(s, kind, r);
    return r;
}

int NonlinearSystem::solve(SimulationData* s, NonlinearResidualFunction residual, double tol,
                           int64_t limit) {
    const int r = run(
        s, tol, solveKindOf(limit), false,
        [&](NonlinearSolverBase* solver, AttemptLoop& loop) {
            return solver->solve_numeric(residual, solverLimit(limit), loop);
        },
        settings_.jacobianReuse ? residual : nullptr, residual);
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
    const int r =
        run(s, tol, solveKindOf(limit), true, [&](NonlinearSolverBase* solver, AttemptLoop& loop) {
            return solver->solve_analytic(function, solverLimit(limit), loop);
        });
    if (useConditionEstimates_ && size_ > 0) estimate_jacobian_condition(function);
    record_condition_estimates(s);
    if (size_ > 0) write_solution();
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
    if ((sim_->discreteMode || sim_->initial) && settings_.policy.extrapolatedKeptStart) {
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

void NonlinearSystem::throw_failure(SimulationData* s, SolveKind kind, int r) {
    switch (r) {
        case NONLINEAR_CONVERGED: break;
        case NONLINEAR_LIMIT_REACHED:
            if (kind == SolveKind::Full) {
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

bool NonlinearSystem::accept_final_iterate(double tol, unsigned retries, IterateMove* move) {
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
        const double bound = proximityBound(s, v, tol, floor);
        if (change > bound) {
            logMessage(sim_->sink, LOG_DEBUG, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim_->time,
                       "[%s:%zu] Rejecting final nonlinear solver iterate based on change in "
                       "component %zu: |%g - %g| = %g > %g",
                       name, index_, i, v, s, change, bound);
            if (move != nullptr) *move = iterate_move(tol, largest, floor);
            return false;
        }
    }
    logMessage(sim_->sink, LOG_DEBUG, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim_->time,
               "[%s:%zu] Accepting final nonlinear solver iterate after %u retries merely based "
               "on proximity to the starting guess.",
               name, index_, retries);
    return true;
}

IterateMove NonlinearSystem::iterate_move(double tol, double largest, double floor) const {
    IterateMove move;
    const double scale = tol * largest;
    for (size_t i = 0; i < size_; ++i) {
        const double s = start_[i];
        const double v = *variables_[i];
        const double change = std::fabs(v - s);
        if (!(change > 0)) continue;
        const double bound = proximityBound(s, v, tol, floor);
        move.bound = std::max(move.bound, bound > 0 ? change / bound : HUGE_VAL);
        move.scale = std::max(move.scale, scale > 0 ? change / scale : HUGE_VAL);
    }
    return move;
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
