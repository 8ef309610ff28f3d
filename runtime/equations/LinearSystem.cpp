/*
 * Solves the linear blocks of a simulation model: scalar equations, dense systems whose matrix is
 * factored at every solve, and fixed systems that are factored once and then reuse the factors.
 * Both matrix kinds load the old values of the unknowns, turn the right-hand side in the solution
 * buffer into the result in place, and write it back through the unknown pointers last, so a throw
 * leaves the unknowns as they were. LU is preferred; rank-deficient or non-square systems go
 * through an orthogonal decomposition that computes a correction to the old values. Condition
 * estimates, when switched on, feed the monitor that warns or throws and, for the dense kind,
 * decide the moves between both methods. Matrices are column-major throughout, as LAPACK expects.
 */
#include "runtime/equations/LinearSystem.h"
#include "Kernel/c_runtime/ExitCodes.h"
#include "runtime/equations/LinearSystemMemory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/LinearSystemLapack.h"

namespace {

// The Fortran interface takes its arguments by address, so these constants need storage that can
// be pointed at.
const int ONE = 1;
const double DONE = 1.0;
const double DZERO = 0.0;
const double DMINUS_ONE = -1.0;

// Narrows to the int that the LAPACK calls take; dimensions have to stay within its range.
int asInt(size_t n) {
    return static_cast<int>(n);
}

// One setting serves as the absolute bound on residuals and as the relative bound in the rank
// decisions.
double tolerance(const SimulationData* sim) {
    return sim->numericSettings->nonlinearTolerance;
}

PendingMessageList* pending(SimulationData* sim) {
    return *sim->pendingMessages;
}

// LAPACK reports an illegal argument as minus its position, so info = -4 blames the fourth one.
// Positive values mean a numerical failure and are left to the caller.
void lapackCheck(const char* routine, int info) {
    if (info < 0) raiseIllegalArgument(routine, -info);
}

}  // namespace

// ---------------------------------------------------------------------------
// Scalar equations
// ---------------------------------------------------------------------------

void solveScalarLinearEquation(ScalarLinearEquation* eq, double a, double* x, double b,
                               SimulationData* sim) {
    // A NaN coefficient also takes the division, so it reaches x as NaN instead of being treated
    // as a zero coefficient.
    if (a != 0.0 || std::isnan(a)) {
        *x = b / a;
        // A unique solve arms the warning below again.
        eq->lastSolveUnique = true;
        return;
    }
    const bool verbose = getVerbosity(LOG_LINEAR_SYSTEM) >= LOG_VERBOSE;
    // With a = 0 the equation reads 0 = b. At a tolerance of 1e-6, b = 1e-9 counts as satisfied
    // and x keeps its old value, while b = 0.5 has no solution and throws. A NaN b fails this
    // comparison and throws too.
    if (std::fabs(b) < tolerance(sim)) {
        // Warns only on the change from unique to not unique, so a coefficient that stays zero
        // over many steps gives one message.
        if (eq->lastSolveUnique) {
            const char* name = partitionName(eq->partition);
            if (!verbose) {
                logMessage(sim->sink, LOG_WARNING, LOG_LINEAR_SYSTEM, LOG_TIME, sim->time,
                           "[%s:%zu] No unique solution when solving for %s in linear equation "
                           "%s * %s = %s.  Using old value: %g",
                           name, eq->blockIndex, eq->unknownName, eq->coefficientText,
                           eq->unknownName, eq->rhsText, *x);
            } else {
                logMessage(sim->sink, LOG_WARNING, LOG_LINEAR_SYSTEM, LOG_TIME, sim->time,
                           "[%s:%zu] No unique solution when solving for %s in linear equation "
                           "%s * %s = %s with\n  %s = %g\n  %s = %g\nUsing old value: %g",
                           name, eq->blockIndex, eq->unknownName, eq->coefficientText,
                           eq->unknownName, eq->rhsText, eq->coefficientText, a, eq->rhsText, b,
                           *x);
            }
        }
        eq->lastSolveUnique = false;
        return;
    }
    eq->lastSolveUnique = false;
    if (verbose) {
        // Thrown as a pointer, so handlers must catch a pointer type; the
        // TerminateSimulationException objects in this code are thrown by value. This variant also
        // carries the numeric values of both sides.
        throw new IndeterminateScalarLinearSystemSimulationException(
            eq->partition, eq->blockIndex, sim->time, eq->coefficientText, eq->unknownName,
            eq->rhsText, a, b);
    }
    throw new IndeterminateScalarLinearSystemSimulationException(eq->partition, eq->blockIndex,
                                                                 sim->time, eq->coefficientText,
                                                                 eq->unknownName, eq->rhsText);
}

// ---------------------------------------------------------------------------
// Condition monitoring
// ---------------------------------------------------------------------------

