// The min/max checks of states during integration and of states and
// parameters at the end of the initialisation (only with checkMinMax): every
// violation of one check in one exception.
#pragma once

struct SimulationData;

void collectStateViolations(SimulationData* sim);
void collectInitializationViolations(SimulationData* sim);
