// Access of the model equations to the simulation data record: the model's
// own record pointer, the variables by their named index constants, and the
// flags of the record under the names the equations use. Everything here is
// inline and allocates nothing.
#pragma once

#include <cstdint>

#include "Kernel/c_runtime/EventData.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "ModelVariables.h"

// The model code's own process-wide pointer to the current record
// (set_simulation_data).
extern SimulationData* modelSimData;
// The number of model instances the model's allocator has created in this
// process (create_simulation_data): what the model keeps between calls for
// one instance's run, such as its networks' equation systems, is built anew
// for the next, so that a run in a process that served others (the server)
// ends as the process's first run would.
extern std::uint64_t modelInstanceNumber;

namespace ieee14 {

inline double& var(StateIndex v) {
    return modelSimData->states[v.i];
}
inline double& var(AlgebraicIndex v) {
    return modelSimData->algebraics[v.i];
}
inline double& var(ParameterIndex v) {
    return modelSimData->parameters[v.i];
}
// A variable of any class by its own element (not for VariableClass::none).
inline double& var(VariableRef v) {
    switch (v.cls) {
        case VariableClass::state: return modelSimData->states[v.i];
        case VariableClass::algebraic: return modelSimData->algebraics[v.i];
        default: return modelSimData->parameters[v.i];
    }
}

// The derivative of a state has the state's index.
inline double& der(StateIndex v) {
    return modelSimData->statesDerivatives[v.i];
}

// The pre value of an algebraic variable: its value at the last copy of the
// event data, kept by the runtime's event handling.
inline double pre(AlgebraicIndex v) {
    return currentSimulationData->eventData->algebraicsCopy[v.i];
}

// Common subexpression n ($kvsCSE[n]).
inline double& cse(int n) {
    return modelSimData->cseValues[n];
}

// The homotopy parameter: the first of the record's homotopy values.
inline double& homotopyLambda() {
    return currentSimulationData->homotopyValues[0];
}

// Discrete variables may change (the event-mode guard of the equations).
inline bool discreteMode() {
    return modelSimData->discreteMode != 0;
}
// The initialisation runs (Modelica initial()).
inline bool initialPhase() {
    return modelSimData->initial != 0;
}
// An event is being handled (event iteration).
inline bool inEventHandling() {
    return modelSimData->inEventHandling != 0;
}
// The outputs of an accepted point are being computed.
inline bool evaluatingOutputs() {
    return modelSimData->evaluatingOutputs != 0;
}

}  // namespace ieee14
