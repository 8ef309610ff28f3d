// Homotopy initialization: follows the model's homotopy parameter lambda from
// 0 (the simplified model) to 1 (the actual model) by predictor-corrector
// continuation, and the finite-difference helpers it uses.
#pragma once

#include <cstddef>
#include <functional>

struct SimulationData;

// residual(x, f): the n homotopy residuals at the current lambda into f; the
// model's variables hold x when it is called. Its result is not looked at.
typedef std::function<bool(const double* x, double* f)> HomotopyResidual;
// Evaluates the homotopy part of the model at the current lambda; true on
// success. May throw either exception family.
typedef std::function<bool()> HomotopySolve;
// Copies the n iteration variables out of the model into x.
typedef std::function<void(double* x)> HomotopyGet;
// Writes x into the n iteration variables of the model.
typedef std::function<void(const double* x)> HomotopySet;

// Continues from lambda = 0 to lambda = 1; *lambda is 1 on return. A failure
// at lambda = 0, or a step that cannot be shortened any further, falls back to
// one direct solve at lambda = 1 whose failure reaches the caller. A
// termination from a corrector solve leaves at once.
void solveHomotopyInitialization(SimulationData* sim, size_t n, double* lambda,
                                 const HomotopyResidual& residual, const HomotopySolve& solve,
                                 const HomotopyGet& get, const HomotopySet& set);

// column[i] = (residual(x)[i] - base[i]) / step, using work for residual(x).
void forwardDifferenceColumn(size_t n, const HomotopyResidual& residual, const double* x,
                             double* work, const double* base, double* column, double step);

// The Jacobian J (n x n, column-major) of the residual with respect to the
// iteration variables at x by forward differences: x_i is perturbed by h when
// |x_i| < 0.1 h, by x_i * h otherwise, and each column is divided by the
// perturbation actually made. point is a work copy of x handed to set.
void homotopyStateJacobian(size_t n, const HomotopyResidual& residual, const HomotopySet& set,
                           const double* x, double* point, double* work, const double* base,
                           double* J, double h);

// The derivative of the residual with respect to lambda at x by a forward
// difference of size h (divided by the step actually taken); lambda is
// restored afterwards.
void homotopyLambdaDerivative(size_t n, double* lambda, const HomotopyResidual& residual,
                              const HomotopySet& set, const double* x, double* work,
                              const double* base, double* column, double h);
