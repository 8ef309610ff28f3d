// A network of the model as its mixed block solves it: a torn nonlinear
// system whose discrete values are the low-voltage switches of the constant
// loads. The initial and the ODE network are the same system over their own
// definitions; everything around the equations is written once here.
//
// The mixed block hands its variables around in two vectors: the continuous
// vector (the torn variables in the order the residual function computes
// them, then the iteration variables; x[k] of the residual function is
// position kTornCount + k) and the discrete vector (the switches). Between an
// entry and an exit transfer the simulation data is the working copy.
//
// A definition Def gives, as static members:
//   Tables               its table set (NetworkProgram.h)
//   kPartition           the partition of its blocks
//   kMixedBlock, kMixedBlockFlag, kTornSystemBlock
//                        the variant's numbers of the mixed block, of its
//                        flag word and of the torn system
//   kTornCount, kIterationCount, kDiscreteCount
//                        the sizes of its vectors
//   kRotorRelations      whether the generators' rotor relations of the
//                        steady state are equations of the system
//   kSelectorsFirst      whether the three-phase selectors are refused before
//                        a solve
//   kKeptJacobians       whether the solvers first take Newton steps with a
//                        kept Jacobian (NonlinearSystem::set_jacobian_reuse)
//   kStoredBranch        whether the block starts, while the model
//                        initialises, from the root of the stored operating
//                        point's branch; then also
//   followStoredBranch(blockStart, x, discrete, jacobian, lambda, changed),
//   refuseCutOffParts(),
//   kBranchEndsReason, kCutOffReason, kBranchLostWarning
//                        that branch followed from the block's start (its
//                        root's iteration variables and discrete values, or
//                        why there is none and its last point, with the
//                        changed parameters' values there), the refusal
//                        before any solve of a part that draws power and
//                        that no source feeds, the reasons of the failures
//                        where the branch ends before the settings' values
//                        and where a part that draws power is cut off, and
//                        the warning where it cannot be followed
//   kResiduals           its named residual function, defined in another
//                        source file than the instantiation: the solvers'
//                        callback calls it by that name, so a stand-in
//                        linked in its place is what the solvers evaluate
//   tornRows, residualRows
//                        the rows of its program (text fields op and
//                        instance), the torn ones in position order
//   tablesInOrder()      the layout check of its tables (constexpr)
//   continuousKey(p), continuousSlot(p)
//                        the variable of continuous position p: its key
//                        (NetworkReads.h, constexpr) and its value
//   iterationName(k)     the name of iteration variable k
//   switchVariable(j)    the switch of discrete position j (constexpr)
//   commonSubexpressions()  what its chunk computes before the mixed block
//   checkSolution()      the check of a solution with min/max checking on
//
// The compile-time parts (the program, the Jacobian pattern, the switches'
// loads) are here; the functions are defined in TornNetworkMembers.h and
// instantiated once per network, by the network's own source file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/ieee14/src/components/BranchEndValues.h"
#include "model/ieee14/src/components/NetworkProgram.h"
#include "model/ieee14/src/components/NetworkReads.h"
#include "model/ieee14/src/components/NetworkSparsity.h"

class NonlinearSystem;
class SolutionLossWatch;

namespace ieee14::network {

// The residual function of a network system: x into the iteration
// variables, the residuals into f; flag is neither read nor written.
using NetworkResiduals = void (*)(const double* x, double* f, int* flag);

// Whether a program reads a rotor relation.
template <std::size_t TornCount, std::size_t ResidualCount>
constexpr bool usesRotorRelations(const Program<TornCount, ResidualCount>& program) {
    for (const Step& s : program.torn)
        if (isRotorRelation(s.op)) return true;
    for (const Step& s : program.residuals)
        if (isRotorRelation(s.op)) return true;
    return false;
}

// How the branch of a network's stored operating point ends
// (Def::followStoredBranch): the settings change nothing the network reads
// or starts from; its root at the settings' values is reached; it ends at a
// fold before them; it cannot be followed.
enum class BranchEnd { unchanged, reached, fold, lost };

// The load whose factor a switch switches: kP (below 0.7) or kI (below 0.5).
struct SwitchRelation {
    int load = -1;
    bool powerFactor = false;
};

template <class Def>
class TornNetwork {
public:
    using Tables = typename Def::Tables;

