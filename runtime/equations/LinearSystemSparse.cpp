// Sparse linear systems, solved with SuperLU. Kept apart from the dense
// solvers because SuperLU's header declares BLAS routines of its own.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <slu_ddefs.h>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/LinearSystem.h"
#include "runtime/equations/LinearSystemMemory.h"

// The norm argument is a writable char pointer, so solve passes a local array instead of a string
// literal.
extern "C" double dlangs(char* norm, SuperMatrix* a);

// The matrix header keeps pointers to the arrays of the owning system, so values entered later
// reach the next solve without rebuilding it.
struct SparseSolverState {
    superlu_options_t options;
    SuperLUStat_t stat;
    SuperMatrix matrixHeader;
};

namespace {

int asInt(size_t n) {
    return static_cast<int>(n);
}

const char* SPARSE_ALLOCATION_FAILED = "Memory allocation failed for sparse linear system.";

}  // namespace

SparseLinearSystem::SparseLinearSystem(size_t n, size_t nonZeros, int32_t partition, size_t index)
    : LinearSystem(n, n), nonZeros(nonZeros), values(nullptr), rowIndices(nullptr),
      columnStarts(nullptr), rowPermutation(nullptr), columnPermutation(nullptr),
      valueCursor(nullptr), rowCursor(nullptr), columnCursor(nullptr), superlu(nullptr),
      monitor(LOG_LINEAR_SYSTEM, partition, index), partition(partition), index(index),
      extraElements(0) {
    // The destructor does not run when a constructor throws, so the handler frees the arrays
    // itself. They all start as null, which std::free ignores, so it works after a failure at any
    // step.
    try {
        values = allocateZeroedArray<double>(nonZeros, SPARSE_ALLOCATION_FAILED);
        rowIndices = allocateZeroedArray<int32_t>(nonZeros, SPARSE_ALLOCATION_FAILED);
        columnStarts = allocateZeroedArray<int32_t>(n + 1, SPARSE_ALLOCATION_FAILED);
        rowPermutation = allocateZeroedArray<int32_t>(n, SPARSE_ALLOCATION_FAILED);
        columnPermutation = allocateZeroedArray<int32_t>(n, SPARSE_ALLOCATION_FAILED);
        // Last step of the block that can fail, so the handler has no solver state to delete.
        superlu = new (std::nothrow) SparseSolverState();
        if (superlu == nullptr)
            throw TerminateSimulationException(SPARSE_ALLOCATION_FAILED, EXIT_OUT_OF_MEMORY);
    } catch (...) {
        std::free(values);
        std::free(rowIndices);
        std::free(columnStarts);
        std::free(rowPermutation);
        std::free(columnPermutation);
        throw;
    }
    valueCursor = values;
    rowCursor = rowIndices;
    columnCursor = columnStarts;
    set_default_options(&superlu->options);
    StatInit(&superlu->stat);
    dCreate_CompCol_Matrix(&superlu->matrixHeader, asInt(n), asInt(n), asInt(nonZeros), values,
                           rowIndices, columnStarts, SLU_NC, SLU_D, SLU_GE);
}

SparseLinearSystem::~SparseLinearSystem() {
    // The header only points at the arrays this object owns.
    Destroy_SuperMatrix_Store(&superlu->matrixHeader);
    StatFree(&superlu->stat);
    delete superlu;
    std::free(values);
    std::free(rowIndices);
    std::free(columnStarts);
    std::free(rowPermutation);
    std::free(columnPermutation);
}

// Needed before each new round of set_element calls, since solve does not rewind the cursors. The
// right-hand side stays the caller's and is overwritten by solve.
void SparseLinearSystem::attach_workspace(double* rhs) {
    solution = rhs;
    valueCursor = values;
    rowCursor = rowIndices;
    columnCursor = columnStarts;
    extraElements = 0;
    columnStarts[cols] = asInt(nonZeros);
}

// Closes the columns up to col by writing the number of elements entered so far as their start.
// With n = 3 and elements in columns 0, 0 and 2, the starts become 0, 2, 2, and solve appends 3;
// the equal starts mark column 1 as empty.
void SparseLinearSystem::set_element(int row, int col, double value) {
    const int32_t written = static_cast<int32_t>(entered());
    // Limited to 0..cols so that the loop below stays within the n + 1 entries of columnStarts.
    const size_t column = col < 0 ? 0 : std::min<size_t>(static_cast<size_t>(col), cols);
    int32_t* const columnEnd = columnStarts + column;
    while (columnCursor <= columnEnd) *columnCursor++ = written;
    if (entered() >= nonZeros) {
        // Counted, but not stored: solve reports the wrong element count.
        ++extraElements;
        return;
    }
    *valueCursor++ = value;
    *rowCursor++ = row;
}

void SparseLinearSystem::solve(SimulationData* sim) {
    // The header was created for exactly nonZeros elements. Surplus ones count as well: 4 offered
    // for 3 places give 3 + 1.
    if (entered() != nonZeros) {
        throw TerminateSimulationException(
            "Wrong number of matrix elements set in sparse linear system.", EXIT_INTERNAL_ERROR);
    }
    while (columnCursor <= columnStarts + cols) *columnCursor++ = asInt(nonZeros);

    const int n = asInt(rows);
    SuperMatrix rhs, lower, upper;
    // Wraps the right-hand side without copying it, so dgssv leaves the solution in the same
    // array, where store_unknowns reads it.
    dCreate_Dense_Matrix(&rhs, n, 1, solution, n, SLU_DN, SLU_D, SLU_GE);
    int info = 0;
    dgssv(&superlu->options, &superlu->matrixHeader, columnPermutation, rowPermutation, &lower,
          &upper, &rhs, &superlu->stat, &info);
    Destroy_SuperMatrix_Store(&rhs);
    // Values above n mean that memory ran out, not a zero pivot; the factors do not exist then, so
    // this comes before their release.
    if (info > n) {
        throw TerminateSimulationException(
            "Memory allocation failed when solving sparse linear system.", EXIT_OUT_OF_MEMORY);
    }
    // The condition estimate needs the factors, so it is taken before they are
    // released.
    double rcond = -1;
    int conInfo = 0;
    if (info == 0 && sim->conditionEstimates) {
        char norm[] = "1";
        // dgssv leaves the matrix itself unchanged, so its norm can still be taken after the
        // solve.
        const double anorm = dlangs(norm, &superlu->matrixHeader);
        dgscon(norm, &lower, &upper, anorm, &rcond, &superlu->stat, &conInfo);
    }
    Destroy_SuperNode_Matrix(&lower);
    Destroy_CompCol_Matrix(&upper);
    if (info > 0) {
        // Thrown as a pointer, unlike the exceptions above, so a handler must catch the pointer
        // type. The unknowns keep their old values, and info is the one-based position of the zero
        // pivot.
        throw new SingularSparseLinearSystemSimulationException(partition, index, sim->time,
                                                                static_cast<size_t>(info));
    }
    store_unknowns();
    if (sim->conditionEstimates) {
        if (conInfo < 0) raiseIllegalArgument("dgscon", -conInfo);
        // Throws below the error threshold; the unknowns are already stored by then, but the
        // condition record is not updated.
        monitor.check(rcond, sim);
        updateConditionRecord(sim, partition, index, rcond);
    }
}
