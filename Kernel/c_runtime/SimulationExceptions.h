// The two families of simulation failures.
//
// RecoverableSimulationException: a failure of one evaluation; allocated on
// the heap and thrown as a pointer. Whoever catches it and does not rethrow
// it deletes it (through the virtual destructor).
//
// TerminateSimulationException: ends the run; thrown by value and carries a
// message and the code that becomes the program's exit code.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Kernel/c_runtime/Logging.h"

// Marker for "no block / no location".
constexpr size_t NO_LOCATION = static_cast<size_t>(-1);

// Handlers hold a base pointer, so whatever differs between failures goes through the virtuals:
// each concrete class must supply error_code() and write_message(), while log_level() and
// log_subsystem() are overridden just where the defaults do not fit. The pure virtuals and
// protected constructors keep the base from being created on its own. Several derived constructors
// take no time or location; for those, set_context() supplies them as the exception travels
// outwards.
class RecoverableSimulationException {
public:
    int32_t timeKind;
    double time;
    int32_t partition;  // meaningful only while block is set
    size_t block;       // NO_LOCATION: no location set
    // This and the other const char* fields are plain pointers: copying the exception copies the
    // address, not the characters. The text must therefore outlive the exception and its copies,
    // as string literals and static tables do.
    const char* externalFunction;
    const char* failingFunction;

    // Must stay virtual: derived classes own strings and vectors, and deleting one through a base
    // pointer would otherwise be undefined behaviour.
    virtual ~RecoverableSimulationException();
    virtual int error_code() const = 0;
    virtual int log_level() const;      // default: error
    virtual int log_subsystem() const;  // default: general
    virtual void write_message(std::ostream& out) const = 0;

    // Stamps time and location unless already stamped (the innermost wins).
    void set_context(double time, int partition, size_t block);
    void set_function_name(const char* name);
    void write_location(std::ostream& out) const;
    std::string message() const;
    void log(const LoggerSink* sink) const;
    void log_as_warning(const LoggerSink* sink) const;

protected:
    RecoverableSimulationException();
    explicit RecoverableSimulationException(double time);
    RecoverableSimulationException(int timeKind, double time, int partition, size_t block);
    // Copying is protected so that code outside the hierarchy cannot copy through a base reference
    // and lose the derived part.
    RecoverableSimulationException(const RecoverableSimulationException&) = default;
    // Protected for a similar reason: assigning through base references would replace time and
    // location but leave the derived fields of the old failure in place.
    RecoverableSimulationException& operator=(const RecoverableSimulationException&) = default;

private:
    // Takes the level as an argument, so a failure can be reported at a level other than the one
    // log_level() gives.
    void logAt(const LoggerSink* sink, int level) const;
};

// Shares no base with the recoverable family, so a handler for RecoverableSimulationException*
// does not stop it and it passes through code that retries or skips a single evaluation. Catch it
// by reference to avoid copying the strings.
class TerminateSimulationException {
public:
    int32_t timeKind;
    double time;
    int32_t partition;
    size_t index;  // NO_LOCATION for none
    // Owned by the object, so text formatted in a local buffer at the throw site is still valid
    // after the stack has unwound.
    std::string message;
    int32_t code;
    const char* failingFunction;
    // Mutable because full_message() is const yet fills it. The reference handed out lives no
    // longer than the exception, so copy the string if it is needed after the handler ends.
    mutable std::string fullMessage;  // cache of full_message()

    TerminateSimulationException(const std::string& message, int code);
    TerminateSimulationException(int partition, size_t index, const std::string& message, int code);
    // An integer first argument converts silently to a time: (3, "text", 1) means time 3.0, not
    // partition 3. Giving a location takes the four-argument form.
    TerminateSimulationException(double time, const std::string& message, int code);
    // Explicit, so a bare integer code never turns into an exception by implicit conversion.
    explicit TerminateSimulationException(int code);

    // The message, with "[partition:index] " in front when a location is set.
    const std::string& full_message() const;
    int log_level() const;
    int log_subsystem() const;
    void log(const LoggerSink* sink) const;
    void set_function_name(const char* name);
};

// Does not record which limit was crossed; that follows from comparing the fields. For example,
// value 1.2 with min 0 and max 1 is above max. Three doubles stand side by side, so a wrong order
// in a brace initializer compiles unnoticed.
struct MinMaxViolationEntry {
    double value;
    double min;
    double max;
    const char* name;
};

// Same layout as the entry above with a flag in front, so parameters and other quantities can
// share one list and still be told apart.
struct InitializationViolationEntry {
    bool isParameter;
    double value;
    double min;
    double max;
    const char* name;
};

// ---------------------------------------------------------------------------
// The concrete recoverable classes
// ---------------------------------------------------------------------------

class DivisionByZeroSimulationException : public RecoverableSimulationException {
public:
    double numerator;
    const char* numeratorText;
    double denominator;
    const char* denominatorText;

