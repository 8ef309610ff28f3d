// Keeps exceptions of the model out of the C frames of a numerical library.
//
// A library callback runs the model inside CallbackTrap::run: a simulation
// exception is parked in the trap's SimulationErrorHolder, anything else as
// an exception_ptr, and run reports the failure so that the callback can
// return the library's failure status. Once something is parked, run calls
// nothing more. When the library has returned, the wrapper calls
// rethrow_if_any in its own frame.
#pragma once

#include <exception>

#include "Kernel/c_runtime/SimulationErrorHolder.h"

class CallbackTrap {
public:
    CallbackTrap() = default;
    CallbackTrap(const CallbackTrap&) = delete;
    CallbackTrap& operator=(const CallbackTrap&) = delete;

    // Runs call() unless something is parked already; false when call threw
    // or did not run.
    template <typename Call>
    bool run(Call&& call) {
        if (parked()) return false;
        try {
            call();
            return true;
        } catch (RecoverableSimulationException* e) {
            holder_.set_recoverable(e);
        } catch (const TerminateSimulationException& e) {
            holder_.set_irrecoverable(e);
        } catch (...) {
            other_ = std::current_exception();
        }
        return false;
    }

    bool parked() const { return !holder_.is_ok() || other_ != nullptr; }

    // Throws what was parked, if anything, and leaves the trap empty.
    void rethrow_if_any() {
        if (other_ != nullptr) {
            std::exception_ptr e = other_;
            other_ = nullptr;
            std::rethrow_exception(e);
        }
        if (!holder_.is_ok()) {
            // The holder hands a recoverable exception over when it throws
            // it; a termination is copied out before the holder is cleared.
            try {
                holder_.current->rethrow();
            } catch (...) {
                holder_.clear();
                throw;
            }
        }
    }

private:
    SimulationErrorHolder holder_;
    std::exception_ptr other_;
};
