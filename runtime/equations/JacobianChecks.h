// The Jacobians of the generated code: divisions by zero inside them (their
// warning deferred to the next solve, SolverMessages) and a check of an
// analytic Jacobian against finite differences.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/equations/NonlinearProblem.h"

struct SimulationData;

// One division inside a generated Jacobian.
struct JacobianDivisionSite {
    const char* numeratorText;
    const char* denominatorText;
    bool warned;   // a warning was issued since the last non-zero denominator
    bool enabled;  // warnings still allowed
    size_t warnings;

    JacobianDivisionSite(const char* numeratorText, const char* denominatorText)
        : numeratorText(numeratorText), denominatorText(denominatorText), warned(false),
          enabled(true), warnings(0) {}
};

// a / b, or 1.0 (with a deferred, limited warning) when b is zero.
double replaceJacobianDivisionByZero(JacobianDivisionSite* site, SimulationData* sim, double a,
                                     double b);

// Compares the analytic Jacobian at x with forward differences and reports
// wrong elements on standard output.
void checkJacobian(NonlinearJacobianFunction function, int systemNumber, size_t n, double* x);