    // Each value is followed by its own source text, numerator first. Neither time nor location is
    // passed, as the place of the division need not know them.
    DivisionByZeroSimulationException(double numerator, const char* numeratorText,
                                      double denominator, const char* denominatorText);
    int error_code() const override;
    void write_message(std::ostream& out) const override;
};

class InvalidDomainSimulationException : public RecoverableSimulationException {
public:
    const char* functionName;
    double value;
    const char* text;
    // Has a meaning only in the two-argument form; test secondText for null before using it.
    double secondValue;
    const char* secondText;  // null in the one-argument form

    InvalidDomainSimulationException(const char* functionName, double value, const char* text);
    InvalidDomainSimulationException(const char* functionName, double value, const char* text,
                                     double secondValue, const char* secondText);
    int error_code() const override;
    void write_message(std::ostream& out) const override;
};

class AssertSimulationException : public RecoverableSimulationException {
public:
    const char* context;  // may be null
    // Held as a string, unlike context, because assertion text may be put together at run time.
    std::string text;

    AssertSimulationException(double time, int partition, size_t block, const char* context,
                              const std::string& message);
    // For assertions raised where no partition or block is at hand.
    AssertSimulationException(double time, const char* context, const std::string& message);
    int error_code() const override;
    int log_subsystem() const override;
    void write_message(std::ostream& out) const override;
};

// Filled before it is thrown: construct it, call add_violation() for each value out of range, then
// use empty() to see whether there is anything to report. An object allocated but never thrown
// still has to be deleted by its creator.
class AlgebraicsMinMaxViolationSimulationException : public RecoverableSimulationException {
public:
    unsigned char atEvent;
    unsigned char acceptedStep;
    std::vector<MinMaxViolationEntry> violations;

    AlgebraicsMinMaxViolationSimulationException(unsigned char atEvent, unsigned char acceptedStep,
                                                 double time);
    // The entry keeps the name pointer as given, so the name must stay valid until the message has
    // been written.
    void add_violation(double value, double min, double max, const char* name);
    bool empty() const;
    int error_code() const override;
    void write_message(std::ostream& out) const override;
};

class RcondSimulationException : public RecoverableSimulationException {
public:
    const char* text;
    double rcond;

    RcondSimulationException(double time, int partition, size_t block, const char* text,
                             double rcond);
    int error_code() const override;
    void write_message(std::ostream& out) const override;
};

class IndeterminateScalarLinearSystemSimulationException : public RecoverableSimulationException {
public:
    const char* coefficientText;
    const char* unknownName;
    const char* rhsText;
    double coefficientValue;
    double rhsValue;
    // Guards coefficientValue and rhsValue, which are supplied by the longer constructor alone;
    // the shorter one has just the texts.
    bool valuesKnown;

    // The order here is partition, block, time, whereas the assertion class takes time first. The
    // types convert into each other, so passing 0.5, 2, 7 would compile and give partition 0,
    // block 2 and time 7.0.
    IndeterminateScalarLinearSystemSimulationException(int partition, size_t block, double time,
                                                       const char* coefficientText,
                                                       const char* unknownName,
                                                       const char* rhsText);
    IndeterminateScalarLinearSystemSimulationException(int partition, size_t block, double time,
                                                       const char* coefficientText,
                                                       const char* unknownName, const char* rhsText,
                                                       double coefficientValue, double rhsValue);
    int error_code() const override;
    int log_subsystem() const override;
    void write_message(std::ostream& out) const override;
};

class UnsolvableLinearSystemSimulationException : public RecoverableSimulationException {
public:
    size_t rows;
    size_t columns;
    // Element (r, c), counted from zero, is at c * rows + r. With 2 rows and 3 columns, row 1 of
    // column 2 is at 2 * 2 + 1 = 5.
    std::vector<double> matrix;  // rows x columns, column-major
    std::vector<double> rhs;     // rows

    // The pointers carry no length: matrix must give rows * columns values and rhs must give rows
    // values. The object holds its own vectors, so it does not depend on the solver's work arrays
    // afterwards.
    UnsolvableLinearSystemSimulationException(int partition, size_t block, double time, size_t rows,
                                              size_t columns, const double* matrix,
                                              const double* rhs);
    // For callers that have no matrix or right-hand side to report.
    UnsolvableLinearSystemSimulationException(int partition, size_t block, double time);
    int error_code() const override;
    int log_subsystem() const override;
    void write_message(std::ostream& out) const override;
};

class SingularSparseLinearSystemSimulationException : public RecoverableSimulationException {
public:
    // The index alone is kept, so the message can point at the pivot but cannot print the system
    // as the dense class can.
    size_t pivotIndex;

