#include "runtime/equations/TornSystem.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/NonlinearSystem.h"
#include "runtime/equations/SolutionDiagnosis.h"

void giveUpTornSystem(SimulationData* sim, RecoverableSimulationException* error, int32_t partition,
                      size_t index) {
    appendPendingMessage(pendingMessageList(sim), LOG_ERROR, LOG_NONLINEAR_SYSTEM, LOG_TIME,
                         sim->time, "[%s:%zu] Giving up solving of torn system.",
                         partitionName(partition), index);
    if (error != nullptr) throw error;
    throw new NonlinearSystemSimulationException(
        partition, index, sim->time,
        "Torn nonlinear system didn't pass convergence test.  Consider increasing the nonlinear "
        "solver tolerance.");
}

int solveTornSystem(NonlinearSystem& system, SimulationData* sim,
                    NonlinearResidualFunction residual, int64_t limit, int32_t partition,
                    size_t index, SolutionLossWatch* watch) {
    markPendingMessages(pendingMessageList(sim));
    // The ledger decides when the loop gives up (SolveLedger).
    SolveLedger& ledger = system.ledger();
    SolveLedger::TornSolve torn(ledger, limit);
    if (watch != nullptr) watch->solve_begins(system, sim, limit);
    RecoverableExceptionPtr failure;
    int result = 0;
    // The loop's one way to give up: the watch compares where the solve
    // started with the last sound Jacobian, and after the initialisation
    // the variables go back where the loop started
    // (NonlinearSystem::keep_torn_start).
    const auto giveUp = [&](unsigned retry) {
        const bool initialising = NonlinearSystem::initialising(sim);
        if (!initialising && retry == 0) system.keep_torn_start();
        if (watch != nullptr) watch->solve_fails(system, sim, residual);
        if (!initialising) system.put_back_torn_start();
        giveUpTornSystem(sim, failure.release(), partition, index);
    };
    for (unsigned retry = 0;; ++retry) {
        const double tolerance = sim->numericSettings->nonlinearTolerance;
        // The first solve's start values are still the system's.
        if (retry == 1) system.keep_torn_start();
        if (ledger.retry_begins(retry, tolerance)) giveUp(retry);
        failure.clear();
        try {
            result = system.solve(sim, residual, 0.25 * tolerance, limit);
        } catch (RecoverableSimulationException* e) {
            failure.reset(e);
            result = NONLINEAR_CALLBACK_FAILED;
        }
        IterateMove move;
        if (result == NONLINEAR_CONVERGED && system.accept_final_iterate(tolerance, retry, &move))
            break;
        if (limit == 1) break;
        const SolveLedger::RetryEnd end =
            ledger.retry_ends(retry, result, move, NonlinearSystem::initialising(sim));
        if (end == SolveLedger::RetryEnd::Settle) break;
        if (end == SolveLedger::RetryEnd::GiveUp) giveUp(retry);
    }
    rollbackPendingMessages(pendingMessageList(sim));
    if (watch != nullptr) watch->solve_ends(system, sim, limit);
    return result;
}

void checkTornResidual(TornResidualMonitor* monitor, const double* residuals, size_t n,
                       double tolerance) {
    SimulationData* sim = currentSimulationData;
    const double time = sim != nullptr ? sim->time : 0.0;
    const LoggerSink* sink = sim != nullptr ? sim->sink : nullptr;
    const char* name = partitionName(monitor->partition);
    const double norm = residualNorm(residuals, n);
    if (norm > tolerance) {
        if (!monitor->accept) {
            throw new UnacceptableResidualSimulationException(monitor->partition, monitor->index,
                                                              time, norm);
        }
        if (monitor->warned) return;
        const size_t limit = warningLimit(LOG_NONLINEAR_SYSTEM);
        if (monitor->warnings < limit) {
            logMessage(sink, LOG_WARNING, LOG_NONLINEAR_SYSTEM, LOG_TIME, time,
                       "[%s:%zu] Encountered structurally singular equation system branch, and "
                       "the root mean square residual looks big: %g",
                       name, monitor->index, norm);
            logResidualComponents(sink, time, residuals, n);
            ++monitor->warnings;
            if (monitor->warnings >= limit) {
                logMessage(sink, LOG_WARNING, LOG_NONLINEAR_SYSTEM, LOG_TIME, time,
                           "[%s:%zu] Reached limit of %zu warnings about residual looking big.  "
                           "No more warnings will be reported for this system.",
                           name, monitor->index, limit);
            }
            monitor->warned = true;
        }
    } else if (monitor->warned) {
        logMessage(sink, LOG_VERBOSE, LOG_NONLINEAR_SYSTEM, LOG_TIME, time,
                   "[%s:%zu] Nonlinear solver recovered from residual looking big.", name,
                   monitor->index);
        monitor->warned = false;
    }
}

