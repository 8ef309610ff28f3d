/*
 * Reads the simulation's flags at the time of the call, so a SolveMode is a snapshot: one kept
 * after a flag changes no longer describes the run.
 */
#include "runtime/equations/SolveMode.h"

#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/equations/KeptJacobianSteps.h"

SolveMode solveModeOf(const SimulationData* sim, int64_t limit) {
    SolveMode mode;
    mode.limit = limit;
    mode.kind = solveKindOf(limit);
    mode.event = sim->discreteMode != 0;
    mode.initial = sim->initial != 0;
    mode.initialising = modelInitialising(sim);
    return mode;
}

bool modelInitialising(const SimulationData* sim) {
    return sim->initial && !KeptJacobiansForDifferences::open();
}
