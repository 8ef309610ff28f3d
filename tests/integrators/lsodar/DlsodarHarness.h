// A small harness around dlsodar_: work arrays of exactly the required size
// (so that the sanitizers see any overrun), and right-hand side, Jacobian and
// root callbacks given as std::function for the problem at hand.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

#include "runtime/simulation/integrators/lsodar/dlsodar.h"

namespace dlsodar_test {

using Rhs = std::function<void(double t, const double* y, double* ydot)>;
using Jacobian = std::function<void(double t, const double* y, double* pd, int nrowpd)>;
using Roots = std::function<void(double t, const double* y, double* g)>;

// The documented minimum lengths; ml < 0 for a dense matrix.
inline std::size_t requiredRealWork(int n, int ng, int ml = -1, int mu = -1) {
    const std::size_t nn = static_cast<std::size_t>(n);
    const std::size_t m = ml >= 0 ? static_cast<std::size_t>(2 * ml + mu + 1) * nn : nn * nn;
    return 32 + 9 * nn + std::max(7 * nn, m) + 3 * static_cast<std::size_t>(ng);
}

struct Integrator;

// What NEQ points at: the number of equations, then the integrator.
struct Neq {
    int n;
    Integrator* in;
};

struct Integrator {
    int n;
    Neq neq;
    int ng;
    double t = 0.0;
    std::vector<double> y;
    int itol = DLSODAR_TOL_SCALARS;
    std::vector<double> rtol, atol;
    int itask = DLSODAR_TASK_TOUT;
    int istate = DLSODAR_START;
    int iopt = 0;
    std::vector<double> rwork;
    std::vector<int> iwork;
    int jt = DLSODAR_JT_DIFFERENCE_DENSE;
    std::vector<int> jroot;
    Rhs rhs;
    Jacobian jacobian;
    Roots roots;
    long rhsCalls = 0;
    double latestTime = -1e300;  // the largest time f was called at

    Integrator(int n_, int ng_, double rtolValue, double atolValue, int ml = -1, int mu = -1)
        : n(n_), neq{n_, this}, ng(ng_), y(n_), rtol(1, rtolValue), atol(1, atolValue),
          rwork(requiredRealWork(n_, ng_, ml, mu), 0.0), iwork(20 + n_, 0),
          jroot(ng_ > 0 ? ng_ : 1, 0) {
        if (ml >= 0) {
            jt = DLSODAR_JT_DIFFERENCE_BANDED;
            iwork[DLSODAR_IWORK_ML] = ml;
            iwork[DLSODAR_IWORK_MU] = mu;
        }
    }
    Integrator(const Integrator&) = delete;
    Integrator& operator=(const Integrator&) = delete;

    int call(double tout);
    // Calls again after -1 (MXSTEP steps) until another status comes back.
    int callThrough(double tout) {
        do {
            call(tout);
            if (istate == DLSODAR_TOO_MUCH_WORK)
                istate = DLSODAR_CONTINUE;
            else
                break;
        } while (true);
        return istate;
    }
    int steps() const { return iwork[DLSODAR_IWORK_STEPS]; }
    int rhsCount() const { return iwork[DLSODAR_IWORK_RHS_CALLS]; }
    int jacobians() const { return iwork[DLSODAR_IWORK_JACOBIANS]; }
    int rootCalls() const { return iwork[DLSODAR_IWORK_ROOT_CALLS]; }
    int methodUsed() const { return iwork[DLSODAR_IWORK_METHOD_USED]; }
};

inline Integrator& of(int* neq) {
    return *reinterpret_cast<Neq*>(neq)->in;
}
inline int rhsThunk(int* neq, double* t, double* y, double* ydot) {
    Integrator& in = of(neq);
    ++in.rhsCalls;
    in.latestTime = std::max(in.latestTime, *t);
    in.rhs(*t, y, ydot);
    return 0;
}
inline int jacobianThunk(int* neq, double* t, double* y, int*, int*, double* pd, int* nrowpd) {
    of(neq).jacobian(*t, y, pd, *nrowpd);
    return 0;
}
inline int rootThunk(int* neq, double* t, double* y, int*, double* g) {
    of(neq).roots(*t, y, g);
    return 0;
}

inline int Integrator::call(double tout) {
    int lrw = static_cast<int>(rwork.size()), liw = static_cast<int>(iwork.size());
    neq.n = n;
    dlsodar_(rhsThunk, &neq.n, y.data(), &t, &tout, &itol, rtol.data(), atol.data(), &itask,
             &istate, &iopt, rwork.data(), &lrw, iwork.data(), &liw,
             jacobian ? jacobianThunk : nullptr, &jt, roots ? rootThunk : nullptr, &ng,
             jroot.data());
    return istate;
}

}  // namespace dlsodar_test
