#include "runtime/equations/BranchContinuation.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/JacobianColoring.h"
#include "runtime/equations/LinearSystemLapack.h"
#include "runtime/equations/LinearSystemMemory.h"

namespace {

const char* const ALLOCATION_FAILED = "Memory allocation failed for a branch continuation.";

// The relative step of the differences: the square root of the double's
// epsilon.
constexpr double DIFFERENCE_STEP = 1.4901161193847656e-08;

// The step control: the arc length of the first step, the bounds of every
// step, and the nominal first correction (its largest magnitude) and angle
// between successive tangents (radians). A step whose larger ratio to these
// (the square root of the correction's, which grows with the square of the
// step) exceeds STEP_REJECTED is taken again shorter; the next step is the
// last one divided by that ratio, at most doubled. A step along which the
// curve turns back in lambda (a fold passed, or a corrected lambda behind
// the step's start) is taken only when it is at most FOLD_STEP long: a
// longer one is taken again a quarter as long, so that a corrector that
// reached another part of the curve is neither taken nor mistaken for a
// fold.
constexpr double FIRST_STEP = 0.05;
constexpr double LONGEST_STEP = 0.3;
constexpr double SHORTEST_STEP = 1e-10;
constexpr double NOMINAL_CORRECTION = 0.02;
constexpr double NOMINAL_ANGLE = 0.2;
constexpr double STEP_REJECTED = 2.0;
constexpr double FOLD_STEP = 1e-3;
constexpr std::size_t MOST_STEPS = 5000;
constexpr std::size_t MOST_ATTEMPTS = 4 * MOST_STEPS;

// The corrector's chord steps: their number, and the correction (relative to
// 1 + the largest magnitude of the point) at which they have converged. A
// chord step that shrinks the correction by less than SLOW_CONTRACTION is
// followed by a Newton step (the matrix formed anew at the iterate), at most
// MOST_REFRESHES of them; a correction that grows after those ends the
// corrector.
constexpr int MOST_CHORD_STEPS = 40;
constexpr double CHORD_CONVERGED = 1e-9;
constexpr double SLOW_CONTRACTION = 0.5;
constexpr int MOST_REFRESHES = 3;
// The Newton steps at a fixed lambda: their number, the correction at which
// they have converged, and the one below which corrections that no longer
// halve are the rounding of the residual; a step is halved (at most
// MOST_HALVINGS times) until the Euclidean norm of the residual falls by
// SUFFICIENT_DECREASE times the step's fraction, so that a start with a
// large residual (the stored power flow's start values) reaches its root.
constexpr int MOST_NEWTON_STEPS = 30;
constexpr int MOST_HALVINGS = 10;
constexpr double SUFFICIENT_DECREASE = 1e-4;
constexpr double NEWTON_CONVERGED = 1e-10;
constexpr double NEWTON_ROUNDING = 1e-8;
// Rounds of a solve and a change of the discrete values at one point.
constexpr int MOST_SETTLING_ROUNDS = 4;

double euclideanNorm(const double* v, std::size_t n) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += v[i] * v[i];
    return std::sqrt(sum);
}

double largestMagnitude(const double* v, std::size_t n) {
    double m = 0.0;
    for (std::size_t i = 0; i < n; ++i) m = std::max(m, std::fabs(v[i]));
    return m;
}

}  // namespace

BranchContinuation::BranchContinuation(std::size_t n) : n_(n) {
    const std::size_t m = n + 1;
    for (std::vector<double>* v : {&y_, &t_, &tNext_, &yp_, &yc_, &fixedParameter_, &rhs_})
        assignArray(*v, m, 0.0, ALLOCATION_FAILED);
    for (std::vector<double>* v : {&f_, &g_, &xw_}) assignArray(*v, n, 0.0, ALLOCATION_FAILED);
    for (std::vector<double>* v : {&jacobian_, &next_, &matrix_})
        assignArray(*v, m * m, 0.0, ALLOCATION_FAILED);
    assignArray(pivots_, m, int32_t(0), ALLOCATION_FAILED);
    fixedParameter_[n] = 1.0;
}

bool BranchContinuation::set(ContinuationProblem& problem, double lambda) {
    if (parameterSet_ && lambda == lambdaSet_) return true;
    parameterSet_ = false;
    if (!problem.set_parameter(lambda)) return false;
    lambdaSet_ = lambda;
    parameterSet_ = true;
    return true;
}

bool BranchContinuation::evaluate(ContinuationProblem& problem, double lambda, const double* x,
                                  double* f) {
    if (!set(problem, lambda)) return false;
    ++evaluations_;
    if (!problem.residual(x, f)) return false;
    for (std::size_t i = 0; i < n_; ++i)
        if (!std::isfinite(f[i])) return false;
    return true;
}

