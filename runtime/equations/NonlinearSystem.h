// One nonlinear equation system of the generated code. The generated code
// keeps one per system as a function-local static, sets the pointers to the
// iteration variables and the bounds on every call and solves it with a
// residual callback. The system tries its current solver over a sequence of
// initial guesses, falls back once to the other solver and writes the
// solution back through the pointers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/equations/NonlinearSolver.h"
#include "runtime/equations/SolveLedger.h"

struct SimulationData;
class EventRecord;
class RcondMonitor;
class NonlinearSystem;
class SparseLU;

// Which of the initial guesses an attempt loop goes through: all of them in
// order, those derived from the start values (0 to 4 and 11), or the changed
// ones (5 to 10 and 12).
enum class GuessSet { All, FromStart, Changed };

// The sequence of initial guesses of one solver attempt loop: the guesses of
// its system's current set (NonlinearSystem::guess_set) in order.
class InitialGuessIterator {
public:
    static constexpr size_t EXHAUSTED = static_cast<size_t>(-1);
    static constexpr size_t LAST_GUESS = 12;

    NonlinearSystem* system;
    GuessSet set;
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
    // Whether the current guess is the last of the set.
    bool last() const;
    // Whether guess `number` is a changed one (the flag that next gives it).
    static bool changed_guess(size_t number) {
        return (number >= 5 && number <= 10) || number == 12;
    }
    static bool in_set(GuessSet set, size_t number);
};

// How a system forms and keeps its Jacobians (NonlinearSystem::policy). A
// run uses the defaults; benchmarks and tests compare the schemes by setting
// them on the systems they solve, or on the process default before the
// systems are built.
struct NonlinearSolverPolicy {
    bool colouredJacobians = true;  // systems given a sparsity form coloured differences
    bool keptJacobians = true;      // systems that ask for it try a kept Jacobian first
    // The probing solves (SolveKind::Probe) try the kept Jacobian too:
    // an event that moves nothing leaves the solution where it was.
    bool keptJacobiansWhenProbing = true;
    // Kept Jacobians are factored as sparse matrices of their pattern
    // (SparseLU), not as dense ones.
    bool sparseKeptFactors = true;
    // Kept steps at another time than the last solution's start from the
    // start values moved along the slope of the last two solutions at
    // distinct times (none across an event).
    bool extrapolatedKeptStart = true;
    // A solve whose kept steps took more evaluations than this has the
    // Jacobian formed anew at the next solve's start.
    size_t keptJacobianFreshEvaluations = 4;
};
// The policy a system takes when it is built.
NonlinearSolverPolicy& defaultNonlinearSolverPolicy();

// Evaluations of difference quotients after the model's initialisation that
// still run with `initial` set (the linearisation's). While such a scope is
// open the systems treat them as evaluations between events (a full solve
// takes the kept Jacobian, and `initial` no longer drops it), but accept an
// iterate of the kept steps only with a step a thousand times below the
// tolerance: the quotients divide differences of solutions by a small step,
// so the solutions must lie as close to the solvers' own as those do to the
// exact ones.
class KeptJacobiansForDifferences {
public:
    KeptJacobiansForDifferences();
    ~KeptJacobiansForDifferences();
    KeptJacobiansForDifferences(const KeptJacobiansForDifferences&) = delete;
    KeptJacobiansForDifferences& operator=(const KeptJacobiansForDifferences&) = delete;
    static bool open();

private:
    bool saved_;
};

class NonlinearSystem final : public RecordedSystem {
public:
    NonlinearSystem(size_t size, const char* const* names, SimulationData* sim, int32_t partition,
                    size_t index);
    ~NonlinearSystem();
    NonlinearSystem(const NonlinearSystem&) = delete;
    NonlinearSystem& operator=(const NonlinearSystem&) = delete;

    // Stores the array of pointers to the iteration variables (not copied).
    void set_user_data(double** pointers) { variables_ = pointers; }
    double** user_data() const { return variables_; }