    SingularSparseLinearSystemSimulationException(int partition, size_t block, double time,
                                                  size_t pivotIndex);
    int error_code() const override;
    int log_subsystem() const override;
    void write_message(std::ostream& out) const override;
};

// The one class here that overrides log_level(), since a replacement value goes with the division.
class JacobianDivisionByZeroSimulationException : public RecoverableSimulationException {
public:
    double numerator;
    const char* numeratorText;
    double denominator;
    const char* denominatorText;
    double replacement;
    // Owned elsewhere and must outlive the exception. write_message() can increment it although
    // const, because constness covers the pointer and not the counter. Writing the same exception
    // twice therefore counts twice.
    size_t* warningCounter;  // incremented each time the message is written

    JacobianDivisionByZeroSimulationException(double time, double numerator,
                                              const char* numeratorText, double denominator,
                                              const char* denominatorText, double replacement,
                                              size_t* warningCounter);
    int error_code() const override;
    int log_level() const override;
    int log_subsystem() const override;
    void write_message(std::ostream& out) const override;
};

// Describes a single violation and is complete once constructed, unlike the collecting classes,
// which gather entries in a vector.
class MinMaxViolationSimulationException : public RecoverableSimulationException {
public:
    double value;
    double min;
    double max;
    const char* name;

    MinMaxViolationSimulationException(double value, double min, double max, const char* name);
    int error_code() const override;
    void write_message(std::ostream& out) const override;
};

class NonlinearSystemSimulationException : public RecoverableSimulationException {
public:
    const char* reason;  // may be null

    NonlinearSystemSimulationException(int partition, size_t block, double time,
                                       const char* reason);
    int error_code() const override;
    int log_subsystem() const override;
    void write_message(std::ostream& out) const override;
};

class UnacceptableResidualSimulationException : public RecoverableSimulationException {
public:
    double residualNorm;

    UnacceptableResidualSimulationException(int partition, size_t block, double time,
                                            double residualNorm);
    int error_code() const override;
    int log_subsystem() const override;
    void write_message(std::ostream& out) const override;
};

class StatesMinMaxViolationSimulationException : public RecoverableSimulationException {
public:
    std::vector<MinMaxViolationEntry> violations;

    explicit StatesMinMaxViolationSimulationException(double time);
    void add_violation(double value, double min, double max, const char* name);
    size_t count() const { return violations.size(); }
    bool empty() const { return violations.empty(); }
    int error_code() const override;
    void write_message(std::ostream& out) const override;
};

class InitializationMinMaxViolationSimulationException : public RecoverableSimulationException {
public:
    std::vector<InitializationViolationEntry> violations;

    explicit InitializationMinMaxViolationSimulationException(double time);
    void add_violation(bool isParameter, double value, double min, double max, const char* name);
    size_t count() const { return violations.size(); }
    bool empty() const { return violations.empty(); }
    int error_code() const override;
    void write_message(std::ostream& out) const override;
};

class ModelicaErrorSimulationException : public RecoverableSimulationException {
public:
    const char* context;  // null
    std::string text;

    // The text is copied into the object, so the caller's buffer may disappear during unwinding.
    explicit ModelicaErrorSimulationException(const std::string& message);
    int error_code() const override;
    void write_message(std::ostream& out) const override;
};

// All three texts are borrowed. The instance name in particular must not be freed before the
// exception has been reported.
class FMIDiscardSimulationException : public RecoverableSimulationException {
public:
    const char* instanceName;
    const char* functionName;
    const char* statusText;

    FMIDiscardSimulationException(const char* instanceName, const char* functionName,
                                  const char* statusText);
    int error_code() const override;
    int log_subsystem() const override;
    void write_message(std::ostream& out) const override;
};

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

[[noreturn]] void raiseTerminate(int code, const char* message);
// For variadic wrappers, which can pass on a started va_list but not their own "...". It leaves by
// throwing, so code after the call is not reached.
[[noreturn]] void raiseTerminateV(int code, const char* format, va_list args);
// In the attribute, 2 is the position of the format string and 3 that of the first value checked
// against it, counted from one. GCC-compatible compilers can then warn when, say, a double is
// passed for "%d"; both numbers must follow any change to the parameters.
[[noreturn]] void raiseTerminateFormat(int code, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
// Code 101: "<routine> called with illegal value for argument <n>."
[[noreturn]] void raiseIllegalArgument(const char* routine, int argument);

// "[<partition name>:<index>] "
void writeLocationPrefix(std::ostream& out, int partition, size_t index);
// x in fixed notation with precision 17; the stream's format is restored.
void writeFixed17(std::ostream& out, double x);
// name " = {" rows "}" with "%e" elements; values column-major.
void writeMatrix(std::ostream& out, const char* name, const double* values, size_t rows,
                 size_t columns);
// name " = {" elements "}" with "%e" elements.
void writeVector(std::ostream& out, const char* name, const double* values, size_t n);
