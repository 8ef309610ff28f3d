// Creation of the model's data record: counts, table pointers, model name and
// partition sizes, then the runtime lays out the working arrays.
#include "model/ieee14/src/setup/ModelData.h"

#include <cstdint>
#include <cstdlib>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "ModelVariables.h"
#include "VariableTables.h"
#include "model/ieee14/src/setup/ModelAccess.h"

// Null until set_simulation_data runs. var(), der() and the flag helpers dereference it without a
// check, so a record must be set before any equation is evaluated.
SimulationData* modelSimData = nullptr;
// 0 means that no instance has been created yet; the first one gets number 1.
std::uint64_t modelInstanceNumber = 0;

extern const char* const modelName = ieee14::kModelName;

namespace {

namespace vt = ieee14::variable_tables;

// A mask for one bit of an attribute word: 0x41 & 0x40 gives 0x40, so the variable counts as
// time-invariant whatever its other bits are.
constexpr int32_t kTimeInvariant = 0x40;

// Must run before allocateSimulationData, which lays out the working arrays from these counts. The
// counts not set here rely on the zeroed memory from calloc.
void setCounts(SimulationData* sim) {
    sim->nStates = ieee14::kStateCount;
    sim->nAlgebraics = ieee14::kAlgebraicCount;
    sim->nParameters = ieee14::kParameterCount;
    sim->nCse = ieee14::kCommonSubexpressionCount;
    sim->nZeroCrossings = ieee14::kZeroCrossingCount;
    sim->nHomotopy = ieee14::kHomotopyVariableCount;
    // No inputs, outputs, string variables, overdetermined residuals,
    // imported FMUs, Jacobian bands or clocked partitions: left at 0.
}

// The record stores pointers, not copies, so all records of the process share these tables. Each
// table is indexed by the variable's position in its class and must match the count given in
// setCounts.
void setTables(SimulationData* sim) {
    sim->statesNames = vt::statesNames;
    sim->statesDerivativesNames = vt::statesDerivativesNames;
    sim->algebraicsNames = vt::algebraicsNames;
    sim->parametersNames = vt::parametersNames;
    sim->statesDescriptions = vt::statesDescriptions;
    sim->statesDerivativesDescriptions = vt::statesDerivativesDescriptions;
    sim->algebraicsDescriptions = vt::algebraicsDescriptions;
    sim->parametersDescriptions = vt::parametersDescriptions;

    sim->statesMin = vt::statesMin;
    sim->algebraicsMin = vt::algebraicsMin;
    sim->parametersMin = vt::parametersMin;
    sim->statesMax = vt::statesMax;
    sim->algebraicsMax = vt::algebraicsMax;
    sim->parametersMax = vt::parametersMax;
    sim->statesStart = vt::statesStart;
    sim->algebraicsStart = vt::algebraicsStart;
    sim->parametersStart = vt::parametersStart;
    sim->statesNominal = vt::statesNominal;

    sim->statesAttributes = vt::statesAttributes;
    sim->algebraicsAttributes = vt::algebraicsAttributes;
    sim->parametersAttributes = vt::parametersAttributes;
    sim->algebraicsAliasIndex = vt::algebraicsAliasIndex;
    sim->parametersAliasIndex = vt::parametersAliasIndex;
    sim->parametersUnread = vt::parametersUnread;

    sim->statesFixed = vt::statesFixed;
    sim->algebraicsFixed = vt::algebraicsFixed;
    sim->parametersFixed = vt::parametersFixed;

    sim->statesUseEquation = vt::statesUseEquation;
    sim->statesDerivativesUseEquation = vt::statesDerivativesUseEquation;
    sim->algebraicsUseEquation = vt::algebraicsUseEquation;
    sim->parametersUseEquation = vt::parametersUseEquation;

    sim->statesResultFlags = vt::statesResultFlags;
    sim->statesDerivativesResultFlags = vt::statesDerivativesResultFlags;
    sim->algebraicsResultFlags = vt::algebraicsResultFlags;
    sim->parametersResultFlags = vt::parametersResultFlags;
}

}  // namespace

// Builds the record in a fixed order: zeroed memory, counts and tables, then the working arrays.
// The new record also becomes the model's current one, replacing whichever was set before. The
// caller releases it through free_simulation_data.
SimulationData* create_simulation_data(int flags) {
    SimulationData* sim = static_cast<SimulationData*>(std::calloc(1, sizeof(SimulationData)));
    if (sim == nullptr) {
        // Running out of memory ends the process here, so the steps below can use the record
        // without a null check.
        std::exit(EXIT_OUT_OF_MEMORY);
    }
    setCounts(sim);
    setTables(sim);
    sim->modelName = modelName;
    // The initialiser is positional and its counts share one type, so swapping a flag count with a
    // block count would still compile.
    const PartitionSizes sizes = {static_cast<size_t>(ieee14::kInitFlagCount),
                                  static_cast<size_t>(ieee14::kOdeFlagCount),
                                  nullptr,
                                  static_cast<size_t>(ieee14::kInitBlockCount),
                                  static_cast<size_t>(ieee14::kOdeBlockCount),
                                  nullptr};
    allocateSimulationData(sim, &sizes, flags);
    sim->nStateSets = 0;
    sim->stateSets = nullptr;
    // Counted per creation and not reduced on release, so a number is not used again for a later
    // instance in the process.
    ++modelInstanceNumber;
    set_simulation_data(sim);
    return sim;
}

void free_simulation_data(SimulationData* sim, int flags) {
    freeSimulationData(sim, flags);
}

// Switches only the model's own pointer and takes no ownership. pre() and homotopyLambda() read
// currentSimulationData, which has to be switched separately to the same record.
void set_simulation_data(SimulationData* sim) {
    modelSimData = sim;
}

// Works on the current record, so set_simulation_data must have run. Algebraic variables without
// the time-invariant bit keep their values, and a count of 0 leaves the loop without a pass.
bool constant_equations() {
    MemoryStateGuard guard;
    SimulationData* sim = modelSimData;
    for (int i = 0; i < sim->nAlgebraics; ++i) {
        if ((sim->algebraicsAttributes[i] & kTimeInvariant) != 0) {
            sim->algebraics[i] = 0.0;
        }
    }
    return true;
}
