// The initial network: the torn nonlinear system of the initialisation
// partition inside its mixed block (components/TornNetwork.h), defined by its
// tables: the continuous vector with the torn steps
// (data/tables/initnet_continuous.csv), the residuals (initnet_residuals.csv),
// the switches of the discrete vector (initnet_switches.csv) and its component
// tables. Unlike the ODE network it solves the generators' rotor relations of
// the steady state; the rotor states are among its unknowns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "InstanceTables.h"
#include "Kernel/c_runtime/EquationPartition.h"
#include "ModelVariables.h"
#include "model/ieee14/src/components/BranchEndValues.h"
#include "model/ieee14/src/components/TornNetwork.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14 {

// The entry points of the initial network, each the network system's
// function of the same role (TornNetwork.h): the residual function of the
// torn system, the solvers' residual callback, the network solve (mode -1 a
// full solve, 1 one probing attempt) and the mixed block's discrete update.
void init_block166_residuals(const double* x, double* res, int* flag);
void init_block166_trapped_residuals(int* n, const double* x, double* res, int* flag);
int init_block166_solve(double* continuous, double* discrete, int64_t mode);
void init_block165_discrete_update(double* continuous, double* discrete);

namespace initnet {

struct Definition {
    struct Tables : network::SharedTables {
        static constexpr const auto& loads = tables::initnet_loads;
        static constexpr const auto& balances = tables::initnet_balances;
        static constexpr const auto& transformers = tables::initnet_transformers;
        static constexpr const auto& generators = tables::initnet_generators;
        static constexpr const auto& transformer3ph = tables::initnet_transformer3ph_equations;
    };

    // Mixed block 165 around the torn system 166; the block's flag word has
    // its number.
    static constexpr int kPartition = PARTITION_INIT;
    static constexpr int kMixedBlock = initBlockNumber(165);
    static constexpr int kMixedBlockFlag = kMixedBlock;
    static constexpr int kTornSystemBlock = initBlockNumber(166);

    static constexpr std::size_t kTornCount = 176;
    static constexpr std::size_t kIterationCount = 110;
    static constexpr std::size_t kDiscreteCount = 22;

    static constexpr bool kRotorRelations = true;
    static constexpr bool kSelectorsFirst = true;
    static constexpr bool kKeptJacobians = false;
    // While the model initialises, the block starts from the root of the
    // stored operating point's branch: the root that the equations reach
    // continuously from the stored power flow as the values that the
    // settings change move from the model's own (StoredBranch.cpp). The
    // branch followed from blockStart (the continuous vector at the block's
    // start): unchanged when the settings change none of those values;
    // reached with its root's iteration variables in x and its discrete
    // values in discrete; fold when it ends before the settings' values;
    // lost when it cannot be followed. Where it ends or is lost after a step
    // at least, x and discrete hold its last point and jacobian (n x n,
    // column-major) the network's Jacobian there at that point's values.
    // lambda is how far it came (1 for its root; for a fold the furthest
    // value of the continuation's parameter, from 0 at the stored values to
    // 1 at the settings' ones, along which a value that keeps its sign moves
    // by one factor a step), NaN where no step was taken; changed holds the
    // changed parameters' values at that point where lambda is a number,
    // else nothing. The model's values stay as they were.
    static constexpr bool kStoredBranch = true;
    static network::BranchEnd followStoredBranch(const double* blockStart, double* x,
                                                 double* discrete, double* jacobian, double& lambda,
                                                 std::vector<network::ChangedValue>& changed);
    // Throws a failure with kCutOffReason, after a pending error naming
    // the part's buses and ties, where a part of the network at the settings'
    // values draws power but is cut off from every source
    // (components/CutOffParts.h); does nothing otherwise (CutOffParts.cpp).
    static void refuseCutOffParts();
    static constexpr const char* kBranchEndsReason =
        "The initial network's branch of the stored operating point ends before the settings' "
        "values: the loadability limit is passed.";
    static constexpr const char* kCutOffReason =
        "The initial network has no solution at the settings' values: a part of it that draws "
        "power is cut off from every source.";
    static constexpr const char* kBranchLostWarning =
        "The initial network's branch of the stored operating point could not be followed to "
        "the settings' values: the run starts from the solvers' root.";
    static constexpr network::NetworkResiduals kResiduals = init_block166_residuals;

    // The torn steps are the continuous vector's first kTornCount rows.
    static constexpr const auto& tornRows = tables::initnet_continuous;
    static constexpr const auto& residualRows = tables::initnet_residuals;

    static constexpr bool tablesInOrder() {
        if (tables::initnet_continuous_count != kTornCount + kIterationCount) return false;
        if (tables::initnet_residuals_count != kIterationCount) return false;
        if (tables::initnet_switches_count != kDiscreteCount) return false;
        for (std::size_t i = 0; i < tables::initnet_continuous_count; ++i) {
            const auto& row = tables::initnet_continuous[i];
            if (row.position != static_cast<int>(i)) return false;
            if ((row.op[0] != '\0') != (i < kTornCount)) return false;
        }
        for (std::size_t k = 0; k < kIterationCount; ++k)
            if (tables::initnet_residuals[k].index != static_cast<int>(k)) return false;
        return true;
    }

    // The variable of continuous position p: an algebraic, a state or a
    // parameter.
    static constexpr int continuousKey(std::size_t p) {
        const auto& row = tables::initnet_continuous[p];
        if (row.alg.i >= 0) return network::variableKey(row.alg);
        if (row.state.i >= 0) return network::variableKey(row.state);
        return network::variableKey(row.param);
    }
    static double& continuousSlot(std::size_t p) {
        const auto& row = tables::initnet_continuous[p];
        if (row.alg.i >= 0) return var(row.alg);
        if (row.state.i >= 0) return var(row.state);
        return var(row.param);
    }
    static const char* iterationName(std::size_t k);

    static constexpr AlgebraicIndex switchVariable(std::size_t j) {
        return tables::initnet_switches[j].variable;
    }

    // The common subexpressions of the initial network
    // (initial/NetworkSubexpressions.h).
    static void commonSubexpressions();
    // Throws the min/max violations of the bounded voltage magnitudes among
    // the continuous vector's variables.
    static void checkSolution();
};

using Network = network::TornNetwork<Definition>;

}  // namespace initnet
}  // namespace ieee14

extern template class ieee14::network::TornNetwork<ieee14::initnet::Definition>;
