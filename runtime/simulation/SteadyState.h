// The steady-state mode (integration method "kinsol"): initialises the model
// as a simulation would, solves der(x) = 0 for the states with KINSOL and
// writes the solution as the one output point of the result file.
#pragma once

struct SimulationData;
struct SimulationSettings;

// 0 on success, 100 when KINSOL fails (the point is still written), the
// code of the exception that ended the mode (the file then holds the point
// reached), or else a non-zero result of closing the result file.
int simulateSteadyState(SimulationData* sim, SimulationSettings* settings);

// Throws TerminateSimulationException(time, message, 100) when flag < 0.
void checkKinsolSetup(SimulationData* sim, int flag, const char* message);

// The name of a KINSol return flag ("UNKNOWN" for others).
const char* kinsolFlagName(int flag);
