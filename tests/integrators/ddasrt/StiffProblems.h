// Stiff and simple test problems in the residual form F(t, y, y') = f(t, y) - y'
// used by the integrator tests and the comparison benchmark.
#pragma once

#include <cmath>
#include <vector>

namespace stiff {

// One problem: dimension, initial values, the right-hand side f and its
// Jacobian df/dy (dense, column-major).
struct Problem {
    const char* name;
    int n;
    double t0;
    std::vector<double> y0;
    std::vector<double> outputTimes;
    double atol;
    void (*rhs)(double t, const double* y, double* f);
    void (*jacobian)(double t, const double* y, double* dfdy);  // column-major n x n
    void (*exact)(double t, double* y);                         // known solution, or null
};

inline void robertsonRhs(double, const double* y, double* f) {
    f[0] = -0.04 * y[0] + 1.0e4 * y[1] * y[2];
    f[2] = 3.0e7 * y[1] * y[1];
    f[1] = -f[0] - f[2];
}
inline void robertsonJac(double, const double* y, double* J) {
    // column 0
    J[0] = -0.04;
    J[1] = 0.04;
    J[2] = 0.0;
    // column 1
    J[3] = 1.0e4 * y[2];
    J[4] = -1.0e4 * y[2] - 6.0e7 * y[1];
    J[5] = 6.0e7 * y[1];
    // column 2
    J[6] = 1.0e4 * y[1];
    J[7] = -1.0e4 * y[1];
    J[8] = 0.0;
}

constexpr double kVanDerPolMu = 1000.0;
inline void vanDerPolRhs(double, const double* y, double* f) {
    f[0] = y[1];
    f[1] = kVanDerPolMu * (1.0 - y[0] * y[0]) * y[1] - y[0];
}
inline void vanDerPolJac(double, const double* y, double* J) {
    J[0] = 0.0;
    J[1] = -2.0 * kVanDerPolMu * y[0] * y[1] - 1.0;
    J[2] = 1.0;
    J[3] = kVanDerPolMu * (1.0 - y[0] * y[0]);
}

// y' = A y with eigenvalues -1 and -1000 plus a forced stiff component:
//   y0 = e^-t + e^-1000t, y1 = e^-t - e^-1000t, y2 = cos t + e^-1e5 t.
inline void linearRhs(double t, const double* y, double* f) {
    f[0] = -500.5 * y[0] + 499.5 * y[1];
    f[1] = 499.5 * y[0] - 500.5 * y[1];
    f[2] = -1.0e5 * (y[2] - std::cos(t)) - std::sin(t);
}
inline void linearJac(double, const double*, double* J) {
    for (int i = 0; i < 9; ++i) J[i] = 0.0;
    J[0] = -500.5;
    J[1] = 499.5;
    J[3] = 499.5;
    J[4] = -500.5;
    J[8] = -1.0e5;
}
inline void linearExact(double t, double* y) {
    y[0] = std::exp(-t) + std::exp(-1000.0 * t);
    y[1] = std::exp(-t) - std::exp(-1000.0 * t);
    y[2] = std::cos(t) + std::exp(-1.0e5 * t);
}

// Harmonic oscillator y0' = y1, y1' = -y0: y0 = cos t, y1 = -sin t.
inline void oscillatorRhs(double, const double* y, double* f) {
    f[0] = y[1];
    f[1] = -y[0];
}
inline void oscillatorJac(double, const double*, double* J) {
    J[0] = 0.0;
    J[1] = -1.0;
    J[2] = 1.0;
    J[3] = 0.0;
}
inline void oscillatorExact(double t, double* y) {
    y[0] = std::cos(t);
    y[1] = -std::sin(t);
}

inline std::vector<Problem> all() {
    return {
        {"robertson",
         3,
         0.0,
         {1.0, 0.0, 0.0},
         {0.4, 4.0, 40.0, 4.0e2, 4.0e4, 4.0e6, 4.0e8, 4.0e10},
         1e-12,
         robertsonRhs,
         robertsonJac,
         nullptr},
        {"vanderpol",
         2,
         0.0,
         {2.0, 0.0},
         {500.0, 1000.0, 1500.0, 2000.0, 2500.0, 3000.0},
         1e-6,
         vanDerPolRhs,
         vanDerPolJac,
         nullptr},
        {"linear",
         3,
         0.0,
         {2.0, 0.0, 2.0},
         {0.001, 0.01, 0.1, 1.0, 5.0, 10.0},
         1e-8,
         linearRhs,
         linearJac,
         linearExact},
        {"oscillator",
         2,
         0.0,
         {1.0, 0.0},
         {1.0, 2.0, 3.0, 5.0, 7.0, 10.0},
         1e-8,
         oscillatorRhs,
         oscillatorJac,
         oscillatorExact},
    };
}

// Largest |y - ref| / (10 * (rtol*|ref| + atol)) over the components; <= 1
// means the solution lies within ten times the requested tolerance.
inline double scaledError(const double* y, const double* ref, int n, double rtol, double atol) {
    double worst = 0.0;
    for (int i = 0; i < n; ++i) {
        const double e = std::fabs(y[i] - ref[i]) / (10.0 * (rtol * std::fabs(ref[i]) + atol));
        if (e > worst) worst = e;
    }
    return worst;
}

}  // namespace stiff
