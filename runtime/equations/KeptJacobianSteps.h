// Newton steps with a kept Jacobian: the last coloured difference Jacobian
// the hybrid solver formed, kept with its factors, and the steps a solve
// takes with it before it leaves the solve to the solvers. The steps with
// Jacobians formed afresh (an event record's) share the same loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/equations/NonlinearProblem.h"
#include "runtime/equations/SolveLedger.h"

class HybridSolver;
class JacobianColoring;
class NonlinearSolverBase;
class SparseLU;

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

// The kept Jacobian of one system and the Newton steps with it. A solve
// takes the steps from its start: it accepts the first evaluated iterate
// reached by a step whose own Newton step is below the tolerance relative to
// the iterate (Euclidean norms), or the start when its step is below a
// thousandth of that, and leaves the solve to the solvers, as if nothing had
// been tried, when an evaluation fails or is not finite, a step shrinks by
// less than half, or eight evaluations do not suffice. A solve whose steps
// took more than a given number of evaluations has the Jacobian formed anew
// at the next solve's start, and so has one whose solvers found a solution
// further than a thousandth (relative) from where the Jacobian was formed.
class KeptJacobianSteps {
public:
    // For `problem` (its size and tolerance), counting in `counters`;
    // `differences` forms a stale Jacobian anew.
    KeptJacobianSteps(NonlinearProblem& problem, NonlinearSystemCounters& counters,
                      HybridSolver& differences);
    ~KeptJacobianSteps();
    KeptJacobianSteps(const KeptJacobianSteps&) = delete;
    KeptJacobianSteps& operator=(const KeptJacobianSteps&) = delete;

    // The buffers for Jacobians of `pattern`, factored as sparse matrices of
    // it (SparseLU) or as dense ones.
    void set_up(const JacobianColoring& pattern, bool sparseFactors);
    // Keeps a Jacobian (column-major n x n) formed at `at`. With the sparse
    // factors the first one is factored at once, so that later
    // factorisations take its pivots and allocate nothing.
    void keep(const double* jacobian, const double* at);
    // Forgets the kept Jacobian: the solvers form a new one.
    void drop();
    bool kept() const { return kept_; }
    RecordedSystem::KeptJacobianState state() const;
    // Counts the Jacobians kept so far.
    uint64_t count() const { return count_; }
    const double* jacobian() const { return jacobian_.data(); }
    const double* formed_at() const { return at_.data(); }
    // The sparse factors of the kept Jacobians; null without them.
    const SparseLU* sparse_factors() const { return sparseFactors_.get(); }

    // Holds the kept Jacobian as it is now for a reader that may need it
    // after others were kept (SolutionLossWatch; one reader at a time). It
    // is kept apart when it is first replaced, by taking a spare buffer in
    // its place (no copy): held() is the held one, wherever it is, until
    // release() ends the hold.
    void hold() {
        held_ = true;
        heldApart_ = false;
    }
    void release() { held_ = false; }
    const double* held() const { return heldApart_ ? heldJacobian_.data() : jacobian_.data(); }

    // The start of solve(), which the caller puts there (n values); the
    // accepted iterate after it.
    double* iterate() { return x_.data(); }
    // The kept steps from iterate(): true with the accepted iterate there.
    // Steps that took more than `freshEvaluations` evaluations leave the
    // Jacobian to be formed anew at the next solve's start. What a failed
    // attempt parked and queued is dropped. `first` takes the residual of
    // the first evaluation.
    bool solve(NonlinearResidualFunction residual, size_t freshEvaluations,
               const FirstResidual& first);
    // After a solve that the solvers made, with the solution in `solver`: a
    // kept Jacobian formed far from it is formed anew at the next start.
    void judge(const NonlinearSolverBase& solver);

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

private:
    friend struct KeptJacobianStepsTestAccess;

    bool factorise();
    // Before the kept Jacobian is replaced: a held one is kept apart.
    void keep_held_apart();

    NonlinearProblem& problem_;
    NonlinearSystemCounters& counters_;
    HybridSolver& differences_;
    size_t n_;
    bool kept_ = false;
    bool factorised_ = false;
    bool stale_ = false;
    std::vector<double> jacobian_;
    std::vector<double> factors_;
    std::vector<int32_t> pivots_;
    std::vector<double> x_;
    std::vector<double> f_;
    std::vector<double> at_;  // the iterate the kept Jacobian was formed at
    std::unique_ptr<SparseLU> sparseFactors_;
    uint64_t count_ = 0;
    // A kept Jacobian is held (hold), and kept apart in heldJacobian_
    // (otherwise the spare buffer that takes jacobian_'s place when a held
    // one is replaced).
    bool held_ = false;
    bool heldApart_ = false;
    std::vector<double> heldJacobian_;
};
