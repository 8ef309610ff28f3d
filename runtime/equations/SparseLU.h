// LU factors of square matrices of one fixed sparsity pattern, by KLU of
// SuiteSparse: the pattern is ordered and analysed once; the first
// factorisation chooses the pivots (and takes the factors' memory), every
// later one refactors with the same pivots, which allocates nothing, unless
// the refactored matrix looks ill-conditioned with them or they grew far
// beyond its entries: then it is factored anew with pivots of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

class JacobianColoring;

class SparseLU {
public:
    // The pattern by columns as JacobianColoring holds it: rows of column j
    // at rows[columnStart[j]] .. rows[columnStart[j + 1] - 1]. Running out of
    // memory ends the run with code 102.
    SparseLU(size_t n, const size_t* columnStart, const size_t* rows);
    ~SparseLU();
    SparseLU(const SparseLU&) = delete;
    SparseLU& operator=(const SparseLU&) = delete;

    // Factors the matrix whose entries on the pattern are those of the
    // column-major n x n array (the others are not read); false for a
    // singular matrix, whose factors are then not usable.
    bool factor(const double* dense);
    // b := A^-1 b with the last factors (factor returned true).
    void solve(double* b);

    // Factorisations that chose their pivots (the first one, and those after
    // an ill-conditioned refactorisation), and all factorisations.
    unsigned long long pivotings() const { return pivotings_; }
    unsigned long long factorisations() const { return factorisations_; }

    // KLU's objects, known only to the implementation.
    struct Objects;

private:
    bool pivot();

    size_t n_;
    std::vector<int> columnStart_;
    std::vector<int> rows_;
    std::vector<size_t> positions_;  // of each entry in the dense array
    std::vector<double> values_;
    Objects* klu_;
    bool factored_ = false;  // the factors hold a usable factorisation
    unsigned long long pivotings_ = 0;
    unsigned long long factorisations_ = 0;
};

// Sparse factors of the pattern of a colouring (its rows by columns).
std::unique_ptr<SparseLU> sparseFactorsOf(const JacobianColoring& pattern);
