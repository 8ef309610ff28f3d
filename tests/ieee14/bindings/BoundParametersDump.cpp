// Prints every variable after bound_parameters(1), with the transformer's
// winding connection set from the command line, and the bindings' order:
//   P|A|S <name> <value as %a>     and     O <name>
// The test of both variants compares the output of the two programs.
#include <cstdio>
#include <cstdlib>

#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "model/ieee14/src/bindings/BindingPlan.h"
#include "model/ieee14/src/setup/ModelAccess.h"

int main(int argc, char** argv) {
    SimulationData* sim = createModelInstance(ALLOC_ALL, nullptr);
    if (sim == nullptr) return 1;
    setCurrentSimulationData(sim);
    set_simulation_data(sim);
    if (argc > 1) ieee14::var(ieee14::param::transformer_MT1_Connection) = std::atof(argv[1]);
    bound_parameters(1);
    for (int i = 0; i < sim->nParameters; ++i)
        std::printf("P %s %a\n", sim->parametersNames[i], sim->parameters[i]);
    for (int i = 0; i < sim->nAlgebraics; ++i)
        std::printf("A %s %a\n", sim->algebraicsNames[i], sim->algebraics[i]);
    for (int i = 0; i < sim->nStates; ++i)
        std::printf("S %s %a\n", sim->statesNames[i], sim->states[i]);
    const ieee14::bindings::BindingPlan& plan = ieee14::bindings::bindingPlan();
    for (std::size_t k = 0; k < plan.count; ++k)
        std::printf("O %s\n", sim->parametersNames[plan.order[k].target]);
    destroyModelInstance(sim, ALLOC_ALL);
    return 0;
}
