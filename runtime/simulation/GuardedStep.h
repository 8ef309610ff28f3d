// A step of an operating mode that logs one context line (level error,
// subsystem general) when anything but a user interrupt passes through it,
// and rethrows.
#pragma once

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/UserInterrupt.h"

template <typename Step>
void guardedStep(SimulationData* sim, int timeKind, const char* context, Step&& step) {
    try {
        step();
    } catch (...) {
        if (!currentExceptionIsUserInterrupt())
            logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, timeKind, sim->time, "%s", context);
        throw;
    }
}
