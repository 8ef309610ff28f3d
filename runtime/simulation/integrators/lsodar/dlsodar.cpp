// DLSODAR core: fixed-coefficient Adams (orders 1 to 12) and BDF (orders 1 to
// 5) formulas in Nordsieck form, rescaled on every change of step size;
// functional iteration for Adams, chord Newton iteration with an LU-factored
// iteration matrix I - h l0 J for BDF; local error control in the weighted
// maximum norm with step and order selection from the estimates at the
// orders q - 1, q and q + 1; automatic switching between the two families
// from the step sizes each could take (the Adams step bounded by the region
// where its corrector converges and is stable, with a norm of the Jacobian
// estimated from the functional iteration or taken from the last iteration
// matrix); interpolation for output; and localisation of sign changes of the
// constraint functions with the root search shared with DDASRT.
// All state lives in RWORK/IWORK; nothing is allocated.
#include "runtime/simulation/integrators/lsodar/dlsodar.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/simulation/integrators/numerics/IterationMatrix.h"
#include "runtime/simulation/integrators/numerics/RootSearch.h"

namespace {

constexpr int kAdams = DLSODAR_ADAMS;
constexpr int kBdf = DLSODAR_BDF;
constexpr int kMaxAdamsOrder = 12;
constexpr int kMaxBdfOrder = 5;
constexpr int kDefaultMaxSteps = DLSODAR_DEFAULT_MXSTEP;
constexpr int kDefaultMaxHnil = 10;
constexpr int kMaxCorrectorIterations = 3;
constexpr int kMaxConvergenceFailures = 10;
// The range of step sizes the convergence failures of one step span: each
// quarters the step.
constexpr double kConvergenceFailureSpan = 1 << (2 * (kMaxConvergenceFailures - 1));
constexpr int kMaxErrorTestFailures = 10;
// Steps between two rebuilds of the iteration matrix at most, and the change
// of h*l0 that forces a rebuild.
constexpr int kMaxStepsPerMatrix = 20;
constexpr double kMaxMatrixRatioChange = 0.3;
// A family takes over when its step would be this many times larger; after
// the start and after a switch this many steps pass before a switch is
// considered.
constexpr double kSwitchRatio = 5.0;
constexpr int kStepsBeforeSwitch = 20;

// The BDF estimates count twice: the estimate holds for constant steps, and
// the rescaling of the Nordsieck array at every change of step adds error it
// does not see. Without the margin the stiff test problems came out up to 1.4
// times less accurate than established implementations of this method at
// the same tolerance; with it they are at least as accurate for about 5 %
// more steps.
constexpr double kBdfErrorMargin = 2.0;

// Bound on h*||J|| for the Adams formula of order q: half the length of the
// real stability interval of the formula as it is used, the predictor
// followed by two or three functional iterations (or by iterations to
// convergence, where the interval is the contraction limit 1/l0), whichever
// is shortest.
constexpr double kAdamsStabilityBound[kMaxAdamsOrder + 1] = {
    0.0, 0.427, 0.574, 0.513, 0.434, 0.325, 0.24, 0.176, 0.129, 0.095, 0.07, 0.052, 0.033};

// Positions in RWORK, counted from 1. Those not published hold the state.
enum RealSlot : int {
    R_TCRIT = 1,
    R_TN = 2,  // time of the Nordsieck array
    R_H = 3,   // step size the Nordsieck array is scaled to
    R_HU = 4,  // last successful step
    R_H0 = 5,
    R_HMAX = 6,
    R_HMIN = 7,
    R_RC = 8,       // h*l0 now over h*l0 when the iteration matrix was built
    R_CRATE = 9,    // convergence rate estimate of the corrector
    R_PDLAST = 10,  // norm of the Jacobian seen by the Adams corrector
    R_HUOUT = 11,
    R_HCUR = 12,
    R_TCUR = 13,
    R_TOLSF = 14,
    R_TSW = 15,
    R_PDNORM = 16,   // norm of the Jacobian of the last iteration matrix
    R_TLAST = 17,    // left end of the next root search
    R_TRET = 18,     // time of the last return
    R_HMINV = 19,    // HMIN in force
    R_HMXI = 20,     // 1 / HMAX in force (0: none)
    R_CONTROL = 21,  // the integer state (Control) from here to R_VECTORS - 1
    R_VECTORS = 33
};

enum IntSlot : int {
    I_ML = 1,
    I_MU = 2,
    I_IXPR = 5,
    I_MXSTEP = 6,
    I_MXHNIL = 7,
    I_MXORDN = 8,
    I_MXORDS = 9,
    I_NGE = 10,
    I_NST = 11,
    I_NFE = 12,
    I_NJE = 13,
    I_NQU = 14,
    I_NQCUR = 15,
    I_IMXER = 16,
    I_LENRW = 17,
    I_LENIW = 18,
    I_MUSED = 19,
    I_MCUR = 20,
    I_PIVOTS = 21
};

// The state between calls beside the published slots, kept in
// RWORK(R_CONTROL..R_VECTORS-1).
struct Control {
    int32_t started;  // 1 once a problem has been set up
    int32_t n;
    int32_t ng;
    int32_t jt;
    int32_t ml;
    int32_t mu;
    int32_t nq;
    int32_t meth;
    int32_t ialth;       // steps left before the next order and step choice
    int32_t ipup;        // 1: rebuild the iteration matrix before the corrector
    int32_t nslp;        // step count at the last matrix rebuild
    int32_t nslast;      // step count at the last return
    int32_t switchWait;  // steps before a switch of family is considered
    int32_t nhnil;       // steps with T + H = T
    int32_t mxstep;
    int32_t mxhnil;
    int32_t mxordn;
    int32_t mxords;
    int32_t rmax;  // largest step ratio of the next change
    // The account of corrector divergences with matrices built afresh
    // (noteDivergence, dlsodar_matrix_divergences).
    int32_t divergences;
    double divergenceFirstStep;
    int32_t divergencesEnded;  // 1: the account ended the call
    // 1 once a matrix built afresh diverged: the difference increments are
    // held at the scale of the tolerances (increment) until the problem
    // starts again.
    int32_t scaledIncrements;
};
static_assert(sizeof(Control) <= (R_VECTORS - R_CONTROL) * sizeof(double),
              "the state must fit its place in RWORK");

// Coefficients of the Nordsieck formulas, index 0 Adams and 1 BDF.
struct MethodTable {
    double el[2][kMaxAdamsOrder + 1][kMaxAdamsOrder + 1];  // l_j of order q
    double err[2][kMaxAdamsOrder + 2];                     // |error constant| of order q
    double tq1[2][kMaxAdamsOrder + 1];                     // local error at q - 1 from z_q
    double tq2[2][kMaxAdamsOrder + 1];                     // local error at q from the correction
    double tq3[2][kMaxAdamsOrder + 1];  // local error at q + 1 from the change of the correction
};

// Polynomial product p *= (a + b x); p has degree deg before the call.
void multiplyLinear(double* p, int deg, double a, double b) {
    p[deg + 1] = 0.0;
    for (int k = deg + 1; k >= 1; --k) p[k] = a * p[k] + b * p[k - 1];
    p[0] *= a;
}

MethodTable buildMethodTable() {
    MethodTable t{};
    double p[kMaxAdamsOrder + 3];
    double factorial[kMaxAdamsOrder + 3];
    factorial[0] = 1.0;
    for (int k = 1; k < kMaxAdamsOrder + 3; ++k) factorial[k] = factorial[k - 1] * k;

    // Adams (implicit, order q): the correction leaves y at t - h and the
    // derivatives at t - h .. t - (q - 1) h unchanged, so that
    // L'(x) = prod_{i=1}^{q-1} (1 + x/i) and L(-1) = 0.
    for (int q = 1; q <= kMaxAdamsOrder; ++q) {
        p[0] = 1.0;
        for (int i = 1; i < q; ++i) multiplyLinear(p, i - 1, 1.0, 1.0 / i);
        double atMinusOne = 0.0, sign = -1.0;
        for (int k = 0; k < q; ++k, sign = -sign) atMinusOne += p[k] * sign / (k + 1);
        t.el[0][q][0] = -atMinusOne;
        for (int k = 0; k < q; ++k) t.el[0][q][k + 1] = p[k] / (k + 1);
    }
    // Error constant of the Adams formula of order q: the integral over
    // (-1, 0) of prod_{i=0}^{q-1} (x + i), over q!.
    for (int q = 1; q <= kMaxAdamsOrder + 1; ++q) {
        p[0] = 1.0;
        for (int i = 0; i < q; ++i) multiplyLinear(p, i, static_cast<double>(i), 1.0);
        double integral = 0.0, sign = -1.0;
        for (int k = 0; k <= q; ++k, sign = -sign) integral -= p[k] * sign / (k + 1);
        t.err[0][q] = std::fabs(integral) / factorial[q];
    }
    // BDF of order q: the correction leaves y at t - h .. t - q h unchanged,
    // L(x) = prod_{i=1}^{q} (1 + x/i) / sum_{i=1}^{q} 1/i.
    for (int q = 1; q <= kMaxBdfOrder + 1; ++q) {
        p[0] = 1.0;
        double sum = 0.0;
        for (int i = 1; i <= q; ++i) {
            multiplyLinear(p, i - 1, 1.0, 1.0 / i);
            sum += 1.0 / i;
        }
        if (q <= kMaxBdfOrder)
            for (int k = 0; k <= q; ++k) t.el[1][q][k] = p[k] / sum;
        // The error of one step, l0 / (q + 1), grows by 1/rho'(1) = sum in
        // the global error; the test takes the error as it accumulates (for
        // Adams rho'(1) = 1), with the margin of kBdfErrorMargin.
        t.err[1][q] = kBdfErrorMargin / (q + 1);
    }
    for (int m = 0; m < 2; ++m) {
        const int maxq = m == 0 ? kMaxAdamsOrder : kMaxBdfOrder;
        for (int q = 1; q <= maxq; ++q) {
            const double lq = t.el[m][q][q];
            t.tq2[m][q] = 1.0 / (t.err[m][q] * factorial[q] * lq);
            t.tq1[m][q] = q > 1 ? 1.0 / (t.err[m][q - 1] * factorial[q]) : 0.0;
            t.tq3[m][q] = 1.0 / (t.err[m][q + 1] * factorial[q] * lq);
        }
    }
    return t;
}

const MethodTable& methodTable() {
    static const MethodTable table = buildMethodTable();
    return table;
}

struct Solver {
    dlsodar_rhs_fp f;
    dlsodar_jacobian_fp jac;
    dlsodar_root_fp g;
    int* neqArg;
    int n;
    int ng;
    int itol;
    const double* rtol;
    const double* atol;
    double* rwork;
    int* iwork;
    double* y;     // the caller's Y: iterates and interpolated values
    double* yh;    // Nordsieck array, column j = h^j y^(j) / j!
    double* wi;    // reciprocal error weights
    double* savf;  // f at the current iterate
    double* acor;  // accumulated correction of the step
    IterationMatrix matrix;
    RootBracket roots;
    Control c;
    const MethodTable* table;
    double uround;
    bool switched;  // the family changed on the last step

