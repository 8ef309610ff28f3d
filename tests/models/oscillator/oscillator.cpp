// Harmonic oscillator: der(x) = v, der(v) = -x, x(0) = 1, v(0) = 0.
#include "tests/models/common/TestModelCommon.h"

namespace {

// Gives the runtime an undamped two-state model with no parameters, inputs or algebraic variables,
// so fill passes just names and descriptions and functionODE computes the whole model.
const char* const stateNames[] = {"x", "v"};
const char* const derivativeNames[] = {"der(x)", "der(v)"};
const char* const stateDescriptions[] = {"position [m]", "velocity [m/s]"};
const char* const derivativeDescriptions[] = {"der(position) [m/s]", "der(velocity) [m/s2]"};

void fill(SimulationData* sim) {
    sim->modelName = modelName;
    setTwoStateTables(sim,
                      {stateNames, derivativeNames, stateDescriptions, derivativeDescriptions});
}

}  // namespace

const char* const modelName = "oscillator";

SimulationData* create_simulation_data(int flags) {
    return createTestModelData(flags, fill, kTestModelPartitions);
}

int functionODE() {
    SimulationData* sim = beginFunctionODE();
    sim->statesDerivatives[0] = sim->states[1];
    // The minus sign makes the force restoring: from x = 1, v = 0 the derivatives are 0 and -1.
    sim->statesDerivatives[1] = -sim->states[0];
    return 0;
}
