/*
 * Records failed solver attempts and answers a lookup from the same start with their outcome.
 * start fixes n_ and opens the record, add appends failures, find searches them, and
 * expand_jacobian rebuilds the matrix of an entry that kept one. The doubles of all entries share
 * one growing pool; entries hold offsets into it rather than pointers, so they stay right when it
 * reallocates. Pointers obtained from find, end_of or jacobian_at can dangle after a later add,
 * start or stop.
 */
#include "runtime/equations/FailedAttempts.h"

#include <algorithm>
#include <cstring>

#include "Kernel/c_runtime/NumericUtilities.h"

namespace {

// Bounds of one record: a failing solve of the network makes a few hundred
// distinct attempts; what comes beyond them is made again.
constexpr size_t kMaxEntries = 1024;
constexpr size_t kMaxExceptions = size_t(1) << 20;

// FNV-1a over whole 64-bit words.
uint64_t mix(uint64_t h, uint64_t word) {
    return (h ^ word) * 1099511628211ull;
}

bool sameKey(const FailedAttempts::Key& a, const FailedAttempts::Key& b) {
    return a.solver == b.solver && a.analytic == b.analytic && a.setting == b.setting &&
           sameBits(&a.tolerance, &b.tolerance, 1) && a.limit == b.limit;
}

bool sameBitsOf(double a, double b) {
    return sameBits(&a, &b, 1);
}

}  // namespace

void FailedAttempts::start(size_t n) {
    stop();
    n_ = n;
    recording_ = true;
}

void FailedAttempts::stop() {
    recording_ = false;
    // Without entries the pools are empty too, since add fills them only when it also appends an
    // entry.
    if (entries_.empty()) return;
    entries_.clear();
    values_.clear();
    exceptionIndex_.clear();
    exceptionValue_.clear();
}

// Leaves out analytic, tolerance and limit, so keys that differ only there collide; find tells
// them apart with sameKey.
uint64_t FailedAttempts::hash(const Key& key, const double* startValues) const {
    uint64_t h = mix(1469598103934665603ull, reinterpret_cast<uintptr_t>(key.solver));
    h = mix(h, key.setting);
    for (size_t i = 0; i < n_; ++i) {
        uint64_t word;
        std::memcpy(&word, startValues + i, sizeof word);
        h = mix(h, word);
    }
    return h;
}

const FailedAttempts::Entry* FailedAttempts::find(const Key& key, const double* startValues) const {
    if (!recording_ || entries_.empty()) return nullptr;
    const uint64_t h = hash(key, startValues);
    for (const Entry& e : entries_) {
        if (e.hash == h && sameKey(e.key, key) &&
            sameBits(values_.data() + e.start, startValues, n_))
            return &e;
    }
    return nullptr;
}

void FailedAttempts::add(const Key& key, const double* startValues, int result,
                         const double* endValues, const double* jacobian,
                         const double* jacobianAt) {
    if (!recording_ || entries_.size() >= kMaxEntries) return;
    // The room check takes the worst case, where every element is an exception. With n_ at most
    // 65535 the largest index, n_ * n_ - 1, fits in uint32_t. An attempt whose Jacobian has no
    // room is dropped whole, not recorded without it.
    if (jacobian != nullptr && (n_ > 65535 || exceptionIndex_.size() + n_ * n_ > kMaxExceptions))
        return;
    Entry e{};
    e.key = key;
    e.hash = hash(key, startValues);
    e.result = result;
    e.start = values_.size();
    values_.insert(values_.end(), startValues, startValues + n_);
    e.end = values_.size();
    values_.insert(values_.end(), endValues, endValues + n_);
    e.keptJacobian = jacobian != nullptr;
    if (e.keptJacobian) {
        e.at = values_.size();
        values_.insert(values_.end(), jacobianAt, jacobianAt + n_);
        e.rowDefaults = values_.size();
        // Each row's default: of its values in the first three columns the
        // one that most of the row shares.
        for (size_t i = 0; i < n_; ++i) {
            double best = jacobian[i];
            size_t bestCount = 0;
            for (size_t c = 0; c < std::min<size_t>(3, n_); ++c) {
                const double candidate = jacobian[i + c * n_];
                size_t count = 0;
                for (size_t j = 0; j < n_; ++j)
                    count += sameBitsOf(jacobian[i + j * n_], candidate);
                // A tie keeps the earlier column. The row 0, 5, 0, 0 counts 3 for 0 and 1 for 5,
                // so 0 becomes the default and only the 5 is stored as an exception.
                if (count > bestCount) {
                    best = candidate;
                    bestCount = count;
                }
            }
            values_.push_back(best);
        }
        e.exceptionBegin = exceptionIndex_.size();
        // Taken after the last push_back into values_, which could have moved the pool.
        const double* defaults = values_.data() + e.rowDefaults;
        for (size_t k = 0; k < n_ * n_; ++k) {
            // In column-major order k % n_ is the row of element k.
            if (sameBitsOf(jacobian[k], defaults[k % n_])) continue;
            exceptionIndex_.push_back(static_cast<uint32_t>(k));
            exceptionValue_.push_back(jacobian[k]);
        }
        e.exceptionEnd = exceptionIndex_.size();
    }
    entries_.push_back(e);
}

void FailedAttempts::expand_jacobian(const Entry& e, double* jacobian) const {
    const double* defaults = values_.data() + e.rowDefaults;
    // Every column starts as a copy of the row defaults; the exceptions then overwrite single
    // elements.
    for (size_t j = 0; j < n_; ++j) std::memcpy(jacobian + j * n_, defaults, n_ * sizeof(double));
    for (size_t k = e.exceptionBegin; k < e.exceptionEnd; ++k)
        jacobian[exceptionIndex_[k]] = exceptionValue_[k];
}
