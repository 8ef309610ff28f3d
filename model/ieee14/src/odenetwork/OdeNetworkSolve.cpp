// The network solve of mixed block 13 of the continuous equations (system
// 14), its discrete update, the transfers of the block's two vectors and the
// check of the switched voltage magnitudes.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "InstanceTables.h"
#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "VariableTables.h"
#include "model/ieee14/src/components/AlgebraicViolations.h"
#include "model/ieee14/src/components/ConstantLoads.h"
#include "model/ieee14/src/components/NetworkSparsity.h"
#include "model/ieee14/src/components/NetworkSystem.h"
#include "model/ieee14/src/odenetwork/OdeNetwork.h"
#include "model/ieee14/src/odenetwork/OdeNetworkProgram.h"
#include "model/ieee14/src/setup/ChunkFrame.h"
#include "runtime/equations/NonlinearSystem.h"
#include "runtime/equations/TornSystem.h"

namespace ieee14 {
namespace odenet {
namespace {

using tables::ode_network_switches;

// The switched voltage magnitudes must not be negative (their minimum is 0);
// with min/max checking on, the violations of one solve are thrown together,
// in table order.
void checkSwitchedVoltages() {
    AlgebraicViolations violations;
    for (const tables::ode_network_switches_row& s : ode_network_switches) {
        const double value = var(s.voltage);
        // Zero passes, and so does NaN, since a comparison with NaN is false; a value of -0.01 is
        // recorded.
        if (0.0 > value)
            violations.add(value, 0.0, std::numeric_limits<double>::max(),
                           variable_tables::algebraicsNames[s.voltage.i]);
    }
    violations.throwFound();
}

}  // namespace

void gatherContinuous(double* continuous) {
    copyFromSlots(continuous, kContinuousCount, continuousSlot);
}

void scatterContinuous(const double* continuous) {
    copyToSlots(continuous, kContinuousCount, continuousSlot);
}

void gatherDiscrete(double* discrete) {
    copyFromSlots(discrete, kDiscreteCount, discreteSlot);
}

void scatterDiscrete(const double* discrete) {
    copyToSlots(discrete, kDiscreteCount, discreteSlot);
}

// The rows of ode_network_continuous start with the kTornCount torn variables, so iteration
// variable k has its name in row kTornCount + k.
const char* const* iterationVariableNames() {
    return namesOf<kIterationCount>([](std::size_t k) {
        return variable_tables::algebraicsNames[tables::ode_network_continuous[kTornCount + k]
                                                    .variable.i];
    });
}

NonlinearSystem& networkSystem() {
    // Built on the first call and kept from then on, so modelSimData must be set by that time and
    // later solves meet the same object.
    static NonlinearSystem system(kIterationCount, iterationVariableNames(), modelSimData,
                                  PARTITION_ODE,
                                  static_cast<std::size_t>(odeBlockNumber(kTornSystemBlock)));
    // The static initialiser makes both settings run once, in this order, after the system exists;
    // later calls skip them.
    static const bool coloured = (network::useNetworkSparsity(system, kDependence),
                                  system.set_jacobian_reuse(kKeptJacobians), true);
    (void)coloured;
    return system;
}

}  // namespace odenet

void ode_block14_trapped_residuals(int*, const double* x, double* f, int* flag) {
    callResidualTrapped(ode_block14_residuals, x, f, flag);
}

// Both vectors go into the model first, because the residual function works on the model's
// variables and not on these arrays. Only the continuous one is copied back; an exception that
// leaves the block skips that copy, so the caller's array keeps its input values.
int ode_block14_solve(double* continuous, double* discrete, int64_t limit) {
    using namespace odenet;
    scatterContinuous(continuous);
    scatterDiscrete(discrete);
    int result = 0;
    runOdeBlock(kTornSystemBlock, [&] {
        const std::size_t block = static_cast<std::size_t>(odeBlockNumber(kTornSystemBlock));
        double* variables[kIterationCount];
        NonlinearSystem& system = networkSystem();
        // The pointer array lives for this call only while the system is static, so the binding
        // has to be repeated before each solve.
        bindIterationVariables(system, variables, iterationVariable);
        result = solveTornSystem(system, modelSimData, ode_block14_trapped_residuals, limit,
                                 PARTITION_ODE, block);
        // Still inside the block, so a recoverable failure thrown by the check is stamped with
        // this block's number; the solver's result is not consulted first.
        if (modelSimData->checkMinMax) checkSwitchedVoltages();
    });
    gatherContinuous(continuous);
    return result;
}

// The discrete array is output only: the switches are computed from the voltages just scattered,
// and its old contents are overwritten at the end.
void ode_block13_discrete_update(double* continuous, double* discrete) {
    using namespace odenet;
    scatterContinuous(continuous);
    runOdeBlock(kMixedBlock, [] {
        for (const tables::ode_network_switches_row& s : tables::ode_network_switches) {
            // Outside discrete mode both switches keep the values the model holds, and those are
            // gathered. The comparison is strict: a voltage equal to the threshold gives 0.0, one
            // just below it 1.0.
            if (discreteMode())
                var(s.powerSwitch) = var(s.voltage) < kLowPowerThreshold ? 1.0 : 0.0;
            if (discreteMode())
                var(s.currentSwitch) = var(s.voltage) < kLowCurrentThreshold ? 1.0 : 0.0;
        }
    });
    gatherDiscrete(discrete);
}

}  // namespace ieee14
