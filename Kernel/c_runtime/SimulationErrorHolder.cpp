/*
 * Keeps one simulation error per holder as a state object: the built-in no-error state, or a heap
 * object for a recoverable or an irrecoverable error. The setters swap the state, and rethrow and
 * log calls are answered by whichever object is current, so callers need no switch on the kind. A
 * rethrow does not reset the holder; clear() has to run before it reads as empty again. Asking a
 * state for a kind of error it does not hold throws a termination with EXIT_INTERNAL_ERROR.
 */
#include "Kernel/c_runtime/SimulationErrorHolder.h"

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/SimulationData.h"

// The local static is built on the first call, so other static initialisers may use the holder
// whatever their order.
SimulationErrorHolder& nonlinearErrorHolder() {
    static SimulationErrorHolder holder;
    return holder;
}

SimulationErrorHolder& dasslErrorHolder() {
    static SimulationErrorHolder holder;
    return holder;
}

SimulationErrorHolder& cvodesErrorHolder() {
    static SimulationErrorHolder holder;
    return holder;
}

SimulationErrorHolder& lsodarErrorHolder() {
    static SimulationErrorHolder holder;
    return holder;
}

namespace {

// Build the holders during static initialisation, before the entry function.
[[maybe_unused]] const bool holdersConstructed =
    (nonlinearErrorHolder(), dasslErrorHolder(), cvodesErrorHolder(), lsodarErrorHolder(), true);

// Thrown by value, without time or location. A handler for RecoverableSimulationException* does
// not catch it.
[[noreturn]] void internalError(const char* message) {
    throw TerminateSimulationException(message, EXIT_INTERNAL_ERROR);
}

}  // namespace

SimulationError::~SimulationError() = default;

// ---------------------------------------------------------------------------
// No error
// ---------------------------------------------------------------------------

void SimulationErrorOK::rethrow() {
    internalError("A simulation error appears to have been lost.");
}

void SimulationErrorOK::rethrow_recoverable() {
    internalError("A recoverable simulation error appears to have been lost.");
}

void SimulationErrorOK::rethrow_irrecoverable() {
    internalError("An irrecoverable simulation error appears to have been lost.");
}

// The one rethrow of this state that returns normally, so a wrapper can call it after a library
// return without first asking is_ok().
void SimulationErrorOK::rethrow_if_any() {}

int SimulationErrorOK::kind() const {
    return 0;
}

void SimulationErrorOK::log(const LoggerSink*) const {}

// ---------------------------------------------------------------------------
// Recoverable
// ---------------------------------------------------------------------------

SimulationErrorRecoverable::SimulationErrorRecoverable(RecoverableSimulationException* exception)
    : exception(exception) {}

SimulationErrorRecoverable::~SimulationErrorRecoverable() {
    delete exception;
}

void SimulationErrorRecoverable::rethrow() {
    RecoverableSimulationException* e = exception;
    // The pointer now belongs to whoever catches it, so the member is emptied before the throw;
    // otherwise the destructor would delete an object the handler still uses. This state stays
    // current: kind() still gives 1, and a second rethrow ends in internalError().
    exception = nullptr;
    if (e == nullptr) {
        // Already handed over by an earlier rethrow.
        internalError("A simulation error appears to have been lost.");
    }
    throw e;
}

void SimulationErrorRecoverable::rethrow_recoverable() {
    SimulationErrorRecoverable::rethrow();
}

void SimulationErrorRecoverable::rethrow_irrecoverable() {
    internalError("A recoverable simulation error has been detected, but has then treated as "
                  "irrecoverable.");
}

void SimulationErrorRecoverable::rethrow_if_any() {
    SimulationErrorRecoverable::rethrow();
}

int SimulationErrorRecoverable::kind() const {
    return 1;
}

void SimulationErrorRecoverable::log(const LoggerSink* sink) const {
    // Null after a rethrow, when nothing is left here to log.
    if (exception != nullptr) {
        exception->log(sink);
    }
}

