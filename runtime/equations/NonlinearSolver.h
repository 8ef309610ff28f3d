// The two interchangeable solvers of a NonlinearSystem: Powell's hybrid
// method of MINPACK and KINSOL of SUNDIALS. Both try the system's sequence of
// initial guesses with several settings each and map their library's status
// to the common result codes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class NonlinearSystem;
class JacobianColoring;

// What the solvers of one NonlinearSystem did, counted over its lifetime (or
// since the last reset_counters).
struct NonlinearSystemCounters {
    unsigned long long solves = 0;               // calls of solve and solve_analytic
    unsigned long long residualEvaluations = 0;  // every call of the residual function
    unsigned long long jacobians = 0;            // Jacobians formed (any kind)
    unsigned long long jacobianEvaluations = 0;  // residual calls made for difference Jacobians
    unsigned long long solverSwitches = 0;       // changes of the current solver
    unsigned long long keptJacobianSolves = 0;  // solves ended by Newton steps with a kept Jacobian
    unsigned long long keptJacobianFallbacks = 0;  // such attempts left to the solvers
    unsigned long long keptFactorisations = 0;     // factorisations of a kept Jacobian
    // The torn solves' costs, as the system's ledger sees them.
    unsigned long long attemptsMade = 0;     // library calls of the solvers' attempt loops
    unsigned long long attemptsTaken = 0;    // attempts taken from the ledger's record instead
    unsigned long long exhaustedSolves = 0;  // solves that failed with "Exhausted."
    unsigned long long retries = 0;          // solves of the torn loop after its first
    // Torn solves given up since their converged retries went from root to
    // root, and failed solves of the initialisation given up without a
    // retry (SolveLedger: root to root, a failed initial solve).
    unsigned long long stalledTornSolves = 0;
    unsigned long long failedInitialSolvesGivenUp = 0;
    // Torn solves that root to root or the retry bound would have given up,
    // ended since their converged retries settled within the tolerance on
    // the solution's scale (SolveLedger: settled).
    unsigned long long settledTornSolves = 0;
    // Converged iterates of the hybrid method refused for their residual, in
    // the attempts made (one taken from the ledger's record is not counted
    // again).
    unsigned long long refusedResiduals = 0;
    // Events whose equations returned to those of a kept solution: the
    // solves from it, those of them made by the solvers (the Newton steps
    // with the kept Jacobian did not reach the event's own root), and those
    // whose root the run went on from.
    unsigned long long eventRecoverySolves = 0;
    unsigned long long eventRecoveryFullSolves = 0;
    unsigned long long eventRecoveries = 0;
};

// Residual function in the MINPACK hybrd form: computes f(x); a negative
// status on return reports failure.
typedef void (*NonlinearResidualFunction)(int* n, const double* x, double* f, int* status);
// Jacobian-capable residual function in the hybrj form: mode 1 computes f,
// mode 2 the n x n Jacobian (column-major, leading dimension n; ldjac may be
// null). A negative mode on return reports failure.
typedef void (*NonlinearJacobianFunction)(int* n, const double* x, double* f, double* jacobian,
                                          int* ldjac, int* mode);

// Where a caller takes the residual of the first evaluation of a solve's
// Newton steps: its n values and whether it succeeded; nothing is taken
// where `values` is null.
struct FirstResidual {
    double* values = nullptr;
    bool* evaluated = nullptr;
};

// Result codes of the solvers and of NonlinearSystem::solve.
enum NonlinearResult : int {
    NONLINEAR_CONVERGED = 0,
    NONLINEAR_LIMIT_REACHED = 1,
    NONLINEAR_STUCK = 2,
    NONLINEAR_CALLBACK_FAILED = 3,
    NONLINEAR_SINGULAR = 4
};

// Limit value that selects the solver's own default.
constexpr size_t NONLINEAR_DEFAULT_LIMIT = static_cast<size_t>(-1);

class NonlinearSolverBase {
public:
    explicit NonlinearSolverBase(NonlinearSystem* owner) : owner(owner) {}
    virtual ~NonlinearSolverBase() = default;
    NonlinearSolverBase(const NonlinearSolverBase&) = delete;
    NonlinearSolverBase& operator=(const NonlinearSolverBase&) = delete;

