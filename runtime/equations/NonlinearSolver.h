// The two interchangeable solvers of a nonlinear system: Powell's hybrid
// method of MINPACK and KINSOL of SUNDIALS. Each sees its system through
// NonlinearProblem, makes its attempts (several settings for each start) in
// the loop its caller gives it (AttemptLoop), and maps its library's status
// to the common result codes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/equations/NonlinearProblem.h"

class JacobianColoring;
class NonlinearSolverBase;

// One solver's attempts of a solve as the caller's loop makes them: its
// settings, and for each attempt its start and its library call.
class SolverAttempts {
public:
    explicit SolverAttempts(size_t settings) : settings(settings) {}
    // The settings the solver tries from every start.
    const size_t settings;
    // Puts the start of attempt `number` of the solve (from guess `guess`,
    // with setting `setting`) in the solver's iterate, and logs it; a null
    // start leaves the iterate where the attempt before left it.
    virtual void begin(const double* start, size_t guess, size_t setting, size_t number) = 0;
    // Makes the library call of an attempt; its result code.
    virtual int make(size_t setting) = 0;

protected:
    ~SolverAttempts() = default;
};

// The loop over the attempts of one solve, the caller's: for every start it
// takes, every setting of the solver, until one ends the loop; returns the
// result it ends with. The solver's part of it is given as `attempts`.
class AttemptLoop {
public:
    virtual int run(NonlinearSolverBase& solver, bool analytic, size_t limit,
                    SolverAttempts& attempts) = 0;

protected:
    ~AttemptLoop() = default;
};

class NonlinearSolverBase {
public:
    explicit NonlinearSolverBase(NonlinearProblem* problem) : problem(problem) {}
    virtual ~NonlinearSolverBase() = default;
    NonlinearSolverBase(const NonlinearSolverBase&) = delete;
    NonlinearSolverBase& operator=(const NonlinearSolverBase&) = delete;

    virtual void setup() = 0;
    virtual void set_nominal_values(const double* nominals) = 0;
    virtual void set_bounds(const double* min, const double* max) = 0;
    virtual void set_value(size_t i, double x) = 0;
    virtual double get_value(size_t i) const = 0;
    // The attempts of one solve, made in `loop`, with the evaluation limit
    // (NONLINEAR_DEFAULT_LIMIT: the library's own).
    virtual int solve_analytic(NonlinearJacobianFunction function, size_t limit,
                               AttemptLoop& loop) = 0;
    virtual int solve_numeric(NonlinearResidualFunction function, size_t limit,
                              AttemptLoop& loop) = 0;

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

    NonlinearProblem* problem;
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
    explicit HybridSolver(NonlinearProblem* problem);
    ~HybridSolver() override;

    void setup() override;
    void set_nominal_values(const double* nominals) override;
    void set_bounds(const double*, const double*) override {}
    void set_value(size_t i, double value) override { x[i] = value; }
    double get_value(size_t i) const override { return x[i]; }
    int solve_analytic(NonlinearJacobianFunction function, size_t limit,
                       AttemptLoop& loop) override;
    int solve_numeric(NonlinearResidualFunction function, size_t limit, AttemptLoop& loop) override;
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
    // stuck: at a root the residual lies within a few times the tolerance, at
    // a minimum of the residual that is no root orders of magnitude above it
    // (docs/network-solves.md has the network's figures).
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
    int solve_coloured(NonlinearResidualFunction function, size_t limit, AttemptLoop& loop);
    template <typename Call>
    int attempts(bool analytic, size_t limit, AttemptLoop& loop, Call call);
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
    explicit KinsolSolver(NonlinearProblem* problem);
    ~KinsolSolver() override;

    void setup() override;
    void set_nominal_values(const double* nominals) override;
    void set_bounds(const double* min, const double* max) override;
    void set_value(size_t i, double value) override;
    double get_value(size_t i) const override;
    int solve_analytic(NonlinearJacobianFunction function, size_t limit,
                       AttemptLoop& loop) override;
    int solve_numeric(NonlinearResidualFunction function, size_t limit, AttemptLoop& loop) override;

    // Maps a KINSol flag to a result code; library misuse ends the run.
    int check_status(int flag);
    // KINSOL's constraint on variable i: 0 none, 1 >= 0, 2 > 0, -1 <= 0, -2 < 0.
    double constraint(size_t i) const;
    // Text of a constraint value.
    static const char* constraint_name(double constraint);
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
    int attempts(bool analytic, size_t limit, AttemptLoop& loop);
    void log_attempt(size_t attempt, int strategy) const;

    std::unique_ptr<Memory> m;
};
