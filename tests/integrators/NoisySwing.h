// A machine of small inertia H on a network, whose right-hand side solves an
// algebraic equation by iteration at every evaluation, as a model solves its
// network: delta' = 377 w and 2 H w' = pm(t) - w - V sin(delta), with
// pm = 0.5 + 0.1 t and the voltage V from V = 1 + 0.1 sin V + 0.2 cos(delta),
// iterated from its last solution. The iteration contracts by about 0.05:
// stopped once a step is below `tolerance`, V is reproducible to about a
// twentieth of it, and w' to that over 2 H (with H = 1e-8 s and a tolerance
// of 2.5e-9 about 6e-3). The speed keeps near 3e-4 as the angle follows the
// rising pm, so that its difference increment, sqrt(U) |w|, is about 4e-12.
#pragma once

#include <cmath>

namespace noisy_swing {

struct Swing {
    double inertia;
    double tolerance;  // 0: iterate until V no longer changes
    double voltage = 1.0;

    void solve(double delta) {
        for (int k = 0; k < 200; ++k) {
            const double next = 1.0 + 0.1 * std::sin(voltage) + 0.2 * std::cos(delta);
            const double step = next - voltage;
            voltage = next;
            if (std::fabs(step) <= tolerance) break;
        }
    }
    // The angle at rest at t = 0 (w = 0).
    double restingAngle() {
        double delta = 0.5;
        for (int k = 0; k < 50; ++k) {
            solve(delta);
            delta = std::asin(0.5 / voltage);
        }
        return delta;
    }
    // df/dy at the voltage of the last solve, column major with leading
    // dimension ld.
    void jacobian(const double* y, double* pd, int ld) const {
        const double dVdDelta = -0.2 * std::sin(y[0]) / (1.0 - 0.1 * std::cos(voltage));
        pd[0] = 0.0;
        pd[1] = -(dVdDelta * std::sin(y[0]) + voltage * std::cos(y[0])) / (2.0 * inertia);
        pd[ld] = 377.0;
        pd[1 + ld] = -1.0 / (2.0 * inertia);
    }
    void derivatives(double t, const double* y, double* f) {
        solve(y[0]);
        f[0] = 377.0 * y[1];
        f[1] = (0.5 + 0.1 * t - y[1] - voltage * std::sin(y[0])) / (2.0 * inertia);
    }
};

}  // namespace noisy_swing
