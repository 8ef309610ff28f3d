// The order of evaluation of the initial network's residual function, read
// from the data at compile time: every torn step (the continuous vector's
// positions 0 to 175, data/tables/initnet_continuous.csv) and every residual
// (data/tables/initnet_residuals.csv) names its equation by an operation text
// and the instance it belongs to, resolved by the shared program of the
// network equations (components/NetworkProgram.h); an unknown operation or
// instance stops the build.
#pragma once

#include <cstddef>

#include "InstanceTables.h"
#include "model/ieee14/src/components/NetworkProgram.h"
#include "model/ieee14/src/components/NetworkSparsity.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14::initnet {

constexpr std::size_t kIterationCount = 110;
constexpr std::size_t kTornCount = 176;
constexpr std::size_t kContinuousCount = kTornCount + kIterationCount;
constexpr std::size_t kDiscreteCount = 22;
constexpr int kHeldRelationCount = 56;

// The blocks of the initialisation partition, by their gridsim numbers: the
// mixed block (whose flag word has its number) around the torn system.
constexpr int kMixedBlock = 165;
constexpr int kTornSystemBlock = 166;

// The initial network's tables.
struct Tables : network::SharedTables {
    static constexpr const auto& loads = tables::initnet_loads;
    static constexpr const auto& balances = tables::initnet_balances;
    static constexpr const auto& transformers = tables::initnet_transformers;
    static constexpr const auto& generators = tables::initnet_generators;
    static constexpr const auto& transformer3ph = tables::initnet_transformer3ph_equations;
};

using network::Op;
using network::Step;
using Program = network::Program<kTornCount, kIterationCount>;

// The layout of the tables the program is read from.
constexpr bool tablesInOrder() {
    if (tables::initnet_continuous_count != kContinuousCount) return false;
    if (tables::initnet_residuals_count != kIterationCount) return false;
    for (std::size_t i = 0; i < kContinuousCount; ++i) {
        const auto& row = tables::initnet_continuous[i];
        if (row.position != static_cast<int>(i)) return false;
        if ((row.op[0] != '\0') != (i < kTornCount)) return false;
    }
    for (std::size_t k = 0; k < kIterationCount; ++k)
        if (tables::initnet_residuals[k].index != static_cast<int>(k)) return false;
    return true;
}

static_assert(tablesInOrder(), "the initial network's tables are out of order");

inline constexpr Program kProgram = network::compileProgram<Tables, kTornCount, kIterationCount>(
    tables::initnet_continuous, tables::initnet_residuals);

static_assert(network::isValid(kProgram, kHeldRelationCount),
              "an operation or instance of the initial network is unknown");

// Which iteration variables each torn variable and residual depends on, from
// what the equations read (the generators' rotor relations are this
// network's own); every equation reads only torn variables computed before
// it, and every torn variable is read by a later equation.
constexpr int continuousKey(std::size_t position) {
    const auto& row = tables::initnet_continuous[position];
    if (row.alg.i >= 0) return network::variableKey(row.alg);
    if (row.state.i >= 0) return network::variableKey(row.state);
    return network::variableKey(row.param);
}
// The reads of the rotor relations, this network's own operations.
inline constexpr auto kOwnReads = [](const Step& s, auto& emit) {
    return network::isRotorRelation(s.op) &&
           network::rotorRelationReads(s.op, tables::initnet_generators[s.row], emit);
};
inline constexpr network::NetworkDependence<kTornCount, kIterationCount> kDependence =
    network::networkDependence<Tables>(kProgram, continuousKey, kOwnReads);
static_assert(kDependence.staleRead < 0,
              "an equation of the initial network reads a later torn variable");
static_assert(kDependence.unread < 0,
              "a torn variable of the initial network is read by no equation");

// The variable of a position of the continuous vector.
inline double& continuousSlot(std::size_t position) {
    const auto& row = tables::initnet_continuous[position];
    if (row.alg.i >= 0) return var(row.alg);
    if (row.state.i >= 0) return var(row.state);
    return var(row.param);
}

}  // namespace ieee14::initnet
