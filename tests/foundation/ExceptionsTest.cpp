/*
 * Checks the text, code, log level and subsystem of the simulation exceptions, and the helpers
 * that raise them. Recoverable exceptions are compared through their base class in one table, and
 * the violation lists, context stamping and logging have their own tests. A message starts with a
 * location in brackets, made of the partition name and the block number. Terminations follow other
 * rules: their code selects level and subsystem, and they show a location only if they have one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "Kernel/c_runtime/SimulationExceptions.h"
#include "tests/foundation/TestSupport.h"

namespace {

using FoundationExceptions = LogStateTest;

// One table row. The exception is held through a shared pointer to the base class, so rows can mix
// types and remain copyable, and the checks go through the virtual methods.
struct MessageCase {
    const char* label;
    std::shared_ptr<RecoverableSimulationException> exception;
    int code;
    int level;
    int subsystem;
    std::string message;
};

// Arguments are taken by value and their types deduced: a string literal arrives as const char*,
// and a bare 3 would be an int. The table therefore writes size_t(3) or std::string("boom") where
// the exact type matters.
template <typename T, typename... Args>
std::shared_ptr<RecoverableSimulationException> make(Args... args) {
    return std::make_shared<T>(args...);
}

TEST_F(FoundationExceptions, MessagesCodesLevelsAndSubsystems) {
    // The matrix is stored column by column: 1, 3 is the first column and 2, 4 the second, so the
    // message prints the rows as {1, 2} and {3, 4}.
    const double A[] = {1, 3, 2, 4};
    const double b[] = {5, 6};
    // A location that was not given prints as "[?:?]", while -2 with 3 prints as "[ode:3]".
    // Boundary messages give the distance from the limit: 3.5 against a maximum of 2 reads "<max>
    // + 1.5", and -1 against a minimum of 0 reads "<min> - 1". A value inside its bounds, such as
    // 1 in 0 to 2, must be reported as an internal error. Optional arguments, such as the values
    // of a and b or the matrix, only lengthen the text; code, level and subsystem stay the same.
    const MessageCase table[] = {
        {"division", make<DivisionByZeroSimulationException>(1.5, "a", 0.0, "b - c"), 42, LOG_ERROR,
         LOG_GENERAL, "[?:?] Division by zero, (a) / (b - c) evaluates to: 1.5 / 0"},
        {"domain 1", make<InvalidDomainSimulationException>("log", -1.0, "x"), 43, LOG_ERROR,
         LOG_GENERAL, "[?:?] Invalid domain, log(x) evaluates to: log(-1)"},
        {"domain 2", make<InvalidDomainSimulationException>("pow", -2.0, "x", 0.5, "y"), 43,
         LOG_ERROR, LOG_GENERAL, "[?:?] Invalid domain, pow(x, y) evaluates to: pow(-2, 0.5)"},
        {"assert", make<AssertSimulationException>(1.0, -2, size_t(3), "f", std::string("boom")),
         30, LOG_ERROR, LOG_ASSERT, "[ode:3] In f: boom"},
        {"assert bare", make<AssertSimulationException>(1.0, nullptr, std::string("boom")), 30,
         LOG_ERROR, LOG_ASSERT, "[?:?] boom"},
        {"rcond", make<RcondSimulationException>(0.0, -3, size_t(7), "Small rcond", 1e-20), 42,
         LOG_ERROR, LOG_GENERAL, "[init:7] Small rcond: 1e-20"},
        {"indeterminate",
         make<IndeterminateScalarLinearSystemSimulationException>(-2, size_t(1), 0.0, "a*b", "x",
                                                                  "c"),
         41, LOG_ERROR, LOG_LINEAR_SYSTEM,
         "[ode:1] Solving for x in linear equation a*b * x = c failed; equation has infinite "
         "solution."},
        {"indeterminate values",
         make<IndeterminateScalarLinearSystemSimulationException>(-2, size_t(1), 0.0, "a*b", "x",
                                                                  "c", 0.0, 0.0),
         41, LOG_ERROR, LOG_LINEAR_SYSTEM,
         "[ode:1] Solving for x in linear equation <a> * x = <b> failed; equation has infinite "
         "solution.\n<a> = a*b = 0\n<b> = c = 0"},
        {"unsolvable",
         make<UnsolvableLinearSystemSimulationException>(-2, size_t(4), 0.0, size_t(2), size_t(2),
                                                         A, b),
         41, LOG_ERROR, LOG_LINEAR_SYSTEM,
         "[ode:4] Linear system has no solution.\nA = {{1.000000e+00, 2.000000e+00}, "
         "{3.000000e+00, 4.000000e+00}}\nb = {5.000000e+00, 6.000000e+00}"},
        {"unsolvable bare", make<UnsolvableLinearSystemSimulationException>(-2, size_t(4), 0.0), 41,
         LOG_ERROR, LOG_LINEAR_SYSTEM, "[ode:4] Linear system has no solution."},
        {"sparse",
         make<SingularSparseLinearSystemSimulationException>(0, size_t(2), 0.0, size_t(5)), 41,
         LOG_ERROR, LOG_LINEAR_SYSTEM,
         "[cbp-0:2] Singular sparse linear system; U[5, 5] is exactly zero."},
        {"minmax below", make<MinMaxViolationSimulationException>(-1.0, 0.0, 2.0, "v"), 31,
         LOG_ERROR, LOG_GENERAL, "[?:?] Variable v is below its min boundary (0): v = <min> - 1"},
        {"minmax above", make<MinMaxViolationSimulationException>(3.5, 0.0, 2.0, "v"), 31,
         LOG_ERROR, LOG_GENERAL, "[?:?] Variable v is above its max boundary (2): v = <max> + 1.5"},
        {"minmax within", make<MinMaxViolationSimulationException>(1.0, 0.0, 2.0, "v"), 31,
         LOG_ERROR, LOG_GENERAL,
         "[?:?] Internal error in min/max boundary checking of variable v.  A violation was "
         "triggered, but the current value is within bounds: 1"},
        {"nonlinear", make<NonlinearSystemSimulationException>(-2, size_t(14), 0.0, "stuck"), 40,
         LOG_ERROR, LOG_NONLINEAR_SYSTEM, "[ode:14] Solving nonlinear system failed: stuck"},
        {"nonlinear bare",
         make<NonlinearSystemSimulationException>(-2, size_t(14), 0.0, (const char*)nullptr), 40,
         LOG_ERROR, LOG_NONLINEAR_SYSTEM, "[ode:14] Solving nonlinear system failed."},
        {"residual", make<UnacceptableResidualSimulationException>(-3, size_t(2), 0.0, 0.25), 40,
         LOG_ERROR, LOG_NONLINEAR_SYSTEM,
         "[init:2] Encountered structurally singular equation system branch with unacceptable "
         "root mean square residual: 0.25"},
        {"modelica", make<ModelicaErrorSimulationException>(std::string("bad table")), 30,
         LOG_ERROR, LOG_GENERAL, "[?:?] ModelicaError: bad table"},
        {"fmi", make<FMIDiscardSimulationException>("inst", "fmi2DoStep", "fmi2Discard"), 46,
         LOG_ERROR, LOG_FMU_WRAPPER,
         "[?:?] [FMU:inst] Function call fmi2DoStep returned status fmi2Discard."},
    };
    for (const MessageCase& row : table) {
        // Adds the row's label to a failure, since every row fails at the same source lines.
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.exception->error_code(), row.code);
        EXPECT_EQ(row.exception->log_level(), row.level);
        EXPECT_EQ(row.exception->log_subsystem(), row.subsystem);
        EXPECT_EQ(row.exception->message(), row.message);
    }
}

TEST_F(FoundationExceptions, ViolationListsWithEntriesAndWhenEmpty) {
    // The first two arguments choose the heading: 0, 1 gives an accepted step, 1, 1 an event and
    // 0, 0 integration. The third is the time.
    AlgebraicsMinMaxViolationSimulationException algebraic(0, 1, 2.0);
    EXPECT_TRUE(algebraic.empty());
    EXPECT_EQ(algebraic.message(),
              "Algebraic variable violations of min/max detected at accepted step:\n"
              "<EMPTY LIST OF VIOLATIONS>");
    algebraic.add_violation(-1.0, 0.0, 1.0, "a");
    // 0.5 lies within 0 to 1, so this entry gets the internal error wording, yet it still counts
    // as a violation in the list.
    algebraic.add_violation(0.5, 0.0, 1.0, "b");
    EXPECT_FALSE(algebraic.empty());
    EXPECT_EQ(algebraic.message(),
              "Algebraic variable violations of min/max detected at accepted step:\n"
              "Variable a is below its min boundary (0): a = <min> - 1\n"
              "Variable b triggered a min/max boundary violation due to internal error; the "
              "current value is within bounds: 0.5");
    EXPECT_EQ(algebraic.timeKind, LOG_TIME);
    EXPECT_NE(
        AlgebraicsMinMaxViolationSimulationException(1, 1, 0).message().find("detected at event:"),
        std::string::npos);
    EXPECT_NE(
        AlgebraicsMinMaxViolationSimulationException(0, 0, 0).message().find("during integration:"),
        std::string::npos);

    StatesMinMaxViolationSimulationException states(1.0);
    // The list of state violations takes no phase arguments and its heading names integration. The
    // excess is 5 - 4 = 1.
    states.add_violation(5.0, 0.0, 4.0, "x");
    EXPECT_EQ(states.count(), 1u);
    EXPECT_EQ(states.message(),
              "State variable violations of min/max detected during integration:\n"
              "State x is above its max boundary (4): x = <max> + 1");

    InitializationMinMaxViolationSimulationException init(0.0);
    EXPECT_EQ(init.message(), "Violations of min/max were detected at end of initialization:\n"
                              "<EMPTY LIST OF VIOLATIONS>");
    // The flag chooses the word in front of the name: true writes "Parameter", false "Variable".
    // Both kinds share one list and keep the order in which they were added.
    init.add_violation(true, -1.0, 0.0, 1.0, "p");
    init.add_violation(false, 2.0, 0.0, 1.0, "y");
    EXPECT_EQ(init.message(), "Violations of min/max were detected at end of initialization:\n"
                              "Parameter p is below its min boundary (0): p = <min> - 1\n"
                              "Variable y is above its max boundary (1): y = <max> + 1");
}

TEST_F(FoundationExceptions, SetContextStampsOnlyWhatIsMissing) {
    // Built without time or location, so the first set_context may fill in both.
    DivisionByZeroSimulationException fresh(1, "a", 0, "b");
    EXPECT_EQ(fresh.timeKind, LOG_NO_TIME);
    EXPECT_EQ(fresh.block, NO_LOCATION);
    fresh.set_context(3.0, -2, 9);
    EXPECT_EQ(fresh.timeKind, LOG_TIME);
    EXPECT_EQ(fresh.time, 3.0);
    EXPECT_EQ(fresh.partition, -2);
    EXPECT_EQ(fresh.block, 9u);
    fresh.set_context(4.0, -3, 1);  // the innermost stamp wins
    EXPECT_EQ(fresh.time, 3.0);
    EXPECT_EQ(fresh.partition, -2);
    EXPECT_EQ(fresh.block, 9u);

    // Time and location come from the constructor here, so a later context must change neither:
    // 1.0 and block 5 stay.
    NonlinearSystemSimulationException located(-3, 5, 1.0, nullptr);
    located.set_context(2.0, -2, 7);
    EXPECT_EQ(located.time, 1.0);
    EXPECT_EQ(located.block, 5u);

    // The function name is set apart from the context, so an exception that already has its
    // location can still receive one.
    located.set_function_name("functionODE");
    EXPECT_STREQ(located.failingFunction, "functionODE");
}

TEST_F(FoundationExceptions, LocationWithExternalFunction) {
    // With neither partition nor block known, write_location leaves the brackets out and writes
    // only the external function. The "[?:?]" seen in the messages does not appear here.
    MinMaxViolationSimulationException e(1, 0, 2, "v");
    e.externalFunction = "ext";
    std::ostringstream out;
    e.write_location(out);
    EXPECT_EQ(out.str(), "In external function ext: ");
    // Partition -1 is a valid location for a message, although it has no partition data.
    e.set_context(0.0, -1, 3);
    // Empties the buffer, so that the next comparison sees only the second location.
    out.str("");
    e.write_location(out);
    EXPECT_EQ(out.str(), "[zc:3] In external function ext: ");
}

TEST_F(FoundationExceptions, JacobianMessageCountsEveryWriting) {
    size_t counter = 0;
    // The exception keeps a pointer to the caller's counter, which must outlive it. Composing the
    // message advances the counter, so the text is not cached.
    JacobianDivisionByZeroSimulationException e(1.0, 2.0, "n", 0.0, "d", 1e10, &counter);
    EXPECT_EQ(e.log_level(), LOG_WARNING);
    EXPECT_EQ(e.log_subsystem(), LOG_NONLINEAR_SYSTEM);
    EXPECT_EQ(e.message(),
              "[?:?] Replacing division by zero with 1e+10 in Jacobian of nonlinear system; (n) / "
              "(d) evaluates to: 2 / 0");
    // Called only for its side effect. The comparison above composed the message once and this is
    // the second time, hence the count of 2.
    e.message();
    EXPECT_EQ(counter, 2u);
}

TEST_F(FoundationExceptions, RecoverableLogUsesItsLevelOrWarning) {
    RecordingSink r;
    NonlinearSystemSimulationException e(-2, 14, 0.5, nullptr);
    e.log(&r.sink);
    // Logging does not use the exception up. The second record differs in its level, which is
    // replaced by a warning for this call alone.
    e.log_as_warning(&r.sink);
    // Stops the test if a record is missing, because the lines below index the list.
    ASSERT_EQ(r.records.size(), 2u);
    EXPECT_EQ(r.records[0].level, LOG_ERROR);
    EXPECT_EQ(r.records[1].level, LOG_WARNING);
    EXPECT_EQ(r.records[0].subsystem, LOG_NONLINEAR_SYSTEM);
    EXPECT_EQ(r.records[0].timeKind, LOG_TIME);
    EXPECT_EQ(r.records[0].time, 0.5);
    EXPECT_EQ(r.records[0].text, "[ode:14] Solving nonlinear system failed.");
    EXPECT_FALSE(r.records[0].viaFormat);
}

TEST_F(FoundationExceptions, TerminateFullMessageAndLogging) {
    TerminateSimulationException bare("stop", 101);
    // Without a location the text stands alone, where a recoverable exception would start with
    // "[?:?]".
    EXPECT_EQ(bare.full_message(), "stop");
    EXPECT_EQ(bare.index, NO_LOCATION);

    TerminateSimulationException located(-3, 12, "failed", 40);
    EXPECT_EQ(located.full_message(), "[init:12] failed");
    EXPECT_EQ(located.full_message(), "[init:12] failed");  // cached, prefixed once
    // Copied after the full message has been built, so a copy that added the prefix again would
    // read "[init:12] [init:12] failed".
    TerminateSimulationException copy = located;
    EXPECT_EQ(copy.full_message(), "[init:12] failed");
    EXPECT_EQ(copy.code, 40);

    // A leading floating-point argument is the time, and passing it marks the exception as timed.
    TerminateSimulationException timed(2.5, "late", 30);
    EXPECT_EQ(timed.timeKind, LOG_TIME);

    // Expected level and subsystem by code. 20 and 21 share the minimal level and differ in
    // subsystem; 30 and 101 are errors, and only 30 goes to the assert subsystem.
    struct {
        int code;
        int level;
        int subsystem;
    } table[] = {{20, LOG_MINIMAL, LOG_TERMINATE},
                 {21, LOG_MINIMAL, LOG_GENERAL},
                 {30, LOG_ERROR, LOG_ASSERT},
                 {101, LOG_ERROR, LOG_GENERAL}};
    for (const auto& row : table) {
        // A new sink for each row, so the expected count of one record holds every time round.
        RecordingSink r;
        TerminateSimulationException e(2.0, "why", row.code);
        EXPECT_EQ(e.log_level(), row.level);
        EXPECT_EQ(e.log_subsystem(), row.subsystem);
        e.log(&r.sink);
        ASSERT_EQ(r.records.size(), 1u) << row.code;
        EXPECT_EQ(r.records[0].level, row.level);
        EXPECT_EQ(r.records[0].subsystem, row.subsystem);
        EXPECT_EQ(r.records[0].time, 2.0);
    }

    RecordingSink silent;
    // Built from a code alone, it has no text and logs nothing, whereas the same code with a text
    // gave one record in the table above.
    TerminateSimulationException(21).log(&silent.sink);
    EXPECT_TRUE(silent.records.empty());
}

TEST_F(FoundationExceptions, RaiseHelpers) {
    try {
        raiseTerminateFormat(43, "value %d of %s", 3, "x");
        // Reached only if the helper returns instead of throwing.
        FAIL();
    } catch (const TerminateSimulationException& e) {
        EXPECT_EQ(e.code, 43);
        EXPECT_EQ(e.message, "value 3 of x");
    }
    try {
        // Passed as an argument to "%s", not as the format itself. The 5000 characters are cut to
        // 4095 without an error, so a caller cannot rely on the end of a longer message.
        raiseTerminateFormat(101, "%s", std::string(5000, 'y').c_str());
        FAIL();
    } catch (const TerminateSimulationException& e) {
        EXPECT_EQ(e.message.size(), 4095u);
    }
    try {
        // Takes the routine's name and the position of the bad argument, and always reports with
        // the general code 101.
        raiseIllegalArgument("dgesv", 4);
        FAIL();
    } catch (const TerminateSimulationException& e) {
        EXPECT_EQ(e.code, 101);
        EXPECT_EQ(e.message, "dgesv called with illegal value for argument 4.");
    }
    EXPECT_THROW(raiseTerminate(22, "user"), TerminateSimulationException);
}

TEST_F(FoundationExceptions, WriteFixed17RestoresTheStream) {
    std::ostringstream out;
    // Writes 17 digits after the point whatever the stream's settings are.
    writeFixed17(out, 0.5);
    // Shows that the settings were put back: had fixed notation and 17 digits stayed in force,
    // this would print 0.25000000000000000.
    out << ' ' << 0.25;
    EXPECT_EQ(out.str(), "0.50000000000000000 0.25");
}

}  // namespace
