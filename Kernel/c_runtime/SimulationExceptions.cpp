/*
 * Defines the two families of simulation errors and the text they report. Recoverable errors keep
 * the raw values and text pointers of a failure, and write_message() turns them into words when a
 * message is asked for; until then set_context() can add time and location. Logging such an error
 * runs from log() through the level filter to message(), shaped by the virtual log_level(),
 * log_subsystem() and write_message(). A TerminateSimulationException carries ready text and an
 * exit code, which also decides its log level and subsystem. The raise functions near the end
 * build such text and throw it.
 */
#include "Kernel/c_runtime/SimulationExceptions.h"

#include <cstdio>
#include <sstream>

#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/ExitCodes.h"

namespace {

// The buffer is ample: %e writes six decimals, so the longest finite result looks like
// -1.797693e+308, 14 characters. Going through snprintf also keeps the output independent of the
// stream's precision and flags.
void writeElement(std::ostream& out, double value) {
    char buf[30];
    snprintf(buf, sizeof buf, "%e", value);
    out << buf;
}

// The values are stored column by column but printed row by row. With rows = 2 and columns = 3,
// the element in row 1, column 2 (from zero) is values[1 + 2 * 2], the sixth value. Zero rows give
// an empty pair of braces.
void writeMatrixBody(std::ostream& out, const double* values, size_t rows, size_t columns) {
    out << " = {";
    for (size_t i = 0; i < rows; ++i) {
        if (i > 0) {
            out << ", ";
        }
        out << "{";
        for (size_t j = 0; j < columns; ++j) {
            if (j > 0) {
                out << ", ";
            }
            writeElement(out, values[i + j * rows]);
        }
        out << "}";
    }
    out << "}";
}

// The violation clause shared by the list classes.
void writeViolationClause(std::ostream& out, double value, double min, double max,
                          const char* name) {
    // With min = 1 and value = 0.75 the text ends in <min> - 0.25. The distance shows violations
    // too small for the stream's default six digits, which would print 0.99999999 as 1.
    if (value < min) {
        out << " is below its min boundary (" << min << "): " << name << " = <min> - "
            << (min - value);
    } else if (value > max) {
        out << " is above its max boundary (" << max << "): " << name << " = <max> + "
            << (value - max);
    } else {
        // Reached when the value lies between the bounds, equals one of them or is NaN, because a
        // NaN fails both comparisons.
        out << " triggered a min/max boundary violation due to internal error; the current "
               "value is within bounds: "
            << value;
    }
}

// Streaming a null const char* is undefined behaviour, so names and expression texts that may be
// missing pass through here.
const char* orNull(const char* text) {
    return text != nullptr ? text : "(null)";
}

}  // namespace

// ---------------------------------------------------------------------------
// RecoverableSimulationException
// ---------------------------------------------------------------------------

RecoverableSimulationException::RecoverableSimulationException()
    : timeKind(LOG_NO_TIME), time(0.0), partition(0), block(NO_LOCATION), externalFunction(nullptr),
      failingFunction(nullptr) {}

// The time is known but not the place; set_context() can still fill in the block and leaves this
// time alone.
RecoverableSimulationException::RecoverableSimulationException(double time)
    : timeKind(LOG_TIME), time(time), partition(0), block(NO_LOCATION), externalFunction(nullptr),
      failingFunction(nullptr) {}

// Sets time and place together. LOG_NO_TIME or NO_LOCATION leaves that half open for
// set_context().
RecoverableSimulationException::RecoverableSimulationException(int timeKind, double time,
                                                               int partition, size_t block)
    : timeKind(timeKind), time(time), partition(partition), block(block), externalFunction(nullptr),
      failingFunction(nullptr) {}

RecoverableSimulationException::~RecoverableSimulationException() = default;

int RecoverableSimulationException::log_level() const {
    return LOG_ERROR;
}

int RecoverableSimulationException::log_subsystem() const {
    return LOG_GENERAL;
}

// Fills gaps only, so the first information given wins when several callers add context on the way
// out. An error raised with time 2.5 and no block keeps 2.5 and takes p and b. Partition and block
// change as a pair, since the block decides whether a location is printed at all.
void RecoverableSimulationException::set_context(double t, int p, size_t b) {
    if (timeKind == LOG_NO_TIME) {
        time = t;
        timeKind = LOG_TIME;
    }
    if (block == NO_LOCATION) {
        partition = p;
        block = b;
    }
}

