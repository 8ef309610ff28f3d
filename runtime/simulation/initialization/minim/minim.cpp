// The Nelder-Mead simplex search with reflection 1, contraction 1/2 and
// expansion 2; see minim.h for the calling sequence.
#include "runtime/simulation/initialization/minim/minim.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr double kReflection = 1.0;
constexpr double kContraction = 0.5;
constexpr double kExpansion = 2.0;
// The points of the quadratic fit: first distance from the minimum as a
// fraction of the step, and the most doublings of it.
constexpr double kFitStepFraction = 1e-3;
constexpr int kMaxFitDoublings = 60;

enum Fault : minim_integer {
    kSuccess = 0,
    kEvaluationLimit = 1,
    kNotPositiveSemiDefinite = 2,
    kNoVariables = 3,
    kNoLoop = 4,
};

// Orders a function value; NaN counts as the worst value of all.
double orderKey(double f) {
    return std::isnan(f) ? std::numeric_limits<double>::infinity() : f;
}

// Solves B z = r for symmetric B (n x n, row-major) by Gaussian elimination
// with partial pivoting; false when B is singular.
bool solveInPlace(std::vector<double> b, int n, std::vector<double>& rhs, int columns) {
    for (int k = 0; k < n; ++k) {
        int pivot = k;
        for (int i = k + 1; i < n; ++i)
            if (std::fabs(b[i * n + k]) > std::fabs(b[pivot * n + k])) pivot = i;
        if (!(std::fabs(b[pivot * n + k]) > 0.0)) return false;
        if (pivot != k) {
            for (int j = 0; j < n; ++j) std::swap(b[k * n + j], b[pivot * n + j]);
            for (int c = 0; c < columns; ++c)
                std::swap(rhs[k * columns + c], rhs[pivot * columns + c]);
        }
        for (int i = k + 1; i < n; ++i) {
            const double factor = b[i * n + k] / b[k * n + k];
            for (int j = k; j < n; ++j) b[i * n + j] -= factor * b[k * n + j];
            for (int c = 0; c < columns; ++c) rhs[i * columns + c] -= factor * rhs[k * columns + c];
        }
    }
    for (int k = n - 1; k >= 0; --k) {
        for (int c = 0; c < columns; ++c) {
            double s = rhs[k * columns + c];
            for (int j = k + 1; j < n; ++j) s -= b[k * n + j] * rhs[j * columns + c];
            rhs[k * columns + c] = s / b[k * n + k];
        }
    }
    return true;
}

class Simplex {
public:
    Simplex(double* p, const double* step, int nop, int maxEvaluations, int iprint,
            minim_function_fp functn)
        : p_(p), nop_(nop), maxEvaluations_(maxEvaluations), iprint_(iprint), functn_(functn),
          last_(static_cast<size_t>(nop)) {
        for (int i = 0; i < nop; ++i)
            if (step[i] != 0.0) active_.push_back(i);
        nap_ = static_cast<int>(active_.size());
        vertices_.assign(static_cast<size_t>(nap_ + 1) * nop, 0.0);
        values_.assign(static_cast<size_t>(nap_ + 1), 0.0);
        for (int j = 0; j <= nap_; ++j) {
            std::memcpy(vertex(j), p, sizeof(double) * static_cast<size_t>(nop));
            if (j > 0) vertex(j)[active_[j - 1]] += step[active_[j - 1]];
        }
    }

    int freeCount() const { return nap_; }
    bool exhausted() const { return evaluations_ >= maxEvaluations_; }

    double evaluate(double* x) {
        minim_integer n = nop_;
        double f = 0.0;
        functn_(&n, x, &f);
        std::memcpy(last_.data(), x, sizeof(double) * static_cast<size_t>(nop_));
        ++evaluations_;
        if (iprint_ > 0 && evaluations_ % iprint_ == 0) printPoint(" ", x, f);
        return f;
    }