void RcondMonitor::check(double rcond, SimulationData* sim) {
    // Thresholds of zero or below switch off their check. Recovery needs twice the warning
    // threshold, which stops messages from alternating near the limit: with 1e-10, a drop to 5e-11
    // warns, 1.5e-10 is silent, and 3e-10 reports the return to normal.
    const double w = sim->rcondWarningThreshold;
    const double e = sim->rcondErrorThreshold;
    const char* name = partitionName(partition);
    if (w > 0) {
        if (!warned && rcond < w) {
            const size_t limit = warningLimit(subsystem);
            // Once the limit is reached, warned is no longer set by this branch, so the matching
            // recovery message stays away as well.
            if (count < limit) {
                logMessage(sim->sink, LOG_WARNING, subsystem, LOG_TIME, sim->time,
                           "[%s:%zu] Reciprocal condition estimate dropped below warning "
                           "threshold: %g",
                           name, index, rcond);
                ++count;
                if (count >= limit) {
                    logMessage(sim->sink, LOG_WARNING, LOG_NONLINEAR_SYSTEM, LOG_STARRED_TIME,
                               sim->time,
                               "[%s:%zu] Reached limit of %zu warnings about small reciprocal "
                               "condition estimate.  No more warnings will be reported for this "
                               "system.",
                               name, index, limit);
                }
                warned = true;
            }
        } else if (warned && rcond > 2 * w) {
            logMessage(sim->sink, LOG_VERBOSE, subsystem, LOG_TIME, sim->time,
                       "[%s:%zu] Reciprocal condition estimate back to normal: %g", name, index,
                       rcond);
            warned = false;
        }
    }
    // Independent of the warning state and its limit: an estimate below the error threshold throws
    // each time. The message is queued before the throw because nothing after it runs.
    if (e > 0 && rcond < e) {
        appendPendingMessage(pending(sim), LOG_DEBUG, subsystem, LOG_TIME, sim->time,
                             "[%s:%zu] Reciprocal condition estimate dropped below error "
                             "threshold: %g",
                             name, index, rcond);
        throw new RcondSimulationException(
            sim->time, partition, index,
            "Reciprocal condition estimate dropped below error threshold", rcond);
    }
}

void RcondMonitor::check_at_start(double rcond, SimulationData* sim) {
    const double w = sim->rcondWarningThreshold;
    const double e = sim->rcondErrorThreshold;
    // The flag is shared with the caller when startFlag is given. Otherwise it is the one check()
    // uses, so a warning given here keeps check() quiet until the estimate has recovered.
    bool& flag = startFlag ? *startFlag : warned;
    const char* name = partitionName(partition);
    if (w > 0 && !flag && rcond < w) {
        logMessage(sim->sink, LOG_WARNING, subsystem, LOG_STARRED_TIME, sim->time,
                   "[%s:%zu] Reciprocal condition estimate is below warning threshold at "
                   "beginning of initialization: %g",
                   name, index, rcond);
        flag = true;
    }
    if (e > 0 && rcond < e) {
        appendPendingMessage(pending(sim), LOG_DEBUG, subsystem, LOG_STARRED_TIME, sim->time,
                             "[%s:%zu] Reciprocal condition estimate is below error threshold "
                             "at beginning of initialization: %g",
                             name, index, rcond);
        // Set before the throw, so that a repeated start does not add the warning to the error.
        flag = true;
        throw new RcondSimulationException(
            sim->time, partition, index,
            "Reciprocal condition estimate is below error threshold at beginning of "
            "initialization",
            rcond);
    }
}

double reciprocalConditionOfFactors(int n, const double* matrix, const double* factors,
                                    double* work, int32_t* iwork) {
    // The norm must come from the original matrix, since the factors have a different one; callers
    // therefore keep an unfactored copy. The estimator needs 4n doubles in work and n integers in
    // iwork.
    const double norm = dlange_("1", &n, &n, matrix, &n, work, 1);
    double rcond = 0;
    int info = 0;
    dgecon_("1", &n, factors, &n, &norm, &rcond, work, iwork, &info, 1);
    lapackCheck("dgecon_", info);
    return rcond;
}

double reciprocalCondition(int n, double* a, int32_t* pivots, double* work, int32_t* iwork) {
    // Taken before dgetrf_ overwrites a with its factors. The caller's matrix is lost after this
    // call.
    const double norm = dlange_("1", &n, &n, a, &n, work, 1);
    int info = 0;
    dgetrf_(&n, &n, a, &n, pivots, &info);
    lapackCheck("dgetrf_", info);
    // A zero pivot leaves nothing to estimate. For the rows (1, 2) and (2, 4), elimination leaves
    // 2 - 0.5 * 4 = 0 in the last pivot, and the result is 0.
    if (info > 0) return 0;  // exactly singular
    double rcond = 0;
    dgecon_("1", &n, a, &n, &norm, &rcond, work, iwork, &info, 1);
    lapackCheck("dgecon_", info);
    return rcond;
}

void updateConditionRecord(SystemConditionRecord* records, size_t index, double rcond) {
    SystemConditionRecord& record = records[index];
    // A negative left marks a record without an estimate. The first value then stays in left while
    // right follows the latest: starting from -1, the estimates 0.3 and 0.1 leave left = 0.3 and
    // right = 0.1.
    if (record.left < 0) record.left = rcond;
    record.right = rcond;
}

void updateConditionRecord(SimulationData* sim, int32_t partition, size_t index, double rcond) {
    EquationPartition* data = partitionData(sim, partition);
    // An unknown partition or an index beyond its blocks is ignored; the overload above indexes
    // without a check.
    if (data != nullptr && index < data->blockCount) {
        updateConditionRecord(data->systems, index, rcond);
    }
}

// ---------------------------------------------------------------------------
// Common part
// ---------------------------------------------------------------------------

