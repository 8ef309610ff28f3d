// What the runtime calls in the generated model code: the allocator, the
// entry points, the hooks and the constants. The model library defines every
// one of them. Entry points without arguments work on the SimulationData that
// set_simulation_data registered.
//
// A failure inside a generated equation leaves an entry point as a
// RecoverableSimulationException thrown by pointer or as a
// TerminateSimulationException thrown by value.
#pragma once

#include "Kernel/c_runtime/SimulationData.h"

// ---------------------------------------------------------------------------
// Set-up and release
// ---------------------------------------------------------------------------

// Allocates a zeroed record from the C heap (calloc; out of memory ends the
// process with 102; destroyModelInstance releases it with free), sets
// the counts, table pointers and model name, calls allocateSimulationData,
// then set_simulation_data. Never returns null.
SimulationData* create_simulation_data(int flags);
// Forwards to freeSimulationData; does not release the record itself.
void free_simulation_data(SimulationData* sim, int flags);
// Stores the record in the generated code's own process-wide pointer.
void set_simulation_data(SimulationData* sim);

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

// State derivatives from time and states; increments nFunctionEvaluations.
int functionODE();
// Outputs and the remaining algebraic variables.
int functionDAE_output();
int functionDAE_output2();
// Solves the initialization partition.
int initial_function();
int bound_variables();
// Computes the bound parameters; with setStartValues also the start values
// that the model takes from parameters.
int bound_parameters(int setStartValues);
// Writes the initial residuals into extraValues (or refuses with 101).
void overdetermined_initial_residuals();

// out[i] := the value of zero-crossing function i at time *t and states x.
// x becomes the record's states for the call; the model evaluation it runs
// may reset states in event mode, so x is writable.
void zero_crossing_function(const double* t, double* x, double* out);
// Source text of relation i; "Unknown zero crossing" outside the range.
const char* zero_crossing_description(int i);

int step_event_check(SimulationData* sim);
int step_event_handler(SimulationData* sim);

// DASSL iteration matrix pd = df/dx - cj * I by coloured forward differences.
// y is perturbed and restored; f is the derivative buffer installed as the
// record's statesDerivatives; rpar holds the increments and the residual.
void colored_jacobian(double* y, double* f, const double* yprime, double* pd, const double* cj,
                      const double* rpar);

// Setter of analytic_jacobian: (matrix, row, column, value), 1-based indices.
typedef void (*JacobianSetter)(void* matrix, int row, int column, double value);
void analytic_jacobian(void* matrix, JacobianSetter setter, int kind);

// Modelica.Utilities.Files.loadResource.
const char* load_resource(const char* text);

// ---------------------------------------------------------------------------
// Hooks
// ---------------------------------------------------------------------------

void event_iteration_hook();
void input_hook();
void output_hook();
void init_block_states_a(SimulationData* sim);
void init_block_states_b(SimulationData* sim);
void init_block_states_c(SimulationData* sim);
void after_bound_parameters_hook();
// Called by freeSimulationData before the imported-FMU lists are freed.
void fmu_release_hook();
bool enter_sandbox();

// ---------------------------------------------------------------------------
// Constants of the model code (the tables are reached through SimulationData)
// ---------------------------------------------------------------------------

extern const char* const modelName;
extern const char* const modelDirectory;
extern const int analytic_jacobian_available;
extern const int colored_jacobian_available;
extern const int optimize_initial_values;
extern const int initial_values_mode_available;