    // The search until convergence or the evaluation limit; true on convergence.
    bool search(double stopcr, int nloop) {
        for (int j = 0; j <= nap_; ++j) {
            values_[j] = evaluate(vertex(j));
            if (exhausted()) return false;
        }
        std::vector<double> centroid(static_cast<size_t>(nop_));
        std::vector<double> reflected(static_cast<size_t>(nop_));
        std::vector<double> trial(static_cast<size_t>(nop_));
        int nextCheck = evaluations_ + nloop;
        while (true) {
            int hi = 0, lo = 0;
            extremes(&hi, &lo);
            centroidOf(centroid.data(), hi);
            for (int i = 0; i < nop_; ++i)
                reflected[i] = (1.0 + kReflection) * centroid[i] - kReflection * vertex(hi)[i];
            const double fReflected = evaluate(reflected.data());
            if (exhausted()) return false;
            if (orderKey(fReflected) < orderKey(values_[lo])) {
                for (int i = 0; i < nop_; ++i)
                    trial[i] = kExpansion * reflected[i] + (1.0 - kExpansion) * centroid[i];
                const double fExpanded = evaluate(trial.data());
                if (orderKey(fExpanded) < orderKey(fReflected))
                    replace(hi, trial.data(), fExpanded);
                else
                    replace(hi, reflected.data(), fReflected);
            } else {
                int worse = 0;
                for (int j = 0; j <= nap_; ++j)
                    if (orderKey(values_[j]) > orderKey(fReflected)) ++worse;
                if (worse > 1) {
                    replace(hi, reflected.data(), fReflected);
                } else {
                    // Contract on the better of the two sides.
                    if (worse == 1) replace(hi, reflected.data(), fReflected);
                    for (int i = 0; i < nop_; ++i)
                        trial[i] =
                            kContraction * vertex(hi)[i] + (1.0 - kContraction) * centroid[i];
                    const double fContracted = evaluate(trial.data());
                    if (exhausted()) return false;
                    if (orderKey(fContracted) < orderKey(values_[hi])) {
                        replace(hi, trial.data(), fContracted);
                    } else {
                        // Shrink every vertex halfway towards the lowest.
                        for (int j = 0; j <= nap_; ++j) {
                            if (j == lo) continue;
                            for (int i = 0; i < nop_; ++i)
                                vertex(j)[i] = 0.5 * (vertex(j)[i] + vertex(lo)[i]);
                            values_[j] = evaluate(vertex(j));
                            if (exhausted()) return false;
                        }
                    }
                }
            }
            if (exhausted()) return false;
            if (evaluations_ < nextCheck) continue;
            nextCheck = evaluations_ + nloop;
            if (!(spread() < stopcr)) continue;
            // Converged by the spread of the values; a centroid lower than
            // every vertex means the simplex straddles a lower point.
            extremes(&hi, &lo);
            centroidOf(centroid.data(), -1);
            const double fCentroid = evaluate(centroid.data());
            if (exhausted()) return false;
            if (orderKey(fCentroid) < orderKey(values_[lo])) {
                replace(hi, centroid.data(), fCentroid);
                continue;
            }
            return true;
        }
    }