LinearSystem::LinearSystem(size_t rows, size_t cols)
    : rows(rows), cols(cols), minDim(std::min(rows, cols)), maxDim(std::max(rows, cols)),
      solution(nullptr), unknowns(nullptr), workspace(nullptr) {}

// The buffer needs room for cols values. They are the starting point that the decompositions
// correct, and the answer where the equations leave an unknown undetermined.
void LinearSystem::load_unknowns(double* buffer) const {
    for (size_t i = 0; i < cols; ++i) buffer[i] = *unknowns[i];
}

// Valid only after a solve, when solution holds the unknowns; before that it holds the right-hand
// side.
void LinearSystem::store_unknowns() const {
    for (size_t i = 0; i < cols; ++i) *unknowns[i] = solution[i];
}

// ---------------------------------------------------------------------------
// Dense systems
// ---------------------------------------------------------------------------

int32_t denseLinearSystemWorkLength(size_t rows, size_t cols) {
    const size_t mn = std::min(rows, cols);
    // The largest need among the LAPACK routines that share the buffer: dgelsy_ with one
    // right-hand side, and the condition estimators with up to 4 * cols. For 3 rows and 5 columns
    // the terms are 19, 7 and 20, so the length is 20.
    const size_t need = std::max({mn + 3 * cols + 1, 2 * mn + 1, 4 * cols, size_t(1)});
    return static_cast<int32_t>(need);
}

// A non-square system starts with the decomposition and never leaves it, because the way back to
// LU requires rows == cols. The matrix is unusable until a workspace is attached.
DenseLinearSystem::DenseLinearSystem(size_t rows, size_t cols, double rankThreshold,
                                     int32_t partition, size_t index)
    : LinearSystem(rows, cols), matrix(nullptr), rankThreshold(rankThreshold),
      useDecomposition(rows != cols), monitor(LOG_LINEAR_SYSTEM, partition, index),
      partition(partition), index(index) {}

// The matrix lives in the workspace and is cleared here, so coefficients must be written after
// attaching; entries that are not written count as zero.
void DenseLinearSystem::attach_workspace(DenseLinearSystemWorkspace* w) {
    workspace = w;
    solution = w->rhs;
    matrix = w->matrix;
    std::fill(matrix, matrix + rows * cols, 0.0);
}

void DenseLinearSystem::solve(SimulationData* sim) {
    load_unknowns(ws()->currentValues);
    // Two separate tests rather than an else: solve_lu may give up, restore the right-hand side
    // and set useDecomposition, and then the second line finishes this same solve.
    if (!useDecomposition) solve_lu(sim);
    if (useDecomposition) solve_decomposition(sim);
    store_unknowns();
}

void DenseLinearSystem::solve_lu(SimulationData* sim) {
    if (rows != cols) {
        throw TerminateSimulationException(
            "Attempt to use LU decomposition when solving non-square linear system.",
            EXIT_INTERNAL_ERROR);
    }
    DenseLinearSystemWorkspace* w = ws();
    const int n = asInt(rows);
    // dgesv_ overwrites both its matrix and its right-hand side. The original matrix is still
    // needed for the norm and for a fallback, and the saved right-hand side lets the fallback
    // start from b.
    std::memcpy(w->luCopy, matrix, sizeof(double) * rows * cols);
    std::memcpy(w->backup, solution, sizeof(double) * rows);
    int info = 0;
    dgesv_(&n, &ONE, w->luCopy, &n, w->rowPivots, solution, &n, &info);
    lapackCheck("dgesv_", info);
    if (info > 0) {
        std::memcpy(solution, w->backup, sizeof(double) * rows);
        useDecomposition = true;
        // A negative threshold also disables the return to LU in solve_decomposition, so an
        // exactly singular matrix makes the switch permanent.
        rankThreshold = -1;
        logMessage(sim->sink, LOG_WARNING, LOG_LINEAR_SYSTEM, LOG_TIME, sim->time,
                   "[%s:%zu] LU decomposition of linear system failed (U[%d, %d] is exactly "
                   "zero).  Using complete orthogonal decomposition from now on.",
                   partitionName(partition), index, info, info);
        return;
    }
    if (sim->conditionEstimates) {
        const double rcond = reciprocalConditionOfFactors(n, matrix, w->luCopy, w->work, w->iwork);
        monitor.check(rcond, sim);
        updateConditionRecord(sim, partition, index, rcond);
        // The solution was already computed, but is discarded as unreliable: b is put back and the
        // decomposition solves again. Unlike the singular case, the threshold is kept, so LU can
        // return later.
        if (rankThreshold > 0 && rcond < rankThreshold) {
            std::memcpy(solution, w->backup, sizeof(double) * rows);
            useDecomposition = true;
            logMessage(sim->sink, LOG_WARNING, LOG_LINEAR_SYSTEM, LOG_TIME, sim->time,
                       "[%s:%zu] Reciprocal condition estimate dropped below rank estimation "
                       "threshold: %g.  Switching to complete orthogonal decomposition instead "
                       "of LU.",
                       partitionName(partition), index, rcond);
        }
    }
}