    double& R(int i) { return rwork[i - 1]; }
    int& I(int i) { return iwork[i - 1]; }
    double* z(int j) { return yh + static_cast<std::size_t>(j) * n; }
    int family() const { return c.meth == kAdams ? 0 : 1; }
    const double* el() const { return table->el[family()][c.nq]; }
    int maxOrder() const { return c.meth == kAdams ? c.mxordn : c.mxords; }
    int miter() const { return c.meth == kAdams ? 0 : c.jt; }

    // Weighted maximum norm.
    double norm(const double* v) const {
        double m = 0.0;
        for (int i = 0; i < n; ++i) {
            const double a = std::fabs(v[i]) * wi[i];
            if (a > m || std::isnan(a)) m = a;
        }
        return m;
    }

    bool rtolIsArray() const {
        return itol == DLSODAR_TOL_RTOL_ARRAY || itol == DLSODAR_TOL_ARRAYS;
    }
    bool atolIsArray() const {
        return itol == DLSODAR_TOL_ATOL_ARRAY || itol == DLSODAR_TOL_ARRAYS;
    }

    // Reciprocal weights from the values v; false when a weight is not
    // positive.
    bool setWeights(const double* v) {
        for (int i = 0; i < n; ++i) {
            const double rt = rtolIsArray() ? rtol[i] : rtol[0];
            const double at = atolIsArray() ? atol[i] : atol[0];
            const double w = rt * std::fabs(v[i]) + at;
            if (!(w > 0.0)) return false;
            wi[i] = 1.0 / w;
        }
        return true;
    }

    void callF(double x, double* yy, double* out) {
        ++I(I_NFE);
        f(neqArg, &x, yy, out);
    }