// Keeps the pointer, not a copy, so the name must outlive the exception. The location text does
// not use it; that prints externalFunction.
void RecoverableSimulationException::set_function_name(const char* name) {
    failingFunction = name;
}

// Writes the block prefix, the external function, or both in that order. The [?:?] mark appears
// only when neither is known, so a message that starts with this call has some location mark.
void RecoverableSimulationException::write_location(std::ostream& out) const {
    bool written = false;
    if (block != NO_LOCATION) {
        writeLocationPrefix(out, partition, block);
        written = true;
    }
    if (externalFunction != nullptr) {
        out << "In external function " << externalFunction << ": ";
        written = true;
    }
    if (!written) {
        out << "[?:?] ";
    }
}

// Formats anew at each call, so context added after an earlier call shows up in the next message.
std::string RecoverableSimulationException::message() const {
    std::ostringstream out;
    write_message(out);
    return out.str();
}

void RecoverableSimulationException::logAt(const LoggerSink* sink, int level) const {
    // Asked before the message is built. This spares the formatting and also the side effect of
    // JacobianDivisionByZeroSimulationException, whose warning counter advances when its message
    // is written.
    if (!logFilterPasses(level, log_subsystem())) {
        return;
    }
    logText(sink, level, log_subsystem(), timeKind, time, message().c_str());
}

void RecoverableSimulationException::log(const LoggerSink* sink) const {
    logAt(sink, log_level());
}

// Overrides the level of the class but keeps its subsystem, time and text.
void RecoverableSimulationException::log_as_warning(const LoggerSink* sink) const {
    logAt(sink, LOG_WARNING);
}

// ---------------------------------------------------------------------------
// TerminateSimulationException
// ---------------------------------------------------------------------------

TerminateSimulationException::TerminateSimulationException(const std::string& message, int code)
    : timeKind(LOG_NO_TIME), time(0.0), partition(0), index(NO_LOCATION), message(message),
      code(code), failingFunction(nullptr) {}

// Located but without a time; full_message() puts the prefix for partition and index ahead of the
// text.
TerminateSimulationException::TerminateSimulationException(int partition, size_t index,
                                                           const std::string& message, int code)
    : timeKind(LOG_NO_TIME), time(0.0), partition(partition), index(index), message(message),
      code(code), failingFunction(nullptr) {}

TerminateSimulationException::TerminateSimulationException(double time, const std::string& message,
                                                           int code)
    : timeKind(LOG_TIME), time(time), partition(0), index(NO_LOCATION), message(message),
      code(code), failingFunction(nullptr) {}

// Leaves the text empty, so log() prints nothing and the exit code is all that such a termination
// tells.
TerminateSimulationException::TerminateSimulationException(int code)
    : timeKind(LOG_NO_TIME), time(0.0), partition(0), index(NO_LOCATION), code(code),
      failingFunction(nullptr) {}

const std::string& TerminateSimulationException::full_message() const {
    if (index == NO_LOCATION) {
        return message;
    }
    // The prefixed text is built on the first call and kept, so the returned reference stays valid
    // as long as the exception does. Once it is built, a later change of message would not show.
    if (fullMessage.empty()) {
        std::ostringstream out;
        writeLocationPrefix(out, partition, index);
        out << message;
        fullMessage = out.str();
    }
    return fullMessage;
}

int TerminateSimulationException::log_level() const {
    // These two codes stand for regular ends of a run, so they are not logged as errors.
    return (code == EXIT_TERMINATED || code == EXIT_STEADY_STATE) ? LOG_MINIMAL : LOG_ERROR;
}

int TerminateSimulationException::log_subsystem() const {
    if (code == EXIT_TERMINATED) {
        return LOG_TERMINATE;
    }
    if (code == EXIT_ASSERTION) {
        return LOG_ASSERT;
    }
    return LOG_GENERAL;
}

void TerminateSimulationException::log(const LoggerSink* sink) const {
    // Tests the bare text rather than full_message(), which for a located termination would hold
    // at least the prefix and so give a log line without content.
    if (message.empty()) {
        return;
    }
    logText(sink, log_level(), log_subsystem(), timeKind, time, full_message().c_str());
}

void TerminateSimulationException::set_function_name(const char* name) {
    failingFunction = name;
}

