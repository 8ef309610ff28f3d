// Driven damped oscillator: der(x) = v, der(v) = -w^2 x - d v + u, with the
// bound parameter w = sqrt(k), the input u and the output y = x. Beside its
// states it holds what a front end of the server meets in a real model:
// algebraic variables computed by the equations (omega = w, the energy),
// aliases of states (pos = x, minus_v = -v), an alias of a parameter
// (stiffness = k), an input and an output.
#include <cfloat>
#include <cmath>

#include "tests/models/common/TestModelCommon.h"

namespace {

// Supplies the tables and equations of a two-state oscillator that a simulation runtime drives
// through free entry points. create_simulation_data hands fill to the shared helper, and fill
// hooks the static tables below into the SimulationData. bound_parameters derives w from k, and
// the equations read w rather than k, so a changed k acts on the motion only through that step.
// functionODE and initial_function both end in computeAlgebraics, which keeps omega, energy and
// the output in step with the states.
enum Algebraic { OMEGA, ENERGY, POS, MINUS_V, ALGEBRAIC_COUNT };
enum Parameter { K, D, W, STIFFNESS, PARAMETER_COUNT };

// Bits combined in the attribute tables: minus_v carries ALIAS | NEGATED = 0x180, stiffness
// carries ALIAS | OF_PARAMETER = 0x680.
constexpr int32_t ALIAS = 0x80;
constexpr int32_t NEGATED = 0x100;
constexpr int32_t OF_PARAMETER = 0x600;

const char* const stateNames[] = {"x", "v"};
const char* const derivativeNames[] = {"der(x)", "der(v)"};
const char* const stateDescriptions[] = {"position [m]", "velocity [m/s]"};
const char* const derivativeDescriptions[] = {"der(position) [m/s]", "der(velocity) [m/s2]"};

const char* const algebraicNames[] = {"omega", "energy", "pos", "minus_v"};
const char* const algebraicDescriptions[] = {"angular frequency [rad/s]", "energy [J]",
                                             "position [m]", "negated velocity [m/s]"};
const double algebraicStart[] = {0.0, 0.0, 0.0, 0.0};
const double algebraicMin[] = {-DBL_MAX, -DBL_MAX, -DBL_MAX, -DBL_MAX};
const double algebraicMax[] = {DBL_MAX, DBL_MAX, DBL_MAX, DBL_MAX};
const unsigned char algebraicFixed[] = {0, 0, 0, 0};
const int32_t algebraicAttributes[] = {0, 0, ALIAS, ALIAS | NEGATED};  // aliases of states
// Meaningful only where the attribute has the ALIAS bit: pos refers to state 0 (x) and minus_v to
// state 1 (v), while the zeros of omega and energy refer to nothing.
const int64_t algebraicAliasIndex[] = {0, 0, 0, 1};
unsigned char algebraicUseEquation[] = {1, 1, 1, 1};
int32_t algebraicResultFlags[] = {1, 1, 1, 1};

const char* const parameterNames[] = {"k", "d", "w", "stiffness"};
const char* const parameterDescriptions[] = {"stiffness [N/m]", "damping [1/s]",
                                             "natural frequency [rad/s]", "stiffness [N/m]"};
// The defaults agree with each other before any equation runs: w = sqrt(1) = 1 and stiffness = k =
// 1.
const double parameterStart[] = {1.0, 0.0, 1.0, 1.0};
const double parameterMin[] = {0.0, 0.0, 0.0, 0.0};
const double parameterMax[] = {DBL_MAX, DBL_MAX, DBL_MAX, DBL_MAX};
const unsigned char parameterFixed[] = {1, 1, 1, 1};
const int32_t parameterAttributes[] = {0, 0, 0, ALIAS | OF_PARAMETER};
const int64_t parameterAliasIndex[] = {0, 0, 0, K};
// w is bound: bound_parameters computes it while its flag is set.
unsigned char parameterUseEquation[] = {0, 0, 1, 0};
int32_t parameterResultFlags[] = {1, 1, 1, 1};

const char* const inputNames[] = {"u"};
const char* const inputDescriptions[] = {"force [N]"};
const double inputStart[] = {0.0};
const int32_t inputAttributes[] = {0};
const char* const outputNames[] = {"y"};
const char* const outputDescriptions[] = {"position [m]"};
const int32_t outputAttributes[] = {0};

// Stores pointers to the input and output arrays rather than copies, so those arrays need static
// storage, and each count must match the length of its arrays.
void fill(SimulationData* sim) {
    sim->modelName = modelName;
    setTwoStateTables(sim,
                      {stateNames, derivativeNames, stateDescriptions, derivativeDescriptions});
    setAlgebraicTables(sim, ALGEBRAIC_COUNT,
                       {algebraicNames, algebraicDescriptions, algebraicStart, algebraicMin,
                        algebraicMax, algebraicFixed, algebraicAttributes, algebraicAliasIndex,
                        algebraicUseEquation, algebraicResultFlags});
    setParameterTables(sim, PARAMETER_COUNT,
                       {parameterNames, parameterDescriptions, parameterStart, parameterMin,
                        parameterMax, parameterFixed, parameterAttributes, parameterAliasIndex,
                        parameterUseEquation, parameterResultFlags});
    sim->nInputs = 1;
    sim->inputNames = inputNames;
    sim->inputDescriptions = inputDescriptions;
    sim->inputsStart = inputStart;
    sim->inputsAttributes = inputAttributes;
    sim->nOutputs = 1;
    sim->outputNames = outputNames;
    sim->outputDescriptions = outputDescriptions;
    sim->outputsAttributes = outputAttributes;
}

// Leaves POS and MINUS_V unwritten because they are declared as aliases of the states. With w = 2,
// x = 1 and v = 0 the energy becomes 0.5 * (0 + 4) = 2.
void computeAlgebraics(SimulationData* sim) {
    const double* x = sim->states;
    const double w = sim->parameters[W];
    sim->algebraics[OMEGA] = w;
    sim->algebraics[ENERGY] = 0.5 * (x[1] * x[1] + w * w * x[0] * x[0]);
    sim->outputVars[0] = x[0];
}

}  // namespace

const char* const modelName = "driven_oscillator";

SimulationData* create_simulation_data(int flags) {
    return createTestModelData(flags, fill, kTestModelPartitions);
}

int bound_parameters(int) {
    SimulationData* sim = modelSimData;
    // With the flag cleared, w keeps its present value and may differ from sqrt(k). The root needs
    // k >= 0, which matches the minimum in the table.
    if (sim->parametersUseEquation[W]) sim->parameters[W] = std::sqrt(sim->parameters[K]);
    // Copied whatever the flag of w says, so stiffness follows k on every call.
    sim->parameters[STIFFNESS] = sim->parameters[K];
    return 0;
}

int initial_function() {
    computeAlgebraics(modelSimData);
    return 0;
}

int functionODE() {
    SimulationData* sim = beginFunctionODE();
    const double* x = sim->states;
    const double w = sim->parameters[W];
    sim->statesDerivatives[0] = x[1];
    // With w = 2, d = 0.5, u = 1, x = 1 and v = 2 this gives -4 - 1 + 1 = -4.
    sim->statesDerivatives[1] = -w * w * x[0] - sim->parameters[D] * x[1] + sim->inputVars[0];
    computeAlgebraics(sim);
    return 0;
}
