// Bouncing ball: der(h) = v, der(v) = -g; when h < 0: reinit(v, -e * pre(v))
// and bounces := pre(bounces) + 1. h(0) = 1, v(0) = 0, e = 0.8.
// The impact condition is the discrete algebraic variable 0 with relation
// h < 0 (zero crossing 0). The bounce count is discrete algebraic 1; its
// relation bounces > 2.5 (zero crossing 1) changes only inside the third
// impact's event iteration, so that iteration finds it as a new event.
#include <cfloat>

#include "runtime/equations/ModelReset.h"
#include "runtime/equations/ZeroCrossings.h"
#include "tests/models/common/TestModelCommon.h"

namespace {

constexpr double gravity = 9.81;

const char* const stateNames[] = {"h", "v"};
const char* const derivativeNames[] = {"der(h)", "der(v)"};
const char* const stateDescriptions[] = {"height [m]", "velocity [m/s]"};
const char* const derivativeDescriptions[] = {"der(height) [m/s]", "der(velocity) [m/s2]"};

const char* const algebraicNames[] = {"impact", "bounces"};
const char* const algebraicDescriptions[] = {"h < 0", "number of impacts"};
const double algebraicStart[] = {0.0, 0.0};
const double algebraicMin[] = {-DBL_MAX, -DBL_MAX};
const double algebraicMax[] = {DBL_MAX, DBL_MAX};
const unsigned char algebraicFixed[] = {0, 1};
const int32_t algebraicAttributes[] = {0x08, 0x08};  // discrete
const int64_t algebraicAliasIndex[] = {0, 0};
unsigned char algebraicUseEquation[] = {1, 1};
int32_t algebraicResultFlags[] = {1, 1};

constexpr double bounceThreshold = 2.5;

const char* const parameterNames[] = {"e"};
const char* const parameterDescriptions[] = {"coefficient of restitution"};
const double parameterStart[] = {0.8};
const double parameterMin[] = {0.0};
const double parameterMax[] = {1.0};
const unsigned char parameterFixed[] = {1};
const int32_t parameterAttributes[] = {0};
const int64_t parameterAliasIndex[] = {0};
unsigned char parameterUseEquation[] = {0};
int32_t parameterResultFlags[] = {1};

void fill(SimulationData* sim) {
    sim->nZeroCrossings = 2;
    sim->modelName = modelName;
    setTwoStateTables(sim,
                      {stateNames, derivativeNames, stateDescriptions, derivativeDescriptions});
    setAlgebraicTables(sim, 2,
                       {algebraicNames, algebraicDescriptions, algebraicStart, algebraicMin,
                        algebraicMax, algebraicFixed, algebraicAttributes, algebraicAliasIndex,
                        algebraicUseEquation, algebraicResultFlags});
    setParameterTables(sim, 1,
                       {parameterNames, parameterDescriptions, parameterStart, parameterMin,
                        parameterMax, parameterFixed, parameterAttributes, parameterAliasIndex,
                        parameterUseEquation, parameterResultFlags});
}

// The discrete part of the model: the impact condition changes only while
// discrete variables may change, and a rising edge reverses the velocity.
void updateImpact(SimulationData* sim) {
    if (!sim->discreteMode) {
        return;
    }
    const double* pre =
        sim->eventData != nullptr ? sim->eventData->algebraicsCopy : sim->algebraics;
    const double impact = sim->states[0] < 0.0 ? 1.0 : 0.0;
    sim->algebraics[0] = impact;
    if (pre[0] == 0.0 && impact != 0.0) {
        sim->states[1] = -sim->parameters[0] * sim->states[1];
        sim->algebraics[1] = pre[1] + 1.0;
        sim->statesReinitialized = 1;
    }
}

}  // namespace

const char* const modelName = "bouncing_ball";

SimulationData* create_simulation_data(int flags) {
    return createTestModelData(flags, fill, kTestModelPartitions);
}

int functionODE() {
    SimulationData* sim = beginFunctionODE();
    updateImpact(sim);
    sim->statesDerivatives[0] = sim->states[1];
    sim->statesDerivatives[1] = -gravity;
    return 0;
}

int initial_function() {
    SimulationData* sim = modelSimData;
    sim->algebraics[0] = sim->states[0] < 0.0 ? 1.0 : 0.0;
    return 0;
}

// Zero crossing 0: the relation h < 0, with the side offset that keeps it
// from chattering.
void zero_crossing_function(const double* t, double* x, double* out) {
    evaluateZeroCrossingsAt(t, x, [out](SimulationData* sim) {
        if (!sim->zeroCrossingEvaluation) {
            functionODE();
        } else {
            setBooleanZeroCrossing(sim, 0, true, sim->states[0] - 0.0);
            setBooleanZeroCrossing(sim, 1, true, bounceThreshold - sim->algebraics[1]);
        }
        out[0] = relationZeroCrossing(sim, sim->states[0], 0.0) - sim->zeroCrossingValues[0];
        out[1] = relationZeroCrossing(sim, bounceThreshold, sim->algebraics[1]) -
                 sim->zeroCrossingValues[1];
    });
}

const char* zero_crossing_description(int i) {
    switch (i) {
        case 0: return "h < 0";
        case 1: return "bounces > 2.5";
        default: return "Unknown zero crossing";
    }
}
