// Pieces shared by the hand-written test models: the model's own pointer to
// the simulation data record, setters for the variable tables, the frame of
// the zero-crossing function and the entry points that every test model
// implements the same way.
//
// The entry points that only some models give a body of their own are
// defaults here, defined weak: initial_function (nothing to do),
// bound_parameters (none), the zero crossings (none), functionDAE_output (no
// outputs), the overdetermined initial residuals (refused),
// optimize_initial_values (0), modelDirectory, and the Jacobians with their
// constants (coloured differences with one state per colour, no analytic
// Jacobian). A model that defines one replaces the default.
//
// The record's creation, the table setters and the zero-crossing frame are
// inline, so that a test model with entry points of its own can use them
// through this header alone.
#pragma once

#include <cfloat>
#include <cstdint>
#include <cstdlib>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"

// The model code's own process-wide pointer (set_simulation_data). Defined
// in TestModelCommon.cpp, or by a model that brings its own entry points and
// uses only this header.
extern SimulationData* modelSimData;

// Allocates the zeroed record, lets `fill` set counts, tables and the model
// name, then lays out the arrays and registers the record.
inline SimulationData* createTestModelData(int flags, void (*fill)(SimulationData* sim),
                                           const PartitionSizes& sizes) {
    SimulationData* sim = static_cast<SimulationData*>(std::calloc(1, sizeof(SimulationData)));
    if (sim == nullptr) {
        std::exit(EXIT_OUT_OF_MEMORY);
    }
    fill(sim);
    allocateSimulationData(sim, &sizes, flags);
    sim->nStateSets = 0;
    sim->stateSets = nullptr;
    set_simulation_data(sim);
    return sim;
}

// Names and descriptions of the states and their derivatives.
struct StateNames {
    const char* const* states;
    const char* const* derivatives;
    const char* const* stateDescriptions;
    const char* const* derivativeDescriptions;
};

// The state tables of a model, one entry per state.
struct StateTables {
    StateNames names;
    const double* start;
    const double* min;
    const double* max;
    const double* nominal;
    const unsigned char* fixed;
    const int32_t* attributes;
    unsigned char* useEquation;
    unsigned char* derivativeUseEquation;
    int32_t* resultFlags;
    int32_t* derivativeResultFlags;
};

// Sets nStates and points the record's state tables at `tables`.
inline void setStateTables(SimulationData* sim, int nStates, const StateTables& tables) {
    sim->nStates = nStates;
    sim->statesNames = tables.names.states;
    sim->statesDerivativesNames = tables.names.derivatives;
    sim->statesDescriptions = tables.names.stateDescriptions;
    sim->statesDerivativesDescriptions = tables.names.derivativeDescriptions;
    sim->statesStart = tables.start;
    sim->statesMin = tables.min;
    sim->statesMax = tables.max;
    sim->statesNominal = tables.nominal;
    sim->statesFixed = tables.fixed;
    sim->statesAttributes = tables.attributes;
    sim->statesUseEquation = tables.useEquation;
    sim->statesDerivativesUseEquation = tables.derivativeUseEquation;
    sim->statesResultFlags = tables.resultFlags;
    sim->statesDerivativesResultFlags = tables.derivativeResultFlags;
}

// The tables of N unbounded plain variables that a model need not spell
// out: no bounds, nominal 1, no attributes, no alias, computed by no
// equation, stored in the result.
template <int N>
struct PlainTables {
    PlainTables() {
        for (int i = 0; i < N; ++i) {
            min[i] = -DBL_MAX;
            max[i] = DBL_MAX;
            nominal[i] = 1.0;
            attributes[i] = 0;
            aliasIndex[i] = 0;
            useEquation[i] = 0;
            derivativeUseEquation[i] = 0;
            resultFlags[i] = 1;
            derivativeResultFlags[i] = 1;
        }
    }
    double min[N];
    double max[N];
    double nominal[N];
    int32_t attributes[N];
    int64_t aliasIndex[N];
    unsigned char useEquation[N];
    unsigned char derivativeUseEquation[N];
    int32_t resultFlags[N];
    int32_t derivativeResultFlags[N];
};

// State tables of N plain states with the given names, start values and
// fixed flags.
template <int N>
StateTables plainStateTables(const StateNames& names, const double* start,
                             const unsigned char* fixed, PlainTables<N>& plain) {
    return {names,
            start,
            plain.min,
            plain.max,
            plain.nominal,
            fixed,
            plain.attributes,
            plain.useEquation,
            plain.derivativeUseEquation,
            plain.resultFlags,
            plain.derivativeResultFlags};
}

