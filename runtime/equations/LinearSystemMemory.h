// Allocation helpers of the equation-system solvers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/SimulationExceptions.h"

// A zeroed array of n elements (at least one, so that the result is never
// null on success), released with std::free. Running out of memory ends the
// run with code 102 and the given message.
template <typename T>
T* allocateZeroedArray(size_t n, const char* message) {
    T* p = static_cast<T*>(std::calloc(std::max(n, size_t(1)), sizeof(T)));
    if (p == nullptr) throw TerminateSimulationException(message, EXIT_OUT_OF_MEMORY);
    return p;
}

// v := n elements of value (at least one, so that v.data() is never null).
// Running out of memory ends the run with code 102 and the given message.
template <typename T>
void assignArray(std::vector<T>& v, size_t n, T value, const char* message) {
    try {
        v.assign(std::max(n, size_t(1)), value);
    } catch (const std::bad_alloc&) {
        throw TerminateSimulationException(message, EXIT_OUT_OF_MEMORY);
    }
}

// The message of a failed allocation of a nonlinear system's units (the
// system, its ledger and event record, and its Jacobian tests).
inline constexpr const char* NONLINEAR_SYSTEM_ALLOCATION_FAILED =
    "Memory allocation failed for nonlinear system.";