void DenseLinearSystem::solve_decomposition(SimulationData* sim) {
    DenseLinearSystemWorkspace* w = ws();
    const int m = asInt(rows);
    const int n = asInt(cols);
    const int ldb = asInt(maxDim);
    const double tol = tolerance(sim);
    // Solving for a correction rather than for x itself picks, among many solutions, the one
    // nearest to the old values. For x + y = 2 with old values (3, 1), the residual is -2, the
    // shortest correction is (-1, -1), and the result is (2, 0).
    double* x = w->currentValues;

    // r = b - A x0
    std::memcpy(w->backup, solution, sizeof(double) * rows);
    dgemv_("N", &m, &n, &DMINUS_ONE, matrix, &m, x, &ONE, &DONE, w->backup, &ONE, 1);

    // Least-squares correction A d = r.
    std::memcpy(w->codCopy, matrix, sizeof(double) * rows * cols);
    // A zero entry leaves dgelsy_ free to move that column; pivots left from an earlier solve
    // would pin columns to the front.
    std::fill(w->columnPivots, w->columnPivots + cols, 0);
    int rank = 0;
    int info = 0;
    // On entry backup holds the residual (rows values), on return the correction (cols values), so
    // it needs room for the larger dimension, which is also passed as ldb. The tolerance decides
    // which part of the matrix counts as rank.
    dgelsy_(&m, &n, &ONE, w->codCopy, &m, w->backup, &ldb, w->columnPivots, &tol, &rank, w->work,
            &w->lwork, &info);
    lapackCheck("dgelsy_", info);
    for (size_t i = 0; i < cols; ++i) x[i] += w->backup[i];

    // The correction must solve the system.
    std::memcpy(w->backup, solution, sizeof(double) * rows);
    // A least-squares answer exists even for contradictory equations, so A x - b is computed again
    // with the original matrix and each entry compared with the absolute tolerance.
    dgemv_("N", &m, &n, &DONE, matrix, &m, x, &ONE, &DMINUS_ONE, w->backup, &ONE, 1);
    for (size_t i = 0; i < rows; ++i) {
        if (std::fabs(w->backup[i]) > tol) {
            logMessage(sim->sink, LOG_VERBOSE, LOG_LINEAR_SYSTEM, LOG_STARRED_TIME, sim->time,
                       "Residual res[%zu] = %.10e > EPS = %.3e.", i, w->backup[i], tol);
            if (getVerbosity(LOG_LINEAR_SYSTEM) >= LOG_VERBOSE) {
                // solution still holds b at this point, which is what the detailed exception is
                // given.
                throw new UnsolvableLinearSystemSimulationException(partition, index, sim->time,
                                                                    rows, cols, matrix, solution);
            }
            throw new UnsolvableLinearSystemSimulationException(partition, index, sim->time);
        }
    }

    if (sim->conditionEstimates) {
        double rcond = 0;
        // Estimates only the leading rank by rank triangle that dgelsy_ left in codCopy, so the
        // value describes the retained part of the matrix, not the dropped one.
        dtrcon_("1", "U", "N", &rank, w->codCopy, &m, &rcond, w->work, w->iwork, &info, 1, 1, 1);
        lapackCheck("dtrcon_", info);
        monitor.check(rcond, sim);
        updateConditionRecord(sim, partition, index, rcond);
        // Returning to LU takes full rank and twice the threshold that caused the switch. With
        // 1e-8, LU is left below 1e-8 and resumed above 2e-8, so the method does not flip at every
        // step. Without condition estimates there is no way back.
        if (rankThreshold > 0 && rows == cols && static_cast<size_t>(rank) == cols &&
            rcond > 2 * rankThreshold) {
            useDecomposition = false;
            logMessage(sim->sink, LOG_WARNING, LOG_LINEAR_SYSTEM, LOG_TIME, sim->time,
                       "[%s:%zu] Reciprocal condition estimate is back above rank estimation "
                       "threshold: %g.  Switching to LU decomposition instead of complete "
                       "orthogonal decomposition.",
                       partitionName(partition), index, rcond);
        }
    }
    // store_unknowns() reads from solution, so the corrected values must end up there.
    std::memcpy(solution, x, sizeof(double) * cols);
}

