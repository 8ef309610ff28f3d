// The initial guesses of a nonlinear system's solves: the start values and
// the guesses derived from them, the extrapolation of the last two
// solutions, and the changed guesses (constants, the bounds' midpoint).
#pragma once

#include <cstddef>
#include <vector>

class NonlinearSolverBase;

// Which of the initial guesses an attempt loop goes through: all of them in
// order, those derived from the start values (0 to 4 and 11), or the changed
// ones (5 to 10 and 12).
enum class GuessSet { All, FromStart, Changed };

// What the guesses of one solve are formed from: the start values and the
// bounds (n each), the time of the solve and whether the model initialises.
struct GuessInputs {
    const double* start;
    const double* min;
    const double* max;
    double time;
    bool initial;
};

// The guesses of one system: the last two solutions at distinct times, the
// time of the last solution, the set the attempt loops go through and the
// buffer the guesses are formed in.
class InitialGuesses {
public:
    // For a system of n unknowns at the given time.
    InitialGuesses(size_t n, double time);

    size_t size() const { return n_; }
    // The set of the attempt loops; All outside a solve.
    GuessSet set() const { return set_; }
    void set_set(GuessSet set) { set_ = set; }
    // The inputs of the solve in progress.
    const GuessInputs& inputs() const { return inputs_; }
    void set_inputs(const GuessInputs& inputs) { inputs_ = inputs; }
    double* buffer() { return values_.data(); }

    // Takes the solution in `solver` at time `now`. `restart`: it follows an
    // event or an initialisation, which may move the solution at its time,
    // so that no slope runs through a solution before it. Otherwise a
    // solution at a later time than the last shifts the two, one at the same
    // time replaces the last, an earlier one is not taken.
    void note_solution(const NonlinearSolverBase& solver, double now, bool restart);
    double last_solution_time() const { return lastSolutionTime_; }

    // The guesses by number, from the inputs.
    void clamp_to_bounds(double* values) const;
    void extrapolate_guess(double* values, bool* valid, bool* changed) const;
    // The start values moved along the slope of the last two solutions at
    // distinct times from the last solution's time to the inputs' one,
    // within the bounds; false without two such solutions.
    bool moved_start(double* values) const;
    void start_guess_nonzero(double* values, bool* valid, bool* changed) const;
    void perturbed_guess(double* values, bool* valid, bool* changed, double delta) const;
    void constant_guess(double* values, bool* valid, bool* changed, double value) const;
    void midpoint_guess(double* values, bool* valid, bool* changed) const;

private:
    friend struct InitialGuessesTestAccess;

    size_t n_;
    GuessSet set_ = GuessSet::All;
    GuessInputs inputs_{};
    std::vector<double> previousSolution1_;
    std::vector<double> previousSolution2_;
    double previousTime1_;
    double previousTime2_;
    double lastSolutionTime_;  // of the last solution, at any time
    std::vector<double> values_;
};

// The sequence of initial guesses of one solver attempt loop: the guesses of
// the current set (InitialGuesses::set) in order.
class InitialGuessIterator {
public:
    static constexpr size_t EXHAUSTED = static_cast<size_t>(-1);
    static constexpr size_t LAST_GUESS = 12;

    const InitialGuesses* guesses;
    GuessSet set;
    size_t number;   // EXHAUSTED when no guess is left
    double* values;  // the guesses' buffer
    bool valid;      // false: keep the solver's current iterate
    bool changed;    // the guess is not derived from the start values

    explicit InitialGuessIterator(InitialGuesses& guesses);

    // Computes guess `number` into values and the flags; false past the last.
    bool next(double* values, bool* valid, bool* changed, size_t number) const;
    void advance();
    void refresh();
    bool exhausted() const { return number == EXHAUSTED; }
    // Whether the current guess is the last of the set.
    bool last() const;
    // Whether guess `number` is a changed one (the flag that next gives it).
    static bool changed_guess(size_t number) {
        return (number >= 5 && number <= 10) || number == 12;
    }
    static bool in_set(GuessSet set, size_t number);
};
