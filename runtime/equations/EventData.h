// Event data: the copies of states, derivatives, algebraic values and
// zero-crossing values that event handling compares and restores.
#pragma once

#include "Kernel/c_runtime/SimulationData.h"

struct EventData {
    double* statesCopy;       // states at the last copy
    double* derivativesCopy;  // derivatives at the last copy
    double* algebraicsCopy;   // algebraic values at the last copy (pre values)
    double* savedStates;      // saved at the start of an event iteration
    double* savedDerivatives;
    double* savedAlgebraics;  // saved before a re-evaluation
    double* zeroCrossingsNew; // latest zero-crossing function values
    double* zeroCrossingsOld; // previous values
};

// Allocates the block and its eight arrays, stores it in the record and
// resets the event data (resetEventData). Returns 0, or 102 after logging
// when memory ran out.
int allocateEventData(SimulationData* sim);
// Frees the eight arrays and the block.
void freeEventData(SimulationData* sim);

// Computes all zero-crossing functions at the current time and states into
// zeroCrossingsNew and records the current side of every relation.
void evaluateZeroCrossings(SimulationData* sim);
// Pre states, derivatives and algebraic values take the current values; the
// pre time takes the current time.
void savePreValues(SimulationData* sim);
// statesCopy, derivativesCopy and algebraicsCopy take the current values.
void saveall(SimulationData* sim);
