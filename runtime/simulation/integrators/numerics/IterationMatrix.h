// The iteration matrix of the implicit integrators (DDASRT and DLSODAR): a
// dense or banded matrix held in the caller's work array, LU-factored in
// place with partial pivoting and solved against one right-hand side.
//
// Dense storage is column major with leading dimension n. Banded storage is
// LAPACK's factorisation layout with leading dimension ldab = 2*ml + mu + 1:
// element (i, j) (from 0) lives at a[ml + mu + i - j + j*ldab]; the first ml
// rows of each column are room for the fill-in of the factorisation.
#pragma once

#include <cstddef>

struct IterationMatrix {
    int n = 0;
    bool band = false;
    int ml = 0;
    int mu = 0;
    int ldab = 0;
    double* a = nullptr;
    int* pivots = nullptr;  // n entries

    void setDense(int size, double* storage, int* pivotStorage);
    void setBand(int size, int lower, int upper, double* storage, int* pivotStorage);

    // Doubles the matrix occupies.
    std::size_t size() const {
        return static_cast<std::size_t>(band ? ldab : n) * static_cast<std::size_t>(n);
    }
    static std::size_t denseSize(int size) {
        return static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
    }
    static std::size_t bandSize(int size, int lower, int upper) {
        return static_cast<std::size_t>(2 * lower + upper + 1) * static_cast<std::size_t>(size);
    }

    // Start of column j and the position of element (i, j) in it; for a band
    // matrix only rows max(0, j - mu) .. min(n - 1, j + ml) have a place.
    double* column(int j) const { return a + static_cast<std::size_t>(j) * (band ? ldab : n); }
    int row(int i, int j) const { return band ? ml + mu + i - j : i; }

    // Sets every element to zero.
    void clear();
    // Factors in place; 0, or the (1-based) index of a zero pivot.
    int factor();
    // Overwrites b with the solution of A x = b; needs a successful factor().
    void solve(double* b) const;

private:
    int factorDense();
    void solveDense(double* b) const;
};