    // The quadratic surface about the lowest vertex P0, through P0, one
    // point P0 + d_k e_k along every free variable and the midpoints of all
    // pairs of these; fills var and may move the best point to the minimum
    // of the surface. Every d_k starts at a thousandth of the variable's step
    // and doubles until the value there exceeds the minimum by simp. Returns
    // the fault code.
    int fitQuadratic(const double* step, double simp, double* var, bool* limitReached) {
        *limitReached = false;
        int hi = 0, lo = 0;
        extremes(&hi, &lo);
        const double y0 = values_[lo];
        // Vertex 0 becomes P0; vertex k the point along free variable k - 1.
        std::vector<double> best(vertex(lo), vertex(lo) + nop_);
        replace(0, best.data(), y0);
        std::vector<int> others;
        const int n = nap_;
        for (int k = 0; k < n; ++k) {
            const int j = k + 1;
            others.push_back(j);
            const int i = active_[k];
            double d = kFitStepFraction * step[i];
            for (int tries = 0;; ++tries) {
                replace(j, best.data(), 0.0);
                vertex(j)[i] += d;
                values_[j] = evaluate(vertex(j));
                if (exhausted()) {
                    *limitReached = true;
                    return kSuccess;
                }
                if (values_[j] - y0 >= simp || tries >= kMaxFitDoublings) break;
                d *= 2.0;
            }
        }
        lo = 0;
        std::vector<double> midpoint(static_cast<size_t>(nop_));
        auto valueBetween = [&](const double* a, const double* b) {
            for (int i = 0; i < nop_; ++i) midpoint[i] = 0.5 * (a[i] + b[i]);
            return evaluate(midpoint.data());
        };
        std::vector<double> a(static_cast<size_t>(n));
        std::vector<double> b(static_cast<size_t>(n) * n);
        for (int k = 0; k < n; ++k) {
            const double yk = values_[others[k]];
            const double y0k = valueBetween(vertex(lo), vertex(others[k]));
            if (exhausted()) {
                *limitReached = true;
                return kSuccess;
            }
            a[k] = 0.5 * (4.0 * y0k - yk - 3.0 * y0);
            b[k * n + k] = 2.0 * (yk + y0 - 2.0 * y0k);
        }
        for (int k = 0; k < n; ++k) {
            for (int l = k + 1; l < n; ++l) {
                const double ykl = valueBetween(vertex(others[k]), vertex(others[l]));
                if (exhausted()) {
                    *limitReached = true;
                    return kSuccess;
                }
                const double bkl =
                    2.0 * (ykl - y0 - a[k] - a[l]) - 0.5 * (b[k * n + k] + b[l * n + l]);
                b[k * n + l] = bkl;
                b[l * n + k] = bkl;
            }
        }
        // Q: the edges from the minimum, restricted to the free variables.
        std::vector<double> q(static_cast<size_t>(n) * n);
        for (int r = 0; r < n; ++r)
            for (int k = 0; k < n; ++k)
                q[r * n + k] = vertex(others[k])[active_[r]] - vertex(lo)[active_[r]];
        // Binv: B^-1 by solving against the identity; then the minimum of the
        // surface t = -B^-1 a.
        std::vector<double> inverse(static_cast<size_t>(n) * n, 0.0);
        for (int k = 0; k < n; ++k) inverse[k * n + k] = 1.0;
        if (!solveInPlace(b, n, inverse, n)) {
            for (int i = 0; i < nop_; ++i) var[i] = 0.0;
            return kNotPositiveSemiDefinite;
        }
        int fault = kSuccess;
        for (int i = 0; i < nop_; ++i) var[i] = 0.0;
        for (int r = 0; r < n; ++r) {
            double s = 0.0;
            for (int k = 0; k < n; ++k)
                for (int l = 0; l < n; ++l) s += q[r * n + k] * inverse[k * n + l] * q[r * n + l];
            var[active_[r]] = 0.5 * s;
            if (!(var[active_[r]] >= 0.0)) fault = kNotPositiveSemiDefinite;
        }
        if (fault != kSuccess) return fault;
        std::vector<double> minimum(vertex(lo), vertex(lo) + nop_);
        for (int r = 0; r < n; ++r) {
            double shift = 0.0;
            for (int k = 0; k < n; ++k) {
                double t = 0.0;
                for (int l = 0; l < n; ++l) t -= inverse[k * n + l] * a[l];
                shift += q[r * n + k] * t;
            }
            minimum[active_[r]] += shift;
        }
        const double fMinimum = evaluate(minimum.data());
        if (orderKey(fMinimum) < orderKey(values_[lo])) replace(lo, minimum.data(), fMinimum);
        if (exhausted()) *limitReached = true;
        return kSuccess;
    }

