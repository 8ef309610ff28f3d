// The reset of the model instance at a (re)start and after an event: the
// zero-crossing evaluation, the copies of states, derivatives and algebraic
// values in the event data record, and the pre values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/EventData.h"
#include "Kernel/c_runtime/ModelSnapshot.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/equations/TimeEvents.h"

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

// What an initialisation of the model starts from: the values of the model
// instance that a run has before it initialises the first time, and the
// process-wide time events and delayed values. A run that initialises again
// (the front end asks for it before the start) puts them back first, so that
// it ends where one initialisation with the same parameters ends: it starts
// from the same guesses, with the homotopy from its start, the same relation
// sides, pre values and queued times, and not from what the earlier
// initialisation left.
//
// The parameters are the front end's to change between the
// initialisations: a parameter that an exchange changed (another value, or
// its binding equation given up) keeps the value it was given, every other
// one takes its value before the first initialisation back (the bound
// parameters are computed anew by every initialisation, and those that the
// initial equations compute start from their start value again).
class InitialisationStart {
public:
    // Takes the instance's values; called before the first exchange that
    // may change parameters.
    void take(const SimulationData* sim);
    // Notes the parameters as they are before an exchange, so that the
    // changes that it makes are seen.
    void before_exchange(const SimulationData* sim);
    // Notes what the exchange since before_exchange changed in the
    // parameters.
    void after_exchange(const SimulationData* sim);
    // The taken values back, with the parameters as the exchanges left them.
    void restore(SimulationData* sim) const;

private:
    // Everything but the parameters, whose exchanges the start follows.
    ModelSnapshot values_{ModelSnapshot::VARIABLES | ModelSnapshot::ZERO_CROSSINGS |
                          ModelSnapshot::TIME | ModelSnapshot::INITIAL_VALUES};
    std::vector<double> parameters_;
    std::vector<double> heldParameters_;
    std::vector<unsigned char> heldBindings_;
    TimeEventQueue queue_;
    DelayLineSet delays_{nullptr};
};
