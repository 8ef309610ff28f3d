// Whether a system's equations determine its unknowns at a point: a root at
// which they do not (a part of a network connected to nothing) leaves those
// unknowns wherever the solvers' iterates drifted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/equations/NonlinearSolver.h"

class JacobianColoring;

// Whether the Jacobian at x of a residual of n unknowns is nonsingular to
// working precision: the reciprocal condition estimate of its 1-norm at
// least the double's epsilon. The Jacobian is formed by forward differences
// (by the groups of the given colouring, one column a group without one)
// with the step sqrt(eps) max(|x_j|, 1), so that unknowns at or near 0 get a
// step that moves the residual. Every evaluation's trace is dropped (the
// error it parked and the pending messages it queued); they leave the model
// at the last point evaluated. A residual that cannot be evaluated there
// tells nothing: true. The work arrays are allocated once, for the size
// given at construction.
class JacobianRegularity {
public:
    explicit JacobianRegularity(size_t n);
    bool regular_at(NonlinearResidualFunction residual, const JacobianColoring* coloring,
                    const double* x);
    // Forms the Jacobian at x as regular_at does, into jacobian(); false when
    // a residual cannot be evaluated there.
    bool form(NonlinearResidualFunction residual, const JacobianColoring* coloring,
              const double* x);
    // The Jacobian formed last (column-major n x n), and the residual at its
    // point.
    const double* jacobian() const { return formed_.data(); }
    const double* residual() const { return f_.data(); }

private:
    bool evaluate(NonlinearResidualFunction residual, const std::vector<double>& at,
                  std::vector<double>& f) const;

    size_t n_;
    std::vector<double> base_, at_, f_, g_, formed_, jacobian_, work_;
    std::vector<int32_t> pivots_, iwork_;
};