    void callG(double x, double* yy, double* out) {
        ++I(I_NGE);
        g(neqArg, &x, yy, &ng, out);
    }

    // Value of the interpolating polynomial of the last step at x.
    void interpolate(double x, double* out) {
        const double s = (x - R(R_TN)) / R(R_H);
        const double* top = z(c.nq);
        for (int i = 0; i < n; ++i) out[i] = top[i];
        for (int j = c.nq - 1; j >= 0; --j) {
            const double* col = z(j);
            for (int i = 0; i < n; ++i) out[i] = out[i] * s + col[i];
        }
    }

    // Columns that hold data: the orders in use and, while an order increase
    // is being prepared, the saved correction in column nq + 1.
    int lastColumn() const { return std::min(c.nq + 1, maxOrder()); }

    // Rescales the Nordsieck array to the step h * rh.
    void rescale(double rh) {
        double r = 1.0;
        const int last = lastColumn();
        for (int j = 1; j <= last; ++j) {
            r *= rh;
            double* col = z(j);
            for (int i = 0; i < n; ++i) col[i] *= r;
        }
        R(R_H) *= rh;
        R(R_RC) *= rh;
    }

    // Changes the order, keeping h * l0 of the iteration matrix in R_RC.
    void setOrder(int q) {
        const double oldL0 = el()[0];
        c.nq = q;
        R(R_RC) *= el()[0] / oldL0;
    }

    void predict() {
        const int q = c.nq;
        for (int k = 1; k <= q; ++k)
            for (int j = q; j >= k; --j) {
                double* lo = z(j - 1);
                const double* hi = z(j);
                for (int i = 0; i < n; ++i) lo[i] += hi[i];
            }
    }

    void retract() {
        const int q = c.nq;
        for (int k = 1; k <= q; ++k)
            for (int j = q; j >= k; --j) {
                double* lo = z(j - 1);
                const double* hi = z(j);
                for (int i = 0; i < n; ++i) lo[i] -= hi[i];
            }
    }

    // Difference increment of component j; savf holds f at y. The published
    // increment, sqrt(U) |y_j| (or r0 / W_j), suits an f that is exact to the
    // roundoff of its terms. An f that solves equations to a tolerance is
    // reproducible only to that tolerance times the gain to the derivative: a
    // torque residual near 1e-13 pu through 1/(2H) = 1.7e7 leaves 2e-6 pu/s
    // in a speed's derivative. A component small beside its scale, a speed
    // deviation of 1e-4 moved by 1.6e-12, then gets quotients of that noise
    // (entries that change by 1e6 from one matrix to the next), and the
    // matrices diverge at all but the shortest steps. Once a matrix built
    // afresh diverged (scaledIncrements) the increment is at least sqrt(U)
    // times |y_j| + ATOL_j / RTOL_j, the size below which the tolerances
    // judge the component absolutely (1.5e-8 for that speed): an exact f
    // gives quotients as accurate, a noisy one ten thousand times less noise.
    double increment(int j, double r0) const {
        double del = std::max(std::sqrt(uround) * std::fabs(y[j]), r0 / wi[j]);
        if (c.scaledIncrements) {
            const double rt = rtolIsArray() ? rtol[j] : rtol[0];
            const double scale = rt > 0.0 ? 1.0 / (rt * wi[j]) : 1.0 / wi[j];
            del = std::max(del, std::sqrt(uround) * scale);
        }
        return (y[j] + del) - y[j];
    }

    // Builds and factors P = I - h l0 J at (tn, y) where savf = f(tn, y);
    // false when P is singular.
    bool buildMatrix(double tn) {
        ++I(I_NJE);
        const double h = R(R_H);
        const double hl0 = h * el()[0];
        matrix.clear();
        if (c.jt == DLSODAR_JT_USER_DENSE || c.jt == DLSODAR_JT_USER_BANDED) {
            double x = tn;
            int ml = c.ml, mu = c.mu;
            int nrowpd = matrix.band ? matrix.ldab : n;
            jac(neqArg, &x, y, &ml, &mu, matrix.band ? matrix.a + matrix.ml : matrix.a, &nrowpd);
        } else {
            const double fnorm = norm(savf);
            double r0 = 1000.0 * std::fabs(h) * uround * n * fnorm;
            if (r0 == 0.0) r0 = 1.0;
            if (!matrix.band) {
                for (int j = 0; j < n; ++j) {
                    const double del = increment(j, r0);
                    const double saved = y[j];
                    y[j] += del;
                    callF(tn, y, acor);
                    y[j] = saved;
                    double* col = matrix.column(j);
                    const double inv = 1.0 / del;
                    for (int i = 0; i < n; ++i) col[i] = (acor[i] - savf[i]) * inv;
                }
            } else {
                // Columns ML+MU+1 apart touch disjoint rows and are perturbed together.
                const int width = c.ml + c.mu + 1;
                const int groups = std::min(width, n);
                for (int first = 0; first < groups; ++first) {
                    for (int j = first; j < n; j += width) y[j] += increment(j, r0);
                    callF(tn, y, acor);
                    for (int j = first; j < n; j += width) y[j] = z(0)[j];
                    for (int j = first; j < n; j += width) {
                        const double inv = 1.0 / increment(j, r0);
                        const int lo = std::max(0, j - c.mu), hi = std::min(n - 1, j + c.ml);
                        double* col = matrix.column(j);
                        for (int i = lo; i <= hi; ++i)
                            col[matrix.row(i, j)] = (acor[i] - savf[i]) * inv;
                    }
                }
            }
        }
        // Norm of J consistent with the weighted maximum norm, then P.
        double pdnorm = 0.0;
        for (int i = 0; i < n; ++i) {
            double sum = 0.0;
            const int lo = matrix.band ? std::max(0, i - c.ml) : 0;
            const int hi = matrix.band ? std::min(n - 1, i + c.mu) : n - 1;
            for (int j = lo; j <= hi; ++j)
                sum += std::fabs(matrix.column(j)[matrix.row(i, j)]) / wi[j];
            pdnorm = std::max(pdnorm, sum * wi[i]);
        }
        R(R_PDNORM) = pdnorm;
        for (int j = 0; j < n; ++j) {
            double* col = matrix.column(j);
            const int lo = matrix.band ? std::max(0, j - c.mu) : 0;
            const int hi = matrix.band ? std::min(n - 1, j + c.ml) : n - 1;
            for (int i = lo; i <= hi; ++i) col[matrix.row(i, j)] *= -hl0;
            col[matrix.row(j, j)] += 1.0;
        }
        return matrix.factor() == 0;
    }

