/*
 * Carries a model from its simplified form at lambda = 0 to the actual one at lambda = 1 in small
 * steps. Each pass takes the accepted point, builds the state Jacobian and the lambda derivative
 * by finite differences, and solves for the tangent of the solution path. It then moves along that
 * tangent and lets solve correct the prediction, halving the step after a failure. The callbacks
 * share the model's variables and *lambda, so set has to put a point into the model before
 * residual is evaluated there. When the steps get too small, the last accepted point is restored
 * and lambda = 1 is tried directly.
 */
#include "runtime/equations/Homotopy.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/LinearSystemLapack.h"
#include "runtime/equations/ZeroCrossings.h"

// base must be the residual at the unperturbed point, and the caller must already have written x
// into the model with set.
void forwardDifferenceColumn(size_t n, const HomotopyResidual& residual, const double* x,
                             double* work, const double* base, double* column, double step) {
    residual(x, work);
    for (size_t i = 0; i < n; ++i) column[i] = (work[i] - base[i]) / step;
}

void homotopyStateJacobian(size_t n, const HomotopyResidual& residual, const HomotopySet& set,
                           const double* x, double* point, double* work, const double* base,
                           double* J, double h) {
    std::copy(x, x + n, point);
    for (size_t i = 0; i < n; ++i) {
        const double before = point[i];
        // A purely relative perturbation would vanish at zero. With h = 1e-8, a value of 0 moves
        // to 1e-8 and a value of 2 to 2 + 2e-8.
        point[i] = std::fabs(before) < 0.1 * h ? before + h : before + before * h;
        // The sum above is rounded, so the difference is taken back from the stored value;
        // dividing by the nominal perturbation would add that rounding error to the column.
        const double actual = point[i] - before;
        set(point);
        forwardDifferenceColumn(n, residual, point, work, base, J + i * n, actual);
        // Only the work copy is put back. After the last column the model still holds a perturbed
        // point, so a caller has to call set before relying on the model's variables again.
        point[i] = before;
    }
}

void homotopyLambdaDerivative(size_t n, double* lambda, const HomotopyResidual& residual,
                              const HomotopySet& set, const double* x, double* work,
                              const double* base, double* column, double h) {
    const double saved = *lambda;
    *lambda = saved + h;
    set(x);
    forwardDifferenceColumn(n, residual, x, work, base, column, *lambda - saved);
    *lambda = saved;
}

namespace {

// Restores the nonlinear solver tolerance on every way out.
class ToleranceGuard {
public:
    explicit ToleranceGuard(NumericSettings* settings)
        : settings(settings), saved(settings->nonlinearTolerance) {}
    ~ToleranceGuard() { restore(); }
    // Can be called repeatedly. The fallbacks call it before their direct solve, so that solve
    // runs at the saved tolerance even if an earlier one changed it; the destructor alone would
    // act too late.
    void restore() { settings->nonlinearTolerance = saved; }
    double value() const { return saved; }
    ToleranceGuard(const ToleranceGuard&) = delete;
    ToleranceGuard& operator=(const ToleranceGuard&) = delete;

private:
    NumericSettings* settings;
    double saved;
};

void warn(SimulationData* sim, const char* format, double lambda) {
    logMessage(sim->sink, LOG_WARNING, LOG_NONLINEAR_SYSTEM, LOG_STARRED_TIME, sim->time, format,
               lambda);
}

}  // namespace

