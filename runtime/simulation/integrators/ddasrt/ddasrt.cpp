// DDASRT core: fixed-leading-coefficient BDF of orders 1 to 5 in modified
// divided-difference form, modified Newton corrector with a dense or banded
// LU-factored iteration matrix, step and order selection from the local
// error estimates, interpolation for output, and localisation of sign
// changes of the constraint functions by an Illinois-weighted secant search.
// All state lives in RWORK/IWORK; nothing is allocated.
#include "runtime/simulation/integrators/ddasrt/ddasrt.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "runtime/simulation/integrators/numerics/IterationMatrix.h"
#include "runtime/simulation/integrators/numerics/RootSearch.h"

namespace {

// Positions in RWORK, counted from 1 as in the calling sequence.
enum RealSlot : int {
    // The caller supplies the first three slots as stop time, maximum step and initial step. The
    // third is also the running step size, so its input value is overwritten.
    R_TSTOP = 1,
    R_HMAX = 2,
    R_H = 3,       // step size to try next
    R_TN = 4,      // farthest point reached
    R_CJ = 5,      // leading coefficient of the current step
    R_CJOLD = 6,   // leading coefficient the iteration matrix was built with
    R_HOLD = 7,    // last successful step
    R_S = 8,       // convergence rate factor of the corrector
    R_ROUND = 9,   // unit roundoff
    R_TLAST = 10,  // left end of the next root search
    // Index j of each array belongs to order j, from 0 to 5; R(R_ALPHA + j) is the entry for j.
    R_ALPHA = 11,  // six coefficients each
    R_BETA = 17,
    R_GAMMA = 23,
    R_PSI = 29,
    R_SIGMA = 35,
    R_TRET = 41,     // time of the last return
    R_PSISAVE = 42,  // psi entry overwritten by a step attempt
    // The vectors start here, one after another. With 3 equations delta takes 51 to 53, e 54 to
    // 56, wt 57 to 59, and phi begins at 60.
    R_VECTORS = 51
};

// Positions in IWORK, counted from 1.
enum IntSlot : int {
    I_ML = 1,
    I_MU = 2,
    I_MAXORD = 3,
    I_JCALC = 4,  // -1 rebuild the matrix, 0 built on this step, 1 older
    I_PHASE = 5,  // 0 while order and step still grow from the start
    I_NS = 6,     // steps taken with constant step size and order
    I_K = 7,
    I_KOLD = 8,
    // The limit on steps per call counts from this value, so each return renews the allowance.
    I_NSTL = 9,  // steps at the last return
    I_NGE = 10,
    I_NST = 11,
    I_NRE = 12,
    I_NJE = 13,
    I_NETF = 14,
    I_NCFN = 15,
    I_LASTIDID = 16,
    // Also takes the value 2, for a start refused because of a zero error weight, which the next
    // call repeats.
    I_STARTED = 17,  // 1 once a problem has been set up
    // One pivot per equation from here on, which makes 20 + neq the least length of IWORK.
    I_PIVOTS = 21
};

constexpr int kMaxStepsPerCall = DDASRT_STEPS_PER_CALL;
constexpr int kMaxNewtonIterations = 4;
// Bounds illegal-Y results and corrector failures separately within one step, and also the
// attempts at consistent initial derivatives.
constexpr int kMaxFailures = 10;
// A singular iteration matrix is retried with a quarter of the step at most
// three times on one step before the call gives up.
constexpr int kMaxSingularFailures = 3;
constexpr double kMatrixRatioLow = 0.6;  // (1 - 0.25) / (1 + 0.25)
constexpr double kMatrixRatioHigh = 1.0 / 0.6;

// kIllegalY stands for a residual code of -1, which a shorter step may cure; kStopRequested stands
// for -2 or less and ends the call. buildMatrix uses kConverged to say that the matrix was
// factored.
enum CorrectorResult { kConverged, kNotConverged, kSingular, kIllegalY, kStopRequested };

// A view over the caller's arrays, built anew in each ddasrt_ call. Whatever must survive until
// the next call has to sit in rwork or iwork and be reached through R and I; a plain member is
// lost.
struct Solver {
    ddasrt_residual_fp res;
    ddasrt_jacobian_fp jac;
    ddasrt_root_fp g;
    int neq;
    int ng;
    int* info;
    double* rtol;
    double* atol;
    double* rwork;
    int* iwork;
    double* rpar;
    int* ipar;
    double* y;  // Newton iterates during a step (the caller's arrays)
    double* yp;
    // Shared scratch: residual and Newton correction, then the vectors of the order tests, then
    // the interpolated state of the root search. Nothing may rely on it across these phases.
    double* delta;
    double* e;  // accumulated correction; after a step y'(TN)
    double* wt;
    // The history: maxord + 1 columns of modified divided differences, with the solution at TN in
    // column 0.
    double* phi;
    IterationMatrix matrix;
    double* bandSave;
    RootBracket roots;
    bool band;
    int ml;
    int mu;
    int maxord;
    double uround;

    double& R(int i) { return rwork[i - 1]; }
    int& I(int i) { return iwork[i - 1]; }
    double* col(int j) { return phi + static_cast<std::size_t>(j) * neq; }
    double* psi() { return &R(R_PSI); }

    // Takes the last accepted solution as the scale: rtol 1e-3, atol 1e-6 and y = 2 give 2.001e-3.
    // A zero component with zero atol gets weight 0, so each call is followed by weightsPositive
    // before norm divides by the weights.
    void weights() {
        const double* y0 = col(0);
        if (info[1] == 0) {
            for (int i = 0; i < neq; ++i) wt[i] = rtol[0] * std::fabs(y0[i]) + atol[0];
        } else {
            for (int i = 0; i < neq; ++i) wt[i] = rtol[i] * std::fabs(y0[i]) + atol[i];
        }
    }

