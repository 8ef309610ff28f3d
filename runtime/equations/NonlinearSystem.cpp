#include "runtime/equations/NonlinearSystem.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/LinearSystem.h"
#include "runtime/equations/LinearSystemLapack.h"
#include "runtime/equations/LinearSystemMemory.h"
#include "runtime/equations/TornSystem.h"

namespace {

const char* const ALLOCATION_FAILED = "Memory allocation failed for nonlinear system.";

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
    : system(system), number(0), values(system->guess_buffer()), valid(false), changed(false) {
    refresh();
}

bool InitialGuessIterator::next(double* out, bool* isValid, bool* isChanged,
                                size_t guess) const {
    static const double constants[] = {100, 1000, 10000, 100000, 1000000};
    switch (guess) {
        case 0:
            std::memcpy(out, system->start, sizeof(double) * system->size);
            *isValid = true;
            *isChanged = false;
            return true;
        case 1:
            system->extrapolate_guess(out, isValid, isChanged);
            return true;
        case 2:
            system->start_guess_nonzero(out, isValid, isChanged);
            return true;
        case 3:
            system->perturbed_guess(out, isValid, isChanged, 1.1e-12);
            return true;
        case 4:
            system->perturbed_guess(out, isValid, isChanged, -1.1e-12);
            return true;
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
            system->constant_guess(out, isValid, isChanged, constants[guess - 5]);
            return true;
        case 10:
            system->constant_guess(out, isValid, isChanged, 0.0);
            return true;
        case 11:
            std::memcpy(out, system->start, sizeof(double) * system->size);
            system->clamp_to_bounds(out);
            *isValid = true;
            *isChanged = false;
            return true;
        case 12:
            system->midpoint_guess(out, isValid, isChanged);
            return true;
        default:
            return false;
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
    ++number;
    refresh();
}

void InitialGuessIterator::copy_to(double* x) const {
    if (valid) std::memcpy(x, values, sizeof(double) * system->size);
}

// ---------------------------------------------------------------------------
// Guess helpers
// ---------------------------------------------------------------------------

void NonlinearSystem::clamp_to_bounds(double* values) const {
    for (size_t i = 0; i < size; ++i) {
        if (values[i] < min[i]) {
            values[i] = std::nextafter(min[i], HUGE_VAL);
        } else if (values[i] > max[i]) {
            values[i] = std::nextafter(max[i], -HUGE_VAL);
        }
    }
}

void NonlinearSystem::extrapolate_guess(double* values, bool* valid, bool* changed) const {
    *changed = false;
    const double now = sim->time;
    *valid = previousTime1 < previousTime2 && previousTime2 < now;
    if (!*valid) return;
    for (size_t i = 0; i < size; ++i) {
        values[i] = previousSolution1[i] + (previousSolution2[i] - previousSolution1[i]) /
                                               (previousTime2 - previousTime1) *
                                               (now - previousTime1);
    }
    clamp_to_bounds(values);
}

void NonlinearSystem::start_guess_nonzero(double* values, bool* valid, bool* changed) const {
    for (size_t i = 0; i < size; ++i) {
        values[i] = (sim->initial && start[i] == 0.0) ? 1e-20 : start[i];
    }
    clamp_to_bounds(values);
    *valid = true;
    *changed = false;
}

void NonlinearSystem::perturbed_guess(double* values, bool* valid, bool* changed,
                                      double delta) const {
    for (size_t i = 0; i < size; ++i) {
        values[i] = std::fabs(start[i]) < 1e-14 ? start[i] + delta : start[i];
    }
    clamp_to_bounds(values);
    *valid = true;
    *changed = std::fabs(delta) > 2e-12;
}

void NonlinearSystem::constant_guess(double* values, bool* valid, bool* changed,
                                     double value) const {
    std::fill(values, values + size, value);
    clamp_to_bounds(values);
    *valid = true;
    *changed = true;
}

void NonlinearSystem::midpoint_guess(double* values, bool* valid, bool* changed) const {
    for (size_t i = 0; i < size; ++i) values[i] = (min[i] + max[i]) / 2;
    *valid = true;
    *changed = true;
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

NonlinearSystem::NonlinearSystem(size_t size, const char* const* names, SimulationData* sim,
                                 int32_t partition, size_t index)
    : hybridSolver(this),
      kinsolSolver(this),
      currentSolver(&hybridSolver),
      size(size),
      useConditionEstimates(conditionFlagSet(sim, partition, index)),
      checkMinMax(sim->checkMinMax != 0),
      partition(partition),
      index(index),
      names(names),
      variables(nullptr),
      min(nullptr),
      max(nullptr),
      tolerance(-1),
      start(nullptr),
      previousSolution1(nullptr),
      previousSolution2(nullptr),
      previousTime1(sim->time),
      previousTime2(sim->time),
      startMonitor(nullptr),
      solutionMonitor(nullptr),
      rcondAtStart(-1),
      rcondAtSolution(-1),
      rcondWarned(false),
      guessWarnings(0),
      jacobianX(nullptr),
      jacobian(nullptr),
      jacobianPivots(nullptr),
      jacobianWork(nullptr),
      jacobianIwork(nullptr),
      sim(sim),
      guessValues(nullptr) {
    try {
        min = allocateZeroedArray<double>(size, ALLOCATION_FAILED);
        max = allocateZeroedArray<double>(size, ALLOCATION_FAILED);
        start = allocateZeroedArray<double>(size, ALLOCATION_FAILED);
        previousSolution1 = allocateZeroedArray<double>(size, ALLOCATION_FAILED);
        previousSolution2 = allocateZeroedArray<double>(size, ALLOCATION_FAILED);
        guessValues = allocateZeroedArray<double>(size, ALLOCATION_FAILED);
        std::fill(min, min + size, -DBL_MAX);
        std::fill(max, max + size, DBL_MAX);
        if (useConditionEstimates) {
            jacobianX = allocateZeroedArray<double>(size, ALLOCATION_FAILED);
            jacobian = allocateZeroedArray<double>(size * size, ALLOCATION_FAILED);
            jacobianPivots = allocateZeroedArray<int32_t>(size, ALLOCATION_FAILED);
            jacobianWork = allocateZeroedArray<double>(4 * size, ALLOCATION_FAILED);
            jacobianIwork = allocateZeroedArray<int32_t>(size, ALLOCATION_FAILED);
        }
        hybridSolver.setup();
        kinsolSolver.setup();
    } catch (...) {
        release();
        throw;
    }
}

NonlinearSystem::~NonlinearSystem() { release(); }

void NonlinearSystem::release() {
    double** arrays[] = {&min,       &max,       &start,    &previousSolution1,
                         &previousSolution2,     &guessValues, &jacobianX, &jacobian,
                         &jacobianWork};
    for (double** a : arrays) {
        std::free(*a);
        *a = nullptr;
    }
    std::free(jacobianPivots);
    std::free(jacobianIwork);
    jacobianPivots = nullptr;
    jacobianIwork = nullptr;
    delete startMonitor;
    delete solutionMonitor;
    startMonitor = nullptr;
    solutionMonitor = nullptr;
}

const char* NonlinearSystem::partition_name() const { return partitionName(partition); }

// ---------------------------------------------------------------------------
// Values and bounds
// ---------------------------------------------------------------------------

void NonlinearSystem::set_nominal_values(const double* nominals) {
    hybridSolver.set_nominal_values(nominals);
    kinsolSolver.set_nominal_values(nominals);
}

void NonlinearSystem::set_bounds(const double* lower, const double* upper) {
    std::memcpy(min, lower, sizeof(double) * size);
    std::memcpy(max, upper, sizeof(double) * size);
    hybridSolver.set_bounds(min, max);
    kinsolSolver.set_bounds(min, max);
}

void NonlinearSystem::check_value(size_t i, double v) {
    if (v < min[i]) {
        if (checkMinMax) throw new MinMaxViolationSimulationException(v, min[i], max[i], names[i]);
        logMessage(sim->sink, LOG_WARNING, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim->time,
                   "Variable %s is below its min boundary (%g): %s = <min> - %g", names[i],
                   min[i], names[i], min[i] - v);
    } else if (v > max[i]) {
        if (checkMinMax) throw new MinMaxViolationSimulationException(v, min[i], max[i], names[i]);
        logMessage(sim->sink, LOG_WARNING, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim->time,
                   "Variable %s is above its max boundary (%g): %s = <max> + %g", names[i],
                   max[i], names[i], v - max[i]);
    }
}

void NonlinearSystem::check_min_max() {
    for (size_t i = 0; i < size; ++i) {
        const double v = *variables[i];
        check_value(i, v);
        start[i] = v;
        hybridSolver.set_value(i, v);
        kinsolSolver.set_value(i, v);
    }
}

void NonlinearSystem::write_solution() {
    for (size_t i = 0; i < size; ++i) *variables[i] = currentSolver->get_value(i);
}

NonlinearSolverBase* NonlinearSystem::switch_solver() {
    currentSolver = currentSolver == &hybridSolver ? static_cast<NonlinearSolverBase*>(&kinsolSolver)
                                                   : static_cast<NonlinearSolverBase*>(&hybridSolver);
    return currentSolver;
}

// ---------------------------------------------------------------------------
// Solving
// ---------------------------------------------------------------------------

template <typename Solve>
int NonlinearSystem::run(SimulationData* s, double tol, int64_t limit, bool analytic,
                         Solve solveWith) {
    sim = s;
    tolerance = tol;
    if (variables == nullptr && size > 0) {
        throw TerminateSimulationException(
            partition, index, "Nonlinear system solved before its variables were set.", EXIT_INTERNAL_ERROR);
    }
    check_min_max();
    if (size == 0) {
        record_condition_estimates(s);
        return NONLINEAR_CONVERGED;
    }
    bool changed = false;
    int r = solveWith(currentSolver, &changed);
    // A termination parked by the first solver ends the solve: retrying with
    // the other solver would discard it.
    const bool terminationParked =
        r == NONLINEAR_CALLBACK_FAILED && !nonlinearErrorHolder().is_ok() &&
        !nonlinearErrorHolder().is_recoverable();
    const bool retry = r == NONLINEAR_STUCK || r == NONLINEAR_SINGULAR ||
                       (r == NONLINEAR_CALLBACK_FAILED && !analytic && !terminationParked);
    if (retry) {
        switch_solver();
        changed = false;
        r = solveWith(currentSolver, &changed);
        if (r >= NONLINEAR_STUCK && r <= NONLINEAR_SINGULAR) switch_solver();
    }
    if (r == NONLINEAR_CONVERGED || (r == NONLINEAR_LIMIT_REACHED && limit == 1)) {
        accept_solution(limit, r == NONLINEAR_LIMIT_REACHED, changed);
    }
    throw_failure(s, limit, r);
    return r;
}

int NonlinearSystem::solve(SimulationData* s, NonlinearResidualFunction residual, double tol,
                           int64_t limit) {
    const int r = run(s, tol, limit, false, [&](NonlinearSolverBase* solver, bool* changed) {
        return solver->solve_numeric(residual, solverLimit(limit), changed);
    });
    record_condition_estimates(s);
    if (size > 0) write_solution();
    return r;
}

int NonlinearSystem::solve_analytic(SimulationData* s, NonlinearJacobianFunction function,
                                    double tol, int64_t limit) {
    sim = s;
    if (useConditionEstimates && rcondAtStart < 0 && size > 0 && variables != nullptr) {
        for (size_t i = 0; i < size; ++i) currentSolver->set_value(i, *variables[i]);
        estimate_jacobian_condition(function);
        rcondAtStart = rcondAtSolution;
    }
    const int r = run(s, tol, limit, true, [&](NonlinearSolverBase* solver, bool* changed) {
        return solver->solve_analytic(function, solverLimit(limit), changed);
    });
    if (useConditionEstimates && size > 0) estimate_jacobian_condition(function);
    record_condition_estimates(s);
    if (size > 0) write_solution();
    return r;
}

void NonlinearSystem::accept_solution(int64_t, bool, bool changed) {
    const char* name = partition_name();
    if (changed && sim->discreteMode == 0 &&
        guessWarnings < warningLimit(LOG_NONLINEAR_SYSTEM)) {
        const size_t limitOfWarnings = warningLimit(LOG_NONLINEAR_SYSTEM);
        double sum = 0;
        for (size_t i = 0; i < size; ++i) {
            const double d = start[i] - currentSolver->get_value(i);
            sum += d * d;
        }
        const double norm = std::sqrt(sum);
        if (getVerbosity(LOG_NONLINEAR_SYSTEM) < LOG_VERBOSE) {
            logMessage(sim->sink, LOG_WARNING, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim->time,
                       "[%s:%zu] Nonlinear equation was solved between events using a different "
                       "initial guess than the previous solution, introducing a change with norm "
                       "%g.",
                       name, index, norm);
        } else {
            LogStream log(sim->sink, LOG_WARNING, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim->time);
            log << "[" << name << ":" << index << "] "
                << "Nonlinear equation was solved between events using a different initial "
                   "guess than the previous solution, introducing a change with norm "
                << norm << ":";
            for (size_t i = 0; i < size; ++i) {
                log << "\n\t" << names[i] << ": " << start[i] << " -> "
                    << currentSolver->get_value(i);
            }
        }
        ++guessWarnings;
        if (guessWarnings >= limitOfWarnings) {
            logMessage(sim->sink, LOG_WARNING, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim->time,
                       "[%s:%zu] Reached limit of %zu warnings about the initial guess.  No more "
                       "warnings will be reported for this system.",
                       name, index, limitOfWarnings);
        }
    }

    const double now = sim->time;
    if (now != previousTime2 && now > previousTime2) {
        previousTime1 = previousTime2;
        std::memcpy(previousSolution1, previousSolution2, sizeof(double) * size);
        previousTime2 = now;
        for (size_t i = 0; i < size; ++i) previousSolution2[i] = currentSolver->get_value(i);
    } else if (now == previousTime2) {
        for (size_t i = 0; i < size; ++i) previousSolution2[i] = currentSolver->get_value(i);
    }

    if (getVerbosity(LOG_NONLINEAR_SYSTEM) >= LOG_DEBUG) {
        LogStream log(sim->sink, LOG_DEBUG, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim->time);
        log << "[" << name << ":" << index << "] Found solution:";
        for (size_t i = 0; i < size; ++i) {
            log << "\n\t" << names[i] << " = " << currentSolver->get_value(i);
        }
    }
}

void NonlinearSystem::throw_failure(SimulationData* s, int64_t limit, int r) {
    switch (r) {
        case NONLINEAR_CONVERGED:
            break;
        case NONLINEAR_LIMIT_REACHED:
            if (limit != 1) {
                throw new NonlinearSystemSimulationException(partition, index, s->time,
                                                             "Exhausted.");
            }
            break;
        case NONLINEAR_STUCK:
            throw new NonlinearSystemSimulationException(partition, index, s->time, "Stuck.");
        case NONLINEAR_CALLBACK_FAILED:
            nonlinearErrorHolder().current->rethrow();
            break;
        case NONLINEAR_SINGULAR:
            throw new NonlinearSystemSimulationException(partition, index, s->time,
                                                         "Equation system singularity.");
        default:
            return;  // passed on as it is
    }
    logPendingJacobianWarning(s, partition, index);
}

void NonlinearSystem::record_condition_estimates(SimulationData* s) {
    if (!s->conditionEstimates || !useConditionEstimates) return;
    EquationPartition* data = partitionData(s, partition);
    if (data != nullptr && index < data->blockCount) {
        data->systems[index].left = rcondAtStart;
        data->systems[index].right = rcondAtSolution;
    }
    // An estimate that was not taken (still -1) is not checked: it says
    // nothing about the condition of the system.
    if (partition == -3 && rcondAtStart >= 0) {
        if (startMonitor == nullptr) {
            startMonitor = new RcondMonitor(LOG_NONLINEAR_SYSTEM, partition, index, false, 0,
                                            &rcondWarned);
        }
        startMonitor->check_at_start(rcondAtStart, s);
    }
    if (rcondAtSolution >= 0) {
        if (solutionMonitor == nullptr) {
            solutionMonitor = new RcondMonitor(LOG_NONLINEAR_SYSTEM, partition, index,
                                               rcondWarned, 0);
        }
        solutionMonitor->check(rcondAtSolution, s);
    }
}

bool NonlinearSystem::accept_final_iterate(double tol, unsigned retries) {
    double largest = 0;
    for (size_t i = 0; i < size; ++i) {
        largest = std::max({largest, std::fabs(start[i]), std::fabs(*variables[i])});
    }
    const double floor = 1e-4 * tol * largest;
    const char* name = partition_name();
    for (size_t i = 0; i < size; ++i) {
        const double s = start[i];
        const double v = *variables[i];
        const double change = std::fabs(v - s);
        const double bound = std::max(tol * std::max(std::fabs(s), std::fabs(v)), floor);
        if (change > bound) {
            logMessage(sim->sink, LOG_DEBUG, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim->time,
                       "[%s:%zu] Rejecting final nonlinear solver iterate based on change in "
                       "component %zu: |%g - %g| = %g > %g",
                       name, index, i, v, s, change, bound);
            return false;
        }
    }
    logMessage(sim->sink, LOG_DEBUG, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim->time,
               "[%s:%zu] Accepting final nonlinear solver iterate after %u retries merely based "
               "on proximity to the starting guess.",
               name, index, retries);
    return true;
}

void NonlinearSystem::estimate_jacobian_condition(NonlinearJacobianFunction function) {
    int n = static_cast<int>(size);
    for (size_t i = 0; i < size; ++i) jacobianX[i] = currentSolver->get_value(i);
    int ld = n;
    int mode = 2;
    function(&n, jacobianX, nullptr, jacobian, &ld, &mode);
    const double norm = dlange_("1", &n, &n, jacobian, &n, jacobianWork, 1);
    int info = 0;
    dgetrf_(&n, &n, jacobian, &n, jacobianPivots, &info);
    if (info < 0) raiseIllegalArgument("dgetrf_", -info);
    double rcond = 0;
    if (info > 0) {
        rcondAtSolution = 0;  // exactly singular
        return;
    }
    dgecon_("1", &n, jacobian, &n, &norm, &rcond, jacobianWork, jacobianIwork, &info, 1);
    if (info < 0) raiseIllegalArgument("dgecon_", -info);
    rcondAtSolution = rcond;
}
