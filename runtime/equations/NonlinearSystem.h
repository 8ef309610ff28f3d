// One nonlinear equation system of the generated code. The generated code
// keeps one per system as a function-local static, sets the pointers to the
// iteration variables and the bounds on every call and solves it with a
// residual callback. A solve takes the kept-Jacobian steps where it may
// (KeptJacobianSteps), otherwise tries its current solver over a set of
// initial guesses (InitialGuesses) and falls back once to the other solver;
// then it accepts the solution and writes it back through the pointers. An
// aid given to the system (SolveAid: the event record) is called around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/equations/InitialGuesses.h"
#include "runtime/equations/KeptJacobianSteps.h"
#include "runtime/equations/NonlinearSolver.h"
#include "runtime/equations/SolveAid.h"
#include "runtime/equations/SolveLedger.h"
#include "runtime/equations/SolveMode.h"

struct SimulationData;
class RcondMonitor;
class SparseLU;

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
        bool repeatableResidual = false;
    };
    const Settings& settings() const { return settings_; }
    // A system for the solve from an event record's kept start: the owner's
    // equations and settings but for that solve's own rule (no kept
    // Jacobian, no changed guesses, no aid).
    static std::unique_ptr<NonlinearSystem> for_kept_start(const NonlinearSystem& owner);
    // Takes the owner's settings, variables and current simulation data anew
    // (before each solve from the kept start), with that rule.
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
    // solve outside the initialisation (a full one, and a probing one unless
    // the policy says otherwise: it then ends converged) first takes the kept
    // steps (KeptJacobianSteps) with the last coloured difference Jacobian
    // the hybrid solver formed, from the start values (at a new time moved
    // along the slope of the last solutions, InitialGuesses::moved_start).
    // The result lies within the tolerance of the solvers' own, not on it
    // bit for bit. Off by default.
    void set_jacobian_reuse(bool on);
    bool jacobian_reuse() const { return settings_.jacobianReuse; }
    // Called by the hybrid solver with every coloured difference Jacobian it
    // forms (column-major n x n) and the iterate it was formed at; kept when
    // reuse is on.
    void keep_jacobian(const double* jacobian, const double* at) override;
    // The sparse factors of the kept Jacobians; null without them.
    const SparseLU* sparse_factors() const { return kept_.sparse_factors(); }
    // The kept Jacobian and its steps.
    KeptJacobianSteps& kept_steps() { return kept_; }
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

    // Solves with finite-difference Jacobians, in the mode its caller gives
    // (solveModeOf): its limit (-1 the solvers' defaults; PROBING_LIMIT makes
    // a probing solve, SolveKind), and whether it belongs to an event or to
    // the initialisation.
    int solve(SimulationData* sim, NonlinearResidualFunction residual, double tolerance,
              const SolveMode& mode);
    // The same with a Jacobian-capable function and condition estimates.
    int solve_analytic(SimulationData* sim, NonlinearJacobianFunction function, double tolerance,
                       const SolveMode& mode);
    // The proximity test of the torn-system loop. When it rejects and
    // `move` is given, that receives how far the current values lie from
    // the start values by the ledger's two measures (IterateMove).
    bool accept_final_iterate(double tolerance, unsigned retries, IterateMove* move = nullptr);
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
    GuessSet guess_set() const { return guesses_.set(); }
    InitialGuesses& guesses() { return guesses_; }
    // With this on, a solve after the initialisation tries the changed
    // guesses too once both solvers failed from the others, again with the
    // one and then the other (between events with the changed-guess
    // warning). Off by default.
    void set_changed_guesses_after_initialisation(bool on) { settings_.changedGuessesLater = on; }
    bool changed_guesses_after_initialisation() const { return settings_.changedGuessesLater; }
    // The aid around the solves (the event record, recordEvents); none by
    // default.
    void set_solve_aid(std::unique_ptr<SolveAid> aid);
    SolveAid* solve_aid() const { return aid_.get(); }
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
    uint64_t kept_jacobian_count() const override { return kept_.count(); }
    const double* kept_jacobian() const override { return kept_.jacobian(); }
    const double* kept_jacobian_at() const override { return kept_.formed_at(); }
    // Holds the kept Jacobian for a reader that may need it after the system
    // has kept others (KeptJacobianSteps::hold).
    void hold_kept_jacobian() { kept_.hold(); }
    void release_kept_jacobian() { kept_.release(); }
    const double* held_kept_jacobian() const { return kept_.held(); }
    // The colouring, with reuse on (jacobian_reuse); null otherwise.
    const JacobianColoring* kept_jacobian_pattern() const override {
        return settings_.jacobianReuse ? settings_.coloring.get() : nullptr;
    }
    KeptJacobianState kept_jacobian_state() const override { return kept_.state(); }
    void write_solution();
    NonlinearSolverBase* switch_solver();
    void estimate_jacobian_condition(NonlinearJacobianFunction function);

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
    // "[partition:index] " of this system's messages.
    const char* partition_name() const;

private:
    template <typename Solve>
    int run(SimulationData* sim, double tolerance, const SolveMode& mode, bool analytic,
            Solve solve, NonlinearResidualFunction keptJacobianResidual = nullptr,
            NonlinearResidualFunction aidResidual = nullptr);
    // The kept steps from the start values (moved along the last solutions'
    // slope at another time); true with their iterate in the current solver.
    bool solve_by_kept_steps(NonlinearResidualFunction residual, const SolveMode& mode,
                             const FirstResidual& first);
    // Puts the colouring of the settings (coloured or not) into the solvers.
    void apply_coloring();
    // Takes the solution in the current solver (changed: reached from a
    // changed guess, which between events warns).
    void accept_solution(bool changed, const SolveMode& mode);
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
    InitialGuesses guesses_;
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
    NonlinearSystemCounters counters_;
    KeptJacobianSteps kept_{*this, counters_, hybridSolver_};
    uint64_t discreteState_ = 0;
    uint64_t solutionState_ = 0;     // of the last solution accepted
    std::vector<double> tornStart_;  // n: where the torn solve in progress started
    std::unique_ptr<SolveAid> aid_;
    SolveLedger ledger_{*this, counters_};
};
