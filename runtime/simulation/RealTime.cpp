#include "runtime/simulation/RealTime.h"

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/Platform.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/files/SimulationSettings.h"

namespace {

// The longest sleep of the real-time wait between two looks at the user
// interrupt (milliseconds).
constexpr uint32_t kInterruptSlice = 50;

struct RealTimeState {
    std::unique_ptr<WallClockSample> base;
    double baseTime = 0.0;
    int32_t missed = 0;
    int32_t deadlines = 0;
    double averageOvershoot = 0.0;
    double interval = 0.0;
};

RealTimeState& state() {
    static RealTimeState s;
    return s;
}

double elapsedSecondsSinceBase() {
    RealTimeState& s = state();
    if (!s.base) return 0.0;
    WallClockSample now;
    getWallClock(&now);
    return elapsedMilliseconds(&now, s.base.get()) * 0.001;
}

}  // namespace

void getWallClock(WallClockSample* sample) {
    const uint32_t ms = currentTickCount();
    sample->seconds = static_cast<int32_t>(ms / 1000);
    sample->microseconds = static_cast<int32_t>((ms % 1000) * 1000);
}

double elapsedMilliseconds(const WallClockSample* a, const WallClockSample* b) {
    return (a->microseconds - b->microseconds) * 0.001 +
           (static_cast<double>(a->seconds) - b->seconds) * 1000.0;
}

int initializeRealTimeSync(const SimulationSettings& settings, SimulationData* sim) {
    RealTimeState& s = state();
    s.base.reset(new WallClockSample);
    getWallClock(s.base.get());
    s.baseTime = settings.start;
    s.missed = 0;
    s.deadlines = 0;
    s.averageOvershoot = 0.0;
    s.interval = settings.stepSize;
    if (!settings.syncWithRealTime) return EXIT_OK;
    const LoggerSink* sink = sim != nullptr ? sim->sink : nullptr;
    const double time = sim != nullptr ? sim->time : 0.0;
    if (settings.outputAllSteps) {
        logMessage(sink, LOG_ERROR, LOG_GENERAL, LOG_STARRED_TIME, time,
                   "Real time synchronization is not available in Automatic output mode.");
        return EXIT_INVALID_SETTINGS;
    }
    // Simulated seconds per wall-clock second: a scale that is not above 0
    // (NaN included) gives no pace to keep.
    if (!(settings.syncWithRealTimeScale > 0.0)) {
        LogStream(sink, LOG_ERROR, LOG_GENERAL, LOG_STARRED_TIME, time)
            << "The real-time scale (" << settings.syncWithRealTimeScale
            << ") must be greater than 0 to synchronize with real time.";
        return EXIT_INVALID_SETTINGS;
    }
    if (realTimeResolution > s.interval) {
        LogStream(sink, LOG_ERROR, LOG_GENERAL, LOG_STARRED_TIME, time)
            << "The selected interval length (" << s.interval
            << ") is lower the the system real time clock resolution (" << realTimeResolution
            << "), select an interval length that is > " << realTimeResolution
            << " to use synchronize with real time.";
        return EXIT_INVALID_SETTINGS;
    }
    return EXIT_OK;
}

void resetRealTimeBase(double time) {
    RealTimeState& s = state();
    if (!s.base) s.base.reset(new WallClockSample);
    s.baseTime = time;
    getWallClock(s.base.get());
}

double waitForRealTime(SimulationData* sim, double scale) {
    RealTimeState& s = state();
    const double time = sim->time;
    const double lag = time / scale - (elapsedSecondsSinceBase() + s.baseTime);
    double extra = 0.0;
    if (lag > 0.001) {
        // Sleeps in slices until the wall clock has caught up, so that a user
        // interrupt ends the wait within a slice (the run then stops at its
        // next output point); a lag beyond any sleep (a tiny scale) waits for
        // the interrupt.
        const double target = time / scale;
        for (;;) {
            if (userInterrupt.load() != 0) break;
            const double milliseconds = (target - (elapsedSecondsSinceBase() + s.baseTime)) / 0.001;
            if (!(milliseconds >= 1.0)) break;
            sleepMilliseconds(milliseconds < kInterruptSlice ? static_cast<uint32_t>(milliseconds)
                                                             : kInterruptSlice);
        }
    } else if (lag < -0.001) {
        s.missed += 1;
        s.averageOvershoot += (std::fabs(lag) - s.averageOvershoot) / s.missed;
        logMessage(sim->sink, LOG_VERBOSE, LOG_GENERAL, LOG_TIME, time + s.interval,
                   "Missed real-time deadline by %f ms.", std::fabs(lag) * 1000.0);
        extra = s.interval - lag;
    }
    s.deadlines += 1;
    return time + s.interval + extra;
}

void finishRealTimeSync(SimulationData* sim) {
    RealTimeState& s = state();
    if (s.missed > 0 && s.deadlines > 0) {
        LogStream(sim != nullptr ? sim->sink : nullptr, LOG_WARNING, LOG_GENERAL, LOG_STARRED_TIME,
                  sim != nullptr ? sim->time : 0.0)
            << "Real-time synchronization overshot " << s.missed * 100 / s.deadlines
            << "% of all deadlines with an average of " << s.averageOvershoot * 1000.0 << " ms.";
    }
    s.base.reset();
}

double currentRealTime() {
    return elapsedSecondsSinceBase() + state().baseTime;
}

void onUserInterrupt(int) {
    userInterrupt.store(1);
}

void installInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = onUserInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Ctrl+C, and the signals a job system, kill or a closed terminal send:
    // each stops the run at its next output point with the file closed.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    // Beyond a file-size limit a write fails with EFBIG and the result file's
    // error path runs, instead of the process being killed without a word.
    std::signal(SIGXFSZ, SIG_IGN);
}

bool takeUserInterrupt(SimulationData* sim) {
    if (userInterrupt.exchange(0) == 0) return false;
    logMessage(sim != nullptr ? sim->sink : nullptr, LOG_DEBUG, LOG_GENERAL, LOG_TIME,
               sim != nullptr ? sim->time : 0.0, "User interrupted simulation.");
    return true;
}
