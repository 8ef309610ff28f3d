#include "runtime/simulation/integrators/numerics/IterationMatrix.h"

#include <algorithm>
#include <cmath>
#include <utility>

extern "C" {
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

namespace {

// y[i] += t * x[i] for i < count, four at a time; nothing for t = 0, as the
// published daxpy returns at once for a zero multiplier (the matrices of
// the models are sparse: most multipliers of an elimination step are zero).
inline void axpy(int count, double t, const double* __restrict x, double* __restrict y) {
    if (t == 0.0) return;
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const double a0 = y[i] + t * x[i];
        const double a1 = y[i + 1] + t * x[i + 1];
        const double a2 = y[i + 2] + t * x[i + 2];
        const double a3 = y[i + 3] + t * x[i + 3];
        y[i] = a0;
        y[i + 1] = a1;
        y[i + 2] = a2;
        y[i + 3] = a3;
    }
    for (; i < count; ++i) y[i] += t * x[i];
}

}  // namespace

// The dense factors by Gaussian elimination with partial pivoting, column by
// column as the integrators' published codes factor their matrices: the
// pivot of column k is its largest entry at or below the diagonal (the first
// of equal ones), the multipliers are kept negated below the diagonal, and
// each later column is updated by one axpy. Returns 0, or the index (from 1)
// of the last zero pivot.
int IterationMatrix::factorDense() {
    int status = 0;
    for (int k = 0; k < n; ++k) {
        double* ck = column(k);
        int l = k;
        double largest = std::fabs(ck[k]);
        for (int i = k + 1; i < n; ++i) {
            const double v = std::fabs(ck[i]);
            if (v > largest) {
                largest = v;
                l = i;
            }
        }
        pivots[k] = l + 1;
        if (ck[l] == 0.0) {
            status = k + 1;
            continue;
        }
        if (l != k) std::swap(ck[l], ck[k]);
        const double t = -1.0 / ck[k];
        for (int i = k + 1; i < n; ++i) ck[i] *= t;
        for (int j = k + 1; j < n; ++j) {
            double* cj = column(j);
            const double m = cj[l];
            if (l != k) {
                cj[l] = cj[k];
                cj[k] = m;
            }
            axpy(n - k - 1, m, ck + k + 1, cj + k + 1);
        }
    }
    return status;
}

void IterationMatrix::solveDense(double* b) const {
    for (int k = 0; k + 1 < n; ++k) {
        const double* ck = column(k);
        const int l = pivots[k] - 1;
        const double t = b[l];
        if (l != k) {
            b[l] = b[k];
            b[k] = t;
        }
        axpy(n - k - 1, t, ck + k + 1, b + k + 1);
    }
    for (int k = n - 1; k >= 0; --k) {
        const double* ck = column(k);
        b[k] /= ck[k];
        const double t = -b[k];
        axpy(k, t, ck, b);
    }
}

int IterationMatrix::factor() {
    if (!band) return factorDense();
    int status = 0;
    dgbtrf_(&n, &n, &ml, &mu, a, &ldab, pivots, &status);
    return status;
}

void IterationMatrix::solve(double* b) const {
    if (!band) {
        solveDense(b);
        return;
    }
    int status = 0, one = 1;
    dgbtrs_("N", &n, &ml, &mu, &one, a, &ldab, pivots, b, &n, &status, 1);
}