    // What the system is set to besides its equations: every option and
    // every value it is given (the setters below keep it). The solve from an
    // event record's kept start is made by a system that takes all of it
    // (for_kept_start), so that a setting added here reaches that solve.
    struct Settings {
        // The process default at construction.
        NonlinearSolverPolicy policy;
        // The nominal values given (empty: none) and the bounds.
        std::vector<double> nominals;
        std::vector<double> min, max;
        // The residual's sparsity given, and whether the solvers form their
        // differences by its groups.
        std::shared_ptr<const JacobianColoring> coloring;
        bool colouredJacobians = false;
        bool jacobianReuse = false;
        bool changedGuessesLater = false;
        bool eventRecord = true;
        bool repeatableResidual = false;
    };
    const Settings& settings() const { return settings_; }
    // A system for the solve from an event record's kept start: the owner's
    // equations and settings but for that solve's own rule (no kept
    // Jacobian, no changed guesses, no event record); no record buffers.
    static std::unique_ptr<NonlinearSystem> for_kept_start(const NonlinearSystem& owner);
    // Takes the owner's settings and variables anew (before each solve from
    // the kept start), with that rule.
    void take_settings_for_kept_start(const NonlinearSystem& owner);

    // The system's policy, the process default when it was built. The
    // coloured and kept Jacobians follow it where they are set up
    // (set_jacobian_sparsity, set_jacobian_reuse), the rest at every solve.
    NonlinearSolverPolicy& policy() { return settings_.policy; }
    const NonlinearSolverPolicy& policy() const { return settings_.policy; }

    void set_nominal_values(const double* nominals);
    // The sparsity of the residual's Jacobian by columns (JacobianColoring):
    // both solvers then form their difference Jacobians by coloured groups
    // of columns. Called once, before the first solve that should use it.
    void set_jacobian_sparsity(const size_t* columnStart, const size_t* rows);
    // The colouring of the given sparsity; null without one.
    const JacobianColoring* jacobian_coloring() const { return settings_.coloring.get(); }
    // Turns the coloured Jacobians of a given sparsity off (the solvers' own
    // dense differences) and on again (and drops a kept Jacobian).
    void use_coloured_jacobians(bool on);
    // With reuse on (it needs a sparsity, and the policy must allow it), a
    // solve outside the initialisation (a full one, and a probing one of a
    // single iteration unless the policy says otherwise: it then ends
    // converged) first takes Newton steps from the start values (at a new
    // time moved along the slope of the last solutions, moved_start) with
    // the last coloured difference Jacobian the hybrid
    // solver formed (factorised once): it accepts the first evaluated iterate
    // reached by a step whose own Newton step is below the tolerance relative
    // to the iterate (Euclidean norms), or the start when its step is below a
    // thousandth of that, and leaves the solve to the solvers, as if nothing
    // had been tried, when an evaluation fails or is not finite, a step
    // shrinks by less than half, or eight evaluations do not suffice. A solve
    // that needed more than the policy's evaluations (four) has the Jacobian
    // formed anew at the next one's start. The result lies within the
    // tolerance of the solvers' own, not on it bit for bit. Off by default.
    void set_jacobian_reuse(bool on);
    bool jacobian_reuse() const { return settings_.jacobianReuse; }
    // Called by the hybrid solver with every coloured difference Jacobian it
    // forms (column-major n x n) and the iterate it was formed at; kept when
    // reuse is on. A kept Jacobian formed further than a thousandth (relative)
    // from the solution the solvers then found is formed anew at the next
    // solve's start. With the sparse factors (the policy's) the first kept
    // Jacobian is factored at once, so that later factorisations take its
    // pivots and allocate nothing.
    void keep_jacobian(const double* jacobian, const double* at) override;
    // The sparse factors of the kept Jacobians; null without them.
    const SparseLU* sparse_factors() const { return sparseFactors_.get(); }
    const NonlinearSystemCounters& counters() const { return counters_; }
    NonlinearSystemCounters& counters() override { return counters_; }
    void reset_counters() { counters_ = NonlinearSystemCounters(); }
    void set_bounds(const double* min, const double* max);
    // Reads the variables, makes them the start values of the solve and of
    // both solvers and checks them against their bounds (warning, or
    // MinMaxViolationSimulationException with checkMinMax, thrown once every
    // start value is taken).
    void check_min_max();
    // The bound test and messages for one value, without storing it.
    void check_value(size_t i, double x);