// ---------------------------------------------------------------------------
// Concrete recoverable classes
// ---------------------------------------------------------------------------

DivisionByZeroSimulationException::DivisionByZeroSimulationException(double numerator,
                                                                     const char* numeratorText,
                                                                     double denominator,
                                                                     const char* denominatorText)
    : numerator(numerator), numeratorText(numeratorText), denominator(denominator),
      denominatorText(denominatorText) {}

int DivisionByZeroSimulationException::error_code() const {
    return EXIT_DIVISION_BY_ZERO;
}

// Shows the expressions first and their values after them, for example: Division by zero, (a) / (b
// - c) evaluates to: 3 / 0. The values are printed as passed; nothing here checks that the
// denominator is zero.
void DivisionByZeroSimulationException::write_message(std::ostream& out) const {
    write_location(out);
    out << "Division by zero, (" << orNull(numeratorText) << ") / (" << orNull(denominatorText)
        << ") evaluates to: " << numerator << " / " << denominator;
}

// The null secondText marks the one-argument form. The message tests that pointer and not
// secondValue, because 0.0 is also a possible argument.
InvalidDomainSimulationException::InvalidDomainSimulationException(const char* functionName,
                                                                   double value, const char* text)
    : functionName(functionName), value(value), text(text), secondValue(0.0), secondText(nullptr) {}

InvalidDomainSimulationException::InvalidDomainSimulationException(const char* functionName,
                                                                   double value, const char* text,
                                                                   double secondValue,
                                                                   const char* secondText)
    : functionName(functionName), value(value), text(text), secondValue(secondValue),
      secondText(secondText) {}

int InvalidDomainSimulationException::error_code() const {
    return EXIT_INVALID_DOMAIN;
}

// One argument gives, after the location, Invalid domain, log(x) evaluates to: log(-1). With a
// second one both lists grow, as in atan2(y, x) evaluates to: atan2(0, 0).
void InvalidDomainSimulationException::write_message(std::ostream& out) const {
    write_location(out);
    out << "Invalid domain, " << orNull(functionName) << "(" << orNull(text);
    if (secondText != nullptr) {
        out << ", " << secondText;
    }
    out << ") evaluates to: " << orNull(functionName) << "(" << value;
    if (secondText != nullptr) {
        out << ", " << secondValue;
    }
    out << ")";
}

// The context is kept as a pointer and read when the message is written, so it must stay valid
// until then. Null drops the "In ..." part.
AssertSimulationException::AssertSimulationException(double time, int partition, size_t block,
                                                     const char* context,
                                                     const std::string& message)
    : RecoverableSimulationException(LOG_TIME, time, partition, block), context(context),
      text(message) {}

// Without a block the message starts with [?:?] unless set_context() or an external function name
// supplies a place.
AssertSimulationException::AssertSimulationException(double time, const char* context,
                                                     const std::string& message)
    : RecoverableSimulationException(time), context(context), text(message) {}

int AssertSimulationException::error_code() const {
    return EXIT_ASSERTION;
}

// Terminations with EXIT_ASSERTION use the same subsystem, so both forms of a failed assertion are
// filtered alike.
int AssertSimulationException::log_subsystem() const {
    return LOG_ASSERT;
}

void AssertSimulationException::write_message(std::ostream& out) const {
    write_location(out);
    if (context != nullptr) {
        out << "In " << context << ": ";
    }
    out << text;
}

AlgebraicsMinMaxViolationSimulationException::AlgebraicsMinMaxViolationSimulationException(
    unsigned char atEvent, unsigned char acceptedStep, double time)
    : RecoverableSimulationException(time), atEvent(atEvent), acceptedStep(acceptedStep) {}

// The entry is taken without checking it against its bounds; a value that lies within them is
// reported later with the internal-error wording. The name is stored as a pointer and must outlive
// the exception.
void AlgebraicsMinMaxViolationSimulationException::add_violation(double value, double min,
                                                                 double max, const char* name) {
    violations.push_back(MinMaxViolationEntry{value, min, max, name});
}

bool AlgebraicsMinMaxViolationSimulationException::empty() const {
    return violations.empty();
}

int AlgebraicsMinMaxViolationSimulationException::error_code() const {
    return EXIT_MIN_MAX_VIOLATION;
}

