// DDASRT: variable-order, variable-step BDF integration of implicit systems
// F(t, y, y') = 0 with root finding of constraint functions g(t, y).
//
// Calling sequence (every argument by pointer, Fortran conventions, arrays
// indexed from 1 in the descriptions below):
//
//   ddasrt_(res, neq, t, y, yprime, tout, info, rtol, atol, idid,
//           rwork, lrw, iwork, liw, rpar, ipar, jac, g, ng, jroot)
//
//   res(t, y, yprime, delta, ires, rpar, ipar): delta = F(t, y, yprime).
//       ires is 0 on entry; set it to -1 when y is an illegal value (the step
//       is retried smaller) or to -2 to stop the integration (IDID = -11).
//   jac(t, y, yprime, pd, cj, rpar, ipar): pd = dF/dy + cj * dF/dy'
//       (only with INFO(5) = 1). pd is zeroed before the call; dense column
//       major with leading dimension NEQ, or banded (INFO(6) = 1) as
//       pd(i - j + ML + MU + 1, j) with leading dimension 2*ML + MU + 1.
//       Before each call rpar(1..NEQ) holds the difference increment of
//       every component (the one the difference Jacobian would use) and
//       rpar(NEQ+1..2*NEQ) the residual at the point, so rpar must then
//       have room for 2*NEQ values.
//   g(neq, t, y, ng, gout, rpar, ipar): the NG constraint functions.
//
// INFO(1)  0 start a new problem, 1 continue
// INFO(2)  0 RTOL and ATOL scalars, 1 vectors
// INFO(3)  0 return at TOUT only, 1 return after every internal step
// INFO(4)  0 no limit, 1 never step past TSTOP = RWORK(1)
// INFO(5)  0 difference Jacobian, 1 user routine JAC
// INFO(6)  0 dense matrix, 1 banded with ML = IWORK(1), MU = IWORK(2)
// INFO(7)  0 no limit, 1 maximum step size HMAX = RWORK(2)
// INFO(8)  0 initial step chosen by the code, 1 initial step H0 = RWORK(3)
// INFO(9)  0 maximum order 5, 1 maximum order MAXORD = IWORK(3) (1..5)
// INFO(10) 0 no constraint, 1 keep every solution component non-negative
// INFO(11) 0 initial Y and YPRIME consistent, 1 compute a consistent
//          YPRIME (one backward Euler step; T and Y advance by that step)
// INFO(12..15) unused.
//
// IDID on return:
//    1  a step was taken in intermediate-output mode, TOUT not reached
//    2  TSTOP reached exactly (T = TSTOP)
//    3  TOUT reached (T = TOUT), Y and YPRIME interpolated
//    4  root(s) of g found at T; JROOT(i) = 1 for the functions concerned
//   -1  500 steps taken since the last return, TOUT not reached
//   -2  tolerances too small (RTOL and ATOL were raised for continuing)
//   -3  an error weight became zero (ATOL(i) = 0 and Y(i) = 0)
//   -6  repeated error test failures
//   -7  the corrector failed to converge repeatedly
//   -8  the iteration matrix is singular
//   -9  corrector failures after repeated error test failures
//  -10  RES kept returning IRES = -1
//  -11  RES returned IRES = -2
//  -12  the consistent initial YPRIME could not be computed
//  -33  illegal input
//
// Work arrays (length requirements):
//   LRW >= 50 + (MAXORD + 4) * NEQ + NEQ * NEQ + 3 * NG          (dense)
//   LRW >= 50 + (MAXORD + 4) * NEQ + (2*ML + MU + 1) * NEQ
//          + 2 * (NEQ / (ML + MU + 1) + 1) + 3 * NG               (banded)
//   LIW >= 20 + NEQ
// Entries for the caller: RWORK(3) step size to try next, RWORK(4) TN (the
// farthest point reached), RWORK(7) size of the last successful step;
// IWORK(7) order to try next, IWORK(8) order of the last step, IWORK(10)
// calls of G, IWORK(11) steps, IWORK(12) calls of RES, IWORK(13) iteration
// matrix evaluations, IWORK(14) error test failures, IWORK(15) corrector
// convergence failures.
//
// Y and YPRIME are read on a start and written on every return; between
// internal steps the code keeps its own history and never relies on their
// contents, so G may evaluate a model that overwrites them.
#ifndef GRIDSIM_DDASRT_H
#define GRIDSIM_DDASRT_H

