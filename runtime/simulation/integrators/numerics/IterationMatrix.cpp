#include "runtime/simulation/integrators/numerics/IterationMatrix.h"

#include <algorithm>

extern "C" {
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda,
             const int* ipiv, double* b, const int* ldb, int* info, std::size_t trans_len);
void dgbtrf_(const int* m, const int* n, const int* kl, const int* ku, double* ab, const int* ldab,
             int* ipiv, int* info);
void dgbtrs_(const char* trans, const int* n, const int* kl, const int* ku, const int* nrhs,
             const double* ab, const int* ldab, const int* ipiv, double* b, const int* ldb,
             int* info, std::size_t trans_len);
}

void IterationMatrix::setDense(int size, double* storage, int* pivotStorage) {
    n = size;
    band = false;
    ml = mu = 0;
    ldab = size;
    a = storage;
    pivots = pivotStorage;
}

void IterationMatrix::setBand(int size, int lower, int upper, double* storage, int* pivotStorage) {
    n = size;
    band = true;
    ml = lower;
    mu = upper;
    ldab = 2 * lower + upper + 1;
    a = storage;
    pivots = pivotStorage;
}

void IterationMatrix::clear() {
    std::fill(a, a + size(), 0.0);
}

int IterationMatrix::factor() {
    int status = 0;
    if (band)
        dgbtrf_(&n, &n, &ml, &mu, a, &ldab, pivots, &status);
    else
        dgetrf_(&n, &n, a, &n, pivots, &status);
    return status;
}

void IterationMatrix::solve(double* b) const {
    int status = 0, one = 1;
    if (band)
        dgbtrs_("N", &n, &ml, &mu, &one, a, &ldab, pivots, b, &n, &status, 1);
    else
        dgetrs_("N", &n, &one, a, &n, pivots, b, &n, &status, 1);
}
