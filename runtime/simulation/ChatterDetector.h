// The simulation loop's watch over how often each zero crossing triggers.
//
// A relation that a mode far faster than the model is meant to show (an
// inertia or a time constant close to 0, or a very large gain, makes one)
// switches back and forth is followed by the variable-step integrators event
// by event: the run goes on at thousands of events per simulated second, for
// many minutes. The detector ends it once one zero crossing has triggered
// kEvents times within kSpan seconds of simulated time: a bound on the
// simulation's own progress, so a run's outcome does not depend on the
// machine. The bound lies well above the switching of sound runs (the
// figures: docs/accuracy.md).
#pragma once

#include <vector>

struct SimulationData;

class ChatterDetector {
public:
    static constexpr int kEvents = 100;
    static constexpr double kSpan = 0.1;

    explicit ChatterDetector(int zeroCrossings);

    // Counts the zero crossings that the root information marks as triggered
    // at time t. Returns the first of them that has now triggered kEvents
    // times within kSpan s, or -1.
    int count(double t, const std::vector<int>& rootInfo);

    // Time of the first of the last kEvents events of zero crossing i.
    double first_of_last(int i) const;

    // Ends the run with 48 when one zero crossing chattered at the event at
    // sim->time: the message names the relation, its events and their span.
    void check(const SimulationData* sim, const std::vector<int>& rootInfo);

private:
    // The last kEvents event times of each zero crossing, a ring each.
    std::vector<double> times;
    std::vector<int> recorded;  // events recorded per zero crossing, at most kEvents
    std::vector<int> next;      // ring position of the next event
};
