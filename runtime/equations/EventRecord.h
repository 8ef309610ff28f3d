// The event record of a nonlinear system: the solutions it had before the
// events that changed its equations, and the solve from such a solution when
// an event returns the equations to those it solved.
//
// A solve of an event (in discrete mode, after the initialisation) starts
// from the solution before the event, a solution of the equations the event
// has just left; what the event changed shows in the residual there, with
// the equations of the event's first solve (the first evaluation of its kept
// steps is at that point; without them it is evaluated apart). An event
// whose change lies on the same equations as an earlier one's (each change,
// by its squared norm, on the components that carry more than a thousandth
// of the other's norm but for 1 %) and after which the equations are in the
// discrete state the solution before that earlier event solved
// (NonlinearSystem::set_discrete_state) returns them to what they were then:
// a fault is cleared, a switch closes again. Only an event that changes the
// discrete state returns: after one that leaves it as it was, the solution
// before the event is the system's last one in that state, later than any
// kept one, and a solve from a solution kept seconds before, with the values
// the equations read then, may reach any root of them (a load's switch that
// the state leaves out: docs/network-solves.md, "No return").
// An event that undoes a change made in another discrete state (a limiter's
// or a load's change made while a fault was on, undone after its clearing)
// does not: the solution kept for it solved other equations, and a solve
// from it may reach a root of another branch. The record keeps, for the
// last RECORDS events that changed the equations and moved the solution by
// more than a thousandth, the solution before the event, its discrete state
// and the change (buffers sized once).
//
// Every full solve of an event that returns so also solves from the kept
// solution, the system's own last point with these equations, unless it
// starts on the root that solve reached at this event already. It does so
// after the event's own solve, first by Newton steps with Jacobians formed
// from the kept solution on (at it and wherever a step does not contract,
// factored as sparse matrices of the kept Jacobians' pattern; none of it
// touches the system's kept Jacobian): where they reach the event's own root
// (within a thousandth) nothing more is done. Otherwise the solve from the
// kept solution goes through the guesses derived from it with both solvers,
// in a system of its own, so that the system's warnings, kept Jacobian and
// ledger stay as they were. What these solves park and queue is dropped.
// When both reach the same root (within a thousandth), the event's own solve
// stands, bit for bit (the residual is evaluated once more at the point that
// solve evaluated last, which its iteration variables hold, so that the
// values it computes are those it left); when they reach different roots, or
// only the second one converges, the solve ends on the root the solvers
// reached from the kept solution, the one the system returns to (the one
// reached from the values of the other equations may lie on another branch,
// a collapsed voltage); when the second one fails, the event's own result
// stands, and the event's later solves make no second one.
//
// The record is an aid around its system's solves (SolveAid): before a solve
// it notes an event's start, after it it settles on the root the equations
// return to, and once the solution is accepted it keeps the event's start.
// The system's owner gives the system its record (recordEvents).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/equations/NonlinearProblem.h"
#include "runtime/equations/SolveAid.h"
#include "runtime/equations/SolveMode.h"

class NonlinearSystem;
class SparseLU;

class EventRecord final : public SolveAid {
public:
    static constexpr size_t RECORDS = 8;

    // Where the event in progress stands: its change not yet tested; it
    // changes nothing (or its change could not be evaluated); it changes the
    // equations as no recorded event did; it returns to a record's equations
    // (returnStart); the solve from that start reached a root (returnRoot) or
    // reached none (the event's own solves decide from then on).
    enum class State { Untested, Unchanged, Unmatched, Returns, Solved, Unsolved };

    explicit EventRecord(NonlinearSystem& owner);
    ~EventRecord() override;
    EventRecord(const EventRecord&) = delete;
    EventRecord& operator=(const EventRecord&) = delete;

    // Before a solve: during the initialisation the record starts anew. At
    // the first solve of an event it notes the event's start; when the
    // solve's kept steps evaluate the event's residual first (`keptSteps`)
    // it returns where they put the change, otherwise it evaluates the
    // change apart (with `residual`, when given).
    FirstResidual before(const SolveMode& mode, NonlinearResidualFunction residual,
                         bool keptSteps) override;
    // After a full solve of an event with result r (the solution in the
    // owner's current solver): when the event returns to a record, solves
    // from its start and returns the result the solve ends with, the root
    // reached from the start put in place when it differs (changed is then
    // cleared); otherwise r.
    int after(const SolveMode& mode, NonlinearResidualFunction residual, int r,
              bool* changed) override;
    // After a full solve of an event whose solution was accepted: keeps the
    // event's start among the records when the solution moved away from it.
    void accepted(const SolveMode& mode) override;

    State state() const { return state_; }

private:
    // A full solve of an event after the initialisation: the solves that
    // take part in the record.
    static bool event_solve(const SolveMode& mode) {
        return mode.event && !mode.initialising && mode.kind == SolveKind::Full;
    }
    void keep_start();
    bool note_event_start();
    void evaluate_change(NonlinearResidualFunction residual);
    bool returns();
    int settle_root(NonlinearResidualFunction residual, int r, bool* changed);
    bool newton_steps_from_start(NonlinearResidualFunction residual);
    bool solve_from_start(NonlinearResidualFunction residual);
    NonlinearSystem& kept_start_system();
    bool evaluate_apart(NonlinearResidualFunction residual, const double* x);

    NonlinearSystem& owner_;
    size_t n_;
    // The mode of the event's full solve in progress (after).
    SolveMode mode_;
    // The ring of records (recordCount_ % RECORDS): the solutions before the
    // events, their discrete states and the events' changes.
    std::vector<double> recordStarts_;    // RECORDS * n
    std::vector<double> recordChanges_;   // RECORDS * n
    std::vector<uint64_t> recordStates_;  // RECORDS
    size_t recordCount_ = 0;
    // The event in progress: its time, state, start (with its discrete
    // state), change, and whether its start was kept among the records.
    double time_;
    State state_ = State::Untested;
    bool startKept_ = false;
    std::vector<double> start_;
    uint64_t startState_ = 0;
    std::vector<double> change_;
    bool changeEvaluated_ = false;
    // The record's start it returns to, with its discrete state, and the
    // root reached from it.
    std::vector<double> returnStart_;
    uint64_t returnState_ = 0;
    std::vector<double> returnRoot_;
    // Where the event's own solve evaluated last, and the work values.
    std::vector<double> ownLast_;
    std::vector<double> work_;
    // The solve from the kept start: Newton steps with Jacobians of their
    // own (formed by its system's hybrid solver), then its system.
    std::vector<double> jacobian_;  // n x n
    std::unique_ptr<SparseLU> factors_;
    std::unique_ptr<NonlinearSystem> system_;
};

// Gives `system` an event record of its own, the aid around its solves.
void recordEvents(NonlinearSystem& system);
