// The failed attempts of one torn-system solve. With a residual that is a
// function of the iteration variables alone for as long as the solve lasts,
// an attempt of a solver is a function of what it starts from: the solver,
// its setting, the tolerance, the limit and the start values. An attempt that
// starts as a failed one before it did fails again the same way, so the
// solvers take its outcome from here instead of making it again: the result,
// the iterate it ended at and the Jacobian it left kept.
//
// The torn loop makes the same attempts over and over when it fails: the
// guesses that do not depend on the start values (the extrapolation, the
// constants, the midpoint) at every retry, and the start values themselves up
// to four times in a row within one retry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class FailedAttempts {
public:
    // What a recorded attempt started from, besides its start values.
    struct Key {
        const void* solver;
        bool analytic;
        size_t setting;
        double tolerance;
        size_t limit;
    };

    // A recorded failure. The iterate and the Jacobian are read through
    // end_of and expand_jacobian.
    struct Entry {
        Key key;
        uint64_t hash;
        int result;
        size_t start;  // offset of the start values in the value pool
        size_t end;    // offset of the iterate the attempt ended at
        bool keptJacobian;
        size_t at;              // offset of the iterate the Jacobian was formed at
        size_t rowDefaults;     // offset of n values: each row's most common value
        size_t exceptionBegin;  // range in the exception pool
        size_t exceptionEnd;
    };

    // Drops what was recorded and starts recording for n variables.
    void start(size_t n);
    // Drops what was recorded and stops recording.
    void stop();
    bool recording() const { return recording_; }
    size_t size() const { return entries_.size(); }

    // The failure recorded for an attempt from this start; null when none.
    const Entry* find(const Key& key, const double* startValues) const;
    // Records a failed attempt: its start, result and end iterate, and the
    // Jacobian (column-major n x n) with the iterate it was formed at, if
    // the attempt left one kept (null otherwise). Once the record is full
    // nothing more is recorded.
    void add(const Key& key, const double* startValues, int result, const double* endValues,
             const double* jacobian, const double* jacobianAt);

    const double* end_of(const Entry& e) const { return values_.data() + e.end; }
    const double* jacobian_at(const Entry& e) const { return values_.data() + e.at; }
    // Writes the kept Jacobian of an entry into the n x n array.
    void expand_jacobian(const Entry& e, double* jacobian) const;

private:
    uint64_t hash(const Key& key, const double* startValues) const;

    bool recording_ = false;
    size_t n_ = 0;
    std::vector<Entry> entries_;
    std::vector<double> values_;
    // A Jacobian is kept as its rows' most common values and the entries
    // that differ from them (bit for bit): a network Jacobian is sparse.
    std::vector<uint32_t> exceptionIndex_;
    std::vector<double> exceptionValue_;
};
