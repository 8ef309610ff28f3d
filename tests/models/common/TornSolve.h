// The torn-system solve loop of generated code, shared by the test models and
// the tests of the equation systems: solve, accept by proximity to the start
// values, and retry up to 20 times before giving up.
#pragma once

#include <cstdint>

#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/NonlinearSystem.h"
#include "runtime/equations/TornSystem.h"

inline int solveTornSystem(NonlinearSystem& system, SimulationData* sim,
                           NonlinearResidualFunction residual, int64_t limit, int32_t partition,
                           size_t block) {
    const double tolerance = sim->numericSettings->nonlinearTolerance;
    markPendingMessages(pendingMessageList(sim));
    RecoverableExceptionPtr failure;
    int result = 0;
    for (unsigned retries = 0;; ++retries) {
        failure.clear();
        try {
            result = system.solve(sim, residual, 0.25 * tolerance, limit);
        } catch (RecoverableSimulationException* e) {
            failure.reset(e);
            result = 3;
        }
        if (result == 0 && system.accept_final_iterate(tolerance, retries)) break;
        if (limit == 1) break;
        if (retries >= 20) giveUpTornSystem(sim, failure.release(), partition, block);
    }
    rollbackPendingMessages(pendingMessageList(sim));
    return result;
}
