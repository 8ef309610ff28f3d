// A model whose non-fixed start values come from an overdetermined initial
// system solved in the least-squares sense: der(x1) = 1 - x1,
// der(x2) = 2 - x2, with the states and the parameter p not fixed and the
// initial residuals
//   x1 - 1,  x2 - 2,  x1 + x2 - target,  p - 0.5.
// With target = 3 (its start value) the system is consistent and its
// minimum is x1 = 1, x2 = 2, p = 0.5; with target = 4 the least squares lie
// at x1 = 4/3, x2 = 7/3, p = 0.5 with a squared residual of 1/3. With
// strict = 1 the first residual is sqrt(x1) - 1 (same minimum), whose
// checked square root fails for a negative x1.
#include "Kernel/c_runtime/CheckedMath.h"
#include "tests/models/common/TestModelCommon.h"

namespace {

enum State { X1, X2 };
const char* const stateNames[] = {"x1", "x2"};
const char* const derivativeNames[] = {"der(x1)", "der(x2)"};
const char* const stateDescriptions[] = {"first state", "second state"};
const char* const derivativeDescriptions[] = {"der(first state)", "der(second state)"};
const double stateStart[] = {0.0, 0.0};
const unsigned char stateFixed[] = {0, 0};
PlainTables<2> stateTables;

enum Parameter { P, TARGET, STRICT, PARAMETER_COUNT };
const char* const parameterNames[] = {"p", "target", "strict"};
const char* const parameterDescriptions[] = {"free parameter", "sum of the states",
                                             "first residual through sqrt(x1)"};
const double parameterStart[] = {0.0, 3.0, 0.0};
const unsigned char parameterFixed[] = {0, 1, 1};
PlainTables<PARAMETER_COUNT> parameterTables;

constexpr int RESIDUAL_COUNT = 4;

void fill(SimulationData* sim) {
    sim->modelName = modelName;
    sim->nExtraValues = RESIDUAL_COUNT;
    setStateTables(
        sim, 2,
        plainStateTables({stateNames, derivativeNames, stateDescriptions, derivativeDescriptions},
                         stateStart, stateFixed, stateTables));
    setParameterTables(sim, PARAMETER_COUNT,
                       plainVariableTables(parameterNames, parameterDescriptions, parameterStart,
                                           parameterFixed, parameterTables));
}

}  // namespace

const char* const modelName = "overdetermined";
extern const int optimize_initial_values = 1;

SimulationData* create_simulation_data(int flags) {
    return createTestModelData(flags, fill, kTestModelPartitions);
}

int functionODE() {
    SimulationData* sim = beginFunctionODE();
    sim->statesDerivatives[X1] = 1.0 - sim->states[X1];
    sim->statesDerivatives[X2] = 2.0 - sim->states[X2];
    return 0;
}

void overdetermined_initial_residuals() {
    SimulationData* sim = modelSimData;
    const double* x = sim->states;
    const double* p = sim->parameters;
    double* r = sim->extraValues;
    r[0] = (p[STRICT] != 0.0 ? checkedSqrt(&x[X1], "x1") : x[X1]) - 1.0;
    r[1] = x[X2] - 2.0;
    r[2] = x[X1] + x[X2] - p[TARGET];
    r[3] = p[P] - 0.5;
}
