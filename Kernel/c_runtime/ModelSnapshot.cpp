/*
 * Copies chosen values of a simulation instance into vectors and scalars and writes them back
 * later. take() and put_back() test the same parts_ mask, so a part left out is neither read nor
 * written. Plain arrays go through takeArray and putArray; INITIAL_VALUES instead fills lists by
 * position, and put_back finds the entries again by walking the instance in the same order. That
 * pairing needs an unchanged layout between the two calls: same event data presence, partitions
 * and array sizes.
 */
#include "Kernel/c_runtime/ModelSnapshot.h"

#include <cstring>

#include "Kernel/c_runtime/EventData.h"

namespace {

// A negative count becomes 0; cast directly, -1 would turn into a huge size_t.
size_t sizeOf(int n) {
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// A missing array leaves `to` empty, which putArray treats as nothing to write.
void takeArray(std::vector<double>& to, const double* from, size_t n) {
    if (from == nullptr || n == 0) {
        to.clear();
        return;
    }
    to.assign(from, from + n);
}

// The length is the one taken, not the instance's present count, so the target must still hold at
// least that many doubles. The empty check also keeps a null data() pointer away from memcpy.
void putArray(const std::vector<double>& from, double* to) {
    if (to != nullptr && !from.empty()) std::memcpy(to, from.data(), from.size() * sizeof(double));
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

// The arrays of INITIAL_VALUES in a fixed order: the extra values, the pre
// values, the homotopy values and the event data's copies.
template <typename Sim, typename Visit>
void ModelSnapshot::for_each_array(Sim* sim, Visit&& visit) const {
    // Positions matter: the extra values are entry 0 and the homotopy values entry 4. With event
    // data, entries 5 to 12 follow, so a walk has 5 or 13 entries. A null array is visited too and
    // holds its place.
    visit(sim->extraValues, sizeOf(sim->nExtraValues));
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

void ModelSnapshot::take(const SimulationData* sim) {
    if (parts_ & STATES) takeArray(states_, sim->states, sizeOf(sim->nStates));
    if (parts_ & DERIVATIVES) takeArray(derivatives_, sim->statesDerivatives, sizeOf(sim->nStates));
    if (parts_ & ALGEBRAICS) takeArray(algebraics_, sim->algebraics, sizeOf(sim->nAlgebraics));
    if (parts_ & AUXILIARIES) takeArray(auxiliaries_, sim->auxiliaryVars, sizeOf(sim->nAuxiliary));
    if (parts_ & SUBEXPRESSIONS) takeArray(subexpressions_, sim->cseValues, sizeOf(sim->nCse));
    if (parts_ & OUTPUTS) takeArray(outputs_, sim->outputVars, sizeOf(sim->nOutputs));
    if (parts_ & PARAMETERS) takeArray(parameters_, sim->parameters, sizeOf(sim->nParameters));
    if (parts_ & INPUTS) takeArray(inputs_, sim->inputVars, sizeOf(sim->nInputs));
    if (parts_ & ZERO_CROSSINGS)
        takeArray(zeroCrossings_, sim->zeroCrossingValues, sizeOf(sim->nZeroCrossings));
    if (parts_ & TIME) {
        time_ = sim->time;
        functionEvaluations_ = sim->nFunctionEvaluations;
    }
    if (parts_ & EVENT_FLAGS) {
        inEventHandling_ = sim->inEventHandling;
        discreteMode_ = sim->discreteMode;
        firstEvaluation_ = sim->firstEvaluation;
        eventPhase_ = sim->eventPhase;
        zeroCrossingEvaluation_ = sim->zeroCrossingEvaluation;
    }
    if (!(parts_ & INITIAL_VALUES)) return;
    initialArrays_.clear();
    // A null array is stored as an empty vector instead of being skipped; otherwise later entries
    // would shift and be put back into the wrong arrays.
    for_each_array(sim, [this](const double* values, size_t n) {
        initialArrays_.emplace_back(values != nullptr ? std::vector<double>(values, values + n)
                                                      : std::vector<double>());
    });
    blockFlags_.clear();
    conditionRecords_.clear();
    forEachPartition(sim, [this](const EquationPartition& p) {
        // With null flags or systems the length falls to 0, giving an empty entry, so index k in
        // put_back still names the same partition.
        blockFlags_.emplace_back(p.blockFlags, p.blockFlags + (p.blockFlags ? p.flagCount : 0));
        conditionRecords_.emplace_back(p.systems, p.systems + (p.systems ? p.blockCount : 0));
    });
    stringAlgebraics_.clear();
    for (int i = 0; sim->stringAlgebraics != nullptr && i < sim->nStringAlgebraics; ++i)
        stringAlgebraics_.emplace_back(sim->stringAlgebraics[i]);
    preTime_ = sim->preTime;
    events_ = sim->nEvents;
    stepEvents_ = sim->nStepEvents;
    statesReinitialized_ = sim->statesReinitialized;
}

// Needs an earlier take(): the scalars are written without a check, and the INITIAL_VALUES lists
// are indexed by position. The snapshot itself is not changed, so it can be put back more than
// once.
void ModelSnapshot::put_back(SimulationData* sim) const {
    if (parts_ & STATES) putArray(states_, sim->states);
    if (parts_ & DERIVATIVES) putArray(derivatives_, sim->statesDerivatives);
    if (parts_ & ALGEBRAICS) putArray(algebraics_, sim->algebraics);
    if (parts_ & AUXILIARIES) putArray(auxiliaries_, sim->auxiliaryVars);
    if (parts_ & SUBEXPRESSIONS) putArray(subexpressions_, sim->cseValues);
    if (parts_ & OUTPUTS) putArray(outputs_, sim->outputVars);
    if (parts_ & PARAMETERS) putArray(parameters_, sim->parameters);
    if (parts_ & INPUTS) putArray(inputs_, sim->inputVars);
    if (parts_ & ZERO_CROSSINGS) putArray(zeroCrossings_, sim->zeroCrossingValues);
    if (parts_ & TIME) {
        sim->time = time_;
        sim->nFunctionEvaluations = functionEvaluations_;
    }
    if (parts_ & EVENT_FLAGS) {
        sim->inEventHandling = inEventHandling_;
        sim->discreteMode = discreteMode_;
        sim->firstEvaluation = firstEvaluation_;
        sim->eventPhase = eventPhase_;
        sim->zeroCrossingEvaluation = zeroCrossingEvaluation_;
    }
    if (!(parts_ & INITIAL_VALUES)) return;
    size_t k = 0;
    // The visitor's size is ignored because putArray uses the stored length; k advances for null
    // arrays too, in step with take().
    for_each_array(sim,
                   [this, &k](double* values, size_t) { putArray(initialArrays_[k++], values); });
    k = 0;
    forEachPartition(sim, [this, &k](EquationPartition& p) {
        const std::vector<int32_t>& flags = blockFlags_[k];
        const std::vector<SystemConditionRecord>& records = conditionRecords_[k++];
        if (!flags.empty()) std::memcpy(p.blockFlags, flags.data(), flags.size() * sizeof(int32_t));
        // The records are copied as raw bytes, so SystemConditionRecord must stay trivially
        // copyable.
        if (!records.empty())
            std::memcpy(p.systems, records.data(), records.size() * sizeof(SystemConditionRecord));
    });
    // Text is written into the instance's existing buffers, terminator included: "abc" copies 4
    // bytes. Each buffer must have room for the text that was taken.
    for (size_t i = 0; i < stringAlgebraics_.size(); ++i)
        std::memcpy(sim->stringAlgebraics[i], stringAlgebraics_[i].c_str(),
                    stringAlgebraics_[i].size() + 1);
    sim->preTime = preTime_;
    sim->nEvents = events_;
    sim->nStepEvents = stepEvents_;
    sim->statesReinitialized = statesReinitialized_;
}
