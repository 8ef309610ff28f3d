#include "runtime/equations/NonlinearSystem.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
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
#include "runtime/equations/SolverMessages.h"

NonlinearSolverPolicy& defaultNonlinearSolverPolicy() {
    static NonlinearSolverPolicy policy;
    return policy;
}

namespace {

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
// attempts), and the loop goes on or ends after it as after the recorded one.
class GuessLoop final : public AttemptLoop {
public:
    explicit GuessLoop(NonlinearSystem& system) : system_(system) {}

    int run(NonlinearSolverBase& solver, bool analytic, size_t limit,
            SolverAttempts& attempts) override {
        InitialGuessIterator guess(system_.guesses());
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
                    if (attempt.goesOn) continue;
                    if (result == NONLINEAR_CONVERGED || result == NONLINEAR_LIMIT_REACHED)
                        changed = guess.changed;
                    return result;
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
// Construction
// ---------------------------------------------------------------------------

NonlinearSystem::NonlinearSystem(size_t size, const char* const* names, SimulationData* sim,
                                 int32_t partition, size_t index)
    : hybridSolver_(this), kinsolSolver_(this), currentSolver_(&hybridSolver_), size_(size),
      useConditionEstimates_(conditionFlagSet(sim, partition, index)),
      checkMinMax_(sim->checkMinMax != 0), partition_(partition), index_(index), names_(names),
      guesses_(size, sim->time), sim_(sim) {
    settings_.policy = defaultNonlinearSolverPolicy();
    assignArray(settings_.min, size, -DBL_MAX, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(settings_.max, size, DBL_MAX, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    for (std::vector<double>* a : {&start_, &tornStart_})
        assignArray(*a, size, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    if (useConditionEstimates_) {
        assignArray(jacobianX_, size, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
        assignArray(jacobian_, size * size, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
        assignArray(jacobianPivots_, size, int32_t(0), NONLINEAR_SYSTEM_ALLOCATION_FAILED);
        assignArray(jacobianWork_, 4 * size, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
        assignArray(jacobianIwork_, size, int32_t(0), NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    }
    hybridSolver_.setup();
    kinsolSolver_.setup();
}

std::unique_ptr<NonlinearSystem> NonlinearSystem::for_kept_start(const NonlinearSystem& owner) {
    std::unique_ptr<NonlinearSystem> system = std::make_unique<NonlinearSystem>(
        owner.size_, owner.names_, owner.sim_, owner.partition_, owner.index_);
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
    // keeps no Jacobian and tries no changed guesses (and it has no aid).
    settings_ = given;
    settings_.jacobianReuse = false;
    settings_.changedGuessesLater = false;
    // What the solvers hold of them.
    if (nominals && !settings_.nominals.empty()) {
        hybridSolver_.set_nominal_values(settings_.nominals.data());
        kinsolSolver_.set_nominal_values(settings_.nominals.data());
    }
    if (colouring) apply_coloring();
    hybridSolver_.set_bounds(settings_.min.data(), settings_.max.data());
    kinsolSolver_.set_bounds(settings_.min.data(), settings_.max.data());
    set_user_data(owner.variables_);
    // The owner's current simulation data: the Newton steps from the kept
    // start form their Jacobians with this system's solver before any solve
    // of its own would set it, and the data it was built with may be gone
    // (a run after the one whose data it was).
    sim_ = owner.sim_;
}

NonlinearSystem::~NonlinearSystem() = default;

const char* NonlinearSystem::partition_name() const {
    return partitionName(partition_);
}

void NonlinearSystem::set_solve_aid(std::unique_ptr<SolveAid> aid) {
    aid_ = std::move(aid);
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
    kept_.drop();
}

void NonlinearSystem::apply_coloring() {
    const JacobianColoring* coloring =
        settings_.colouredJacobians ? settings_.coloring.get() : nullptr;
    hybridSolver_.set_coloring(coloring);
    kinsolSolver_.set_coloring(coloring);
}

void NonlinearSystem::set_jacobian_reuse(bool on) {
    settings_.jacobianReuse = on && settings_.coloring != nullptr && settings_.policy.keptJacobians;
    kept_.drop();
    if (settings_.jacobianReuse)
        kept_.set_up(*settings_.coloring, settings_.policy.sparseKeptFactors);
}

void NonlinearSystem::keep_jacobian(const double* jacobian, const double* at) {
    if (settings_.jacobianReuse) kept_.keep(jacobian, at);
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
int NonlinearSystem::run(SimulationData* s, double tol, const SolveMode& mode, bool analytic,
                         Solve solveWith, NonlinearResidualFunction keptJacobianResidual,
                         NonlinearResidualFunction aidResidual) {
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
    guesses_.set_inputs(
        {start_.data(), settings_.min.data(), settings_.max.data(), s->time, mode.initial});
    // Every run starts without a kept Jacobian: its initialisation forms one.
    const bool initialising = mode.initialising;
    if (initialising) kept_.drop();
    const bool probing = mode.kind == SolveKind::Probe;
    const bool keptSteps = keptJacobianResidual != nullptr && kept_.kept() && !initialising &&
                           (!probing || settings_.policy.keptJacobiansWhenProbing);
    // The aid before the solve; it may take the kept steps' first residual.
    const FirstResidual first =
        aid_ != nullptr
            ? aid_->before(mode, aidResidual, keptSteps && keptJacobianResidual == aidResidual)
            : FirstResidual();
    // A termination parked by a solver ends the solve: another attempt would
    // discard it.
    const auto terminationParked = [](int r) {
        return r == NONLINEAR_CALLBACK_FAILED && !nonlinearErrorHolder().is_ok() &&
               !nonlinearErrorHolder().is_recoverable();
    };
    bool changed = false;
    const bool byKeptSteps = keptSteps && solve_by_kept_steps(keptJacobianResidual, mode, first);
    int r = NONLINEAR_CONVERGED;
    if (!byKeptSteps) {
        // One set of guesses with the current solver, then with the other;
        // the one that succeeds stays current, and when both fail the first
        // is current again.
        const auto withBothSolvers = [&](GuessSet set) {
            guesses_.set_set(set);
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
            InitialGuesses& guesses;
            ~GuessSetReset() { guesses.set_set(GuessSet::All); }
        } reset{guesses_};
        r = withBothSolvers(initialising ? GuessSet::All : GuessSet::FromStart);
        const bool failed = failedResult(r) && !terminationParked(r);
        if (failed && !initialising && settings_.changedGuessesLater)
            r = withBothSolvers(GuessSet::Changed);
    }
    if (aid_ != nullptr && !terminationParked(r)) r = aid_->after(mode, aidResidual, r, &changed);
    if (r == NONLINEAR_CONVERGED || (r == NONLINEAR_LIMIT_REACHED && probing)) {
        accept_solution(changed, mode);
        if (aid_ != nullptr) aid_->accepted(mode);
        if (!byKeptSteps) kept_.judge(*currentSolver_);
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
    throw_failure(s, mode.kind, r);
    return r;
}

bool NonlinearSystem::solve_by_kept_steps(NonlinearResidualFunction residual, const SolveMode& mode,
                                          const FirstResidual& first) {
    // At another time than the last solution's (a predictor's point, a root
    // search's) the steps start from the start values moved along the last
    // two solutions' slope.
    double* x = kept_.iterate();
    const bool moved = settings_.policy.extrapolatedKeptStart &&
                       sim_->time != guesses_.last_solution_time() && !mode.event;
    if (!(moved && guesses_.moved_start(x))) std::copy(start_.begin(), start_.end(), x);
    if (!kept_.solve(residual, settings_.policy.keptJacobianFreshEvaluations, first)) return false;
    for (size_t i = 0; i < size_; ++i) currentSolver_->set_value(i, x[i]);
    return true;
}

int NonlinearSystem::solve(SimulationData* s, NonlinearResidualFunction residual, double tol,
                           const SolveMode& mode) {
    const int r = run(
        s, tol, mode, false,
        [&](NonlinearSolverBase* solver, AttemptLoop& loop) {
            return solver->solve_numeric(residual, solverLimit(mode.limit), loop);
        },
        settings_.jacobianReuse ? residual : nullptr, residual);
    record_condition_estimates(s);
    if (size_ > 0) write_solution();
    return r;
}

int NonlinearSystem::solve_analytic(SimulationData* s, NonlinearJacobianFunction function,
                                    double tol, const SolveMode& mode) {
    sim_ = s;
    if (useConditionEstimates_ && rcondAtStart_ < 0 && size_ > 0 && variables_ != nullptr) {
        for (size_t i = 0; i < size_; ++i) currentSolver_->set_value(i, *variables_[i]);
        estimate_jacobian_condition(function);
        rcondAtStart_ = rcondAtSolution_;
    }
    const int r = run(s, tol, mode, true, [&](NonlinearSolverBase* solver, AttemptLoop& loop) {
        return solver->solve_analytic(function, solverLimit(mode.limit), loop);
    });
    if (useConditionEstimates_ && size_ > 0) estimate_jacobian_condition(function);
    record_condition_estimates(s);
    if (size_ > 0) write_solution();
    return r;
}

void NonlinearSystem::accept_solution(bool changed, const SolveMode& mode) {
    const char* name = partition_name();
    if (changed && !mode.event && guessWarnings_ < warningLimit(LOG_NONLINEAR_SYSTEM)) {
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

    solutionState_ = discreteState_;
    // An event may move the solution at its time, and an initialisation
    // starts a run anew: no slope through a solution before them.
    const bool restart = (mode.event || mode.initial) && settings_.policy.extrapolatedKeptStart;
    guesses_.note_solution(*currentSolver_, sim_->time, restart);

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
