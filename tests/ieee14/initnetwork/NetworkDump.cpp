// Evaluates the initial network's residual function once at the start values
// (with the transformer's winding connection from the command line) and
// prints its torn variables and residuals:
//   T <name> <value as %a>     and     R <index> <value as %a>
// The test of both variants compares the output of the two programs.
#include <cstdio>
#include <cstdlib>

#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "model/ieee14/src/initnetwork/InitialNetwork.h"
#include "tests/ieee14/initnetwork/NetworkInputs.h"

int main(int argc, char** argv) {
    using namespace ieee14;
    SimulationData* sim = createModelInstance(ALLOC_ALL, nullptr);
    if (sim == nullptr) return 1;
    setCurrentSimulationData(sim);
    set_simulation_data(sim);
    bound_parameters(1);
    if (argc > 1) var(param::transformer_MT1_Connection) = std::atof(argv[1]);
    network_inputs::setNetworkInputs(sim);
    sim->discreteMode = 1;
    sim->initial = 1;
    double x[initnet::Network::kIterationCount], res[initnet::Network::kIterationCount];
    for (std::size_t k = 0; k < initnet::Network::kIterationCount; ++k)
        x[k] = initnet::Network::iterationVariable(k);
    int flag = 0;
    init_block166_residuals(x, res, &flag);
    for (std::size_t i = 0; i < initnet::Network::kTornCount; ++i) {
        const auto& r = tables::initnet_continuous[i];
        const char* name = r.alg.i >= 0     ? sim->algebraicsNames[r.alg.i]
                           : r.state.i >= 0 ? sim->statesNames[r.state.i]
                                            : sim->parametersNames[r.param.i];
        std::printf("T %s %a\n", name, initnet::Network::continuousSlot(i));
    }
    for (std::size_t k = 0; k < initnet::Network::kIterationCount; ++k)
        std::printf("R %zu %a\n", k, res[k]);
    destroyModelInstance(sim, ALLOC_ALL);
    return 0;
}