    // Step ratio from an error estimate e of order k (the exponent is 1/(k+1)).
    static double ratio(double e, int k, double safety) {
        return 1.0 / (safety * std::pow(e, 1.0 / (k + 1)) + safety * 1e-6);
    }

    // Order and step for the next steps after a successful one with the
    // local error estimate dsm; may switch the family.
    void chooseOrderAndStep(double dsm) {
        const int q = c.nq;
        const int maxq = maxOrder();
        const int fam = family();
        const double h = R(R_H);
        double rhsm = ratio(dsm, q, 1.2);
        double rhdn = 0.0, rhup = 0.0;
        if (q > 1) rhdn = ratio(norm(z(q)) / table->tq1[fam][q], q - 1, 1.3);
        if (q < maxq) {
            const double* saved = z(q + 1);
            double m = 0.0;
            for (int i = 0; i < n; ++i) {
                const double a = std::fabs(acor[i] - saved[i]) * wi[i];
                if (a > m || std::isnan(a)) m = a;
            }
            rhup = ratio(m / table->tq3[fam][q], q + 1, 1.4);
        }
        bool capped = false;
        if (c.meth == kAdams && R(R_PDLAST) > 0.0) {
            const double pdh = std::max(std::fabs(h) * R(R_PDLAST), 1e-6);
            auto cap = [&](double& rh, int k) {
                const double bound = kAdamsStabilityBound[k] / pdh;
                if (rh > bound) rh = bound;
            };
            cap(rhsm, q);
            if (q > 1) cap(rhdn, q - 1);
            if (q < maxq) cap(rhup, q + 1);
        }
        int newq = q;
        double rh = rhsm;
        if (rhup > rh && rhup >= rhdn) {
            newq = q + 1;
            rh = rhup;
        } else if (rhdn > rh) {
            newq = q - 1;
            rh = rhdn;
        }
        if (c.meth == kAdams && R(R_PDLAST) > 0.0) {
            const double pdh = std::max(std::fabs(h) * R(R_PDLAST), 1e-6);
            capped = rh >= kAdamsStabilityBound[newq] / pdh * (1.0 - 1e-12);
        }

        switched = false;
        if (c.switchWait <= 0 && std::isfinite(dsm) && dsm > 0.0) {
            if (c.meth == kAdams && q <= c.mxords && R(R_PDLAST) > 0.0) {
                // The BDF formula of the same order on the same solution.
                const double rhBdf = ratio(dsm * table->err[1][q] / table->err[0][q], q, 1.2);
                if (rhBdf >= kSwitchRatio * rh) {
                    c.meth = kBdf;
                    newq = q;
                    rh = rhBdf;
                    c.ipup = 1;
                    switched = true;
                }
            } else if (c.meth == kBdf && R(R_PDNORM) > 0.0 && q <= c.mxordn) {
                double rhAdams = ratio(dsm * table->err[0][q] / table->err[1][q], q, 1.2);
                const double bound =
                    kAdamsStabilityBound[q] / std::max(std::fabs(h) * R(R_PDNORM), 1e-6);
                rhAdams = std::min(rhAdams, bound);
                if (rhAdams >= rh) {
                    c.meth = kAdams;
                    newq = q;
                    rh = rhAdams;
                    R(R_PDLAST) = R(R_PDNORM);
                    switched = true;
                }
            }
            if (switched) {
                c.switchWait = kStepsBeforeSwitch;
                clearDivergences();
            }
        }
        if (!switched && rh < 1.1 && !(capped && rh < 1.0)) {
            c.ialth = 3;
            return;
        }
        if (newq > q) {
            // The new column h^(q+1) y^(q+1) / (q+1)! from the correction.
            const double r = el()[q] / (q + 1);
            double* col = z(q + 1);
            for (int i = 0; i < n; ++i) col[i] = acor[i] * r;
        }
        if (newq != q || switched) {
            const double oldL0 = table->el[fam][q][0];
            c.nq = newq;
            R(R_RC) *= el()[0] / oldL0;
        }
        rh = std::min(rh, static_cast<double>(c.rmax));
        rh /= std::max(1.0, std::fabs(h) * rh * R(R_HMXI));
        rescale(rh);
        c.rmax = 10;
        c.ialth = c.nq + 1;
    }

