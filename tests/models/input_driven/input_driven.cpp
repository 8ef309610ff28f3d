// Test model driven by its inputs: u, w[1] and w[2] come from the
// input-variable data file when it has their trajectories (0 otherwise);
// der(x) = u, and the algebraic variables y, z1 and z2 copy u, w[1] and
// w[2], so that the result file shows the inputs at every point.
#include <cfloat>

#include "tests/models/common/TestModelCommon.h"

namespace {

const char* const stateNames[] = {"x"};
const char* const derivativeNames[] = {"der(x)"};
const char* const stateDescriptions[] = {"integral of u"};
const char* const derivativeDescriptions[] = {"u"};

const char* const algebraicNames[] = {"y", "z1", "z2"};
const char* const algebraicDescriptions[] = {"copy of u", "copy of w[1]", "copy of w[2]"};
const double algebraicStart[] = {0.0, 0.0, 0.0};
const double algebraicMin[] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
const double algebraicMax[] = {DBL_MAX, DBL_MAX, DBL_MAX};
const unsigned char algebraicFixed[] = {0, 0, 0};
const int32_t algebraicAttributes[] = {0, 0, 0};
const int64_t algebraicAliasIndex[] = {0, 0, 0};
unsigned char algebraicUseEquation[] = {1, 1, 1};
int32_t algebraicResultFlags[] = {1, 1, 1};

const char* const inputNames[] = {"u", "w[1]", "w[2]"};
const char* const inputDescriptions[] = {"", "", ""};
const double inputStart[] = {0.0, 0.0, 0.0};

enum Input { U = 0, W1 = 1, W2 = 2, INPUT_COUNT = 3 };

void fill(SimulationData* sim) {
    sim->modelName = modelName;
    setOneStateTables(sim,
                      {stateNames, derivativeNames, stateDescriptions, derivativeDescriptions});
    setAlgebraicTables(sim, 3,
                       {algebraicNames, algebraicDescriptions, algebraicStart, algebraicMin,
                        algebraicMax, algebraicFixed, algebraicAttributes, algebraicAliasIndex,
                        algebraicUseEquation, algebraicResultFlags});
    sim->nInputs = INPUT_COUNT;
    sim->inputNames = inputNames;
    sim->inputDescriptions = inputDescriptions;
    sim->inputsStart = inputStart;
}

// The input equations: each input takes its trajectory at the current time.
void inputEquations(SimulationData* sim) {
    const InputDataAccessor* data = sim->inputDataAccessor;
    if (data == nullptr) return;
    for (int i = 0; i < sim->nInputs; ++i)
        if (data->hasDataInputForInputVariable(sim, i))
            sim->inputVars[i] = data->getDataInputForInputVariable(sim, i, sim->time);
}

}  // namespace

const char* const modelName = "input_driven";

SimulationData* create_simulation_data(int flags) {
    return createTestModelData(flags, fill, kTestModelPartitions);
}

int functionODE() {
    SimulationData* sim = beginFunctionODE();
    inputEquations(sim);
    sim->statesDerivatives[0] = sim->inputVars[U];
    return 0;
}

int functionDAE_output() {
    SimulationData* sim = modelSimData;
    inputEquations(sim);
    sim->algebraics[0] = sim->inputVars[U];
    sim->algebraics[1] = sim->inputVars[W1];
    sim->algebraics[2] = sim->inputVars[W2];
    return 0;
}
