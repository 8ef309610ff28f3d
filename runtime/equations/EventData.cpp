/*
 * Manages the event work arrays reached through sim->eventData: they are allocated zeroed, filled
 * from the simulation's current values and zero-crossing function, and released together.
 * Allocation has to come first, because evaluateZeroCrossings and saveall store nothing while
 * eventData is null; savePreValues writes to arrays held by the simulation itself and does not
 * depend on it. Array lengths come from the counts in sim, so those must not grow between
 * allocation and a later copy.
 */
#include "runtime/equations/EventData.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "runtime/equations/ZeroCrossings.h"

namespace {

// A zeroed array of n doubles; an empty array is a valid null.
bool allocateZeroed(double** out, int n) {
    *out = nullptr;
    if (n <= 0) {
        return true;
    }
    *out = static_cast<double*>(std::calloc(static_cast<size_t>(n), sizeof(double)));
    return *out != nullptr;
}

// Skips the copy when either array is null or the count is not positive, so callers can pass the
// null arrays of a model without states or algebraics.
void copyValues(double* to, const double* from, int n) {
    if (to != nullptr && from != nullptr && n > 0) {
        std::memcpy(to, from, static_cast<size_t>(n) * sizeof(double));
    }
}

void freeArrays(EventData* data) {
    double** arrays[] = {&data->statesCopy,       &data->derivativesCopy, &data->algebraicsCopy,
                         &data->savedStates,      &data->savedDerivatives, &data->savedAlgebraics,
                         &data->zeroCrossingsNew, &data->zeroCrossingsOld};
    for (double** a : arrays) {
        std::free(*a);
        *a = nullptr;
    }
}

}  // namespace

// Returns 0 on success or 102 on failure; on failure sim->eventData keeps its former value.
int allocateEventData(SimulationData* sim) {
    EventData* data = static_cast<EventData*>(std::calloc(1, sizeof(EventData)));
    bool ok = data != nullptr;
    if (ok) {
        // The chain stops at the first failed allocation. Pointers after it are still null from
        // the calloc of the struct, so freeArrays can release a partly built set.
        ok = allocateZeroed(&data->statesCopy, sim->nStates) &&
             allocateZeroed(&data->derivativesCopy, sim->nStates) &&
             allocateZeroed(&data->algebraicsCopy, sim->nAlgebraics) &&
             allocateZeroed(&data->savedStates, sim->nStates) &&
             allocateZeroed(&data->savedDerivatives, sim->nStates) &&
             allocateZeroed(&data->savedAlgebraics, sim->nAlgebraics) &&
             allocateZeroed(&data->zeroCrossingsNew, sim->nZeroCrossings) &&
             allocateZeroed(&data->zeroCrossingsOld, sim->nZeroCrossings);
    }
    if (!ok) {
        if (data != nullptr) {
            freeArrays(data);
            std::free(data);
        }
        logMessage(sim->sink, LOG_ERROR, LOG_EVENT, LOG_NO_TIME, 0.0,
                   "Could not allocate memory for global event data structures.");
        return 102;
    }
    sim->eventData = data;
    // A new instance starts with no queued time events or delayed values.
    resetEventData(sim);
    return 0;
}

// Clearing the pointer makes a second call return early instead of freeing twice.
void freeEventData(SimulationData* sim) {
    if (sim == nullptr || sim->eventData == nullptr) {
        return;
    }
    freeArrays(sim->eventData);
    std::free(sim->eventData);
    sim->eventData = nullptr;
}

void evaluateZeroCrossings(SimulationData* sim) {
    if (sim->eventData == nullptr) {
        return;
    }
    sim->zeroCrossingEvaluation = 1;
    try {
        zero_crossing_function(&sim->time, sim->states, sim->eventData->zeroCrossingsNew);
    } catch (...) {
        // Lowered on the exception path too, otherwise the flag would stay at 1 after the
        // evaluation has ended.
        sim->zeroCrossingEvaluation = 0;
        throw;
    }
    sim->zeroCrossingEvaluation = 0;
}

void savePreValues(SimulationData* sim) {
    copyValues(sim->statesPre, sim->states, sim->nStates);
    copyValues(sim->statesDerivativesPre, sim->statesDerivatives, sim->nStates);
    copyValues(sim->algebraicsPre, sim->algebraics, sim->nAlgebraics);
    sim->preTime = sim->time;
}

void saveall(SimulationData* sim) {
    logMessage(sim->sink, LOG_DEBUG, LOG_EVENT, LOG_TIME, sim->time, "saveall");
    EventData* data = sim->eventData;
    if (data == nullptr) {
        return;
    }
    // The text is built only when it would be logged, and before the copies below, which overwrite
    // the old values it reports. Attributes 0x18 pass the mask test, 0x10 do not.
    if (getVerbosity(LOG_EVENT) >= LOG_DEBUG && sim->algebraicsAttributes != nullptr &&
        sim->algebraics != nullptr) {
        std::ostringstream text;
        text << "Saving discrete-time variables:";
        for (int i = 0; i < sim->nAlgebraics; ++i) {
            if ((sim->algebraicsAttributes[i] & 0x08) != 0 &&
                sim->algebraics[i] != data->algebraicsCopy[i]) {
                text << "\n\t" << (sim->algebraicsNames != nullptr ? sim->algebraicsNames[i] : "?")
                     << " = " << sim->algebraics[i] << ", replacing " << data->algebraicsCopy[i];
            }
        }
        logText(sim->sink, LOG_DEBUG, LOG_EVENT, LOG_TIME, sim->time, text.str().c_str());
    }
    copyValues(data->statesCopy, sim->states, sim->nStates);
    copyValues(data->derivativesCopy, sim->statesDerivatives, sim->nStates);
    copyValues(data->algebraicsCopy, sim->algebraics, sim->nAlgebraics);
}
