#include "runtime/equations/MixedSystem.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Working storage of the iterations, kept per thread between calls so that a
// mixed block in event mode allocates nothing once it has run: one region
// per nesting level (a solve may itself iterate a mixed block), grown to the
// largest size asked for at that level.
class Scratch {
public:
    explicit Scratch(size_t size) : level_(depth()++) {
        std::vector<std::vector<double>>& all = levels();
        if (all.size() <= level_) all.resize(level_ + 1);
        if (all[level_].size() < size) all[level_].resize(size);
        data_ = all[level_].data();
    }
    ~Scratch() { --depth(); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    double* data() const { return data_; }

private:
    static size_t& depth() {
        static thread_local size_t value = 0;
        return value;
    }
    static std::vector<std::vector<double>>& levels() {
        static thread_local std::vector<std::vector<double>> value;
        return value;
    }
    size_t level_;
    double* data_;
};

// Exact comparison; a NaN on either side counts as a difference.
bool sameDiscreteValues(const double* a, const double* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!(a[i] == b[i])) return false;
    }
    return true;
}

// Bit for bit (a NaN equals itself, 0 differs from -0).
bool sameValues(const double* a, const double* b, size_t n) {
    return n == 0 || std::memcmp(a, b, n * sizeof(double)) == 0;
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
    const Scratch scratch(2 * nContinuous + nDiscrete);
    double* dx = scratch.data();
    double* point = dx + nContinuous;
    double* discrete = point + nContinuous;
    for (size_t i = 0; i < nContinuous; ++i) dx[i] = x1[i] - x0[i];
    if (discreteChangedAt(0.0, update, nContinuous, nDiscrete, x0, dx, reference, point,
                          discrete)) {
        // The discrete values differ already at the start: restart from there.
        for (size_t i = 0; i < nContinuous; ++i) x1[i] = x0[i];
        return;
    }
    double low = 0.0;
    double high = 1.0;
    while (high - low > 1e-8) {
        const double t = (high + low) * 0.5;
        if (discreteChangedAt(t, update, nContinuous, nDiscrete, x0, dx, reference, point,
                              discrete)) {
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
    const Scratch scratch(3 * nContinuous + nDiscrete);
    double* savedX = scratch.data();
    double* savedD = savedX + nContinuous;
    // The continuous values at the start of the last two passes.
    double* lastStart = savedD + nDiscrete;
    double* startBefore = lastStart + nContinuous;
    for (size_t pass = 0; pass < maxIterations; ++pass) {
        // Two passes in a row that started from these values bit for bit and
        // ended on them: a pass depends on the values alone once the solve's
        // own memory (its kept Jacobian) has settled on them, so every later
        // pass would repeat them, and the passes end as running out would.
        if (pass >= 2 && sameValues(x, lastStart, nContinuous) &&
            sameValues(x, startBefore, nContinuous))
            return false;
        std::copy(lastStart, lastStart + nContinuous, startBefore);
        std::copy(x, x + nContinuous, lastStart);
        update(x, d);
        std::copy(x, x + nContinuous, savedX);
        const int e = solve(x, d, limit);
        if (static_cast<unsigned>(e) > 1) return false;
        std::copy(d, d + nDiscrete, savedD);
        update(x, d);
        const bool unchanged = sameDiscreteValues(d, savedD, nDiscrete);
        if (unchanged) {
            if (e == 0) return true;
            continue;
        }
        bisectDiscreteChange(update, nContinuous, nDiscrete, savedX, savedD, x);
    }
    return false;
}
