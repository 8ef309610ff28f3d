// Parking of simulation errors across callbacks of numerical libraries.
//
// A callback catches what the model throws, parks it in a
// SimulationErrorHolder and reports failure to the library; when the library
// returns, the wrapper rethrows the parked error in its own frame.
#pragma once

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "Kernel/c_runtime/UserInterrupt.h"

// A parked error: none, recoverable or irrecoverable.
class SimulationError {
public:
    virtual ~SimulationError();
    [[noreturn]] virtual void rethrow() = 0;
    [[noreturn]] virtual void rethrow_recoverable() = 0;
    [[noreturn]] virtual void rethrow_irrecoverable() = 0;
    virtual void rethrow_if_any() = 0;
    virtual int kind() const = 0;  // 0 none, 1 recoverable, 2 irrecoverable
    virtual void log(const LoggerSink* sink) const = 0;
};

class SimulationErrorOK : public SimulationError {
public:
    [[noreturn]] void rethrow() override;
    [[noreturn]] void rethrow_recoverable() override;
    [[noreturn]] void rethrow_irrecoverable() override;
    void rethrow_if_any() override;
    int kind() const override;
    void log(const LoggerSink* sink) const override;
};

class SimulationErrorRecoverable : public SimulationError {
public:
    explicit SimulationErrorRecoverable(RecoverableSimulationException* exception);
    ~SimulationErrorRecoverable() override;
    SimulationErrorRecoverable(const SimulationErrorRecoverable&) = delete;
    SimulationErrorRecoverable& operator=(const SimulationErrorRecoverable&) = delete;

    // Throws the owned pointer and gives up ownership.
    [[noreturn]] void rethrow() override;
    [[noreturn]] void rethrow_recoverable() override;
    [[noreturn]] void rethrow_irrecoverable() override;
    void rethrow_if_any() override;
    int kind() const override;
    void log(const LoggerSink* sink) const override;

    RecoverableSimulationException* exception;  // owned; null once thrown
};

class SimulationErrorIrrecoverable : public SimulationError {
public:
    explicit SimulationErrorIrrecoverable(const TerminateSimulationException& exception);

    [[noreturn]] void rethrow() override;
    [[noreturn]] void rethrow_recoverable() override;
    [[noreturn]] void rethrow_irrecoverable() override;
    void rethrow_if_any() override;
    int kind() const override;
    void log(const LoggerSink* sink) const override;

    TerminateSimulationException exception;
};

class SimulationErrorHolder {
public:
    SimulationErrorHolder();
    ~SimulationErrorHolder();
    SimulationErrorHolder(const SimulationErrorHolder&) = delete;
    SimulationErrorHolder& operator=(const SimulationErrorHolder&) = delete;

    // Deletes a parked error; back to the no-error state.
    void clear();
    // Takes ownership. An irrecoverable error already parked wins: the
    // refusal is logged and the offered exception deleted.
    void set_recoverable(RecoverableSimulationException* exception);
    void set_irrecoverable(const TerminateSimulationException& exception);
    bool is_ok() const;
    bool is_recoverable() const;

    SimulationErrorOK ok;
    SimulationError* current;  // &ok, or a heap state owned by the holder
};

// The static holders, one per component that calls a numerical library:
// nonlinear systems, solvers and homotopy; DASSL; CVODES; LSODAR.
SimulationErrorHolder& nonlinearErrorHolder();
SimulationErrorHolder& dasslErrorHolder();
SimulationErrorHolder& cvodesErrorHolder();
SimulationErrorHolder& lsodarErrorHolder();

// An owning pointer to one recoverable exception.
class RecoverableExceptionPtr {
public:
    RecoverableExceptionPtr();
    ~RecoverableExceptionPtr();
    RecoverableExceptionPtr(const RecoverableExceptionPtr&) = delete;
    RecoverableExceptionPtr& operator=(const RecoverableExceptionPtr&) = delete;

    void clear();
    // Owns the new exception (null allowed); the old one is deleted unless it
    // is the same object.
    void reset(RecoverableSimulationException* exception);
    // Keeps the owned exception when there is one (deleting the offered one),
    // otherwise owns the offered one.
    void keep_first(RecoverableSimulationException* exception);
    // Hands the owned exception to the caller and leaves the pointer empty.
    RecoverableSimulationException* release();
    RecoverableSimulationException* get() const { return pointer; }
    bool empty() const { return pointer == nullptr; }

private:
    RecoverableSimulationException* pointer;
};

// Runs call() and parks what it throws in nonlinearErrorHolder: a
// RecoverableSimulationException with *status = -1, a termination with
// *status = -2. The trap then returns normally. A raised user interrupt is
// parked as a termination instead of the call, so that a long solve ends at
// its next residual.
template <typename Call, typename Status>
void trapIntoNonlinearHolder(Call call, Status* status) {
    try {
        checkUserInterrupt();
        call();
    } catch (RecoverableSimulationException* e) {
        nonlinearErrorHolder().set_recoverable(e);
        *status = -1;
    } catch (const TerminateSimulationException& e) {
        nonlinearErrorHolder().set_irrecoverable(e);
        *status = -2;
    }
}

// Calls function(first, second, status) inside the trap.
template <typename Function, typename A, typename B, typename Status>
void callResidualTrapped(Function function, A first, B second, Status* status) {
    trapIntoNonlinearHolder([&] { function(first, second, status); }, status);
}

// Calls function(userData, a, b, c, status) inside the trap.
template <typename Function, typename U, typename A, typename B, typename C, typename Status>
void callResidualTrapped5(Function function, U userData, A a, B b, C c, Status* status) {
    trapIntoNonlinearHolder([&] { function(userData, a, b, c, status); }, status);
}