    // One step from TN with the step R_H; 0, -1 (error test) or -2
    // (convergence). On success TN and the Nordsieck array have advanced.
    int step() {
        double& tn = R(R_TN);
        const double told = tn;
        const double hmin = R(R_HMINV);
        int ncf = 0, nef = 0;
        for (;;) {
            const double h = R(R_H);
            if (miter() != 0) {
                if (std::fabs(R(R_RC) - 1.0) > kMaxMatrixRatioChange) c.ipup = 1;
                if (I(I_NST) >= c.nslp + kMaxStepsPerMatrix) c.ipup = 1;
            }
            tn = told + h;
            predict();
            const double* l = el();
            const double tq2 = table->tq2[family()][c.nq];
            const double conit = 0.5 / (c.nq + 2);
            bool matrixFresh = false;
            bool converged = false;
            bool diverged = false;  // the last correction was larger than the one before
            double pdest = 0.0;
            for (;;) {  // corrector, again with a fresh matrix after a stale one failed
                diverged = false;
                const double* z0 = z(0);
                const double* z1 = z(1);
                // Corrections this small are roundoff: they say nothing of
                // the rate and need no further iteration.
                const double roundoff = 100.0 * uround * norm(z0);
                std::copy(z0, z0 + n, y);
                callF(tn, y, savf);
                if (c.ipup > 0) {
                    c.ipup = 0;
                    R(R_RC) = 1.0;
                    c.nslp = I(I_NST);
                    R(R_CRATE) = 0.7;
                    matrixFresh = true;
                    if (!buildMatrix(tn)) break;
                }
                std::fill(acor, acor + n, 0.0);
                double delp = 0.0;
                for (int m = 0;;) {
                    double del = 0.0;
                    if (miter() == 0) {
                        for (int i = 0; i < n; ++i) {
                            const double corr = h * savf[i] - z1[i];
                            const double d = std::fabs(corr - acor[i]) * wi[i];
                            if (d > del || std::isnan(d)) del = d;
                            acor[i] = corr;
                            y[i] = z0[i] + l[0] * corr;
                        }
                    } else {
                        for (int i = 0; i < n; ++i) savf[i] = h * savf[i] - (z1[i] + acor[i]);
                        matrix.solve(savf);
                        const double rc = R(R_RC);
                        if (rc != 1.0) {
                            const double scale = 2.0 / (1.0 + rc);
                            for (int i = 0; i < n; ++i) savf[i] *= scale;
                        }
                        del = norm(savf);
                        for (int i = 0; i < n; ++i) {
                            acor[i] += savf[i];
                            y[i] = z0[i] + l[0] * acor[i];
                        }
                    }
                    if (!std::isfinite(del)) break;
                    if (del <= roundoff) {
                        converged = true;
                        break;
                    }
                    if (m > 0) {
                        const double rm = delp > 0.0 ? del / delp : 0.0;
                        R(R_CRATE) = std::max(0.3 * R(R_CRATE), rm);
                        if (miter() == 0) pdest = std::max(pdest, rm / (std::fabs(h) * l[0]));
                    }
                    // The Adams formula always corrects at least twice: once
                    // evaluated at the predicted point only, it would be far
                    // less stable.
                    const double dcon = del * std::min(1.0, 1.5 * R(R_CRATE)) / (tq2 * conit);
                    if (dcon <= 1.0 && (m > 0 || miter() != 0)) {
                        converged = true;
                        break;
                    }
                    ++m;
                    if (m == kMaxCorrectorIterations || (m >= 2 && del > 2.0 * delp)) {
                        diverged = del > delp;
                        break;
                    }
                    delp = del;
                    callF(tn, y, savf);
                }
                if (converged || miter() == 0 || matrixFresh) break;
                c.ipup = 1;  // a stale matrix gets one rebuild
            }

            if (converged) {
                const double dsm = norm(acor) / tq2;
                if (dsm <= 1.0) {
                    ++I(I_NST);
                    R(R_HU) = h;
                    I(I_NQU) = c.nq;
                    I(I_MUSED) = c.meth;
                    for (int j = 0; j <= c.nq; ++j) {
                        double* col = z(j);
                        const double lj = l[j];
                        for (int i = 0; i < n; ++i) col[i] += lj * acor[i];
                    }
                    if (pdest > 0.0) R(R_PDLAST) = pdest;
                    if (c.divergences > 0 && std::fabs(h) >= c.divergenceFirstStep)
                        clearDivergences();
                    if (c.switchWait > 0) --c.switchWait;
                    --c.ialth;
                    switched = false;
                    if (c.ialth == 0) {
                        chooseOrderAndStep(dsm);
                    } else if (c.ialth == 1 && c.nq < maxOrder()) {
                        std::copy(acor, acor + n, z(c.nq + 1));
                    }
                    return 0;
                }
                // Error test failed.
                ++nef;
                tn = told;
                retract();
                c.rmax = 2;
                if (std::fabs(h) <= hmin * 1.00001 || nef >= kMaxErrorTestFailures) {
                    largestError();
                    return -1;
                }
                if (nef >= 3) {
                    // Start again at order 1 from a fresh derivative.
                    const double rh = std::max(0.1, hmin / std::fabs(h));
                    std::copy(z(0), z(0) + n, y);
                    callF(tn, y, savf);
                    setOrder(1);
                    R(R_H) *= rh;
                    R(R_RC) *= rh;
                    double* col = z(1);
                    for (int i = 0; i < n; ++i) col[i] = R(R_H) * savf[i];
                    c.ialth = 5;
                    continue;
                }
                const int fam = family();
                const double rhsm = ratio(dsm, c.nq, 1.2);
                double rhdn = 0.0;
                if (c.nq > 1) rhdn = ratio(norm(z(c.nq)) / table->tq1[fam][c.nq], c.nq - 1, 1.3);
                double rh = rhsm;
                if (rhdn > rhsm) {
                    setOrder(c.nq - 1);
                    rh = rhdn;
                }
                rh = std::min(rh, nef == 1 ? 0.9 : 0.2);
                if (!std::isfinite(rh)) rh = 0.25;
                rh = std::max(rh, hmin / std::fabs(h));
                rescale(rh);
                c.ialth = c.nq + 1;
                continue;
            }

            // Convergence failed (or the matrix is singular).
            ++ncf;
            tn = told;
            retract();
            c.rmax = 2;
            const bool freshDiverged = matrixFresh && diverged;
            if (freshDiverged) c.scaledIncrements = 1;
            const bool accountEnds = freshDiverged && noteDivergence(std::fabs(h));
            if (std::fabs(h) <= hmin * 1.00001 || ncf >= kMaxConvergenceFailures || accountEnds) {
                c.divergencesEnded = accountEnds ? 1 : 0;
                largestError();
                return -2;
            }
            rescale(std::max(0.25, hmin / std::fabs(h)));
            if (miter() != 0) c.ipup = 1;
            c.ialth = c.nq + 1;
        }
    }

    // The corrections grew with a matrix built at the predicted point of the
    // attempt itself. Where the matrix is f's derivative, the chord iteration
    // contracts once the step is short enough. Where its difference
    // quotients see f's noise instead (f reproducible only to the tolerance
    // of a nonlinear solve inside it, through a large gain), such matrices
    // diverge at any step size; steps then pass only where the predictor
    // alone meets the convergence test, they fall to the fastest time
    // constant of the problem, and each fails again as soon as it grows: a
    // crawl in which no single step runs out of its failures. The account
    // therefore runs over the steps, until one is accepted that is as long as
    // the step of the first divergence. True when it is exhausted: it holds
    // as many divergences as one step may have convergence failures, and
    // this one came at a step shorter than the first by the range those
    // failures span.
    bool noteDivergence(double step) {
        if (c.divergences == 0) c.divergenceFirstStep = step;
        ++c.divergences;
        return c.divergences >= kMaxConvergenceFailures &&
               step * kConvergenceFailureSpan <= c.divergenceFirstStep;
    }
    void clearDivergences() { c.divergences = 0; }

    // The component with the largest weighted correction (a NaN first).
    void largestError() {
        int imax = 0;
        double best = -1.0;
        for (int i = 0; i < n; ++i) {
            const double a = std::fabs(acor[i]) * wi[i];
            if (a > best || (std::isnan(a) && !std::isnan(best))) {
                best = a;
                imax = i;
            }
        }
        I(I_IMXER) = imax + 1;
    }