void logResidualComponents(const LoggerSink* sink, double time, const double* residuals, size_t n) {
    if (getVerbosity(LOG_NONLINEAR_SYSTEM) < LOG_DEBUG) return;
    LogStream log(sink, LOG_DEBUG, LOG_NONLINEAR_SYSTEM, LOG_TIME, time);
    log << "Residual components:";
    for (size_t i = 0; i < n; ++i) log << "\nresidual[" << i << "] = " << residuals[i];
}

double replaceJacobianDivisionByZero(JacobianDivisionSite* site, SimulationData* sim, double a,
                                     double b) {
    if (b != 0.0 || std::isnan(b)) {
        site->warned = false;
        return a / b;
    }
    const double replacement = 1.0;
    appendPendingMessage(pendingMessageList(sim), LOG_DEBUG, LOG_NONLINEAR_SYSTEM, LOG_TIME,
                         sim->time,
                         "Replacing division by zero with %g in Jacobian of nonlinear system, "
                         "(%s) / (%s) evaluates to: %g / %.16e",
                         replacement, site->numeratorText, site->denominatorText, a, b);
    if (site->enabled && !site->warned) {
        const size_t limit = warningLimit(LOG_NONLINEAR_SYSTEM);
        if (site->warnings < limit) {
            deferJacobianWarning(new JacobianDivisionByZeroSimulationException(
                sim->time, a, site->numeratorText, b, site->denominatorText, replacement,
                &site->warnings));
            site->warned = true;
        } else {
            site->enabled = false;
            logMessage(sim->sink, LOG_WARNING, LOG_NONLINEAR_SYSTEM, LOG_STARRED_TIME, sim->time,
                       "Reached limit of %zu warnings about division by zero in Jacobian.  No "
                       "more warnings will be reported for (%s) / (%s).",
                       limit, site->numeratorText, site->denominatorText);
        }
    }
    return replacement;
}

RecoverableExceptionPtr& pendingJacobianWarning() {
    static RecoverableExceptionPtr pending;
    return pending;
}

void deferJacobianWarning(RecoverableSimulationException* warning) {
    pendingJacobianWarning().keep_first(warning);
}

void logPendingJacobianWarning(SimulationData* sim, int32_t partition, size_t index) {
    RecoverableSimulationException* warning = pendingJacobianWarning().release();
    if (warning == nullptr) return;
    warning->set_context(sim->time, partition, index);
    warning->log_as_warning(sim->sink);
    delete warning;
}

double residualNorm(const double* values, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += values[i] * values[i];
    return std::sqrt(sum);
}

