#include "runtime/equations/SundialsContext.h"

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/SimulationExceptions.h"

namespace {

SUNContext createContext() {
    SUNContext context = nullptr;
    if (SUNContext_Create(nullptr, &context) != 0 || context == nullptr) {
        throw TerminateSimulationException("Failed to create the SUNDIALS context.",
                                           EXIT_OUT_OF_MEMORY);
    }
    return context;
}

}  // namespace

SUNContext sundialsContext() {
    // Function-local static: thread-safe creation, and no destructor runs at
    // exit, so no static object can outlive it.
    static SUNContext context = createContext();
    return context;
}
