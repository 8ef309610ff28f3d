/*
 * Records which relations stay unsettled while an event is iterated, and lets a mixed block keep
 * discrete values that its own solution would at once switch back. For a block, applies either
 * confirms a hold made earlier at the same time or stores the start values, which take and
 * report_switched then work from. When take makes a hold, it lists the relations concerned in the
 * simulation's record, if there is one. heldRelationsComeBack reads that list and tests with one
 * short step ahead whether each held relation changes sign within the span, for which
 * relationHoldSpan gives a length.
 */
#include "runtime/equations/RelationHold.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/ModelSnapshot.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/TentativeEvaluations.h"

namespace {

// The share of the run's length (or of the current time) within which a
// held relation must come back.
constexpr double HOLD_SPAN = 1e-5;

// The loop runs over the size of a, so b must be at least as long. A NaN on either side counts as
// different.
bool sameValues(const std::vector<double>& a, const std::vector<double>& b) {
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The record of the event iteration in progress
// ---------------------------------------------------------------------------

void UnsettledRelations::clear() {
    held_.clear();
    unsettled_.clear();
    switched_.clear();
}

namespace {

// A relation with a zero crossing is matched by its index alone. Those without one share a
// negative index, so the name pointer has to tell them apart.
bool listed(const std::vector<UnsettledRelations::Relation>& relations, int zeroCrossing,
            const char* name) {
    for (const UnsettledRelations::Relation& e : relations)
        if (e.zeroCrossing == zeroCrossing && (zeroCrossing >= 0 || e.name == name)) return true;
    return false;
}

}  // namespace

void UnsettledRelations::hold(int zeroCrossing, const char* name) {
    if (listed(held_, zeroCrossing, name)) return;
    held_.push_back({zeroCrossing, name});
}

void UnsettledRelations::unsettled(int zeroCrossing, const char* name) {
    if (listed(unsettled_, zeroCrossing, name)) return;
    unsettled_.push_back({zeroCrossing, name});
}

void UnsettledRelations::switched(int zeroCrossing, const char* name) {
    if (listed(switched_, zeroCrossing, name)) return;
    switched_.push_back({zeroCrossing, name});
}

// A variable already recorded as switched is entered under that relation's zero crossing, so the
// switched relations must be reported first for this to find them. Otherwise it is entered by name
// with index -1.
void UnsettledRelations::unsettled_variable(const char* name) {
    for (const Relation& e : switched_)
        if (e.name != nullptr && name != nullptr && std::strcmp(e.name, name) == 0)
            return unsettled(e.zeroCrossing, e.name);
    unsettled(-1, name);
}

std::string UnsettledRelations::names(const std::vector<Relation>& relations) {
    std::string text;
    for (const Relation& e : relations) {
        if (!text.empty()) text += ", ";
        if (e.zeroCrossing >= 0)
            text += zero_crossing_description(e.zeroCrossing);
        else
            text += e.name != nullptr ? e.name : "?";
    }
    return text;
}

std::string UnsettledRelations::held_names() const {
    return names(held_);
}

std::string UnsettledRelations::unsettled_names() const {
    return names(unsettled_);
}

// ---------------------------------------------------------------------------
// A mixed block's hold
// ---------------------------------------------------------------------------

bool MixedEventHold::applies(const SimulationData* sim, size_t nContinuous, size_t nDiscrete,
                             const double* continuous, const double* discrete) {
    // A hold lasts only for later evaluations of the same event at exactly the same time. In all
    // other cases it is dropped and the values passed in become the start values for take.
    if (active_ && sim->inEventHandling && !sim->firstEvaluation && sim->time == time_)
        return true;
    active_ = false;
    startContinuous_.assign(continuous, continuous + nContinuous);
    startDiscrete_.assign(discrete, discrete + nDiscrete);
    return false;
}

int MixedEventHold::solve_held(double* continuous, double* discrete,
                               const MixedSolve& solve) const {
    // The discrete values are overwritten with the held ones before the solve, so the continuous
    // values are solved for with the relations as they were held.
    std::copy(held_.begin(), held_.end(), discrete);
    return solve(continuous, discrete, -1);
}

bool MixedEventHold::take(SimulationData* sim, double* continuous, double* discrete,
                          const MixedSolve& solve, const MixedUpdate& update,
                          const DiscreteRelations& relations) {
    if (!sim->inEventHandling) return false;
    continuous_ = startContinuous_;
    discrete_ = startDiscrete_;
    // The first update shows what the event switches at the start values. If nothing switches,
    // there is nothing to hold, and the caller's arrays stay as they were.
    update(continuous_.data(), discrete_.data());
    if (sameValues(discrete_, startDiscrete_)) return false;
    {
        TentativeEvaluations tentative;
        int result = -1;
        try {
            result = solve(continuous_.data(), discrete_.data(), -1);
        } catch (RecoverableSimulationException* e) {
            // The exception is thrown as a pointer and ends here, so it is deleted here. The
            // result stays -1 and takes the failure path below.
            delete e;
        }
        if (result != 0) {
            tentative.discard();
            return false;
        }
    }
    updated_ = discrete_;
    // Updating a copy at the new solution shows which discrete values it would change again. For
    // example, with start values {0, 1} switched to {1, 1}, an update to {0, 1} moves the first
    // one back and is held, while {1, 0} is refused because the event never switched the second.
    update(continuous_.data(), updated_.data());
    bool moved = false;
    for (size_t j = 0; j < discrete_.size(); ++j) {
        if (updated_[j] == discrete_[j]) continue;
        // Only a value the event switched may move back, and only to what it
        // was before the event.
        if (discrete_[j] == startDiscrete_[j] || !(updated_[j] == startDiscrete_[j])) return false;
        moved = true;
    }
    // The caller's arrays are written only from here on, so every earlier return of false leaves
    // them unchanged.
    std::copy(continuous_.begin(), continuous_.end(), continuous);
    std::copy(discrete_.begin(), discrete_.end(), discrete);
    // The update confirms the solution, so it is taken without a hold.
    if (!moved) return true;
    held_ = discrete_;
    active_ = true;
    time_ = sim->time;
    UnsettledRelations* record = sim->unsettledRelations;
    for (size_t j = 0; j < discrete_.size() && record != nullptr; ++j)
        if (!(updated_[j] == discrete_[j]))
            record->hold(relations.zeroCrossing(j), relations.name(j));
    return true;
}

namespace {

// Adds to the event iteration's record (none outside one) each discrete
// value that differs between before and after.
void reportDiffering(SimulationData* sim, size_t nDiscrete, const double* before,
                     const double* after, const DiscreteRelations& relations,
                     void (UnsettledRelations::*add)(int, const char*)) {
    UnsettledRelations* record = sim->unsettledRelations;
    for (size_t j = 0; j < nDiscrete && record != nullptr; ++j)
        if (!(before[j] == after[j])) (record->*add)(relations.zeroCrossing(j), relations.name(j));
}

}  // namespace

void MixedEventHold::report_unsettled(SimulationData* sim, size_t nDiscrete, const double* before,
                                      const double* after, const DiscreteRelations& relations) {
    reportDiffering(sim, nDiscrete, before, after, relations, &UnsettledRelations::unsettled);
}

void MixedEventHold::report_switched(SimulationData* sim, const double* discrete,
                                     const DiscreteRelations& relations) const {
    // The start values stored by the last applies call that found no hold are the "before" side,
    // and their count sets how many entries discrete must have.
    reportDiffering(sim, startDiscrete_.size(), startDiscrete_.data(), discrete, relations,
                    &UnsettledRelations::switched);
}

// ---------------------------------------------------------------------------
// Whether the held relations come back
// ---------------------------------------------------------------------------

bool heldRelationsComeBack(SimulationData* sim, const UnsettledRelations& record, double span) {
    const std::vector<UnsettledRelations::Relation>& held = record.held();
    const int n = sim->nZeroCrossings;
    if (held.empty() || n <= 0) return false;
    // A relation without a valid zero crossing index has no value to test, so one such entry makes
    // the whole answer false.
    for (const UnsettledRelations::Relation& r : held)
        if (r.zeroCrossing < 0 || r.zeroCrossing >= n) return false;
    std::vector<double> here(static_cast<size_t>(n)), ahead(static_cast<size_t>(n));
    const double now = sim->time;
    bool evaluated = true;
    {
        const ModelSnapshot kept(sim, ModelSnapshot::EVALUATION);
        TentativeEvaluations tentative;
        sim->inEventHandling = 0;
        sim->discreteMode = 0;
        sim->firstEvaluation = 0;
        sim->zeroCrossingEvaluation = 0;
        try {
            std::vector<double> x = kept.states();
            double t = now;
            zero_crossing_function(&t, x.data(), here.data());
            // One explicit Euler step from the kept states along the kept derivatives. A crossing
            // function equal to a state of 1e-6 with slope -1 gives -9e-6 ahead for a span of
            // 1e-5, so it comes back.
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = kept.states()[i] + span * kept.derivatives()[i];
            t = now + span;
            zero_crossing_function(&t, x.data(), ahead.data());
        } catch (RecoverableSimulationException* e) {
            delete e;
            evaluated = false;
        }
        tentative.discard();
    }
    if (!evaluated) return false;
    for (const UnsettledRelations::Relation& r : held) {
        const double a = here[static_cast<size_t>(r.zeroCrossing)];
        const double b = ahead[static_cast<size_t>(r.zeroCrossing)];
        // The signs must be strictly opposite. A value of zero or NaN at either point counts as
        // not coming back, and one such relation decides for all.
        if (!((a > 0 && b < 0) || (a < 0 && b > 0))) return false;
    }
    return true;
}

double relationHoldSpan(const SimulationData* sim) {
    const NumericSettings* ns = sim->numericSettings;
    // A run from 0 to 10 gives a span of 1e-4. Without a usable stop time the current time sets
    // the scale, but at least 1, so the span never reaches zero: time 0.2 gives 1e-5 and time 500
    // gives 5e-3.
    if (ns != nullptr && ns->hasStopTime && ns->stopTime > ns->startTime)
        return HOLD_SPAN * (ns->stopTime - ns->startTime);
    return HOLD_SPAN * std::max(std::fabs(sim->time), 1.0);
}