// Points the record's state tables at shared tables of two states: start
// values 1 and 0, no bounds, nominal 1, fixed starts.
void setTwoStateTables(SimulationData* sim, const StateNames& names);

// The same for one state with start value 0.
void setOneStateTables(SimulationData* sim, const StateNames& names);

// The tables of the algebraic variables or of the parameters, one entry per
// variable. aliasIndex may be null.
struct VariableTables {
    const char* const* names;
    const char* const* descriptions;
    const double* start;
    const double* min;
    const double* max;
    const unsigned char* fixed;
    const int32_t* attributes;
    const int64_t* aliasIndex;
    unsigned char* useEquation;
    int32_t* resultFlags;
};

// Tables of N plain algebraic variables or parameters.
template <int N>
VariableTables plainVariableTables(const char* const* names, const char* const* descriptions,
                                   const double* start, const unsigned char* fixed,
                                   PlainTables<N>& plain) {
    return {names,
            descriptions,
            start,
            plain.min,
            plain.max,
            fixed,
            plain.attributes,
            plain.aliasIndex,
            plain.useEquation,
            plain.resultFlags};
}

// Set nAlgebraics or nParameters and point the record's tables of that kind
// at `tables`.
inline void setAlgebraicTables(SimulationData* sim, int nAlgebraics, const VariableTables& tables) {
    sim->nAlgebraics = nAlgebraics;
    sim->algebraicsNames = tables.names;
    sim->algebraicsDescriptions = tables.descriptions;
    sim->algebraicsStart = tables.start;
    sim->algebraicsMin = tables.min;
    sim->algebraicsMax = tables.max;
    sim->algebraicsFixed = tables.fixed;
    sim->algebraicsAttributes = tables.attributes;
    sim->algebraicsAliasIndex = tables.aliasIndex;
    sim->algebraicsUseEquation = tables.useEquation;
    sim->algebraicsResultFlags = tables.resultFlags;
}

inline void setParameterTables(SimulationData* sim, int nParameters, const VariableTables& tables) {
    sim->nParameters = nParameters;
    sim->parametersNames = tables.names;
    sim->parametersDescriptions = tables.descriptions;
    sim->parametersStart = tables.start;
    sim->parametersMin = tables.min;
    sim->parametersMax = tables.max;
    sim->parametersFixed = tables.fixed;
    sim->parametersAttributes = tables.attributes;
    sim->parametersAliasIndex = tables.aliasIndex;
    sim->parametersUseEquation = tables.useEquation;
    sim->parametersResultFlags = tables.resultFlags;
}

// The tables of the inputs or of the outputs, one entry per variable.
struct InterfaceTables {
    const char* const* names;
    const char* const* descriptions;
    const int32_t* attributes;
    unsigned char* useEquation;
};

// Set nInputs (with the inputs' start values) or nOutputs and point the
// record's tables of that kind at `tables`.
inline void setInputTables(SimulationData* sim, int nInputs, const InterfaceTables& tables,
                           const double* start) {
    sim->nInputs = nInputs;
    sim->inputNames = tables.names;
    sim->inputDescriptions = tables.descriptions;
    sim->inputsAttributes = tables.attributes;
    sim->inputsUseEquation = tables.useEquation;
    sim->inputsStart = start;
}

inline void setOutputTables(SimulationData* sim, int nOutputs, const InterfaceTables& tables) {
    sim->nOutputs = nOutputs;
    sim->outputNames = tables.names;
    sim->outputDescriptions = tables.descriptions;
    sim->outputsAttributes = tables.attributes;
    sim->outputsUseEquation = tables.useEquation;
}

// The common start of functionODE: input_hook on the first call, then the
// evaluation counter. Returns the model's record.
SimulationData* beginFunctionODE();

// The frame of zero_crossing_function: runs body(sim) with the record's time
// and states set to *t and x, and puts the record's own time and states back
// afterwards, also when body throws.
template <typename Body>
void evaluateZeroCrossingsAt(const double* t, double* x, Body&& body) {
    SimulationData* sim = modelSimData;
    ModelPointGuard point(sim);
    sim->time = *t;
    sim->states = x;
    body(sim);
}

// Partition sizes of the small test models: one flag word and two blocks in
// the initialization and in the simulation partition.
constexpr PartitionSizes kTestModelPartitions = {1, 1, nullptr, 2, 2, nullptr};