    bool weightsPositive() const {
        // Written as a negated comparison so that a NaN weight fails too.
        for (int i = 0; i < neq; ++i)
            if (!(wt[i] > 0.0)) return false;
        return true;
    }

    // Weighted root-mean-square norm; rescaled only when the plain sum overflows.
    double norm(const double* v) const {
        // Quotients of 3 and 4 in two components give sqrt(25 / 2) = 3.54. A value up to 1 means
        // that the vector is within the tolerances on average.
        double sum = 0.0;
        for (int i = 0; i < neq; ++i) {
            const double q = v[i] / wt[i];
            sum += q * q;
        }
        if (std::isfinite(sum)) return std::sqrt(sum / neq);
        double vmax = 0.0;
        for (int i = 0; i < neq; ++i) vmax = std::max(vmax, std::fabs(v[i] / wt[i]));
        // An infinite quotient is returned as it is. std::max passes over a NaN, but the second
        // sum then becomes NaN, so callers that test for a finite norm notice both.
        if (!std::isfinite(vmax)) return vmax;
        sum = 0.0;
        for (int i = 0; i < neq; ++i) {
            const double q = v[i] / wt[i] / vmax;
            sum += q * q;
        }
        return vmax * std::sqrt(sum / neq);
    }

    int callRes(double x, double* yy, double* yyp, double* out) {
        // Starts at 0, so a callback that leaves ires alone reports success.
        int ires = 0;
        ++I(I_NRE);
        res(&x, yy, yyp, out, &ires, rpar, ipar);
        return ires;
    }

    void callG(double x, double* yy, double* out) {
        ++I(I_NGE);
        g(&neq, &x, yy, &ng, out, rpar, ipar);
    }

    // Value and derivative of the interpolating polynomial of the last step.
    void interpolate(double x, double* yout, double* ypout) {
        // Uses the order of the last accepted step and not the order chosen for the next one,
        // since the history columns and psi still describe that step.
        const int kold = I(I_KOLD);
        const double tn = R(R_TN);
        const double* p = psi();
        const double* c0 = col(0);
        if (I(I_NST) == 0) {
            // No step yet: the history is y0 and h*y0'.
            const double* c1 = col(1);
            const double dt = x - tn;
            for (int i = 0; i < neq; ++i) {
                // The start stores h * y0' in column 1 and h in psi, so the quotient gives y0'
                // back.
                const double yp0 = c1[i] / p[0];
                yout[i] = c0[i] + dt * yp0;
                if (ypout) ypout[i] = yp0;
            }
            return;
        }
        const double dt = x - tn;
        for (int i = 0; i < neq; ++i) yout[i] = c0[i];
        if (ypout)
            for (int i = 0; i < neq; ++i) ypout[i] = 0.0;
        // c is the product that multiplies a column and d its derivative by the product rule. At
        // order 1 with p[0] = 0.1, a first difference of 0.02 and dt = -0.05, the loop yields y =
        // c0 - 0.01 and y' = 0.2.
        double c = 1.0, d = 0.0, gam = dt / p[0];
        for (int j = 1; j <= kold; ++j) {
            d = d * gam + c / p[j - 1];
            c = c * gam;
            gam = (dt + p[j - 1]) / p[j];
            const double* cj = col(j);
            for (int i = 0; i < neq; ++i) yout[i] += c * cj[i];
            if (ypout)
                for (int i = 0; i < neq; ++i) ypout[i] += d * cj[i];
        }
    }

    // Difference increment of component j (also handed to a user Jacobian).
    double increment(int j, double h) const {
        const double squr = std::sqrt(uround);
        // The positive weight keeps the increment away from zero when both y and h * y' vanish.
        // Its sign follows h * y', the direction in which the solution is moving.
        double del = squr * std::max({std::fabs(y[j]), std::fabs(h * yp[j]), std::fabs(wt[j])});
        if (h * yp[j] < 0.0) del = -del;
        // Adding and subtracting y returns the change that really arises in floating point, so the
        // quotient divides by the true increment.
        return (y[j] + del) - y[j];
    }

    // Builds and factors the iteration matrix at (x, y, yp); delta holds F there.
    CorrectorResult buildMatrix(double x, double h, double cj) {
        ++I(I_NJE);
        matrix.clear();
        double* pd = matrix.a;
        if (info[4] == 1) {
            for (int j = 0; j < neq; ++j) {
                // rpar carries the increments in its first neq entries and the residual in the
                // next neq, so it needs 2 * neq of them. The callback's return value is not
                // examined; it can report failure by leaving the matrix singular.
                rpar[j] = increment(j, h);
                rpar[neq + j] = delta[j];
            }
            double cjv = cj;
            jac(&x, y, yp, pd, &cjv, rpar, ipar);
        } else if (!band) {
            for (int j = 0; j < neq; ++j) {
                const double del = increment(j, h);
                const double ysave = y[j], ypsave = yp[j];
                // Moves y by del and y' by cj * del at once, so the column becomes dF/dy + cj
                // dF/dy'. For F = -2 y - y' and cj = 100 the entry is -102.
                y[j] += del;
                yp[j] += cj * del;
                double* column = matrix.column(j);
                const int ires = callRes(x, y, yp, column);
                // Restored before the codes are tested, so an early return leaves the iterate
                // intact.
                y[j] = ysave;
                yp[j] = ypsave;
                if (ires <= -2) return kStopRequested;
                if (ires < 0) return kIllegalY;
                const double inv = 1.0 / del;
                for (int i = 0; i < neq; ++i) column[i] = (column[i] - delta[i]) * inv;
            }
        } else {
            // Columns ML+MU+1 apart touch disjoint rows and are perturbed together.
            const int width = ml + mu + 1;
            // With one diagonal on either side of the main one, width is 3, and 100 equations need
            // 3 residuals instead of 100.
            const int groups = std::min(width, neq);
            double* saveY = bandSave;
            double* saveYp = bandSave + (neq / width + 1);
            for (int first = 0; first < groups; ++first) {
                int n = 0;
                for (int j = first; j < neq; j += width, ++n) {
                    saveY[n] = y[j];
                    saveYp[n] = yp[j];
                    const double del = increment(j, h);
                    y[j] += del;
                    yp[j] += cj * del;
                }
                // e serves as scratch here, which is why correct clears it only after the matrix
                // has been built.
                const int ires = callRes(x, y, yp, e);
                n = 0;
                for (int j = first; j < neq; j += width, ++n) {
                    y[j] = saveY[n];
                    yp[j] = saveYp[n];
                }
                if (ires <= -2) return kStopRequested;
                if (ires < 0) return kIllegalY;
                for (int j = first; j < neq; j += width) {
                    // y and y' are back at their old values, so increment returns the same number
                    // that was used for the perturbation.
                    const double inv = 1.0 / increment(j, h);
                    const int lo = std::max(0, j - mu), hi = std::min(neq - 1, j + ml);
                    double* column = matrix.column(j);
                    for (int i = lo; i <= hi; ++i)
                        column[matrix.row(i, j)] = (e[i] - delta[i]) * inv;
                }
            }
        }
        return matrix.factor() == 0 ? kConverged : kSingular;
    }

