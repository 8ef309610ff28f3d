// The network of the continuous equations: the torn nonlinear system of the
// ODE partition inside its mixed block (components/TornNetwork.h), defined by
// its tables: the continuous vector (data/tables/ode_network_continuous.csv),
// the torn steps (odenet_torn.csv), the residuals (odenet_residuals.csv), the
// switched voltage magnitudes with their two switches each
// (ode_network_switches.csv, the discrete vector two per row) and its
// component tables. The generators' terminal equations read the
// sub-transient fluxes and the rotor angle's cosine and sine that the
// continuous equations computed from the machine states before the solve.
#pragma once

#include <cstddef>
#include <cstdint>

#include "InstanceTables.h"
#include "Kernel/c_runtime/EquationPartition.h"
#include "ModelVariables.h"
#include "model/ieee14/src/components/TornNetwork.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14 {

// The entry points of the ODE network, each the network system's function of
// the same role (TornNetwork.h): the residual function of the torn system,
// the solvers' residual callback, the network solve (limit -1 a full solve, 1
// one attempt of one iteration) and the mixed block's discrete update.
void ode_block14_residuals(const double* x, double* f, int* flag);
void ode_block14_trapped_residuals(int* n, const double* x, double* f, int* flag);
int ode_block14_solve(double* continuous, double* discrete, int64_t limit);
void ode_block13_discrete_update(double* continuous, double* discrete);

namespace odenet {

inline constexpr std::size_t kSwitchedVoltageCount = 11;

struct Definition {
    struct Tables : network::SharedTables {
        static constexpr const auto& loads = tables::odenet_loads;
        static constexpr const auto& balances = tables::odenet_balances;
        static constexpr const auto& transformers = tables::odenet_transformers;
        static constexpr const auto& generators = tables::odenet_generators;
        static constexpr const auto& transformer3ph = tables::odenet_transformer3ph_equations;
    };

    // Mixed block 13 with its flag word around the torn system 14.
    static constexpr int kPartition = PARTITION_ODE;
    static constexpr int kMixedBlock = odeBlockNumber(13);
    static constexpr int kMixedBlockFlag = 26;
    static constexpr int kTornSystemBlock = odeBlockNumber(14);

    static constexpr std::size_t kTornCount = 149;
    static constexpr std::size_t kIterationCount = 102;
    static constexpr std::size_t kDiscreteCount = 2 * kSwitchedVoltageCount;

    static constexpr bool kRotorRelations = false;
    static constexpr bool kSelectorsFirst = false;
    // The network, solved at every evaluation of the continuous equations
    // from the last solution, first takes Newton steps with a kept Jacobian.
    // Its solutions lie within the solve's tolerance of the solvers' own, but
    // an adaptive integrator then takes other steps: over the default run
    // with DASSL gridsim's bus voltages stay within 6.3e-6 of the run with the
    // solvers' own solves, gridsim-base's within 1.07e-5. That is the size of
    // DASSL's own error there: runs with either scheme lie about 1.2e-5 from
    // one at tolerance 1e-10, the kept one no further than the other, so both
    // programs take the kept steps.
    static constexpr bool kKeptJacobians = true;
    static constexpr bool kStoredBranch = false;
    static constexpr network::NetworkResiduals kResiduals = ode_block14_residuals;

    static constexpr const auto& tornRows = tables::odenet_torn;
    static constexpr const auto& residualRows = tables::odenet_residuals;

    // Positions and indices in order, every torn step writing the variable of
    // its position of the continuous vector, and each load's switches those
    // that the mixed block decides from the load's magnitude.
    static constexpr bool tablesInOrder() {
        if (tables::ode_network_continuous_count != kTornCount + kIterationCount) return false;
        if (tables::ode_network_switches_count != kSwitchedVoltageCount) return false;
        if (tables::odenet_torn_count != kTornCount) return false;
        if (tables::odenet_residuals_count != kIterationCount) return false;
        for (std::size_t i = 0; i < kTornCount; ++i) {
            const auto& row = tables::odenet_torn[i];
            if (row.position != static_cast<int>(i)) return false;
            if (row.target.i != tables::ode_network_continuous[i].variable.i) return false;
        }
        for (std::size_t k = 0; k < kIterationCount; ++k)
            if (tables::odenet_residuals[k].index != static_cast<int>(k)) return false;
        if (tables::odenet_loads_count != kSwitchedVoltageCount) return false;
        for (const auto& load : tables::odenet_loads) {
            bool found = false;
            for (const auto& s : tables::ode_network_switches)
                found = found || (s.voltage.i == load.v.i && s.powerSwitch.i == load.low_kP.i &&
                                  s.currentSwitch.i == load.low_kI.i);
            if (!found) return false;
        }
        return true;
    }

    static constexpr int continuousKey(std::size_t p) {
        return network::variableKey(tables::ode_network_continuous[p].variable);
    }
    static double& continuousSlot(std::size_t p) {
        return var(tables::ode_network_continuous[p].variable);
    }
    static const char* iterationName(std::size_t k);

    // The kP switch (below 0.7) of voltage j / 2 for even j, its kI switch
    // (below 0.5) for odd j.
    static constexpr AlgebraicIndex switchVariable(std::size_t j) {
        const auto& s = tables::ode_network_switches[j / 2];
        return j % 2 == 0 ? s.powerSwitch : s.currentSwitch;
    }

    // The common subexpressions that the network system reads
    // (ode_network_subexpressions).
    static void commonSubexpressions();
    // The switched voltage magnitudes must not be negative (their minimum is
    // 0); the violations of one solve are thrown together, in table order.
    static void checkSolution();
};

using Network = network::TornNetwork<Definition>;

}  // namespace odenet
}  // namespace ieee14

extern template class ieee14::network::TornNetwork<ieee14::odenet::Definition>;
