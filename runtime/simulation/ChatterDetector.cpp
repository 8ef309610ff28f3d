/*
 * Records the latest trigger times of each zero crossing in a ring and ends the run when one ring
 * fills within too short a span of simulated time. The check method passes each event to count and
 * throws a termination with a readable message if a crossing is returned.
 */
#include "runtime/simulation/ChatterDetector.h"

#include <cstdio>
#include <string>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/ZeroCrossings.h"

namespace {

size_t sizeOf(int n) {
    return n > 0 ? static_cast<size_t>(n) : 0;
}

bool triggered(int rootInfo) {
    return rootInfo == ROOT_UPWARD || rootInfo == ROOT_DOWNWARD ||
           rootInfo == ROOT_UNKNOWN_DIRECTION;
}

std::string chatterMessage(int index, const char* description, double first, double last) {
    // The buffer holds just numbers and fixed text; the description, whose length is unknown, is
    // joined through std::string.
    char span[224];
    std::snprintf(span, sizeof span,
                  "\" (no. %d) triggered %d times within %g s, from %.6g s to %.6g s (a run ends "
                  "when one triggers %d times within %g s): ",
                  index, ChatterDetector::kEvents, last - first, first, last,
                  ChatterDetector::kEvents, ChatterDetector::kSpan);
    return std::string("The zero crossing \"") + (description != nullptr ? description : "?") +
           span +
           "the relation switches back and forth faster than the integration can follow. A mode "
           "that fast comes from a parameter far out of its range, such as an inertia or a time "
           "constant close to 0 or a very large gain, in the part that the relation watches or in "
           "one that drives it.";
}

}  // namespace

ChatterDetector::ChatterDetector(int zeroCrossings)
    : times(sizeOf(zeroCrossings) * ChatterDetector::kEvents, 0.0),
      recorded(sizeOf(zeroCrossings), 0), next(sizeOf(zeroCrossings), 0) {}

int ChatterDetector::count(double t, const std::vector<int>& rootInfo) {
    int chattering = -1;
    const size_t n = rootInfo.size() < recorded.size() ? rootInfo.size() : recorded.size();
    for (size_t i = 0; i < n; ++i) {
        if (!triggered(rootInfo[i])) continue;
        // Each crossing owns kEvents neighbouring slots, so crossing 2 with next at 7 writes slot
        // 207. The loop goes on after a hit so that the other crossings triggered at this time are
        // recorded too.
        times[i * kEvents + static_cast<size_t>(next[i])] = t;
        next[i] = (next[i] + 1) % kEvents;
        if (recorded[i] < kEvents) recorded[i] += 1;
        // Once the ring is full, the next position holds the oldest event.
        if (chattering < 0 && recorded[i] == kEvents &&
            t - first_of_last(static_cast<int>(i)) <= kSpan)
            chattering = static_cast<int>(i);
    }
    return chattering;
}

double ChatterDetector::first_of_last(int i) const {
    const size_t at = static_cast<size_t>(i);
    // A ring that is not yet full starts at slot 0. In a full one, next is both the slot to
    // overwrite and the oldest event. For 100 events 1 ms apart that event lies 99 ms back, within
    // the 0.1 s limit; at 2 ms apart it lies 198 ms back.
    const size_t oldest = recorded[at] < kEvents ? 0 : static_cast<size_t>(next[at]);
    return times[at * kEvents + oldest];
}

void ChatterDetector::check(const SimulationData* sim, const std::vector<int>& rootInfo) {
    const int i = count(sim->time, rootInfo);
    if (i < 0) return;
    throw TerminateSimulationException(
        sim->time, chatterMessage(i, zero_crossing_description(i), first_of_last(i), sim->time),
        EXIT_EVENT_ITERATION);
}