// Writes a heading and then one line per variable in the order added. No location prefix appears,
// even when set_context() has supplied a block.
void AlgebraicsMinMaxViolationSimulationException::write_message(std::ostream& out) const {
    out << "Algebraic variable violations of min/max detected at ";
    // The event flag is tested first and decides the wording when both flags are set.
    if (atEvent) {
        out << "event";
    } else if (acceptedStep) {
        out << "accepted step";
    } else {
        out << "during integration";
    }
    out << ":";
    // An exception thrown with an empty list says so instead of ending after the heading.
    if (violations.empty()) {
        out << std::endl << "<EMPTY LIST OF VIOLATIONS>";
    }
    for (const MinMaxViolationEntry& e : violations) {
        out << std::endl << "Variable " << orNull(e.name);
        writeViolationClause(out, e.value, e.min, e.max, orNull(e.name));
    }
}

RcondSimulationException::RcondSimulationException(double time, int partition, size_t block,
                                                   const char* text, double rcond)
    : RecoverableSimulationException(LOG_TIME, time, partition, block), text(text), rcond(rcond) {}

// Shares its exit code with a division by zero, so the code alone does not tell the two apart; the
// message does.
int RcondSimulationException::error_code() const {
    return EXIT_DIVISION_BY_ZERO;
}

void RcondSimulationException::write_message(std::ostream& out) const {
    write_location(out);
    out << orNull(text) << ": " << rcond;
}

// For callers that cannot give the numbers: valuesKnown = false keeps the 0.0 fillers out of the
// message.
IndeterminateScalarLinearSystemSimulationException::
    IndeterminateScalarLinearSystemSimulationException(int partition, size_t block, double time,
                                                       const char* coefficientText,
                                                       const char* unknownName, const char* rhsText)
    : RecoverableSimulationException(LOG_TIME, time, partition, block),
      coefficientText(coefficientText), unknownName(unknownName), rhsText(rhsText),
      coefficientValue(0.0), rhsValue(0.0), valuesKnown(false) {}

IndeterminateScalarLinearSystemSimulationException::
    IndeterminateScalarLinearSystemSimulationException(int partition, size_t block, double time,
                                                       const char* coefficientText,
                                                       const char* unknownName, const char* rhsText,
                                                       double coefficientValue, double rhsValue)
    : RecoverableSimulationException(LOG_TIME, time, partition, block),
      coefficientText(coefficientText), unknownName(unknownName), rhsText(rhsText),
      coefficientValue(coefficientValue), rhsValue(rhsValue), valuesKnown(true) {}

int IndeterminateScalarLinearSystemSimulationException::error_code() const {
    return EXIT_LINEAR_SYSTEM_FAILED;
}

int IndeterminateScalarLinearSystemSimulationException::log_subsystem() const {
    return LOG_LINEAR_SYSTEM;
}

void IndeterminateScalarLinearSystemSimulationException::write_message(std::ostream& out) const {
    write_location(out);
    const char* name = orNull(unknownName);
    // Without values the expressions stand in the equation itself, as in a * x = b. With values
    // the equation shows the marks <a> and <b>, and two further lines give the expression and the
    // number behind each.
    if (!valuesKnown) {
        out << "Solving for " << name << " in linear equation " << orNull(coefficientText) << " * "
            << name << " = " << orNull(rhsText) << " failed; equation has infinite solution.";
        return;
    }
    out << "Solving for " << name << " in linear equation <a> * " << name
        << " = <b> failed; equation has infinite solution." << std::endl
        << "<a> = " << orNull(coefficientText) << " = " << coefficientValue << std::endl
        << "<b> = " << orNull(rhsText) << " = " << rhsValue;
}

// Copies rows * columns matrix values, stored column by column, and rows right-hand side values,
// so the caller may overwrite its arrays afterwards. Inside the initialisers, matrix and rhs mean
// the parameters, which hide the members of the same name.
UnsolvableLinearSystemSimulationException::UnsolvableLinearSystemSimulationException(
    int partition, size_t block, double time, size_t rows, size_t columns, const double* matrix,
    const double* rhs)
    : RecoverableSimulationException(LOG_TIME, time, partition, block), rows(rows),
      columns(columns), matrix(matrix, matrix + rows * columns), rhs(rhs, rhs + rows) {}