    void solve(double* b) { matrix.solve(b); }

    // Modified Newton iteration from the predicted y, yp at x.
    CorrectorResult correct(double x, double h, double pnorm) {
        double& cj = R(R_CJ);
        double& cjold = R(R_CJOLD);
        double& s = R(R_S);
        // Must come first: buildMatrix expects F at this point in delta, and the first Newton
        // correction is solved from it.
        int ires = callRes(x, y, yp, delta);
        if (ires <= -2) return kStopRequested;
        if (ires < 0) return kIllegalY;
        if (I(I_JCALC) == -1) {
            I(I_JCALC) = 0;
            cjold = cj;
            // 100 stands for an unknown convergence rate. The first iteration then passes only
            // with a correction norm of at most 0.33 / 100 = 0.0033.
            s = 100.0;
            const CorrectorResult built = buildMatrix(x, h, cj);  // may use e as scratch
            if (built != kConverged) return built;
        }
        std::fill(e, e + neq, 0.0);
        // Makes up for a matrix built with another cj: a ratio cj / cjold of 1.5 scales the
        // correction by 2 / 2.5 = 0.8.
        const double scale = (cj != cjold) ? 2.0 / (1.0 + cj / cjold) : 1.0;
        double oldnrm = 0.0;
        for (int m = 0;;) {
            solve(delta);
            if (scale != 1.0)
                for (int i = 0; i < neq; ++i) delta[i] *= scale;
            // e gathers y minus the predicted y, and y' moves by cj times as much, so the two stay
            // tied by the BDF formula.
            for (int i = 0; i < neq; ++i) {
                y[i] -= delta[i];
                e[i] -= delta[i];
                yp[i] -= cj * delta[i];
            }
            const double delnrm = norm(delta);
            if (!std::isfinite(delnrm)) return kNotConverged;
            if (m > 0) {
                // The rate is recorded before the roundoff exit too: a linear
                // problem then converges in one iteration on the following steps.
                const double rate = std::pow(delnrm / oldnrm, 1.0 / m);
                // The rate is a geometric mean since the first iteration: norms of 1e-2 at first
                // and 1e-4 at m = 2 give 0.1 and s = 0.1 / 0.9 = 0.11. Above 0.9 further
                // iterations would gain too little.
                if (rate > 0.9) return kNotConverged;
                s = rate / (1.0 - rate);
            } else {
                oldnrm = delnrm;
            }
            if (delnrm <= 100.0 * uround * pnorm) return kConverged;
            // s * delnrm estimates the error still left in the iterate. As s outlives the step
            // while cj is unchanged, a single iteration can be enough later.
            if (s * delnrm <= 0.33) return kConverged;
            if (++m >= kMaxNewtonIterations) return kNotConverged;
            ires = callRes(x, y, yp, delta);
            if (ires <= -2) return kStopRequested;
            if (ires < 0) return kIllegalY;
        }
    }

