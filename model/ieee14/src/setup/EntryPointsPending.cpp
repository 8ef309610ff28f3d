// The entry points whose equations are not part of this build yet. Each
// one that would compute model values ends the run with a
// TerminateSimulationException (internal error, 101) that names it.
#include <string>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationExceptions.h"

namespace {

[[noreturn]] void notAvailable(const char* entryPoint) {
    TerminateSimulationException e(std::string(entryPoint) + " is not available in this build.",
                                   EXIT_INTERNAL_ERROR);
    e.set_function_name(entryPoint);
    throw e;
}

}  // namespace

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

extern const int analytic_jacobian_available = 0;
extern const int colored_jacobian_available = 1;