bool BranchContinuation::differences(ContinuationProblem& problem, const double* y, const double* f,
                                     bool withParameter, double* jacobian) {
    const std::size_t n = n_, m = n + 1;
    const double lambda = y[n];
    std::fill(jacobian, jacobian + m * m, 0.0);
    std::copy(y, y + n, xw_.begin());
    const bool evaluated = groupedDifferences(
        coloring_, n,
        [&](std::size_t j) { xw_[j] = y[j] + DIFFERENCE_STEP * std::max(std::fabs(y[j]), 1.0); },
        [&] { return evaluate(problem, lambda, xw_.data(), g_.data()); },
        [&](std::size_t j) {
            const double h = xw_[j] - y[j];
            double* column = jacobian + j * m;
            forEachRowOf(coloring_, n, j, [&](std::size_t i) { column[i] = (g_[i] - f[i]) / h; });
        },
        [&](std::size_t j) { xw_[j] = y[j]; });
    if (!evaluated) return false;
    if (!withParameter) return true;
    // Backwards at the end, so that lambda stays within [0, 1].
    const double step = lambda + DIFFERENCE_STEP > 1.0 ? -DIFFERENCE_STEP : DIFFERENCE_STEP;
    const double moved = lambda + step;
    if (!evaluate(problem, moved, y, g_.data())) return false;
    double* column = jacobian + n * m;
    for (std::size_t i = 0; i < n; ++i) column[i] = (g_[i] - f[i]) / (moved - lambda);
    return true;
}

bool BranchContinuation::factor(const double* jacobian, const double* row) {
    const std::size_t n = n_, m = n + 1;
    std::copy(jacobian, jacobian + m * m, matrix_.begin());
    for (std::size_t j = 0; j < m; ++j) matrix_[j * m + n] = row[j];
    const int size = static_cast<int>(m);
    int info = 0;
    dgetrf_(&size, &size, matrix_.data(), &size, pivots_.data(), &info);
    if (info < 0) raiseIllegalArgument("dgetrf_", -info);
    return info == 0;
}

void BranchContinuation::solve(double* b) const {
    const int size = static_cast<int>(n_ + 1);
    const int one = 1;
    int info = 0;
    dgetrs_("N", &size, &one, matrix_.data(), &size, pivots_.data(), b, &size, &info, 1);
    if (info < 0) raiseIllegalArgument("dgetrs_", -info);
}

bool BranchContinuation::tangent(const double* jacobian, const double* previous, double* t,
                                 int& orientation) {
    const std::size_t m = n_ + 1;
    if (!factor(jacobian, previous)) return false;
    // The sign of the determinant from the factors: that of U's diagonal,
    // reversed by each row interchange. The tangent solved below has a
    // positive product with `previous`, so the determinant with it as the
    // last row has the same sign.
    orientation = 1;
    for (std::size_t i = 0; i < m; ++i) {
        if (matrix_[i * m + i] < 0.0) orientation = -orientation;
        if (pivots_[i] != static_cast<int32_t>(i + 1)) orientation = -orientation;
    }
    std::fill(t, t + m, 0.0);
    t[n_] = 1.0;
    solve(t);
    double norm = 0.0;
    for (std::size_t i = 0; i < m; ++i) norm += t[i] * t[i];
    norm = std::sqrt(norm);
    if (!(norm > 0.0) || !std::isfinite(norm)) return false;
    for (std::size_t i = 0; i < m; ++i) t[i] /= norm;
    return true;
}

