/*
 * Solves a block in which y depends on the switch s and s on y, and derives the state derivatives
 * from it. functionODE runs the block: outside discrete mode s stays frozen and only y is solved,
 * while in discrete mode continuous solves and switch updates alternate until they agree, or a
 * held value takes over. The solver callbacks take no model argument, so y and s travel through
 * the record's algebraics 0 and 1, which must be set before each solve. The including model
 * supplies the step, the start value and the parameters through switchBlockModel.
 */
#include "tests/models/common/SwitchBlockModel.h"

#include <cfloat>

#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "runtime/equations/EventRecord.h"
#include "runtime/equations/MixedSystem.h"
#include "runtime/equations/NonlinearSystem.h"
#include "runtime/equations/RelationHold.h"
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
// Not const, because fill writes the model's start value of y into entry 0. The switch starts as
// 1.
double algebraicStart[] = {0.0, 1.0};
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
    algebraicStart[0] = switchBlockModel.yStart;
    setAlgebraicTables(sim, 2,
                       {algebraicNames, algebraicDescriptions, algebraicStart, algebraicMin,
                        algebraicMax, algebraicFixed, algebraicAttributes, algebraicAliasIndex,
                        algebraicUseEquation, algebraicResultFlags});
    // Without a setter nParameters keeps the zero of the freshly allocated record.
    if (switchBlockModel.parameters != nullptr) switchBlockModel.parameters(sim);
}

// Residual of the continuous part with s fixed.
void blockResidual(const double* y, double* f, int*) {
    const SimulationData* sim = modelSimData;
    // Zero at y = u + k * s: with u = 0.3, k = 0.4 and s = 1 the root is 0.7. s is read from the
    // record, so solveContinuous has to store it there first.
    f[0] = y[0] - sim->states[0] - switchBlockModel.step(sim) * sim->algebraics[1];
}

void trappedBlockResidual(int*, const double* y, double* f, int* status) {
    callResidualTrapped(blockResidual, y, f, status);
}

const char* const blockNames[] = {"y"};

// The continuous solve of the block: the discrete value d[0] is put into s,
// the torn system is solved for y from x[0], the result comes back in x.
int solveContinuous(double* x, double* d, int64_t limit) {
    SimulationData* sim = modelSimData;
    // Constructed on the first call and reused by later ones; the initializer of recorded makes
    // recordEvents run just once for it.
    static NonlinearSystem system(1, blockNames, sim, -2, 1);
    static const bool recorded = (recordEvents(system), true);
    (void)recorded;
    // The solver works on the record's y through the pointer in variables, so x[0] goes in here as
    // the starting value and the solution is read back from the same place.
    sim->algebraics[0] = x[0];
    sim->algebraics[1] = d[0];
    double* variables[] = {&sim->algebraics[0]};
    system.set_user_data(variables);
    const int result =
        solveTornSystem(system, sim, trappedBlockResidual, solveModeOf(sim, limit), -2, 1);
    x[0] = sim->algebraics[0];
    return result;
}

// The discrete update: s from y, where discrete variables may change.
void updateDiscrete(double* x, double* d) {
    SimulationData* sim = modelSimData;
    sim->algebraics[0] = x[0];
    // Outside discrete mode s keeps its recorded value. The comparison is strict, so y = 0.5 gives
    // s = 0.
    d[0] = sim->discreteMode ? (x[0] > threshold ? 1.0 : 0.0) : sim->algebraics[1];
    sim->algebraics[1] = d[0];
}

// The switch's relation is zero crossing 0.
const DiscreteRelations relations{[](size_t) { return 0; }, [](size_t) { return "s"; }};

void evaluateMixedBlock(SimulationData* sim) {
    double x[] = {sim->algebraics[0]};
    double d[] = {sim->algebraics[1]};
    if (!sim->discreteMode) {
        // No copy back is needed here, since solveContinuous leaves y and s in the record itself.
        solveContinuous(x, d, -1);
        return;
    }
    // Static, so that a value taken at one event can still apply in later evaluations, which then
    // skip the iteration.
    static MixedEventHold hold;
    if (hold.applies(sim, 1, 1, x, d)) {
        hold.solve_held(x, d, solveContinuous);
        return;
    }
    markPendingMessages(pendingMessageList(sim));
    bool converged = false;
    // Each cycle tries the iteration with arguments 50 and 1 first and falls back to one with 1
    // and -1, so at most 26 attempts are made. Success of the first form is followed by one more
    // solve without its limit, which brings y in line with the final s.
    for (int cycle = 0; cycle < 13 && !converged; ++cycle) {
        if (iterateMixedSystem(1, 1, x, d, solveContinuous, updateDiscrete, 50, 1)) {
            solveContinuous(x, d, -1);
            converged = true;
        } else {
            converged = iterateMixedSystem(1, 1, x, d, solveContinuous, updateDiscrete, 1, -1);
        }
    }
    rollbackPendingMessages(pendingMessageList(sim));
    // Some blocks have no consistent switch value: with u = 0.7 and k = -0.4, s = 0 gives y = 0.7
    // and so s = 1, which gives y = 0.3 and so s = 0 again. take is tried only after the cycles
    // fail; if it declines too, one last update supplies the before and after values for the
    // report, and the failure is flagged in the record.
    if (!converged && !hold.take(sim, x, d, solveContinuous, updateDiscrete, relations)) {
        const double before = d[0];
        updateDiscrete(x, d);
        MixedEventHold::report_unsettled(sim, 1, &before, d, relations);
        sim->mixedNotConverged = 1;
        sim->odePartition.blockFlags[0] |= 2;
    }
    // A held value and its solution (take) come back in the vectors.
    sim->algebraics[0] = x[0];
    sim->algebraics[1] = d[0];
}

}  // namespace

SimulationData* create_simulation_data(int flags) {
    return createTestModelData(flags, fill, kTestModelPartitions);
}

int functionODE() {
    SimulationData* sim = beginFunctionODE();
    try {
        evaluateMixedBlock(sim);
    } catch (RecoverableSimulationException* e) {
        // The context names the same partition and block, -2 and 1, that the solver was created
        // with. The bare throw passes on the same exception pointer.
        e->set_context(sim->time, -2, 1);
        e->set_function_name("functionODE");
        throw;
    }
    // der(w) needs the solved y, so the block must be evaluated first.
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
        // Outside zero-crossing evaluation y is recomputed for the given time and states;
        // otherwise the y already in the record is compared with the threshold.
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
