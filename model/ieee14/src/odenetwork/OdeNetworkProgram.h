// The order of evaluation of the ODE network's residual function (system 14
// of the continuous equations), read from the data at compile time: every
// torn step (data/tables/odenet_torn.csv, in the order of the continuous
// vector's positions 0 to 148) and every residual
// (data/tables/odenet_residuals.csv) names its equation by an operation text
// and the instance it belongs to, resolved by the shared program of the
// network equations (components/NetworkProgram.h); an unknown operation or
// instance, a table out of order or a torn step whose target is not the
// variable of its position stops the build.
#pragma once

#include <cstddef>

#include "InstanceTables.h"
#include "model/ieee14/src/components/NetworkProgram.h"
#include "model/ieee14/src/components/NetworkSparsity.h"
#include "model/ieee14/src/odenetwork/OdeNetwork.h"

namespace ieee14::odenet {

// The relation memories of the two-winding transformers' nominal-voltage
// tests, one per place that evaluates one.
inline constexpr int kHeldRelationCount = 56;

// The ODE network's tables.
struct Tables : network::SharedTables {
    static constexpr const auto& loads = tables::odenet_loads;
    static constexpr const auto& balances = tables::odenet_balances;
    static constexpr const auto& transformers = tables::odenet_transformers;
    static constexpr const auto& generators = tables::odenet_generators;
    static constexpr const auto& transformer3ph = tables::odenet_transformer3ph_equations;
};

using network::Op;
using network::Step;
using Program = network::Program<kTornCount, kIterationCount>;

// Positions and indices in order, and every torn step writing the variable
// of its position of the continuous vector.
constexpr bool tablesInOrder() {
    if (tables::odenet_torn_count != kTornCount) return false;
    if (tables::odenet_residuals_count != kIterationCount) return false;
    for (std::size_t i = 0; i < kTornCount; ++i) {
        const auto& row = tables::odenet_torn[i];
        if (row.position != static_cast<int>(i)) return false;
        if (row.target.i != tables::ode_network_continuous[i].variable.i) return false;
    }
    for (std::size_t k = 0; k < kIterationCount; ++k)
        if (tables::odenet_residuals[k].index != static_cast<int>(k)) return false;
    return true;
}

static_assert(tablesInOrder(), "the ODE network's tables are out of order");

// Each load's switches are those that the mixed block decides from the
// load's magnitude.
constexpr bool loadsSwitchedByTheirMagnitudes() {
    if (tables::odenet_loads_count != kSwitchedVoltageCount) return false;
    for (const auto& load : tables::odenet_loads) {
        bool found = false;
        for (const auto& s : tables::ode_network_switches)
            found = found || (s.voltage.i == load.v.i && s.powerSwitch.i == load.low_kP.i &&
                              s.currentSwitch.i == load.low_kI.i);
        if (!found) return false;
    }
    return true;
}
static_assert(loadsSwitchedByTheirMagnitudes(),
              "odenet_loads.csv and ode_network_switches.csv disagree");

inline constexpr Program kProgram = network::compileProgram<Tables, kTornCount, kIterationCount>(
    tables::odenet_torn, tables::odenet_residuals);

static_assert(network::isValid(kProgram, kHeldRelationCount),
              "an operation or instance of the ODE network is unknown");

constexpr bool usesNoRotorRelation(const Program& program) {
    for (const Step& s : program.torn)
        if (network::isRotorRelation(s.op)) return false;
    for (const Step& s : program.residuals)
        if (network::isRotorRelation(s.op)) return false;
    return true;
}
static_assert(usesNoRotorRelation(kProgram),
              "the ODE network reads the rotor states as known values");

// Which iteration variables each torn variable and residual depends on, from
// what the equations read; every equation reads only torn variables computed
// before it, and every torn variable is read by a later equation.
constexpr int continuousKey(std::size_t position) {
    return network::variableKey(tables::ode_network_continuous[position].variable);
}
// Every operation of the ODE network is a shared one.
inline constexpr auto kOwnReads = [](const Step&, auto&) { return false; };
inline constexpr network::NetworkDependence<kTornCount, kIterationCount> kDependence =
    network::networkDependence<Tables>(kProgram, continuousKey, kOwnReads);
static_assert(kDependence.staleRead < 0,
              "an equation of the ODE network reads a later torn variable");
static_assert(kDependence.unread < 0, "a torn variable of the ODE network is read by no equation");

// The relation memories (false at program start, never reset by the model).
bool* heldRelations();

// One torn step or one residual of the residual function, by its position
// (tests run them one at a time).
void evaluateTornStep(int position);
double evaluateResidual(int index);

}  // namespace ieee14::odenet