bool BranchContinuation::newton(ContinuationProblem& problem, double* y) {
    const std::size_t n = n_;
    if (!evaluate(problem, y[n], y, f_.data())) return false;
    double residual = euclideanNorm(f_.data(), n);
    double previous = HUGE_VAL;
    for (int k = 0; k < MOST_NEWTON_STEPS; ++k) {
        // The last row fixes lambda: the column of F_lambda does not enter.
        if (!differences(problem, y, f_.data(), false, next_.data()) ||
            !factor(next_.data(), fixedParameter_.data()))
            return false;
        for (std::size_t i = 0; i < n; ++i) rhs_[i] = -f_[i];
        rhs_[n] = 0.0;
        solve(rhs_.data());
        const double norm = largestMagnitude(rhs_.data(), n);
        const double scale = 1.0 + largestMagnitude(y, n);
        if (!std::isfinite(norm)) return false;
        // The step, halved until the residual falls enough; one at the
        // rounding of the residual is taken whole.
        const bool rounding = norm <= NEWTON_ROUNDING * scale;
        double fraction = 1.0;
        bool taken = false;
        for (int halving = 0; halving <= MOST_HALVINGS && !taken; ++halving) {
            if (halving > 0) fraction /= 2;
            for (std::size_t i = 0; i < n; ++i) xw_[i] = y[i] + fraction * rhs_[i];
            if (!evaluate(problem, y[n], xw_.data(), g_.data())) continue;
            const double trial = euclideanNorm(g_.data(), n);
            if (rounding || trial <= (1.0 - SUFFICIENT_DECREASE * fraction) * residual) {
                taken = true;
                residual = trial;
            }
        }
        if (!taken) return false;
        std::copy(xw_.begin(), xw_.end(), y);
        std::copy(g_.begin(), g_.end(), f_.begin());
        if (fraction == 1.0 &&
            (norm <= NEWTON_CONVERGED * scale || (rounding && norm >= 0.5 * previous))) {
            correction_ = norm;
            return true;
        }
        previous = fraction == 1.0 ? norm : HUGE_VAL;
    }
    return false;
}

bool BranchContinuation::settled_newton(ContinuationProblem& problem, double* y) {
    for (int round = 0; round < MOST_SETTLING_ROUNDS; ++round) {
        if (!newton(problem, y) || !set(problem, y[n_])) return false;
        if (!problem.settle(y)) return true;
    }
    return true;
}

BranchContinuation::Correction BranchContinuation::correct(ContinuationProblem& problem, double* y,
                                                           const double* anchor,
                                                           const double* row) {
    const std::size_t n = n_, m = n + 1;
    Correction c{false, 0.0};
    double previous = 0.0;
    int refreshed = 0;
    bool slow = false;
    for (int k = 0; k < MOST_CHORD_STEPS; ++k) {
        if (!evaluate(problem, y[n], y, f_.data())) return c;
        if (slow && refreshed < MOST_REFRESHES) {
            ++refreshed;
            if (!differences(problem, y, f_.data(), true, next_.data()) ||
                !factor(next_.data(), row) || !evaluate(problem, y[n], y, f_.data()))
                return c;
        }
        double along = 0.0;
        for (std::size_t i = 0; i < m; ++i) along += row[i] * (y[i] - anchor[i]);
        for (std::size_t i = 0; i < n; ++i) rhs_[i] = -f_[i];
        rhs_[n] = -along;
        solve(rhs_.data());
        for (std::size_t i = 0; i < m; ++i) y[i] += rhs_[i];
        const double norm = largestMagnitude(rhs_.data(), m);
        if (!std::isfinite(norm)) return c;
        if (k == 0) {
            c.first = norm;
        } else {
            if (norm > previous && refreshed == MOST_REFRESHES) return c;
            slow = norm > SLOW_CONTRACTION * previous;
        }
        if (norm <= CHORD_CONVERGED * (1.0 + largestMagnitude(y, m))) {
            c.converged = true;
            return c;
        }
        previous = norm;
    }
    return c;
}

bool BranchContinuation::corrected(ContinuationProblem& problem, const double* row, bool last,
                                   double& ratio) {
    const std::size_t n = n_, m = n + 1;
    ratio = HUGE_VAL;
    std::copy(yp_.begin(), yp_.end(), yc_.begin());
    if (!factor(jacobian_.data(), row)) return false;
    Correction c = correct(problem, yc_.data(), yp_.data(), row);
    if (last) yc_[n] = 1.0;
    // Discrete values that change at the corrected point: solved again there
    // with the new ones, under the same constraint.
    bool changed = false;
    for (int round = 0; c.converged && round < MOST_SETTLING_ROUNDS; ++round) {
        if (!set(problem, yc_[n])) return changed;
        if (!problem.settle(yc_.data())) break;
        changed = true;
        if (!evaluate(problem, yc_[n], yc_.data(), f_.data()) ||
            !differences(problem, yc_.data(), f_.data(), true, next_.data()) ||
            !factor(next_.data(), row))
            return changed;
        c.converged = correct(problem, yc_.data(), yp_.data(), row).converged;
        if (last) yc_[n] = 1.0;
    }
    int orientation = 0;
    if (c.converged && evaluate(problem, yc_[n], yc_.data(), f_.data()) &&
        differences(problem, yc_.data(), f_.data(), true, next_.data()) &&
        tangent(next_.data(), t_.data(), tNext_.data(), orientation)) {
        // Along one set of discrete values the branch keeps the sign of
        // det [F_x F_lambda; t'] that it has at its start. A tangent of the
        // other sign points back along the branch: the curve turned by more
        // than a right angle within the step (as at a sharp fold, where the
        // reversed tangent differs from the last one by a small angle and
        // still has lambda rising), so it is reversed, and the angle
        // rejects the step. Where the discrete values changed the
        // equations are others, and the last tangent orients the new one.
        if (!changed && orientation != orientation_) {
            for (std::size_t i = 0; i < m; ++i) tNext_[i] = -tNext_[i];
            orientation = orientation_;
        }
        nextOrientation_ = orientation;
        double cosine = 0.0;
        for (std::size_t i = 0; i < m; ++i) cosine += t_[i] * tNext_[i];
        const double angle = std::acos(std::clamp(cosine, -1.0, 1.0));
        ratio = std::max(std::sqrt(c.first / NOMINAL_CORRECTION), angle / NOMINAL_ANGLE);
    }
    return changed;
}