    // Solves with finite-difference Jacobians. limit -1 selects the solvers'
    // defaults; PROBING_LIMIT makes a probing solve (SolveKind).
    int solve(SimulationData* sim, NonlinearResidualFunction residual, double tolerance,
              int64_t limit);
    // The same with a Jacobian-capable function and condition estimates.
    int solve_analytic(SimulationData* sim, NonlinearJacobianFunction function, double tolerance,
                       int64_t limit);
    // The proximity test of the torn-system loop. When it rejects and
    // `move` is given, that receives how far the current values lie from
    // the start values by the ledger's two measures (IterateMove).
    bool accept_final_iterate(double tolerance, unsigned retries, IterateMove* move = nullptr);
    // Whether a solve of this system now belongs to the model's
    // initialisation (and not to the difference quotients that follow it).
    static bool initialising(const SimulationData* sim);
    // The guesses the solvers' attempt loops go through. During the
    // initialisation a solve tries every guess with its first solver, then
    // with the other. After it, a solution follows from the one before: a
    // solve tries only the guesses derived from its start values, with the
    // first solver and then with the other. A root found from a changed
    // guess lies anywhere, often on another branch of the equations (a
    // collapsed voltage), and a run that took it would go on from a point
    // its own course never reached; the solve fails instead, and the
    // integrator shortens its step or the run ends. Outside a solve the set
    // is All (a solver called on its own goes through every guess).
    GuessSet guess_set() const { return guessSet_; }
    // With this on, a solve after the initialisation tries the changed
    // guesses too once both solvers failed from the others, again with the
    // one and then the other (between events with the changed-guess
    // warning). Off by default.
    void set_changed_guesses_after_initialisation(bool on) { settings_.changedGuessesLater = on; }
    bool changed_guesses_after_initialisation() const { return settings_.changedGuessesLater; }
    // Events: the system keeps a record of the solutions before the events
    // that changed its equations and solves from one of them when an event
    // returns the equations to those it solved (EventRecord). On by
    // default.
    void set_event_recovery(bool on);
    bool event_recovery() const { return settings_.eventRecord; }
    // The discrete state of the equations that the solves from now on solve,
    // as the caller knows it: a key, equal for two solves exactly when their
    // equations differ in nothing but the continuous values they read (0
    // until set). The event records keep it with each solution.
    void set_discrete_state(uint64_t key) { discreteState_ = key; }
    uint64_t discrete_state() const { return discreteState_; }
    // The discrete state of the last solution accepted.
    uint64_t solution_state() const { return solutionState_; }
    // Declares the residual a function of the iteration variables alone for
    // as long as a solve lasts (the other values it reads do not change, and
    // it keeps nothing from one evaluation to the next): the ledger then
    // takes the attempts and retries of a torn solve that repeat earlier ones
    // from its record. Off by default.
    void set_repeatable_residual(bool on) { settings_.repeatableResidual = on; }
    bool repeatable_residual() const override { return settings_.repeatableResidual; }
    // The record of the torn solve in progress and the rules of its retries.
    SolveLedger& ledger() { return ledger_; }
    const SolveLedger& ledger() const { return ledger_; }
    // The iteration variables' values from `values`, and into them.
    void put_variables(const double* values);
    void get_variables(double* values) const override;
    // The values a torn solve started from. The torn loop keeps the start
    // values of its first solve when it retries it (keep_torn_start, before
    // the retry's solve) and, when it gives up after the initialisation,
    // puts the iteration variables back to them (put_back_torn_start): a
    // retry of a failed torn solve (the integrator's at a shorter step)
    // starts from the run's last solution, not from where the loop's last
    // retry went (a root far from its start, or another failed solve's
    // start). During the initialisation they stay where the last retry left
    // them.
    void keep_torn_start();
    void put_back_torn_start();
    // The values kept by keep_torn_start.
    const double* torn_start() const { return tornStart_.data(); }
    // Counts the Jacobians kept so far (keep_jacobian).
    uint64_t kept_jacobian_count() const override { return keptCount_; }
    const double* kept_jacobian() const override { return keptJacobian_.data(); }
    const double* kept_jacobian_at() const override { return keptAt_.data(); }
    // Holds the kept Jacobian as it is now for a reader that may need it
    // after the system has kept others (SolutionLossWatch; one reader at a
    // time). The system keeps it apart when it first replaces it, by taking
    // a spare buffer in its place (no copy): held_kept_jacobian() is the held
    // one, wherever it is, until release_kept_jacobian() ends the hold.
    void hold_kept_jacobian() {
        held_ = true;
        heldApart_ = false;
    }
    void release_kept_jacobian() { held_ = false; }
    const double* held_kept_jacobian() const {
        return heldApart_ ? heldJacobian_.data() : keptJacobian_.data();
    }
    // The colouring, with reuse on (jacobian_reuse); null otherwise.
    const JacobianColoring* kept_jacobian_pattern() const override {
        return settings_.jacobianReuse ? settings_.coloring.get() : nullptr;
    }
    KeptJacobianState kept_jacobian_state() const override;
    void write_solution();
    // Jacobians that Newton steps form for themselves instead of taking the
    // kept one: formed by `differences` (a hybrid solver, which keeps none
    // of them) into `jacobian` and factored by `factors` (of the kept
    // Jacobians' pattern), at the start and wherever a step does not
    // contract; at most `jacobians` of them and `evaluations` evaluations.
    struct FreshJacobians {
        HybridSolver* differences;
        double* jacobian;
        SparseLU* factors;
        size_t jacobians;
        size_t evaluations;
    };
    // Newton steps from x (f: the work values), counting their evaluations;
    // true with an accepted iterate in x. Without `fresh` they take the kept
    // Jacobian (a stale one formed anew, an unfactored one factorised
    // first). `first` takes the residual of their first evaluation.
    bool newton_steps(NonlinearResidualFunction residual, double* x, double* f,
                      const FreshJacobians* fresh, size_t* evaluations,
                      const FirstResidual& first = FirstResidual());
    NonlinearSolverBase* switch_solver();
    void estimate_jacobian_condition(NonlinearJacobianFunction function);

