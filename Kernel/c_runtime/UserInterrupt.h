// The user interrupt: raised by the signal handler (Ctrl+C, SIGTERM, SIGHUP)
// and by the server's stop and restart commands. The simulation loop takes it
// at its next output point; the computations that can run long between two
// output points (every residual of an equation system, the integrators'
// model evaluations, the minimisations of the initialisation) look at it as
// well and end the run at once.
#pragma once

#include <atomic>

extern std::atomic<int> userInterrupt;

inline bool userInterruptRaised() {
    return userInterrupt.load(std::memory_order_relaxed) != 0;
}

// Ends the run for a raised interrupt: TerminateSimulationException with code
// 22 and no message. The flag stays raised, so that a caller that retries
// after a failure meets it again at its next look.
[[noreturn]] void throwUserInterrupt();

// The look: one relaxed load while no interrupt is raised.
inline void checkUserInterrupt() {
    if (__builtin_expect(userInterruptRaised(), 0)) throwUserInterrupt();
}

// Whether the exception in flight (inside a catch block) is the termination
// of a user interrupt, which the context lines of failures leave unsaid.
bool currentExceptionIsUserInterrupt();
