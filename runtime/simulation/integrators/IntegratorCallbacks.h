// Pieces shared by the variable-step integrators and the callbacks they hand
// to their numerical libraries: the parking of what a model evaluation
// throws (a callback never lets an exception pass through the library), and
// the end of a run by a failure of the integrator. The model point a
// callback evaluates at is guarded by ModelPointGuard (SimulationData.h).
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "Kernel/c_runtime/SimulationExceptions.h"

// What a guarded model evaluation left in the holder.
enum class ParkedError { None, Recoverable, Termination };

// Runs call() and parks what it throws in holder; a raised user interrupt
// is parked as a termination instead of the call.
template <typename Call>
ParkedError parkError(SimulationErrorHolder& holder, Call&& call) {
    try {
        checkUserInterrupt();
        call();
    } catch (RecoverableSimulationException* e) {
        holder.set_recoverable(e);
        return ParkedError::Recoverable;
    } catch (const TerminateSimulationException& e) {
        holder.set_irrecoverable(e);
        return ParkedError::Termination;
    }
    return ParkedError::None;
}

// Whether the n values are all finite numbers.
inline bool allFinite(const double* values, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

// Whether a call that used up its budget of steps took the integration from
// t0 to t by more than roundoff: a thousand units in the last place of the
// time. Less is no progress: an integrator creeps that way towards a point
// past which the model keeps failing, or cannot be integrated at any step
// size.
inline bool advancedInTime(double t0, double t) {
    return t - t0 > 1000.0 * DBL_EPSILON * std::max(std::fabs(t0), std::fabs(t));
}

// Ends the run with a failure of the integrator at the current time.
[[noreturn]] inline void failIntegration(const SimulationData* s, const std::string& message,
                                         int code) {
    throw TerminateSimulationException(s->time, message, code);
}