    // Root search over (tlast, tright]; returns true with the root time.
    bool findRoot(double tright, double& troot) {
        const double ta = R(R_TLAST);
        const double h = R(R_H);
        if (!((tright - ta) * h > 0.0)) return false;
        const double tol = 100.0 * uround * (std::fabs(R(R_TN)) + std::fabs(h));
        const bool found = findFirstRoot(
            roots, ta, tright, tol,
            [&](double x, double* out) {
                interpolate(x, y);
                callG(x, y, out);
            },
            &troot);
        if (!found) R(R_TLAST) = tright;
        return found;
    }

    // The first step size: about sqrt(tol) of the time scale of the
    // problem, and of the time over which the derivative changes y by the
    // weights; savf = f(t0, y0) and the weights are set.
    double initialStep(double t0, double tout) {
        const double tdist = std::fabs(tout - t0);
        const double w0 = std::max(std::fabs(t0), std::fabs(tout));
        double tol = rtol[0];
        if (rtolIsArray())
            for (int i = 1; i < n; ++i) tol = std::max(tol, rtol[i]);
        if (tol <= 0.0) {
            for (int i = 0; i < n; ++i) {
                const double at = atolIsArray() ? atol[i] : atol[0];
                if (y[i] != 0.0) tol = std::max(tol, at / std::fabs(y[i]));
            }
        }
        tol = std::min(std::max(tol, 100.0 * uround), 0.001);
        const double fnorm = norm(savf);
        const double sum = 1.0 / (tol * w0 * w0) + tol * fnorm * fnorm;
        double h0 = std::min(1.0 / std::sqrt(sum), tdist);
        return std::copysign(h0, tout - t0);
    }
};

bool validOptional(const int* iopt, const double* rwork, const int* iwork) {
    if (*iopt == 0) return true;
    if (*iopt != 1) return false;
    if (iwork[I_IXPR - 1] < 0 || iwork[I_IXPR - 1] > 1) return false;
    for (int k : {I_MXSTEP, I_MXHNIL, I_MXORDN, I_MXORDS})
        if (iwork[k - 1] < 0) return false;
    if (!(rwork[R_HMAX - 1] >= 0.0) || !(rwork[R_HMIN - 1] >= 0.0)) return false;
    return std::isfinite(rwork[R_H0 - 1]);
}

}  // namespace

extern "C" void dlsodar_set_hmin(dlsodar_doublereal* rwork, dlsodar_doublereal hmin) {
    rwork[R_HMIN - 1] = hmin;
    rwork[R_HMINV - 1] = hmin;
}

extern "C" dlsodar_divergence_account dlsodar_matrix_divergences(const dlsodar_doublereal* rwork) {
    Control c;
    std::memcpy(&c, rwork + (R_CONTROL - 1), sizeof(Control));
    dlsodar_divergence_account account{};
    if (c.started != 1 || c.divergences == 0) return account;
    account.count = c.divergences;
    account.firstStep = c.divergenceFirstStep;
    account.ended = c.divergencesEnded;
    return account;
}

