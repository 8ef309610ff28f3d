/*
 * Settles the model at an event: each pass evaluates the equations in discrete mode, then looks
 * for changed discrete variables and, only when there are none, for new zero crossings.
 * Non-convergence flags of mixed blocks are gathered over the passes, so that the report after the
 * loop can tell blocks that failed last from blocks that recovered. A scope object marks the
 * simulation record as handling an event and lends it the list of unsettled relations. A closing
 * evaluation, the test of held relations and the verdict follow.
 */
#include "runtime/equations/EventIteration.h"

#include <algorithm>
#include <memory>
#include <string>

#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/equations/ModelReset.h"
#include "runtime/equations/RelationHold.h"
#include "runtime/equations/ZeroCrossings.h"

namespace {

bool anySet(const BlockFlagBits& bits) {
    return std::find(bits.begin(), bits.end(), true) != bits.end();
}

// Only grows the vector, with new bits false, so bits gathered in earlier passes survive and an
// empty vector is a valid start. The loops of the callers index up to flagCount and rely on this
// size.
void fitBits(BlockFlagBits& bits, const EquationPartition* partition) {
    if (bits.size() < partition->flagCount) bits.resize(partition->flagCount, false);
}

void fitClockedBits(std::vector<BlockFlagBits>& bits, const SimulationData* sim) {
    if (bits.size() < sim->nClockedPartitions) bits.resize(sim->nClockedPartitions);
}

// Runs before each pass, so that the flags read after the evaluation speak of that pass alone and
// those of the last pass are still in place for reportMixedBlocks.
void clearNotConvergedBits(SimulationData* sim) {
    sim->odePartition.clear_block_flags(BLOCK_FLAG_NOT_CONVERGED);
    clearClockedBlockFlags(sim, BLOCK_FLAG_NOT_CONVERGED);
    sim->mixedNotConverged = 0;
}

// Restores the flags an event iteration changes when it is left, also by an
// exception; while it runs, the mixed blocks report to its record of
// unsettled relations.
struct EventIterationScope {
    SimulationData* sim;
    int savedEventHandling;
    UnsettledRelations* savedRecord;
    EventIterationScope(SimulationData* s, UnsettledRelations* record)
        : sim(s), savedEventHandling(s->inEventHandling), savedRecord(s->unsettledRelations) {
        sim->inEventHandling = 1;
        sim->unsettledRelations = record;
    }
    ~EventIterationScope() {
        // These two go to zero, not to saved values: an exception out of functionODE would
        // otherwise leave them set.
        sim->discreteMode = 0;
        sim->firstEvaluation = 0;
        sim->inEventHandling = savedEventHandling;
        sim->unsettledRelations = savedRecord;
    }
};

void logEvent(SimulationData* sim, int level, const char* text) {
    logMessage(sim->sink, level, LOG_EVENT, LOG_TIME, sim->time, "%s", text);
}

void reportMixedBlocks(SimulationData* sim, BlockFlagBits& odeBits,
                       std::vector<BlockFlagBits>& clockedBits) {
    // The bits hold each block flagged in some pass, the last included, so flipping those flagged
    // now leaves the blocks that failed earlier but not at the end. Flags on blocks 0 and 2 in
    // pass one and on 2 in pass two gather as 0 and 2; the flip clears 2, and only block 0 is
    // reported as recovered.
    toggleBlockFlagBits(odeBits, &sim->odePartition, BLOCK_FLAG_NOT_CONVERGED);
    toggleClockedBlockFlagBits(clockedBits, sim, BLOCK_FLAG_NOT_CONVERGED);

    auto warnPartition = [sim](const EquationPartition& p, int number) {
        for (size_t i = 0; i < p.flagCount; ++i) {
            if ((p.blockFlags[i] & BLOCK_FLAG_NOT_CONVERGED) == 0) continue;
            logMessage(sim->sink, LOG_WARNING, LOG_EVENT, LOG_TIME, sim->time,
                       "[%s:b%zu] Mixed block did not converge during event iteration.",
                       partitionName(number), i);
        }
    };
    if (sim->mixedNotConverged) {
        warnPartition(sim->odePartition, PARTITION_ODE);
        for (size_t c = 0; c < sim->nClockedPartitions; ++c)
            warnPartition(sim->clockedPartitions[c], static_cast<int>(c));
    }

    auto reportRecovered = [sim](const BlockFlagBits& bits, int number) {
        for (size_t i = 0; i < bits.size(); ++i) {
            if (!bits[i]) continue;
            logMessage(sim->sink, LOG_NORMAL, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim->time,
                       "[%s:b%zu] Mixed block displayed local non-convergence during event "
                       "iteration, but converged eventually.",
                       partitionName(number), i);
        }
    };
    reportRecovered(odeBits, PARTITION_ODE);
    for (size_t c = 0; c < clockedBits.size(); ++c)
        reportRecovered(clockedBits[c], static_cast<int>(c));
}

// The relations that a mixed block holds at the value the event gave them
// (RelationHold.h): the event stands when they come back to it within the
// span; otherwise the model has no consistent state here.
bool heldRelationsSettle(SimulationData* sim, const UnsettledRelations& unsettled) {
    const double span = relationHoldSpan(sim);
    const std::string names = unsettled.held_names();
    if (heldRelationsComeBack(sim, unsettled, span)) {
        logMessage(sim->sink, LOG_VERBOSE, LOG_EVENT, LOG_TIME, sim->time,
                   "Held at the value the event gave it (switching it moves it back across its "
                   "threshold, which it crosses again within %g s): %s.",
                   span, names.c_str());
        return true;
    }
    logMessage(sim->sink, LOG_ERROR, LOG_EVENT, LOG_TIME, sim->time,
               "The model's equations have no consistent state at this event: switching %s "
               "moves it back across its threshold, and it does not cross it again within %g s.",
               names.c_str(), span);
    return false;
}

// The discrete variables that changed in too many passes, to the record of
// relations that do not settle (each as the relation a block switched it
// by, where one did).
void nameChangingVariables(const SimulationData* sim, const uint8_t* counters,
                           UnsettledRelations& unsettled) {
    // Null counters, as in a model without algebraic variables, end the loop at once. A counter
    // equal to the limit is not yet named, and without a name table the variable is passed on with
    // a null name.
    for (int i = 0; i < sim->nAlgebraics && counters != nullptr; ++i)
        if (counters[i] > DISCRETE_CHANGE_LIMIT)
            unsettled.unsettled_variable(
                sim->algebraicsNames != nullptr ? sim->algebraicsNames[i] : nullptr);
}

}  // namespace