    static constexpr std::size_t kTornCount = Def::kTornCount;
    static constexpr std::size_t kIterationCount = Def::kIterationCount;
    static constexpr std::size_t kContinuousCount = kTornCount + kIterationCount;
    static constexpr std::size_t kDiscreteCount = Def::kDiscreteCount;

    static_assert(Def::kMixedBlock >= 0 && Def::kTornSystemBlock >= 0,
                  "a network's blocks are missing from the variant");
    static_assert(Def::tablesInOrder(), "a network's tables are out of order");

    // The order of evaluation of the residual function, read from the data at
    // compile time.
    static constexpr Program<kTornCount, kIterationCount> kProgram =
        compileProgram<Tables, kTornCount, kIterationCount>(Def::tornRows, Def::residualRows);
    static_assert(isValid(kProgram), "an operation or instance of a network is unknown");

    // The held values of the transformers' nominal-voltage tests, one per place
    // that evaluates one, numbered by the program.
    static constexpr int kHeldRelationCount = kProgram.heldRelations;
    static_assert(Def::kRotorRelations || !usesRotorRelations(kProgram),
                  "a network reads rotor relations that are not its equations");

    // The reads of the equations that are the network's own: the rotor
    // relations where they belong to the system.
    static constexpr auto kOwnReads = [](const Step& s, auto& emit) {
        if constexpr (Def::kRotorRelations)
            return isRotorRelation(s.op) &&
                   rotorRelationReads(s.op, Tables::generators[s.row], emit);
        else
            return false;
    };

    // Which iteration variables each torn variable and residual depends on,
    // from what the equations read: the Jacobian pattern of the residual
    // function. Every equation reads only torn variables computed before it,
    // and every torn variable is read by a later equation.
    static constexpr NetworkDependence<kTornCount, kIterationCount> kDependence =
        networkDependence<Tables>(kProgram, Def::continuousKey, kOwnReads);
    static_assert(kDependence.staleRead < 0,
                  "an equation of a network reads a later torn variable");
    static_assert(kDependence.unread < 0, "a torn variable of a network is read by no equation");

    // The load of each switch, from the loads' low_kP and low_kI.
    static constexpr SwitchRelation switchRelation(std::size_t j) {
        const int s = Def::switchVariable(j).i;
        SwitchRelation relation;
        for (std::size_t i = 0; i < sizeof(Tables::loads) / sizeof(Tables::loads[0]); ++i) {
            if (Tables::loads[i].low_kP.i == s) relation = {static_cast<int>(i), true};
            if (Tables::loads[i].low_kI.i == s) relation = {static_cast<int>(i), false};
        }
        return relation;
    }
    static constexpr bool everySwitchHasItsLoad() {
        for (std::size_t j = 0; j < kDiscreteCount; ++j)
            if (switchRelation(j).load < 0) return false;
        return true;
    }
    static_assert(everySwitchHasItsLoad(), "a discrete value of a network switches no load");

    // The residual function (the network's kResiduals forwards to it): stores
    // x in the iteration variables, runs the torn steps, then writes the
    // residuals. A recoverable failure leaves it stamped with the torn
    // system's partition and block.
    static void residuals(const double* x, double* f, int* flag);

    // The solvers' residual callback: the named residual function inside the
    // trap that parks its failures (flag -1 recoverable, -2 termination).
    static void trappedResiduals(int* n, const double* x, double* f, int* flag);

    // The network solve: copies both vectors into the simulation data, solves
    // the system (limit -1: the solvers' defaults with up to 20 retries,
    // returns 0 or raises; limit 1: one attempt of one iteration, returns 0, 1,
    // or 3 when it failed and the failure was dropped), checks the solution
    // with min/max checking on, and copies the continuous vector back.
    static int solve(double* continuous, double* discrete, int64_t limit);

    // The discrete state of the network's topology that its solves solve in
    // (NonlinearSystem::set_discrete_state): each fault on or off and each
    // line open or closed, their time relations as the equations read them
    // now, one bit each (read at events and at the initialisation only,
    // once per time). A solution kept before an event is a start for a
    // later event only in the same topology: one kept while the fault was
    // on leads the equations without it to a collapsed root. The switches
    // of the loads' characteristics are not part of it: each switches where
    // its two characteristics agree, and at the fault's clearing the loads
    // near the fault are still on their low-voltage ones (bus 4 is held at 0
    // while the fault is on), so that with them no clearing would find the
    // solution before the fault again.
    static std::uint64_t topologyState();

