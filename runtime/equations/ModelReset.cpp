/*
 * Brings a model instance to a settled point before integration, and lets a repeated
 * initialisation begin where the first one began. The reset evaluates the zero crossings and then
 * copies the current values into the event record and the pre arrays. InitialisationStart expects
 * take first, then before_exchange and after_exchange around each parameter change, and restore
 * last. Its parameters_ vector merges the taken values with the exchanged ones, while the held
 * vectors are only the baseline for the next comparison.
 */
#include "runtime/equations/ModelReset.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/NumericUtilities.h"
#include "runtime/equations/ZeroCrossings.h"

namespace {

// The n > 0 test also keeps a negative count from becoming a huge size_t in the cast.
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
        // Cleared on the failure path too, so a throwing evaluation does not leave the flag set
        // for later ones.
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
    // Must run before the copies below: it compares current values with the previous copies, which
    // would no longer differ afterwards.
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
    // Cleared first, so the zero-crossing evaluation already runs with initial at 0.
    sim->initial = 0;
    evaluateZeroCrossings(sim);
    saveall(sim);
    savePreValues(sim);
    sim->inEventHandling = 0;
}

namespace {

size_t sizeOf(int n) {
    return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace

void InitialisationStart::take(const SimulationData* sim) {
    values_.take(sim);
    // With null parameters n is 0, so assign gets an empty range.
    const size_t n = sim->parameters != nullptr ? sizeOf(sim->nParameters) : 0;
    parameters_.assign(sim->parameters, sim->parameters + n);
    queue_ = timeEventQueue();
    delays_ = delayLines();
    // Sets a first baseline, so after_exchange has values to compare with.
    before_exchange(sim);
}

void InitialisationStart::before_exchange(const SimulationData* sim) {
    const size_t n = sim->parameters != nullptr ? sizeOf(sim->nParameters) : 0;
    heldParameters_.assign(sim->parameters, sim->parameters + n);
    if (sim->parametersUseEquation != nullptr)
        heldBindings_.assign(sim->parametersUseEquation, sim->parametersUseEquation + n);
    else
        heldBindings_.assign(n, 0);
}

void InitialisationStart::after_exchange(const SimulationData* sim) {
    const size_t n = std::min(parameters_.size(), heldParameters_.size());
    for (size_t i = 0; i < n; ++i) {
        // Giving up a binding counts as a change even if the value stayed equal.
        const bool unbound = sim->parametersUseEquation != nullptr && heldBindings_[i] != 0 &&
                             sim->parametersUseEquation[i] == 0;
        // Example: taken as 2, computed to 7 by an initialisation and held as 7. If the exchange
        // leaves 7, the stored 2 stays; if it sets 5, 5 is stored.
        if (unbound || !sameBits(&sim->parameters[i], &heldParameters_[i], 1))
            parameters_[i] = sim->parameters[i];
    }
}

void InitialisationStart::restore(SimulationData* sim) const {
    values_.put_back(sim);
    if (!parameters_.empty())
        std::memcpy(sim->parameters, parameters_.data(), parameters_.size() * sizeof(double));
    // Assigned as copies, so the same start can be restored repeatedly.
    timeEventQueue() = queue_;
    delayLines() = delays_;
}