extern "C" int dlsodar_(dlsodar_rhs_fp f, dlsodar_integer* neq, dlsodar_doublereal* y,
                        dlsodar_doublereal* t, dlsodar_doublereal* toutp, dlsodar_integer* itolp,
                        dlsodar_doublereal* rtol, dlsodar_doublereal* atol, dlsodar_integer* itaskp,
                        dlsodar_integer* istate, dlsodar_integer* iopt, dlsodar_doublereal* rwork,
                        dlsodar_integer* lrw, dlsodar_integer* iwork, dlsodar_integer* liw,
                        dlsodar_jacobian_fp jac, dlsodar_integer* jt, dlsodar_root_fp g,
                        dlsodar_integer* ngp, dlsodar_integer* jroot) {
    auto illegal = [&]() {
        *istate = DLSODAR_ILLEGAL_INPUT;
        return 0;
    };
    if (!istate || *istate < DLSODAR_START || *istate > DLSODAR_CONTINUE_CHANGED) {
        if (istate) *istate = DLSODAR_ILLEGAL_INPUT;
        return 0;
    }
    if (!f || !neq || !y || !t || !toutp || !itolp || !rtol || !atol || !itaskp || !iopt ||
        !rwork || !lrw || !iwork || !liw || !jt)
        return illegal();
    const int start = *istate;
    const int itask = *itaskp;
    const bool stopsAtTcrit =
        itask == DLSODAR_TASK_TOUT_NOT_PAST_TCRIT || itask == DLSODAR_TASK_ONE_STEP_NOT_PAST_TCRIT;
    const bool returnsAtTout =
        itask == DLSODAR_TASK_TOUT || itask == DLSODAR_TASK_TOUT_NOT_PAST_TCRIT;
    const bool oneStep =
        itask == DLSODAR_TASK_ONE_STEP || itask == DLSODAR_TASK_ONE_STEP_NOT_PAST_TCRIT;
    if (itask < DLSODAR_TASK_TOUT || itask > DLSODAR_TASK_ONE_STEP_NOT_PAST_TCRIT) return illegal();
    // Room for the published entries of IWORK, and for the state of a
    // continued problem.
    if (*liw < 20) return illegal();
    if (start != DLSODAR_START && *lrw < R_VECTORS - 1) return illegal();

    Solver s{};
    s.table = &methodTable();
    s.uround = DBL_EPSILON;
    s.rwork = rwork;
    s.iwork = iwork;
    if (start == DLSODAR_START) {
        s.c = Control{};
    } else {
        std::memcpy(&s.c, rwork + (R_CONTROL - 1), sizeof(Control));
        if (s.c.started != 1) return illegal();
        // A caller that continues after the account ended a call opens a
        // new one.
        if (s.c.divergencesEnded) s.clearDivergences();
        s.c.divergencesEnded = 0;
    }
    Control& c = s.c;

    // Arguments that may change on a first call or with ISTATE = 3.
    const int n = *neq;
    const int ng = ngp ? *ngp : 0;
    if (start != DLSODAR_CONTINUE) {
        if (n < 1 || (start == DLSODAR_CONTINUE_CHANGED && n != c.n)) return illegal();
        if (*itolp < DLSODAR_TOL_SCALARS || *itolp > DLSODAR_TOL_ARRAYS) return illegal();
        if (*jt != DLSODAR_JT_USER_DENSE && *jt != DLSODAR_JT_DIFFERENCE_DENSE &&
            *jt != DLSODAR_JT_USER_BANDED && *jt != DLSODAR_JT_DIFFERENCE_BANDED)
            return illegal();
        if (ng < 0 || (ng > 0 && (!g || !jroot))) return illegal();
        if ((*jt == DLSODAR_JT_USER_DENSE || *jt == DLSODAR_JT_USER_BANDED) && !jac)
            return illegal();
        if (!validOptional(iopt, rwork, iwork)) return illegal();
        const bool band = *jt >= DLSODAR_JT_USER_BANDED;
        const int ml = band ? iwork[I_ML - 1] : 0;
        const int mu = band ? iwork[I_MU - 1] : 0;
        if (band && (ml < 0 || ml >= n || mu < 0 || mu >= n)) return illegal();
        const std::size_t m =
            band ? IterationMatrix::bandSize(n, ml, mu) : IterationMatrix::denseSize(n);
        const std::size_t lenrw =
            static_cast<std::size_t>(R_VECTORS - 1) + 9 * static_cast<std::size_t>(n) +
            std::max(7 * static_cast<std::size_t>(n), m) + 3 * static_cast<std::size_t>(ng);
        const std::size_t leniw = 20 + static_cast<std::size_t>(n);
        iwork[I_LENRW - 1] = static_cast<int>(std::min<std::size_t>(lenrw, 0x7fffffff));
        iwork[I_LENIW - 1] = static_cast<int>(leniw);
        if (static_cast<std::size_t>(*lrw) < lenrw || static_cast<std::size_t>(*liw) < leniw)
            return illegal();
    } else {
        if (n != c.n || ng != c.ng) return illegal();
    }
    s.f = f;
    s.jac = jac;
    s.g = g;
    s.neqArg = neq;
    s.n = n;
    s.ng = ng;
    s.itol = *itolp;
    s.rtol = rtol;
    s.atol = atol;
    s.y = y;
    {
        const int nr = s.rtolIsArray() ? n : 1;
        const int na = s.atolIsArray() ? n : 1;
        for (int i = 0; i < nr; ++i)
            if (!(rtol[i] >= 0.0) || !std::isfinite(rtol[i])) return illegal();
        for (int i = 0; i < na; ++i)
            if (!(atol[i] >= 0.0) || !std::isfinite(atol[i])) return illegal();
    }
    const double tout = *toutp;
    if (!std::isfinite(tout) || !std::isfinite(*t)) return illegal();

    // Lay out the arrays.
    double* v = rwork + (R_VECTORS - 1);
    const std::size_t nn = static_cast<std::size_t>(n);
    const int jtNew = start == DLSODAR_CONTINUE ? c.jt : *jt;
    const bool band = jtNew >= DLSODAR_JT_USER_BANDED;
    const int mlNew = start == DLSODAR_CONTINUE ? c.ml : (band ? iwork[I_ML - 1] : 0);
    const int muNew = start == DLSODAR_CONTINUE ? c.mu : (band ? iwork[I_MU - 1] : 0);
    const std::size_t m =
        band ? IterationMatrix::bandSize(n, mlNew, muNew) : IterationMatrix::denseSize(n);
    s.yh = v;
    double* ext = v + 6 * nn;  // Adams columns 6..12, or the iteration matrix
    s.wi = ext + std::max(7 * nn, m);
    s.savf = s.wi + nn;
    s.acor = s.savf + nn;
    double* gStore = s.acor + nn;
    s.roots = RootBracket{ng, gStore, gStore + ng, gStore + 2 * static_cast<std::size_t>(ng)};
    if (band)
        s.matrix.setBand(n, mlNew, muNew, ext, iwork + (I_PIVOTS - 1));
    else
        s.matrix.setDense(n, ext, iwork + (I_PIVOTS - 1));

    double tcrit = 0.0;
    if (stopsAtTcrit) {
        tcrit = rwork[R_TCRIT - 1];
        if (!std::isfinite(tcrit)) return illegal();
    }

    double& tn = s.R(R_TN);
    double& h = s.R(R_H);

    auto finish = [&](int status, double tret) {
        *istate = status;
        *t = tret;
        s.R(R_TRET) = tret;
        s.R(R_HUOUT) = s.R(R_HU);
        s.R(R_HCUR) = h;
        s.R(R_TCUR) = tn;
        s.I(I_NQCUR) = c.nq;
        s.I(I_MCUR) = c.meth;
        c.nslast = s.I(I_NST);
        std::memcpy(rwork + (R_CONTROL - 1), &c, sizeof(Control));
        return 0;
    };
    auto returnAtTn = [&](int status) {
        std::copy(s.z(0), s.z(0) + n, y);
        return finish(status, tn);
    };
    auto returnAt = [&](int status, double x) {
        s.interpolate(x, y);
        return finish(status, x);
    };
    auto rootFound = [&](double tright) {
        double troot = 0.0;
        if (ng == 0 || !s.findRoot(tright, troot)) return false;
        flagRoots(s.roots, jroot);
        s.R(R_TLAST) = troot;
        returnAt(DLSODAR_ROOT_FOUND, troot);
        return true;
    };

    // Optional inputs of a first call or of ISTATE = 3.
    if (start != DLSODAR_CONTINUE) {
        const bool opt = *iopt == 1;
        c.mxstep = opt && iwork[I_MXSTEP - 1] > 0 ? iwork[I_MXSTEP - 1] : kDefaultMaxSteps;
        c.mxhnil = opt && iwork[I_MXHNIL - 1] > 0 ? iwork[I_MXHNIL - 1] : kDefaultMaxHnil;
        c.mxordn = opt && iwork[I_MXORDN - 1] > 0 ? std::min(iwork[I_MXORDN - 1], kMaxAdamsOrder)
                                                  : kMaxAdamsOrder;
        c.mxords = opt && iwork[I_MXORDS - 1] > 0 ? std::min(iwork[I_MXORDS - 1], kMaxBdfOrder)
                                                  : kMaxBdfOrder;
        const double hmax = opt ? rwork[R_HMAX - 1] : 0.0;
        s.R(R_HMXI) = hmax > 0.0 ? 1.0 / hmax : 0.0;
        s.R(R_HMINV) = opt ? rwork[R_HMIN - 1] : 0.0;
        c.jt = *jt;
        c.ml = mlNew;
        c.mu = muNew;
        c.ng = ng;
    }

    if (start == DLSODAR_START) {
        if (stopsAtTcrit && (tcrit - tout) * (tout - *t) < 0.0) return illegal();
        if (tout == *t) {
            // Nothing to do; the problem is not set up yet.
            *istate = DLSODAR_NOTHING_DONE;
            return 0;
        }
        const double tdist = std::fabs(tout - *t);
        if (tdist < 2.0 * s.uround * std::max(std::fabs(*t), std::fabs(tout))) return illegal();
        for (int i = 0; i < n; ++i)
            if (!std::isfinite(y[i])) return illegal();
        if (!s.setWeights(y)) return illegal();
        double h0 = *iopt == 1 ? rwork[R_H0 - 1] : 0.0;
        if (h0 != 0.0 && (tout - *t) * h0 < 0.0) return illegal();
        c.n = n;
        for (int k = I_NGE; k <= I_MCUR; ++k)
            if (k != I_LENRW && k != I_LENIW) iwork[k - 1] = 0;
        tn = *t;
        s.R(R_TSW) = tn;
        s.R(R_HU) = 0.0;
        s.R(R_TOLSF) = 0.0;
        std::copy(y, y + n, s.z(0));
        s.callF(tn, y, s.savf);
        if (h0 == 0.0) h0 = s.initialStep(tn, tout);
        h0 /= std::max(1.0, std::fabs(h0) * s.R(R_HMXI));
        if (stopsAtTcrit && (tn + h0 - tcrit) * h0 > 0.0) h0 = tcrit - tn;
        h = h0;
        {
            double* z1 = s.z(1);
            for (int i = 0; i < n; ++i) z1[i] = h * s.savf[i];
        }
        c.nq = 1;
        c.meth = kAdams;
        c.ialth = 2;
        c.ipup = 0;
        c.nslp = 0;
        c.switchWait = kStepsBeforeSwitch;  // the start is no time to judge
        c.nhnil = 0;
        c.rmax = 10000;
        s.R(R_RC) = 0.0;
        s.R(R_CRATE) = 0.7;
        s.R(R_PDLAST) = 0.0;
        s.R(R_PDNORM) = 0.0;
        s.R(R_TLAST) = tn;
        s.R(R_TRET) = tn;
        c.started = 1;
        if (ng > 0) s.callG(tn, y, s.roots.left);
        s.I(I_NQU) = 1;
        s.I(I_MUSED) = kAdams;
    } else {
        if (start == DLSODAR_CONTINUE_CHANGED) {
            // Orders and step bound may have shrunk; the family's matrix is
            // rebuilt; the root functions start again at T.
            const int maxq = s.maxOrder();
            if (c.nq > maxq) {
                s.setOrder(maxq);
                c.ialth = c.nq + 1;
            }
            if (std::fabs(h) * s.R(R_HMXI) > 1.0) s.rescale(1.0 / (std::fabs(h) * s.R(R_HMXI)));
            if (c.meth == kBdf) c.ipup = 1;
            if (ng > 0) {
                const double tr = s.R(R_TRET);
                s.interpolate(tr, y);
                s.callG(tr, y, s.roots.left);
                s.R(R_TLAST) = tr;
            }
        }
        // TOUT may lie inside the last step, not before it.
        if (!oneStep && (tout - (tn - s.R(R_HU))) * h < 0.0) return illegal();
        if (stopsAtTcrit && ((tcrit - tn) * h < 0.0 || (itask == DLSODAR_TASK_TOUT_NOT_PAST_TCRIT &&
                                                        (tcrit - tout) * h < 0.0)))
            return illegal();
        // What is left of the last step: roots before TOUT, then TOUT itself.
        if (ng > 0 && (tn - s.R(R_TLAST)) * h > 0.0) {
            const bool toutInStep = returnsAtTout && (tn - tout) * h >= 0.0;
            if (rootFound(toutInStep ? tout : tn)) return 0;
        }
        if (returnsAtTout && (tn - tout) * h >= 0.0) {
            if ((s.R(R_TLAST) - tout) * h < 0.0) s.R(R_TLAST) = tout;
            return tn == tout ? returnAtTn(DLSODAR_SUCCESS) : returnAt(DLSODAR_SUCCESS, tout);
        }
        if (itask == DLSODAR_TASK_PAST_TOUT && (tn - tout) * h >= 0.0)
            return returnAtTn(DLSODAR_SUCCESS);
    }

    for (;;) {
        if (stopsAtTcrit) {
            const double hmx = std::fabs(tn) + std::fabs(h);
            if (std::fabs(tn - tcrit) <= 100.0 * s.uround * hmx) {
                s.R(R_TLAST) = tn;
                return returnAt(DLSODAR_SUCCESS, tcrit);
            }
        }
        if (s.I(I_NST) - c.nslast >= c.mxstep) return returnAtTn(DLSODAR_TOO_MUCH_WORK);
        if (!s.setWeights(s.z(0))) return returnAtTn(DLSODAR_ZERO_ERROR_WEIGHT);
        {
            const double tolsf = s.uround * s.norm(s.z(0));
            if (tolsf > 1.0) {
                s.R(R_TOLSF) = 2.0 * tolsf;
                if (s.I(I_NST) == 0) return illegal();
                return returnAtTn(DLSODAR_TOO_MUCH_ACCURACY);
            }
        }
        bool clipped = false;
        if (stopsAtTcrit && (tn + h - tcrit) * h > 0.0) {
            s.rescale((tcrit - tn) / h);
            c.ialth = c.nq + 1;
            clipped = true;
        }
        if (tn + h == tn) ++c.nhnil;
        const int kflag = s.step();
        if (kflag == -1) return returnAtTn(DLSODAR_ERROR_TEST_FAILURES);
        if (kflag == -2) return returnAtTn(DLSODAR_CONVERGENCE_FAILURES);
        // A clipped step ends on TCRIT exactly; a failed attempt before the
        // success has shortened it.
        if (clipped && std::fabs(tn - tcrit) <= 4.0 * s.uround * std::fabs(tcrit)) tn = tcrit;
        if (s.switched) s.R(R_TSW) = tn;

        const bool toutReached = returnsAtTout && (tn - tout) * h >= 0.0;
        if (rootFound(toutReached ? tout : tn)) return 0;
        if (toutReached) {
            s.R(R_TLAST) = tout;
            return tn == tout ? returnAtTn(DLSODAR_SUCCESS) : returnAt(DLSODAR_SUCCESS, tout);
        }
        s.R(R_TLAST) = tn;
        if (oneStep) return returnAtTn(DLSODAR_SUCCESS);
        if (itask == DLSODAR_TASK_PAST_TOUT && (tn - tout) * h >= 0.0)
            return returnAtTn(DLSODAR_SUCCESS);
    }
}
