// What the model's torn network systems share around their solve: the
// transfers between a mixed block's vectors and the variables behind them,
// the table of iteration-variable names, and the iteration variables and
// bounds handed to the system before each solve.
#pragma once

#include <cstddef>

#include "runtime/equations/NonlinearSystem.h"

namespace ieee14 {

// The bounds of the iteration variables: plus and minus 1.79769313486e308,
// just inside the largest double.
inline constexpr double kIterationBound = 1.79769313486e308;

// vector[i] := slot(i), for i = 0 .. count-1 in ascending order.
template <class Slot>
void copyFromSlots(double* vector, std::size_t count, Slot slot) {
    for (std::size_t i = 0; i < count; ++i) vector[i] = slot(i);
}

// slot(i) := vector[i], for i = 0 .. count-1 in ascending order.
template <class Slot>
void copyToSlots(const double* vector, std::size_t count, Slot slot) {
    for (std::size_t i = 0; i < count; ++i) slot(i) = vector[i];
}

// The names name(k) of Count variables, as one table built on first use
// (one table per call site: pass a lambda).
template <std::size_t Count, class Name>
const char* const* namesOf(Name name) {
    static const char* const* names = [&name] {
        static const char* table[Count];
        for (std::size_t k = 0; k < Count; ++k) table[k] = name(k);
        return table;
    }();
    return names;
}

// Hands the system its Count iteration variables slot(k) through
// `variables` (kept by the system: it must outlive the solve) and the bounds
// -kIterationBound .. kIterationBound.
template <std::size_t Count, class Slot>
void bindIterationVariables(NonlinearSystem& system, double* (&variables)[Count], Slot slot) {
    for (std::size_t k = 0; k < Count; ++k) variables[k] = &slot(k);
    system.set_user_data(variables);
    double lower[Count], upper[Count];
    for (std::size_t k = 0; k < Count; ++k) {
        lower[k] = -kIterationBound;
        upper[k] = kIterationBound;
    }
    system.set_bounds(lower, upper);
}

}  // namespace ieee14
