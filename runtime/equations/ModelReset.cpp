#include "runtime/equations/ModelReset.h"

#include <cstring>
#include <sstream>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "runtime/equations/ZeroCrossings.h"

namespace {

void copyValues(double* to, const double* from, int n) {
    if (to != nullptr && from != nullptr && n > 0) {
        std::memcpy(to, from, static_cast<size_t>(n) * sizeof(double));
    }
}

}  // namespace

void evaluateZeroCrossings(SimulationData* sim) {
    if (sim->eventData == nullptr) {
        return;
    }
    sim->zeroCrossingEvaluation = 1;
    try {
        zero_crossing_function(&sim->time, sim->states, sim->eventData->zeroCrossingsNew);
    } catch (...) {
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

void resetModelInstance(SimulationData* sim) {
    sim->initial = 0;
    evaluateZeroCrossings(sim);
    saveall(sim);
    savePreValues(sim);
    sim->inEventHandling = 0;
}
