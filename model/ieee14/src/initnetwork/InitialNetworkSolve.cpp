// The network solve of mixed block 165 (system 166), its discrete update, the
// transfers of the block's two vectors and the bus-voltage check.
#include <cstddef>

#include "InstanceTables.h"
#include "Kernel/c_runtime/EquationPartition.h"
#include "ModelVariables.h"
#include "model/ieee14/src/components/AlgebraicViolations.h"
#include "model/ieee14/src/components/ConstantLoads.h"
#include "model/ieee14/src/components/NetworkSparsity.h"
#include "model/ieee14/src/components/NetworkSystem.h"
#include "model/ieee14/src/components/ThreePhaseTransformer.h"
#include "model/ieee14/src/initnetwork/InitialNetwork.h"
#include "model/ieee14/src/initnetwork/InitialNetworkProgram.h"
#include "model/ieee14/src/setup/ChunkFrame.h"
#include "runtime/equations/NonlinearSystem.h"
#include "runtime/equations/TornSystem.h"

namespace ieee14 {
namespace initnet {
namespace {

using namespace tables;

// The discrete vector: the switches $cif21 down to $cif0.
constexpr AlgebraicIndex kSwitches[kDiscreteCount] = {
    alg::cif21, alg::cif20, alg::cif19, alg::cif18, alg::cif17, alg::cif16, alg::cif15, alg::cif14,
    alg::cif13, alg::cif12, alg::cif11, alg::cif10, alg::cif9,  alg::cif8,  alg::cif7,  alg::cif6,
    alg::cif5,  alg::cif4,  alg::cif3,  alg::cif2,  alg::cif1,  alg::cif0};

// The relation of a switch: the load whose factor it switches, and whether
// that is kP (below 0.7) or kI (below 0.5).
struct SwitchRelation {
    // -1 means that no load was found, since 0 is a valid row of the load table.
    int load = -1;
    bool powerFactor = false;
};

// Compares the variable's index with both switch columns of every load. The loop does not stop at
// a match: if two rows named the same switch, the later one would win.
constexpr SwitchRelation relationOf(AlgebraicIndex s) {
    SwitchRelation relation;
    for (std::size_t i = 0; i < initnet_loads_count; ++i) {
        if (initnet_loads[i].low_kP.i == s.i) relation = {static_cast<int>(i), true};
        if (initnet_loads[i].low_kI.i == s.i) relation = {static_cast<int>(i), false};
    }
    return relation;
}

struct SwitchRelations {
    SwitchRelation of[kDiscreteCount];
};

constexpr SwitchRelations switchRelations() {
    SwitchRelations relations{};
    for (std::size_t j = 0; j < kDiscreteCount; ++j) relations.of[j] = relationOf(kSwitches[j]);
    return relations;
}

// Worked out at compile time in the order of kSwitches, so entry j belongs to position j of the
// discrete vector.
constexpr SwitchRelations kSwitchRelations = switchRelations();

constexpr bool everySwitchHasItsLoad() {
    for (const SwitchRelation& r : kSwitchRelations.of)
        if (r.load < 0) return false;
    return true;
}
// Keeps the discrete update from indexing the load table with -1, as it uses the load's row
// without a test.
static_assert(everySwitchHasItsLoad(), "a discrete value of block 165 switches no load");

double& switchSlot(std::size_t j) {
    return var(kSwitches[j]);
}

}  // namespace

void gatherContinuous(double* continuous) {
    // Copies positions 0 to 175, the torn variables, as well as 176 to 285, the iteration
    // variables.
    copyFromSlots(continuous, kContinuousCount, continuousSlot);
}

void scatterContinuous(const double* continuous) {
    copyToSlots(continuous, kContinuousCount, continuousSlot);
}

void gatherDiscrete(double* discrete) {
    copyFromSlots(discrete, kDiscreteCount, switchSlot);
}

void scatterDiscrete(const double* discrete) {
    copyToSlots(discrete, kDiscreteCount, switchSlot);
}

const char* const* iterationVariableNames() {
    return namesOf<kIterationCount>([](std::size_t k) {
        const auto& row = initnet_continuous[kTornCount + k];
        return row.alg.i >= 0 ? modelSimData->algebraicsNames[row.alg.i]
                              : modelSimData->statesNames[row.state.i];
    });
}

NonlinearSystem& networkSystem() {
    // Built on the first call and reused afterwards, so modelSimData must be set before that call.
    static NonlinearSystem system(kIterationCount, iterationVariableNames(), modelSimData,
                                  PARTITION_INIT,
                                  static_cast<std::size_t>(initBlockNumber(kTornSystemBlock)));
    // The initialiser of a local static runs once, so the sparsity is set a single time, after the
    // system exists; the comma expression only supplies a value to store.
    static const bool coloured = (network::useNetworkSparsity(system, kDependence), true);
    (void)coloured;
    return system;
}

void checkBusVoltages() {
    SimulationData* sim = modelSimData;
    AlgebraicViolations violations;
    for (std::size_t i = 0; i < kContinuousCount; ++i) {
        const int a = initnet_continuous[i].alg.i;
        if (a < 0) continue;
        const double value = sim->algebraics[a];
        const double min = sim->algebraicsMin[a], max = sim->algebraicsMax[a];
        if (value < min || value > max) violations.add(value, min, max, sim->algebraicsNames[a]);
    }
    violations.throwFound();
}

}  // namespace initnet

int init_block166_solve(double* continuous, double* discrete, int64_t mode) {
    using namespace initnet;
    // The equations read the model's variables and not these arrays, so both vectors must be in
    // the model before the solve.
    scatterContinuous(continuous);
    scatterDiscrete(discrete);
    int result = 0;
    runInitBlock(kTornSystemBlock, [&] {
        double* variables[kIterationCount];
        NonlinearSystem& system = networkSystem();
        // Ties the solver's unknown k to position 176 + k. The torn variables are not unknowns:
        // the residual function recomputes them at each evaluation.
        bindIterationVariables(system, variables, [](std::size_t k) -> double& {
            return continuousSlot(kTornCount + k);
        });
        // A selector that the three-phase functions do not define ends the
        // run before any residual is evaluated.
        checkThreePhaseSelectors();
        result = solveTornSystem(system, modelSimData, init_block166_trapped_residuals, mode,
                                 PARTITION_INIT,
                                 static_cast<std::size_t>(initBlockNumber(kTornSystemBlock)));
        // Looks at the values that the solver left in the model, and does so inside the block, so
        // that a violation is raised within its frame.
        if (modelSimData->checkMinMax) checkBusVoltages();
    });
    // Only the continuous values are handed back; the discrete vector is an input of the solve.
    gatherContinuous(continuous);
    return result;
}

void init_block165_discrete_update(double* continuous, double* discrete) {
    using namespace initnet;
    scatterContinuous(continuous);
    runInitBlock(kMixedBlock, [] {
        for (std::size_t j = 0; j < kDiscreteCount; ++j) {
            // Outside discrete mode the switches keep the values the model holds, and the final
            // copy returns those.
            if (!discreteMode()) continue;
            const SwitchRelation& r = kSwitchRelations.of[j];
            // With the limits 0.7 and 0.5, a load magnitude of 0.6 sets a kP switch to 1 and a kI
            // switch to 0. The comparison is strict, so a magnitude equal to the limit gives 0.
            const double threshold = r.powerFactor ? kLowPowerThreshold : kLowCurrentThreshold;
            var(kSwitches[j]) =
                loadMagnitude(tables::initnet_loads[r.load]) < threshold ? 1.0 : 0.0;
        }
    });
    gatherDiscrete(discrete);
}

}  // namespace ieee14
