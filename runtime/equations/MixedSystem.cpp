#include "runtime/equations/MixedSystem.h"

#include <vector>

namespace {

// Exact comparison; a NaN on either side counts as a difference.
bool sameDiscreteValues(const double* a, const double* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!(a[i] == b[i])) return false;
    }
    return true;
}

}  // namespace

bool discreteChangedAt(double t, const MixedUpdate& update, size_t nContinuous, size_t nDiscrete,
                       const double* x0, const double* dx, const double* reference, double* point,
                       double* discrete) {
    for (size_t i = 0; i < nContinuous; ++i) point[i] = x0[i] + t * dx[i];
    update(point, discrete);
    return !sameDiscreteValues(discrete, reference, nDiscrete);
}

void bisectDiscreteChange(const MixedUpdate& update, size_t nContinuous, size_t nDiscrete,
                          const double* x0, const double* reference, double* x1) {
    std::vector<double> dx(nContinuous), point(nContinuous), discrete(nDiscrete);
    for (size_t i = 0; i < nContinuous; ++i) dx[i] = x1[i] - x0[i];
    if (discreteChangedAt(0.0, update, nContinuous, nDiscrete, x0, dx.data(), reference,
                          point.data(), discrete.data())) {
        // The discrete values differ already at the start: restart from there.
        for (size_t i = 0; i < nContinuous; ++i) x1[i] = x0[i];
        return;
    }
    double low = 0.0;
    double high = 1.0;
    while (high - low > 1e-8) {
        const double t = (high + low) * 0.5;
        if (discreteChangedAt(t, update, nContinuous, nDiscrete, x0, dx.data(), reference,
                              point.data(), discrete.data())) {
            high = t;
        } else {
            low = t;
        }
    }
    if (high < 1.0) {
        const double s = low >= 0.5 ? low : high;
        for (size_t i = 0; i < nContinuous; ++i) x1[i] = x0[i] + s * dx[i];
    }
}

bool iterateMixedSystem(size_t nContinuous, size_t nDiscrete, double* x, double* d,
                        const MixedSolve& solve, const MixedUpdate& update, size_t maxIterations,
                        int64_t limit) {
    if (maxIterations == 0) return false;
    std::vector<double> savedX(nContinuous), savedD(nDiscrete);
    for (size_t pass = 0; pass < maxIterations; ++pass) {
        update(x, d);
        savedX.assign(x, x + nContinuous);
        const int e = solve(x, d, limit);
        if (static_cast<unsigned>(e) > 1) return false;
        savedD.assign(d, d + nDiscrete);
        update(x, d);
        const bool unchanged = sameDiscreteValues(d, savedD.data(), nDiscrete);
        if (unchanged) {
            if (e == 0) return true;
            continue;
        }
        bisectDiscreteChange(update, nContinuous, nDiscrete, savedX.data(), savedD.data(), x);
    }
    return false;
}
