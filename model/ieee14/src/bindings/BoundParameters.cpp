// bound_parameters: every bound parameter from its binding, in dependency
// order, then on request the start values taken from parameters.
#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "model/ieee14/src/bindings/BindingPlan.h"
#include "model/ieee14/src/bindings/StartValues.h"
#include "model/ieee14/src/setup/ModelData.h"

int bound_parameters(int setStartValues) {
    using namespace ieee14::bindings;
    try {
        // The transformer coefficients take their rows from the pools; a failure
        // leaves the pools to the caller.
        const MemoryState pools = getMemoryState();
        if (constant_equations()) {
            const BindingPlan& plan = bindingPlan();
            const unsigned char* useEquation = currentSimulationData->parametersUseEquation;
            double* parameters = modelSimData->parameters;
            for (std::size_t k = 0; k < plan.count; ++k) {
                const PlannedBinding& b = plan.order[k];
                if (useEquation[b.target]) parameters[b.target] = evaluate(b);
            }
            checkBranchImpedances();
            checkInertias();
            if (setStartValues) assignStartValues();
        }
        restoreMemoryState(pools);
    } catch (RecoverableSimulationException* e) {
        e->set_function_name("bound_parameters");
        throw;
    } catch (TerminateSimulationException& e) {
        e.set_function_name("bound_parameters");
        throw;
    }
    return 0;
}
