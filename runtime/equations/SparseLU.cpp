#include "runtime/equations/SparseLU.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <memory>
#include <new>
#include <string>

#include <klu.h>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/JacobianColoring.h"
#include "runtime/equations/LinearSystemMemory.h"

struct SparseLU::Objects {
    klu_common common;
    klu_symbolic* symbolic = nullptr;
    klu_numeric* numeric = nullptr;
};

namespace {

const char* const ALLOCATION_FAILED = "Memory allocation failed for sparse LU factors.";

// A refactorisation whose crude reciprocal condition estimate (the smallest
// pivot over the largest) lies below this is looked at closer: pivots that
// grew by more than its inverse (a reciprocal pivot growth below it, so that
// the solves' backward error could exceed eps^(1/3)), or a finer estimate of
// the condition number above its inverse, have it factored anew with pivots
// of its own. The condition estimate alone misses pivots that grew: it is
// the matrix's, whatever the pivots.
const double ILL_CONDITIONED = std::pow(DBL_EPSILON, 2.0 / 3.0);

[[noreturn]] void failed(const klu_common& common, const char* what) {
    if (common.status == KLU_OUT_OF_MEMORY)
        throw TerminateSimulationException(ALLOCATION_FAILED, EXIT_OUT_OF_MEMORY);
    throw TerminateSimulationException(
        std::string("KLU refused the sparse LU factors (") + what + ").", EXIT_INTERNAL_ERROR);
}

}  // namespace

SparseLU::SparseLU(size_t n, const size_t* columnStart, const size_t* rows) : n_(n), klu_(nullptr) {
    const size_t nonzeros = columnStart[n];
    if (n > static_cast<size_t>(INT_MAX) || nonzeros > static_cast<size_t>(INT_MAX))
        throw TerminateSimulationException("Sparse LU factors too large for KLU.",
                                           EXIT_INTERNAL_ERROR);
    assignArray(columnStart_, n + 1, 0, ALLOCATION_FAILED);
    assignArray(rows_, nonzeros, 0, ALLOCATION_FAILED);
    assignArray(positions_, nonzeros, size_t(0), ALLOCATION_FAILED);
    assignArray(values_, nonzeros, 0.0, ALLOCATION_FAILED);
    for (size_t j = 0; j <= n; ++j) columnStart_[j] = static_cast<int>(columnStart[j]);
    for (size_t j = 0; j < n; ++j) {
        for (size_t k = columnStart[j]; k < columnStart[j + 1]; ++k) {
            rows_[k] = static_cast<int>(rows[k]);
            positions_[k] = j * n + rows[k];
        }
    }
    klu_ = new (std::nothrow) Objects;
    if (klu_ == nullptr) throw TerminateSimulationException(ALLOCATION_FAILED, EXIT_OUT_OF_MEMORY);
    klu_defaults(&klu_->common);
    if (n == 0) return;
    klu_->symbolic =
        klu_analyze(static_cast<int>(n), columnStart_.data(), rows_.data(), &klu_->common);
    if (klu_->symbolic == nullptr) {
        const klu_common common = klu_->common;
        delete klu_;
        failed(common, "analysis");
    }
}

SparseLU::~SparseLU() {
    if (klu_ == nullptr) return;
    if (klu_->numeric != nullptr) klu_free_numeric(&klu_->numeric, &klu_->common);
    if (klu_->symbolic != nullptr) klu_free_symbolic(&klu_->symbolic, &klu_->common);
    delete klu_;
}

bool SparseLU::pivot() {
    ++pivotings_;
    klu_common& common = klu_->common;
    if (klu_->numeric != nullptr) klu_free_numeric(&klu_->numeric, &common);
    klu_->numeric =
        klu_factor(columnStart_.data(), rows_.data(), values_.data(), klu_->symbolic, &common);
    if (klu_->numeric == nullptr && common.status != KLU_SINGULAR) failed(common, "factorisation");
    factored_ = klu_->numeric != nullptr;
    return factored_;
}

bool SparseLU::factor(const double* dense) {
    if (n_ == 0) return true;
    for (size_t k = 0; k < values_.size(); ++k) values_[k] = dense[positions_[k]];
    ++factorisations_;
    if (klu_->numeric == nullptr) return pivot();
    klu_common& common = klu_->common;
    // A zero pivot in the old order: new pivots may still avoid it.
    if (!klu_refactor(columnStart_.data(), rows_.data(), values_.data(), klu_->symbolic,
                      klu_->numeric, &common))
        return pivot();
    klu_rcond(klu_->symbolic, klu_->numeric, &common);
    if (!(common.rcond >= ILL_CONDITIONED)) {
        klu_rgrowth(columnStart_.data(), rows_.data(), values_.data(), klu_->symbolic,
                    klu_->numeric, &common);
        if (!(common.rgrowth >= ILL_CONDITIONED)) return pivot();
        klu_condest(columnStart_.data(), values_.data(), klu_->symbolic, klu_->numeric, &common);
        if (!(common.condest <= 1.0 / ILL_CONDITIONED)) return pivot();
    }
    factored_ = true;
    return true;
}

void SparseLU::solve(double* b) {
    if (n_ == 0 || !factored_) return;
    klu_solve(klu_->symbolic, klu_->numeric, static_cast<int>(n_), 1, b, &klu_->common);
}

std::unique_ptr<SparseLU> sparseFactorsOf(const JacobianColoring& pattern) {
    const size_t n = pattern.size();
    std::vector<size_t> columnStart(n + 1, 0), rows;
    for (size_t j = 0; j < n; ++j) {
        rows.insert(rows.end(), pattern.rows_begin(j), pattern.rows_end(j));
        columnStart[j + 1] = rows.size();
    }
    return std::make_unique<SparseLU>(n, columnStart.data(), rows.data());
}
