// Messages the nonlinear solvers and the torn loop share: the Jacobian
// warning a generated Jacobian defers until a solve reports it, and the
// residual's components at debug verbosity.
#pragma once

#include <cstddef>
#include <cstdint>

struct SimulationData;
struct LoggerSink;
class RecoverableSimulationException;
class RecoverableExceptionPtr;

// Keeps the exception as the pending Jacobian warning unless one is pending.
void deferJacobianWarning(RecoverableSimulationException* warning);
// The pending Jacobian warning of the process.
RecoverableExceptionPtr& pendingJacobianWarning();
// Logs and deletes the pending Jacobian warning, if any, stamped with the
// current time and the given system's location.
void logPendingJacobianWarning(SimulationData* sim, int32_t partition, size_t index);

// At debug verbosity of the nonlinear-system subsystem, logs every residual
// component ("Residual components:" and one "residual[i] = v" line each).
void logResidualComponents(const LoggerSink* sink, double time, const double* residuals, size_t n);
