// A test double of the model's functionODE with the model's 84 states and
// the sparsity of its Jacobian: derivative i reads state i, the states that
// the pattern gives for row i, and every machine state (the one-state
// colours, which act on all derivatives through the network). It is linked
// with the model's own colored_jacobian.
#pragma once

#include <cstddef>

// The derivatives of the double at y.
void jacobianDoubleDerivatives(const double* y, double* f);

// When positive, the functionODE call with this number (counted from the
// setting) throws a division by zero.
extern int jacobianDoubleFailAtCall;