bool accumulateBlockFlagBits(BlockFlagBits& bits, const EquationPartition* partition, int mask) {
    fitBits(bits, partition);
    for (size_t i = 0; i < partition->flagCount; ++i)
        if ((partition->blockFlags[i] & mask) != 0) bits[i] = true;
    return anySet(bits);
}

bool toggleBlockFlagBits(BlockFlagBits& bits, const EquationPartition* partition, int mask) {
    fitBits(bits, partition);
    for (size_t i = 0; i < partition->flagCount; ++i)
        if ((partition->blockFlags[i] & mask) != 0) bits[i] = !bits[i];
    return anySet(bits);
}

bool accumulateClockedBlockFlagBits(std::vector<BlockFlagBits>& bits, SimulationData* sim,
                                    int mask) {
    fitClockedBits(bits, sim);
    bool any = false;
    // The call stands left of the || so that it runs for every partition; with any first, the
    // short circuit would skip the partitions after the first hit and lose their bits.
    for (size_t c = 0; c < sim->nClockedPartitions; ++c)
        any = accumulateBlockFlagBits(bits[c], &sim->clockedPartitions[c], mask) || any;
    return any;
}

bool toggleClockedBlockFlagBits(std::vector<BlockFlagBits>& bits, SimulationData* sim, int mask) {
    fitClockedBits(bits, sim);
    bool any = false;
    // The call comes first here too: a skipped partition would keep the bits of blocks that failed
    // in the last pass, and they would be reported as recovered.
    for (size_t c = 0; c < sim->nClockedPartitions; ++c)
        any = toggleBlockFlagBits(bits[c], &sim->clockedPartitions[c], mask) || any;
    return any;
}

