/*
 * Forms a Jacobian by forward differences and judges from its reciprocal condition estimate
 * whether it is regular. The test first forms the matrix, which takes one residual at the base
 * point and one per column group, and then passes a copy to the estimate. The work arrays are
 * members that every call overwrites, so the matrix and residual handed out hold only until the
 * next call.
 */
#include "runtime/equations/JacobianRegularity.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/JacobianColoring.h"
#include "runtime/equations/LinearSystem.h"
#include "runtime/equations/LinearSystemMemory.h"
#include "runtime/equations/TentativeEvaluations.h"

namespace {

// The relative step of the differences: the square root of the double's
// epsilon.
constexpr double DIFFERENCE_STEP = 1.4901161193847656e-08;

}  // namespace

JacobianRegularity::JacobianRegularity(size_t n) : n_(n) {
    for (std::vector<double>* v : {&base_, &at_, &f_, &g_})
        assignArray(*v, n, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(formed_, n * n, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(jacobian_, n * n, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(work_, 4 * n, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(pivots_, n, int32_t(0), NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(iwork_, n, int32_t(0), NONLINEAR_SYSTEM_ALLOCATION_FAILED);
}

// Counts as failed when the residual sets a negative status or yields a value that is not finite;
// a status left untouched stays at 1 and passes.
bool JacobianRegularity::evaluate(NonlinearResidualFunction residual,
                                  const std::vector<double>& at, std::vector<double>& f) const {
    int n = static_cast<int>(n_);
    int status = 1;
    residual(&n, at.data(), f.data(), &status);
    return status >= 0 &&
           std::all_of(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(n_),
                       [](double v) { return std::isfinite(v); });
}

bool JacobianRegularity::regular_at(NonlinearResidualFunction residual,
                                    const JacobianColoring* coloring, const double* x) {
    const size_t n = n_;
    if (n == 0) return true;
    if (!form(residual, coloring, x)) return true;
    // The estimate gets a copy, so that formed_ still holds the Jacobian for jacobian()
    // afterwards.
    std::copy(formed_.begin(), formed_.begin() + static_cast<std::ptrdiff_t>(n * n),
              jacobian_.begin());
    return reciprocalCondition(static_cast<int>(n), jacobian_.data(), pivots_.data(),
                               work_.data(), iwork_.data()) >= DBL_EPSILON;
}

bool JacobianRegularity::form(NonlinearResidualFunction residual, const JacobianColoring* coloring,
                              const double* x) {
    const size_t n = n_;
    // A colouring of another size would supply column and row numbers that do not fit the arrays
    // here.
    if (coloring != nullptr && coloring->size() != n) {
        throw TerminateSimulationException("Jacobian regularity test of another size.",
                                           EXIT_INTERNAL_ERROR);
    }
    // Stands before the first evaluation and is discarded on success and failure alike, as only
    // the numbers are wanted.
    TentativeEvaluations tentative;
    std::copy(x, x + n, base_.begin());
    std::copy(x, x + n, at_.begin());
    // Only entries of the pattern are written below, so values of an earlier call would otherwise
    // survive outside it.
    std::fill(formed_.begin(), formed_.end(), 0.0);
    const bool evaluated =
        evaluate(residual, base_, f_) &&
        groupedDifferences(
            coloring, n,
            [&](size_t j) {
                // An unknown at 0 moves by about 1.5e-8, one at 1000 by about 1.5e-5.
                at_[j] = base_[j] + DIFFERENCE_STEP * std::max(std::fabs(base_[j]), 1.0);
            },
            [&] { return evaluate(residual, at_, g_); },
            [&](size_t j) {
                // The step is taken back from the stored values, since rounding in the addition
                // can make it differ from the intended one.
                const double h = at_[j] - base_[j];
                double* column = formed_.data() + j * n;
                forEachRowOf(coloring, n, j, [&](size_t i) { column[i] = (g_[i] - f_[i]) / h; });
            },
            [&](size_t j) { at_[j] = base_[j]; });
    tentative.discard();
    return evaluated;
}
