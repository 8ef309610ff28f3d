// One nonlinear equation system of the generated code. The generated code
// keeps one per system as a function-local static, sets the pointers to the
// iteration variables and the bounds on every call and solves it with a
// residual callback. The system tries its current solver over a sequence of
// initial guesses, falls back once to the other solver and writes the
// solution back through the pointers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/equations/NonlinearSolver.h"

struct SimulationData;
class RcondMonitor;
class NonlinearSystem;

// The sequence of initial guesses of one solver attempt loop.
class InitialGuessIterator {
public:
    static constexpr size_t EXHAUSTED = static_cast<size_t>(-1);
    static constexpr size_t LAST_GUESS = 12;

    NonlinearSystem* system;
    size_t number;   // EXHAUSTED when no guess is left
    double* values;  // the system's guess buffer
    bool valid;      // false: keep the solver's current iterate
    bool changed;    // the guess is not derived from the start values

    explicit InitialGuessIterator(NonlinearSystem* system);

    // Computes guess `number` into values and the flags; false past the last.
    bool next(double* values, bool* valid, bool* changed, size_t number) const;
    void advance();
    void refresh();
    void copy_to(double* x) const;
    bool exhausted() const { return number == EXHAUSTED; }
};

class NonlinearSystem {
public:
    HybridSolver hybridSolver;
    KinsolSolver kinsolSolver;
    NonlinearSolverBase* currentSolver;
    size_t size;
    bool useConditionEstimates;
    bool checkMinMax;
    int32_t partition;
    size_t index;
    const char* const* names;
    double** variables;
    double* min;
    double* max;
    double tolerance;
    double* start;
    double* previousSolution1;
    double* previousSolution2;
    double previousTime1;
    double previousTime2;
    RcondMonitor* startMonitor;
    RcondMonitor* solutionMonitor;
    double rcondAtStart;
    double rcondAtSolution;
    bool rcondWarned;
    size_t guessWarnings;
    // Jacobian work arrays (only with useConditionEstimates).
    double* jacobianX;
    double* jacobian;
    int32_t* jacobianPivots;
    double* jacobianWork;
    int32_t* jacobianIwork;

    NonlinearSystem(size_t size, const char* const* names, SimulationData* sim, int32_t partition,
                    size_t index);
    ~NonlinearSystem();
    NonlinearSystem(const NonlinearSystem&) = delete;
    NonlinearSystem& operator=(const NonlinearSystem&) = delete;

    // Stores the array of pointers to the iteration variables (not copied).
    void set_user_data(double** pointers) { variables = pointers; }

    void set_nominal_values(const double* nominals);
    void set_bounds(const double* min, const double* max);
    // Reads the variables, checks them against their bounds (warning, or
    // MinMaxViolationSimulationException with checkMinMax) and makes them the
    // start values of the solve and of both solvers.
    void check_min_max();
    // The bound test and messages for one value, without storing it.
    void check_value(size_t i, double x);

    // Solves with finite-difference Jacobians. limit -1 selects the solvers'
    // defaults; 1 allows a single iteration and accepts reaching it.
    int solve(SimulationData* sim, NonlinearResidualFunction residual, double tolerance,
              int64_t limit);
    // The same with a Jacobian-capable function and condition estimates.
    int solve_analytic(SimulationData* sim, NonlinearJacobianFunction function,
                       double tolerance, int64_t limit);
    // The proximity test of the torn-system loop.
    bool accept_final_iterate(double tolerance, unsigned retries);
    void write_solution();
    NonlinearSolverBase* switch_solver();
    void estimate_jacobian_condition(NonlinearJacobianFunction function);

    // Guess helpers of InitialGuessIterator.
    void clamp_to_bounds(double* values) const;
    void extrapolate_guess(double* values, bool* valid, bool* changed) const;
    void start_guess_nonzero(double* values, bool* valid, bool* changed) const;
    void perturbed_guess(double* values, bool* valid, bool* changed, double delta) const;
    void constant_guess(double* values, bool* valid, bool* changed, double value) const;
    void midpoint_guess(double* values, bool* valid, bool* changed) const;

    SimulationData* simulation_data() const { return sim; }
    double* guess_buffer() const { return guessValues; }
    // "[partition:index] " of this system's messages.
    const char* partition_name() const;

private:
    template <typename Solve>
    int run(SimulationData* sim, double tolerance, int64_t limit, bool analytic, Solve solve);
    void accept_solution(int64_t limit, bool exhausted, bool changed);
    void throw_failure(SimulationData* sim, int64_t limit, int result);
    void record_condition_estimates(SimulationData* sim);
    void release();

    SimulationData* sim;
    double* guessValues;  // the buffer of InitialGuessIterator
};
