// The model's 62 zero-crossing relations and its (empty) step events.
//
// Every relation is evaluated as x < c, strict: a relation written a < b has
// x = a, c = b; one written a > b has x = b, c = a. Its value is the
// continuous relation value less the side recorded at the last event
// evaluation (zeroCrossingValues), so a negative value means the relation
// holds.
#include <array>
#include <cstddef>

#include "InstanceTables.h"
#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "ModelVariables.h"
#include "model/ieee14/src/setup/ChunkFrame.h"
#include "model/ieee14/src/setup/ModelAccess.h"
#include "model/ieee14/src/setup/ZeroCrossingRelations.h"
#include "runtime/equations/ZeroCrossings.h"

namespace ieee14 {
namespace {

// The relation texts by index, gathered from the three relation tables.
constexpr std::array<const char*, kZeroCrossingCount> relationTexts() {
    std::array<const char*, kZeroCrossingCount> texts{};
    for (const auto& r : tables::zc_load_voltages) texts[r.relation] = r.text;
    for (const auto& r : tables::zc_lag_limits) texts[r.relation] = r.text;
    for (const auto& r : tables::zc_limiters) texts[r.relation] = r.text;
    return texts;
}

constexpr std::array<const char*, kZeroCrossingCount> kRelationTexts = relationTexts();

constexpr bool everyRelationHasOneText() {
    std::size_t rows =
        tables::zc_load_voltages_count + tables::zc_lag_limits_count + tables::zc_limiters_count;
    if (rows != kZeroCrossingCount) return false;
    for (const char* text : kRelationTexts) {
        if (text == nullptr) return false;
    }
    return true;
}
static_assert(everyRelationHasOneText(), "the relation tables must give each relation one text");

// Relation `index` written as a < b (greater false) or a > b (greater true).
inline void relation(SimulationData* sim, int index, bool greater, double a, double b,
                     double* out) {
    runZcBlock(index, [=] {
        const double x = greater ? b : a;
        const double c = greater ? a : b;
        // The relation records its side first; the offset is read after.
        const double value = zero_crossing_relation(sim, index, true, x, c);
        out[index] = value - sim->zeroCrossingValues[index];
    });
}

void evaluateRelations(SimulationData* sim, double* out) {
    // Under-voltage switching of the constant loads: v < threshold.
    for (const auto& r : tables::zc_load_voltages) {
        relation(sim, r.relation, false, var(r.voltage), r.threshold, out);
    }
    // Lags with limits: state against a limit, or K * u - state against 0.0.
    for (const auto& r : tables::zc_lag_limits) {
        const double state = var(r.state);
        if (r.on_state) {
            relation(sim, r.relation, r.greater, state, var(r.limit), out);
        } else {
            relation(sim, r.relation, r.greater, var(r.gain) * var(r.input) - state, 0.0, out);
        }
    }
    // Limiters of the stabilisers: input (algebraic or state) against a bound.
    for (const auto& r : tables::zc_limiters) {
        const double input = r.input_state.i >= 0 ? var(r.input_state) : var(r.input_alg);
        relation(sim, r.relation, r.greater, input, var(r.bound), out);
    }
}

}  // namespace

double zero_crossing_relation(SimulationData* sim, int index, bool strict, double x, double c) {
    if (sim->zeroCrossingEvaluation) {
        setBooleanZeroCrossing(sim, static_cast<std::size_t>(index), strict, x - c);
    }
    return relationZeroCrossing(sim, x, c);
}

}  // namespace ieee14

using namespace ieee14;

void zero_crossing_function(const double* t, double* x, double* out) {
    SimulationData* sim = modelSimData;
    MemoryStateGuard pools;
    ModelPointGuard point(sim);
    sim->time = *t;
    sim->states = x;
    // An event evaluation comes right after the model was evaluated at this
    // point; every other caller needs the algebraics of the point first.
    if (!sim->zeroCrossingEvaluation) functionODE();
    evaluateRelations(sim, out);
}

const char* zero_crossing_description(int i) {
    if (i < 0 || i >= kZeroCrossingCount) return "Unknown zero crossing";
    return kRelationTexts[static_cast<std::size_t>(i)];
}
