// Pieces shared by the hand-written test models: the model's own pointer to
// the simulation data record and the entry points that every test model
// implements the same way.
#pragma once

#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"

// The model code's own process-wide pointer (set_simulation_data).
extern SimulationData* modelSimData;

// Allocates the zeroed record, lets `fill` set counts, tables and the model
// name, then lays out the arrays and registers the record.
SimulationData* createTestModelData(int flags, void (*fill)(SimulationData* sim),
                                    const PartitionSizes& sizes);

// Names and descriptions of a model with two states; start values 1 and 0,
// no bounds, nominal 1, fixed starts.
struct TwoStateNames {
    const char* const* states;
    const char* const* derivatives;
    const char* const* stateDescriptions;
    const char* const* derivativeDescriptions;
};

// Points the record's state tables at shared two-state tables.
void setTwoStateTables(SimulationData* sim, const TwoStateNames& names);

// Calls input_hook on the first call of functionODE.
void callInputHookOnFirstEvaluation();

// The common start of functionODE: input_hook on the first call, then the
// evaluation counter. Returns the model's record.
SimulationData* beginFunctionODE();

// Partition sizes of the small test models: one flag word and two blocks in
// the initialization and in the simulation partition.
constexpr PartitionSizes kTestModelPartitions = {1, 1, nullptr, 2, 2, nullptr};
