// The reset of the model instance at a (re)start and after an event: the
// zero-crossing evaluation, the copies of states, derivatives and algebraic
// values in the event data record, and the pre values.
#pragma once

#include "Kernel/c_runtime/EventData.h"
#include "Kernel/c_runtime/SimulationData.h"

// Computes all zero-crossing functions at the current time and states into
// zeroCrossingsNew and records the current side of every relation.
void evaluateZeroCrossings(SimulationData* sim);
// Pre states, derivatives and algebraic values take the current values; the
// pre time takes the current time.
void savePreValues(SimulationData* sim);
// statesCopy, derivativesCopy and algebraicsCopy take the current values.
void saveall(SimulationData* sim);

// Before (re)starting the integration after an event iteration: leaves the
// initial phase, evaluates the zero crossings and takes the copies and the
// pre values of the current point.
void resetModelInstance(SimulationData* sim);
