/*
 * Plans how far the integrator may run and watches what happens on the way. nextOutputPoint
 * derives a grid target from the time of the last output, then lets the time-event queue and the
 * stop time alter it; solverStopTime looks at the same shared queue to set the integrator's hard
 * limit. Due events have to be off the queue before nextOutputPoint runs, since it treats a
 * leftover one as fatal. Steady-state detection, the zero-crossing report and the string splitter
 * do not depend on this planning.
 */
#include "runtime/simulation/OutputPoints.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/TimeEvents.h"
#include "runtime/equations/ZeroCrossings.h"
#include "runtime/files/SimulationSettings.h"

double outputGridTolerance(double t, const SimulationSettings& settings) {
    return scaledTimeTolerance(std::fmax(std::fabs(t), std::fabs(settings.start)),
                               settings.comparisonEpsilon);
}

double nextOutputPoint(double t, double lastOutput, double* target, double* gridPoint,
                       const SimulationSettings& settings) {
    const double start = settings.start;
    const double interval = settings.stepSize;
    // The grid's points are start + k * interval, each computed from its index
    // k alone, and the tolerance follows the larger of the time and the start:
    // the rounding error of lastOutput - start grows with |start|, so that a
    // tolerance of the time alone took a point just written for one not yet
    // written (near-duplicate rows).
    const double c = outputGridTolerance(t, settings);
    // Adding c before the floor makes a last output that rounding left just below its grid point
    // count as that point. With start 0, interval 0.5 and a last output at 1.0 the floor gives 2,
    // so k is 3 and g is 1.5.
    const double k = std::floor((lastOutput - start + c) / interval) + 1.0;
    const double g = interval * k + start;
    *gridPoint = g;
    *target = g;
    // When t already stands on g, the target moves one interval on, so that the integrator is not
    // asked for a step of almost no length; *gridPoint keeps g. At t = 1.5 in the example above
    // the target becomes 2.0.
    if (t + c > g) *target = interval * (k + 1.0) + start;

    TimeEventQueue& queue = timeEventQueue();
    double first = 0.0;
    double last = 0.0;
    if (queue.pop_due(t, &first, &last)) {
        SimulationData* sim = currentSimulationData;
        logMessage(sim != nullptr ? sim->sink : nullptr, LOG_WARNING, LOG_EVENT, LOG_TIME, t,
                   "Missed time events were scheduled for: [%.17f, %.17f]", first, last);
        throw TerminateSimulationException(
            t, "Failed to process time event at or near the current time during event iteration.",
            EXIT_INTERNAL_ERROR);
    }

    double m = *target;
    if (!queue.empty()) {
        const double e = queue.next();
        // An event clearly before the grid target replaces it; one within c of it is merged by
        // taking the later time, which avoids a tiny extra step. *target keeps the grid point:
        // with a target of 2.0 and an event at 1.7 the function returns 1.7.
        if (m - c > e) {
            m = e;
        } else if (m + c >= e) {
            m = std::fmax(e, m);
        }
    }
    // A target past the stop time, or within c of it, becomes exactly the stop time, in *target as
    // well, so the last step is shorter when the interval does not divide the run.
    if (isStopTimeReached(settings) && m >= settings.stop - c) {
        m = settings.stop;
        *target = settings.stop;
    }
    return m;
}

double solverStopTime(const double*, const double* target, const SimulationSettings& settings) {
    const bool hasStop = isStopTimeReached(settings);
    TimeEventQueue& queue = timeEventQueue();
    if (!queue.empty()) {
        const double e = queue.next();
        // The later of the two is needed because nextOutputPoint can return a time slightly after
        // the event it merged with.
        if (!hasStop || settings.stop > e) return std::fmax(e, *target);
    }
    return hasStop ? settings.stop : DBL_MAX;
}

// The clamped member sizes the array, not the parameter; it is declared before thresholds and
// therefore initialised first. A missing or zero nominal leaves the plain tolerance, while a
// nominal of -200 with tolerance 1e-4 gives a threshold of 0.02.
SteadyStateDetector::SteadyStateDetector(double tolerance, int count, const double* nominal)
    : tolerance(tolerance), count(count > 0 ? count : 0), quietChecks(0),
      thresholds(new double[this->count > 0 ? this->count : 1]) {
    for (int i = 0; i < this->count; ++i) {
        thresholds[i] = tolerance;
        // The nominal gives the magnitude: a negative one scales the threshold
        // like its absolute value (a negative threshold would never be met).
        if (nominal != nullptr && nominal[i] != 0.0)
            thresholds[i] = std::fabs(nominal[i]) * tolerance;
    }
}

SteadyStateDetector::~SteadyStateDetector() {
    delete[] thresholds;
}

bool SteadyStateDetector::check(const double* derivatives) {
    for (int i = 0; i < count; ++i) {
        if (std::fabs(derivatives[i]) > thresholds[i]) {
            quietChecks = 0;
            return false;
        }
    }
    quietChecks += 1;
    return quietChecks > 3;
}

void reportZeroCrossings(SimulationData* sim, const int* rootInfo) {
    if (getVerbosity(LOG_EVENT) < LOG_VERBOSE) return;
    bool first = true;
    for (int i = 0; i < sim->nZeroCrossings; ++i) {
        const char* direction = nullptr;
        switch (rootInfo[i]) {
            case ROOT_UPWARD: direction = "upward"; break;
            case ROOT_DOWNWARD: direction = "downward"; break;
            case ROOT_UNKNOWN_DIRECTION: direction = "unspecified"; break;
            default: continue;
        }
        // The heading waits for the first triggered crossing, so a call without one logs nothing.
        if (first) {
            logMessage(sim->sink, LOG_VERBOSE, LOG_EVENT, LOG_TIME, sim->time,
                       "Zero crossings triggered:");
            first = false;
        }
        char hysteresis[128] = "";
        if (getVerbosity(LOG_EVENT) >= LOG_DEBUG && sim->zeroCrossingValues != nullptr)
            std::snprintf(hysteresis, sizeof hysteresis, " [hysteresis = %.17e]",
                          sim->zeroCrossingValues[i]);
        logMessage(sim->sink, LOG_VERBOSE, LOG_EVENT, LOG_STARRED_TIME, sim->time,
                   "%s (no. %d, %s)%s", zero_crossing_description(i), i, direction, hysteresis);
    }
}

std::vector<std::string> splitString(const std::string& text, const std::string& delimiters) {
    std::vector<std::string> fields;
    // Empty text gives no field at all, while "a,,b" cut at "," gives "a", "" and "b", and a
    // trailing delimiter adds an empty last field.
    if (text.empty()) return fields;
    std::string::size_type begin = 0;
    while (true) {
        const std::string::size_type end = text.find_first_of(delimiters, begin);
        if (end == std::string::npos) {
            fields.push_back(text.substr(begin));
            break;
        }
        fields.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return fields;
}
