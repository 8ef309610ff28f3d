// The torn equation systems of the generated code: their solve loop, giving
// up after the retries, and the residual check of a structurally singular
// branch.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/equations/NonlinearProblem.h"
#include "runtime/equations/SolveMode.h"

struct SimulationData;
class NonlinearSystem;
class RecoverableSimulationException;
class RecoverableExceptionPtr;
class SolutionLossWatch;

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

// The solve loop of a torn system of the generated code, in the mode its
// caller gives (solveModeOf): solves with a quarter of the nonlinear solver
// tolerance (read anew for every attempt) and accepts a solution by its
// proximity to the start values, or where the system's ledger finds its
// retries settled. A probing solve (SolveKind) makes one attempt and returns
// its result (0, 1, or 3 when it failed; the failure is dropped); a full one
// retries until the ledger settles or gives up (SolveLedger), so it returns 0
// or throws. The pending messages of the attempts are marked before and
// rolled back after a loop that ends normally. The system's watch, when
// given, follows the loop (SolutionLossWatch).
int solveTornSystem(NonlinearSystem& system, SimulationData* sim,
                    NonlinearResidualFunction residual, const SolveMode& mode, int32_t partition,
                    size_t index, SolutionLossWatch* watch = nullptr);

// For a structurally singular branch: a residual norm above the tolerance
// fails (UnacceptableResidualSimulationException) or, when the monitor
// accepts, warns (limited per monitor). Reports on the current simulation.
void checkTornResidual(TornResidualMonitor* monitor, const double* residuals, size_t n,
                       double tolerance);
