// Pieces shared by the variable-step integrators and the callbacks they hand
// to their numerical libraries: the model point a callback evaluates at, the
// parking of what a model evaluation throws (a callback never lets an
// exception pass through the library), and the end of a run by a failure of
// the integrator.
#pragma once

#include <string>

#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "Kernel/c_runtime/SimulationExceptions.h"

// Remembers the model's state and derivative arrays and time, and puts them
// back when it goes out of scope.
class ModelPointGuard {
public:
    explicit ModelPointGuard(SimulationData* s)
        : s_(s), states_(s->states), derivatives_(s->statesDerivatives), time_(s->time) {}
    ~ModelPointGuard() {
        s_->states = states_;
        s_->statesDerivatives = derivatives_;
        s_->time = time_;
    }
    ModelPointGuard(const ModelPointGuard&) = delete;
    ModelPointGuard& operator=(const ModelPointGuard&) = delete;

private:
    SimulationData* s_;
    double* states_;
    double* derivatives_;
    double time_;
};

// What a guarded model evaluation left in the holder.
enum class ParkedError { None, Recoverable, Termination };

// Runs call() and parks what it throws in holder.
template <typename Call>
ParkedError parkError(SimulationErrorHolder& holder, Call&& call) {
    try {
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
