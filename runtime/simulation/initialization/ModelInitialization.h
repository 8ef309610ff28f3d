// Model initialisation at the start time: the initial equations, the
// optional least-squares improvement of non-fixed start values through the
// model's overdetermined initial residuals, the pre-values for the first
// event iteration and the reports of mixed blocks and initial states.
#pragma once

struct SimulationData;

// Runs the initial equations (and, for a model built with
// optimize_initial_values, the optimisation of the non-fixed states and
// parameters with the given method: 0 or 1 NEWUOA, 2 simplex, any other
// none). Exceptions of the model pass unchanged.
void initializeModel(SimulationData* sim, int method);

// The optimisation branch: minimises the squared initial residuals over the
// non-fixed states, then the non-fixed parameters.
void initializeNonFixedStates(SimulationData* sim, int method);

// The objective as both optimisers call it: writes x (the non-fixed states,
// then the non-fixed parameters) into the model of the running optimisation,
// evaluates it and stores the sum of the squared initial residuals in *f.
int initialResidual(int* n, double* x, double* f);

void minimizeInitialResidualNEWUOA(SimulationData* sim, int n, double* x);
void minimizeInitialResidualSimplex(SimulationData* sim, int n, double* x);

// Throws TerminateSimulationException (40) when the squared residual f
// shows an inconsistent overdetermined initial system.
void checkOverdeterminedResidual(SimulationData* sim, double f);

// Copies every start value into the working arrays and resets the event
// data; true on success.
bool resetToStartValues(SimulationData* sim);
// Copies every start value into the working arrays; false (after logging)
// when a string parameter's start text does not fit its buffer.
bool applyStartValues(SimulationData* sim);

// Modelica.Utilities.Files.loadResource through the model.
const char* loadResource(const char* text);
