// The initial network's system, instantiated over its definition, and the
// parts of the definition that read the simulation data.
#include "model/ieee14/src/initnetwork/InitialNetwork.h"

#include <cstddef>

#include "InstanceTables.h"
#include "model/ieee14/src/components/AlgebraicViolations.h"
#include "model/ieee14/src/components/InitialRootTests.h"
#include "model/ieee14/src/components/TornNetworkMembers.h"
#include "model/ieee14/src/initial/NetworkSubexpressions.h"

// Matches the extern template declaration in the header: the system's members are generated here,
// and other units that include the header link to them.
template class ieee14::network::TornNetwork<ieee14::initnet::Definition>;

namespace ieee14::initnet {

const char* Definition::iterationName(std::size_t k) {
    // Iteration variables follow the torn ones in the continuous vector, so k = 0 is row 176. A
    // row here must name an algebraic or a state, as a parameter has no branch.
    const auto& row = tables::initnet_continuous[kTornCount + k];
    return row.alg.i >= 0 ? modelSimData->algebraicsNames[row.alg.i]
                          : modelSimData->statesNames[row.state.i];
}

void Definition::commonSubexpressions() {
    initialNetworkCommonSubexpressions();
}

void Definition::checkSolution() {
    SimulationData* sim = modelSimData;
    AlgebraicViolations violations;
    for (std::size_t i = 0; i < Network::kContinuousCount; ++i) {
        const int a = tables::initnet_continuous[i].alg.i;
        // States and parameters have a negative algebraic index and are not checked.
        if (a < 0) continue;
        const double value = sim->algebraics[a];
        const double min = sim->algebraicsMin[a], max = sim->algebraicsMax[a];
        if (value < min || value > max) violations.add(value, min, max, sim->algebraicsNames[a]);
    }
    // Thrown after the loop, so that one failure carries every violation found.
    violations.throwFound();
}

}  // namespace ieee14::initnet
