// The residual function of the ODE network system in the tests of its solve
// and mixed block: the link wraps the model's ode_block14_residuals (by its
// symbol), so that every call from the solvers reaches the stand-in a test
// installs. Without one the calls go to the model's own function.
#pragma once

#include <functional>

using NetworkResidual = std::function<void(const double* x, double* f, int* flag)>;

// The residual the solvers reach; empty: the model's own.
extern NetworkResidual standInResidual;
// Calls of the residual since the counter was last set to 0.
extern long residualCalls;