    virtual void setup() = 0;
    virtual void set_nominal_values(const double* nominals) = 0;
    virtual void set_bounds(const double* min, const double* max) = 0;
    virtual void set_value(size_t i, double x) = 0;
    virtual double get_value(size_t i) const = 0;
    virtual int solve_analytic(NonlinearJacobianFunction function, size_t limit, bool* changed) = 0;
    virtual int solve_numeric(NonlinearResidualFunction function, size_t limit, bool* changed) = 0;

    // After an attempt made with `setting`: the last setting after it whose
    // attempt from the same start is the same one, as far as the solver can
    // tell (`setting` itself where it cannot).
    virtual size_t same_attempt_through(size_t setting) const { return setting; }
    // The residual evaluation an attempt of a numeric solve ended with (the
    // model's values are those it left): its point (n values) and the status
    // it was called with; null for an analytic solve's attempt.
    const double* last_evaluation() const { return lastKnown ? lastPoint.data() : nullptr; }
    int last_evaluation_status() const { return lastStatus; }
    // Evaluates the residual of the numeric solve in progress once more at
    // the point with the status, so that the model's values are those an
    // evaluation there leaves; a failure is parked as in the attempts.
    void evaluate_again(const double* point, int status);
    // Called by the residual callbacks of a numeric solve's attempts with
    // every evaluation they make.
    void note_evaluation(const double* point, int status) {
        std::copy(point, point + lastPoint.size(), lastPoint.begin());
        lastStatus = status;
        lastKnown = true;
    }

protected:
    // The buffers of the evaluations above, for n values.
    void size_evaluation_buffers(size_t n);
    // Each attempt starts with no evaluation known.
    void forget_last_evaluation() { lastKnown = false; }

    NonlinearSystem* owner;
    // The residual of the numeric solve in progress (null otherwise).
    NonlinearResidualFunction numericResidual = nullptr;

private:
    std::vector<double> lastPoint;
    int lastStatus = 0;
    bool lastKnown = false;
    std::vector<double> againPoint;
    std::vector<double> againResidual;
};

class HybridSolver : public NonlinearSolverBase {
public:
    explicit HybridSolver(NonlinearSystem* owner);
    ~HybridSolver() override;

    void setup() override;
    void set_nominal_values(const double* nominals) override;
    void set_bounds(const double*, const double*) override {}
    void set_value(size_t i, double value) override { x[i] = value; }
    double get_value(size_t i) const override { return x[i]; }
    int solve_analytic(NonlinearJacobianFunction function, size_t limit, bool* changed) override;
    int solve_numeric(NonlinearResidualFunction function, size_t limit, bool* changed) override;
    // The settings differ only in the factor of the step bound that the
    // method's first iteration starts with (the factor times the norm of the
    // scaled start, or the factor where that is 0); that iteration lowers the
    // bound to its first step where the step lies within it, the Gauss-Newton
    // step, and goes on alike from there. After a coloured attempt whose first
    // step lay within its bound, the later settings whose bounds hold that
    // step make the same attempt.
    size_t same_attempt_through(size_t setting) const override;

