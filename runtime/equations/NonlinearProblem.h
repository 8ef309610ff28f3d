// What a nonlinear solve and its solvers share: the residual functions, the
// result codes, the kind of a solve, the counters of a system's solvers and
// the system as a solver sees it (NonlinearProblem).
#pragma once

#include <cstddef>
#include <cstdint>

struct SimulationData;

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

// Whether a result is a failure of the solvers (stuck, a failed callback, a
// singular system): neither converged nor at the iteration limit.
constexpr bool failedResult(int result) {
    return result >= NONLINEAR_STUCK && result <= NONLINEAR_SINGULAR;
}

// The kind of a solve, by the limit its caller gives it. A limit of one
// iteration (PROBING_LIMIT, the mixed block's discrete iteration) probes:
// reaching the limit counts as success, the torn loop does not retry it, its
// ledger records nothing, the watch skips it and an event does not settle
// on it. Any other limit (-1: the solvers' own) makes a full solve.
enum class SolveKind { Full, Probe };
constexpr int64_t PROBING_LIMIT = 1;
constexpr SolveKind solveKindOf(int64_t limit) {
    return limit == PROBING_LIMIT ? SolveKind::Probe : SolveKind::Full;
}

// A system of equations as its solvers see it: its size and place in the
// model, the simulation and tolerance of the solve in progress, the counters
// the solvers add to and the hook that keeps the difference Jacobians they
// form. The residual, the bounds and the nominal values reach the solvers
// through their own calls; the starts of their attempts through the
// caller's attempt loop (AttemptLoop).
class NonlinearProblem {
public:
    virtual size_t size() const = 0;
    virtual int32_t partition() const = 0;
    virtual size_t index() const = 0;
    virtual SimulationData* simulation_data() const = 0;
    // The tolerance of the solve in progress.
    virtual double tolerance() const = 0;
    virtual NonlinearSystemCounters& counters() = 0;
    // Takes every coloured difference Jacobian the hybrid solver forms
    // (column-major n x n) with the iterate it was formed at.
    virtual void keep_jacobian(const double* jacobian, const double* at) = 0;

protected:
    ~NonlinearProblem() = default;
};
