// The Euclidean norm of a vector: of a residual, an iterate, a Newton step
// or the change an event made.
#pragma once

#include <cmath>
#include <cstddef>

// Square root of the sum of squares.
inline double euclideanNorm(const double* values, std::size_t n) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += values[i] * values[i];
    return std::sqrt(sum);
}
