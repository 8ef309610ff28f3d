// Robertson's stiff chemical kinetics:
//   der(y1) = -0.04 y1 + 1e4 y2 y3
//   der(y2) =  0.04 y1 - 1e4 y2 y3 - 3e7 y2^2
//   der(y3) =  3e7 y2^2
// from (1, 0, 0), without zero crossings. The nominal value of y2 (1e-5)
// keeps its absolute tolerance in proportion to its size.
#include <cfloat>

#include "tests/models/common/TestModelCommon.h"

namespace {

// Describes a stiff three-species reaction to the runtime. create_simulation_data passes fill to
// the shared helper to attach the state tables, and functionODE then turns the current
// concentrations into their rates, with the second rate derived from the other two.
const char* const stateNames[] = {"y1", "y2", "y3"};
const char* const derivativeNames[] = {"der(y1)", "der(y2)", "der(y3)"};
const char* const stateDescriptions[] = {"species 1 [mol/l]", "species 2 [mol/l]",
                                         "species 3 [mol/l]"};
const char* const derivativeDescriptions[] = {
    "der(species 1) [mol/(l.s)]", "der(species 2) [mol/(l.s)]", "der(species 3) [mol/(l.s)]"};
const double stateStart[] = {1.0, 0.0, 0.0};
const double stateMin[] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
const double stateMax[] = {DBL_MAX, DBL_MAX, DBL_MAX};
const double stateNominal[] = {1.0, 1.0e-5, 1.0};
const unsigned char stateFixed[] = {1, 1, 1};
const int32_t stateAttributes[] = {0, 0, 0};
unsigned char stateUseEquation[] = {0, 0, 0};
unsigned char derivativeUseEquation[] = {0, 0, 0};
int32_t stateResultFlags[] = {1, 1, 1};
int32_t derivativeResultFlags[] = {1, 1, 1};

void fill(SimulationData* sim) {
    sim->modelName = modelName;
    // The initializer is positional, so its order must follow the fields of the table struct;
    // neighbours of equal type, such as stateMin and stateMax, would swap without a compile error.
    setStateTables(sim, 3,
                   {{stateNames, derivativeNames, stateDescriptions, derivativeDescriptions},
                    stateStart,
                    stateMin,
                    stateMax,
                    stateNominal,
                    stateFixed,
                    stateAttributes,
                    stateUseEquation,
                    derivativeUseEquation,
                    stateResultFlags,
                    derivativeResultFlags});
}

}  // namespace

const char* const modelName = "robertson";

SimulationData* create_simulation_data(int flags) {
    return createTestModelData(flags, fill, kTestModelPartitions);
}

int functionODE() {
    SimulationData* sim = beginFunctionODE();
    const double* y = sim->states;
    double* f = sim->statesDerivatives;
    f[0] = -0.04 * y[0] + 1.0e4 * y[1] * y[2];
    f[2] = 3.0e7 * y[1] * y[1];
    // Taken last because it needs both other rates. The three then sum to zero up to rounding,
    // which holds y1 + y2 + y3 at its start value of 1. At (1, 0, 0) the rates are -0.04, 0.04 and
    // 0.
    f[1] = -f[0] - f[2];
    return 0;
}
