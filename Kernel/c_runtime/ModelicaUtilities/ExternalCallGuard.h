// The guard around calls that may leave through the ModelicaUtilities error
// and termination functions (external code, imported-FMU checks).
//
// A guard is armed in one of two ways:
// - GRIDSIM_GUARDED_EXTERNAL_CALL(statement) sets the one process-wide jump
//   buffer; an error or termination raised while the statement runs jumps
//   back to it and the guard throws the matching exception. Use it only where
//   no C++ frame with a destructor lies between the guard and the raiser
//   (plain C external code).
// - ExternalCallExceptionGuard (a scope object) makes the raisers throw the
//   same exceptions directly, so C++ frames in between unwind normally.
// Without an armed guard a raiser ends the run with a TerminateSimulationException
// (code 30 for an error, the requested code for a termination) instead of
// jumping to an unset buffer.
//
// Outcomes by jump value: 2 TerminateSimulationException with the pending code
// and message; 3 ModelicaErrorSimulationException (by pointer) with the pending
// message; 4 FMIDiscardSimulationException (by pointer) with the pending
// names; any other value TerminateSimulationException code 101.
//
// Process-wide, simulation thread only; guards are not re-entrant across
// threads.
#ifndef GRIDSIM_KERNEL_C_RUNTIME_MODELICAUTILITIES_EXTERNALCALLGUARD_H
#define GRIDSIM_KERNEL_C_RUNTIME_MODELICAUTILITIES_EXTERNALCALLGUARD_H

#include <csetjmp>
#include <cstring>
#include <string>

enum class ExternalCallGuardMode : int { Unarmed = 0, LongJump = 1, Exceptions = 2 };

constexpr int kExternalJumpTerminate = 2;
constexpr int kExternalJumpError = 3;
constexpr int kExternalJumpDiscard = 4;

// Largest text a raiser keeps, terminator included.
constexpr size_t kExternalMessageBufferSize = 4096;

struct ExternalCallJumpState {
    std::jmp_buf buffer;
    ExternalCallGuardMode mode;
    std::string message;  // pending error or termination text
    int terminationCode;  // pending termination code
    const char* discardInstanceName;
    const char* discardFunctionName;
    const char* discardStatusText;
};

extern ExternalCallJumpState externalCallJump;

// Leaves the raiser with the outcome of jumpValue according to the guard in
// force (long jump, exception, or termination when unarmed). The pending
// fields must be set first.
[[noreturn]] void leaveExternalCall(int jumpValue);

// Throws the exception for a jump value that arrived at a guard; the pending
// message is moved out of the state.
[[noreturn]] void throwForExternalJump(int jumpValue);

// Records a discard reported by an imported FMU and leaves with value 4.
[[noreturn]] void raiseExternalDiscard(const char* instanceName, const char* functionName,
                                       const char* statusText);

// Puts back the mode and jump buffer that were in force before a guard.
inline void restoreExternalCallGuard(ExternalCallGuardMode mode, const std::jmp_buf buffer) {
    externalCallJump.mode = mode;
    std::memcpy(externalCallJump.buffer, buffer, sizeof(std::jmp_buf));
}

inline ExternalCallGuardMode currentExternalCallGuardMode() {
    return externalCallJump.mode;
}
inline void setExternalCallGuardMode(ExternalCallGuardMode mode) {
    externalCallJump.mode = mode;
}

// Arms the exception form for its scope and restores the previous mode.
class ExternalCallExceptionGuard {
public:
    ExternalCallExceptionGuard() : previous_(externalCallJump.mode) {
        externalCallJump.mode = ExternalCallGuardMode::Exceptions;
    }
    ~ExternalCallExceptionGuard() { externalCallJump.mode = previous_; }
    ExternalCallExceptionGuard(const ExternalCallExceptionGuard&) = delete;
    ExternalCallExceptionGuard& operator=(const ExternalCallExceptionGuard&) = delete;

private:
    ExternalCallGuardMode previous_;
};

// Runs statement with the jump buffer armed; a jump back restores the
// previous mode and buffer and throws the outcome. A C++ exception leaving
// the statement also restores them, so no buffer of a finished frame stays
// armed. Expands to a statement.
#define GRIDSIM_GUARDED_EXTERNAL_CALL(statement)                                                 \
    do {                                                                                         \
        const ExternalCallGuardMode gridsimPreviousGuardMode_ = externalCallJump.mode;           \
        std::jmp_buf gridsimPreviousBuffer_;                                                     \
        std::memcpy(gridsimPreviousBuffer_, externalCallJump.buffer, sizeof(std::jmp_buf));      \
        switch (setjmp(externalCallJump.buffer)) {                                               \
            case 0:                                                                              \
                externalCallJump.mode = ExternalCallGuardMode::LongJump;                         \
                try {                                                                            \
                    statement;                                                                   \
                } catch (...) {                                                                  \
                    restoreExternalCallGuard(gridsimPreviousGuardMode_, gridsimPreviousBuffer_); \
                    throw;                                                                       \
                }                                                                                \
                restoreExternalCallGuard(gridsimPreviousGuardMode_, gridsimPreviousBuffer_);     \
                break;                                                                           \
            case kExternalJumpTerminate:                                                         \
                restoreExternalCallGuard(gridsimPreviousGuardMode_, gridsimPreviousBuffer_);     \
                throwForExternalJump(kExternalJumpTerminate);                                    \
            case kExternalJumpError:                                                             \
                restoreExternalCallGuard(gridsimPreviousGuardMode_, gridsimPreviousBuffer_);     \
                throwForExternalJump(kExternalJumpError);                                        \
            case kExternalJumpDiscard:                                                           \
                restoreExternalCallGuard(gridsimPreviousGuardMode_, gridsimPreviousBuffer_);     \
                throwForExternalJump(kExternalJumpDiscard);                                      \
            default:                                                                             \
                restoreExternalCallGuard(gridsimPreviousGuardMode_, gridsimPreviousBuffer_);     \
                throwForExternalJump(-1);                                                        \
        }                                                                                        \
    } while (0)

#endif