    // The discrete update: copies the continuous vector into the simulation
    // data, in event mode sets every switch from its load's voltage magnitude
    // (strictly below the threshold of its factor), and copies the switches
    // into the discrete vector.
    static void discreteUpdate(double* continuous, double* discrete);

    // The network's chunk: its common subexpressions, then the mixed block.
    // With a stored branch (kStoredBranch) and while the model initialises
    // in event mode, the block's root is the branch's (solveOnStoredBranch).
    // A root at which the network's Jacobian is singular to working
    // precision (JacobianRegularity: a part that no equation determines)
    // fails with "Equation system singularity.".
    static bool runChunk();
    // The mixed block of the network's switches around its solve.
    static void solveMixedBlock();

    // The initial network's root tests (InitialRootTests.h, defined for the
    // networks with a stored branch only). A part that draws power but that
    // no source feeds is refused first (Def::refuseCutOffParts). The block
    // solved as it starts, its root taken where it is the stored branch's
    // root or the branch cannot be followed (with kBranchLostWarning).
    // Where the first solve fails or ends on a root of another branch, the
    // block is solved again from the branch's root. Where the branch ends
    // before the settings' values, or neither it nor the first solve reaches
    // a root, the equations at the settings' values are tested at the
    // branch's last point first (refuseSingularBranchEnd); then a branch
    // that ends fails with kBranchEndsReason (reportBranchEnd naming where),
    // one that is lost with the first solve's failure.
    static void solveOnStoredBranch();
    // Whether the iteration variables hold the stored branch's root: the
    // same root within the nonlinear tolerance (their largest difference
    // from it at most the tolerance times the largest magnitude of both).
    static bool rootOnStoredBranch();
    // The network's residual function evaluated at x for its torn variables
    // (its trace dropped).
    static void evaluateAt(const double* x);
    // Throws the singularity when the network's equations do not determine
    // the iteration variables' values (leaving the model as it was).
    static void refuseUndetermined();
    // At the branch's last point and its discrete values, with the settings'
    // values: throws where the network's Jacobian is singular to working
    // precision, with kCutOffReason where the equations fail along its
    // singular directions (reportUnsatisfiedEquations: a load that nothing
    // supplies), else with the singularity. The model's values stay as they
    // were.
    static void refuseSingularBranchEnd();
    // The test of both at x; at a root (root true) equations that fail are
    // not looked for.
    static void refuseSingular(const double* x, bool root);
    // The pending error that names the unknowns along which the branch is
    // lost, the direction of the smallest singular value of its Jacobian
    // where it ends, and the changed parameters' values there (none where
    // lambda is NaN: no step was taken).
    static void reportBranchEnd(const double* jacobian, double lambda,
                                const std::vector<ChangedValue>& changed);

    // Transfers between the vectors and the simulation data, every position in
    // ascending order.
    static void gatherContinuous(double* continuous);
    static void scatterContinuous(const double* continuous);
    static void gatherDiscrete(double* discrete);
    static void scatterDiscrete(const double* discrete);

    // The variable of continuous position p, iteration variable k (position
    // kTornCount + k, x[k] of the residual function) and the switch of
    // discrete position j.
    static double& continuousSlot(std::size_t p);
    static double& iterationVariable(std::size_t k);
    static double& discreteSlot(std::size_t j);

    // The names of the iteration variables, in iterate order.
    static const char* const* iterationVariableNames();

    // The nonlinear system, built on first use for each model instance with
    // its simulation data and the Jacobian pattern kDependence (its solvers
    // form coloured difference Jacobians).
    static NonlinearSystem& networkSystem();
    // Its watch over the torn loop (SolutionLossWatch).
    static SolutionLossWatch& lossWatch();

    // The held values of the transformers' nominal-voltage tests, one per
    // place that evaluates one; false at program start, never reset by the
    // model.
    static bool* heldRelations();

    // One torn step or one residual of the residual function, by its position
    // (tests run them one at a time).
    static void evaluateTornStep(int position);
    static double evaluateResidual(int index);

private:
    static void tornStep(const Step& s);
    static double residual(const Step& s);

    // What the network's solves keep from one call to the next, for the
    // model instance of the moment (TornNetworkMembers.h).
    struct Solving;
    static Solving& solving();

    static bool relations_[kHeldRelationCount];
    // The stored branch's root and its discrete values, while the model
    // initialises.
    static double branchRoot_[kIterationCount];
    static double branchDiscrete_[kDiscreteCount];
};

}  // namespace ieee14::network
