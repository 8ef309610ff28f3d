/*
 * Carries out the division, logarithm, power and rounding steps of generated equations and
 * replaces an undefined result with an exception. The operand check runs first; on failure a debug
 * message is queued, then the exception is thrown, so an output argument keeps its old value. The
 * integer forms work on unsigned magnitudes and wrap, and div, mod and rem differ in how they
 * round and use the quotient.
 */
#include "Kernel/c_runtime/CheckedMath.h"

#include <cmath>
#include <cstdarg>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"

namespace {

// Queues the debug message of a failing checked operation on the pending list
// of the current simulation data. The list's own filter drops it unless the
// general subsystem logs at debug level.
__attribute__((format(printf, 1, 2), cold, noinline)) void queueFailureMessage(const char* format,
                                                                               ...) {
    SimulationData* sim = currentSimulationData;
    PendingMessageList* list = pendingMessageList(sim);
    // sim is dereferenced only below this return, so a missing list costs just the message; the
    // caller still throws.
    if (list == nullptr) return;
    va_list args;
    va_start(args, format);
    appendPendingMessageV(list, LOG_DEBUG, LOG_GENERAL, LOG_TIME, sim->time, format, args);
    va_end(args);
}

// Failure of the Real div, mod and rem forms: the message, then the exception.
[[noreturn]] __attribute__((cold, noinline)) void failRealQuotient(const char* functionName,
                                                                   double a, const char* aText,
                                                                   double b, const char* bText) {
    queueFailureMessage("Division by zero in %s(%s, %s) evaluates to: %g / %.16e", functionName,
                        aText, bText, a, b);
    // The cast makes the thrown pointer's static type the base class, so a handler for
    // RecoverableSimulationException* matches it. The object lives on the heap, and unwinding does
    // not free it.
    throw static_cast<RecoverableSimulationException*>(
        new DivisionByZeroSimulationException(a, aText, b, bText));
}

// Takes no divisor, since it is reached only with b equal to 0. The message prints a exactly; the
// exception's double can round magnitudes above 2^53.
[[noreturn]] __attribute__((cold, noinline)) void failIntegerQuotient(const char* functionName,
                                                                      int64_t a, const char* aText,
                                                                      const char* bText) {
    queueFailureMessage("Division by zero in %s(%s, %s) evaluates to: %lld / %lld", functionName,
                        aText, bText, static_cast<long long>(a), 0LL);
    throw static_cast<RecoverableSimulationException*>(
        new DivisionByZeroSimulationException(static_cast<double>(a), aText, 0.0, bText));
}

// Rounds -3.5 up to -3 and 3.5 down to 3. NaN fails the comparison and comes back as NaN from
// floor.
inline double truncateTowardZero(double q) {
    return q < 0 ? std::ceil(q) : std::floor(q);
}

// Negating in unsigned arithmetic also covers INT64_MIN, whose magnitude 2^63 has no int64_t form;
// -v would overflow there.
inline uint64_t magnitude(int64_t v) {
    return v < 0 ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// Quotient truncated toward zero, computed on magnitudes so that no signed
// operation overflows.
inline int64_t truncatedQuotient(int64_t a, int64_t b) {
    // For -7 and 2 this gives 7 / 2 = 3 and then -3. INT64_MIN divided by -1 gives 2^63, which
    // wraps back to INT64_MIN where a signed division would overflow. b must not be zero; the
    // callers check that.
    uint64_t q = magnitude(a) / magnitude(b);
    bool negative = (a < 0) != (b < 0);
    return static_cast<int64_t>(negative ? uint64_t(0) - q : q);
}

// a - b * q in wrapping arithmetic (the exact result is always in range
// whenever the quotient is).
inline int64_t remainderFrom(int64_t a, int64_t b, int64_t q) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) -
                                static_cast<uint64_t>(b) * static_cast<uint64_t>(q));
}

}  // namespace

void raiseDivisionByZero(double a, const char* aText, double b, const char* bText) {
    queueFailureMessage("Division by zero, (%s) / (%s) evaluates to: %g / %.16e", aText, bText, a,
                        b);
    throw static_cast<RecoverableSimulationException*>(
        new DivisionByZeroSimulationException(a, aText, b, bText));
}

void raiseSqrtDomainError(double x, const char* xText) {
    queueFailureMessage("Invalid domain, %s(%s) evaluates to %s(%.16e)).", "sqrt", xText, "sqrt",
                        x);
    throw static_cast<RecoverableSimulationException*>(
        new InvalidDomainSimulationException("sqrt", x, xText));
}

double checkedLog(const double* x, const char* xText) {
    if (!(*x > 0.0)) {
        queueFailureMessage("Invalid domain, %s(%s) evaluates to %s(%g).", "log", xText, "log", *x);
        throw static_cast<RecoverableSimulationException*>(
            new InvalidDomainSimulationException("log", *x, xText));
    }
    return std::log(*x);
}

