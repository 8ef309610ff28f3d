// Linear model with sensitivity parameters: der(x) = -a x + b, der(y) = x - y,
// with x(0) = x0 from its parameter and y(0) = 0. The parameters a = 2,
// b = 0 and x0 = 1.5 are the sensitivity parameters of its settings file;
// c = 7 is none. Its analytic Jacobian [[-a, 0], [1, -1]] is banded with
// lower bandwidth 1 and upper bandwidth 0.
#include <cfloat>

#include "tests/models/common/TestModelCommon.h"

namespace {

const char* const stateNames[] = {"x", "y"};
const char* const derivativeNames[] = {"der(x)", "der(y)"};
const char* const stateDescriptions[] = {"first stage", "second stage"};
const char* const derivativeDescriptions[] = {"der(first stage)", "der(second stage)"};

enum Parameter { A, B, X0, C, PARAMETER_COUNT };
const char* const parameterNames[] = {"a", "b", "x0", "c"};
const char* const parameterDescriptions[] = {"decay rate", "inflow", "initial x", "unused"};
const double parameterStart[] = {2.0, 0.0, 1.5, 7.0};
const double parameterMin[] = {-DBL_MAX, -DBL_MAX, -DBL_MAX, -DBL_MAX};
const double parameterMax[] = {DBL_MAX, DBL_MAX, DBL_MAX, DBL_MAX};
const unsigned char parameterFixed[] = {1, 1, 1, 1};
const int32_t parameterAttributes[] = {0, 0, 0, 0};
const int64_t parameterAliasIndex[] = {0, 0, 0, 0};
unsigned char parameterUseEquation[] = {0, 0, 0, 0};
int32_t parameterResultFlags[] = {1, 1, 1, 1};

void fill(SimulationData* sim) {
    sim->modelName = modelName;
    setTwoStateTables(sim,
                      {stateNames, derivativeNames, stateDescriptions, derivativeDescriptions});
    setParameterTables(sim, PARAMETER_COUNT,
                       {parameterNames, parameterDescriptions, parameterStart, parameterMin,
                        parameterMax, parameterFixed, parameterAttributes, parameterAliasIndex,
                        parameterUseEquation, parameterResultFlags});
    sim->jacobianUpperBandwidth = 0;
    sim->jacobianLowerBandwidth = 1;
}

}  // namespace

// Calls of the analytic Jacobian, for the tests.
int sensitivityJacobianCalls = 0;

const char* const modelName = "sensitivity";
const int analytic_jacobian_available = 1;
const int colored_jacobian_available = 0;

SimulationData* create_simulation_data(int flags) {
    return createTestModelData(flags, fill, kTestModelPartitions);
}

int functionODE() {
    SimulationData* sim = beginFunctionODE();
    const double* p = sim->parameters;
    sim->statesDerivatives[0] = -p[A] * sim->states[0] + p[B];
    sim->statesDerivatives[1] = sim->states[0] - sim->states[1];
    return 0;
}

int initial_function() {
    SimulationData* sim = modelSimData;
    sim->states[0] = sim->parameters[X0];
    sim->states[1] = 0.0;
    return 0;
}

void analytic_jacobian(void* matrix, JacobianSetter set, int) {
    ++sensitivityJacobianCalls;
    const double* p = modelSimData->parameters;
    set(matrix, 1, 1, -p[A]);
    set(matrix, 2, 1, 1.0);
    set(matrix, 2, 2, -1.0);
}
