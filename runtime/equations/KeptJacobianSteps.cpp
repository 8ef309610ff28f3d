#include "runtime/equations/KeptJacobianSteps.h"

#include <algorithm>
#include <cmath>

#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "runtime/equations/JacobianColoring.h"
#include "runtime/equations/LinearSystem.h"
#include "runtime/equations/LinearSystemLapack.h"
#include "runtime/equations/LinearSystemMemory.h"
#include "runtime/equations/NonlinearSolver.h"
#include "runtime/equations/RelativeDistance.h"
#include "runtime/equations/SparseLU.h"
#include "runtime/equations/TentativeEvaluations.h"
#include "runtime/equations/VectorNorm.h"

namespace {

bool keptJacobiansForDifferences = false;

// The Newton steps with a kept Jacobian: at most this many evaluations, each
// step at most this part of the one before; the start is accepted with a
// step this part of the tolerance.
constexpr size_t KEPT_JACOBIAN_EVALUATIONS = 8;
constexpr double KEPT_JACOBIAN_CONTRACTION = 0.5;
constexpr double KEPT_JACOBIAN_START = 1e-3;
// Inside difference quotients (KeptJacobiansForDifferences) both acceptance
// bounds are this much smaller.
constexpr double KEPT_JACOBIAN_DIFFERENCES = 1e-3;
// A Jacobian the solvers formed further than this (relative) from the
// solution they found is formed anew at the next solve's start.
constexpr double KEPT_JACOBIAN_DISTANCE = 1e-3;

bool allFinite(const double* v, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return false;
    }
    return true;
}

}  // namespace

KeptJacobiansForDifferences::KeptJacobiansForDifferences() : saved_(keptJacobiansForDifferences) {
    keptJacobiansForDifferences = true;
}

KeptJacobiansForDifferences::~KeptJacobiansForDifferences() {
    keptJacobiansForDifferences = saved_;
}

bool KeptJacobiansForDifferences::open() {
    return keptJacobiansForDifferences;
}

KeptJacobianSteps::KeptJacobianSteps(NonlinearProblem& problem, NonlinearSystemCounters& counters,
                                     HybridSolver& differences)
    : problem_(problem), counters_(counters), differences_(differences), n_(problem.size()) {}

KeptJacobianSteps::~KeptJacobianSteps() = default;