    // One step from TN with the step size R_H (already limited by the caller),
    // ending exactly at xEnd when clipped. Returns 0 or a negative IDID.
    int step(bool clipped, double xEnd) {
        double& h = R(R_H);
        double& tn = R(R_TN);
        double& hold = R(R_HOLD);
        double& cj = R(R_CJ);
        double& cjold = R(R_CJOLD);
        int& k = I(I_K);
        int& kold = I(I_KOLD);
        int& ns = I(I_NS);
        int& phase = I(I_PHASE);
        int& jcalc = I(I_JCALC);
        double* alpha = &R(R_ALPHA);
        double* beta = &R(R_BETA);
        double* gamma = &R(R_GAMMA);
        double* sigma = &R(R_SIGMA);
        double* ps = psi();

        // Smallest step that still moves the time: a few units of roundoff of
        // the step's end points (not of TOUT, which may lie far ahead).
        const double hmin =
            4.0 * uround * std::max(std::fabs(tn), std::fabs(clipped ? xEnd : tn + h));
        // Counted over all attempts at this step; a failure of one kind does not reset the others.
        int nef = 0, ncf = 0, nsf = 0, nill = 0;

        for (;;) {
            // Coefficients of the method for this step size and order.
            if (h != hold || k != kold) ns = 0;
            // Counts steps taken with unchanged size and order, starting at 1 after a change. For
            // columns below ns the factor beta is 1, so they need no rescaling.
            ns = std::min(ns + 1, kold + 2);
            // The loop below shifts psi by one place and loses this entry, which a failed attempt
            // needs to restore the history.
            R(R_PSISAVE) = ps[k];
            {
                double prevOld = ps[0];
                // psi[j] becomes the length of the last j + 1 steps together. After a step of 0.1,
                // a new h of 0.2 gives psi = 0.2, 0.3, beta[1] = 0.2 / 0.1 = 2, alpha[1] = 0.2 /
                // 0.3 and gamma[1] = 1 / 0.2 = 5.
                ps[0] = h;
                beta[0] = 1.0;
                alpha[0] = 1.0;
                sigma[0] = 1.0;
                gamma[0] = 0.0;
                for (int j = 1; j <= k; ++j) {
                    const double oldj = ps[j];
                    ps[j] = prevOld + h;
                    beta[j] = beta[j - 1] * ps[j - 1] / prevOld;
                    alpha[j] = h / ps[j];
                    sigma[j] = sigma[j - 1] * j * alpha[j];
                    gamma[j] = gamma[j - 1] + alpha[j - 1] / h;
                    prevOld = oldj;
                }
            }
            double alphas = 0.0, alpha0 = 0.0;
            for (int j = 1; j <= k; ++j) {
                alphas -= 1.0 / j;
                alpha0 -= alpha[j - 1];
            }
            const double cjlast = cj;
            // The leading coefficient depends on h and the order only: order 2 with h = 0.01 gives
            // 1.5 / 0.01 = 150.
            cj = -alphas / h;
            const double ck = std::max(std::fabs(alpha[k] + alphas - alpha0), alpha[k]);
            if (jcalc != -1) {
                // Raising the order from 1 to 2 at the same h gives a ratio of 1.5 and keeps the
                // matrix; doubling h gives 0.5 and forces a new one.
                const double ratio = cj / cjold;
                if (ratio < kMatrixRatioLow || ratio > kMatrixRatioHigh) jcalc = -1;
            }
            // The recorded rate belongs to the former cj, so it is treated as unknown again.
            if (cj != cjlast) R(R_S) = 100.0;
            // Converts the history to the new step size in place; a failed attempt must divide the
            // same columns by the same factors.
            for (int j = ns; j <= k; ++j) {
                double* c = col(j);
                for (int i = 0; i < neq; ++i) c[i] *= beta[j];
            }
            // Takes the stop time itself and not tn + h, which could differ by rounding; ddasrt_
            // later compares TN and TSTOP for equality.
            const double x = clipped ? xEnd : tn + h;

            CorrectorResult outcome;
            double pnorm = 0.0;
            for (;;) {
                // Predictor, then the corrector; an old matrix gets one rebuild.
                for (int i = 0; i < neq; ++i) {
                    // The prediction extrapolates the history: y is the sum of the columns and y'
                    // their sum weighted with gamma.
                    y[i] = 0.0;
                    yp[i] = 0.0;
                }
                for (int j = 0; j <= k; ++j) {
                    const double* c = col(j);
                    const double gj = gamma[j];
                    for (int i = 0; i < neq; ++i) {
                        y[i] += c[i];
                        yp[i] += gj * c[i];
                    }
                }
                pnorm = norm(y);
                // Noted before the corrector runs, because correct changes jcalc when it rebuilds.
                const bool matrixWasOld = (jcalc == 1);
                outcome = correct(x, h, pnorm);
                if (outcome == kConverged && info[9] == 1) {
                    // delta takes the negative parts of y. If they are large in the weighted norm
                    // the step counts as not converged; otherwise they are set to zero, and e and
                    // y' are moved to match.
                    for (int i = 0; i < neq; ++i) delta[i] = std::min(y[i], 0.0);
                    if (norm(delta) > 0.33) {
                        outcome = kNotConverged;
                    } else {
                        for (int i = 0; i < neq; ++i) {
                            e[i] -= delta[i];
                            y[i] -= delta[i];
                            yp[i] -= cj * delta[i];
                        }
                    }
                }
                if (outcome == kNotConverged && matrixWasOld) {
                    ++I(I_NCFN);
                    // Repeats the same step with a fresh matrix. The history is already scaled for
                    // this h, so only the prediction has to be formed again.
                    jcalc = -1;
                    continue;
                }
                break;
            }

            double est = 0.0, erkm1 = 0.0, terk = 0.0, terkm1 = 0.0;
            int knew = k;
            bool errorFailure = false;
            if (outcome == kConverged) {
                const double enorm = norm(e);
                const double erk = sigma[k] * enorm;
                // The factor k + 1 turns the error estimate into one that can be compared between
                // neighbouring orders.
                terk = (k + 1) * erk;
                est = erk;
                if (k > 1) {
                    const double* ck1 = col(k);
                    for (int i = 0; i < neq; ++i) delta[i] = ck1[i] + e[i];
                    erkm1 = sigma[k - 1] * norm(delta);
                    terkm1 = k * erkm1;
                    if (k > 2) {
                        const double* ck0 = col(k - 1);
                        for (int i = 0; i < neq; ++i) delta[i] += ck0[i];
                        const double terkm2 = (k - 1) * sigma[k - 2] * norm(delta);
                        // A lower order is preferred when the terms do not shrink as the order
                        // rises. At order 2 only one lower term exists, so it must be at most half
                        // as large.
                        if (std::max(terkm1, terkm2) <= terk) {
                            knew = k - 1;
                            est = erkm1;
                        }
                    } else if (terkm1 <= 0.5 * terk) {
                        knew = k - 1;
                        est = erkm1;
                    }
                }
                const double err = ck * enorm;
                // Within the tolerances, as the weights have them built in.
                if (err <= 1.0) {
                    // Accepted: choose order and step size for the next step.
                    const int kdiff = k - kold;
                    // k is changed below, but the history must be updated with the order that this
                    // step was taken with.
                    const int kused = k;
                    kold = k;
                    hold = h;
                    double hnew = h;
                    if (knew == k - 1 || k == maxord) phase = 1;
                    // In the starting phase each accepted step raises the order and doubles h:
                    // orders 1, 2, 3 with h, 2h, 4h. A drop in order, the maximum order or a
                    // failed attempt ends it for good.
                    if (phase == 0) {
                        k = k + 1;
                        hnew = 2.0 * h;
                    } else {
                        if (knew == k - 1) {
                            k = k - 1;
                            est = erkm1;
                        } else if (k != maxord && k + 1 < ns && kdiff != 1) {
                            // Column k + 1 holds the correction of the preceding step. After
                            // enough steps of equal size and order, its difference from e
                            // estimates the error term of the next higher order.
                            const double* ck2 = col(k + 1);
                            for (int i = 0; i < neq; ++i) delta[i] = e[i] - ck2[i];
                            const double terkp1 = norm(delta);
                            const double erkp1 = terkp1 / (k + 2);
                            if (k > 1) {
                                if (terkm1 <= std::min(terk, terkp1)) {
                                    k = k - 1;
                                    est = erkm1;
                                } else if (terkp1 < terk) {
                                    k = k + 1;
                                    est = erkp1;
                                }
                            } else if (terkp1 < 0.5 * terk) {
                                k = k + 1;
                                est = erkp1;
                            }
                        }
                        // With k = 1, est 0.05 gives r = 3.16 and doubles h; est 0.3 gives 1.29
                        // and leaves h as it is; est 0.5 gives just under 1 and reduces h to 0.9
                        // h. Keeping h in the middle range lets the matrix and coefficients be
                        // used again.
                        const double r = std::pow(2.0 * est + 0.0001, -1.0 / (k + 1));
                        if (r >= 2.0) {
                            hnew = 2.0 * h;
                        } else if (r <= 1.0) {
                            hnew = h * std::max(0.5, std::min(0.9, r));
                        }
                    }
                    // Update the divided differences with the correction.
                    if (kused < maxord) {
                        // Stored for the test of a higher order after the next step. At the
                        // maximum order there is no further column.
                        double* c = col(kused + 1);
                        for (int i = 0; i < neq; ++i) c[i] = e[i];
                    }
                    {
                        double* c = col(kused);
                        for (int i = 0; i < neq; ++i) c[i] += e[i];
                    }
                    // Has to run downwards, since each column adds the already updated one above
                    // it. Column 0 then equals prediction plus correction, the accepted y.
                    for (int j = kused - 1; j >= 0; --j) {
                        double* c = col(j);
                        const double* c1 = col(j + 1);
                        for (int i = 0; i < neq; ++i) c[i] += c1[i];
                    }
                    ++I(I_NST);
                    tn = x;
                    h = hnew;
                    // Marks the matrix as older, which entitles the next step to one rebuild
                    // before a convergence failure costs step size.
                    jcalc = 1;
                    // Keep y'(TN) for returns at TN; e is free until the next step.
                    for (int i = 0; i < neq; ++i) e[i] = yp[i];
                    return 0;
                }
                errorFailure = true;
            }

            // Failed attempt: restore the history of the previous step.
            phase = 1;
            // Undoes the shift of psi: 0.3 - 0.2 gives back the old 0.1. It needs the h and k of
            // the failed attempt, so it must stay ahead of the reductions below.
            for (int j = 1; j <= k; ++j) ps[j - 1] = ps[j] - h;
            ps[k] = R(R_PSISAVE);
            for (int j = ns; j <= k; ++j) {
                double* c = col(j);
                const double inv = 1.0 / beta[j];
                for (int i = 0; i < neq; ++i) c[i] *= inv;
            }
            // The next attempt is shorter and so no longer ends at xEnd.
            clipped = false;

            if (errorFailure) {
                ++I(I_NETF);
                ++nef;
                if (nef == 1) {
                    k = knew;
                    // An estimate of 2 at order 1 gives 0.9 * 0.5 = 0.45 of the step. The second
                    // failure takes a flat quarter and later ones also fall back to order 1, until
                    // h drops below hmin.
                    const double r = 0.9 * std::pow(2.0 * est + 0.0001, -1.0 / (k + 1));
                    h *= std::max(0.25, std::min(0.9, r));
                } else if (nef == 2) {
                    h *= 0.25;
                } else {
                    k = 1;
                    h *= 0.25;
                }
                if (std::fabs(h) < hmin) return -6;
                continue;
            }

            // The solver class compares this counter with the value at which it kept df/dx, so a
            // failure also makes it evaluate the model's Jacobian again.
            ++I(I_NCFN);
            switch (outcome) {
                case kStopRequested: return -11;
                case kIllegalY:
                    // No explicit rebuild is requested: a quarter of the step makes cj four times
                    // as large, and even the lowest ratio accepted before, 0.6, becomes 2.4,
                    // beyond the upper limit.
                    h *= 0.25;
                    if (++nill >= kMaxFailures || std::fabs(h) < hmin) return -10;
                    break;
                case kSingular:
                    jcalc = -1;
                    h *= 0.25;
                    if (++nsf >= kMaxSingularFailures || std::fabs(h) < hmin) return -8;
                    break;
                default:
                    jcalc = -1;
                    h *= 0.25;
                    // An old matrix has had its rebuild by now, so a shorter step is what is left.
                    // The code returned tells whether error test failures came before.
                    if (++ncf >= kMaxFailures || std::fabs(h) < hmin) return nef >= 2 ? -9 : -7;
                    break;
            }
        }
    }

