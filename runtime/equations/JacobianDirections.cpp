/*
 * Computes singular values and right singular vectors with LAPACK and turns chosen directions into
 * a readable list of unknowns. The constructor sizes all arrays, including the workspace;
 * decompose fills the factors that the other methods read, so it must have returned true before
 * they are used. The naming method is const but writes the shared scratch arrays shares_ and
 * order_, so calls on one object must not overlap.
 */
#include "runtime/equations/JacobianDirections.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "runtime/equations/LinearSystemLapack.h"
#include "runtime/equations/LinearSystemMemory.h"

namespace {

// The share of the largest share below which an unknown is not named.
constexpr double NAMED_SHARE = 0.1;

}  // namespace

JacobianDirections::JacobianDirections(size_t n) : n_(n) {
    assignArray(a_, n * n, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(vt_, n * n, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(singular_, n, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(shares_, n, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(order_, n, size_t(0), NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    // The workspace LAPACK asks for.
    const int m = static_cast<int>(n);
    // A length of -1 makes dgesvd_ only report its preferred workspace size in query. If that
    // fails, 5 * n is used, the routine's minimum for a square matrix.
    int lwork = -1;
    int info = 0;
    double query = 0;
    dgesvd_("N", "A", &m, &m, a_.data(), &m, singular_.data(), nullptr, &m, vt_.data(), &m,
            &query, &lwork, &info, 1, 1);
    const size_t size = info == 0 ? static_cast<size_t>(query) : 5 * n;
    assignArray(work_, std::max(size, 5 * n), 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
}

bool JacobianDirections::decompose(const double* jacobian) {
    if (n_ == 0) return false;
    for (size_t i = 0; i < n_ * n_; ++i) {
        if (!std::isfinite(jacobian[i])) return false;
        // Works on a copy because dgesvd_ overwrites its input matrix.
        a_[i] = jacobian[i];
    }
    const int m = static_cast<int>(n_);
    const int lwork = static_cast<int>(work_.size());
    int info = 0;
    // "N" skips the left vectors and "A" returns all of V transposed, so singular vector k is row
    // k of vt_.
    dgesvd_("N", "A", &m, &m, a_.data(), &m, singular_.data(), nullptr, &m, vt_.data(), &m,
            work_.data(), &lwork, &info, 1, 1);
    return info == 0;
}

size_t JacobianDirections::count_at_most(double bound) const {
    // The values decrease, so counting runs from the end: {5, 1e-3, 1e-9} with bound 1e-3 gives 2.
    size_t count = 0;
    while (count < n_ && singular_[n_ - 1 - count] <= bound) ++count;
    return count;
}

std::string JacobianDirections::unknowns(const std::vector<bool>& chosen,
                                         const char* const* names, size_t limit) const {
    for (size_t j = 0; j < n_; ++j) {
        double share = 0;
        for (size_t k = 0; k < std::min(chosen.size(), n_); ++k) {
            if (!chosen[k]) continue;
            // chosen counts from the smallest singular value, the rows of vt_ from the largest,
            // hence the reversed index. Components 0.6 and 0.8 in two chosen directions give a
            // share of 0.36 + 0.64 = 1.
            const double c = component(n_ - 1 - k, j);
            share += c * c;
        }
        shares_[j] = share;
    }
    std::iota(order_.begin(), order_.end(), size_t(0));
    // Stable, so that equal shares keep the unknowns' order.
    std::stable_sort(order_.begin(), order_.end(),
                     [this](size_t a, size_t b) { return shares_[a] > shares_[b]; });
    if (n_ == 0) return "";
    const double least = NAMED_SHARE * shares_[order_[0]];
    // Shares 0.8, 0.15 and 0.05 put the threshold at 0.08 and name two unknowns. The test for > 0
    // keeps the list empty when no direction was chosen, where the threshold itself is 0.
    size_t named = 0;
    while (named < n_ && shares_[order_[named]] >= least && shares_[order_[named]] > 0) ++named;
    std::string text;
    for (size_t i = 0; i < std::min(named, limit); ++i) {
        if (i > 0) text += ", ";
        const size_t j = order_[i];
        text += names != nullptr && names[j] != nullptr ? names[j]
                                                        : "x[" + std::to_string(j) + "]";
    }
    if (named > limit) text += " and " + std::to_string(named - limit) + " more";
    return text;
}
