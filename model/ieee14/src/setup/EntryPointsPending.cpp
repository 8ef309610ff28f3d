// The model's entry points, hooks and constants outside the data record.
// The equations are not part of this build yet: every entry point that would
// compute model values ends the run with a TerminateSimulationException
// (code 101) that names it, so that a run stops cleanly at the first of them
// (initial_function in a simulation) with the results written so far. The
// entry points without equations of their own have their final form here.
#include <string>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "model/ieee14/src/setup/ModelData.h"

namespace {

[[noreturn]] void notAvailable(const char* entryPoint) {
    TerminateSimulationException e(std::string(entryPoint) + " is not available in this build.",
                                   EXIT_INTERNAL_ERROR);
    e.set_function_name(entryPoint);
    throw e;
}

}  // namespace

// No bindings yet: only the constant algebraic variables are set, so that a
// run reaches the initialisation, where it ends.
int bound_parameters(int) {
    constant_equations();
    return 0;
}

int bound_variables() {
    return 0;
}

int initial_function() {
    notAvailable("initial_function");
}

int functionODE() {
    notAvailable("functionODE");
}

int functionDAE_output() {
    notAvailable("functionDAE_output");
}

int functionDAE_output2() {
    notAvailable("functionDAE_output2");
}

void zero_crossing_function(const double*, double*, double*) {
    notAvailable("zero_crossing_function");
}

const char* zero_crossing_description(int) {
    return "Unknown zero crossing";
}

void colored_jacobian(double*, double*, const double*, double*, const double*, const double*) {
    notAvailable("colored_jacobian");
}

void analytic_jacobian(void*, JacobianSetter, int) {}

void overdetermined_initial_residuals() {
    throw TerminateSimulationException(
        "Illegal attempt to initialize simulation as if it was overdetermined.", EXIT_INTERNAL_ERROR);
}

int step_event_check(SimulationData*) {
    return 0;
}

int step_event_handler(SimulationData*) {
    return 0;
}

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

extern const char* const modelDirectory = IEEE14_MODEL_DIRECTORY;
extern const int analytic_jacobian_available = 0;
extern const int colored_jacobian_available = 1;
extern const int optimize_initial_values = 0;
extern const int initial_values_mode_available = 0;
