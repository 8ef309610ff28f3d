// Real-time synchronisation of the simulation loop with the wall clock, the
// wall-clock samples behind the run's timings, and the user interrupt
// (Ctrl+C, or the server's stop and restart commands).
#pragma once

#include <cstdint>

#include "Kernel/c_runtime/UserInterrupt.h"

struct SimulationData;
struct SimulationSettings;

// A wall-clock reading with millisecond resolution.
struct WallClockSample {
    int32_t seconds;
    int32_t microseconds;
};

// Resolution of the wall clock used for synchronisation (seconds).
constexpr double realTimeResolution = 0.001;

void getWallClock(WallClockSample* sample);
// a - b in milliseconds.
double elapsedMilliseconds(const WallClockSample* a, const WallClockSample* b);

// Sets up the synchronisation state of one run; 12 (after logging) for an
// output mode or interval it cannot follow, else 0.
int initializeRealTimeSync(const SimulationSettings& settings, SimulationData* sim);
// The wall clock now corresponds to simulated time `time`.
void resetRealTimeBase(double time);
// Sleeps until the wall clock has caught up with sim->time / scale, or
// counts a missed deadline.
double waitForRealTime(SimulationData* sim, double scale);
// Reports missed deadlines and releases the synchronisation state.
void finishRealTimeSync(SimulationData* sim);
// Wall seconds since the real-time base plus the simulated time of the base.
double currentRealTime();

// Installs onUserInterrupt for SIGINT, SIGTERM and SIGHUP, and ignores
// SIGXFSZ (a write beyond a file-size limit then fails instead).
void installInterruptHandler();
// The handler of those signals: only raises userInterrupt (async-signal-safe).
void onUserInterrupt(int signal);
// When the user interrupt is raised: clears it, logs "User interrupted
// simulation." and returns true.
bool takeUserInterrupt(SimulationData* sim);
