// A model with a mixed discrete/continuous block. The continuous unknown y
// and the discrete switch s depend on each other:
//   y = u + 0.1 * s  (solved as a torn nonlinear system)
//   s = if y > 0.5 then 1 else 0
// with the states der(u) = -1, der(w) = y from u(0) = 1, w(0) = 0. While u
// decreases, s stays 1 until y = u + 0.1 crosses 0.5 (u = 0.4, t = 0.6); the
// zero crossing of y > 0.5 makes the event, at which the block settles on
// s = 0, y = u. So y = 1.1 - t before t = 0.6 and 1 - t after it.
#include <cfloat>

#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "runtime/equations/MixedSystem.h"
#include "runtime/equations/NonlinearSystem.h"
#include "runtime/equations/TornSystem.h"
#include "runtime/equations/ZeroCrossings.h"
#include "tests/models/common/TestModelCommon.h"

namespace {

const char* const stateNames[] = {"u", "w"};
const char* const derivativeNames[] = {"der(u)", "der(w)"};
const char* const stateDescriptions[] = {"ramp", "integral of y"};
const char* const derivativeDescriptions[] = {"der(ramp)", "der(integral of y)"};

// Algebraic 0: y (continuous), algebraic 1: s (discrete).
const char* const algebraicNames[] = {"y", "s"};
const char* const algebraicDescriptions[] = {"continuous unknown", "switch y > 0.5"};
const double algebraicStart[] = {1.1, 1.0};
const double algebraicMin[] = {-DBL_MAX, -DBL_MAX};
const double algebraicMax[] = {DBL_MAX, DBL_MAX};
const unsigned char algebraicFixed[] = {0, 0};
const int32_t algebraicAttributes[] = {0, 0x08};
const int64_t algebraicAliasIndex[] = {0, 0};
unsigned char algebraicUseEquation[] = {1, 1};
int32_t algebraicResultFlags[] = {1, 1};

constexpr double threshold = 0.5;

void fill(SimulationData* sim) {
    sim->nZeroCrossings = 1;
    sim->modelName = modelName;
    setTwoStateTables(sim,
                      {stateNames, derivativeNames, stateDescriptions, derivativeDescriptions});
    setAlgebraicTables(sim, 2,
                       {algebraicNames, algebraicDescriptions, algebraicStart, algebraicMin,
                        algebraicMax, algebraicFixed, algebraicAttributes, algebraicAliasIndex,
                        algebraicUseEquation, algebraicResultFlags});
}

// Residual of the continuous part with s fixed.
void blockResidual(const double* y, double* f, int*) {
    const SimulationData* sim = modelSimData;
    f[0] = y[0] - sim->states[0] - 0.1 * sim->algebraics[1];
}

void trappedBlockResidual(int*, const double* y, double* f, int* status) {
    callResidualTrapped(blockResidual, y, f, status);
}

const char* const blockNames[] = {"y"};

// The continuous solve of the block: the discrete value d[0] is put into s,
// the torn system is solved for y from x[0], the result comes back in x.
int solveContinuous(double* x, double* d, int64_t limit) {
    SimulationData* sim = modelSimData;
    static NonlinearSystem system(1, blockNames, sim, -2, 1);
    sim->algebraics[0] = x[0];
    sim->algebraics[1] = d[0];
    double* variables[] = {&sim->algebraics[0]};
    system.set_user_data(variables);
    const int result = solveTornSystem(system, sim, trappedBlockResidual, limit, -2, 1);
    x[0] = sim->algebraics[0];
    return result;
}

// The discrete update: s from y, where discrete variables may change.
void updateDiscrete(double* x, double* d) {
    SimulationData* sim = modelSimData;
    sim->algebraics[0] = x[0];
    d[0] = sim->discreteMode ? (x[0] > threshold ? 1.0 : 0.0) : sim->algebraics[1];
    sim->algebraics[1] = d[0];
}

void evaluateMixedBlock(SimulationData* sim) {
    double x[] = {sim->algebraics[0]};
    double d[] = {sim->algebraics[1]};
    if (!sim->discreteMode) {
        solveContinuous(x, d, -1);
        return;
    }
    markPendingMessages(pendingMessageList(sim));
    bool converged = false;
    for (int cycle = 0; cycle < 13 && !converged; ++cycle) {
        if (iterateMixedSystem(1, 1, x, d, solveContinuous, updateDiscrete, 50, 1)) {
            solveContinuous(x, d, -1);
            converged = true;
        } else {
            converged = iterateMixedSystem(1, 1, x, d, solveContinuous, updateDiscrete, 1, -1);
        }
    }
    rollbackPendingMessages(pendingMessageList(sim));
    if (!converged) {
        updateDiscrete(x, d);
        sim->mixedNotConverged = 1;
        sim->odePartition.blockFlags[0] |= 2;
    }
}

}  // namespace

const char* const modelName = "mixed_block";

SimulationData* create_simulation_data(int flags) {
    return createTestModelData(flags, fill, kTestModelPartitions);
}

int functionODE() {
    SimulationData* sim = beginFunctionODE();
    try {
        evaluateMixedBlock(sim);
    } catch (RecoverableSimulationException* e) {
        e->set_context(sim->time, -2, 1);
        e->set_function_name("functionODE");
        throw;
    }
    sim->statesDerivatives[0] = -1.0;
    sim->statesDerivatives[1] = sim->algebraics[0];
    return 0;
}

int initial_function() {
    return functionODE();
}

// Zero crossing 0: the relation y > 0.5.
void zero_crossing_function(const double* t, double* x, double* out) {
    evaluateZeroCrossingsAt(t, x, [out](SimulationData* sim) {
        if (!sim->zeroCrossingEvaluation) {
            functionODE();
        } else {
            setBooleanZeroCrossing(sim, 0, true, sim->algebraics[0] - threshold);
        }
        out[0] =
            relationZeroCrossing(sim, sim->algebraics[0], threshold) - sim->zeroCrossingValues[0];
    });
}

const char* zero_crossing_description(int i) {
    return i == 0 ? "y > 0.5" : "Unknown zero crossing";
}
