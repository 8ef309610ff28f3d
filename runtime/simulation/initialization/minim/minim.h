// MINIM: unconstrained minimisation of a function of several variables by
// the Nelder-Mead simplex method, with an optional quadratic surface fitted
// about the minimum to estimate the inverse of the information matrix.
//
// Calling sequence (every argument by pointer, Fortran conventions):
//
//   minim_(p, step, nop, func, max, iprint, stopcr, nloop, iquad, simp, var,
//          functn, ifault)
//
//   P(NOP)      on entry the starting point, on return the best point found.
//   STEP(NOP)   initial step of every variable; a variable whose step is 0 is
//               held at its starting value.
//   NOP         number of variables.
//   FUNC        on return the function value at P.
//   MAX         maximum number of function evaluations.
//   IPRINT      < 0 no printing; 0 a final summary; > 0 also a progress line
//               every IPRINT evaluations (on standard output).
//   STOPCR      stopping criterion: the standard deviation of the function
//               values at the vertices of the simplex.
//   NLOOP       the stopping criterion is tested every NLOOP evaluations.
//   IQUAD       1: fit a quadratic surface about the minimum; 0: do not.
//   SIMP        with IQUAD = 1: the surface is fitted through points along
//               every free variable that lie so far from the minimum that
//               their function values exceed it by at least SIMP, so that
//               rounding does not swamp the fitted curvature.
//   VAR(NOP)    with IQUAD = 1: on return the diagonal of the inverse of the
//               information matrix (the Hessian of FUNC); 0 for held
//               variables. Not touched with IQUAD = 0.
//   FUNCTN(N, X, F)  stores the function value at X in F.
//   IFAULT      0 success; 1 MAX evaluations used without convergence;
//               2 the information matrix is not positive semi-definite;
//               3 NOP < 1; 4 NLOOP < 1.
//
// On every return with IFAULT 0, 1 or 2 the last call of FUNCTN was made at
// the returned P, so a function that leaves state behind leaves that of the
// best point. Exceptions thrown by FUNCTN pass through unchanged.
#ifndef GRIDSIM_MINIM_H
#define GRIDSIM_MINIM_H

#ifdef __cplusplus
extern "C" {
#endif

typedef int minim_integer;
typedef double minim_doublereal;

typedef int (*minim_function_fp)(minim_integer* n, minim_doublereal* x, minim_doublereal* f);

int minim_(minim_doublereal* p, minim_doublereal* step, minim_integer* nop, minim_doublereal* func,
           minim_integer* max, minim_integer* iprint, minim_doublereal* stopcr,
           minim_integer* nloop, minim_integer* iquad, minim_doublereal* simp,
           minim_doublereal* var, minim_function_fp functn, minim_integer* ifault);

#ifdef __cplusplus
}
#endif

#endif
