// Linear equation systems of the generated code: scalar equations, dense
// systems (LU with automatic switching to a complete orthogonal
// decomposition), fixed systems (constant matrix, factored once) and sparse
// systems (compressed columns, solved with SuperLU), plus the watcher of the
// reciprocal condition estimate that the nonlinear systems share.
//
// Matrices are column-major: element (r, c) at position c * rows + r.
#pragma once

#include <cstddef>
#include <cstdint>

struct SimulationData;
struct SystemConditionRecord;
struct SparseSolverState;  // SuperLU options, statistics and matrix header

// ---------------------------------------------------------------------------
// Scalar linear equations a * x = b
// ---------------------------------------------------------------------------

// One static record per scalar equation of the generated code.
struct ScalarLinearEquation {
    const char* coefficientText;
    const char* unknownName;
    const char* rhsText;
    int32_t partition;
    size_t blockIndex;
    bool lastSolveUnique;  // the last solve had a unique solution

    ScalarLinearEquation(const char* coefficientText, const char* unknownName, const char* rhsText,
                         int32_t partition, size_t blockIndex)
        : coefficientText(coefficientText), unknownName(unknownName), rhsText(rhsText),
          partition(partition), blockIndex(blockIndex), lastSolveUnique(true) {}
};

// Solves a * x = b. A zero coefficient keeps x when b is (almost) zero and
// throws IndeterminateScalarLinearSystemSimulationException otherwise.
void solveScalarLinearEquation(ScalarLinearEquation* equation, double a, double* x, double b,
                               SimulationData* sim);

// ---------------------------------------------------------------------------
// Condition monitoring
// ---------------------------------------------------------------------------

// Watches the reciprocal condition estimate of one system against the warning
// and error thresholds of SimulationData.
class RcondMonitor {
public:
    uint32_t subsystem;  // logging subsystem of the messages
    int32_t partition;
    size_t index;
    bool warned;
    size_t count;  // warnings issued

    RcondMonitor(uint32_t subsystem, int32_t partition, size_t index, bool warned = false,
                 size_t count = 0, bool* startFlag = nullptr)
        : subsystem(subsystem), partition(partition), index(index), warned(warned), count(count),
          startFlag(startFlag) {}

    // Warns (limited per system) below the warning threshold, logs the return
    // to normal above twice the threshold, throws RcondSimulationException
    // below the error threshold.
    void check(double rcond, SimulationData* sim);
    // The check of a system at the beginning of initialization: warns once
    // (through the owner's flag when one was given) and throws below the
    // error threshold.
    void check_at_start(double rcond, SimulationData* sim);

private:
    bool* startFlag;  // the owner's warned flag used by check_at_start
};

// The reciprocal condition estimate in the 1-norm of the n x n matrix
// (column-major) from its LU factors (dgetrf's, pivots aside): work holds 4n
// values, iwork n.
double reciprocalConditionOfFactors(int n, const double* matrix, const double* factors,
                                    double* work, int32_t* iwork);
// The same of the n x n matrix a, which it overwrites with its LU factors: 0
// for an exactly singular one. pivots holds n values.
double reciprocalCondition(int n, double* a, int32_t* pivots, double* work, int32_t* iwork);

// left takes rcond only while it is negative, right always.
void updateConditionRecord(SystemConditionRecord* records, size_t index, double rcond);
// The same on the record of a partition's block.
void updateConditionRecord(SimulationData* sim, int32_t partition, size_t index, double rcond);

// ---------------------------------------------------------------------------
// Common part of the three solver records
// ---------------------------------------------------------------------------

class LinearSystem {
public:
    size_t rows;
    size_t cols;
    size_t minDim;      // min(rows, cols)
    size_t maxDim;      // max(rows, cols)
    double* solution;   // right-hand side on entry, solution on exit (maxDim)
    double** unknowns;  // cols pointers to the unknowns
    void* workspace;

    LinearSystem(size_t rows, size_t cols);

    void set_unknowns(double** pointers) { unknowns = pointers; }
    // Copies the current values of the unknowns into buffer (cols entries).
    void load_unknowns(double* buffer) const;
    // Writes the first cols entries of the solution through the unknowns.
    void store_unknowns() const;
};

// ---------------------------------------------------------------------------
// Dense systems
// ---------------------------------------------------------------------------

// Storage the generated code provides for one dense system.
struct DenseLinearSystemWorkspace {
    int32_t lwork;          // length of work (dgelsy_ needs
                            // max(min(m,n) + 3n + 1, 2 min(m,n) + 1), dgecon_ 4n)
    double* matrix;         // A, rows x cols
    double* luCopy;         // rows x cols
    double* codCopy;        // rows x cols
    double* rhs;            // b, max(rows, cols)
    double* backup;         // backup of b and residual, max(rows, cols)
    double* currentValues;  // cols
    int32_t* rowPivots;     // max(rows, cols)
    int32_t* columnPivots;  // cols
    double* work;           // lwork
    int32_t* iwork;         // max(rows, cols)
};

