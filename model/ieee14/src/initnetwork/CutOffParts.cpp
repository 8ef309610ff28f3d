// The initial network's refusal of a part that draws power but that no
// source feeds (components/CutOffParts.h): its buses and single-phase
// branches (branch_impedances.csv), its generators and its constant loads, at
// the settings' values.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "InstanceTables.h"
#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "VariableTables.h"
#include "model/ieee14/src/components/ConstantLoads.h"
#include "model/ieee14/src/components/CutOffParts.h"
#include "model/ieee14/src/initnetwork/InitialNetwork.h"

namespace ieee14::initnet {

namespace {

// The network's buses, each by the variable of its voltage's real part, and
// the graph over them.
struct Buses {
    std::vector<int> voltages;
    network::PartGraph graph;

    std::size_t node(int vr) {
        for (std::size_t k = 0; k < voltages.size(); ++k)
            if (voltages[k] == vr) return k;
        voltages.push_back(vr);
        graph.source.push_back(false);
        graph.demand.push_back(0.0);
        return voltages.size() - 1;
    }
    // The bus's name: its voltage's without ".p.vr".
    std::string name(std::size_t k) const {
        std::string text = variable_tables::algebraicsNames[voltages[k]];
        const std::string pin = ".p.vr";
        if (text.size() > pin.size() &&
            text.compare(text.size() - pin.size(), pin.size(), pin) == 0)
            text.resize(text.size() - pin.size());
        return text;
    }
};

Buses networkBuses() {
    Buses buses;
    // The buses in the order of their variables, each named once.
    std::vector<int> order;
    for (const tables::branch_impedances_row& b : tables::branch_impedances)
        order.insert(order.end(), {b.p_vr.i, b.n_vr.i});
    for (const auto& g : Definition::Tables::generators) order.push_back(g.bus_vr.i);
    for (const auto& load : Definition::Tables::loads) order.push_back(load.vr.i);
    std::sort(order.begin(), order.end());
    for (int vr : order) buses.node(vr);
    for (const tables::branch_impedances_row& b : tables::branch_impedances) {
        const std::size_t p = buses.node(b.p_vr.i), n = buses.node(b.n_vr.i);
        buses.graph.branches.push_back({p, n, 1.0 / std::hypot(var(b.R), var(b.X))});
    }
    for (const auto& g : Definition::Tables::generators)
        buses.graph.source[buses.node(g.bus_vr.i)] = true;
    for (const auto& load : Definition::Tables::loads)
        buses.graph.demand[buses.node(load.vr.i)] += loadNominalDemand(load);
    return buses;
}

}  // namespace

void Definition::refuseCutOffParts() {
    Buses buses = networkBuses();
    const std::vector<network::CutOffPart> parts = network::cutOffParts(buses.graph);
    if (parts.empty()) return;
    const SimulationData* sim = modelSimData;
    for (const network::CutOffPart& part : parts) {
        std::string names, ties;
        for (std::size_t k : part.nodes) names += (names.empty() ? "" : ", ") + buses.name(k);
        for (std::size_t b : part.ties)
            ties += (ties.empty() ? "" : ", ") + std::string(tables::branch_impedances[b].name);
        appendPendingMessage(
            pendingMessageList(sim), LOG_ERROR, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim->time,
            "[%s:%d] Cut off from every source: %s. Their loads draw %g pu at "
            "their nominal voltage, and their ties to the rest of the network "
            "(%s) carry %g pu with 1 pu across them, less than %g %% of that.",
            partitionName(kPartition), kTornSystemBlock, names.c_str(), part.demand, ties.c_str(),
            part.tieAdmittance, 100.0 * network::kCutOffShare);
    }
    throw new NonlinearSystemSimulationException(
        kPartition, static_cast<std::size_t>(kTornSystemBlock), sim->time, kCutOffReason);
}

}  // namespace ieee14::initnet