    // Maps a MINPACK info value to a result code (with its warnings).
    int check_status(int info);
    // Iterates that converged (info 1) with a residual norm above the
    // solve's tolerance are accepted with a warning up to this many times the
    // tolerance; beyond it they are no solution, and the attempt counts as
    // stuck. At a root of the model's networks the residual of converged
    // iterates lies within a few times the tolerance (5.3 at most over 1,540
    // runs of parameter studies, 150 inside a custom initialisation's
    // minimisation); where the method converged on a minimum of the residual
    // that is no root (a network cut in two), 2.2e5 times and more.
    static constexpr double DEFAULT_RESIDUAL_FACTOR = 1e4;
    void set_residual_factor(double factor) { residualFactor = factor; }
    double residual_factor() const { return residualFactor; }
    // The residual at the current iterate (one value per variable).
    double* residual() { return fvec.data(); }
    // With a colouring (not owned; null for none) the numeric solve forms
    // hybrd's own difference Jacobian from one evaluation per group and hands
    // it to hybrj, with hybrd's evaluation count: the same iterates, results
    // and failures as hybrd.
    void set_coloring(const JacobianColoring* coloring);
    // The difference Jacobian a numeric solve forms at x (f the residual
    // there) into the column-major n x n array: hybrd's own, by groups with a
    // colouring. Returns 2, or the negative status of a failed evaluation
    // (which then leaves its column of x perturbed, as hybrd does).
    int difference_jacobian(NonlinearResidualFunction function, double* x, const double* f,
                            double* jacobian);

private:
    int solve_coloured(NonlinearResidualFunction function, size_t limit, bool* changed);
    template <typename Call>
    int attempts(bool analytic, size_t limit, bool* changed, Call call);
    void log_attempt(bool analytic, size_t attempt, size_t guess, double factor) const;
    void log_pending_jacobian_warning() const;

    bool lackOfProgressWarned = false;
    size_t lackOfProgressWarnings = 0;
    bool residualWarned = false;
    size_t residualWarnings = 0;
    double residualFactor = DEFAULT_RESIDUAL_FACTOR;
    // MINPACK's arrays: n each, r n (n + 1) / 2, fjac n x n.
    std::vector<double> x;
    std::vector<double> fvec;
    std::vector<double> r;
    std::vector<double> qtf;
    std::vector<double> wa1;
    std::vector<double> wa2;
    std::vector<double> wa3;
    std::vector<double> wa4;
    std::vector<double> fjac;
    std::vector<double> diag;
    int mode = -1;  // -1 before setup, 1 after it, 2 with user scaling
    const JacobianColoring* coloring = nullptr;
    // Work arrays of the coloured Jacobian (n each): the residual at a
    // perturbed point and the unperturbed values of the perturbed columns.
    std::vector<double> perturbedResidual;
    std::vector<double> savedValues;
    // Of the last attempt made, when it was a coloured one: the norm of the
    // scaled start and an upper bound of the scaled length of its first step.
    bool firstStepKnown = false;
    double startNorm = 0;
    double firstStep = 0;
};

class KinsolSolver : public NonlinearSolverBase {
public:
    explicit KinsolSolver(NonlinearSystem* owner);
    ~KinsolSolver() override;

    void setup() override;
    void set_nominal_values(const double* nominals) override;
    void set_bounds(const double* min, const double* max) override;
    void set_value(size_t i, double value) override;
    double get_value(size_t i) const override;
    int solve_analytic(NonlinearJacobianFunction function, size_t limit, bool* changed) override;
    int solve_numeric(NonlinearResidualFunction function, size_t limit, bool* changed) override;

    // Maps a KINSol flag to a result code; library misuse ends the run.
    int check_status(int flag);
    // KINSOL's constraint on variable i: 0 none, 1 >= 0, 2 > 0, -1 <= 0, -2 < 0.
    double constraint(size_t i) const;
    // KINSOL's iterate (the values its residual callbacks receive); null
    // before setup.
    const double* iterate() const;
    // With a colouring (not owned; null for none) every difference Jacobian
    // KINSOL would form itself is formed from one evaluation per group with
    // KINSOL's own increments: the same Jacobian values bit for bit.
    void set_coloring(const JacobianColoring* coloring);
    // The difference quotients KINSOL forms at u (fu the residual there) into
    // the column-major n x n array: its own, by groups with a colouring.
    // Returns 0, or 1 for a failed or not finite evaluation (which then
    // leaves its component of u perturbed, as KINSOL does).
    int difference_jacobian(NonlinearResidualFunction function, double* u, const double* fu,
                            double* jacobian);

    // The SUNDIALS objects of the solver, known only to its implementation,
    // so that the users of a nonlinear system do not compile against SUNDIALS.
    struct Memory;

private:
    int attempts(bool analytic, size_t limit, bool* changed);
    void log_attempt(size_t attempt, int strategy) const;

    std::unique_ptr<Memory> m;
};
