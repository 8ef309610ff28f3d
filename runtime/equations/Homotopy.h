// Homotopy initialization: follows the model's homotopy parameter lambda from
// 0 (the simplified model) to 1 (the actual model) by predictor-corrector
// continuation, and the finite-difference helpers it uses.
#pragma once

#include <cstddef>
#include <functional>

struct SimulationData;

// residual(x, f): the n homotopy residuals at the current lambda; the model's
// variables hold x when it is called.
typedef std::function<void(double* x, double* f)> HomotopyResidual;
// Evaluates the homotopy part of the model at the current lambda; non-zero on
// success. May throw either exception family.
typedef std::function<int()> HomotopySolve;
// Copies the n iteration variables out of the model (get) or into it (set).
typedef std::function<void(double* x)> HomotopyAccess;

// Continues from lambda = 0 to lambda = 1; *lambda is 1 on return. A failure
// at lambda = 0, or a step that cannot be shortened any further, falls back to
// one direct solve at lambda = 1 whose failure reaches the caller. A
// termination from a corrector solve leaves at once.
void solveHomotopyInitialization(SimulationData* sim, size_t n, double* lambda,
                                 const HomotopyResidual& residual, const HomotopySolve& solve,
                                 const HomotopyAccess& get, const HomotopyAccess& set);

// column[i] = (residual(x)[i] - base[i]) / step, using work for residual(x).
void forwardDifferenceColumn(size_t n, const HomotopyResidual& residual, double* x, double* work,
                             const double* base, double* column, double step);

// The Jacobian J (n x n, column-major) of the residual with respect to the
// iteration variables at x by forward differences: x_i is perturbed by h when
// |x_i| < 0.1 h, by x_i * h otherwise, and each column is divided by the
// perturbation actually made. point is a work copy of x handed to set.
void homotopyStateJacobian(size_t n, const HomotopyResidual& residual, const HomotopyAccess& set,
                           const double* x, double* point, double* work, const double* base,
                           double* J, double h);

// The derivative of the residual with respect to lambda at x by a forward
// difference of size h (divided by the step actually taken); lambda is
// restored afterwards.
void homotopyLambdaDerivative(size_t n, double* lambda, const HomotopyResidual& residual,
                              const HomotopyAccess& set, double* x, double* work,
                              const double* base, double* column, double h);