void KeptJacobianSteps::set_up(const JacobianColoring& pattern, bool sparseFactors) {
    keep_held_apart();
    assignArray(jacobian_, n_ * n_, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    if (heldJacobian_.size() != n_ * n_)
        assignArray(heldJacobian_, n_ * n_, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(factors_, n_ * n_, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(pivots_, n_, int32_t(0), NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(x_, n_, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(at_, n_, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(f_, n_, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    if (!sparseFactors) {
        sparseFactors_.reset();
    } else if (sparseFactors_ == nullptr) {
        sparseFactors_ = sparseFactorsOf(pattern);
    }
}

void KeptJacobianSteps::keep(const double* jacobian, const double* at) {
    if (jacobian != jacobian_.data()) {
        keep_held_apart();
        std::copy(jacobian, jacobian + n_ * n_, jacobian_.begin());
    }
    std::copy(at, at + n_, at_.begin());
    ++count_;
    kept_ = true;
    factorised_ = false;
    stale_ = false;
    if (sparseFactors_ != nullptr && sparseFactors_->pivotings() == 0) factorise();
}

void KeptJacobianSteps::keep_held_apart() {
    if (!held_ || heldApart_) return;
    jacobian_.swap(heldJacobian_);
    heldApart_ = true;
}

RecordedSystem::KeptJacobianState KeptJacobianSteps::state() const {
    const unsigned long long pivotings =
        sparseFactors_ != nullptr ? sparseFactors_->pivotings() : 0;
    return {kept_, factorised_, stale_, pivotings};
}

void KeptJacobianSteps::drop() {
    kept_ = false;
    factorised_ = false;
    stale_ = false;
}

bool KeptJacobianSteps::factorise() {
    ++counters_.keptFactorisations;
    if (sparseFactors_ != nullptr) {
        factorised_ = sparseFactors_->factor(jacobian_.data());
    } else {
        std::copy(jacobian_.begin(), jacobian_.end(), factors_.begin());
        const int n = static_cast<int>(n_);
        int info = 0;
        dgetrf_(&n, &n, factors_.data(), &n, pivots_.data(), &info);
        if (info < 0) raiseIllegalArgument("dgetrf_", -info);
        factorised_ = info == 0;
    }
    if (!factorised_) drop();  // singular: the solvers form a new one
    return factorised_;
}

// Newton steps x := x - J^-1 F(x) from the start in x_; true with the
// accepted iterate there (the last evaluation was at it).
bool KeptJacobianSteps::solve(NonlinearResidualFunction residual, size_t freshEvaluations,
                              const FirstResidual& first) {
    TentativeEvaluations tentative;
    size_t evaluations = 0;
    if (!newton_steps(residual, x_.data(), f_.data(), nullptr, &evaluations, first)) {
        tentative.discard();
        ++counters_.keptJacobianFallbacks;
        return false;
    }
    if (evaluations > freshEvaluations) stale_ = true;
    ++counters_.keptJacobianSolves;
    return true;
}

void KeptJacobianSteps::judge(const NonlinearSolverBase& solver) {
    if (!kept_ || stale_) return;
    for (size_t i = 0; i < n_; ++i) x_[i] = solver.get_value(i);
    stale_ = !withinRelativeDistance(x_.data(), at_.data(), x_.data(), n_, KEPT_JACOBIAN_DISTANCE);
}

bool KeptJacobianSteps::newton_steps(NonlinearResidualFunction residual, double* x, double* f,
                                     const FreshJacobians* fresh, size_t* evaluations,
                                     const FirstResidual& first) {
    int n = static_cast<int>(n_);
    double previousStep = HUGE_VAL;
    const double differencesFactor =
        KeptJacobiansForDifferences::open() ? KEPT_JACOBIAN_DIFFERENCES : 1.0;
    size_t jacobians = 0;
    bool form = fresh != nullptr;
    while (*evaluations < (fresh != nullptr ? fresh->evaluations : KEPT_JACOBIAN_EVALUATIONS)) {
        int status = 1;
        ++*evaluations;
        ++counters_.residualEvaluations;
        trapIntoNonlinearHolder([&] { residual(&n, x, f, &status); }, &status);
        if (first.values != nullptr && *evaluations == 1) {
            std::copy(f, f + n_, first.values);
            *first.evaluated = status >= 0;
        }
        if (status < 0 || !allFinite(f, n_)) return false;
        // A Jacobian formed anew here leaves the model at a perturbed point:
        // its iterate is not accepted, a step follows.
        bool refreshed = false;
        if (fresh == nullptr && stale_) {
            if (differences_.difference_jacobian(residual, x, f, factors_.data()) < 0) return false;
            refreshed = true;
        }
        if (fresh == nullptr && !factorised_ && !factorise()) return false;
        if (form) {
            if (jacobians++ == fresh->jacobians) return false;
            if (fresh->differences->difference_jacobian(residual, x, f, fresh->jacobian) < 0 ||
                !fresh->factors->factor(fresh->jacobian))
                return false;
            form = false;
            previousStep = HUGE_VAL;
        }
        const double xNorm = euclideanNorm(x, n_);
        if (fresh != nullptr) {
            fresh->factors->solve(f);
        } else if (sparseFactors_ != nullptr) {
            sparseFactors_->solve(f);
        } else {
            const int one = 1;
            int info = 0;
            dgetrs_("N", &n, &one, factors_.data(), &n, pivots_.data(), f, &n, &info, 1);
            if (info < 0) raiseIllegalArgument("dgetrs_", -info);
        }
        const double step = euclideanNorm(f, n_);
        if (!std::isfinite(step)) return false;
        // An iterate that a step led to is accepted with a step below the
        // tolerance; the start only with one a thousand times smaller, so
        // that a solve whose equations moved by less than the tolerance still
        // follows them. Inside difference quotients both are stricter.
        const double bound = problem_.tolerance() * xNorm *
                             (*evaluations > 1 ? 1.0 : KEPT_JACOBIAN_START) * differencesFactor;
        if (step <= bound && !refreshed) return true;
        if (step > KEPT_JACOBIAN_CONTRACTION * previousStep) {
            // With fresh Jacobians a step that does not contract is not
            // taken: the Jacobian is formed anew where it starts.
            if (fresh == nullptr) return false;
            form = true;
            continue;
        }
        previousStep = step;
        for (size_t i = 0; i < n_; ++i) x[i] -= f[i];
    }
    return false;
}
