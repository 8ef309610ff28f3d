// Harmonic oscillator: der(x) = v, der(v) = -x, x(0) = 1, v(0) = 0.
#include <cfloat>

#include "tests/models/common/TestModelCommon.h"

namespace {

const char* const stateNames[] = {"x", "v"};
const char* const derivativeNames[] = {"der(x)", "der(v)"};
const char* const stateDescriptions[] = {"position [m]", "velocity [m/s]"};
const char* const derivativeDescriptions[] = {"der(position) [m/s]", "der(velocity) [m/s2]"};
const double stateStart[] = {1.0, 0.0};
const double stateMin[] = {-DBL_MAX, -DBL_MAX};
const double stateMax[] = {DBL_MAX, DBL_MAX};
const double stateNominal[] = {1.0, 1.0};
const unsigned char stateFixed[] = {1, 1};
const int32_t stateAttributes[] = {0, 0};
unsigned char stateUseEquation[] = {0, 0};
unsigned char derivativeUseEquation[] = {0, 0};
int32_t stateResultFlags[] = {1, 1};
int32_t derivativeResultFlags[] = {1, 1};

bool firstCall = true;

void fill(SimulationData* sim) {
    sim->nStates = 2;
    sim->modelName = modelName;
    sim->statesNames = stateNames;
    sim->statesDerivativesNames = derivativeNames;
    sim->statesDescriptions = stateDescriptions;
    sim->statesDerivativesDescriptions = derivativeDescriptions;
    sim->statesStart = stateStart;
    sim->statesMin = stateMin;
    sim->statesMax = stateMax;
    sim->statesNominal = stateNominal;
    sim->statesFixed = stateFixed;
    sim->statesAttributes = stateAttributes;
    sim->statesUseEquation = stateUseEquation;
    sim->statesDerivativesUseEquation = derivativeUseEquation;
    sim->statesResultFlags = stateResultFlags;
    sim->statesDerivativesResultFlags = derivativeResultFlags;
}

}  // namespace

const char* const modelName = "oscillator";
const char* const modelDirectory = GRIDSIM_MODEL_DIRECTORY;

SimulationData* create_simulation_data(int flags) {
    PartitionSizes sizes = {1, 1, nullptr, 2, 2, nullptr};
    return createTestModelData(flags, fill, sizes);
}

int functionODE() {
    SimulationData* sim = modelSimData;
    if (firstCall) {
        firstCall = false;
        input_hook();
    }
    ++sim->nFunctionEvaluations;
    sim->statesDerivatives[0] = sim->states[1];
    sim->statesDerivatives[1] = -sim->states[0];
    return 0;
}

int functionDAE_output() {
    return 0;
}

int functionDAE_output2() {
    SimulationData* sim = modelSimData;
    int saved = sim->discreteMode;
    sim->discreteMode = 1;
    sim->discreteMode = saved;
    return 0;
}

int initial_function() {
    return 0;
}

int bound_parameters(int) {
    return 0;
}

void zero_crossing_function(const double*, const double*, double*) {}

const char* zero_crossing_description(int) {
    return "Unknown zero crossing";
}