void checkJacobian(NonlinearJacobianFunction function, int systemNumber, size_t n, double* x) {
    const double delta = 1e-6;
    const size_t matrixBytes = sizeof(double) * n * n;
    const size_t vectorBytes = sizeof(double) * n;
    double* analytic = static_cast<double*>(std::malloc(matrixBytes ? matrixBytes : 1));
    double* numeric = static_cast<double*>(std::malloc(matrixBytes ? matrixBytes : 1));
    double* f0 = static_cast<double*>(std::malloc(vectorBytes ? vectorBytes : 1));
    double* f1 = static_cast<double*>(std::malloc(vectorBytes ? vectorBytes : 1));
    double* unusedJacobian = static_cast<double*>(std::malloc(matrixBytes ? matrixBytes : 1));
    double* saved = static_cast<double*>(std::malloc(vectorBytes ? vectorBytes : 1));
    auto releaseAll = [&] {
        std::free(analytic);
        std::free(numeric);
        std::free(f0);
        std::free(f1);
        std::free(unusedJacobian);
        std::free(saved);
    };
    if (!analytic || !numeric || !f0 || !f1 || !unusedJacobian || !saved) {
        std::cerr << "error allocating memory of size " << (2 * matrixBytes + 4 * vectorBytes);
        releaseAll();
        return;
    }
    int size = static_cast<int>(n);
    int ld = size;
    int mode = 2;
    function(&size, x, f0, analytic, &ld, &mode);
    mode = 1;
    function(&size, x, f0, unusedJacobian, &ld, &mode);
    for (size_t i = 0; i < n; ++i) {
        saved[i] = x[i];
        x[i] += delta;
        mode = 1;
        function(&size, x, f1, unusedJacobian, &ld, &mode);
        for (size_t r = 0; r < n; ++r) numeric[i * n + r] = (f1[r] - f0[r]) / delta;
        x[i] = saved[i];
    }
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            const double N = numeric[j * n + i];
            const double A = analytic[j * n + i];
            const double diff = std::fabs(N - A);
            if (std::fabs(N) > delta && diff / std::fabs(N) > delta) {
                std::cout << " for nonlinear system " << systemNumber << " jacobian elt jac[" << i
                          << "," << j << "] is wrong!\n rel. diff: " << diff / std::fabs(N)
                          << " diff: " << diff << "\n   numeric value: " << N
                          << " analytic value: " << A << "\n\n";
            } else if (std::fabs(N) < delta && std::fabs(A) > delta) {
                std::cout << " for nonlinear system " << systemNumber << " jacobian elt jac[" << i
                          << "," << j << "] is wrong!\n diff: " << diff
                          << "\n   numeric value: " << N << " analytic value: " << A << "\n\n";
            }
        }
    }
    releaseAll();
}

const char* constraintName(double constraint) {
    if (constraint == 0.0) return "unconstrained";
    if (constraint == 1.0) return "\xE2\x89\xA5 0.0";
    if (constraint == -1.0) return "\xE2\x89\xA4 0.0";
    if (constraint == 2.0) return "> 0.0";
    if (constraint == -2.0) return "< 0.0";
    return "BAD CONSTRAINT";
}

namespace {

bool violates(double v, double min, double max) {
    return v < min || v > max;
}

}  // namespace

void collectStateViolations(SimulationData* sim) {
    if (!sim->checkMinMax) return;
    std::unique_ptr<StatesMinMaxViolationSimulationException> e;
    for (int i = 0; i < sim->nStates; ++i) {
        const double v = sim->states[i];
        if (!violates(v, sim->statesMin[i], sim->statesMax[i])) continue;
        if (!e) e.reset(new StatesMinMaxViolationSimulationException(sim->time));
        e->add_violation(v, sim->statesMin[i], sim->statesMax[i], sim->statesNames[i]);
    }
    if (e) throw e.release();
}

void collectInitializationViolations(SimulationData* sim) {
    if (!sim->checkMinMax) return;
    std::unique_ptr<InitializationMinMaxViolationSimulationException> e;
    auto add = [&](bool isParameter, double v, double min, double max, const char* name) {
        if (!violates(v, min, max)) return;
        if (!e) e.reset(new InitializationMinMaxViolationSimulationException(sim->time));
        e->add_violation(isParameter, v, min, max, name);
    };
    for (int i = 0; i < sim->nStates; ++i) {
        add(false, sim->states[i], sim->statesMin[i], sim->statesMax[i], sim->statesNames[i]);
    }
    for (int i = 0; i < sim->nParameters; ++i) {
        add(true, sim->parameters[i], sim->parametersMin[i], sim->parametersMax[i],
            sim->parametersNames[i]);
    }
    if (e) throw e.release();
}
