// Event data record: the copies of states, derivatives, algebraic values and
// zero-crossing values that event handling compares and restores. The
// operations on it belong to the equations library (runtime/equations/
// ZeroCrossings.h and ModelReset.h); the record and its memory belong to the
// model instance.
#pragma once

struct SimulationData;

struct EventData {
    double* statesCopy;       // states at the last copy
    double* derivativesCopy;  // derivatives at the last copy
    double* algebraicsCopy;   // algebraic values at the last copy (pre values)
    double* savedStates;      // saved at the start of an event iteration
    double* savedDerivatives;
    double* savedAlgebraics;   // saved before a re-evaluation
    double* zeroCrossingsNew;  // latest zero-crossing function values
    double* zeroCrossingsOld;  // previous values
};

// Allocates the block and its eight arrays, all zeroed, and stores it in the
// record. Returns 0, or 102 after logging when memory ran out.
int allocateEventData(SimulationData* sim);
// Frees the eight arrays and the block.
void freeEventData(SimulationData* sim);
