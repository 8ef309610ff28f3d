#include "Kernel/c_runtime/UserInterrupt.h"

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/SimulationExceptions.h"

std::atomic<int> userInterrupt{0};

void throwUserInterrupt() {
    throw TerminateSimulationException(EXIT_USER_STOP);
}

bool currentExceptionIsUserInterrupt() {
    try {
        throw;
    } catch (const TerminateSimulationException& e) {
        return e.code == EXIT_USER_STOP;
    } catch (...) {
        return false;
    }
}
