// The directions along which a square Jacobian loses its rank, and the
// unknowns that carry them: the right singular vectors of its smallest
// singular values. Where a system's equations do not determine some unknowns,
// or where their solution ceases to exist (a fold, at which the Jacobian turns
// singular), these are the unknowns a user has to look at.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class JacobianDirections {
public:
    // Work arrays for n x n matrices, allocated once.
    explicit JacobianDirections(size_t n);

    // The singular value decomposition of the n x n column-major matrix
    // (copied, not changed); false when it could not be computed (a value
    // that is not finite, or LAPACK's iteration failed).
    bool decompose(const double* jacobian);

    size_t size() const { return n_; }
    // The singular values in decreasing order (after decompose).
    double singular_value(size_t k) const { return singular_[k]; }
    double largest() const { return singular_[0]; }
    double smallest() const { return singular_[n_ - 1]; }
    // The number of singular values at most bound, counted from the smallest.
    size_t count_at_most(double bound) const;
    // Component j of the right singular vector of singular value k.
    double component(size_t k, size_t j) const { return vt_[k + j * n_]; }

    // The unknowns that the chosen directions lie along (chosen[k] for the
    // direction of the k-th smallest singular value, k from 0): each
    // unknown's share of the subspace they span (the squared length of its
    // projection onto it, the shares adding up to the number of directions),
    // in decreasing order of share; those with at least a tenth of the
    // largest share, named by names (null: "x[j]"), separated by ", ", at
    // most `limit` of them and then how many more there are.
    std::string unknowns(const std::vector<bool>& chosen, const char* const* names,
                         size_t limit = 12) const;

private:
    size_t n_;
    std::vector<double> a_, singular_, vt_, work_;
    mutable std::vector<double> shares_;
    mutable std::vector<size_t> order_;
};
