// A test model whose sizes, tables and equations a test sets before it
// creates the model instance: the equations are callbacks, so one test can
// build a discrete variable that never settles, a zero crossing that keeps
// triggering or a mixed block that fails once. Built twice: without a
// Jacobian (model_loop_scripted) and with a coloured one of forward
// differences (model_loop_scripted_coloured), one state per colour.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Kernel/c_runtime/SimulationData.h"

struct ScriptedModel {
    std::vector<std::string> stateNames;  // one per state
    std::vector<double> statesStart;
    std::vector<double> statesNominal;  // empty: no nominal table
    std::vector<std::string> algebraicNames;
    std::vector<int32_t> algebraicAttributes;           // 0x08 discrete, 0x20 input
    std::vector<std::string> zeroCrossingDescriptions;  // one per zero crossing
    std::vector<std::string> inputNames;                // one per input (start 0)
    std::vector<std::string> outputNames;               // one per output (set by `output`)
    int importedFmuCapacity = 0;  // room in each imported-FMU list (lists start empty)
    size_t odeFlagCount = 0;

    // Equations; an empty callback does nothing (derivatives stay 0).
    std::function<void(SimulationData*)> ode;
    std::function<void(SimulationData*)> output;
    std::function<void(SimulationData*)> initial;
    // Zero-crossing values at the time and states currently in the record.
    std::function<void(SimulationData*, double* out)> zeroCrossings;

    // The bound parameters, with bound_parameters' argument.
    std::function<void(SimulationData*, int setStartValues)> boundParameters;

    // Step events: whether one is due (dynamic state switch).
    std::function<int(SimulationData*)> stepEventCheck;

    int odeCalls = 0;
    int stepEvents = 0;
    int zeroCrossingCalls = 0;
    int colouredJacobians = 0;  // of the variant with a coloured Jacobian
};

// The configuration used by the next createModelInstance; reset() gives a
// model with no states, variables or zero crossings.
ScriptedModel& scriptedModel();
void resetScriptedModel();
