// Helpers around the torn equation systems of the generated code: giving up
// after the retries, the residual check of a structurally singular branch,
// divisions by zero inside generated Jacobians, a Jacobian check against
// finite differences, the residual norm, and the min/max checks of states
// and parameters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/equations/NonlinearSolver.h"

struct SimulationData;
struct LoggerSink;
class NonlinearSystem;
class RecoverableSimulationException;
class RecoverableExceptionPtr;
class SolutionLossWatch;

// One division inside a generated Jacobian.
struct JacobianDivisionSite {
    const char* numeratorText;
    const char* denominatorText;
    bool warned;   // a warning was issued since the last non-zero denominator
    bool enabled;  // warnings still allowed
    size_t warnings;

    JacobianDivisionSite(const char* numeratorText, const char* denominatorText)
        : numeratorText(numeratorText), denominatorText(denominatorText), warned(false),
          enabled(true), warnings(0) {}
};

// Watches the residual of a structurally singular branch of one system.
struct TornResidualMonitor {
    bool accept;  // big residuals are accepted with a warning instead of failing
    int32_t partition;
    size_t index;
    bool warned;
    size_t warnings;

    TornResidualMonitor(bool accept, int32_t partition, size_t index)
        : accept(accept), partition(partition), index(index), warned(false), warnings(0) {}
};

// Appends the giving-up error to the pending messages and throws the given
// exception, or a NonlinearSystemSimulationException with the convergence
// message when none is given.
[[noreturn]] void giveUpTornSystem(SimulationData* sim, RecoverableSimulationException* error,
                                   int32_t partition, size_t index);

// The solve loop of a torn system of the generated code: solves with a
// quarter of the nonlinear solver tolerance (read anew for every attempt)
// and accepts a solution by its proximity to the start values, or where the
// system's ledger finds its retries settled. limit 1 makes one probing
// attempt and returns its result (0, 1, or 3 when it failed; the failure is
// dropped); any other limit retries until the ledger settles or gives up
// (after 20 retries by default, SolveLedger), so it returns 0 or
// throws. The pending messages of the attempts are marked before and rolled
// back after a loop that ends normally. The system's watch, when given,
// follows the loop (SolutionLossWatch).
int solveTornSystem(NonlinearSystem& system, SimulationData* sim,
                    NonlinearResidualFunction residual, int64_t limit, int32_t partition,
                    size_t index, SolutionLossWatch* watch = nullptr);

// For a structurally singular branch: a residual norm above the tolerance
// fails (UnacceptableResidualSimulationException) or, when the monitor
// accepts, warns (limited per monitor). Reports on the current simulation.
void checkTornResidual(TornResidualMonitor* monitor, const double* residuals, size_t n,
                       double tolerance);

// a / b, or 1.0 (with a deferred, limited warning) when b is zero.
double replaceJacobianDivisionByZero(JacobianDivisionSite* site, SimulationData* sim, double a,
                                     double b);

// Keeps the exception as the pending Jacobian warning unless one is pending.
void deferJacobianWarning(RecoverableSimulationException* warning);
// The pending Jacobian warning of the process.
RecoverableExceptionPtr& pendingJacobianWarning();
// Logs and deletes the pending Jacobian warning, if any, stamped with the
// current time and the given system's location.
void logPendingJacobianWarning(SimulationData* sim, int32_t partition, size_t index);

// Square root of the sum of squares.
double residualNorm(const double* values, size_t n);

// At debug verbosity of the nonlinear-system subsystem, logs every residual
// component ("Residual components:" and one "residual[i] = v" line each).
void logResidualComponents(const LoggerSink* sink, double time, const double* residuals, size_t n);

// Compares the analytic Jacobian at x with forward differences and reports
// wrong elements on standard output.
void checkJacobian(NonlinearJacobianFunction function, int systemNumber, size_t n, double* x);

// Text of a KINSOL constraint value.
const char* constraintName(double constraint);

// Min/max checks of states during integration and of states and parameters
// at the end of the initialization (only with checkMinMax).
void collectStateViolations(SimulationData* sim);
void collectInitializationViolations(SimulationData* sim);