    // Guess helpers of InitialGuessIterator.
    void clamp_to_bounds(double* values) const;
    void extrapolate_guess(double* values, bool* valid, bool* changed) const;
    // The start values moved along the slope of the last two solutions at
    // distinct times from the last solution's time to the current one, within
    // the bounds; false without two such solutions.
    bool moved_start(double* values) const;
    void start_guess_nonzero(double* values, bool* valid, bool* changed) const;
    void perturbed_guess(double* values, bool* valid, bool* changed, double delta) const;
    void constant_guess(double* values, bool* valid, bool* changed, double value) const;
    void midpoint_guess(double* values, bool* valid, bool* changed) const;

    size_t size() const override { return size_; }
    // The names of the iteration variables, in iterate order.
    const char* const* names() const { return names_; }
    int32_t partition() const override { return partition_; }
    size_t index() const override { return index_; }
    // The tolerance of the solve in progress (or of the last one).
    double tolerance() const override { return tolerance_; }
    // The start values of the solve in progress (or of the last one).
    const double* start_values() const { return start_.data(); }
    bool uses_condition_estimates() const { return useConditionEstimates_; }
    // Reciprocal condition estimates of the Jacobian at the start and at the
    // solution; -1 until taken.
    double rcond_at_start() const { return rcondAtStart_; }
    double rcond_at_solution() const { return rcondAtSolution_; }
    NonlinearSolverBase* current_solver() const override { return currentSolver_; }
    HybridSolver& hybrid_solver() { return hybridSolver_; }
    KinsolSolver& kinsol_solver() { return kinsolSolver_; }
    SimulationData* simulation_data() const override { return sim_; }
    double* guess_buffer() { return guessValues_.data(); }
    // "[partition:index] " of this system's messages.
    const char* partition_name() const;

private:
    template <typename Solve>
    int run(SimulationData* sim, double tolerance, SolveKind kind, bool analytic, Solve solve,
            NonlinearResidualFunction keptJacobianResidual = nullptr,
            NonlinearResidualFunction eventResidual = nullptr);
    bool solve_with_kept_jacobian(NonlinearResidualFunction residual, const FirstResidual& first);
    NonlinearSystem(size_t size, const char* const* names, SimulationData* sim, int32_t partition,
                    size_t index, bool eventRecord);
    // Puts the colouring of the settings (coloured or not) into the solvers.
    void apply_coloring();
    bool factorise_kept_jacobian();
    // Before the kept Jacobian is replaced: a held one is kept apart.
    void keep_held_jacobian_apart();
    void drop_kept_jacobian();
    // Takes the solution in the current solver (changed: reached from a
    // changed guess, which between events warns).
    void accept_solution(bool changed);
    // How far the current values lie from the start values (IterateMove),
    // with the proximity test's floor and the largest magnitude among both.
    IterateMove iterate_move(double tolerance, double largest, double floor) const;
    void throw_failure(SimulationData* sim, SolveKind kind, int result);
    void record_condition_estimates(SimulationData* sim);