// Must run while solution still holds b, hence before solve() replaces it. out receives all rows
// entries of A x - b, even when an early one exceeds eps and ends the search.
bool DenseLinearSystem::check_residual(const double* x, double eps, double* out) const {
    const int m = asInt(rows);
    const int n = asInt(cols);
    std::memcpy(out, solution, sizeof(double) * rows);
    dgemv_("N", &m, &n, &DONE, matrix, &m, x, &ONE, &DMINUS_ONE, out, &ONE, 1);
    for (size_t i = 0; i < rows; ++i) {
        if (std::fabs(out[i]) > eps) {
            // No simulation data is passed in, so the current one is used for the message, and it
            // may be absent.
            const SimulationData* sim = currentSimulationData;
            logMessage(sim != nullptr ? sim->sink : nullptr, LOG_VERBOSE, LOG_LINEAR_SYSTEM,
                       LOG_STARRED_TIME, sim != nullptr ? sim->time : 0.0,
                       "Residual res[%zu] = %.10e > EPS = %.3e.", i, out[i], eps);
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Fixed systems
// ---------------------------------------------------------------------------

namespace {

const char* FIXED_ALLOCATION_FAILED = "Memory allocation failed for fixed dense linear system.";

}  // namespace

FixedLinearSystem::FixedLinearSystem(size_t rows, size_t cols, double rankThreshold,
                                     int32_t partition, size_t index)
    : LinearSystem(rows, cols), factored(false), matrix(nullptr), factor(nullptr), bignum(0),
      smlnum(0), matrixNorm(0), scaling(0), pivots(nullptr), rank(0), tauQR(nullptr),
      tauRZ(nullptr), rankThreshold(rankThreshold), mode(MODE_LU),
      monitor(LOG_LINEAR_SYSTEM, partition, index), partition(partition), index(index),
      work(nullptr), workLength(0), scratch(nullptr) {
    // The destructor does not run when a constructor throws, so the arrays obtained so far are
    // released here. Those not reached are still null, which free accepts.
    try {
        matrix = allocateZeroedArray<double>(rows * cols, FIXED_ALLOCATION_FAILED);
        factor = allocateZeroedArray<double>(rows * cols, FIXED_ALLOCATION_FAILED);
        pivots = allocateZeroedArray<int32_t>(maxDim, FIXED_ALLOCATION_FAILED);
        // Sized for solve_cod, which keeps the rotated right-hand side in the first maxDim entries
        // and the unpermuted correction after it. factor_cod borrows the start for two vectors of
        // minDim entries.
        scratch = allocateZeroedArray<double>(2 * maxDim + minDim, FIXED_ALLOCATION_FAILED);
    } catch (...) {
        std::free(matrix);
        std::free(factor);
        std::free(pivots);
        std::free(scratch);
        throw;
    }
}

FixedLinearSystem::~FixedLinearSystem() {
    release_reflectors();
    std::free(matrix);
    std::free(factor);
    std::free(pivots);
    std::free(work);
    std::free(scratch);
}

// Resetting the pointers allows repeated calls, from factor_cod and then from the destructor.
void FixedLinearSystem::release_reflectors() {
    std::free(tauQR);
    std::free(tauRZ);
    tauQR = nullptr;
    tauRZ = nullptr;
}

void FixedLinearSystem::ensure_work(size_t length) {
    if (length <= workLength) return;
    // If realloc fails, the old block stays valid and owned by work, so the destructor still frees
    // it. Growth may move the buffer, so work must be passed to LAPACK only after this call.
    double* grown = static_cast<double*>(std::realloc(work, sizeof(double) * length));
    if (grown == nullptr)
        throw TerminateSimulationException(FIXED_ALLOCATION_FAILED, EXIT_OUT_OF_MEMORY);
    work = grown;
    workLength = length;
}

// Only the right-hand side and the old values come from the workspace. The matrix and its factors
// belong to the system and survive between solves.
void FixedLinearSystem::attach_workspace(FixedLinearSystemWorkspace* w) {
    workspace = w;
    solution = w->rhs;
}

void FixedLinearSystem::solve(SimulationData* sim) {
    // The matrix must be complete before the first solve, as later changes would not reach the
    // factors. If the choice throws, factored stays false and the next solve chooses again.
    if (!factored) {
        choose_method(sim);
        factored = true;
    }
    load_unknowns(ws()->currentValues);
    switch (mode) {
        case MODE_LU: solve_lu(sim); break;
        case MODE_COD: solve_cod(sim); break;
        default: solve_all_zero(sim); break;
    }
    store_unknowns();
}

void FixedLinearSystem::choose_method(SimulationData* sim) {
    if (factor_lu(sim)) {
        mode = MODE_LU;
    } else if (factor_cod(sim)) {
        mode = MODE_COD;
    } else {
        // Reached only when factor_cod finds nothing but zeros, since its other failures throw.
        mode = MODE_ALL_ZERO;
        logMessage(sim->sink, LOG_WARNING, LOG_LINEAR_SYSTEM, LOG_STARRED_TIME, sim->time,
                   "[%s:%zu] Fixed linear system has matrix that is all zero, turning equation "
                   "system into just a check that the right hand side is zero.",
                   partitionName(partition), index);
    }
}

bool FixedLinearSystem::factor_lu(SimulationData* sim) {
    if (rows != cols) return false;
    const int n = asInt(rows);
    // The factors go into a copy because the original matrix is needed for the norm, for
    // factor_cod and for residuals.
    std::memcpy(factor, matrix, sizeof(double) * rows * cols);
    int info = 0;
    dgetrf_(&n, &n, factor, &n, pivots, &info);
    lapackCheck("dgetrf_", info);
    if (info > 0) {
        rankThreshold = -1;
        logMessage(sim->sink, LOG_WARNING, LOG_LINEAR_SYSTEM, LOG_STARRED_TIME, sim->time,
                   "[%s:%zu] LU decomposition of fixed linear system failed (U[%d, %d] is "
                   "exactly zero).  Using complete orthogonal decomposition instead.",
                   partitionName(partition), index, info, info);
        return false;
    }
    if (sim->conditionEstimates) {
        ensure_work(4 * rows);
        // Owned by a smart pointer because monitor.check() may throw before the end of the block.
        const std::unique_ptr<int32_t, void (*)(void*)> iwork(
            allocateZeroedArray<int32_t>(rows, FIXED_ALLOCATION_FAILED), std::free);
        const double rcond = reciprocalConditionOfFactors(n, matrix, factor, work, iwork.get());
        monitor.check(rcond, sim);
        updateConditionRecord(sim, partition, index, rcond);
        if (rankThreshold > 0 && rcond < rankThreshold) {
            logMessage(sim->sink, LOG_WARNING, LOG_LINEAR_SYSTEM, LOG_STARRED_TIME, sim->time,
                       "[%s:%zu] Reciprocal condition estimate of fixed linear system is below "
                       "rank estimation threshold: %g.  Using complete orthogonal decomposition "
                       "instead of LU.",
                       partitionName(partition), index, rcond);
            return false;
        }
    }
    return true;
}

bool FixedLinearSystem::factor_cod(SimulationData* sim) {
    // Drops reflectors of an earlier attempt, as a throw after this allocation leaves them in
    // place and the next solve comes here again.
    release_reflectors();
    tauQR = static_cast<double*>(std::calloc(std::max(minDim, size_t(1)), sizeof(double)));
    tauRZ = static_cast<double*>(std::calloc(std::max(minDim, size_t(1)), sizeof(double)));
    if (tauQR == nullptr || tauRZ == nullptr) {
        release_reflectors();
        throw TerminateSimulationException(FIXED_ALLOCATION_FAILED, EXIT_OUT_OF_MEMORY);
    }
    const int m = asInt(rows);
    const int n = asInt(cols);
    const int mn = asInt(minDim);
    int info = 0;

    // Bounds of the range in which the factorisation runs without harmful underflow or overflow.
    // They and matrixNorm are kept as members because solve_cod has to undo the scaling at every
    // solve.
    smlnum = dlamch_("S", 1) / dlamch_("P", 1);
    bignum = 1.0 / smlnum;
    dlabad_(&smlnum, &bignum);
    std::memcpy(factor, matrix, sizeof(double) * rows * cols);
    // factor_lu may have left row pivots in this array. dgeqp3_ would read nonzero entries as
    // columns to be moved to the front, so all are cleared.
    std::fill(pivots, pivots + maxDim, 0);

    matrixNorm = dlange_("M", &m, &n, factor, &m, nullptr, 1);
    scaling = 0;
    const int zero = 0;
    // scaling records what was done: 0 for nothing, 1 for raised to smlnum, 2 for lowered to
    // bignum.
    if (matrixNorm > 0 && matrixNorm < smlnum) {
        dlascl_("G", &zero, &zero, &matrixNorm, &smlnum, &m, &n, factor, &m, &info, 1);
        lapackCheck("dlascl_", info);
        scaling = 1;
    } else if (matrixNorm > bignum) {
        dlascl_("G", &zero, &zero, &matrixNorm, &bignum, &m, &n, factor, &m, &info, 1);
        lapackCheck("dlascl_", info);
        scaling = 2;
    } else if (matrixNorm == 0) {
        release_reflectors();
        rank = 0;
        return false;
    }

    // QR with column pivoting; query the work size first.
    int lwork = -1;
    double query = 0;
    // With lwork = -1 the routine only writes the best work length to query and leaves the matrix
    // alone.
    dgeqp3_(&m, &n, factor, &m, pivots, tauQR, &query, &lwork, &info);
    lapackCheck("dgeqp3_", info);
    ensure_work(std::max<size_t>(static_cast<size_t>(query), 3 * cols + 1));
    lwork = static_cast<int>(workLength);
    dgeqp3_(&m, &n, factor, &m, pivots, tauQR, work, &lwork, &info);
    lapackCheck("dgeqp3_", info);

    // Column pivoting brings the column of largest norm to the front, so a zero first diagonal
    // entry means that nothing is left in any column.
    if (factor[0] == 0.0) {
        release_reflectors();
        rank = 0;
        return false;
    }

    // Effective rank by incremental condition estimation.
    const double tol = tolerance(sim);
    // Approximate singular vectors for the smallest and largest singular value of the accepted
    // leading triangle, extended by one entry for each accepted column.
    double* xmin = scratch;
    double* xmax = scratch + minDim;
    xmin[0] = 1.0;
    xmax[0] = 1.0;
    double smax = std::fabs(factor[0]);
    double smin = smax;
    rank = 1;
    const int jobMin = 2;
    const int jobMax = 1;
    while (rank < mn) {
        const int i = rank;  // zero-based column of the next candidate
        double sminpr = 0, smaxpr = 0, s1 = 0, c1 = 0, s2 = 0, c2 = 0;
        // The entries above the diagonal of R in this column start here, and gamma is its diagonal
        // entry; together they border the accepted triangle.
        const double* column = factor + static_cast<size_t>(i) * rows;
        const double gamma = column[i];
        dlaic1_(&jobMin, &rank, xmin, &smin, column, &gamma, &sminpr, &s1, &c1);
        dlaic1_(&jobMax, &rank, xmax, &smax, column, &gamma, &smaxpr, &s2, &c2);
        // Accepts the column if the enlarged triangle stays well enough conditioned. With a
        // tolerance of 1e-6 and a largest value of 100, the smallest must be at least 1e-4; at
        // 1e-5 the column is refused. Pivoting puts the weaker columns last, so the search ends at
        // the first refusal.
        if (smaxpr * tol <= sminpr) {
            for (int j = 0; j < rank; ++j) {
                xmin[j] *= s1;
                xmax[j] *= s2;
            }
            xmin[rank] = c1;
            xmax[rank] = c2;
            smin = sminpr;
            smax = smaxpr;
            ++rank;
        } else {
            break;
        }
    }
    if (sim->conditionEstimates) {
        // Comes free with the rank search and covers the accepted columns only.
        const double rcond = smin / smax;
        monitor.check(rcond, sim);
        updateConditionRecord(sim, partition, index, rcond);
    }

    // Folds the columns beyond the rank into the triangle by orthogonal reflectors, leaving a rank
    // by rank triangle to solve with. At full column rank nothing is left to fold and tauRZ stays
    // unused; solve_cod tests the same condition.
    if (rank < n) {
        lwork = -1;
        dtzrzf_(&rank, &n, factor, &m, tauRZ, &query, &lwork, &info);
        lapackCheck("dtzrzf_", info);
        ensure_work(std::max<size_t>(static_cast<size_t>(query), rows));
        lwork = static_cast<int>(workLength);
        dtzrzf_(&rank, &n, factor, &m, tauRZ, work, &lwork, &info);
        lapackCheck("dtzrzf_", info);
    }
    return true;
}

void FixedLinearSystem::solve_lu(SimulationData*) {
    if (rows != cols) {
        throw TerminateSimulationException(
            "Attempt to use LU decomposition when solving non-square fixed linear system.",
            EXIT_INTERNAL_ERROR);
    }
    const int n = asInt(rows);
    int info = 0;
    // Replaces b in solution by the unknowns, using the row pivots that factor_lu stored. The old
    // values play no part, as the solution is unique.
    dgetrs_("N", &n, &ONE, factor, &n, pivots, solution, &n, &info, 1);
    lapackCheck("dgetrs_", info);
    if (info > 0) {
        throw TerminateSimulationException(
            "Unexpected error in dgetrs_ when solving fixed linear system.", EXIT_INTERNAL_ERROR);
    }
}

// solution must still hold the right-hand side when this is called, because the detailed exception
// receives it as such.
void FixedLinearSystem::throw_unsolvable(SimulationData* sim) const {
    if (getVerbosity(LOG_LINEAR_SYSTEM) >= LOG_VERBOSE) {
        throw new UnsolvableLinearSystemSimulationException(partition, index, sim->time, rows, cols,
                                                            matrix, solution);
    }
    throw new UnsolvableLinearSystemSimulationException(partition, index, sim->time);
}

void FixedLinearSystem::solve_cod(SimulationData* sim) {
    const int m = asInt(rows);
    const int n = asInt(cols);
    const int mn = asInt(minDim);
    const int ldc = asInt(maxDim);
    const double tol = tolerance(sim);
    const double* x0 = ws()->currentValues;
    double* c = scratch;  // maxDim
    int info = 0;
    const int zero = 0;

    // The correction d solves A d = b - A x0 in the least-squares sense. The
    // right-hand side is scaled after the correction is formed, so that the
    // scaled quantities all belong to the same equation.
    std::memcpy(c, solution, sizeof(double) * rows);
    // With fewer rows than columns the vector grows from rows to cols entries on the way, so the
    // tail must not carry values from an earlier solve.
    std::fill(c + rows, c + maxDim, 0.0);
    dgemv_("N", &m, &n, &DMINUS_ONE, matrix, &m, x0, &ONE, &DONE, c, &ONE, 1);
    // The residual is scaled independently of the matrix, and the factor is remembered only for
    // this solve.
    const double bnorm = dlange_("M", &m, &ONE, c, &m, nullptr, 1);
    int rhsScaling = 0;
    if (bnorm > 0 && bnorm < smlnum) {
        dlascl_("G", &zero, &zero, &bnorm, &smlnum, &m, &ONE, c, &m, &info, 1);
        lapackCheck("dlascl_", info);
        rhsScaling = 1;
    } else if (bnorm > bignum) {
        dlascl_("G", &zero, &zero, &bnorm, &bignum, &m, &ONE, c, &m, &info, 1);
        lapackCheck("dlascl_", info);
        rhsScaling = 2;
    }

    int lwork = -1;
    double query = 0;
    // Applies the transposed Q to the residual, which splits it into a part the triangle can match
    // (the first rank entries) and a remainder.
    dormqr_("L", "T", &m, &ONE, &mn, factor, &m, tauQR, c, &ldc, &query, &lwork, &info, 1, 1);
    lapackCheck("dormqr_", info);
    ensure_work(std::max<size_t>(static_cast<size_t>(query), 1));
    lwork = static_cast<int>(workLength);
    dormqr_("L", "T", &m, &ONE, &mn, factor, &m, tauQR, c, &ldc, work, &lwork, &info, 1, 1);
    lapackCheck("dormqr_", info);

    // The remainder cannot be removed by any choice of unknowns. For one unknown with rows x = 1
    // and x = 3 and old value 0, the rotated residual has a second entry of size 2 / sqrt(2) =
    // 1.41, so the system is unsolvable; with 2 and 2 it vanishes.
    if (!check_truncated_rhs(c, static_cast<size_t>(rank), rows, tol, sim)) {
        throw_unsolvable(sim);
    }

    dtrsv_("U", "N", "N", &rank, factor, &m, c, &ONE, 1, 1, 1);
    // Zeros in the undetermined directions give the shortest correction, which keeps the result as
    // near as possible to the old values.
    std::fill(c + rank, c + cols, 0.0);
    if (rank < n) {
        // Number of columns folded in by dtzrzf_: 5 columns of rank 3 give l = 2. The reflectors
        // are stored beside the triangle in factor.
        const int l = n - rank;
        lwork = -1;
        dormrz_("L", "T", &n, &ONE, &rank, &l, factor, &m, tauRZ, c, &ldc, &query, &lwork, &info, 1,
                1);
        lapackCheck("dormrz_", info);
        ensure_work(std::max<size_t>(static_cast<size_t>(query), 1));
        lwork = static_cast<int>(workLength);
        dormrz_("L", "T", &n, &ONE, &rank, &l, factor, &m, tauRZ, c, &ldc, work, &lwork, &info, 1,
                1);
        lapackCheck("dormrz_", info);
    }
    // Undo the column permutation: d[P[i]] = y[i].
    double* d = scratch + maxDim;  // maxDim + minDim doubles available from here
    // The pivots count from one. With pivots 3, 1, 2 the values go to d[2], d[0] and d[1], so
    // source and target need separate buffers.
    for (size_t i = 0; i < cols; ++i) d[pivots[i] - 1] = c[i];

    // Undo the scalings of the matrix and of the right-hand side.
    if (scaling == 1) {
        // A matrix multiplied by s yields a correction divided by s, so the same ratio smlnum /
        // matrixNorm is applied once more, not its inverse.
        dlascl_("G", &zero, &zero, &matrixNorm, &smlnum, &n, &ONE, d, &n, &info, 1);
    } else if (scaling == 2) {
        dlascl_("G", &zero, &zero, &matrixNorm, &bignum, &n, &ONE, d, &n, &info, 1);
    }
    lapackCheck("dlascl_", info);
    if (rhsScaling == 1) {
        // Here the ratio is inverted, since the correction grows in proportion to the right-hand
        // side.
        dlascl_("G", &zero, &zero, &smlnum, &bnorm, &n, &ONE, d, &n, &info, 1);
    } else if (rhsScaling == 2) {
        dlascl_("G", &zero, &zero, &bignum, &bnorm, &n, &ONE, d, &n, &info, 1);
    }
    lapackCheck("dlascl_", info);
    // Overwrites b, so it has to come after the solvability check, whose exception still needs it.
    for (size_t i = 0; i < cols; ++i) solution[i] = x0[i] + d[i];
}

void FixedLinearSystem::solve_all_zero(SimulationData* sim) {
    // With a zero matrix the rows read 0 = b, so the whole right-hand side is checked from index
    // 0. The unknowns are then arbitrary and keep their old values.
    if (!check_truncated_rhs(solution, 0, rows, tolerance(sim), sim)) throw_unsolvable(sim);
    std::memcpy(solution, ws()->currentValues, sizeof(double) * cols);
}

bool FixedLinearSystem::check_truncated_rhs(const double* v, size_t first, size_t end, double eps,
                                            SimulationData* sim) const {
    // An empty range, as at full row rank, passes: there is no remainder to contradict the
    // equations. The message counts its index from first.
    for (size_t i = first; i < end; ++i) {
        if (std::fabs(v[i]) > eps) {
            logMessage(sim->sink, LOG_VERBOSE, LOG_LINEAR_SYSTEM, LOG_STARRED_TIME, sim->time,
                       "In fixed linear system of size %zuwith effective rank %d, truncated "
                       "part of rotated right-hand side c2[%zu] = %.10e > EPS = %.3e.",
                       rows, rank, i - first, v[i], eps);
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Printers
// ---------------------------------------------------------------------------

void printNumber(double value) {
    // Writes 16 significant digits with a decimal point in every finite number and *^ before the
    // exponent: 3 becomes 3., 0.5 stays as it is, and 1e20 becomes 1.*^+20.
    char text[64];
    std::snprintf(text, sizeof text, "%.16g", value);
    char* e = std::strchr(text, 'e');
    if (e != nullptr) {
        *e = '\0';
        const char* exponent = e + 1;
        // text now ends before the exponent, so this looks for the point in the mantissa alone.
        if (std::strchr(text, '.') != nullptr) {
            std::printf("%s*^%s", text, exponent);
        } else {
            std::printf("%s.*^%s", text, exponent);
        }
    } else if (std::strchr(text, '.') == nullptr) {
        std::printf("%s.", text);
    } else {
        std::printf("%s", text);
    }
}

void printVector(size_t n, const double* v) {
    // An empty vector prints as {} and a line break.
    std::printf("{");
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) std::printf(", ");
        printNumber(v[i]);
    }
    std::printf("}\n");
}

void printMatrix(size_t rows, size_t cols, const double* a) {
    std::printf("{");
    for (size_t r = 0; r < rows; ++r) {
        if (r > 0) std::printf(", ");
        std::printf("{");
        for (size_t c = 0; c < cols; ++c) {
            if (c > 0) std::printf(", ");
            // Walks along rows although storage runs down columns: a 2 by 2 matrix stored as 1, 3,
            // 2, 4 prints as {{1., 2.}, {3., 4.}}.
            printNumber(a[c * rows + r]);
        }
        std::printf("}");
    }
    std::printf("}\n");
}