    // Backward Euler step from (TN, y0) that makes YPRIME consistent; the
    // step shrinks until the Newton iteration converges. On success y and yp
    // hold the consistent values at the new TN. The weights must be current.
    int initialDerivatives() {
        double& h = R(R_H);
        double& tn = R(R_TN);
        const double hmin = 4.0 * uround * std::max(std::fabs(tn), std::fabs(tn + h));
        const double* y0 = col(0);
        double* guess = col(1);  // the caller's YPRIME, rebuilt from the result
        // Column 1 is free until the start writes h * y' into it, so it can hold the caller's
        // guess for every attempt.
        std::copy(yp, yp + neq, guess);
        for (int attempt = 0; attempt < kMaxFailures && std::fabs(h) >= hmin;
             ++attempt, h *= 0.25) {
            // For backward Euler y - y0 = h * y', so cj is 1 / h, and the corrections below
            // preserve this relation.
            const double cj = 1.0 / h;
            const double x = tn + h;
            for (int i = 0; i < neq; ++i) {
                yp[i] = guess[i];
                y[i] = y0[i] + h * yp[i];
            }
            R(R_CJ) = cj;
            bool converged = false;
            double oldnrm = 0.0;
            for (int m = 0; m < 10; ++m) {
                const int ires = callRes(x, y, yp, delta);
                if (ires <= -2) return -12;
                if (ires < 0) break;
                // The matrix is built for the first iteration and once more for the sixth, when
                // convergence is slow.
                if (m == 0 || m == 5) {
                    const CorrectorResult built = buildMatrix(x, h, cj);
                    if (built == kStopRequested) return -12;
                    if (built != kConverged) break;
                }
                solve(delta);
                for (int i = 0; i < neq; ++i) {
                    y[i] -= delta[i];
                    yp[i] -= cj * delta[i];
                }
                const double delnrm = norm(delta);
                if (!std::isfinite(delnrm)) break;
                if (delnrm <= 1e-3 || delnrm <= 100.0 * uround * norm(y)) {
                    converged = true;
                    break;
                }
                // From the third iteration on, a correction that shrinks by less than a tenth ends
                // this attempt in favour of a shorter step.
                if (m >= 2 && delnrm > 0.9 * oldnrm) break;
                oldnrm = delnrm;
            }
            if (converged) {
                tn = x;
                return 0;
            }
        }
        // Only YPRIME is put back here; the caller restores Y from column 0.
        std::copy(guess, guess + neq, yp);
        return -12;
    }