// Zero rows make the message leave out A and b, for callers that have no copy of the system to
// show.
UnsolvableLinearSystemSimulationException::UnsolvableLinearSystemSimulationException(int partition,
                                                                                     size_t block,
                                                                                     double time)
    : RecoverableSimulationException(LOG_TIME, time, partition, block), rows(0), columns(0) {}

int UnsolvableLinearSystemSimulationException::error_code() const {
    return EXIT_LINEAR_SYSTEM_FAILED;
}

int UnsolvableLinearSystemSimulationException::log_subsystem() const {
    return LOG_LINEAR_SYSTEM;
}

void UnsolvableLinearSystemSimulationException::write_message(std::ostream& out) const {
    write_location(out);
    out << "Linear system has no solution.";
    // Stored values 1, 2, 3, 4 of a 2 by 2 system print as the rows 1, 3 and 2, 4, because each
    // column is contiguous.
    if (rows > 0) {
        out << std::endl;
        writeMatrix(out, "A", matrix.data(), rows, columns);
        out << std::endl;
        writeVector(out, "b", rhs.data(), rows);
    }
}

SingularSparseLinearSystemSimulationException::SingularSparseLinearSystemSimulationException(
    int partition, size_t block, double time, size_t pivotIndex)
    : RecoverableSimulationException(LOG_TIME, time, partition, block), pivotIndex(pivotIndex) {}

int SingularSparseLinearSystemSimulationException::error_code() const {
    return EXIT_LINEAR_SYSTEM_FAILED;
}

int SingularSparseLinearSystemSimulationException::log_subsystem() const {
    return LOG_LINEAR_SYSTEM;
}

// A pivot lies on the diagonal of U, so one index serves as row and column. It is printed as
// passed, without an offset; whether counting starts at 0 or 1 is up to the thrower.
void SingularSparseLinearSystemSimulationException::write_message(std::ostream& out) const {
    write_location(out);
    out << "Singular sparse linear system; U[" << pivotIndex << ", " << pivotIndex
        << "] is exactly zero.";
}

// The counter pointer may be null. Otherwise it is kept, and the counter must still exist whenever
// a message is written.
JacobianDivisionByZeroSimulationException::JacobianDivisionByZeroSimulationException(
    double time, double numerator, const char* numeratorText, double denominator,
    const char* denominatorText, double replacement, size_t* warningCounter)
    : RecoverableSimulationException(time), numerator(numerator), numeratorText(numeratorText),
      denominator(denominator), denominatorText(denominatorText), replacement(replacement),
      warningCounter(warningCounter) {}

int JacobianDivisionByZeroSimulationException::error_code() const {
    return EXIT_DIVISION_BY_ZERO;
}

// Makes a plain log() report a warning, in line with a message about a replaced value;
// error_code() still gives the division by zero code.
int JacobianDivisionByZeroSimulationException::log_level() const {
    return LOG_WARNING;
}

int JacobianDivisionByZeroSimulationException::log_subsystem() const {
    return LOG_NONLINEAR_SYSTEM;
}

void JacobianDivisionByZeroSimulationException::write_message(std::ostream& out) const {
    write_location(out);
    out << "Replacing division by zero with " << replacement
        << " in Jacobian of nonlinear system; (" << orNull(numeratorText) << ") / ("
        << orNull(denominatorText) << ") evaluates to: " << numerator << " / " << denominator;
    // Counts messages written, not exceptions raised: calling message() twice adds 2, and a log
    // call stopped by the filter adds nothing.
    if (warningCounter != nullptr) {
        ++*warningCounter;
    }
}

MinMaxViolationSimulationException::MinMaxViolationSimulationException(double value, double min,
                                                                       double max, const char* name)
    : value(value), min(min), max(max), name(name) {}

int MinMaxViolationSimulationException::error_code() const {
    return EXIT_MIN_MAX_VIOLATION;
}

// Has the same three cases as writeViolationClause(), but for a single variable and with a
// location. A value of -0.5 with min = 0 reads <min> - 0.5, and a NaN ends in the last case.
void MinMaxViolationSimulationException::write_message(std::ostream& out) const {
    write_location(out);
    const char* n = orNull(name);
    if (value < min) {
        out << "Variable " << n << " is below its min boundary (" << min << "): " << n
            << " = <min> - " << (min - value);
    } else if (value > max) {
        out << "Variable " << n << " is above its max boundary (" << max << "): " << n
            << " = <max> + " << (value - max);
    } else {
        out << "Internal error in min/max boundary checking of variable " << n
            << ".  A violation was triggered, but the current value is within bounds: " << value;
    }
}

