// Guarded arithmetic for generated equations.
//
// Each checked function returns the mathematical result or reports a
// recoverable failure: it appends a debug message naming the operand texts and
// values to the pending message list of the current simulation data and
// throws a heap DivisionByZeroSimulationException or
// InvalidDomainSimulationException by pointer. The texts are the model's
// source texts of the operands, used only for messages.
#ifndef GRIDSIM_KERNEL_C_RUNTIME_CHECKEDMATH_H
#define GRIDSIM_KERNEL_C_RUNTIME_CHECKEDMATH_H

#include <cmath>
#include <cstdint>

// The failure paths of the inline checks below: queue the message, throw.
[[noreturn]] void raiseDivisionByZero(double a, const char* aText, double b, const char* bText);
[[noreturn]] void raiseSqrtDomainError(double x, const char* xText);

// a / b; fails when b is +0 or -0 (a NaN divisor divides normally).
inline double checkedDivision(const double* a, const char* aText, const double* b,
                              const char* bText) {
    if (__builtin_expect(*b == 0.0, 0)) raiseDivisionByZero(*a, aText, *b, bText);
    return *a / *b;
}
// log(x); fails unless x > 0 (so NaN fails).
double checkedLog(const double* x, const char* xText);
// sqrt(max(x, 0)); fails when x < -1e-5; NaN passes and gives NaN.
inline double checkedSqrt(const double* x, const char* xText) {
    double v = *x;
    if (__builtin_expect(v < -1e-5, 0)) raiseSqrtDomainError(v, xText);
    return std::sqrt(v < 0.0 ? 0.0 : v);
}
// pow(a, b); fails when a < 0 and b is not an integer representable in 32
// bits (NaN exponents and exponents of magnitude 2^31 or more included).
double checkedPow(const double* a, const char* aText, const double* b, const char* bText);

// Modelica div, mod and rem. The result is stored through out; a zero divisor
// fails with a DivisionByZeroSimulationException.
void checkedDivReal(double* out, double a, const char* aText, double b, const char* bText,
                    const char* functionName);
void checkedDivRealAlt(double* out, double a, const char* aText, double b, const char* bText,
                       const char* functionName);
void checkedDivInteger(int64_t* out, int64_t a, const char* aText, int64_t b, const char* bText,
                       const char* functionName);
void checkedModReal(double* out, double a, const char* aText, double b, const char* bText);
void checkedModInteger(int64_t* out, int64_t a, const char* aText, int64_t b, const char* bText);
void checkedRemReal(double* out, double a, const char* aText, double b, const char* bText);
void checkedRemInteger(int64_t* out, int64_t a, const char* aText, int64_t b, const char* bText);

// x truncated toward zero to a 64-bit integer. NaN and values outside the
// 64-bit range give the most negative value, as the processor's own
// conversion does, instead of an undefined conversion.
inline int64_t truncateToInteger(double x) {
    if (x >= -9223372036854775808.0 && x < 9223372036854775808.0) return static_cast<int64_t>(x);
    return INT64_MIN;
}

// Rounding for floor, ceil and integer conversion (no failure).
void floorToReal(double* out, double x);
void ceilToReal(double* out, double x);
void integerToReal(double* out, double x);
void integerToInteger(int64_t* out, double x);
int64_t floorToInteger(double x);

// Step-event hook of the initial equations: during initialization, when the
// model's step_event_check is true, runs its step_event_handler. Always
// returns false.
bool handleStepEventAtInitialization();

#endif