#ifdef __cplusplus
extern "C" {
#endif

typedef int ddasrt_integer;
typedef double ddasrt_doublereal;

typedef int (*ddasrt_residual_fp)(ddasrt_doublereal* t, ddasrt_doublereal* y,
                                  ddasrt_doublereal* yprime, ddasrt_doublereal* delta,
                                  ddasrt_integer* ires, ddasrt_doublereal* rpar,
                                  ddasrt_integer* ipar);
typedef int (*ddasrt_jacobian_fp)(ddasrt_doublereal* t, ddasrt_doublereal* y,
                                  ddasrt_doublereal* yprime, ddasrt_doublereal* pd,
                                  ddasrt_doublereal* cj, ddasrt_doublereal* rpar,
                                  ddasrt_integer* ipar);
typedef int (*ddasrt_root_fp)(ddasrt_integer* neq, ddasrt_doublereal* t, ddasrt_doublereal* y,
                              ddasrt_integer* ng, ddasrt_doublereal* gout, ddasrt_doublereal* rpar,
                              ddasrt_integer* ipar);

/* IDID statuses (see above). */
enum {
    DDASRT_STEP_TAKEN = 1,
    DDASRT_TSTOP_REACHED = 2,
    DDASRT_TOUT_REACHED = 3,
    DDASRT_ROOT_FOUND = 4,
    DDASRT_TOO_MUCH_WORK = -1,
    DDASRT_TOLERANCES_TOO_SMALL = -2,
    DDASRT_ZERO_ERROR_WEIGHT = -3,
    DDASRT_ERROR_TEST_FAILURES = -6,
    DDASRT_CORRECTOR_FAILURES = -7,
    DDASRT_SINGULAR_MATRIX = -8,
    DDASRT_CORRECTOR_AFTER_ERROR_TEST = -9,
    DDASRT_RESIDUAL_ILLEGAL = -10,
    DDASRT_RESIDUAL_STOP = -11,
    DDASRT_INITIAL_YPRIME_FAILED = -12,
    DDASRT_ILLEGAL_INPUT = -33
};

/* Steps after which a call returns DDASRT_TOO_MUCH_WORK. */
enum { DDASRT_STEPS_PER_CALL = 500 };

/* Slots of INFO, RWORK and IWORK as C indices (the position above minus 1). */
enum {
    DDASRT_INFO_CONTINUE = 0,          /* INFO(1) */
    DDASRT_INFO_VECTOR_TOLERANCES = 1, /* INFO(2) */
    DDASRT_INFO_EVERY_STEP = 2,        /* INFO(3) */
    DDASRT_INFO_TSTOP = 3,             /* INFO(4) */
    DDASRT_INFO_USER_JACOBIAN = 4,     /* INFO(5) */
    DDASRT_INFO_BANDED = 5,            /* INFO(6) */
    DDASRT_INFO_MAX_STEP = 6,          /* INFO(7) */
    DDASRT_INFO_INITIAL_STEP = 7,      /* INFO(8) */
    DDASRT_INFO_MAX_ORDER = 8,         /* INFO(9) */
    DDASRT_INFO_NONNEGATIVE = 9,       /* INFO(10) */
    DDASRT_INFO_COMPUTE_YPRIME = 10,   /* INFO(11) */
    DDASRT_INFO_LENGTH = 15
};
enum {
    DDASRT_RWORK_TSTOP = 0,    /* RWORK(1) */
    DDASRT_RWORK_MAX_STEP = 1, /* RWORK(2) */
    DDASRT_RWORK_STEP = 2,     /* RWORK(3): initial step in, next step out */
    DDASRT_RWORK_TN = 3,       /* RWORK(4) */
    DDASRT_RWORK_LAST_STEP = 6 /* RWORK(7) */
};
enum {
    DDASRT_IWORK_ML = 0,                   /* IWORK(1) */
    DDASRT_IWORK_MU = 1,                   /* IWORK(2) */
    DDASRT_IWORK_MAX_ORDER = 2,            /* IWORK(3) */
    DDASRT_IWORK_NEXT_ORDER = 6,           /* IWORK(7) */
    DDASRT_IWORK_LAST_ORDER = 7,           /* IWORK(8) */
    DDASRT_IWORK_ROOT_CALLS = 9,           /* IWORK(10) */
    DDASRT_IWORK_STEPS = 10,               /* IWORK(11) */
    DDASRT_IWORK_RESIDUAL_CALLS = 11,      /* IWORK(12) */
    DDASRT_IWORK_JACOBIANS = 12,           /* IWORK(13) */
    DDASRT_IWORK_ERROR_TEST_FAILURES = 13, /* IWORK(14) */
    DDASRT_IWORK_CORRECTOR_FAILURES = 14   /* IWORK(15) */
};

/* The name of an IDID status ("DDASRT_ROOT_FOUND", ...), or "unknown". */
const char* ddasrt_status_name(ddasrt_integer idid);

int ddasrt_(ddasrt_residual_fp res, ddasrt_integer* neq, ddasrt_doublereal* t, ddasrt_doublereal* y,
            ddasrt_doublereal* yprime, ddasrt_doublereal* tout, ddasrt_integer* info,
            ddasrt_doublereal* rtol, ddasrt_doublereal* atol, ddasrt_integer* idid,
            ddasrt_doublereal* rwork, ddasrt_integer* lrw, ddasrt_integer* iwork,
            ddasrt_integer* liw, ddasrt_doublereal* rpar, ddasrt_integer* ipar,
            ddasrt_jacobian_fp jac, ddasrt_root_fp g, ddasrt_integer* ng, ddasrt_integer* jroot);

#ifdef __cplusplus
}
#endif

#endif
