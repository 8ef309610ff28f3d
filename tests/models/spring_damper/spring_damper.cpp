// Mass-spring-damper driven by a force: der(x) = v, m der(v) = F - k x - c v,
// with the acceleration a = der(v) as output. m = 2, c = 0.6, k = 8,
// F = 2 (the input's start value), x(0) = 0.1, v(0) = 0, so that
//   A = [0 1; -k/m -c/m], B = [0; 1/m], C = [-k/m -c/m], D = [1/m]
// and the steady state is x = F/k, v = 0.
#include "tests/models/common/TestModelCommon.h"

namespace {

// Entry i of each state table belongs to the same state, in the order of the State enumerators
// below, which index states and statesDerivatives. Reordering one without the others would give a
// state another's name or start value.
const char* const stateNames[] = {"x", "v"};
const char* const derivativeNames[] = {"der(x)", "der(v)"};
const char* const stateDescriptions[] = {"position [m]", "velocity [m/s]"};
const char* const derivativeDescriptions[] = {"der(position) [m/s]", "der(velocity) [m/s2]"};
const double stateStart[] = {0.1, 0.0};
const unsigned char stateFixed[] = {1, 1};
PlainTables<2> stateTables;

// The enumerators index sim->parameters, so their order must be that of the four parameter tables.
// PARAMETER_COUNT stays last, where its value equals the number of parameters.
enum Parameter { MASS, DAMPING, STIFFNESS, PARAMETER_COUNT };
const char* const parameterNames[] = {"m", "c", "k"};
const char* const parameterDescriptions[] = {"mass [kg]", "damping [N.s/m]", "stiffness [N/m]"};
const double parameterStart[] = {2.0, 0.6, 8.0};
const unsigned char parameterFixed[] = {1, 1, 1};
PlainTables<PARAMETER_COUNT> parameterTables;

enum Input { FORCE };
const char* const inputNames[] = {"F"};
const char* const inputDescriptions[] = {"force [N]"};
const double inputStart[] = {2.0};
const int32_t inputAttributes[] = {0};
unsigned char inputUseEquation[] = {0};

enum Output { ACCELERATION };
const char* const outputNames[] = {"a"};
const char* const outputDescriptions[] = {"acceleration [m/s2]"};
const int32_t outputAttributes[] = {0};
unsigned char outputUseEquation[] = {0};

enum State { POSITION, VELOCITY };

// Passed to createTestModelData as a callback. The counts 2, 1 and 1 must match the lengths of the
// tables beside them.
void fill(SimulationData* sim) {
    sim->modelName = modelName;
    setStateTables(
        sim, 2,
        plainStateTables({stateNames, derivativeNames, stateDescriptions, derivativeDescriptions},
                         stateStart, stateFixed, stateTables));
    setParameterTables(sim, PARAMETER_COUNT,
                       plainVariableTables(parameterNames, parameterDescriptions, parameterStart,
                                           parameterFixed, parameterTables));
    setInputTables(sim, 1, {inputNames, inputDescriptions, inputAttributes, inputUseEquation},
                   inputStart);
    setOutputTables(sim, 1, {outputNames, outputDescriptions, outputAttributes, outputUseEquation});
}

// Solves the force balance for der(v). At the start this is (2 - 8 * 0.1 - 0.6 * 0) / 2 = 0.6, and
// at x = 0.25, v = 0 it is 0. The mass is the divisor and must not be 0.
double acceleration(const SimulationData* sim) {
    const double* p = sim->parameters;
    return (sim->inputVars[FORCE] - p[STIFFNESS] * sim->states[POSITION] -
            p[DAMPING] * sim->states[VELOCITY]) /
           p[MASS];
}

}  // namespace

const char* const modelName = "spring_damper";

SimulationData* create_simulation_data(int flags) {
    return createTestModelData(flags, fill, kTestModelPartitions);
}

// Both derivatives are computed from the states, parameters and input alone, so the order of the
// two assignments does not matter.
int functionODE() {
    SimulationData* sim = beginFunctionODE();
    sim->statesDerivatives[POSITION] = sim->states[VELOCITY];
    sim->statesDerivatives[VELOCITY] = acceleration(sim);
    return 0;
}

// Computes the acceleration anew instead of reading statesDerivatives, so the output fits the
// current states even when functionODE has not run for them.
int functionDAE_output() {
    SimulationData* sim = modelSimData;
    sim->outputVars[ACCELERATION] = acceleration(sim);
    return 0;
}
