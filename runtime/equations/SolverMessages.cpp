/*
 * Holds at most one deferred Jacobian warning for the whole process until a solve logs it, and
 * prints residuals for debugging.
 */
#include "runtime/equations/SolverMessages.h"

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "Kernel/c_runtime/SimulationExceptions.h"

RecoverableExceptionPtr& pendingJacobianWarning() {
    static RecoverableExceptionPtr pending;
    return pending;
}

void deferJacobianWarning(RecoverableSimulationException* warning) {
    pendingJacobianWarning().keep_first(warning);
}

// Release hands over ownership and leaves the slot free for the next warning, hence the delete
// here.
void logPendingJacobianWarning(SimulationData* sim, int32_t partition, size_t index) {
    RecoverableSimulationException* warning = pendingJacobianWarning().release();
    if (warning == nullptr) return;
    warning->set_context(sim->time, partition, index);
    warning->log_as_warning(sim->sink);
    delete warning;
}

// The early return spares the formatting at lower verbosity; with n = 0 only the heading is
// written.
void logResidualComponents(const LoggerSink* sink, double time, const double* residuals, size_t n) {
    if (getVerbosity(LOG_NONLINEAR_SYSTEM) < LOG_DEBUG) return;
    LogStream log(sink, LOG_DEBUG, LOG_NONLINEAR_SYSTEM, LOG_TIME, time);
    log << "Residual components:";
    for (size_t i = 0; i < n; ++i) log << "\nresidual[" << i << "] = " << residuals[i];
}
