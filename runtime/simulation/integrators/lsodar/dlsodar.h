// DLSODAR: integration of y' = f(t, y) that switches automatically between
// the non-stiff Adams methods (orders 1 to 12, functional iteration) and the
// stiff BDF methods (orders 1 to 5, chord Newton iteration with a dense or
// banded iteration matrix), with root finding of constraint functions g(t, y).
//
// Calling sequence (every argument by pointer, Fortran conventions, arrays
// indexed from 1 in the descriptions below):
//
//   dlsodar_(f, neq, y, t, tout, itol, rtol, atol, itask, istate, iopt,
//            rwork, lrw, iwork, liw, jac, jt, g, ng, jroot)
//
//   f(neq, t, y, ydot): ydot = f(t, y). NEQ is passed on as given, so it
//       may point at an array whose first entry is the number of equations.
//   jac(neq, t, y, ml, mu, pd, nrowpd): pd = df/dy (only with JT = 1 or 4).
//       pd is zeroed before the call. JT = 1: dense, pd(i, j) with leading
//       dimension NROWPD = NEQ. JT = 4: banded, df_i/dy_j in pd(i - j + MU + 1, j)
//       with leading dimension NROWPD (which is 2*ML + MU + 1).
//   g(neq, t, y, ng, gout): the NG constraint functions.
//
// ITOL   1 RTOL and ATOL scalars, 2 RTOL scalar and ATOL array, 3 RTOL array
//        and ATOL scalar, 4 both arrays; the error weight of component i is
//        RTOL(i)*|Y(i)| + ATOL(i), and errors are measured in the weighted
//        maximum norm.
// ITASK  1 return at TOUT (interpolated), 2 return after one step, 3 return at
//        the first step at or beyond TOUT, 4 as 1 but never step past
//        TCRIT = RWORK(1), 5 as 2 but never step past TCRIT.
// ISTATE on entry: 1 first call of a problem, 2 continuation, 3 continuation
//        after changing ITOL, RTOL, ATOL, JT, ML, MU, NG or optional inputs.
//        On return:
//    1  nothing was done: TOUT equals T on a first call
//    2  success: T = TOUT (ITASK 1, 4), or the point of the step (2, 3, 5)
//    3  root(s) of g found at T; JROOT(i) = 1 for the functions concerned
//   -1  MXSTEP steps taken on this call without reaching TOUT
//   -2  too much accuracy requested; RWORK(14) holds the factor TOLSF by
//       which RTOL and ATOL must grow
//   -3  illegal input (nothing was changed)
//   -4  repeated error test failures, or the error test failed at |H| = HMIN
//   -5  repeated corrector convergence failures (or a singular iteration
//       matrix), or a convergence failure at |H| = HMIN, or iteration
//       matrices that do not describe f (dlsodar_matrix_divergences)
//   -6  an error weight became zero (ATOL(i) = 0 and Y(i) = 0)
//   After -1, -2 (with larger tolerances), -4, -5 and -6 the integration can
//   continue with ISTATE = 2; Y and T hold the last point reached.
// IOPT   0 no optional inputs, 1 optional inputs in RWORK(5..7), IWORK(5..9)
//        (a zero entry means the default). They are read on ISTATE 1 and 3.
// JT     1 dense user Jacobian, 2 dense difference Jacobian, 4 banded user
//        Jacobian, 5 banded difference Jacobian (ML = IWORK(1), MU = IWORK(2)).
//        The difference increment of Y(j) is the published one until a
//        matrix built afresh diverges; from then on, until the problem
//        starts again, it is at least sqrt(U) (|Y(j)| + ATOL(j) / RTOL(j)),
//        so that the quotients of an f reproducible only to a tolerance are
//        not swamped by its noise where Y(j) is small beside that scale.
//
// Optional inputs: RWORK(5) H0 first step, RWORK(6) HMAX (0: none), RWORK(7)
// HMIN; IWORK(5) IXPR (0 or 1; no messages are printed either way), IWORK(6)
// MXSTEP (default 500), IWORK(7) MXHNIL (default 10), IWORK(8) MXORDN (Adams,
// default and at most 12), IWORK(9) MXORDS (BDF, default and at most 5).
// RWORK(1) TCRIT is read on every call with ITASK 4 or 5.
//
// Optional outputs: RWORK(11) HU last step size, RWORK(12) HCUR next step
// size, RWORK(13) TCUR farthest point reached, RWORK(14) TOLSF, RWORK(15) TSW
// time of the last method switch; IWORK(10) NGE calls of G, IWORK(11) NST
// steps, IWORK(12) NFE calls of F (those of difference Jacobians included),
// IWORK(13) NJE Jacobian evaluations, IWORK(14) NQU last order, IWORK(15)
// NQCUR next order, IWORK(16) IMXER component with the largest weighted error
// after -4 or -5, IWORK(17) LENRW and IWORK(18) LENIW the lengths required,
// IWORK(19) MUSED method of the last step and IWORK(20) MCUR method of the
// next one (1 Adams, 2 BDF).
//
// Work arrays (length requirements; the integrator's whole state lives in
// them, so several problems can be integrated side by side):
//   LRW >= 32 + 9*NEQ + max(7*NEQ, M) + 3*NG, with M = NEQ*NEQ for JT = 1, 2
//          and M = (2*ML + MU + 1)*NEQ for JT = 4, 5; for a dense matrix
//          this is 32 + NEQ*max(16, NEQ + 9) + 3*NG
//   LIW >= 20 + NEQ
//
// Y is the integrator's working vector during a call: F, JAC and G may be
// called with it, and on return it holds the solution at T.
#ifndef GRIDSIM_DLSODAR_H
#define GRIDSIM_DLSODAR_H

