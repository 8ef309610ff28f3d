// Sampled test model: der(x) = 1 with x(0) = 0, so x follows the time;
// "count" counts the ticks of sample(0, 0.25) and "late" is time >= 0.6.
// Both are discrete; the model has no zero crossings, so every event is a
// time event.
#include <cfloat>

#include "runtime/equations/TimeEvents.h"
#include "tests/models/common/TestModelCommon.h"

namespace {

const char* const stateNames[] = {"x"};
const char* const derivativeNames[] = {"der(x)"};
const char* const stateDescriptions[] = {"time copy [s]"};
const char* const derivativeDescriptions[] = {"der(time copy) [1]"};

const char* const algebraicNames[] = {"count", "late"};
const char* const algebraicDescriptions[] = {"ticks of sample(0, 0.25)", "time >= 0.6"};
const double algebraicStart[] = {0.0, 0.0};
const double algebraicMin[] = {-DBL_MAX, -DBL_MAX};
const double algebraicMax[] = {DBL_MAX, DBL_MAX};
const unsigned char algebraicFixed[] = {0, 0};
const int32_t algebraicAttributes[] = {0x08, 0x08};  // discrete
const int64_t algebraicAliasIndex[] = {0, 0};
unsigned char algebraicUseEquation[] = {1, 1};
int32_t algebraicResultFlags[] = {1, 1};

Sample tick(0.0, 0.25, "sample(0, 0.25)", -2, 0);

void fill(SimulationData* sim) {
    sim->modelName = modelName;
    setOneStateTables(sim,
                      {stateNames, derivativeNames, stateDescriptions, derivativeDescriptions});
    setAlgebraicTables(sim, 2,
                       {algebraicNames, algebraicDescriptions, algebraicStart, algebraicMin,
                        algebraicMax, algebraicFixed, algebraicAttributes, algebraicAliasIndex,
                        algebraicUseEquation, algebraicResultFlags});
}

// The discrete equations: they change their variables only while discrete
// variables may change.
void discreteEquations(SimulationData* sim) {
    if (!sim->discreteMode) return;
    if (tick.tick(sim)) sim->algebraics[0] += 1.0;
    sim->algebraics[1] = timeGreaterOrEqual(0.6) ? 1.0 : 0.0;
}

}  // namespace

const char* const modelName = "sampled";

SimulationData* create_simulation_data(int flags) {
    PartitionSizes sizes = {1, 1, nullptr, 1, 1, nullptr};
    tick = Sample(0.0, 0.25, "sample(0, 0.25)", -2, 0);
    return createTestModelData(flags, fill, sizes);
}

int functionODE() {
    SimulationData* sim = beginFunctionODE();
    discreteEquations(sim);
    sim->statesDerivatives[0] = 1.0;
    return 0;
}

int initial_function() {
    SimulationData* sim = modelSimData;
    sim->algebraics[0] = 0.0;
    discreteEquations(sim);
    return 0;
}
