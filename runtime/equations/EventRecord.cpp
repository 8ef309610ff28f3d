#include "runtime/equations/EventRecord.h"

#include <algorithm>
#include <cmath>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/LinearSystemMemory.h"
#include "runtime/equations/NonlinearSystem.h"
#include "runtime/equations/RelativeDistance.h"
#include "runtime/equations/SparseLU.h"
#include "runtime/equations/TentativeEvaluations.h"
#include "runtime/equations/VectorNorm.h"

namespace {

// The equations an event changes: the residual components at its start above
// this part of the residual's norm there. Two events change the same
// equations when each one's change (its squared norm) lies on the equations
// the other changes but for the part CHANGE_ELSEWHERE.
constexpr double CHANGE_PART = 1e-3;
constexpr double CHANGE_ELSEWHERE = 1e-2;
// Two solutions of an event lie on the same root when they differ by at most
// this (relative, Euclidean norms).
constexpr double ROOT_DISTANCE = 1e-3;
// The Newton steps from a kept start, with Jacobians formed there and
// wherever a step does not contract: at most this many Jacobians and
// evaluations of steps.
constexpr size_t NEWTON_JACOBIANS = 4;
constexpr size_t NEWTON_EVALUATIONS = 24;

// Whether the change `a` lies on the equations the change `b` changes (see
// CHANGE_ELSEWHERE).
bool changesShare(const double* a, const double* b, size_t n) {
    double bNorm = 0, aNorm = 0, aOn = 0;
    for (size_t i = 0; i < n; ++i) {
        bNorm += b[i] * b[i];
        aNorm += a[i] * a[i];
    }
    const double part = CHANGE_PART * std::sqrt(bNorm);
    for (size_t i = 0; i < n; ++i) {
        if (std::fabs(b[i]) > part) aOn += a[i] * a[i];
    }
    return aNorm > 0 && aOn >= (1 - CHANGE_ELSEWHERE) * aNorm;
}

}  // namespace