#ifdef __cplusplus
extern "C" {
#endif

typedef int dlsodar_integer;
typedef double dlsodar_doublereal;

typedef int (*dlsodar_rhs_fp)(dlsodar_integer* neq, dlsodar_doublereal* t, dlsodar_doublereal* y,
                              dlsodar_doublereal* ydot);
typedef int (*dlsodar_jacobian_fp)(dlsodar_integer* neq, dlsodar_doublereal* t,
                                   dlsodar_doublereal* y, dlsodar_integer* ml, dlsodar_integer* mu,
                                   dlsodar_doublereal* pd, dlsodar_integer* nrowpd);
typedef int (*dlsodar_root_fp)(dlsodar_integer* neq, dlsodar_doublereal* t, dlsodar_doublereal* y,
                               dlsodar_integer* ng, dlsodar_doublereal* gout);

/* ISTATE on return (see above). */
enum {
    DLSODAR_NOTHING_DONE = 1,
    DLSODAR_SUCCESS = 2,
    DLSODAR_ROOT_FOUND = 3,
    DLSODAR_TOO_MUCH_WORK = -1,
    DLSODAR_TOO_MUCH_ACCURACY = -2,
    DLSODAR_ILLEGAL_INPUT = -3,
    DLSODAR_ERROR_TEST_FAILURES = -4,
    DLSODAR_CONVERGENCE_FAILURES = -5,
    DLSODAR_ZERO_ERROR_WEIGHT = -6
};
/* ISTATE on entry. */
enum { DLSODAR_START = 1, DLSODAR_CONTINUE = 2, DLSODAR_CONTINUE_CHANGED = 3 };
/* ITASK. */
enum {
    DLSODAR_TASK_TOUT = 1,
    DLSODAR_TASK_ONE_STEP = 2,
    DLSODAR_TASK_PAST_TOUT = 3,
    DLSODAR_TASK_TOUT_NOT_PAST_TCRIT = 4,
    DLSODAR_TASK_ONE_STEP_NOT_PAST_TCRIT = 5
};
/* ITOL. */
enum {
    DLSODAR_TOL_SCALARS = 1,
    DLSODAR_TOL_ATOL_ARRAY = 2,
    DLSODAR_TOL_RTOL_ARRAY = 3,
    DLSODAR_TOL_ARRAYS = 4
};
/* JT. */
enum {
    DLSODAR_JT_USER_DENSE = 1,
    DLSODAR_JT_DIFFERENCE_DENSE = 2,
    DLSODAR_JT_USER_BANDED = 4,
    DLSODAR_JT_DIFFERENCE_BANDED = 5
};
/* Steps per call when MXSTEP is not given. */
enum { DLSODAR_DEFAULT_MXSTEP = 500 };
/* Entries of RWORK and IWORK, counted from 0. */
enum {
    DLSODAR_RWORK_TCRIT = 0,      /* RWORK(1) */
    DLSODAR_RWORK_H0 = 4,         /* RWORK(5) */
    DLSODAR_RWORK_HMAX = 5,       /* RWORK(6) */
    DLSODAR_RWORK_HMIN = 6,       /* RWORK(7) */
    DLSODAR_RWORK_LAST_STEP = 10, /* RWORK(11) HU */
    DLSODAR_RWORK_NEXT_STEP = 11, /* RWORK(12) HCUR */
    DLSODAR_RWORK_TCUR = 12,      /* RWORK(13) */
    DLSODAR_RWORK_TOLSF = 13,     /* RWORK(14) */
    DLSODAR_RWORK_TSW = 14        /* RWORK(15) */
};
enum {
    DLSODAR_IWORK_ML = 0,           /* IWORK(1) */
    DLSODAR_IWORK_MU = 1,           /* IWORK(2) */
    DLSODAR_IWORK_IXPR = 4,         /* IWORK(5) */
    DLSODAR_IWORK_MXSTEP = 5,       /* IWORK(6) */
    DLSODAR_IWORK_MXHNIL = 6,       /* IWORK(7) */
    DLSODAR_IWORK_MXORDN = 7,       /* IWORK(8) */
    DLSODAR_IWORK_MXORDS = 8,       /* IWORK(9) */
    DLSODAR_IWORK_ROOT_CALLS = 9,   /* IWORK(10) NGE */
    DLSODAR_IWORK_STEPS = 10,       /* IWORK(11) NST */
    DLSODAR_IWORK_RHS_CALLS = 11,   /* IWORK(12) NFE */
    DLSODAR_IWORK_JACOBIANS = 12,   /* IWORK(13) NJE */
    DLSODAR_IWORK_LAST_ORDER = 13,  /* IWORK(14) NQU */
    DLSODAR_IWORK_NEXT_ORDER = 14,  /* IWORK(15) NQCUR */
    DLSODAR_IWORK_IMXER = 15,       /* IWORK(16) */
    DLSODAR_IWORK_LENRW = 16,       /* IWORK(17) */
    DLSODAR_IWORK_LENIW = 17,       /* IWORK(18) */
    DLSODAR_IWORK_METHOD_USED = 18, /* IWORK(19) MUSED */
    DLSODAR_IWORK_METHOD_NEXT = 19  /* IWORK(20) MCUR */
};
/* MUSED and MCUR. */
enum { DLSODAR_ADAMS = 1, DLSODAR_BDF = 2 };

/* Puts the least step size |H| of the calls that follow in force at once:
   RWORK(7) HMIN, which a continued problem otherwise takes only with
   ISTATE = 3 (and its fresh iteration matrix and root evaluation), so that a
   caller can move the bound with the time. A step that would have to be
   shorter fails as at HMIN (ISTATE -4 or -5). */
void dlsodar_set_hmin(dlsodar_doublereal* rwork, dlsodar_doublereal hmin);

/* The account of the BDF corrector's divergences (corrections that grew)
   with a matrix built afresh at the predicted point of the attempt. Such a
   matrix converges once the step is short enough, unless it does not
   describe f: difference quotients of an f that is not smooth, or not
   reproducible, at the scale of their increments, or a wrong Jacobian. The
   account runs over the steps, from the first divergence (at the step size
   firstStep), until a step as long as the first is accepted, the family
   changes or the problem starts again. A divergence that brings it to 10
   (MXNCF, the convergence failures one step may have) or more, at a step
   4^9 times shorter than firstStep or more (the range of steps those
   failures span), ends the call with ISTATE -5 (ended = 1, and RWORK(12)
   holds that step); a call that continues opens a new account. Read it
   after a return. */
typedef struct {
    dlsodar_integer count;
    dlsodar_doublereal firstStep;
    dlsodar_integer ended;
} dlsodar_divergence_account;

dlsodar_divergence_account dlsodar_matrix_divergences(const dlsodar_doublereal* rwork);

int dlsodar_(dlsodar_rhs_fp f, dlsodar_integer* neq, dlsodar_doublereal* y, dlsodar_doublereal* t,
             dlsodar_doublereal* tout, dlsodar_integer* itol, dlsodar_doublereal* rtol,
             dlsodar_doublereal* atol, dlsodar_integer* itask, dlsodar_integer* istate,
             dlsodar_integer* iopt, dlsodar_doublereal* rwork, dlsodar_integer* lrw,
             dlsodar_integer* iwork, dlsodar_integer* liw, dlsodar_jacobian_fp jac,
             dlsodar_integer* jt, dlsodar_root_fp g, dlsodar_integer* ng, dlsodar_integer* jroot);

#ifdef __cplusplus
}
#endif

#endif
