#include "Kernel/c_runtime/ModelicaUtilities/ModelicaUtilities.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/ModelicaUtilities/ExternalCallGuard.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"

ExternalCallJumpState externalCallJump = {};

namespace {

// Where the string allocation failures say they arose.
const char* const kUtilitiesSourcePath = "Kernel/c_runtime/ModelicaUtilities";
constexpr int kAllocateStringLine = 186;
constexpr int kDuplicateStringLine = 220;

double currentTime() {
    SimulationData* sim = currentSimulationData;
    return sim != nullptr ? sim->time : 0.0;
}

// Formats into a 4096-byte buffer (longer texts are cut) and makes the text
// the pending message.
void setPendingMessage(const char* format, va_list args) {
    char buffer[kExternalMessageBufferSize];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    externalCallJump.message.assign(buffer);
}

}  // namespace

void throwForExternalJump(int jumpValue) {
    std::string message = std::move(externalCallJump.message);
    externalCallJump.message.clear();
    switch (jumpValue) {
        case kExternalJumpTerminate:
            throw TerminateSimulationException(message, externalCallJump.terminationCode);
        case kExternalJumpError:
            throw static_cast<RecoverableSimulationException*>(
                new ModelicaErrorSimulationException(message));
        case kExternalJumpDiscard:
            throw static_cast<RecoverableSimulationException*>(new FMIDiscardSimulationException(
                externalCallJump.discardInstanceName, externalCallJump.discardFunctionName,
                externalCallJump.discardStatusText));
        default:
            throw TerminateSimulationException("Unexpected longjump value.", EXIT_INTERNAL_ERROR);
    }
}

void leaveExternalCall(int jumpValue) {
    switch (externalCallJump.mode) {
        case ExternalCallGuardMode::LongJump: std::longjmp(externalCallJump.buffer, jumpValue);
        case ExternalCallGuardMode::Exceptions: throwForExternalJump(jumpValue);
        case ExternalCallGuardMode::Unarmed: break;
    }
    // No guard is armed, so there is no buffer to return to: end the run with
    // the outcome stated as a termination.
    std::string message = std::move(externalCallJump.message);
    externalCallJump.message.clear();
    switch (jumpValue) {
        case kExternalJumpTerminate:
            throw TerminateSimulationException(message, externalCallJump.terminationCode);
        case kExternalJumpError:
            throw TerminateSimulationException("ModelicaError: " + message, EXIT_ASSERTION);
        case kExternalJumpDiscard: {
            char buffer[kExternalMessageBufferSize];
            std::snprintf(buffer, sizeof buffer, "[FMU:%s] Function call %s returned status %s.",
                          externalCallJump.discardInstanceName,
                          externalCallJump.discardFunctionName, externalCallJump.discardStatusText);
            throw TerminateSimulationException(std::string(buffer), EXIT_FMU_DISCARD);
        }
        default:
            throw TerminateSimulationException("Unexpected longjump value.", EXIT_INTERNAL_ERROR);
    }
}

void raiseExternalDiscard(const char* instanceName, const char* functionName,
                          const char* statusText) {
    externalCallJump.discardInstanceName = instanceName;
    externalCallJump.discardFunctionName = functionName;
    externalCallJump.discardStatusText = statusText;
    leaveExternalCall(kExternalJumpDiscard);
}

extern "C" {

void ModelicaMessage(const char* string) {
    ModelicaFormatMessage("%s", string);
}

void ModelicaFormatMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ModelicaVFormatMessage(format, args);
    va_end(args);
}

void ModelicaVFormatMessage(const char* format, va_list args) {
    if (getVerbosity(LOG_MODELICA_MESSAGE) < LOG_NORMAL) return;
    writeLogPrefix(stdout, LOG_NORMAL, LOG_MODELICA_MESSAGE, LOG_TIME, currentTime());
    std::vfprintf(stdout, format, args);
    std::fflush(stdout);
}

void ModelicaWarning(const char* string) {
    ModelicaFormatWarning("%s", string);
}

void ModelicaFormatWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ModelicaVFormatWarning(format, args);
    va_end(args);
}

void ModelicaVFormatWarning(const char* format, va_list args) {
    std::fputs("[WARNING]: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fflush(stderr);
}

void ModelicaError(const char* string) {
    externalCallJump.message.assign(string != nullptr ? string : "");
    leaveExternalCall(kExternalJumpError);
}

void ModelicaFormatError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    setPendingMessage(format, args);
    va_end(args);
    leaveExternalCall(kExternalJumpError);
}

void ModelicaVFormatError(const char* format, va_list args) {
    setPendingMessage(format, args);
    leaveExternalCall(kExternalJumpError);
}

char* ModelicaAllocateStringWithErrorReturn(size_t length) {
    if (length == SIZE_MAX) return nullptr;  // length + 1 would wrap
    char* p = allocCharMemoryOrNull(length + 1);
    if (p != nullptr) p[length] = '\0';
    return p;
}

char* ModelicaAllocateString(size_t length) {
    char* p = ModelicaAllocateStringWithErrorReturn(length);
    if (p == nullptr)
        ModelicaFormatError("%s:%d: ModelicaAllocateString failed", kUtilitiesSourcePath,
                            kAllocateStringLine);
    return p;
}

char* ModelicaDuplicateStringWithErrorReturn(const char* text) {
    if (text == nullptr) return nullptr;
    size_t n = std::strlen(text);
    char* p = allocCharMemoryOrNull(n + 1);
    if (p != nullptr) std::memcpy(p, text, n + 1);
    return p;
}

char* ModelicaDuplicateString(const char* text) {
    char* p = ModelicaDuplicateStringWithErrorReturn(text);
    if (p == nullptr)
        ModelicaFormatError("%s:%d: ModelicaDuplicateString failed", kUtilitiesSourcePath,
                            kDuplicateStringLine);
    return p;
}

void raiseExternalTermination(int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    setPendingMessage(format, args);
    va_end(args);
    externalCallJump.terminationCode = code;
    leaveExternalCall(kExternalJumpTerminate);
}

void raiseExternalTerminationV(int code, const char* format, va_list args) {
    setPendingMessage(format, args);
    externalCallJump.terminationCode = code;
    leaveExternalCall(kExternalJumpTerminate);
}

}  // extern "C"