    // Copies the best vertex to P and returns its value, evaluated again when
    // the last evaluation was elsewhere.
    double finish() {
        int hi = 0, lo = 0;
        extremes(&hi, &lo);
        std::memcpy(p_, vertex(lo), sizeof(double) * static_cast<size_t>(nop_));
        double f = values_[lo];
        if (std::memcmp(last_.data(), p_, sizeof(double) * static_cast<size_t>(nop_)) != 0)
            f = evaluate(p_);
        return f;
    }

    void printSummary(double f) const {
        std::printf(" Number of function evaluations: %d\n", evaluations_);
        printPoint(" Minimum", p_, f);
    }

private:
    double* vertex(int j) { return vertices_.data() + static_cast<size_t>(j) * nop_; }

    void extremes(int* hi, int* lo) const {
        *hi = 0;
        *lo = 0;
        for (int j = 1; j <= nap_; ++j) {
            if (orderKey(values_[j]) > orderKey(values_[*hi])) *hi = j;
            if (orderKey(values_[j]) < orderKey(values_[*lo])) *lo = j;
        }
    }

    // Mean of the vertices other than `excluded` (-1: of all of them).
    void centroidOf(double* out, int excluded) {
        const int count = excluded < 0 ? nap_ + 1 : nap_;
        for (int i = 0; i < nop_; ++i) {
            double s = 0.0;
            for (int j = 0; j <= nap_; ++j)
                if (j != excluded) s += vertex(j)[i];
            out[i] = s / count;
        }
    }

    void replace(int j, const double* x, double f) {
        std::memcpy(vertex(j), x, sizeof(double) * static_cast<size_t>(nop_));
        values_[j] = f;
    }

    // Standard deviation of the vertex values.
    double spread() const {
        double mean = 0.0;
        for (double f : values_) mean += f;
        mean /= nap_ + 1;
        double s = 0.0;
        for (double f : values_) s += (f - mean) * (f - mean);
        return std::sqrt(s / nap_);
    }

    void printPoint(const char* label, const double* x, double f) const {
        std::printf("%s %8d %20.12g", label, evaluations_, f);
        for (int i = 0; i < nop_; ++i) std::printf(" %14.7g", x[i]);
        std::printf("\n");
    }

    double* p_;
    int nop_;
    int maxEvaluations_;
    int iprint_;
    minim_function_fp functn_;
    std::vector<int> active_;
    int nap_ = 0;
    std::vector<double> vertices_;  // nap + 1 points of nop values
    std::vector<double> values_;
    std::vector<double> last_;  // the point of the last evaluation
    int evaluations_ = 0;
};

}  // namespace

extern "C" int minim_(minim_doublereal* p, minim_doublereal* step, minim_integer* nop,
                      minim_doublereal* func, minim_integer* max, minim_integer* iprint,
                      minim_doublereal* stopcr, minim_integer* nloop, minim_integer* iquad,
                      minim_doublereal* simp, minim_doublereal* var, minim_function_fp functn,
                      minim_integer* ifault) {
    if (*nop < 1) {
        *ifault = kNoVariables;
        return 0;
    }
    if (*nloop < 1) {
        *ifault = kNoLoop;
        return 0;
    }
    Simplex simplex(p, step, *nop, *max, *iprint, functn);
    *ifault = kSuccess;
    if (simplex.freeCount() == 0) {
        *func = simplex.evaluate(p);
    } else if (!simplex.search(*stopcr, *nloop)) {
        *ifault = kEvaluationLimit;
        *func = simplex.finish();
    } else {
        if (*iquad == 1) {
            bool limitReached = false;
            *ifault = simplex.fitQuadratic(step, *simp, var, &limitReached);
            if (limitReached) *ifault = kEvaluationLimit;
        }
        *func = simplex.finish();
    }
    if (*iprint >= 0) simplex.printSummary(*func);
    return 0;
}