// The reason is kept as a pointer, so it must outlive the exception; a string literal does. Null
// gives the short message that ends in a full stop.
NonlinearSystemSimulationException::NonlinearSystemSimulationException(int partition, size_t block,
                                                                       double time,
                                                                       const char* reason)
    : RecoverableSimulationException(LOG_TIME, time, partition, block), reason(reason) {}

int NonlinearSystemSimulationException::error_code() const {
    return EXIT_NONLINEAR_SYSTEM_FAILED;
}

int NonlinearSystemSimulationException::log_subsystem() const {
    return LOG_NONLINEAR_SYSTEM;
}

void NonlinearSystemSimulationException::write_message(std::ostream& out) const {
    write_location(out);
    out << "Solving nonlinear system failed";
    if (reason != nullptr) {
        out << ": " << reason;
    } else {
        out << ".";
    }
}

UnacceptableResidualSimulationException::UnacceptableResidualSimulationException(
    int partition, size_t block, double time, double residualNorm)
    : RecoverableSimulationException(LOG_TIME, time, partition, block), residualNorm(residualNorm) {
}

int UnacceptableResidualSimulationException::error_code() const {
    return EXIT_NONLINEAR_SYSTEM_FAILED;
}

int UnacceptableResidualSimulationException::log_subsystem() const {
    return LOG_NONLINEAR_SYSTEM;
}

// The norm is printed as passed. No limit is compared here, so the thrower has already judged it
// too large.
void UnacceptableResidualSimulationException::write_message(std::ostream& out) const {
    write_location(out);
    out << "Encountered structurally singular equation system branch with unacceptable root "
           "mean square residual: "
        << residualNorm;
}

StatesMinMaxViolationSimulationException::StatesMinMaxViolationSimulationException(double time)
    : RecoverableSimulationException(time) {}

// Keeps the name as a pointer and the entries in the order of the calls, which is also the order
// of the report.
void StatesMinMaxViolationSimulationException::add_violation(double value, double min, double max,
                                                             const char* name) {
    violations.push_back(MinMaxViolationEntry{value, min, max, name});
}

int StatesMinMaxViolationSimulationException::error_code() const {
    return EXIT_MIN_MAX_VIOLATION;
}

// The heading is fixed, with no event or step flags as in the algebraic list, and a block location
// is not printed.
void StatesMinMaxViolationSimulationException::write_message(std::ostream& out) const {
    out << "State variable violations of min/max detected during integration:";
    if (violations.empty()) {
        out << std::endl << "<EMPTY LIST OF VIOLATIONS>";
    }
    for (const MinMaxViolationEntry& e : violations) {
        out << std::endl << "State " << orNull(e.name);
        writeViolationClause(out, e.value, e.min, e.max, orNull(e.name));
    }
}

InitializationMinMaxViolationSimulationException::InitializationMinMaxViolationSimulationException(
    double time)
    : RecoverableSimulationException(time) {}

// The flag only picks the word Parameter or Variable in the report; the bounds are treated alike
// for both.
void InitializationMinMaxViolationSimulationException::add_violation(bool isParameter, double value,
                                                                     double min, double max,
                                                                     const char* name) {
    violations.push_back(InitializationViolationEntry{isParameter, value, min, max, name});
}

int InitializationMinMaxViolationSimulationException::error_code() const {
    return EXIT_MIN_MAX_VIOLATION;
}

void InitializationMinMaxViolationSimulationException::write_message(std::ostream& out) const {
    out << "Violations of min/max were detected at end of initialization:";
    if (violations.empty()) {
        out << std::endl << "<EMPTY LIST OF VIOLATIONS>";
    }
    for (const InitializationViolationEntry& e : violations) {
        out << std::endl << (e.isParameter ? "Parameter " : "Variable ") << orNull(e.name);
        writeViolationClause(out, e.value, e.min, e.max, orNull(e.name));
    }
}

// Starts without time, place or context. The context can be set on the object afterwards, and
// set_context() can add the rest.
ModelicaErrorSimulationException::ModelicaErrorSimulationException(const std::string& message)
    : context(nullptr), text(message) {}

