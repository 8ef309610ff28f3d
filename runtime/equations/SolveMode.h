// How a solve stands in the run, as its caller knows it: its kind and limit,
// and whether it belongs to an event or to the model's initialisation. The
// torn loop takes it from the simulation (solveModeOf) and hands it to the
// system's solve and to the aids around it.
#pragma once

#include <cstdint>

#include "runtime/equations/NonlinearProblem.h"

struct SimulationData;

struct SolveMode {
    // The evaluation limit (-1: the solvers' own) and the kind it makes.
    int64_t limit = -1;
    SolveKind kind = SolveKind::Full;
    // An event is handled (the simulation's discrete mode).
    bool event = false;
    // The model's initial flag is set.
    bool initial = false;
    // The solve belongs to the initialisation: `initial`, and not inside
    // the difference quotients that follow it (KeptJacobiansForDifferences).
    bool initialising = false;
};

// The mode of a solve with the given limit in the simulation's current state.
SolveMode solveModeOf(const SimulationData* sim, int64_t limit);

// Whether a solve now belongs to the model's initialisation (and not to the
// difference quotients that follow it).
bool modelInitialising(const SimulationData* sim);
