// The initial network's system, instantiated over its definition, and the
// parts of the definition that read the simulation data.
#include "model/ieee14/src/initnetwork/InitialNetwork.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "InstanceTables.h"
#include "model/ieee14/src/components/AlgebraicViolations.h"
#include "model/ieee14/src/components/TornNetworkMembers.h"
#include "model/ieee14/src/initial/NetworkSubexpressions.h"
#include "runtime/equations/TentativeEvaluations.h"

template class ieee14::network::TornNetwork<ieee14::initnet::Definition>;

namespace ieee14::initnet {

namespace {

// A bus voltage magnitude at a root of the initial network that differs from
// the stored power flow's by more than this is on another branch. Over 310
// parameter studies (every load x0.5 to x2.5, every branch's X x0.1 to x10
// and R x10) the roots on the stored operating point's branch differ by
// 0.25 pu at most (bus 3's load x2.5); the collapsed roots that the solvers
// reached by 0.58 pu and more.
constexpr double kFarFromStoredPowerFlow = 0.4;

// A bus: its voltage's parts and the stored power flow's magnitude.
struct StoredBus {
    int vr, vi, magnitude;
};

int indexOf(const char* const* names, int count, const std::string& name) {
    for (int i = 0; i < count; ++i)
        if (name == names[i]) return i;
    return -1;
}

// Every bus of the stored power flow whose voltage the model holds.
const std::vector<StoredBus>& storedBuses() {
    static const std::vector<StoredBus> buses = [] {
        const SimulationData* sim = modelSimData;
        const char* const prefix = "pf.powerflow.bus.V";
        const std::size_t length = std::strlen(prefix);
        std::vector<StoredBus> found;
        for (int p = 0; p < sim->nParameters; ++p) {
            if (std::strncmp(sim->parametersNames[p], prefix, length) != 0) continue;
            const std::string bus = sim->parametersNames[p] + length;
            const int vr = indexOf(sim->algebraicsNames, sim->nAlgebraics, bus + ".p.vr");
            const int vi = indexOf(sim->algebraicsNames, sim->nAlgebraics, bus + ".p.vi");
            if (vr >= 0 && vi >= 0) found.push_back({vr, vi, p});
        }
        return found;
    }();
    return buses;
}

}  // namespace

// Evaluates the network at x (leaving the model as it was) and compares
// its bus voltage magnitudes with the stored ones. A root at which the
// network cannot be evaluated is left to the solvers' own tests.
bool Definition::nearStoredPowerFlow(const double* x) {
    SimulationData* sim = modelSimData;
    const std::vector<StoredBus>& buses = storedBuses();
    double saved[Network::kContinuousCount];
    for (std::size_t p = 0; p < Network::kContinuousCount; ++p) saved[p] = continuousSlot(p);
    double f[kIterationCount];
    int n = static_cast<int>(kIterationCount);
    int status = 1;
    {
        TentativeEvaluations tentative;
        init_block166_trapped_residuals(&n, x, f, &status);
        tentative.discard();
    }
    bool near = true;
    if (status >= 0) {
        for (const StoredBus& b : buses) {
            const double v = std::hypot(sim->algebraics[b.vr], sim->algebraics[b.vi]);
            if (!(std::fabs(v - sim->parameters[b.magnitude]) <= kFarFromStoredPowerFlow))
                near = false;
        }
    }
    for (std::size_t p = 0; p < Network::kContinuousCount; ++p) continuousSlot(p) = saved[p];
    return near;
}

const char* Definition::iterationName(std::size_t k) {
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
        if (a < 0) continue;
        const double value = sim->algebraics[a];
        const double min = sim->algebraicsMin[a], max = sim->algebraicsMax[a];
        if (value < min || value > max) violations.add(value, min, max, sim->algebraicsNames[a]);
    }
    violations.throwFound();
}

}  // namespace ieee14::initnet