    // White-box access of the unit tests.
    friend struct NonlinearSystemTestAccess;

    HybridSolver hybridSolver_;
    KinsolSolver kinsolSolver_;
    NonlinearSolverBase* currentSolver_;
    size_t size_;
    bool useConditionEstimates_;
    bool checkMinMax_;
    int32_t partition_;
    size_t index_;
    const char* const* names_;
    double** variables_ = nullptr;
    Settings settings_;
    double tolerance_ = -1;
    std::vector<double> start_;
    // The last two solutions and their times, for the extrapolated guess.
    std::vector<double> previousSolution1_;
    std::vector<double> previousSolution2_;
    double previousTime1_;
    double previousTime2_;
    double lastSolutionTime_;  // of the last solution, at any time
    std::unique_ptr<RcondMonitor> startMonitor_;
    std::unique_ptr<RcondMonitor> solutionMonitor_;
    double rcondAtStart_ = -1;
    double rcondAtSolution_ = -1;
    bool rcondWarned_ = false;
    size_t guessWarnings_ = 0;
    // Jacobian work arrays (only with condition estimates).
    std::vector<double> jacobianX_;
    std::vector<double> jacobian_;
    std::vector<int32_t> jacobianPivots_;
    std::vector<double> jacobianWork_;
    std::vector<int32_t> jacobianIwork_;
    SimulationData* sim_;
    std::vector<double> guessValues_;  // the buffer of InitialGuessIterator
    NonlinearSystemCounters counters_;
    // The kept Jacobian and its factors, and the Newton steps' work arrays.
    bool kept_ = false;
    bool keptFactorised_ = false;
    bool keptStale_ = false;
    std::vector<double> keptJacobian_;
    std::vector<double> keptFactors_;
    std::vector<int32_t> keptPivots_;
    std::vector<double> keptX_;
    std::vector<double> keptF_;
    std::vector<double> keptAt_;  // the iterate the kept Jacobian was formed at
    std::unique_ptr<SparseLU> sparseFactors_;
    uint64_t keptCount_ = 0;
    // A kept Jacobian is held (hold_kept_jacobian), and kept apart in
    // heldJacobian_ (otherwise the spare buffer that takes keptJacobian_'s
    // place when a held one is replaced).
    bool held_ = false;
    bool heldApart_ = false;
    std::vector<double> heldJacobian_;
    GuessSet guessSet_ = GuessSet::All;
    uint64_t discreteState_ = 0;
    uint64_t solutionState_ = 0;     // of the last solution accepted
    std::vector<double> tornStart_;  // n: where the torn solve in progress started
    std::unique_ptr<EventRecord> events_;  // with the event record on
    SolveLedger ledger_{*this, counters_};
};
