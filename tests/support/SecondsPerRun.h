// Wall time of one run of a benchmark body, averaged over as many runs as fit
// in at least `minSeconds`.
#pragma once

#include <chrono>

template <class Run>
double secondsPerRun(Run run, double minSeconds) {
    using clock = std::chrono::steady_clock;
    int reps = 0;
    const auto start = clock::now();
    double elapsed = 0.0;
    do {
        run();
        ++reps;
        elapsed = std::chrono::duration<double>(clock::now() - start).count();
    } while (elapsed < minSeconds);
    return elapsed / reps;
}
