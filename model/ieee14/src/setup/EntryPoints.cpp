// The model's entry points and hooks, other than the record set-up, the
// bound parameters, the zero crossings and the Jacobian.
//
// The named entry points keep the memory-pool state, run their chunks in
// chain order (the next only when the previous returned true) and store their
// name in a failure that leaves them.
#include "model/ieee14/src/setup/EntryPoints.h"
#include "InstanceTables.h"
#include "Kernel/c_runtime/CheckedMath.h"
#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/ModelicaUtilities/ModelicaUtilities.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "ModelVariables.h"
#include "model/ieee14/src/setup/ChunkFrame.h"
#include "model/ieee14/src/setup/Chunks.h"
#include "model/ieee14/src/setup/ModelAccess.h"
#include "runtime/equations/Homotopy.h"
#include "runtime/equations/MinMaxChecks.h"
#include "runtime/equations/ZeroCrossings.h"

namespace ieee14 {
namespace {

// Runs the initial blocks. Both variants share the first four chunks up to block 265; from 266 on
// the cut differs, ending at 366 with the three-phase bus and at 348 without it. A false result
// makes initial_function skip the homotopy part and the step events.
bool initialFunctionChunks() {
    // Outside a template the branch not taken is still compiled, so the chunks of both variants
    // must be declared. Only those of the branch taken need a definition.
    if constexpr (kHasThreePhaseBus) {
        return runChain(initial_function_blocks_0_98, initial_function_blocks_99_164,
                        initial_function_blocks_165_166, initial_function_blocks_167_265,
                        initial_function_blocks_266_364, initial_function_blocks_365_366);
    } else {
        return runChain(initial_function_blocks_0_98, initial_function_blocks_99_164,
                        initial_function_blocks_165_166, initial_function_blocks_167_265,
                        initial_function_blocks_266_348);
    }
}

// Blocks 0 to 266 carry the same numbers in both variants, so no choice is needed here. On false,
// functionODE skips the state resets and the violation check.
bool functionOdeChunks() {
    return runChain(functionODE_blocks_0_12, functionODE_blocks_13_14, functionODE_blocks_15_113,
                    functionODE_blocks_114_212, functionODE_blocks_213_266);
}

// Continues the numbering where functionOdeChunks stops at 266. The last block is 471 with the
// three-phase bus and 465 without it.
bool functionDaeOutputChunks() {
    if constexpr (kHasThreePhaseBus) {
        return runChain(functionDAE_output_blocks_267_365, functionDAE_output_blocks_366_464,
                        functionDAE_output_blocks_465_471);
    } else {
        return runChain(functionDAE_output_blocks_267_365, functionDAE_output_blocks_366_464,
                        functionDAE_output_blocks_465_465);
    }
}

}  // namespace

// Serves as the equation callback of solveHomotopyInitialization. The numbering follows the
// variant's last initial block: 367 after 366, or 349 after 348. It has no runNamed of its own, so
// it puts no name into a failure, unlike the int entry points.
bool homotopy_equations() {
    MemoryStateGuard guard;
    if constexpr (kHasThreePhaseBus) {
        return runChain(homotopy_equations_blocks_367_466, homotopy_equations_blocks_467_565,
                        homotopy_equations_blocks_566_664, homotopy_equations_blocks_665_763,
                        homotopy_equations_blocks_764_862, homotopy_equations_blocks_863_961,
                        homotopy_equations_blocks_962_1060, homotopy_equations_blocks_1061_1083);
    } else {
        return runChain(homotopy_equations_blocks_349_448, homotopy_equations_blocks_449_547,
                        homotopy_equations_blocks_548_646, homotopy_equations_blocks_647_745,
                        homotopy_equations_blocks_746_844, homotopy_equations_blocks_845_943,
                        homotopy_equations_blocks_944_1042, homotopy_equations_blocks_1043_1053);
    }
}

// The condition's pre value is read through currentSimulationData, everything else through
// modelSimData, so both pointers must name the same record. A repeated call before the event data
// is copied again still sees the old pre value and applies the same reset once more.
void applyStateResets() {
    for (const auto& reset : tables::state_resets) {
        if (isRisingEdge(pre(reset.condition), var(reset.condition))) {
            var(reset.state) = var(reset.limit);
            // Only ever set here, never cleared, so one reset among several is enough to mark the
            // evaluation.
            modelSimData->statesReinitialized = 1;
        }
    }
}

}  // namespace ieee14