bool runEventIteration(SimulationData* sim, const std::vector<int32_t>* rootInfo, int mode,
                       bool* statesChanged) {
    logEvent(sim, LOG_VERBOSE, "Starting event iteration.");
    // Declared before the scope and so destroyed after it: the simulation record has dropped its
    // pointer to this object by then.
    UnsettledRelations unsettled;
    EventIterationScope scope(sim, &unsettled);

    saveStatesAndDerivatives(sim);
    sim->eventPhase = 0;
    storeEventCopies(sim);

    BlockFlagBits odeBits(sim->odePartition.flagCount, false);
    std::vector<BlockFlagBits> clockedBits(sim->nClockedPartitions);
    uint8_t* counterArray = nullptr;
    std::unique_ptr<uint8_t[]> counters;
    if (sim->nAlgebraics > 0) {
        counters.reset(new uint8_t[static_cast<size_t>(sim->nAlgebraics)]());
        counterArray = counters.get();
    }
    int zeroCrossingPasses = 0;
    // The test below is strict: with 3 zero crossings the limit is 4, so the first three passes
    // that find an event go on and the fourth ends the iteration as exhausted.
    const int zeroCrossingLimit = sim->nZeroCrossings + 1;
    bool converged = false;

    sim->firstEvaluation = 1;
    while (true) {
        clearNotConvergedBits(sim);

        sim->discreteMode = 1;
        event_iteration_hook();
        functionODE();
        sim->discreteMode = 0;
        sim->firstEvaluation = 0;

        accumulateBlockFlagBits(odeBits, &sim->odePartition, BLOCK_FLAG_NOT_CONVERGED);
        accumulateClockedBlockFlagBits(clockedBits, sim, BLOCK_FLAG_NOT_CONVERGED);

        bool discreteExhausted = false;
        const bool changed = detectDiscreteChanges(sim, &counterArray, &discreteExhausted);

        bool zeroCrossingContinue = false;
        bool zeroCrossingExhausted = false;
        // A pass in which discrete variables still change skips the search and so does not use up
        // the zero-crossing limit.
        if (!changed && !discreteExhausted) {
            if (detectZeroCrossingEvents(sim, rootInfo, nullptr)) {
                zeroCrossingPasses += 1;
                if (zeroCrossingPasses < zeroCrossingLimit) {
                    zeroCrossingContinue = true;
                } else {
                    zeroCrossingExhausted = true;
                }
            }
        }

        copyToEventData(sim);
        // A mixed block that gave up in this pass left discrete values that
        // disagree with the continuous ones: restarted from them, the
        // integrator would find the next root at once, and so on without end.
        const bool mixedFailed = sim->mixedNotConverged != 0;
        // A change of discrete variables plays no part here: in mode 0 another pass follows and
        // sets this anew, while in mode 1 the single pass can count as converged although it
        // changed some.
        converged = !discreteExhausted && !zeroCrossingExhausted && !mixedFailed;

        if (mode == 1) break;
        // Comes before the verdict: a mixed block that failed does not end the loop while
        // something still changes, since a later pass may settle it.
        if (changed || zeroCrossingContinue) {
            logEvent(sim, LOG_VERBOSE, "Event iteration is continued.");
            continue;
        }
        if (converged) {
            logEvent(sim, LOG_VERBOSE, "Event iteration converged.");
        } else if (discreteExhausted) {
            logEvent(
                sim, LOG_NORMAL,
                "Event iteration exhausted due to too many changes in discrete-time variables.");
            nameChangingVariables(sim, counterArray, unsettled);
        } else if (zeroCrossingExhausted) {
            logEvent(sim, LOG_NORMAL, "Event iteration exhausted due to too many new events.");
        }
        // The mixed blocks that gave up are named below.
        break;
    }

    // Reads the flags the last pass left, so it has to run before the closing evaluation computes
    // the equations again.
    reportMixedBlocks(sim, odeBits, clockedBits);

    bool stateChange = false;
    // Mode 0 runs the closing evaluation even when the iteration failed; mode 1 runs it only after
    // a converged pass.
    if (converged || mode == 0) {
        // The phase is 0 during the passes, 1 for this evaluation and -1 once it is done.
        sim->eventPhase = 1;
        sim->discreteMode = 1;
        functionODE();
        functionDAE_output();
        functionDAE_output2();
        sim->discreteMode = 0;
        sim->eventPhase = -1;
        saveall(sim);
        copyToEventData(sim);
        stateChange = reportStateChanges(sim);
        // Can only withdraw convergence, never grant it; the state change found above is still
        // handed to the caller.
        if (converged && unsettled.holds()) converged = heldRelationsSettle(sim, unsettled);
        if (converged) {
            logEvent(sim, LOG_VERBOSE,
                     stateChange
                         ? "Changes to the states were detected. The simulator will restart."
                         : "No changes to the states were detected.");
        }
    } else {
        stateChange = reportStateChanges(sim);
    }
    // The list is filled from two sides: through the simulation record while the equations run,
    // and by nameChangingVariables when discrete variables exhausted the iteration.
    if (!converged && unsettled.any_unsettled())
        logMessage(sim->sink, LOG_ERROR, LOG_EVENT, LOG_TIME, sim->time,
                   "The relations that do not settle at this event: %s.",
                   unsettled.unsettled_names().c_str());
    if (statesChanged != nullptr) *statesChanged = stateChange;
    return converged;
}
