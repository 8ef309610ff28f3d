// Predator-prey populations with a stocking input u:
//   der(x) = a x - b x y + u y,  der(y) = -c y + d x y,
// and the outputs p = x y and q = u x. Every equation is affine in each
// variable on its own, so forward differences give the Jacobians exactly
// (up to rounding), and they depend on the operating point:
//   A = [a - b y, u - b x; d y, d x - c], B = [y; 0],
//   C = [y, x; u, 0], D = [0; x].
// a = 1.5, b = 0.8, c = 2, d = 0.6, x(0) = 0.75, y(0) = 1.25, u = 0.5: values
// with few binary digits, so that a state moved by a power of two and moved
// back is bit for bit where it was.
#include "tests/models/common/TestModelCommon.h"

namespace {

const char* const stateNames[] = {"x", "y"};
const char* const derivativeNames[] = {"der(x)", "der(y)"};
const char* const stateDescriptions[] = {"prey", "predators"};
const char* const derivativeDescriptions[] = {"der(prey)", "der(predators)"};
const double stateStart[] = {0.75, 1.25};
const unsigned char stateFixed[] = {1, 1};
PlainTables<2> stateTables;

enum Parameter { GROWTH, PREDATION, DEATH, CONVERSION, PARAMETER_COUNT };
const char* const parameterNames[] = {"a", "b", "c", "d"};
const char* const parameterDescriptions[] = {"prey growth rate", "predation rate",
                                             "predator death rate", "conversion rate"};
const double parameterStart[] = {1.5, 0.8, 2.0, 0.6};
const unsigned char parameterFixed[] = {1, 1, 1, 1};
PlainTables<PARAMETER_COUNT> parameterTables;

enum Input { STOCKING };
const char* const inputNames[] = {"u"};
const char* const inputDescriptions[] = {"stocking per predator"};
const double inputStart[] = {0.5};
const int32_t inputAttributes[] = {0};
unsigned char inputUseEquation[] = {0};

enum Output { ENCOUNTERS, STOCKED };
const char* const outputNames[] = {"p", "q"};
const char* const outputDescriptions[] = {"encounters", "stocked prey"};
const int32_t outputAttributes[] = {0, 0};
unsigned char outputUseEquation[] = {0, 0};

enum State { PREY, PREDATORS };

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
    setOutputTables(sim, 2, {outputNames, outputDescriptions, outputAttributes, outputUseEquation});
}

}  // namespace

const char* const modelName = "predator_prey";

SimulationData* create_simulation_data(int flags) {
    return createTestModelData(flags, fill, kTestModelPartitions);
}

int functionODE() {
    SimulationData* sim = beginFunctionODE();
    const double* p = sim->parameters;
    const double x = sim->states[PREY], y = sim->states[PREDATORS], u = sim->inputVars[STOCKING];
    sim->statesDerivatives[PREY] = p[GROWTH] * x - p[PREDATION] * x * y + u * y;
    sim->statesDerivatives[PREDATORS] = -p[DEATH] * y + p[CONVERSION] * x * y;
    return 0;
}

int functionDAE_output() {
    SimulationData* sim = modelSimData;
    sim->outputVars[ENCOUNTERS] = sim->states[PREY] * sim->states[PREDATORS];
    sim->outputVars[STOCKED] = sim->inputVars[STOCKING] * sim->states[PREY];
    return 0;
}
