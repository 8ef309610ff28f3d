/*
 * Drives a torn equation system through repeated solves until an iterate is accepted, the ledger
 * settles it, or the loop gives up by throwing. The system does the numerical work, its ledger
 * judges before and after the attempts whether to go on, and an optional watch is told when the
 * solve begins, fails or ends. Pending messages are marked first and rolled back on a normal
 * return; giving up appends an error instead and skips the rollback. The residual check for
 * singular branches stands apart and keeps its warning state in a monitor that outlives the call.
 */
#include "runtime/equations/TornSystem.h"

#include <cmath>

#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/NonlinearSystem.h"
#include "runtime/equations/SolutionDiagnosis.h"
#include "runtime/equations/SolverMessages.h"
#include "runtime/equations/VectorNorm.h"

void giveUpTornSystem(SimulationData* sim, RecoverableSimulationException* error, int32_t partition,
                      size_t index) {
    appendPendingMessage(pendingMessageList(sim), LOG_ERROR, LOG_NONLINEAR_SYSTEM, LOG_TIME,
                         sim->time, "[%s:%zu] Giving up solving of torn system.",
                         partitionName(partition), index);
    // Exceptions travel as pointers, so the catcher takes over the object. The static type here is
    // the base pointer, so a handler for a pointer to a derived class does not match.
    if (error != nullptr) throw error;
    throw new NonlinearSystemSimulationException(
        partition, index, sim->time,
        "Torn nonlinear system didn't pass convergence test.  Consider increasing the nonlinear "
        "solver tolerance.");
}

int solveTornSystem(NonlinearSystem& system, SimulationData* sim,
                    NonlinearResidualFunction residual, const SolveMode& mode, int32_t partition,
                    size_t index, SolutionLossWatch* watch) {
    markPendingMessages(pendingMessageList(sim));
    const SolveKind kind = mode.kind;
    // The ledger decides when the loop gives up (SolveLedger).
    SolveLedger& ledger = system.ledger();
    SolveLedger::TornSolve torn(ledger, kind);
    if (watch != nullptr) watch->solve_begins(system, mode);
    RecoverableExceptionPtr failure;
    int result = 0;
    // The loop's one way to give up: the watch compares where the solve
    // started with the last sound Jacobian, and after the initialisation
    // the variables go back where the loop started
    // (NonlinearSystem::keep_torn_start).
    const auto giveUp = [&](unsigned retry) {
        // Giving up in round 0 comes before the loop's own call at round 1, so the start is kept
        // here for put_back_torn_start to have one.
        if (!mode.initialising && retry == 0) system.keep_torn_start();
        if (watch != nullptr) watch->solve_fails(system, sim, residual);
        if (!mode.initialising) system.put_back_torn_start();
        giveUpTornSystem(sim, failure.release(), partition, index);
    };
    for (unsigned retry = 0;; ++retry) {
        const double tolerance = sim->numericSettings->nonlinearTolerance;
        // The first solve's start values are still the system's.
        if (retry == 1) system.keep_torn_start();
        if (ledger.retry_begins(retry, tolerance)) giveUp(retry);
        // Cleared only after retry_begins, so giving up there still throws the exception of the
        // previous attempt.
        failure.clear();
        try {
            // The solver aims at a quarter of the tolerance that accept_final_iterate then
            // applies: with 1e-6, it solves to 2.5e-7.
            result = system.solve(sim, residual, 0.25 * tolerance, mode);
        } catch (RecoverableSimulationException* e) {
            failure.reset(e);
            result = NONLINEAR_CALLBACK_FAILED;
        }
        IterateMove move;
        // The iterate is judged only after convergence; otherwise move reaches the ledger as
        // constructed.
        if (result == NONLINEAR_CONVERGED && system.accept_final_iterate(tolerance, retry, &move))
            break;
        if (kind == SolveKind::Probe) break;
        const SolveLedger::RetryEnd end = ledger.retry_ends(retry, result, move, mode.initialising);
        if (end == SolveLedger::RetryEnd::Settle) break;
        if (end == SolveLedger::RetryEnd::GiveUp) giveUp(retry);
    }
    rollbackPendingMessages(pendingMessageList(sim));
    if (watch != nullptr) watch->solve_ends(system, sim, mode);
    return result;
}

void checkTornResidual(TornResidualMonitor* monitor, const double* residuals, size_t n,
                       double tolerance) {
    SimulationData* sim = currentSimulationData;
    const double time = sim != nullptr ? sim->time : 0.0;
    const LoggerSink* sink = sim != nullptr ? sim->sink : nullptr;
    const char* name = partitionName(monitor->partition);
    const double norm = euclideanNorm(residuals, n);
    if (norm > tolerance) {
        if (!monitor->accept) {
            throw new UnacceptableResidualSimulationException(monitor->partition, monitor->index,
                                                              time, norm);
        }
        // One warning per episode: warned stays set until the norm is back within the tolerance.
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
            // Set only when a warning was logged, so the recovery message is never reported
            // without one. With a limit of 3, the third warning also announces the limit, and
            // later episodes stay silent.
            monitor->warned = true;
        }
    } else if (monitor->warned) {
        logMessage(sink, LOG_VERBOSE, LOG_NONLINEAR_SYSTEM, LOG_TIME, time,
                   "[%s:%zu] Nonlinear solver recovered from residual looking big.", name,
                   monitor->index);
        monitor->warned = false;
    }
}
