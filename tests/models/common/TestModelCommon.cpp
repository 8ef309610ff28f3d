/*
 * Supplies the record pointer, shared state tables and default entry points that the small test
 * models link against. set_simulation_data stores the record, and beginFunctionODE,
 * functionDAE_output2 and the difference Jacobian then reach it through modelSimData without a
 * null check, so it must be set before they run. The weak definitions give way to a model's own,
 * while the others are fixed for every model that links this code. The default Jacobian calls the
 * model's functionODE once per state, with the record temporarily pointed at the caller's arrays.
 */
#include "tests/models/common/TestModelCommon.h"

#include <cfloat>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/SimulationExceptions.h"

SimulationData* modelSimData = nullptr;

namespace {

const double twoStateStart[] = {1.0, 0.0};
const double twoStateMin[] = {-DBL_MAX, -DBL_MAX};
const double twoStateMax[] = {DBL_MAX, DBL_MAX};
const double twoStateNominal[] = {1.0, 1.0};
const unsigned char twoStateFixed[] = {1, 1};
const int32_t twoStateAttributes[] = {0, 0};
unsigned char twoStateUseEquation[] = {0, 0};
unsigned char twoDerivativeUseEquation[] = {0, 0};
int32_t twoStateResultFlags[] = {1, 1};
int32_t twoDerivativeResultFlags[] = {1, 1};

// Never reset, so input_hook runs once per loaded copy of this code, even when another record is
// set later.
bool inputHookCalled = false;

}  // namespace

void setOneStateTables(SimulationData* sim, const StateNames& names) {
    // Needs its own start table, because entry 0 of the two-state one is 1. The other shared
    // tables serve as they are: with nStates = 1 just their first entry counts.
    static const double start[] = {0.0};
    setStateTables(sim, 1,
                   {names, start, twoStateMin, twoStateMax, twoStateNominal, twoStateFixed,
                    twoStateAttributes, twoStateUseEquation, twoDerivativeUseEquation,
                    twoStateResultFlags, twoDerivativeResultFlags});
}

void setTwoStateTables(SimulationData* sim, const StateNames& names) {
    setStateTables(sim, 2,
                   {names, twoStateStart, twoStateMin, twoStateMax, twoStateNominal, twoStateFixed,
                    twoStateAttributes, twoStateUseEquation, twoDerivativeUseEquation,
                    twoStateResultFlags, twoDerivativeResultFlags});
}

SimulationData* beginFunctionODE() {
    if (!inputHookCalled) {
        // Set before the call, so a hook that evaluates the model itself would not be entered
        // again.
        inputHookCalled = true;
        input_hook();
    }
    ++modelSimData->nFunctionEvaluations;
    return modelSimData;
}

// Each model library compiles this file with its own source directory.
__attribute__((weak)) extern const char* const modelDirectory = GRIDSIM_MODEL_DIRECTORY;

__attribute__((weak)) int initial_function() {
    return 0;
}

__attribute__((weak)) void zero_crossing_function(const double*, double*, double*) {}

__attribute__((weak)) const char* zero_crossing_description(int) {
    return "Unknown zero crossing";
}

__attribute__((weak)) int functionDAE_output() {
    return 0;
}

// No equations; the discrete mode is set around the empty body.
int functionDAE_output2() {
    SimulationData* sim = modelSimData;
    const int saved = sim->discreteMode;
    sim->discreteMode = 1;
    sim->discreteMode = saved;
    return 0;
}

// No bound parameters and no start values taken from parameters.
__attribute__((weak)) int bound_parameters(int) {
    return 0;
}

void free_simulation_data(SimulationData* sim, int flags) {
    freeSimulationData(sim, flags);
}

void set_simulation_data(SimulationData* sim) {
    modelSimData = sim;
}

int bound_variables() {
    return 0;
}

__attribute__((weak)) void overdetermined_initial_residuals() {
    throw TerminateSimulationException(
        "Illegal attempt to initialize simulation as if it was overdetermined.",
        EXIT_INTERNAL_ERROR);
}

int step_event_check(SimulationData*) {
    return 0;
}

int step_event_handler(SimulationData*) {
    return 0;
}

// Coloured forward differences with one state per colour: column j of
// pd = df/dx - cj * I from the residual f(y) - y' at y + rpar[j] e_j against
// the base residual rpar[nStates + i].
__attribute__((weak)) void colored_jacobian(double* y, double* f, const double* yprime, double* pd,
                                            const double* cj, const double* rpar) {
    SimulationData* sim = modelSimData;
    const int n = sim->nStates;
    double* savedStates = sim->states;
    double* savedDerivatives = sim->statesDerivatives;
    // functionODE reads the states and writes the derivatives through these pointers, so
    // redirecting them makes it evaluate at y and leave its result in f without copying.
    sim->states = y;
    sim->statesDerivatives = f;
    try {
        for (int j = 0; j < n; ++j) {
            const double yj = y[j];
            const double delta = rpar[j];
            y[j] = yj + delta;
            functionODE();
            // Put back from the saved value rather than by subtracting delta, which could leave a
            // rounding error in y for the later columns.
            y[j] = yj;
            for (int i = 0; i < n; ++i) {
                // Stored by columns: with two states, row 0 of column 1 is pd[2]. rpar holds n
                // increments, which must not be zero, followed by n base residuals. For der(x) =
                // -x at x = 1, with delta 0.01, yprime -1 and base residual 0, this gives (-1.01 +
                // 1) / 0.01 = -1, and cj = 100 then makes the diagonal -101.
                pd[i + j * n] = ((f[i] - yprime[i]) - rpar[n + i]) / delta;
            }
            pd[j + j * n] -= *cj;
        }
    } catch (...) {
        // Without this the record would go on pointing at the caller's arrays after a failed
        // evaluation.
        sim->states = savedStates;
        sim->statesDerivatives = savedDerivatives;
        throw;
    }
    sim->states = savedStates;
    sim->statesDerivatives = savedDerivatives;
}

__attribute__((weak)) void analytic_jacobian(void*, JacobianSetter, int) {}

const char* load_resource(const char*) {
    throw TerminateSimulationException(
        "Unexpected use of Modelica.Utilities.Files.loadResource; no implementation has been "
        "generated due to failure to detect its use at build time.",
        EXIT_INTERNAL_ERROR);
}

void event_iteration_hook() {}
void input_hook() {}
void output_hook() {}
void init_block_states_a(SimulationData*) {}
void init_block_states_b(SimulationData*) {}
void init_block_states_c(SimulationData*) {}
void after_bound_parameters_hook() {}
void fmu_release_hook() {}

bool enter_sandbox() {
    return true;
}

// A const at namespace scope is local to its source file by default; extern gives it the external
// linkage that a weak, replaceable symbol needs.
__attribute__((weak)) extern const int analytic_jacobian_available = 0;
__attribute__((weak)) extern const int colored_jacobian_available = 1;
__attribute__((weak)) extern const int optimize_initial_values = 0;
const int initial_values_mode_available = 0;
