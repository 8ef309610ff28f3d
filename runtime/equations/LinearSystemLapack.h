// Prototypes of the LAPACK and BLAS routines used by the equation-system
// solvers. The libraries are Fortran: every argument is passed by pointer and
// every character argument is followed by a hidden length at the end of the
// argument list.
#pragma once

#include <cstddef>

extern "C" {

// Overwrites a with its LU factors and b with the solution, so a caller that still needs A or b
// must copy them first.
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b,
            const int* ldb, int* info);
// Positive info names the first pivot that is exactly zero; the factorization is complete even
// then, but dgetrs_ would divide by that zero.
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda,
             const int* ipiv, double* b, const int* ldb, int* info, std::size_t transLen);
// anorm belongs to the matrix before factoring, in the same norm as norm asks for, so it must be
// computed before dgetrf_ overwrites the matrix or from a copy.
void dgecon_(const char* norm, const int* n, const double* a, const int* lda, const double* anorm,
             double* rcond, double* work, int* iwork, int* info, std::size_t normLen);
void dtrcon_(const char* norm, const char* uplo, const char* diag, const int* n, const double* a,
             const int* lda, double* rcond, double* work, int* iwork, int* info,
             std::size_t normLen, std::size_t uploLen, std::size_t diagLen);
// b is both input and output and needs max(m, n) rows: a 2 x 3 system brings two values and gets
// three back. jpvt is read too, a nonzero entry moving its column to the front, so it must be
// zeroed before a call that leaves the pivoting free.
void dgelsy_(const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b,
             const int* ldb, int* jpvt, const double* rcond, int* rank, double* work,
             const int* lwork, int* info);
// An info of n + 1 still delivers a solution, but rcond is then below machine precision.
void dgesvx_(const char* fact, const char* trans, const int* n, const int* nrhs, double* a,
             const int* lda, double* af, const int* ldaf, int* ipiv, char* equed, double* r,
             double* c, double* b, const int* ldb, double* x, const int* ldx, double* rcond,
             double* ferr, double* berr, double* work, int* iwork, int* info, std::size_t factLen,
             std::size_t transLen, std::size_t equedLen);
void dgeqp3_(const int* m, const int* n, double* a, const int* lda, int* jpvt, double* tau,
             double* work, const int* lwork, int* info);
void dtzrzf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work,
             const int* lwork, int* info);
void dormqr_(const char* side, const char* trans, const int* m, const int* n, const int* k,
             const double* a, const int* lda, const double* tau, double* c, const int* ldc,
             double* work, const int* lwork, int* info, std::size_t sideLen, std::size_t transLen);
// l counts the columns behind the triangle that dtzrzf_ has eliminated: rank 2 with 5 columns
// gives k = 2 and l = 3.
void dormrz_(const char* side, const char* trans, const int* m, const int* n, const int* k,
             const int* l, const double* a, const int* lda, const double* tau, double* c,
             const int* ldc, double* work, const int* lwork, int* info, std::size_t sideLen,
             std::size_t transLen);
// Multiplies by cto / cfrom, so cfrom must not be zero: an all-zero matrix cannot be scaled by its
// largest entry.
void dlascl_(const char* type, const int* kl, const int* ku, const double* cfrom, const double* cto,
             const int* m, const int* n, double* a, const int* lda, int* info, std::size_t typeLen);
double dlamch_(const char* cmach, std::size_t cmachLen);
void dlabad_(double* small, double* large);
void dlaic1_(const int* job, const int* j, const double* x, const double* sest, const double* w,
             const double* gamma, double* sestpr, double* s, double* c);
double dlange_(const char* norm, const int* m, const int* n, const double* a, const int* lda,
               double* work, std::size_t normLen);
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a,
            const int* lda, const double* x, const int* incx, const double* beta, double* y,
            const int* incy, std::size_t transLen);
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
             const int* lda, double* s, double* u, const int* ldu, double* vt, const int* ldvt,
             double* work, const int* lwork, int* info, std::size_t jobuLen, std::size_t jobvtLen);
// Reports no info and does not test for singularity, so a zero on the diagonal has to be ruled out
// beforehand.
void dtrsv_(const char* uplo, const char* trans, const char* diag, const int* n, const double* a,
            const int* lda, double* x, const int* incx, std::size_t uploLen, std::size_t transLen,
            std::size_t diagLen);

}  // extern "C"