using namespace ieee14;

// The result is 0 on every normal return; failures leave as exceptions. colored_jacobian and
// zero_crossing_function ignore the return value, and the former depends on the throw to put its
// perturbed states back.
int functionODE() {
    MemoryStateGuard guard;
    SimulationData* sim = modelSimData;
    ++sim->nFunctionEvaluations;  // a failing evaluation counts too
    runNamed("functionODE", [sim] {
        input_hook();
        // This return leaves the lambda alone: a chain that stops early still ends in the normal
        // return of 0 below.
        if (!functionOdeChunks()) return;
        // A reset writes states after the chunks have run, so the derivatives in the record still
        // belong to the values before it. The violation check comes last and therefore sees the
        // reset states.
        if (discreteMode()) applyStateResets();
        collectStateViolations(sim);
    });
    return 0;
}

int functionDAE_output() {
    MemoryStateGuard guard;
    // The result of the chain is dropped. Unlike functionODE, this neither counts an evaluation
    // nor applies resets.
    runNamed("functionDAE_output", [] { functionDaeOutputChunks(); });
    return 0;
}

// No equations: event mode is on for the span of the (empty) body.
int functionDAE_output2() {
    MemoryStateGuard guard;
    runNamed("functionDAE_output2", [] {
        SimulationData* sim = modelSimData;
        // The previous mode is kept rather than assumed to be 0, so a call made in event mode
        // leaves it on.
        const int saved = sim->discreteMode;
        sim->discreteMode = 1;
        sim->discreteMode = saved;
    });
    return 0;
}

int initial_function() {
    MemoryStateGuard guard;
    runNamed("initial_function", [] {
        if (!initialFunctionChunks()) return;
        SimulationData* sim = modelSimData;
        // A reference into the record, not a copy: the solver gets its address, and the value left
        // there decides whether a later call runs the homotopy part again.
        double& lambda = homotopyLambda();
        // The homotopy part runs until lambda has reached 1 once.
        if (lambda < 1.0) {
            logMessage(sim->sink, LOG_NORMAL, LOG_NONLINEAR_SYSTEM, LOG_STARRED_TIME, sim->time,
                       "Homotopy initialization starting.");
            solveHomotopyInitialization(sim, kHomotopyVariableCount, &lambda, homotopy_residuals,
                                        homotopy_equations, homotopy_get_vars, homotopy_set_vars);
        }
        // Also reached when lambda was already 1 and the homotopy part was skipped.
        handleStepEventAtInitialization();
    });
    return 0;
}

// The model has no bound variables.
int bound_variables() {
    MemoryStateGuard guard;
    runNamed("bound_variables", [] {});
    return 0;
}

// The model has no overdetermined initial equations.
void overdetermined_initial_residuals() {
    throw TerminateSimulationException(
        "Illegal attempt to initialize simulation as if it was overdetermined.",
        EXIT_INTERNAL_ERROR);
}

// The model has no step events.
int step_event_check(SimulationData*) {
    MemoryStateGuard guard;
    return 0;
}

int step_event_handler(SimulationData*) {
    MemoryStateGuard guard;
    return 0;
}

// There is no return statement because ModelicaError does not come back to its caller.
const char* load_resource(const char*) {
    ModelicaError(
        "Unexpected use of Modelica.Utilities.Files.loadResource; no implementation has been "
        "generated due to failure to detect its use at build time.");
}

// These hooks do nothing for this model but must exist, since callers such as functionODE call
// them without a check.
void event_iteration_hook() {}
void input_hook() {}
void output_hook() {}
void init_block_states_a(SimulationData*) {}
void init_block_states_b(SimulationData*) {}
void init_block_states_c(SimulationData*) {}
void after_bound_parameters_hook() {}
void fmu_release_hook() {}

bool enter_sandbox() {
    return true;
}

// A const at namespace scope has internal linkage by default; extern makes these constants visible
// to other translation units.
extern const char* const modelDirectory = IEEE14_MODEL_DIRECTORY;
extern const int optimize_initial_values = 0;
extern const int initial_values_mode_available = 0;
