// Pieces shared by the variable-step integrators and the callbacks they hand
// to their numerical libraries: the parking of what a model evaluation
// throws (a callback never lets an exception pass through the library), and
// the end of a run by a failure of the integrator. The model point a
// callback evaluates at is guarded by ModelPointGuard (SimulationData.h).
#pragma once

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

// Ends the run with a failure of the integrator at the current time.
[[noreturn]] inline void failIntegration(const SimulationData* s, const std::string& message,
                                         int code) {
    throw TerminateSimulationException(s->time, message, code);
}
