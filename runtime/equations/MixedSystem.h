// Mixed blocks of the generated code: continuous unknowns that depend on
// discrete values which in turn depend on the continuous ones. The iteration
// alternates the continuous solve and the discrete update until both agree;
// when a solve moves the discrete values, the step is cut back to the point
// where they switch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// solve(x, d, limit): solves the continuous part for x with d fixed; 0
// converged, 1 the limit was reached, anything else failure.
typedef std::function<int(double* x, double* d, int64_t limit)> MixedSolve;
// update(x, d): recomputes all discrete values d from x.
typedef std::function<void(double* x, double* d)> MixedUpdate;

// Runs at most maxIterations passes; true when the discrete values settled
// after a converged solve. limit is handed unchanged to every solve.
bool iterateMixedSystem(size_t nContinuous, size_t nDiscrete, double* x, double* d,
                        const MixedSolve& solve, const MixedUpdate& update, size_t maxIterations,
                        int64_t limit);

// Moves x1 back along the step from x0 to where the discrete values computed
// by update first differ from reference (the values the solve used).
void bisectDiscreteChange(const MixedUpdate& update, size_t nContinuous, size_t nDiscrete,
                          const double* x0, const double* reference, double* x1);

// point = x0 + t * dx, discrete = update(point); true when any discrete value
// differs from reference (exact comparison; NaN counts as different).
bool discreteChangedAt(double t, const MixedUpdate& update, size_t nContinuous, size_t nDiscrete,
                       const double* x0, const double* dx, const double* reference, double* point,
                       double* discrete);