    // Root search over (tlast, tright]; returns true with the root time.
    bool findRoot(double tright, double hcur, double& troot) {
        const double ta = R(R_TLAST);
        // Multiplying by the step makes the test work in both directions of time; an empty
        // interval holds no root.
        if (!((tright - ta) * hcur > 0.0)) return false;
        // At TN = 10 with a step of 0.1 the root time is located to about 2.2e-13.
        const double tol = 100.0 * uround * (std::fabs(R(R_TN)) + std::fabs(hcur));
        double* yy = delta;
        const bool found = findFirstRoot(
            roots, ta, tright, tol,
            [&](double x, double* out) {
                interpolate(x, yy, nullptr);
                callG(x, yy, out);
            },
            &troot);
        // Without a root the next search starts at tright; with one, the caller moves the left end
        // to the root.
        if (!found) R(R_TLAST) = tright;
        return found;
    }
};

bool validFlags(const int* info) {
    for (int i = 0; i < 11; ++i)
        if (info[i] != 0 && info[i] != 1) return false;
    return true;
}

}  // namespace

extern "C" int ddasrt_(ddasrt_residual_fp res, ddasrt_integer* neqp, ddasrt_doublereal* t,
                       ddasrt_doublereal* y, ddasrt_doublereal* yprime, ddasrt_doublereal* toutp,
                       ddasrt_integer* info, ddasrt_doublereal* rtol, ddasrt_doublereal* atol,
                       ddasrt_integer* idid, ddasrt_doublereal* rwork, ddasrt_integer* lrw,
                       ddasrt_integer* iwork, ddasrt_integer* liw, ddasrt_doublereal* rpar,
                       ddasrt_integer* ipar, ddasrt_jacobian_fp jac, ddasrt_root_fp g,
                       ddasrt_integer* ngp, ddasrt_integer* jroot) {
    const int neq = *neqp;
    // Status slots may be touched only if IWORK is long enough, and this is known before the
    // arguments are checked.
    const bool canRecord = *liw >= 20 + std::max(neq, 0);
    // A start refused for a zero error weight is repeated by a continuation
    // call (after the caller has changed ATOL), from the same Y and YPRIME.
    const bool fresh = info[0] == 0 || (canRecord && iwork[I_STARTED - 1] == 2);
    auto illegal = [&]() {
        *idid = -33;
        if (canRecord) {
            iwork[I_LASTIDID - 1] = -33;
            // A refused start leaves nothing to continue. A refused continuation keeps the problem
            // intact, so the caller may correct the argument and call again.
            if (fresh) iwork[I_STARTED - 1] = 0;
        }
        return 0;
    };

    // Checks that need no work arrays.
    if (neq <= 0 || !canRecord || !res || !validFlags(info) || !rtol || !atol) return illegal();
    if (ngp && *ngp < 0) return illegal();
    const int ng = (ngp && *ngp > 0) ? *ngp : 0;
    if (ng > 0 && (!g || !jroot)) return illegal();
    if (info[4] == 1 && (!jac || !rpar)) return illegal();
    const double tout = *toutp;
    if (!std::isfinite(tout) || !std::isfinite(*t)) return illegal();

    Solver s{};
    s.res = res;
    s.jac = jac;
    s.g = g;
    s.neq = neq;
    s.ng = ng;
    s.info = info;
    s.rtol = rtol;
    s.atol = atol;
    s.rwork = rwork;
    s.iwork = iwork;
    s.rpar = rpar;
    s.ipar = ipar;
    s.y = y;
    s.yp = yprime;
    s.uround = DBL_EPSILON;  // spacing of doubles at 1

    if (fresh) {
        s.maxord = 5;
        if (info[8] == 1) {
            if (iwork[I_MAXORD - 1] < 1 || iwork[I_MAXORD - 1] > 5) return illegal();
            s.maxord = iwork[I_MAXORD - 1];
        }
    } else {
        // Continuing needs a set-up problem that has not failed for good.
        const int last = iwork[I_LASTIDID - 1];
        // Codes -1 to -3 can be continued, as can a call refused with -33; the other failures need
        // a new start.
        if (iwork[I_STARTED - 1] != 1 || (last <= -4 && last != -33)) return illegal();
        s.maxord = iwork[I_MAXORD - 1];
        if (s.maxord < 1 || s.maxord > 5) return illegal();
    }
    s.band = info[5] == 1;
    std::size_t matrix = static_cast<std::size_t>(neq) * neq;
    std::size_t extra = 0;
    if (s.band) {
        s.ml = iwork[I_ML - 1];
        s.mu = iwork[I_MU - 1];
        if (s.ml < 0 || s.ml >= neq || s.mu < 0 || s.mu >= neq) return illegal();
        matrix = IterationMatrix::bandSize(neq, s.ml, s.mu);
        extra = 2 * static_cast<std::size_t>(neq / (s.ml + s.mu + 1) + 1);
    }
    // The maxord + 4 vectors are delta, e, wt and the maxord + 1 columns of phi. This sum has to
    // agree with the way the array is divided up below.
    const std::size_t need = 50 + static_cast<std::size_t>(s.maxord + 4) * neq + matrix + extra +
                             3 * static_cast<std::size_t>(ng);
    if (*lrw < 0 || static_cast<std::size_t>(*lrw) < need) return illegal();

    double* v = rwork + (R_VECTORS - 1);
    s.delta = v;
    s.e = v + neq;
    s.wt = v + 2 * static_cast<std::size_t>(neq);
    s.phi = v + 3 * static_cast<std::size_t>(neq);
    double* pd = s.phi + static_cast<std::size_t>(s.maxord + 1) * neq;
    if (s.band)
        s.matrix.setBand(neq, s.ml, s.mu, pd, iwork + (I_PIVOTS - 1));
    else
        s.matrix.setDense(neq, pd, iwork + (I_PIVOTS - 1));
    s.bandSave = pd + matrix;
    double* gStore = s.bandSave + extra;
    s.roots = RootBracket{ng, gStore, gStore + ng, gStore + 2 * ng};

    {
        const int n = info[1] == 0 ? 1 : neq;
        bool allZero = true;
        for (int i = 0; i < n; ++i) {
            // The negated comparisons reject NaN as well as negative values.
            if (!(rtol[i] >= 0.0) || !(atol[i] >= 0.0) || !std::isfinite(rtol[i]) ||
                !std::isfinite(atol[i]))
                return illegal();
            if (rtol[i] > 0.0 || atol[i] > 0.0) allZero = false;
        }
        if (allZero) return illegal();
    }
    if (info[6] == 1 && !(rwork[R_HMAX - 1] > 0.0)) return illegal();
    const double tstop = rwork[R_TSTOP - 1];
    if (info[3] == 1 && !std::isfinite(tstop)) return illegal();

    double& tn = s.R(R_TN);
    double& h = s.R(R_H);

    auto finish = [&](int code, double tret) {
        *idid = code;
        *t = tret;
        s.R(R_TRET) = tret;
        iwork[I_NSTL - 1] = iwork[I_NST - 1];
        iwork[I_LASTIDID - 1] = code;
        return 0;
    };
    // Solution at TN: the corrected values of the last step when they are
    // still held (exact), else the interpolating polynomial at TN.
    auto returnAtTn = [&](int code, bool exact) {
        // e holds y'(TN) only right after a successful step. A failed one overwrites it, so its
        // callers pass exact as false and get the interpolated values.
        if (exact && iwork[I_NST - 1] > 0) {
            std::copy(s.col(0), s.col(0) + neq, y);
            std::copy(s.e, s.e + neq, yprime);
        } else {
            s.interpolate(tn, y, yprime);
        }
        return finish(code, tn);
    };
    auto returnAt = [&](int code, double tret) {
        s.interpolate(tret, y, yprime);
        return finish(code, tret);
    };
    // Looks for roots up to tright; on success returns at the root.
    auto rootFound = [&](double tright) {
        double troot = 0.0;
        if (ng == 0 || !s.findRoot(tright, h, troot)) return false;
        flagRoots(s.roots, jroot);
        // TN stays where the step ended, beyond the root. The next call first searches the rest of
        // this step from here.
        s.R(R_TLAST) = troot;
        returnAt(4, troot);
        return true;
    };
    auto atStop = [&]() {
        return info[3] == 1 &&
               std::fabs(tn - tstop) <= 100.0 * s.uround * (std::fabs(tn) + std::fabs(h));
    };

    if (fresh) {
        // ML and MU are inputs and survive; the maximum order shares the cleared range and is
        // written back.
        for (int i = 0; i < 20; ++i)
            if (i != I_ML - 1 && i != I_MU - 1) iwork[i] = 0;
        iwork[I_MAXORD - 1] = s.maxord;
        iwork[I_LASTIDID - 1] = 0;
        const double tdist = std::fabs(tout - *t);
        // An output time within roundoff of the start gives neither a direction nor a usable step.
        if (tdist < 2.0 * s.uround * std::max(std::fabs(*t), std::fabs(tout)) || tdist == 0.0)
            return illegal();
        if (info[3] == 1 &&
            ((tstop - *t) * (tout - *t) < 0.0 || (tout - tstop) * (tout - *t) > 0.0))
            return illegal();
        for (int i = 0; i < neq; ++i)
            if (!std::isfinite(y[i]) || !std::isfinite(yprime[i])) return illegal();
        tn = *t;
        s.R(R_ROUND) = s.uround;
        s.R(R_HOLD) = 0.0;
        std::copy(y, y + neq, s.col(0));
        s.weights();
        if (!s.weightsPositive()) {
            iwork[I_STARTED - 1] = 2;
            return finish(-3, tn);
        }
        double h0;
        if (info[7] == 1) {
            // This slot still holds the last running step size, so a restart with the flag left
            // set begins with that unless the caller writes another value.
            h0 = rwork[R_H - 1];
            if (h0 == 0.0 || !std::isfinite(h0) || (tout - *t) * h0 < 0.0) return illegal();
        } else {
            h0 = 0.001 * tdist;
            const double ypnorm = s.norm(yprime);
            // Limits the first change of the solution to half a unit of the weighted norm: for a
            // distance of 1 and a derivative norm of 1000, h0 drops from 0.001 to 0.0005.
            if (ypnorm > 0.5 / h0) h0 = 0.5 / ypnorm;
            h0 = std::copysign(h0, tout - *t);
        }
        if (info[6] == 1 && std::fabs(h0) > rwork[R_HMAX - 1])
            h0 = std::copysign(rwork[R_HMAX - 1], h0);
        if (info[3] == 1 && (*t + h0 - tstop) * h0 > 0.0) h0 = tstop - *t;
        h = h0;
        iwork[I_STARTED - 1] = 1;
        if (info[10] == 1) {
            const int code = s.initialDerivatives();
            if (code != 0) {
                iwork[I_STARTED - 1] = 0;
                std::copy(s.col(0), s.col(0) + neq, y);
                return finish(code, tn);
            }
            // The consistent values belong to a later TN, so they replace the start values as the
            // base of the history.
            std::copy(y, y + neq, s.col(0));
            s.weights();
            if (!s.weightsPositive()) return finish(-3, tn);
        }
        double* ps = s.psi();
        for (int j = 0; j < 6; ++j) ps[j] = 0.0;
        ps[0] = h;
        s.R(R_CJ) = 1.0 / h;
        s.R(R_CJOLD) = 1.0 / h;
        s.R(R_S) = 100.0;
        // No matrix exists yet, so the first step has to build one.
        iwork[I_JCALC - 1] = -1;
        iwork[I_PHASE - 1] = 0;
        iwork[I_NS - 1] = 0;
        iwork[I_K - 1] = 1;
        iwork[I_KOLD - 1] = 0;
        double* p1 = s.col(1);
        // The first history column is h * y', which makes the first prediction a plain Euler step.
        for (int i = 0; i < neq; ++i) p1[i] = h * yprime[i];
        s.R(R_TLAST) = tn;
        s.R(R_TRET) = tn;
        if (ng > 0) {
            // Hands the root callback a copy, so it gets no access to the history itself. The
            // values become the left end of the first root search.
            std::copy(s.col(0), s.col(0) + neq, s.delta);
            s.callG(tn, s.delta, s.roots.left);
        }
        info[0] = 1;
    } else {
        // Going back behind the last returned time is refused, as is a change of direction.
        if ((tout - s.R(R_TRET)) * h < 0.0) return illegal();
        if (info[3] == 1 && ((tstop - tn) * h < 0.0 || (tout - tstop) * h > 0.0)) return illegal();
        // What is left of the last step: roots before TOUT, then TOUT itself.
        if ((tn - s.R(R_TLAST)) * h > 0.0 && rootFound((tn - tout) * h >= 0.0 ? tout : tn))
            return 0;
    }

    if ((tn - tout) * h >= 0.0) {
        // The last step already passed TOUT, so the answer comes from interpolation without a new
        // step.
        s.R(R_TLAST) = tout;
        return tn == tout ? returnAtTn(3, true) : returnAt(3, tout);
    }

    for (;;) {
        if (atStop()) {
            s.R(R_TLAST) = tn;
            return returnAt(2, tstop);
        }
        if (iwork[I_NST - 1] - iwork[I_NSTL - 1] >= kMaxStepsPerCall) return returnAtTn(-1, true);
        s.weights();
        if (!s.weightsPositive()) return returnAtTn(-3, true);
        {
            // Tolerances too small for the precision of the machine.
            const double r = s.norm(s.col(0)) * 100.0 * s.uround;
            if (r > 1.0) {
                // Raised just past the limit so that a continuation passes this test.
                const double raise = r * (1.0 + 1e-6);
                const int n = info[1] == 0 ? 1 : neq;
                for (int i = 0; i < n; ++i) {
                    // The raised tolerances are written into the caller's arrays, so the caller
                    // sees them after status -2.
                    rtol[i] *= raise;
                    atol[i] *= raise;
                }
                return returnAtTn(-2, true);
            }
        }
        if (info[6] == 1 && std::fabs(h) > rwork[R_HMAX - 1])
            h = std::copysign(rwork[R_HMAX - 1], h);
        {
            // A step below the roundoff of TN would not move the time; take the
            // smallest one that does (if it fails, the step gives up).
            const double hmin = 4.0 * s.uround * std::fabs(tn);
            if (std::fabs(h) < hmin) h = std::copysign(hmin, h);
        }
        bool clipped = false;
        if (info[3] == 1 && (tn + h - tstop) * h >= 0.0) {
            // At TN = 9.95 with h = 0.1 and TSTOP = 10 the step is cut to 0.05, so no attempt
            // evaluates beyond the stop time.
            h = tstop - tn;
            clipped = true;
        }
        const int code = s.step(clipped, tstop);
        if (code != 0) return returnAtTn(code, false);

        // h is by now the size of the next step, but its sign is unchanged, and only that matters
        // here.
        const bool toutReached = (tn - tout) * h >= 0.0;
        // Roots come first: one lying before TOUT must be returned before the solution at TOUT.
        if (rootFound(toutReached ? tout : tn)) return 0;
        if (toutReached) {
            s.R(R_TLAST) = tout;
            if (tn != tout) return returnAt(3, tout);
            return returnAtTn(info[3] == 1 && tn == tstop ? 2 : 3, true);
        }
        // Needed without constraint functions too, since findRoot does not run then and would not
        // move the left end.
        s.R(R_TLAST) = tn;
        if (info[3] == 1 && tn == tstop) return returnAtTn(2, true);
        if (info[2] == 1) return returnAtTn(1, true);
    }
}
