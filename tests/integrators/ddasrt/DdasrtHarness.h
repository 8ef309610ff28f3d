// A small harness around ddasrt_: work arrays of exactly the required size
// (so that the sanitizers see any overrun), and residual, Jacobian and root
// callbacks given as std::function for the problem at hand.
#pragma once

#include <functional>
#include <vector>

#include "runtime/simulation/integrators/ddasrt/ddasrt.h"

namespace ddasrt_test {

using Residual = std::function<int(double t, const double* y, const double* yp, double* delta)>;
using Jacobian =
    std::function<void(double t, double* y, double* yp, double* pd, double cj, double* rpar)>;
using Roots = std::function<void(double t, const double* y, double* g)>;

// The dense case holds the full n by n matrix, the banded case only its diagonals plus the space
// the solver uses for differences. With n = 2 and ng = 0 the result is 50 + 9 * 2 + 4 = 72. A
// negative ml selects the dense matrix.
inline std::size_t requiredRealWork(int n, int ng, int maxord = 5, int ml = -1, int mu = -1) {
    std::size_t matrix = static_cast<std::size_t>(n) * n, extra = 0;
    if (ml >= 0) {
        matrix = static_cast<std::size_t>(2 * ml + mu + 1) * n;
        extra = 2 * static_cast<std::size_t>(n / (ml + mu + 1) + 1);
    }
    return 50 + static_cast<std::size_t>(maxord + 4) * n + matrix + extra + 3 * ng;
}

// One problem with all the state that ddasrt_ keeps between calls. The zeroed info selects the
// defaults: a new problem, scalar tolerances, no TSTOP, a dense difference matrix.
struct Integrator {
    int n;
    int ng;
    double t = 0.0;
    std::vector<double> y, yp;
    int info[15] = {0};
    std::vector<double> rtol, atol;
    std::vector<double> rwork;
    std::vector<int> iwork;
    std::vector<double> rpar;
    int ipar = 0;
    std::vector<int> jroot;
    int idid = 0;
    Residual residual;
    Jacobian jacobian;
    Roots roots;

    // jroot keeps one element when ng_ is 0, so that its data pointer stays usable.
    Integrator(int n_, int ng_, double rtolValue, double atolValue)
        : n(n_), ng(ng_), y(n_), yp(n_), rtol(1, rtolValue), atol(1, atolValue),
          rwork(requiredRealWork(n_, ng_)), iwork(20 + n_), rpar(2 * n_), jroot(ng_ > 0 ? ng_ : 1) {
    }

    void resizeWork(std::size_t lrw) { rwork.assign(lrw, 0.0); }

    int call(double tout);
    // Calls again after -1 (500 steps) until another status comes back.
    int callThrough(double tout) {
        // info[0] = 1 marks the next call as a continuation. It is set only after -1, so any other
        // status, failures included, ends the loop.
        do {
            call(tout);
            if (idid == -1) info[0] = 1;
        } while (idid == -1);
        return idid;
    }
    int steps() const { return iwork[10]; }
    int residualCalls() const { return iwork[11]; }
    int rootCalls() const { return iwork[9]; }
};

// ddasrt_ takes plain function pointers, which cannot capture, so the callbacks find their
// Integrator through this one slot. Calls must therefore not nest or run in parallel.
inline Integrator*& active() {
    static Integrator* current = nullptr;
    return current;
}

inline int residualThunk(double* t, double* y, double* yp, double* delta, int* ires, double*,
                         int*) {
    // A zero result leaves *ires as ddasrt_ set it.
    const int r = active()->residual(*t, y, yp, delta);
    if (r != 0) *ires = r;
    return 0;
}
inline int jacobianThunk(double* t, double* y, double* yp, double* pd, double* cj, double* rpar,
                         int*) {
    active()->jacobian(*t, y, yp, pd, *cj, rpar);
    return 0;
}
inline int rootThunk(int*, double* t, double* y, int*, double* g, double*, int*) {
    active()->roots(*t, y, g);
    return 0;
}

// The lengths are read from the vectors on each call, so a test that resizes them changes what
// ddasrt_ is told.
inline int Integrator::call(double tout) {
    active() = this;
    int lrw = static_cast<int>(rwork.size()), liw = static_cast<int>(iwork.size());
    ddasrt_(residualThunk, &n, &t, y.data(), yp.data(), &tout, info, rtol.data(), atol.data(),
            &idid, rwork.data(), &lrw, iwork.data(), &liw, rpar.data(), &ipar,
            jacobian ? jacobianThunk : nullptr, roots ? rootThunk : nullptr, &ng, jroot.data());
    return idid;
}

}  // namespace ddasrt_test