// Length of the work array a dense system of this shape needs.
int32_t denseLinearSystemWorkLength(size_t rows, size_t cols);

class DenseLinearSystem : public LinearSystem {
public:
    double* matrix;
    double rankThreshold;
    bool useDecomposition;  // complete orthogonal decomposition instead of LU
    RcondMonitor monitor;
    int32_t partition;
    size_t index;

    DenseLinearSystem(size_t rows, size_t cols, double rankThreshold, int32_t partition,
                      size_t index);

    // Takes A and b from the workspace and sets A to zero.
    void attach_workspace(DenseLinearSystemWorkspace* workspace);
    void solve(SimulationData* sim);
    // out = A x - b; false (with a verbose message) at the first |out[i]| > eps.
    bool check_residual(const double* x, double eps, double* out) const;

private:
    DenseLinearSystemWorkspace* ws() const {
        return static_cast<DenseLinearSystemWorkspace*>(workspace);
    }
    void solve_lu(SimulationData* sim);
    void solve_decomposition(SimulationData* sim);
};

// ---------------------------------------------------------------------------
// Fixed systems: constant matrix, factored on the first solve
// ---------------------------------------------------------------------------

// Storage the generated code provides for one fixed system.
struct FixedLinearSystemWorkspace {
    double* rhs;            // b, max(rows, cols)
    double* currentValues;  // cols
};

class FixedLinearSystem : public LinearSystem {
public:
    enum Mode { MODE_LU = 0, MODE_COD = 1, MODE_ALL_ZERO = 2 };

    bool factored;
    double* matrix;  // rows x cols, owned; the generated code fills it
    double* factor;  // owned
    double bignum;
    double smlnum;
    double matrixNorm;  // largest absolute entry before scaling
    int scaling;        // 0 none, 1 scaled up to smlnum, 2 scaled down to bignum
    int32_t* pivots;    // max(rows, cols), owned
    int rank;
    double* tauQR;  // min(rows, cols), owned
    double* tauRZ;  // min(rows, cols), owned
    double rankThreshold;
    int mode;
    RcondMonitor monitor;
    int32_t partition;
    size_t index;

    FixedLinearSystem(size_t rows, size_t cols, double rankThreshold, int32_t partition,
                      size_t index);
    ~FixedLinearSystem();
    FixedLinearSystem(const FixedLinearSystem&) = delete;
    FixedLinearSystem& operator=(const FixedLinearSystem&) = delete;

    void attach_workspace(FixedLinearSystemWorkspace* workspace);
    void solve(SimulationData* sim);

    void choose_method(SimulationData* sim);
    bool factor_lu(SimulationData* sim);
    bool factor_cod(SimulationData* sim);
    void solve_lu(SimulationData* sim);
    void solve_cod(SimulationData* sim);
    void solve_all_zero(SimulationData* sim);
    // True when |v[i]| <= eps for first <= i < end; otherwise logs the first
    // offending entry (verbose) and returns false.
    bool check_truncated_rhs(const double* v, size_t first, size_t end, double eps,
                             SimulationData* sim) const;

private:
    FixedLinearSystemWorkspace* ws() const {
        return static_cast<FixedLinearSystemWorkspace*>(workspace);
    }
    void release_reflectors();
    void ensure_work(size_t length);
    [[noreturn]] void throw_unsolvable(SimulationData* sim) const;

    double* work;  // scratch of the decomposition, owned
    size_t workLength;
    double* scratch;  // 2 * max(rows, cols) + min(rows, cols) doubles, owned
};

// ---------------------------------------------------------------------------
// Sparse systems (square), solved with SuperLU
// ---------------------------------------------------------------------------

class SparseLinearSystem : public LinearSystem {
public:
    size_t nonZeros;
    double* values;
    int32_t* rowIndices;
    int32_t* columnStarts;  // n + 1
    int32_t* rowPermutation;
    int32_t* columnPermutation;
    double* valueCursor;
    int32_t* rowCursor;
    int32_t* columnCursor;  // next column start to write
    SparseSolverState* superlu;
    RcondMonitor monitor;
    int32_t partition;
    size_t index;

    SparseLinearSystem(size_t n, size_t nonZeros, int32_t partition, size_t index);
    ~SparseLinearSystem();
    SparseLinearSystem(const SparseLinearSystem&) = delete;
    SparseLinearSystem& operator=(const SparseLinearSystem&) = delete;

    // Takes b (n doubles) and restarts element entry.
    void attach_workspace(double* rhs);
    // One non-zero; columns in increasing order, rows in storage order.
    void set_element(int row, int col, double value);
    void solve(SimulationData* sim);

private:
    size_t entered() const { return static_cast<size_t>(valueCursor - values) + extraElements; }
    size_t extraElements;  // elements offered beyond nonZeros (not stored)
};

// ---------------------------------------------------------------------------
// Printers of numbers in the exponent-star notation (standard output)
// ---------------------------------------------------------------------------

void printNumber(double value);
void printVector(size_t n, const double* v);
void printMatrix(size_t rows, size_t cols, const double* a);