void solveHomotopyInitialization(SimulationData* sim, size_t n, double* lambda,
                                 const HomotopyResidual& residual, const HomotopySolve& solve,
                                 const HomotopyGet& get, const HomotopySet& set) {
    ToleranceGuard tolerance(sim->numericSettings);
    *lambda = 0.0;
    double step = 0.01;
    const double h = std::sqrt(sim->numericSettings->comparisonEpsilon);
    // Serves only to decide on a warning; a large residual does not reject the point.
    const double bigResidual = 200 * tolerance.value();

    std::vector<double> x(n), predicted(n), r(n), work(n), J(n * n), Jcopy(n * n), dlambda(n),
        rhsCopy(n), tangent(n), factor(n * n), rowScale(n), colScale(n), ferr(n), berr(n);
    std::vector<int> pivots(n), iwork(n);
    // One buffer serves both LAPACK drivers: dgesvx_ needs 4 * n doubles and dgelsy_ with one
    // right-hand side at least 4 * n + 1. For n = 1 the size is 11.
    const size_t lworkSize = std::max<size_t>(4 * n, std::max<size_t>(n * (n + 6), 2 * n * n) + 4);
    std::vector<double> lapackWork(lworkSize);

    // The simplified model at lambda = 0.
    bool started = true;
    try {
        get(x.data());
        solve();
    } catch (RecoverableSimulationException* e) {
        // The exception arrives as a pointer, so the handler that swallows it has to delete it.
        delete e;
        started = false;
    } catch (const TerminateSimulationException&) {
        started = false;
    }
    if (!started) {
        set(x.data());
        logMessage(sim->sink, LOG_WARNING, LOG_NONLINEAR_SYSTEM, LOG_STARRED_TIME, sim->time,
                   "Could not solve homotopy initialization for lambda = 0.0, trying lambda = "
                   "1.0.");
        tolerance.restore();
        *lambda = 1.0;
        solve();
        return;
    }
    copyToEventData(sim);
    unsigned steps = 0;
    const int nn = static_cast<int>(n);
    const int one = 1;

    while (*lambda < 1.0) {
        // Accepted point and its residual.
        get(x.data());
        // The model already holds x here, since get has just read it, so no set is needed. r is
        // the base of both finite differences below.
        residual(x.data(), r.data());
        for (size_t j = 0; j < n; ++j) {
            if (std::fabs(r[j]) > bigResidual) {
                warn(sim,
                     "At least one homotopy residual looks big at accepted step at lambda = "
                     "%.8f.",
                     *lambda);
                break;
            }
        }

        // Tangent: J * tangent = -dF/dlambda.
        homotopyStateJacobian(n, residual, set, x.data(), predicted.data(), work.data(), r.data(),
                              J.data(), h);
        // dgesvx_ may scale J and its right-hand side in place, so the least-squares fallback
        // works from copies made beforehand.
        Jcopy = J;
        homotopyLambdaDerivative(n, lambda, residual, set, x.data(), work.data(), r.data(),
                                 dlambda.data(), h);
        for (size_t j = 0; j < n; ++j) dlambda[j] = -dlambda[j];
        rhsCopy = dlambda;

        char equed = 'N';
        double rcond = 0;
        int info = 0;
        dgesvx_("E", "N", &nn, &one, J.data(), &nn, factor.data(), &nn, pivots.data(), &equed,
                rowScale.data(), colScale.data(), dlambda.data(), &nn, tangent.data(), &nn, &rcond,
                ferr.data(), berr.data(), lapackWork.data(), iwork.data(), &info, 1, 1, 1);
        if (info < 0) raiseIllegalArgument("dgesvx_", -info);
        // For info = n + 1 dgesvx_ has still computed a solution, so the tangent is used after the
        // message. A value from 1 to n means an exactly zero pivot and no solution, which needs
        // the fallback below.
        if (info == nn + 1) {
            logMessage(sim->sink, LOG_NORMAL, LOG_NONLINEAR_SYSTEM, LOG_STARRED_TIME, sim->time,
                       "Homotopy Jacobian is ill-conditioned with reciprocal condition number %g "
                       "at lambda = %.8f.",
                       rcond, *lambda);
        } else if (info != 0) {
            warn(sim, "Homotopy Jacobian is singular at lambda = %.8f.", *lambda);
            // Minimum-norm least-squares tangent. The condition estimate of an
            // exactly singular matrix is 0, which would reduce no rank, so the
            // rank threshold is at least the finite-difference step.
            const double rankThreshold = std::max(rcond, h);
            const int lwork = static_cast<int>(lworkSize);
            int rank = 0;
            dgelsy_(&nn, &nn, &one, Jcopy.data(), &nn, rhsCopy.data(), &nn, pivots.data(),
                    &rankThreshold, &rank, lapackWork.data(), &lwork, &info);
            if (info < 0) raiseIllegalArgument("dgelsy_", -info);
            // dgelsy_ returns the solution in place of the right-hand side.
            tangent = rhsCopy;
        }

        // Corrector with step-length control.
        const double lambdaAtStart = *lambda;
        unsigned failures = 0;
        for (;;) {
            // Each retry starts again from the accepted x with the same tangent; only the step
            // differs, so the Jacobian is not rebuilt.
            for (size_t j = 0; j < n; ++j) predicted[j] = x[j] + step * tangent[j];
            *lambda = std::min(lambdaAtStart + step, 1.0);
            // Snapping to exactly 1 avoids a last step shorter than h and lets the loop condition
            // end the continuation.
            if (std::fabs(1.0 - *lambda) < h) *lambda = 1.0;
            set(predicted.data());
            nonlinearErrorHolder().clear();
            // A recoverable failure only shortens the step; a termination
            // ends the run at once.
            bool succeeded = false;
            try {
                succeeded = solve();
            } catch (RecoverableSimulationException* e) {
                // Kept in the holder rather than deleted; the holder is cleared before each
                // corrector attempt.
                nonlinearErrorHolder().set_recoverable(e);
            }
            if (succeeded) break;
            warn(sim, "Homotopy corrector failed at lambda = %.8f, shrinking step size.", *lambda);
            // Halving stops at h, so a failure at that length leaves nothing shorter to try. The
            // corrector may have moved the variables, hence the return to x before the direct
            // solve.
            if (step <= h) {
                warn(sim,
                     "Homotopy step size is smallest allowable at lambda = %.8f, trying lambda = "
                     "1.0.",
                     *lambda);
                set(x.data());
                tolerance.restore();
                *lambda = 1.0;
                solve();
                return;
            }
            step = std::max(step / 2, h);
            ++failures;
        }
        logMessage(sim->sink, LOG_VERBOSE, LOG_NONLINEAR_SYSTEM, LOG_STARRED_TIME, sim->time,
                   "Homotopy finished step to lambda = %.8f.", *lambda);
        // Growth shrinks with the number of failures: 10 % after none (0.01 becomes 0.011), 5 %
        // after one, 2 % after four. From five failures on the reduced step is kept as it is.
        if (failures < 5) step = std::max(step * (1 + 0.1 / (failures + 1)), h);
        copyToEventData(sim);
        // Keeps the next prediction from running past lambda = 1, since the predictor uses step
        // itself and not the limited lambda. At lambda = 1 this gives 0 and the loop ends.
        step = std::min(step, 1.0 - *lambda);
        ++steps;
    }
    logMessage(sim->sink, LOG_NORMAL, LOG_NONLINEAR_SYSTEM, LOG_STARRED_TIME, sim->time,
               "Homotopy initialization finished in %u steps.", steps);
}
