// Follows the branch of roots of a system F(x, lambda) = 0 from a root at
// lambda = 0 to lambda = 1: the root that the equations reach continuously
// as lambda moves, where a direct solve at lambda = 1 may reach any root.
//
// The branch is followed by its arc length (pseudo-arclength continuation):
// from a point y = (x, lambda) on it, the unit tangent t solves
// [F_x F_lambda; t_prev'] t = e_(n+1), the predictor is y + h t, and the
// corrector solves F = 0 on the hyperplane through the predictor normal to t
// (chord steps with the matrix of the point, Newton steps where those
// contract slowly). The tangent so solved has a positive product with the
// last one; its direction along the branch is the one that keeps the sign
// of det [F_x F_lambda; t'] that the branch has at its start (where the
// discrete values change within a step, the last tangent's). That holds
// also where the tangent turns by more than a right angle within a step,
// as at a sharp fold, where the reversed tangent lies close to the last
// one. So a fold of the branch (lambda reaching a largest value and turning
// back) is passed, not run into: the lambda component of the tangent so
// oriented changes sign there; a point where the determinant changes sign
// without one (where branches cross) is not passed. The step h is adapted
// to the corrector's first correction and the angle between successive
// tangents; a step along which lambda turns back is taken only when it is
// short, so that a corrector that reached another part of the curve is
// neither followed nor taken for a fold. The last step ends on lambda = 1,
// its corrector at that lambda, and Newton steps there give the root.
//
// F_x is formed by forward differences (by the groups of a colouring when one
// is given), F_lambda by a difference in lambda; every array is allocated at
// construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class JacobianColoring;

// The system of one continuation, as the continuation sees it.
class ContinuationProblem {
public:
    virtual ~ContinuationProblem() = default;
    // Makes the residual that of lambda; false when it cannot be formed there.
    virtual bool set_parameter(double lambda) = 0;
    // f = F(x) at the lambda last set; false when it cannot be evaluated.
    virtual bool residual(const double* x, double* f) = 0;
    // Sets the system's discrete values from x (the lambda last set); true
    // when any of them changed, so that x is solved again with the new ones.
    // A system without discrete values returns false.
    virtual bool settle(const double* x) = 0;
};

class BranchContinuation {
public:
    enum class Outcome {
        reached,  // a root at lambda = 1: point()
        fold,     // lambda turned back at parameter() < 1: the branch ends there
        lost,     // the branch could not be followed (from its point at parameter())
    };

    explicit BranchContinuation(std::size_t n);

    // The column groups of F_x's differences; null (the default) for one
    // column a group.
    void set_coloring(const JacobianColoring* coloring) { coloring_ = coloring; }

    // Follows the branch through the root near `start` at lambda = 0.
    Outcome follow(ContinuationProblem& problem, const double* start);

    // The last point accepted on the branch (for `reached` the root at 1).
    const double* point() const { return y_.data(); }
    // Its lambda; for a fold the largest lambda the branch reached.
    double parameter() const { return furthest_; }
    // The differences at point() where the branch ends (fold) or is lost
    // (column-major, n + 1 rows and columns): F_x in the first n rows of the
    // first n columns, F_lambda in the first n rows of the last column.
    const double* jacobian() const { return jacobian_.data(); }
    // The last Newton correction of the root at lambda = 1 (largest
    // magnitude): the size of its error.
    double correction() const { return correction_; }
    // The steps accepted and the residual evaluations of the last follow.
    std::size_t steps() const { return steps_; }
    std::size_t evaluations() const { return evaluations_; }

private:
    struct Correction {
        bool converged;
        double first;  // the first correction's largest magnitude
    };
    bool set(ContinuationProblem& problem, double lambda);
    bool evaluate(ContinuationProblem& problem, double lambda, const double* x, double* f);
    // The differences at y (f = F(y)) into the first n rows of the
    // (n + 1) x (n + 1) matrix `jacobian`: F_x, then F_lambda (or zeros).
    bool differences(ContinuationProblem& problem, const double* y, const double* f,
                     bool withParameter, double* jacobian);
    // Factors `jacobian` with `row` as its last row; false when singular.
    bool factor(const double* jacobian, const double* row);
    void solve(double* b) const;
    // The unit tangent at the point of `jacobian`, oriented by `previous`
    // (a positive product with it), and the sign of the determinant of
    // `jacobian` with the tangent as its last row (1 or -1).
    bool tangent(const double* jacobian, const double* previous, double* t, int& orientation);
    // Newton steps on x at the lambda of y; then, while they change, the
    // discrete values and Newton steps again.
    bool newton(ContinuationProblem& problem, double* y);
    bool settled_newton(ContinuationProblem& problem, double* y);
    // Steps from y towards F = 0 and row' (y - anchor) = 0 with the factored
    // matrix, formed anew where they contract slowly.
    Correction correct(ContinuationProblem& problem, double* y, const double* anchor,
                       const double* row);
    // The corrector from the predictor yp_ into yc_ (its discrete values
    // settled) and the tangent there into tNext_, with the step's ratio to
    // the nominal values (infinite where the corrector failed); true when
    // the discrete values changed.
    bool corrected(ContinuationProblem& problem, const double* row, bool last, double& ratio);

    std::size_t n_;
    const JacobianColoring* coloring_ = nullptr;
    double lambdaSet_ = 0.0;
    bool parameterSet_ = false;
    std::vector<double> y_, t_, tNext_, yp_, yc_, fixedParameter_, rhs_, f_, g_, xw_;
    std::vector<double> jacobian_, next_, matrix_;
    std::vector<int32_t> pivots_;
    // The sign of det [F_x F_lambda; t'] at point() with its tangent, and at
    // the corrected point with tNext_.
    int orientation_ = 1, nextOrientation_ = 1;
    double furthest_ = 0.0;
    double correction_ = 0.0;
    std::size_t steps_ = 0;
    std::size_t evaluations_ = 0;
};
