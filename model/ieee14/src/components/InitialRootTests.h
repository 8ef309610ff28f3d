// The initial network's tests of its roots while the model initialises: the
// block solved on the stored operating point's branch, whether a root is
// that branch's, and the refusal of a root at which the equations do not
// determine the unknowns (TornNetwork::runChunk). Included by the initial
// network's one source file only, which instantiates them with the rest of
// its network (TornNetworkMembers.h).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "model/ieee14/src/components/BranchEndValues.h"
#include "model/ieee14/src/components/TornNetwork.h"
#include "model/ieee14/src/setup/ModelAccess.h"
#include "runtime/equations/JacobianDirections.h"
#include "runtime/equations/JacobianRegularity.h"
#include "runtime/equations/NonlinearSystem.h"
#include "runtime/equations/SolutionDiagnosis.h"
#include "runtime/equations/TentativeEvaluations.h"

namespace ieee14::network {

template <class Def>
void TornNetwork<Def>::solveOnStoredBranch() {
    Def::refuseCutOffParts();
    SimulationData* sim = modelSimData;
    double continuous[kContinuousCount];
    gatherContinuous(continuous);
    int32_t& flags = partitionData(sim, Def::kPartition)->blockFlags[Def::kMixedBlockFlag];
    const int32_t flagsBefore = flags;
    const auto notConvergedBefore = sim->mixedNotConverged;
    // The first solve's trace (its parked error and pending messages) is
    // dropped where its root is not the run's.
    TentativeEvaluations first;
    RecoverableSimulationException* failed = nullptr;
    try {
        solveMixedBlock();
    } catch (RecoverableSimulationException* e) {
        failed = e;
    }
    static double branchJacobian[kIterationCount * kIterationCount];
    static std::vector<ChangedValue> changed;
    double lambda = NAN;
    const BranchEnd end = Def::followStoredBranch(continuous, branchRoot_, branchDiscrete_,
                                                  branchJacobian, lambda, changed);
    if (end == BranchEnd::unchanged || (end == BranchEnd::lost && failed == nullptr)) {
        if (failed != nullptr) throw failed;
        if (end == BranchEnd::lost) {
            logMessage(sim->sink, LOG_WARNING, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim->time,
                       "[%s:%d] %s", partitionName(Def::kPartition), Def::kTornSystemBlock,
                       Def::kBranchLostWarning);
        }
        return refuseUndetermined();
    }
    if (end != BranchEnd::reached) {
        // No root to take. Where the equations at the settings' values are
        // singular at the branch's last point, that is the failure, whatever
        // became of the branch on its way there: a part that they do not
        // determine, or one whose load nothing supplies.
        if (!std::isnan(lambda)) {
            try {
                refuseSingularBranchEnd();
            } catch (...) {
                delete failed;
                throw;
            }
        }
        if (end == BranchEnd::lost) throw failed;
        delete failed;
        reportBranchEnd(branchJacobian, lambda, changed);
        throw new NonlinearSystemSimulationException(
            Def::kPartition, static_cast<std::size_t>(Def::kTornSystemBlock), sim->time,
            Def::kBranchEndsReason);
    }
    if (failed == nullptr && rootOnStoredBranch()) return refuseUndetermined();
    // No root, or one of another branch: the block from the branch's root,
    // its torn variables (the loads' voltages, from which the block's
    // discrete update decides the switches) computed from that root.
    delete failed;
    first.discard();
    scatterContinuous(continuous);
    scatterDiscrete(branchDiscrete_);
    evaluateAt(branchRoot_);
    flags = flagsBefore;
    sim->mixedNotConverged = notConvergedBefore;
    solveMixedBlock();
    refuseUndetermined();
}

template <class Def>
bool TornNetwork<Def>::rootOnStoredBranch() {
    const double tolerance = modelSimData->numericSettings->nonlinearTolerance;
    double largest = 0.0, difference = 0.0;
    for (std::size_t k = 0; k < kIterationCount; ++k) {
        const double x = iterationVariable(k);
        largest = std::max({largest, std::fabs(x), std::fabs(branchRoot_[k])});
        difference = std::max(difference, std::fabs(x - branchRoot_[k]));
    }
    return difference <= tolerance * largest;
}

template <class Def>
void TornNetwork<Def>::evaluateAt(const double* x) {
    TentativeEvaluations tentative;
    double f[kIterationCount];
    int n = static_cast<int>(kIterationCount);
    int status = 1;
    trappedResiduals(&n, x, f, &status);
    tentative.discard();
}

template <class Def>
void TornNetwork<Def>::refuseUndetermined() {
    double x[kIterationCount];
    for (std::size_t k = 0; k < kIterationCount; ++k) x[k] = iterationVariable(k);
    refuseSingular(x, true);
}

template <class Def>
void TornNetwork<Def>::refuseSingularBranchEnd() {
    double discrete[kDiscreteCount];
    gatherDiscrete(discrete);
    scatterDiscrete(branchDiscrete_);
    try {
        refuseSingular(branchRoot_, false);
    } catch (...) {
        scatterDiscrete(discrete);
        throw;
    }
    scatterDiscrete(discrete);
}

template <class Def>
void TornNetwork<Def>::refuseSingular(const double* x, bool root) {
    SimulationData* sim = modelSimData;
    double saved[kContinuousCount];
    gatherContinuous(saved);
    static JacobianRegularity regularity(kIterationCount);
    const bool regular =
        regularity.regular_at(trappedResiduals, networkSystem().jacobian_coloring(), x);
    scatterContinuous(saved);
    if (regular) return;
    const auto fail = [sim](const char* reason) {
        throw new NonlinearSystemSimulationException(
            Def::kPartition, static_cast<std::size_t>(Def::kTornSystemBlock), sim->time, reason);
    };
    if (!root && reportUnsatisfiedEquations(sim, networkSystem(), regularity.jacobian(),
                                            regularity.residual(),
                                            sim->numericSettings->nonlinearTolerance))
        fail(Def::kCutOffReason);
    reportUndeterminedUnknowns(sim, networkSystem(), regularity.jacobian());
    fail("Equation system singularity.");
}

template <class Def>
void TornNetwork<Def>::reportBranchEnd(const double* jacobian, double lambda,
                                       const std::vector<ChangedValue>& changed) {
    static JacobianDirections directions(kIterationCount);
    if (std::isnan(lambda) || !directions.decompose(jacobian)) return;
    std::vector<bool> weakest(kIterationCount, false);
    weakest[0] = true;
    const SimulationData* sim = modelSimData;
    appendPendingMessage(pendingMessageList(sim), LOG_ERROR, LOG_NONLINEAR_SYSTEM, LOG_TIME,
                         sim->time,
                         "[%s:%d] The initial network's branch of the stored operating point is "
                         "lost along %s: its Jacobian loses its rank there: the branch ends %s.",
                         partitionName(Def::kPartition), Def::kTornSystemBlock,
                         directions.unknowns(weakest, networkSystem().names()).c_str(),
                         branchEndValues(changed, sim->parametersNames).c_str());
}

}  // namespace ieee14::network