double checkedPow(const double* a, const char* aText, const double* b, const char* bText) {
    double base = *a;
    double exponent = *b;
    if (base < 0.0) {
        // Integral means: equal to its truncation to a 32-bit signed integer. The
        // range test comes first so that the conversion is always defined; NaN
        // fails it.
        bool integral = false;
        if (exponent > -2147483648.0 && exponent < 2147483648.0) {
            int32_t truncated = static_cast<int32_t>(exponent);
            // An exponent of 3.0 truncates to 3 and differs by 0, so it passes; 2.5 truncates to
            // 2, differs by 0.5 and fails.
            integral = std::fabs(static_cast<double>(truncated) - exponent) == 0.0;
        }
        if (!integral) {
            queueFailureMessage("Invalid domain, pow(%s, %s) evaluates to pow(%.16e, %.16e).",
                                aText, bText, base, exponent);
            throw static_cast<RecoverableSimulationException*>(
                new InvalidDomainSimulationException("pow", base, aText, exponent, bText));
        }
    }
    return std::pow(base, exponent);
}

void checkedDivReal(double* out, double a, const char* aText, double b, const char* bText,
                    const char* functionName) {
    // -0.0 compares equal to 0.0 and fails too, while a NaN divisor passes and stores NaN.
    // failRealQuotient does not return, so no division by zero follows.
    if (b == 0.0) failRealQuotient(functionName, a, aText, b, bText);
    *out = truncateTowardZero(a / b);
}

void checkedDivRealAlt(double* out, double a, const char* aText, double b, const char* bText,
                       const char* functionName) {
    checkedDivReal(out, a, aText, b, bText, functionName);
}

void checkedDivInteger(int64_t* out, int64_t a, const char* aText, int64_t b, const char* bText,
                       const char* functionName) {
    if (b == 0) failIntegerQuotient(functionName, a, aText, bText);
    *out = truncatedQuotient(a, b);
}

// Floors the quotient, so the result follows the sign of the divisor: for -7 and 2, floor(-3.5) is
// -4 and -7 + 8 gives 1, where checkedRemReal gives -1.
void checkedModReal(double* out, double a, const char* aText, double b, const char* bText) {
    if (b == 0.0) {
        queueFailureMessage("Division by zero in mod(%s, %s) evaluates to: %g / %.16e", aText,
                            bText, a, b);
        throw static_cast<RecoverableSimulationException*>(
            new DivisionByZeroSimulationException(a, aText, b, bText));
    }
    *out = a - std::floor(a / b) * b;
}

void checkedModInteger(int64_t* out, int64_t a, const char* aText, int64_t b, const char* bText) {
    if (b == 0) {
        queueFailureMessage("Division by zero in mod(%s, %s) evaluates to: abs(%lld) / abs(%lld)",
                            aText, bText, static_cast<long long>(a), 0LL);
        throw static_cast<RecoverableSimulationException*>(
            new DivisionByZeroSimulationException(static_cast<double>(a), aText, 0.0, bText));
    }
    uint64_t ua = magnitude(a);
    uint64_t ub = magnitude(b);
    uint64_t whole = ua / ub;
    int64_t q;
    if ((a >= 0) == (b >= 0)) {
        q = static_cast<int64_t>(whole);
    } else {
        // floor of a negative quotient: -(whole) when exact, -(whole) - 1 otherwise.
        uint64_t exact = (ua % ub == 0) ? 1 : 0;
        // For -7 and 2, whole is 3 and exact is 0, so q is -4 and the remainder is -7 + 8 = 1. For
        // -6 and 2, exact is 1, q is -3 and the remainder is 0. The unsigned sum wraps, and the
        // cast turns it into the negative value.
        q = static_cast<int64_t>(exact - whole - 1);
    }
    *out = remainderFrom(a, b, q);
}

void checkedRemReal(double* out, double a, const char* aText, double b, const char* bText) {
    if (b == 0.0) failRealQuotient("rem", a, aText, b, bText);
    *out = a - truncateTowardZero(a / b) * b;
}

// The remainder takes the sign of a: -7 and 2 give -1. INT64_MIN and -1 give 0, because the
// wrapped quotient cancels in remainderFrom.
void checkedRemInteger(int64_t* out, int64_t a, const char* aText, int64_t b, const char* bText) {
    if (b == 0) failIntegerQuotient("rem", a, aText, bText);
    *out = remainderFrom(a, b, truncatedQuotient(a, b));
}

void floorToReal(double* out, double x) {
    *out = std::floor(x);
}
void ceilToReal(double* out, double x) {
    *out = std::ceil(x);
}
void integerToReal(double* out, double x) {
    *out = std::floor(x);
}
void integerToInteger(int64_t* out, double x) {
    *out = truncateToInteger(std::floor(x));
}
// floor has to come first, because truncateToInteger alone cuts toward zero: -2.5 must become -3,
// not -2.
int64_t floorToInteger(double x) {
    return truncateToInteger(std::floor(x));
}

bool handleStepEventAtInitialization() {
    SimulationData* sim = currentSimulationData;
    // The order matters: the null test guards the field access, and the model's check runs only
    // while the initial flag is set.
    if (sim != nullptr && sim->initial != 0 && step_event_check(sim)) step_event_handler(sim);
    return false;
}
