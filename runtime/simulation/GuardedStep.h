// A step of an operating mode that logs one context line (level error,
// subsystem general) when anything passes through it, and rethrows.
#pragma once

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"

template <typename Step>
void guardedStep(SimulationData* sim, int timeKind, const char* context, Step&& step) {
    try {
        step();
    } catch (...) {
        logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, timeKind, sim->time, "%s", context);
        throw;
    }
}
