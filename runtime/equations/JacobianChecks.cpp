/*
 * Guards divisions by zero inside generated Jacobians and tests an analytic Jacobian against
 * forward differences. The division helper keeps its state in the site, so warnings are limited
 * per division, while the debug message is queued for every zero denominator. The check calls one
 * function in mode 2 for the analytic matrix and in mode 1 for residuals, shifts one unknown at a
 * time and prints mismatches; it returns no verdict.
 */
#include "runtime/equations/JacobianChecks.h"

#include <cmath>
#include <cstdlib>
#include <iostream>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/SolverMessages.h"

double replaceJacobianDivisionByZero(JacobianDivisionSite* site, SimulationData* sim, double a,
                                     double b) {
    // NaN passes into the quotient, while both 0.0 and -0.0 take the replacement.
    if (b != 0.0 || std::isnan(b)) {
        // Rearms the warning: denominators 0, 0, 2, 0 ask for one at the first and the fourth
        // call.
        site->warned = false;
        return a / b;
    }
    const double replacement = 1.0;
    appendPendingMessage(pendingMessageList(sim), LOG_DEBUG, LOG_NONLINEAR_SYSTEM, LOG_TIME,
                         sim->time,
                         "Replacing division by zero with %g in Jacobian of nonlinear system, "
                         "(%s) / (%s) evaluates to: %g / %.16e",
                         replacement, site->numeratorText, site->denominatorText, a, b);
    if (site->enabled && !site->warned) {
        const size_t limit = warningLimit(LOG_NONLINEAR_SYSTEM);
        if (site->warnings < limit) {
            deferJacobianWarning(new JacobianDivisionByZeroSimulationException(
                sim->time, a, site->numeratorText, b, site->denominatorText, replacement,
                &site->warnings));
            site->warned = true;
        } else {
            // From here on the site only queues debug messages, so this notice appears once.
            site->enabled = false;
            logMessage(sim->sink, LOG_WARNING, LOG_NONLINEAR_SYSTEM, LOG_STARRED_TIME, sim->time,
                       "Reached limit of %zu warnings about division by zero in Jacobian.  No "
                       "more warnings will be reported for (%s) / (%s).",
                       limit, site->numeratorText, site->denominatorText);
        }
    }
    return replacement;
}

void checkJacobian(NonlinearJacobianFunction function, int systemNumber, size_t n, double* x) {
    const double delta = 1e-6;
    const size_t matrixBytes = sizeof(double) * n * n;
    const size_t vectorBytes = sizeof(double) * n;
    // malloc(0) may return null; asking for at least one byte makes null mean failure even for n =
    // 0.
    double* analytic = static_cast<double*>(std::malloc(matrixBytes ? matrixBytes : 1));
    double* numeric = static_cast<double*>(std::malloc(matrixBytes ? matrixBytes : 1));
    double* f0 = static_cast<double*>(std::malloc(vectorBytes ? vectorBytes : 1));
    double* f1 = static_cast<double*>(std::malloc(vectorBytes ? vectorBytes : 1));
    double* unusedJacobian = static_cast<double*>(std::malloc(matrixBytes ? matrixBytes : 1));
    double* saved = static_cast<double*>(std::malloc(vectorBytes ? vectorBytes : 1));
    auto releaseAll = [&] {
        std::free(analytic);
        std::free(numeric);
        std::free(f0);
        std::free(f1);
        std::free(unusedJacobian);
        std::free(saved);
    };
    if (!analytic || !numeric || !f0 || !f1 || !unusedJacobian || !saved) {
        std::cerr << "error allocating memory of size " << (2 * matrixBytes + 4 * vectorBytes);
        releaseAll();
        return;
    }
    int size = static_cast<int>(n);
    int ld = size;
    int mode = 2;
    function(&size, x, f0, analytic, &ld, &mode);
    mode = 1;
    // f0 has to be taken before any x[i] is shifted, and the separate matrix argument keeps the
    // analytic values out of reach of the mode 1 calls.
    function(&size, x, f0, unusedJacobian, &ld, &mode);
    for (size_t i = 0; i < n; ++i) {
        saved[i] = x[i];
        x[i] += delta;
        mode = 1;
        function(&size, x, f1, unusedJacobian, &ld, &mode);
        // Stored by columns like the analytic matrix: with n = 3, the derivative of f[2] by x[1]
        // is at 1 * 3 + 2 = 5.
        for (size_t r = 0; r < n; ++r) numeric[i * n + r] = (f1[r] - f0[r]) / delta;
        // Subtracting delta instead could leave a rounding error in the caller's x.
        x[i] = saved[i];
    }
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            const double N = numeric[j * n + i];
            const double A = analytic[j * n + i];
            const double diff = std::fabs(N - A);
            // N = 2 and A = 2.00001 differ by 1e-5, relatively 5e-6, which is above 1e-6 and
            // reported. A numeric value near zero goes to the absolute test on A below, which
            // avoids dividing by it.
            if (std::fabs(N) > delta && diff / std::fabs(N) > delta) {
                std::cout << " for nonlinear system " << systemNumber << " jacobian elt jac[" << i
                          << "," << j << "] is wrong!\n rel. diff: " << diff / std::fabs(N)
                          << " diff: " << diff << "\n   numeric value: " << N
                          << " analytic value: " << A << "\n\n";
            } else if (std::fabs(N) < delta && std::fabs(A) > delta) {
                std::cout << " for nonlinear system " << systemNumber << " jacobian elt jac[" << i
                          << "," << j << "] is wrong!\n diff: " << diff
                          << "\n   numeric value: " << N << " analytic value: " << A << "\n\n";
            }
        }
    }
    releaseAll();
}
