// Whether two vectors lie close together relative to the size of one of
// them, in Euclidean norms.
#pragma once

#include <cmath>
#include <cstddef>

// Whether |a - b| <= part * |scale|, where scale is a or b (the vector whose
// size the distance is measured against): false for values that are not
// finite (an infinite distance is not within an infinite size), and for
// sums of squares past the double's range.
inline bool withinRelativeDistance(const double* a, const double* b, const double* scale,
                                   std::size_t n, double part) {
    double distance = 0, norm = 0;
    for (std::size_t i = 0; i < n; ++i) {
        distance += (a[i] - b[i]) * (a[i] - b[i]);
        norm += scale[i] * scale[i];
    }
    return std::isfinite(distance) && std::isfinite(norm) &&
           std::sqrt(distance) <= part * std::sqrt(norm);
}
