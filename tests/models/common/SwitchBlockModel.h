// The shared code of the test models with one mixed block of a continuous
// unknown y and a switch s that depend on each other:
//   y = u + k * s  (solved as a torn nonlinear system)
//   s = if y > 0.5 then 1 else 0
// with the states der(u) = -1, der(w) = y from u(0) = 1, w(0) = 0. The
// relation y > 0.5 is zero crossing 0. The block iterates its switch in
// event mode and, where it does not settle at an event, may hold the value
// the relation gives at the event's point (MixedEventHold). A model gives
// its name, the start value of y, the step k and its parameters.
#pragma once

#include "Kernel/c_runtime/SimulationData.h"

struct SwitchBlockModel {
    double yStart;
    // k of y = u + k * s, from the model's parameters.
    double (*step)(const SimulationData* sim);
    // Sets the parameter tables (none: null).
    void (*parameters)(SimulationData* sim);
};

// Defined by the model.
extern const SwitchBlockModel switchBlockModel;
