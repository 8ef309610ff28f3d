// Residual evaluations whose failure must leave no trace: a coloured
// Jacobian's group evaluations (a failure is met again column by column) and
// a solve with a kept Jacobian (a failure falls back to the solvers). While
// they run, the error parked in the nonlinear holder before them is set
// aside; discard() drops what they parked and the pending messages they
// queued, and brings the earlier error back.
#pragma once

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationErrorHolder.h"

class TentativeEvaluations {
public:
    TentativeEvaluations()
        : holder(nonlinearErrorHolder()), parked(holder.current),
          messages(pendingMessageList(currentSimulationData)),
          end(messages != nullptr ? messages->tail : nullptr) {
        holder.current = &holder.ok;
    }
    ~TentativeEvaluations() { restore(); }
    TentativeEvaluations(const TentativeEvaluations&) = delete;
    TentativeEvaluations& operator=(const TentativeEvaluations&) = delete;

    // Forgets the failed evaluations and brings back what was parked before.
    void discard() {
        holder.clear();
        if (messages != nullptr && end != nullptr) {
            freePendingNodes(end->next);
            end->next = nullptr;
            messages->tail = end;
        }
        restore();
    }

private:
    void restore() {
        if (parked == nullptr) return;
        holder.clear();
        holder.current = parked;
        parked = nullptr;
    }

    SimulationErrorHolder& holder;
    SimulationError* parked;
    PendingMessageList* messages;
    PendingNode* end;
};
