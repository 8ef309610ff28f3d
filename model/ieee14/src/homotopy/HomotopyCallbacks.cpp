// The callbacks through which the homotopy solver reads, writes and tests the
// six homotopy iteration variables (tables::homotopy_variables, in the order
// of the solver's vectors). homotopy_equations, the evaluation callback, is
// the chain of the homotopy chunks in EntryPoints.cpp.
#include "InstanceTables.h"
#include "Kernel/c_runtime/MemoryPool.h"
#include "model/ieee14/src/homotopy/HomotopyStages.h"
#include "model/ieee14/src/setup/Chunks.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14 {

using tables::homotopy_variables;

namespace {

// Every position of the solver's vectors belongs to exactly one row.
constexpr bool positionsAreAVector() {
    bool seen[kHomotopyVariableCount] = {};
    for (const auto& r : homotopy_variables) {
        if (r.position < 0 || r.position >= kHomotopyVariableCount) return false;
        if (seen[r.position]) return false;
        seen[r.position] = true;
    }
    return tables::homotopy_variables_count == kHomotopyVariableCount;
}
static_assert(positionsAreAVector(), "homotopy_variables.csv: each position once");

}  // namespace

// Each residual is the variable minus the blend of its limiter, formed as the
// blocks that assign the variable form it, so that after an evaluation of the
// homotopy equations every residual at the same lambda is zero.
bool homotopy_residuals(const double*, double* residuals) {
    MemoryStateGuard guard;
    for (const auto& r : homotopy_variables) {
        residuals[r.position] = var(r.variable) - homotopy::homotopyVariableBlend(r);
    }
    return true;
}

void homotopy_get_vars(double* x) {
    for (const auto& r : homotopy_variables) x[r.position] = var(r.variable);
}

void homotopy_set_vars(const double* x) {
    for (const auto& r : homotopy_variables) var(r.variable) = x[r.position];
}

}  // namespace ieee14
