// A model with an algebraic loop: the algebraic variable y solves
//   y^3 + y = x^3 + x
// (one real root, y = x), and the states follow der(x) = -y, der(z) = y from
// x(0) = 1, z(0) = 0. Analytic solution: x = exp(-t), z = 1 - exp(-t).
// The loop is solved as a torn nonlinear system, the way generated code
// solves its network systems: a static NonlinearSystem, the trapped residual
// and the retry loop with the proximity test.
#include <cfloat>

#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "runtime/equations/EventRecord.h"
#include "runtime/equations/NonlinearSystem.h"
#include "runtime/equations/TornSystem.h"
#include "tests/models/common/TestModelCommon.h"

namespace {

const char* const stateNames[] = {"x", "z"};
const char* const derivativeNames[] = {"der(x)", "der(z)"};
const char* const stateDescriptions[] = {"decaying state", "integral of y"};
const char* const derivativeDescriptions[] = {"der(decaying state)", "der(integral of y)"};

const char* const algebraicNames[] = {"y"};
const char* const algebraicDescriptions[] = {"solution of the algebraic loop"};
const double algebraicStart[] = {0.5};
const double algebraicMin[] = {-DBL_MAX};
const double algebraicMax[] = {DBL_MAX};
const unsigned char algebraicFixed[] = {0};
const int32_t algebraicAttributes[] = {0};
const int64_t algebraicAliasIndex[] = {0};
unsigned char algebraicUseEquation[] = {1};
int32_t algebraicResultFlags[] = {1};

void fill(SimulationData* sim) {
    sim->modelName = modelName;
    setTwoStateTables(sim,
                      {stateNames, derivativeNames, stateDescriptions, derivativeDescriptions});
    setAlgebraicTables(sim, 1,
                       {algebraicNames, algebraicDescriptions, algebraicStart, algebraicMin,
                        algebraicMax, algebraicFixed, algebraicAttributes, algebraicAliasIndex,
                        algebraicUseEquation, algebraicResultFlags});
}

// Residual of the loop; the iterate x[0] is the candidate for y.
void loopResidual(int*, const double* y, double* f, int*) {
    const double x = modelSimData->states[0];
    f[0] = y[0] * y[0] * y[0] + y[0] - (x * x * x + x);
}

void trappedLoopResidual(int* n, const double* y, double* f, int* status) {
    callResidualTrapped([n](const double* a, double* b, int* s) { loopResidual(n, a, b, s); }, y, f,
                        status);
}

// The torn-system solve of one partition's block.
int solveLoop(NonlinearSystem& system, SimulationData* sim, int32_t partition, size_t block) {
    double* variables[] = {&sim->algebraics[0]};
    const double lower[] = {-DBL_MAX};
    const double upper[] = {DBL_MAX};
    system.set_user_data(variables);
    system.set_bounds(lower, upper);
    return solveTornSystem(system, sim, trappedLoopResidual, solveModeOf(sim, -1), partition,
                           block);
}

const char* const loopNames[] = {"y"};

}  // namespace

const char* const modelName = "algebraic_loop";

SimulationData* create_simulation_data(int flags) {
    return createTestModelData(flags, fill, kTestModelPartitions);
}

int functionODE() {
    SimulationData* sim = beginFunctionODE();
    static NonlinearSystem system(1, loopNames, sim, -2, 1);
    static const bool recorded = (recordEvents(system), true);
    (void)recorded;
    try {
        solveLoop(system, sim, -2, 1);
    } catch (RecoverableSimulationException* e) {
        e->set_context(sim->time, -2, 1);
        e->set_function_name("functionODE");
        throw;
    }
    sim->statesDerivatives[0] = -sim->algebraics[0];
    sim->statesDerivatives[1] = sim->algebraics[0];
    return 0;
}

int initial_function() {
    SimulationData* sim = modelSimData;
    static NonlinearSystem system(1, loopNames, sim, -3, 1);
    static const bool recorded = (recordEvents(system), true);
    (void)recorded;
    solveLoop(system, sim, -3, 1);
    return 0;
}
