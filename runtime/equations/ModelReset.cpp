#include "runtime/equations/ModelReset.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/NumericUtilities.h"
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

namespace {

size_t sizeOf(int n) {
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// The arrays of values of the instance that an initialisation computes, in
// a fixed order: the variables with their pre values and copies, the
// relations' sides and values, and what the equations keep between
// evaluations.
template <typename Sim, typename Visit>
void forEachValueArray(Sim* sim, Visit&& visit) {
    visit(sim->states, sizeOf(sim->nStates));
    visit(sim->statesDerivatives, sizeOf(sim->nStates));
    visit(sim->algebraics, sizeOf(sim->nAlgebraics));
    visit(sim->auxiliaryVars, sizeOf(sim->nAuxiliary));
    visit(sim->outputVars, sizeOf(sim->nOutputs));
    visit(sim->cseValues, sizeOf(sim->nCse));
    visit(sim->extraValues, sizeOf(sim->nExtraValues));
    visit(sim->zeroCrossingValues, sizeOf(sim->nZeroCrossings));
    visit(sim->statesPre, sizeOf(sim->nStates));
    visit(sim->statesDerivativesPre, sizeOf(sim->nStates));
    visit(sim->algebraicsPre, sizeOf(sim->nAlgebraics));
    visit(sim->homotopyValues, sim->nHomotopy);
    if (EventData* data = sim->eventData) {
        visit(data->statesCopy, sizeOf(sim->nStates));
        visit(data->derivativesCopy, sizeOf(sim->nStates));
        visit(data->algebraicsCopy, sizeOf(sim->nAlgebraics));
        visit(data->savedStates, sizeOf(sim->nStates));
        visit(data->savedDerivatives, sizeOf(sim->nStates));
        visit(data->savedAlgebraics, sizeOf(sim->nAlgebraics));
        visit(data->zeroCrossingsNew, sizeOf(sim->nZeroCrossings));
        visit(data->zeroCrossingsOld, sizeOf(sim->nZeroCrossings));
    }
}

// The partitions whose block flags and condition records the equations set.
template <typename Sim, typename Visit>
void forEachPartition(Sim* sim, Visit&& visit) {
    visit(sim->initPartition);
    visit(sim->odePartition);
    for (size_t c = 0; c < sim->nClockedPartitions && sim->clockedPartitions != nullptr; ++c)
        visit(sim->clockedPartitions[c]);
}

}  // namespace

void InitialisationStart::take(const SimulationData* sim) {
    arrays_.clear();
    forEachValueArray(sim, [this](const double* values, size_t n) {
        arrays_.emplace_back(values != nullptr ? std::vector<double>(values, values + n)
                                               : std::vector<double>());
    });
    blockFlags_.clear();
    conditionRecords_.clear();
    forEachPartition(sim, [this](const EquationPartition& p) {
        blockFlags_.emplace_back(p.blockFlags, p.blockFlags + (p.blockFlags ? p.flagCount : 0));
        conditionRecords_.emplace_back(p.systems, p.systems + (p.systems ? p.blockCount : 0));
    });
    stringAlgebraics_.clear();
    for (int i = 0; sim->stringAlgebraics != nullptr && i < sim->nStringAlgebraics; ++i)
        stringAlgebraics_.emplace_back(sim->stringAlgebraics[i]);
    const size_t n = sim->parameters != nullptr ? sizeOf(sim->nParameters) : 0;
    parameters_.assign(sim->parameters, sim->parameters + n);
    time_ = sim->time;
    preTime_ = sim->preTime;
    functionEvaluations_ = sim->nFunctionEvaluations;
    events_ = sim->nEvents;
    stepEvents_ = sim->nStepEvents;
    statesReinitialized_ = sim->statesReinitialized;
    queue_ = timeEventQueue();
    delays_ = delayLines();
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
        const bool unbound = sim->parametersUseEquation != nullptr && heldBindings_[i] != 0 &&
                             sim->parametersUseEquation[i] == 0;
        if (unbound || !sameBits(&sim->parameters[i], &heldParameters_[i], 1))
            parameters_[i] = sim->parameters[i];
    }
}

void InitialisationStart::restore(SimulationData* sim) const {
    size_t k = 0;
    forEachValueArray(sim, [this, &k](double* values, size_t) {
        const std::vector<double>& taken = arrays_[k++];
        if (values != nullptr && !taken.empty())
            std::memcpy(values, taken.data(), taken.size() * sizeof(double));
    });
    k = 0;
    forEachPartition(sim, [this, &k](EquationPartition& p) {
        const std::vector<int32_t>& flags = blockFlags_[k];
        const std::vector<SystemConditionRecord>& records = conditionRecords_[k++];
        if (!flags.empty()) std::memcpy(p.blockFlags, flags.data(), flags.size() * sizeof(int32_t));
        if (!records.empty())
            std::memcpy(p.systems, records.data(), records.size() * sizeof(SystemConditionRecord));
    });
    for (size_t i = 0; i < stringAlgebraics_.size(); ++i)
        std::memcpy(sim->stringAlgebraics[i], stringAlgebraics_[i].c_str(),
                    stringAlgebraics_[i].size() + 1);
    if (!parameters_.empty())
        std::memcpy(sim->parameters, parameters_.data(), parameters_.size() * sizeof(double));
    sim->time = time_;
    sim->preTime = preTime_;
    sim->nFunctionEvaluations = functionEvaluations_;
    sim->nEvents = events_;
    sim->nStepEvents = stepEvents_;
    sim->statesReinitialized = statesReinitialized_;
    timeEventQueue() = queue_;
    delayLines() = delays_;
}
