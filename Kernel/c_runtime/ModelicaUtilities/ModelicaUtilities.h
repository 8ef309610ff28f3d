/* The ModelicaUtilities interface for external code of the model (external
 * functions and imported FMUs): messages, warnings, errors and result
 * strings. Usable from C and C++.
 *
 * Messages go to standard output with a log prefix (ModelicaMessage logging
 * subsystem, normal level), warnings to standard error. Errors and
 * termination requests do not return: they leave the external code through
 * the external-call guard of the runtime (see ExternalCallGuard.h), which
 * turns them into the matching simulation exception. Strings come from the
 * character pool and live until the calling block releases its temporaries.
 */
#ifndef GRIDSIM_KERNEL_C_RUNTIME_MODELICAUTILITIES_MODELICAUTILITIES_H
#define GRIDSIM_KERNEL_C_RUNTIME_MODELICAUTILITIES_MODELICAUTILITIES_H

#include <stdarg.h>
#include <stddef.h>

#if defined(__GNUC__)
#define GRIDSIM_MODELICA_NORETURN __attribute__((noreturn))
#define GRIDSIM_MODELICA_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define GRIDSIM_MODELICA_NORETURN
#define GRIDSIM_MODELICA_FORMAT(f, a)
#endif

#ifdef __cplusplus
extern "C" {
#endif

void ModelicaMessage(const char* string);
void ModelicaFormatMessage(const char* format, ...) GRIDSIM_MODELICA_FORMAT(1, 2);
void ModelicaVFormatMessage(const char* format, va_list args);

void ModelicaWarning(const char* string);
void ModelicaFormatWarning(const char* format, ...) GRIDSIM_MODELICA_FORMAT(1, 2);
void ModelicaVFormatWarning(const char* format, va_list args);

GRIDSIM_MODELICA_NORETURN void ModelicaError(const char* string);
GRIDSIM_MODELICA_NORETURN void ModelicaFormatError(const char* format, ...)
    GRIDSIM_MODELICA_FORMAT(1, 2);
GRIDSIM_MODELICA_NORETURN void ModelicaVFormatError(const char* format, va_list args);

/* length + 1 characters with a terminating zero at position length. */
char* ModelicaAllocateString(size_t length);
/* As above, but null when the pool cannot supply the characters. */
char* ModelicaAllocateStringWithErrorReturn(size_t length);
/* A copy of text in the character pool; an error for a null text. */
char* ModelicaDuplicateString(const char* text);
/* As above, but null for a null text or an exhausted pool. */
char* ModelicaDuplicateStringWithErrorReturn(const char* text);

/* Requests the end of the run with the given exit code and message. */
GRIDSIM_MODELICA_NORETURN void raiseExternalTermination(int code, const char* format, ...)
    GRIDSIM_MODELICA_FORMAT(2, 3);
GRIDSIM_MODELICA_NORETURN void raiseExternalTerminationV(int code, const char* format,
                                                         va_list args);

#ifdef __cplusplus
}
#endif

#endif
