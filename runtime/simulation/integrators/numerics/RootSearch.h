// Localisation of sign changes of root (constraint) functions over one step
// of an integrator, shared by DDASRT and DLSODAR: an Illinois-weighted secant
// search on the integrator's interpolant.
#pragma once

#include <algorithm>
#include <cmath>

// A root of a function lies in (a's time, b's time] when it leaves a non-zero
// value: it reaches zero or takes the other sign. A function that starts at
// zero establishes its sign first.
inline bool rootSignChanged(double a, double b) {
    return a != 0.0 && (b == 0.0 || (a > 0.0) != (b > 0.0));
}

// The values of the ng root functions at the left end of the interval
// searched, at its right end and at trial points (the caller's storage).
struct RootBracket {
    int ng;
    double* left;
    double* right;
    double* trial;
};

// Looks for the first root in (ta, tb]; bracket.left holds the values at ta
// and evaluate(t, out) writes the values at t. Without a sign change the
// result is false and bracket.left holds the values at tb. With one it is
// true: *troot is the right end of the innermost bracket (within tol of the
// root, on its far side), bracket.right holds the values there and
// bracket.left those at the bracket's left end.
template <class Evaluate>
bool findFirstRoot(RootBracket& bracket, double ta, double tb, double tol, Evaluate&& evaluate,
                   double* troot) {
    const int ng = bracket.ng;
    double* g0 = bracket.left;
    double* g1 = bracket.right;
    double* gx = bracket.trial;
    evaluate(tb, g1);
    bool any = false;
    for (int i = 0; i < ng; ++i) any = any || rootSignChanged(g0[i], g1[i]);
    if (!any) {
        std::copy(g1, g1 + ng, g0);
        return false;
    }
    const double dir = tb > ta ? 1.0 : -1.0;
    double alpha = 1.0;
    int lastSide = 0;  // 1: right end replaced last, -1: left end
    for (int iter = 0; std::fabs(tb - ta) > tol && iter < 200; ++iter) {
        int imax = -1;
        double best = -1.0;
        for (int i = 0; i < ng; ++i) {
            if (!rootSignChanged(g0[i], g1[i])) continue;
            const double frac = std::fabs(g1[i] / (g1[i] - g0[i]));
            if (frac > best) {
                best = frac;
                imax = i;
            }
        }
        double t2;
        if (g1[imax] == 0.0) {
            t2 = tb - dir * 0.5 * tol;
        } else {
            t2 = tb - (tb - ta) * g1[imax] / (g1[imax] - alpha * g0[imax]);
        }
        if (std::fabs(t2 - ta) < 0.5 * tol) t2 = ta + dir * 0.5 * tol;
        if (std::fabs(tb - t2) < 0.5 * tol) t2 = tb - dir * 0.5 * tol;
        if ((t2 - ta) * dir <= 0.0 || (tb - t2) * dir <= 0.0) t2 = 0.5 * (ta + tb);
        evaluate(t2, gx);
        bool left = false;
        for (int i = 0; i < ng; ++i) left = left || rootSignChanged(g0[i], gx[i]);
        if (left) {
            tb = t2;
            std::copy(gx, gx + ng, g1);
            alpha = (lastSide == 1) ? 0.5 * alpha : 1.0;
            lastSide = 1;
        } else {
            ta = t2;
            std::copy(gx, gx + ng, g0);
            alpha = (lastSide == -1) ? 2.0 * alpha : 1.0;
            lastSide = -1;
        }
    }
    *troot = tb;
    return true;
}

// After findFirstRoot found a root: jroot[i] = 1 for every function that
// changed over the final bracket, else 0; the values at the root become the
// left end of the next search.
inline void flagRoots(RootBracket& bracket, int* jroot) {
    for (int i = 0; i < bracket.ng; ++i)
        jroot[i] = rootSignChanged(bracket.left[i], bracket.right[i]) ? 1 : 0;
    std::copy(bracket.right, bracket.right + bracket.ng, bracket.left);
}
