// Depth-first post-order of the bindings over their reads.
#include "model/ieee14/src/bindings/BindingPlan.h"

#include <algorithm>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/SimulationExceptions.h"

namespace ieee14::bindings {
namespace {

constexpr int kInternalError = EXIT_INTERNAL_ERROR;

const Family* const kFamilies[] = {
    &kCopies, &kScaled, &kProducts,     &kQuotients, &kFloors,         &kTransferEnds,
    &kPolar,  &kLoads,  &kTransformers, &kMachines,  &kThreePhaseLine, &kThreePhaseTransformer,
};
constexpr std::size_t kFamilyCount = sizeof kFamilies / sizeof kFamilies[0];

// Working storage of the one build, kept off the stack.
struct Work {
    std::array<PlannedBinding, kParameterCount> byTarget;
    std::array<bool, kParameterCount> bound;
    std::array<std::uint8_t, kParameterCount> state;  // 0 new, 1 on the path, 2 emitted
};

Work work;
BindingPlan plan;

void visit(int p) {
    work.state[p] = 1;
    const PlannedBinding& b = work.byTarget[p];
    ParameterIndex reads[kMaxReads];
    const int n = kFamilies[b.family]->reads(b.index, reads);
    int deps[kMaxReads];
    int m = 0;
    for (int k = 0; k < n; ++k)
        if (reads[k].i >= 0 && work.bound[reads[k].i]) deps[m++] = reads[k].i;
    std::sort(deps, deps + m);
    for (int k = 0; k < m; ++k) {
        if (k > 0 && deps[k] == deps[k - 1]) continue;
        if (work.state[deps[k]] == 1)
            raiseTerminateFormat(kInternalError,
                                 "Bound parameters: parameter %d depends on itself.", deps[k]);
        if (work.state[deps[k]] == 0) visit(deps[k]);
    }
    plan.order[plan.count++] = b;
    work.state[p] = 2;
}

bool build() {
    work.bound.fill(false);
    work.state.fill(0);
    for (std::size_t f = 0; f < kFamilyCount; ++f) {
        const Family& family = *kFamilies[f];
        const std::size_t n = family.size();
        for (std::size_t i = 0; i < n; ++i) {
            const int t = family.target(i).i;
            if (t < 0) continue;
            if (work.bound[t])
                raiseTerminateFormat(kInternalError,
                                     "Bound parameters: parameter %d is bound twice (%s and %s).",
                                     t, kFamilies[work.byTarget[t].family]->name, family.name);
            work.bound[t] = true;
            work.byTarget[t] = {t, static_cast<std::uint16_t>(f), static_cast<std::uint32_t>(i)};
        }
    }
    plan.count = 0;
    for (int p = 0; p < kParameterCount; ++p)
        if (work.bound[p] && work.state[p] == 0) visit(p);
    return true;
}

}  // namespace

const Family* const* families() {
    return kFamilies;
}
std::size_t familyCount() {
    return kFamilyCount;
}

const BindingPlan& bindingPlan() {
    static const bool built = build();
    (void)built;
    return plan;
}

}  // namespace ieee14::bindings
