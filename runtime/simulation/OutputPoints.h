// Small services of the simulation loop: the next integration target from the
// output grid and the time-event queue, the stop time handed to the
// integrator, steady-state detection and the report of triggered zero
// crossings.
#pragma once

#include <string>
#include <vector>

struct SimulationData;
struct SimulationSettings;

// The tolerance within which time t has reached a point of the output grid.
double outputGridTolerance(double t, const SimulationSettings& settings);

// The integration target after time t, given the time of the last buffered
// output row. *gridPoint receives the first grid point after the last output
// and *target the grid target. Throws (101) when a due time event is still
// queued.
double nextOutputPoint(double t, double lastOutput, double* target, double* gridPoint,
                       const SimulationSettings& settings);

// The time the integrator must not pass: the next queued time event or the
// stop time (the largest double without either).
double solverStopTime(const double* t, const double* target, const SimulationSettings& settings);

class SteadyStateDetector {
public:
    SteadyStateDetector(double tolerance, int count, const double* nominal);
    ~SteadyStateDetector();
    SteadyStateDetector(const SteadyStateDetector&) = delete;
    SteadyStateDetector& operator=(const SteadyStateDetector&) = delete;

    // True from the fourth consecutive check in which every |derivative| is
    // within its threshold.
    bool check(const double* derivatives);
    bool reached() const { return quietChecks > 3; }
    int quiet_checks() const { return quietChecks; }

private:
    double tolerance;
    int count;
    int quietChecks;
    double* thresholds;
};

// Logs the zero crossings that the root information marks as triggered
// (verbose, event).
void reportZeroCrossings(SimulationData* sim, const int* rootInfo);

// Cuts text at any of the delimiter characters; empty fields are kept.
std::vector<std::string> splitString(const std::string& text, const std::string& delimiters);