BranchContinuation::Outcome BranchContinuation::follow(ContinuationProblem& problem,
                                                       const double* start) {
    const std::size_t n = n_, m = n + 1;
    steps_ = 0;
    evaluations_ = 0;
    parameterSet_ = false;
    furthest_ = 0.0;
    correction_ = HUGE_VAL;
    std::copy(start, start + n, y_.begin());
    y_[n] = 0.0;
    if (!settled_newton(problem, y_.data())) return Outcome::lost;
    // The tangent at the start points to growing lambda.
    std::copy(fixedParameter_.begin(), fixedParameter_.end(), tNext_.begin());
    if (!evaluate(problem, 0.0, y_.data(), f_.data()) ||
        !differences(problem, y_.data(), f_.data(), true, jacobian_.data()) ||
        !tangent(jacobian_.data(), tNext_.data(), t_.data(), orientation_))
        return Outcome::lost;

    double h = FIRST_STEP;
    for (std::size_t attempt = 0; steps_ < MOST_STEPS && attempt < MOST_ATTEMPTS; ++attempt) {
        if (std::fabs(h) < SHORTEST_STEP) return Outcome::lost;
        // A step that would pass lambda = 1 ends on it: its predictor there,
        // its corrector at that lambda.
        const bool last = t_[n] > 0.0 && y_[n] + h * t_[n] >= 1.0;
        if (last) h = (1.0 - y_[n]) / t_[n];
        const double* row = last ? fixedParameter_.data() : t_.data();
        for (std::size_t i = 0; i < m; ++i) yp_[i] = y_[i] + h * t_[i];
        if (last) yp_[n] = 1.0;
        double ratio = HUGE_VAL;
        bool changed = corrected(problem, row, last, ratio);
        const bool passedFold = ratio <= STEP_REJECTED && tNext_[n] < 0.0;
        // A corrected lambda behind the start of the step: the curve turned
        // within it.
        const bool turned = passedFold || (!last && (yc_[n] - y_[n]) * t_[n] < 0.0);
        // A corrector that reached lambda = 1 where the predictor did not:
        // the step is taken again shorter, so that the branch meets 1 by a
        // last step from below (a step back from a point past 1 has its
        // chord matrix where the branch may be near its fold, and a fold
        // found past 1 is not the branch's end).
        const bool beyond = !last && yc_[n] >= 1.0;
        if (last && ratio <= STEP_REJECTED) {
            // On lambda = 1 with the branch still rising there: its root.
            // Falling there, the step has passed a fold.
            if (!passedFold && settled_newton(problem, yc_.data())) {
                std::swap(y_, yc_);
                furthest_ = 1.0;
                ++steps_;
                return Outcome::reached;
            }
            changed = true;
            ratio = HUGE_VAL;
        }
        if ((turned && std::fabs(h) > FOLD_STEP) || beyond) ratio = HUGE_VAL;
        if (!(ratio <= STEP_REJECTED)) {
            // Back to the discrete values of the point the step started from.
            if (changed) {
                if (!set(problem, y_[n])) return Outcome::lost;
                problem.settle(y_.data());
            }
            h /= turned ? 4.0 : std::clamp(ratio, STEP_REJECTED, 4.0);
            continue;
        }
        std::swap(y_, yc_);
        std::swap(t_, tNext_);
        std::swap(jacobian_, next_);
        orientation_ = nextOrientation_;
        ++steps_;
        furthest_ = std::max(furthest_, y_[n]);
        // Lambda has turned back: the branch ends at its largest value.
        if (passedFold) return Outcome::fold;
        h = std::min(LONGEST_STEP, h / std::max(ratio, 0.5));
    }
    return Outcome::lost;
}