// ---------------------------------------------------------------------------
// Irrecoverable
// ---------------------------------------------------------------------------

SimulationErrorIrrecoverable::SimulationErrorIrrecoverable(
    const TerminateSimulationException& exception)
    : exception(exception) {}

void SimulationErrorIrrecoverable::rethrow() {
    // Throws a copy, so the parked error stays complete and can be rethrown or logged again until
    // the holder is cleared.
    throw TerminateSimulationException(exception);
}

void SimulationErrorIrrecoverable::rethrow_recoverable() {
    internalError("An irrecoverable simulation error has been detected, but has then treated as "
                  "recoverable.");
}

void SimulationErrorIrrecoverable::rethrow_irrecoverable() {
    SimulationErrorIrrecoverable::rethrow();
}

void SimulationErrorIrrecoverable::rethrow_if_any() {
    SimulationErrorIrrecoverable::rethrow();
}

int SimulationErrorIrrecoverable::kind() const {
    return 2;
}

void SimulationErrorIrrecoverable::log(const LoggerSink* sink) const {
    exception.log(sink);
}

// ---------------------------------------------------------------------------
// Holder
// ---------------------------------------------------------------------------

SimulationErrorHolder::SimulationErrorHolder() : current(&ok) {}

SimulationErrorHolder::~SimulationErrorHolder() {
    clear();
}

void SimulationErrorHolder::clear() {
    // The no-error state is a member of the holder and must not reach delete.
    if (current != &ok) {
        delete current;
        current = &ok;
    }
}

void SimulationErrorHolder::set_recoverable(RecoverableSimulationException* exception) {
    // Kinds 0 and 1 are replaced, so among recoverable errors the latest one is kept.
    if (current->kind() == 2) {
        const double time = currentSimulationData != nullptr ? currentSimulationData->time : 0.0;
        printLog(LOG_ERROR, LOG_GENERAL, LOG_TIME, time,
                 "Refusing to replace irecoverable error with recoverable error.");
        delete exception;
        return;
    }
    clear();
    current = new SimulationErrorRecoverable(exception);
}

void SimulationErrorHolder::set_irrecoverable(const TerminateSimulationException& exception) {
    // Copied before clear(), because the argument may refer to the exception inside the very state
    // that clear() deletes.
    SimulationError* replacement = new SimulationErrorIrrecoverable(exception);
    clear();
    current = replacement;
}

bool SimulationErrorHolder::is_ok() const {
    return dynamic_cast<const SimulationErrorOK*>(current) != nullptr;
}

// Tells the type of the state, not whether its exception is still there: after a rethrow this
// stays true until clear().
bool SimulationErrorHolder::is_recoverable() const {
    return dynamic_cast<const SimulationErrorRecoverable*>(current) != nullptr;
}

// ---------------------------------------------------------------------------
// RecoverableExceptionPtr
// ---------------------------------------------------------------------------

RecoverableExceptionPtr::RecoverableExceptionPtr() : pointer(nullptr) {}

RecoverableExceptionPtr::~RecoverableExceptionPtr() {
    clear();
}

void RecoverableExceptionPtr::clear() {
    delete pointer;
    pointer = nullptr;
}

void RecoverableExceptionPtr::reset(RecoverableSimulationException* exception) {
    // Resetting to the pointer already owned must not delete it, since it is stored again below.
    if (exception != pointer) {
        delete pointer;
    }
    pointer = exception;
}

// Of a first A and a later B, A stays and B is deleted. Offering A again leaves it alone, and a
// null offer changes nothing.
void RecoverableExceptionPtr::keep_first(RecoverableSimulationException* exception) {
    if (pointer == nullptr) {
        pointer = exception;
    } else if (exception != pointer) {
        delete exception;
    }
}

// The member is emptied so that the destructor does not delete what the caller now owns, for
// example a pointer it is about to throw.
RecoverableSimulationException* RecoverableExceptionPtr::release() {
    RecoverableSimulationException* e = pointer;
    pointer = nullptr;
    return e;
}