int ModelicaErrorSimulationException::error_code() const {
    return EXIT_ASSERTION;
}

// With context f and text bad size the message ends in ModelicaError in f: bad size; without a
// context the " in f" part is dropped.
void ModelicaErrorSimulationException::write_message(std::ostream& out) const {
    write_location(out);
    out << "ModelicaError";
    if (context != nullptr) {
        out << " in " << context;
    }
    out << ": " << text;
}

// Keeps three pointers and copies nothing, so the texts must stay valid until the last message has
// been written. A null one prints as (null).
FMIDiscardSimulationException::FMIDiscardSimulationException(const char* instanceName,
                                                             const char* functionName,
                                                             const char* statusText)
    : instanceName(instanceName), functionName(functionName), statusText(statusText) {}

int FMIDiscardSimulationException::error_code() const {
    return EXIT_FMU_DISCARD;
}

int FMIDiscardSimulationException::log_subsystem() const {
    return LOG_FMU_WRAPPER;
}

// The location comes first, so without context a message reads [?:?] [FMU:pump] Function call step
// returned status discard.
void FMIDiscardSimulationException::write_message(std::ostream& out) const {
    write_location(out);
    out << "[FMU:" << orNull(instanceName) << "] Function call " << orNull(functionName)
        << " returned status " << orNull(statusText) << ".";
}

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

void raiseTerminate(int code, const char* message) {
    // A std::string must not be built from a null pointer. Null becomes an empty text, which
    // TerminateSimulationException::log() skips.
    throw TerminateSimulationException(std::string(message != nullptr ? message : ""), code);
}

// Text beyond 4095 characters is cut off; vsnprintf still ends it with a null character. The
// arguments are used up afterwards and must not be read again.
void raiseTerminateV(int code, const char* format, va_list args) {
    char buf[4096];
    int n = vsnprintf(buf, sizeof buf, format, args);
    // A negative result means the formatting failed and the buffer cannot be relied on, so the
    // text is emptied and the exit code still gets through.
    if (n < 0) {
        buf[0] = '\0';
    }
    throw TerminateSimulationException(std::string(buf), code);
}

void raiseTerminateFormat(int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Formatted here rather than through raiseTerminateV so that va_end runs
    // before the throw.
    char buf[4096];
    int n = vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n < 0) {
        buf[0] = '\0';
    }
    throw TerminateSimulationException(std::string(buf), code);
}

// The position is printed as passed: routine solve with argument 4 gives "solve called with
// illegal value for argument 4." A caller holding a negative LAPACK-style status has to negate it
// first.
void raiseIllegalArgument(const char* routine, int argument) {
    std::ostringstream out;
    out << orNull(routine) << " called with illegal value for argument " << argument << ".";
    throw TerminateSimulationException(out.str(), EXIT_INTERNAL_ERROR);
}

// The buffer holds 95 characters. Brackets, colon, space and an index of up to 20 digits take 24,
// which leaves 71 for the partition name; a longer result is cut off, not overrun.
void writeLocationPrefix(std::ostream& out, int partition, size_t index) {
    char buf[96];
    snprintf(buf, sizeof buf, "[%s:%zu] ", partitionName(partition), index);
    out << buf;
}

// Writes 17 digits after the decimal point, so 0.5 becomes 0.50000000000000000. The earlier
// precision is put back, but the notation is not: setf clears any scientific flag and unsetf
// clears fixed, so the stream ends in default notation.
void writeFixed17(std::ostream& out, double x) {
    std::streamsize oldPrecision = out.precision(17);
    out.setf(std::ios_base::fixed, std::ios_base::floatfield);
    out << x;
    out.precision(oldPrecision);
    out.unsetf(std::ios_base::fixed);
}

// Expects rows * columns values stored column by column; a row-wise array would come out
// scrambled, or transposed if square.
void writeMatrix(std::ostream& out, const char* name, const double* values, size_t rows,
                 size_t columns) {
    out << name;
    writeMatrixBody(out, values, rows, columns);
}

// Uses the number format of the matrix output with one level of braces. With n = 0 it writes empty
// braces and does not read values.
void writeVector(std::ostream& out, const char* name, const double* values, size_t n) {
    out << name << " = {";
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            out << ", ";
        }
        writeElement(out, values[i]);
    }
    out << "}";
}
