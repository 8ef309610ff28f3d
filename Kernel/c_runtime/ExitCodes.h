// The program's exit codes. A run ends with the code of the exception that
// ended it (TerminateSimulationException::code, or the error code of a
// recoverable failure that outlived every retry), which the program returns.
// Scripts and job systems rely on these numbers: they never change.
#pragma once

// X(name, value, meaning): every exit code once, in ascending order. The
// meanings are the table of docs/settings.md, which a test compares.
#define GRIDSIM_EXIT_CODES(X)                                                               \
    X(EXIT_OK, 0, "success")                                                                \
    X(EXIT_COMMAND_LINE_ERROR, 10, "command-line error")                                    \
    X(EXIT_UNUSABLE_INPUT_FILE, 11, "unusable settings, input data or initialization file") \
    X(EXIT_INVALID_SETTINGS, 12,                                                            \
      "invalid output, tolerance or real-time settings, or no room for the result file")    \
    X(EXIT_SANDBOX_VIOLATION, 13, "file name or directory refused in sandbox mode")         \
    X(EXIT_TERMINATED, 20, "terminated by the model")                                       \
    X(EXIT_STEADY_STATE, 21, "simulation stopped at a steady state (StopAtSteadyState)")    \
    X(EXIT_USER_STOP, 22, "stopped by the user")                                            \
    X(EXIT_ASSERTION, 30, "assertion")                                                      \
    X(EXIT_MIN_MAX_VIOLATION, 31, "min/max violation")                                      \
    X(EXIT_OUTPUT_POINT_LIMIT, 32, "output-point limit")                                    \
    X(EXIT_NONLINEAR_SYSTEM_FAILED, 40, "nonlinear system or initial system failed")        \
    X(EXIT_LINEAR_SYSTEM_FAILED, 41, "linear system failed")                                \
    X(EXIT_DIVISION_BY_ZERO, 42, "division by zero")                                        \
    X(EXIT_INVALID_DOMAIN, 43, "invalid argument domain")                                   \
    X(EXIT_INITIALIZATION_FAILED, 44, "initialization optimizer or steady-state set-up")    \
    X(EXIT_SINGULAR_ITERATION_MATRIX, 45, "singular iteration matrix")                      \
    X(EXIT_FMU_DISCARD, 46, "discard from or failed call of an imported FMU")               \
    X(EXIT_EVENT_ITERATION, 48, "event iteration failed, or a zero crossing chatters")      \
    X(EXIT_SUBSCRIPT_OUT_OF_RANGE, 49, "subscript out of range")                            \
    X(EXIT_STRING_TOO_LONG, 99, "string start value too long")                              \
    X(EXIT_SYSTEM_FAILURE, 100, "socket or solver failure")                                 \
    X(EXIT_INTERNAL_ERROR, 101, "internal error")                                           \
    X(EXIT_OUT_OF_MEMORY, 102, "memory exhausted")                                          \
    X(EXIT_FILE_ERROR, 103, "result, settings or initialization file not usable")           \
    X(EXIT_INVALID_ADDRESS, 105, "invalid network address")

enum ExitCode : int {
#define GRIDSIM_EXIT_CODE_ENUMERATOR(name, value, meaning) name = value,
    GRIDSIM_EXIT_CODES(GRIDSIM_EXIT_CODE_ENUMERATOR)
#undef GRIDSIM_EXIT_CODE_ENUMERATOR
};

struct ExitCodeEntry {
    ExitCode code;
    const char* meaning;
};

// Every exit code with its meaning, in ascending order.
inline constexpr ExitCodeEntry exitCodeTable[] = {
#define GRIDSIM_EXIT_CODE_ENTRY(name, value, meaning) {name, meaning},
    GRIDSIM_EXIT_CODES(GRIDSIM_EXIT_CODE_ENTRY)
#undef GRIDSIM_EXIT_CODE_ENTRY
};

// The meaning of an exit code; null for a number that is not one.
inline const char* exitCodeMeaning(int code) {
    for (const ExitCodeEntry& entry : exitCodeTable) {
        if (entry.code == code) return entry.meaning;
    }
    return nullptr;
}
