// The order in which bound_parameters evaluates the bindings.
//
// The order is the depth-first post-order of the bindings' dependencies: the
// roots in ascending parameter index, the parameters a binding reads visited
// in ascending index, each binding emitted once. So every public bound
// parameter is computed before the first binding that reads it, and
// independent bindings come in name order. The plan is built once, on first
// use, from the families' tables and the variant's parameter indices; a
// parameter bound twice or a dependency cycle is an internal error (101).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ModelVariables.h"
#include "model/ieee14/src/bindings/BindingFamilies.h"

namespace ieee14::bindings {

struct PlannedBinding {
    int target;            // parameter index
    std::uint16_t family;  // index into families()
    std::uint32_t index;   // binding of that family
};

struct BindingPlan {
    std::array<PlannedBinding, kParameterCount> order;
    std::size_t count;
};

// Every family, in a fixed order.
const Family* const* families();
std::size_t familyCount();

const BindingPlan& bindingPlan();

inline double evaluate(const PlannedBinding& b) {
    return families()[b.family]->evaluate(b.index);
}

}  // namespace ieee14::bindings
