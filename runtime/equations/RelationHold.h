// Relations that an event cannot settle at its instant.
//
// A relation whose switch changes the very quantity it tests (a load that
// feeds power and whose low-voltage characteristic raises its own injection
// by a step) can have no consistent value at the point where it crosses its
// threshold: switched, it lands back on the other side of the threshold;
// left as it was, it stays on the side that switches it. A mixed block then
// alternates between the two without end. Where the operand moves on across
// the band of that step in a small time, the sound answer is the value after
// the crossing, as a step of any method that is longer than that time gives
// it: the block takes the discrete values that its relations give at the
// point where the event was found (its first update from there) and holds
// them for the rest of the event's iteration; after the event the relation
// crosses its threshold again within that time and agrees with them. Where
// the operand does not come back within a short span along the solution,
// the model's equations have no consistent state there, and the event
// iteration fails naming the relations.
//
// The mixed blocks report the relations they hold, those that do not
// settle at all, and those they switch, by their zero crossings (the
// model's relation tables give their texts, zero_crossing_description), to
// the record of the event iteration in progress
// (SimulationData::unsettledRelations), which checks it at its end; the
// ones switched name the discrete variables that keep changing from pass
// to pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/equations/MixedSystem.h"

struct SimulationData;

// The relations of an event iteration that a mixed block holds against their
// own value, and those that did not settle.
class UnsettledRelations {
public:
    // A relation by its zero crossing, or by the name of what it switches.
    struct Relation {
        int zeroCrossing;
        const char* name;
    };

    void clear();
    // zeroCrossing: the relation's zero crossing, or -1 with the name of
    // what it switches.
    void hold(int zeroCrossing, const char* name);
    void unsettled(int zeroCrossing, const char* name);
    // A discrete value that a block switched in a pass, with its relation.
    void switched(int zeroCrossing, const char* name);
    // A discrete variable that kept changing from pass to pass: as the
    // relation a block switched it by, or by its own name.
    void unsettled_variable(const char* name);
    bool holds() const { return !held_.empty(); }
    bool any_unsettled() const { return !unsettled_.empty(); }
    const std::vector<Relation>& held() const { return held_; }
    // The relations' texts separated by ", ": the held ones or the unsettled
    // ones.
    std::string held_names() const;
    std::string unsettled_names() const;

private:
    static std::string names(const std::vector<Relation>& relations);
    std::vector<Relation> held_, unsettled_, switched_;
};

// The zero crossing of discrete value j of a block (-1: none) and the name
// of the discrete variable.
struct DiscreteRelations {
    int (*zeroCrossing)(size_t j);
    const char* (*name)(size_t j);
};

// The discrete values that one mixed block holds at an event, with the
// block's start values of its evaluation in progress. Its arrays are sized
// on first use.
class MixedEventHold {
public:
    // At an evaluation in discrete mode: whether the block holds its values
    // for this event (a later pass or the final evaluation of the event
    // iteration in which it took them); otherwise the hold is dropped and
    // the evaluation's start values kept.
    bool applies(const SimulationData* sim, size_t nContinuous, size_t nDiscrete,
                 const double* continuous, const double* discrete);
    // The held values into discrete, solved for continuous (a full solve).
    int solve_held(double* continuous, double* discrete, const MixedSolve& solve) const;

    // After the block's iteration did not settle, inside an event iteration:
    // the discrete values that the update gives at the start (the relations'
    // values at the point of the event), solved for. When they are
    // consistent, or their solution moves back exactly the relations they
    // switched (and only those), the block takes them with their solution:
    // true, the vectors hold them, and the moved-back relations are held.
    // Otherwise false and the vectors as they were; a failure of that solve
    // counts as false and is dropped.
    bool take(SimulationData* sim, double* continuous, double* discrete, const MixedSolve& solve,
              const MixedUpdate& update, const DiscreteRelations& relations);

    // The discrete values that the block's last update changed (before:
    // the values it used, after: the update's) as relations that do not
    // settle, to the event iteration's record (none outside one).
    static void report_unsettled(SimulationData* sim, size_t nDiscrete, const double* before,
                                 const double* after, const DiscreteRelations& relations);
    // The discrete values that differ from the evaluation's start values, as
    // relations switched in this pass, to the event iteration's record.
    void report_switched(SimulationData* sim, const double* discrete,
                         const DiscreteRelations& relations) const;

private:
    bool active_ = false;
    double time_ = 0;
    std::vector<double> held_, startContinuous_, startDiscrete_, continuous_, discrete_,
        updated_;
};

// Whether every relation that `record` holds crosses back to the side of its
// held value within `span` along the state derivatives: the model is
// evaluated at the current point and at the time `span` ahead, the states
// moved along their derivatives, outside event handling with the discrete
// values held; every value of the model is restored afterwards, and a failed
// evaluation counts as no. A relation without a zero crossing never does.
bool heldRelationsComeBack(SimulationData* sim, const UnsettledRelations& record, double span);

// The span within which a held relation must come back: a hundred-thousandth
// of the run's length (of the current time, at least 1, without a stop time).
double relationHoldSpan(const SimulationData* sim);
