/*
 * Forms starting points for a nonlinear solver and hands them out one at a time. note_solution
 * keeps the history from which the extrapolations take their slope, while the other guesses come
 * from the start values, the bounds or fixed constants. An iterator walks the numbers 0 to 12,
 * skips those outside its set and writes each guess into the buffer owned by InitialGuesses, so
 * two iterators over the same object overwrite each other's values. set_inputs has to come before
 * an iterator is made, because the constructor already computes the first guess, and the arrays it
 * points to must outlive the iteration.
 */
#include "runtime/equations/InitialGuesses.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/equations/LinearSystemMemory.h"
#include "runtime/equations/NonlinearSolver.h"

// Both times start equal, which marks the history as having no slope: the extrapolations require
// previousTime1_ < previousTime2_.
InitialGuesses::InitialGuesses(size_t n, double time)
    : n_(n), previousTime1_(time), previousTime2_(time), lastSolutionTime_(time) {
    for (std::vector<double>* a : {&previousSolution1_, &previousSolution2_, &values_})
        assignArray(*a, n, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
}

void InitialGuesses::note_solution(const NonlinearSolverBase& solver, double now, bool restart) {
    // Updated even for an earlier time that the history below does not take, because moved_start
    // measures its elapsed time from here.
    lastSolutionTime_ = now;
    if (restart) {
        // Equal times switch the slope off. previousSolution1_ may stay stale, as the next later
        // solution overwrites it before a slope is formed again.
        previousTime1_ = previousTime2_ = now;
        for (size_t i = 0; i < n_; ++i) previousSolution2_[i] = solver.get_value(i);
    } else if (now != previousTime2_ && now > previousTime2_) {
        // The newer pair moves down before it is overwritten. With solutions at 1 and 2, one at 3
        // leaves 2 and 3, another at 3 replaces only the values, and one at 2.5 changes neither.
        previousTime1_ = previousTime2_;
        previousSolution1_ = previousSolution2_;
        previousTime2_ = now;
        for (size_t i = 0; i < n_; ++i) previousSolution2_[i] = solver.get_value(i);
    } else if (now == previousTime2_) {
        for (size_t i = 0; i < n_; ++i) previousSolution2_[i] = solver.get_value(i);
    }
}

// ---------------------------------------------------------------------------
// InitialGuessIterator
// ---------------------------------------------------------------------------

InitialGuessIterator::InitialGuessIterator(InitialGuesses& guesses)
    : guesses(&guesses), set(guesses.set()), number(0), values(guesses.buffer()), valid(false),
      changed(false) {
    while (number <= LAST_GUESS && !in_set(set, number)) ++number;
    refresh();
}

bool InitialGuessIterator::in_set(GuessSet set, size_t number) {
    switch (set) {
        case GuessSet::FromStart: return !changed_guess(number);
        case GuessSet::Changed: return changed_guess(number);
        default: return true;
    }
}

bool InitialGuessIterator::last() const {
    // EXHAUSTED is the largest size_t, so number + 1 would wrap to 0 and the scan would start
    // over.
    if (number == EXHAUSTED) return false;
    // In the FromStart set guess 4 is not the last, because 11 follows; in the Changed set 12
    // comes after 10.
    for (size_t later = number + 1; later <= LAST_GUESS; ++later) {
        if (in_set(set, later)) return false;
    }
    return true;
}

bool InitialGuessIterator::next(double* out, bool* isValid, bool* isChanged, size_t guess) const {
    static const double constants[] = {100, 1000, 10000, 100000, 1000000};
    switch (guess) {
        case 0:
            // The start values go out as they are, even outside the bounds; guess 11 is the
            // clamped variant.
            std::memcpy(out, guesses->inputs().start, sizeof(double) * guesses->size());
            *isValid = true;
            *isChanged = false;
            return true;
        // Returning true says only that the number exists. Without a usable slope isValid comes
        // back false and out is left untouched.
        case 1: guesses->extrapolate_guess(out, isValid, isChanged); return true;
        case 2: guesses->start_guess_nonzero(out, isValid, isChanged); return true;
        case 3: guesses->perturbed_guess(out, isValid, isChanged, 1.1e-12); return true;
        case 4: guesses->perturbed_guess(out, isValid, isChanged, -1.1e-12); return true;
        case 5:
        case 6:
        case 7:
        case 8:
        case 9: guesses->constant_guess(out, isValid, isChanged, constants[guess - 5]); return true;
        case 10: guesses->constant_guess(out, isValid, isChanged, 0.0); return true;
        case 11:
            std::memcpy(out, guesses->inputs().start, sizeof(double) * guesses->size());
            guesses->clamp_to_bounds(out);
            *isValid = true;
            *isChanged = false;
            return true;
        case 12: guesses->midpoint_guess(out, isValid, isChanged); return true;
        default: return false;
    }
}

void InitialGuessIterator::refresh() {
    if (number == EXHAUSTED) return;
    if (!next(values, &valid, &changed, number)) {
        number = EXHAUSTED;
        valid = false;
    }
}

void InitialGuessIterator::advance() {
    if (number == EXHAUSTED) return;
    // From guess 4 the FromStart set skips to 11. From 11 it passes 12 and stops at 13, which next
    // refuses, so refresh marks the iterator exhausted.
    do {
        ++number;
    } while (number <= LAST_GUESS && !in_set(set, number));
    refresh();
}

// ---------------------------------------------------------------------------
// The guesses
// ---------------------------------------------------------------------------

void InitialGuesses::clamp_to_bounds(double* values) const {
    for (size_t i = 0; i < n_; ++i) {
        if (values[i] < inputs_.min[i]) {
            // A value outside is moved one representable double past the bound to the inner side,
            // not onto it, so the solver does not start on the limit. A value equal to a bound
            // stays, and NaN passes through because both comparisons fail.
            values[i] = std::nextafter(inputs_.min[i], HUGE_VAL);
        } else if (values[i] > inputs_.max[i]) {
            values[i] = std::nextafter(inputs_.max[i], -HUGE_VAL);
        }
    }
}

void InitialGuesses::extrapolate_guess(double* values, bool* valid, bool* changed) const {
    *changed = false;
    const double now = inputs_.time;
    *valid = previousTime1_ < previousTime2_ && previousTime2_ < now;
    if (!*valid) return;
    for (size_t i = 0; i < n_; ++i) {
        // The line through both solutions, evaluated at now: 10 at time 1 and 14 at time 2 give 10
        // + 4 / 1 * 1.5 = 16 at time 2.5.
        values[i] = previousSolution1_[i] + (previousSolution2_[i] - previousSolution1_[i]) /
                                                (previousTime2_ - previousTime1_) *
                                                (now - previousTime1_);
    }
    clamp_to_bounds(values);
}

bool InitialGuesses::moved_start(double* values) const {
    if (!(previousTime1_ < previousTime2_)) return false;
    const double elapsed = inputs_.time - lastSolutionTime_;
    for (size_t i = 0; i < n_; ++i) {
        // Applies the slope to the start value instead of the old solution. With slope 4, a start
        // of 13 and 0.5 elapsed, the result is 15.
        values[i] = inputs_.start[i] + (previousSolution2_[i] - previousSolution1_[i]) /
                                           (previousTime2_ - previousTime1_) * elapsed;
    }
    clamp_to_bounds(values);
    return true;
}

void InitialGuesses::start_guess_nonzero(double* values, bool* valid, bool* changed) const {
    for (size_t i = 0; i < n_; ++i) {
        // During initialisation an exact zero becomes tiny but nonzero, which keeps a division by
        // the variable from being one by zero at the first evaluation.
        values[i] = (inputs_.initial && inputs_.start[i] == 0.0) ? 1e-20 : inputs_.start[i];
    }
    clamp_to_bounds(values);
    *valid = true;
    *changed = false;
}

// Moves only components within 1e-14 of zero; if there are none, the result equals guess 11. The
// deltas of guesses 3 and 4 stay below the 2e-12 limit, so changed comes out false, in agreement
// with changed_guess, which in_set relies on.
void InitialGuesses::perturbed_guess(double* values, bool* valid, bool* changed,
                                     double delta) const {
    for (size_t i = 0; i < n_; ++i) {
        values[i] =
            std::fabs(inputs_.start[i]) < 1e-14 ? inputs_.start[i] + delta : inputs_.start[i];
    }
    clamp_to_bounds(values);
    *valid = true;
    *changed = std::fabs(delta) > 2e-12;
}

void InitialGuesses::constant_guess(double* values, bool* valid, bool* changed,
                                    double value) const {
    std::fill(values, values + n_, value);
    // A constant beyond a bound ends just inside it: 1000 with a maximum of 50 becomes the double
    // below 50.
    clamp_to_bounds(values);
    *valid = true;
    *changed = true;
}

void InitialGuesses::midpoint_guess(double* values, bool* valid, bool* changed) const {
    // Takes no account of the start values and skips the clamp, as the mean lies between the
    // bounds: 0 and 10 give 5.
    for (size_t i = 0; i < n_; ++i) values[i] = (inputs_.min[i] + inputs_.max[i]) / 2;
    *valid = true;
    *changed = true;
}
