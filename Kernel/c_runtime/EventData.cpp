/*
 * Creates and destroys the block of work arrays that event handling uses. The arrays are sized
 * from the counts in the simulation data, so these must be set before allocateEventData runs; on
 * failure nothing is stored there.
 */
#include "Kernel/c_runtime/EventData.h"

#include <cstdlib>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"

namespace {

// A zeroed array of n doubles; an empty array is a valid null.
bool allocateZeroed(double** out, int n) {
    *out = nullptr;
    // calloc for zero elements may return null, which the test below would take for a failure, so
    // zero and negative counts are answered here.
    if (n <= 0) {
        return true;
    }
    *out = static_cast<double*>(std::calloc(static_cast<size_t>(n), sizeof(double)));
    return *out != nullptr;
}

void freeArrays(EventData* data) {
    // A new array in EventData has to be listed here as well, or it would leak.
    double** arrays[] = {&data->statesCopy,       &data->derivativesCopy,  &data->algebraicsCopy,
                         &data->savedStates,      &data->savedDerivatives, &data->savedAlgebraics,
                         &data->zeroCrossingsNew, &data->zeroCrossingsOld};
    for (double** a : arrays) {
        std::free(*a);
        *a = nullptr;
    }
}

}  // namespace

int allocateEventData(SimulationData* sim) {
    // The zeroed block starts with null pointers, so after a failed allocation below, freeArrays
    // can pass over arrays that were not reached.
    EventData* data = static_cast<EventData*>(std::calloc(1, sizeof(EventData)));
    bool ok = data != nullptr;
    if (ok) {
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
        return EXIT_OUT_OF_MEMORY;
    }
    // A block already stored here would be lost, so it has to be freed first.
    sim->eventData = data;
    return EXIT_OK;
}

void freeEventData(SimulationData* sim) {
    if (sim == nullptr || sim->eventData == nullptr) {
        return;
    }
    freeArrays(sim->eventData);
    std::free(sim->eventData);
    sim->eventData = nullptr;
}