EventRecord::EventRecord(NonlinearSystem& owner)
    : owner_(owner), n_(owner.size()), time_(std::nan("")) {
    for (std::vector<double>* v :
         {&start_, &change_, &returnStart_, &returnRoot_, &ownLast_, &work_})
        assignArray(*v, n_, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(recordStarts_, RECORDS * n_, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(recordChanges_, RECORDS * n_, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    assignArray(recordStates_, RECORDS, uint64_t(0), NONLINEAR_SYSTEM_ALLOCATION_FAILED);
}

EventRecord::~EventRecord() = default;

// ---------------------------------------------------------------------------
// Around a solve
// ---------------------------------------------------------------------------

void recordEvents(NonlinearSystem& system) {
    system.set_solve_aid(std::make_unique<EventRecord>(system));
}

FirstResidual EventRecord::before(const SolveMode& mode, NonlinearResidualFunction residual,
                                  bool keptSteps) {
    if (mode.initialising) {
        // An initialisation starts the record of events anew.
        recordCount_ = 0;
        time_ = std::nan("");
        return {};
    }
    if (!mode.event || !note_event_start() || residual == nullptr) return {};
    // What the event changed: the residual at its start, a solution of the
    // equations before it, with the equations of its first solve. The first
    // evaluation of that solve's kept steps is there; without them it is
    // evaluated on its own.
    if (keptSteps) return {change_.data(), &changeEvaluated_};
    evaluate_change(residual);
    return {};
}

int EventRecord::after(const SolveMode& mode, NonlinearResidualFunction residual, int r,
                       bool* changed) {
    // A full solve of an event that returns to earlier equations also
    // solves from the solution kept for them, after its own solve, which
    // ran as it would without it.
    if (!event_solve(mode) || residual == nullptr) return r;
    mode_ = mode;
    if (!returns()) return r;
    return settle_root(residual, r, changed);
}

void EventRecord::accepted(const SolveMode& mode) {
    if (event_solve(mode)) keep_start();
}

void EventRecord::keep_start() {
    const bool changes =
        state_ != State::Untested && state_ != State::Unchanged;  // the change was tested
    if (startKept_ || !changes) return;
    NonlinearSolverBase* solver = owner_.current_solver();
    for (size_t i = 0; i < n_; ++i) work_[i] = solver->get_value(i);
    if (withinRelativeDistance(start_.data(), work_.data(), work_.data(), n_, ROOT_DISTANCE))
        return;
    startKept_ = true;
    const size_t slot = recordCount_ % RECORDS;
    const auto at = static_cast<std::ptrdiff_t>(slot * n_);
    std::copy(start_.begin(), start_.end(), recordStarts_.begin() + at);
    std::copy(change_.begin(), change_.end(), recordChanges_.begin() + at);
    recordStates_[slot] = startState_;
    ++recordCount_;
}

// ---------------------------------------------------------------------------
// The event in progress
// ---------------------------------------------------------------------------

// Notes the start of the first solve at a new event time: true there.
bool EventRecord::note_event_start() {
    const double now = owner_.simulation_data()->time;
    if (now == time_) return false;
    time_ = now;
    state_ = State::Untested;
    startKept_ = false;
    std::copy(owner_.start_values(), owner_.start_values() + n_, start_.begin());
    startState_ = owner_.solution_state();
    return true;
}

bool EventRecord::evaluate_apart(NonlinearResidualFunction residual, const double* x) {
    TentativeEvaluations tentative;
    int n = static_cast<int>(n_);
    int status = 1;
    ++owner_.counters().residualEvaluations;
    trapIntoNonlinearHolder([&] { residual(&n, x, work_.data(), &status); }, &status);
    tentative.discard();
    return status >= 0;
}

void EventRecord::evaluate_change(NonlinearResidualFunction residual) {
    // Nothing that the evaluation parks or queues stays, and the solve
    // starts from its start values all the same.
    changeEvaluated_ = evaluate_apart(residual, start_.data());
    owner_.put_variables(owner_.start_values());
    std::copy(work_.begin(), work_.end(), change_.begin());
}

// Whether this full solve of an event also solves from a kept start; at the
// event's first, finds the record it returns to by what the event changed.
bool EventRecord::returns() {
    if (state_ == State::Untested) {
        const double change = euclideanNorm(change_.data(), n_);
        if (!changeEvaluated_ || !std::isfinite(change) || !(change > owner_.tolerance())) {
            state_ = State::Unchanged;
            return false;
        }
        state_ = State::Unmatched;
        // An event that leaves the discrete state as it was (a load's
        // characteristic switching where the two nearly agree) returns to
        // no earlier solution: its own solve follows the solution before it.
        const uint64_t now = owner_.discrete_state();
        if (now == startState_) return false;
        // The last event that changed the same equations from the discrete
        // state they are in now.
        const size_t records = std::min(recordCount_, RECORDS);
        for (size_t back = 0; back < records && state_ == State::Unmatched; ++back) {
            const size_t slot = (recordCount_ - 1 - back) % RECORDS;
            const size_t at = slot * n_;
            const double* earlier = recordChanges_.data() + at;
            if (recordStates_[slot] == now && changesShare(change_.data(), earlier, n_) &&
                changesShare(earlier, change_.data(), n_)) {
                state_ = State::Returns;
                returnState_ = recordStates_[slot];
                std::copy(recordStarts_.begin() + static_cast<std::ptrdiff_t>(at),
                          recordStarts_.begin() + static_cast<std::ptrdiff_t>(at + n_),
                          returnStart_.begin());
            }
        }
    }
    // The kept start solved these equations only in its own discrete state;
    // a solve that starts on the root it led to at this event stays on it
    // (that root was the one solved for); once no root was reached from it,
    // the event's own solves decide.
    if (state_ == State::Returns) return returnState_ == owner_.discrete_state();
    if (state_ != State::Solved || returnState_ != owner_.discrete_state()) return false;
    return !withinRelativeDistance(owner_.start_values(), returnRoot_.data(), returnRoot_.data(),
                                   n_, ROOT_DISTANCE);
}

// ---------------------------------------------------------------------------
// The solve from the kept start
// ---------------------------------------------------------------------------

NonlinearSystem& EventRecord::kept_start_system() {
    if (system_ == nullptr) system_ = NonlinearSystem::for_kept_start(owner_);
    system_->take_settings_for_kept_start(owner_);
    return *system_;
}

// Newton steps with fresh Jacobians from the kept start: true with their
// root in returnRoot_.
bool EventRecord::newton_steps_from_start(NonlinearResidualFunction residual) {
    if (owner_.sparse_factors() == nullptr) return false;
    NonlinearSystem& system = kept_start_system();
    if (factors_ == nullptr) {
        factors_ = sparseFactorsOf(*owner_.jacobian_coloring());
        assignArray(jacobian_, n_ * n_, 0.0, NONLINEAR_SYSTEM_ALLOCATION_FAILED);
    }
    std::copy(returnStart_.begin(), returnStart_.end(), returnRoot_.begin());
    // Its system's hybrid solver forms the Jacobians, and keeps none of them.
    const KeptJacobianSteps::FreshJacobians fresh{&system.hybrid_solver(), jacobian_.data(),
                                                  factors_.get(), NEWTON_JACOBIANS,
                                                  NEWTON_EVALUATIONS};
    size_t evaluations = 0;
    return owner_.kept_steps().newton_steps(residual, returnRoot_.data(), work_.data(), &fresh,
                                            &evaluations);
}

// The solve from the kept start in its own system: true with its root in
// returnRoot_.
bool EventRecord::solve_from_start(NonlinearResidualFunction residual) {
    ++owner_.counters().eventRecoveryFullSolves;
    NonlinearSystem& system = kept_start_system();
    owner_.put_variables(returnStart_.data());
    bool converged = false;
    try {
        // A full solve of the event, with the solvers' own limit.
        SolveMode full = mode_;
        full.limit = -1;
        converged = system.solve(owner_.simulation_data(), residual, owner_.tolerance(), full) ==
                    NONLINEAR_CONVERGED;
    } catch (RecoverableSimulationException* e) {
        delete e;
    }
    if (converged) owner_.get_variables(returnRoot_.data());
    return converged;
}

// After the event's own solve with result r: solves from the kept start and
// returns the result the solve ends with, the root reached from it put in
// place when it differs.
int EventRecord::settle_root(NonlinearResidualFunction residual, int r, bool* changed) {
    ++owner_.counters().eventRecoverySolves;
    // The residual wrote the point it was evaluated at last into the
    // iteration variables.
    owner_.get_variables(ownLast_.data());
    const bool converged = r == NONLINEAR_CONVERGED;
    NonlinearSolverBase* solver = owner_.current_solver();
    // Whether the event's own root is the one reached from the kept start.
    const auto sameRoot = [&] {
        if (!converged) return false;
        for (size_t i = 0; i < n_; ++i) work_[i] = solver->get_value(i);
        return withinRelativeDistance(work_.data(), returnRoot_.data(), returnRoot_.data(), n_,
                                      ROOT_DISTANCE);
    };
    bool same = false;
    bool reached = false;
    {
        // Nothing that these evaluations and the solves park or queue stays.
        TentativeEvaluations tentative;
        if (converged && newton_steps_from_start(residual)) reached = same = sameRoot();
        if (!same) {
            reached = solve_from_start(residual);
            same = reached && sameRoot();
        }
        tentative.discard();
    }
    // Where no root was reached, the torn loop's retries would fail so
    // again: the event's own solves decide from here on.
    state_ = reached ? State::Solved : State::Unsolved;
    SimulationData* sim = owner_.simulation_data();
    logMessage(sim->sink, LOG_VERBOSE, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim->time,
               "[%s:%zu] The event changes the equations an earlier event changed: solving "
               "from the solution before that one %s.",
               owner_.partition_name(), owner_.index(), reached ? "converged" : "failed");
    if (reached && !same) {
        // The root the equations return to: the solve goes on from it, with
        // the model's values computed there.
        int n = static_cast<int>(n_);
        int status = 1;
        ++owner_.counters().residualEvaluations;
        {
            TentativeEvaluations tentative;
            trapIntoNonlinearHolder(
                [&] { residual(&n, returnRoot_.data(), work_.data(), &status); }, &status);
            if (status < 0) tentative.discard();
        }
        if (status >= 0) {
            nonlinearErrorHolder().clear();
            for (size_t i = 0; i < n_; ++i) solver->set_value(i, returnRoot_[i]);
            ++owner_.counters().eventRecoveries;
            *changed = false;
            logMessage(sim->sink, LOG_NORMAL, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim->time,
                       "[%s:%zu] The event returns the equations to those of an earlier "
                       "solution: the run goes on from the root reached from it (%s from the "
                       "values before the event).",
                       owner_.partition_name(), owner_.index(),
                       converged ? "another root was reached" : "no root was reached");
            return NONLINEAR_CONVERGED;
        }
    }
    // The event's own result stands: the model's values are put back as its
    // solve left them.
    evaluate_apart(residual, ownLast_.data());
    owner_.put_variables(ownLast_.data());
    return r;
}
