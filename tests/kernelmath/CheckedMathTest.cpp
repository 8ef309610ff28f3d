/*
 * Holds the checked arithmetic functions to their results, their failure reports and their
 * rounding rules. Most tests walk a table whose rows pair operands, or a lambda that runs one
 * operation, with the outcome expected, and a trace names the row that failed. The fixture
 * installs a simulation record with time 0.25, an empty message list and debug verbosity, so a
 * failure can be observed twice: as a queued message in that list and as an exception thrown by
 * pointer. Whoever catches such a pointer has to delete it. Two tests then take away the verbosity
 * or the record to show that the throw depends on neither.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "Kernel/c_runtime/CheckedMath.h"
#include "KernelMathTestSupport.h"

namespace {

using CheckedMathTest = SimulationRecordTest;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The lambdas capture their operands by reference, so a row may only be evaluated while the locals
// of its test are alive.
struct ValueCase {
    const char* what;
    std::function<double()> evaluate;
    double expected;  // NaN means: the result is NaN
};

TEST_F(CheckedMathTest, InDomainOperandsGiveTheMathematicalResult) {
    // The operands are named variables because the checked functions take them by address,
    // together with the text that stands for them in a message.
    const double minusEight = -8, three = 3, third = 1.0 / 3, eight = 8, nan = kNaN, two = 2,
                 four = 4, small = -1e-6, limit = -1e-5, e = std::exp(1.0), minusTwo = -2,
                 bigEven = 4294967296.0 /* 2^32 */, minusZero = -0.0;
    // The rows sit on the edges of each domain. Square roots of -1e-6 and -1e-5 come back as 0,
    // while -2e-5 fails in the next test, so the tolerance includes -1e-5. A negative base is
    // accepted with the whole exponents 3 and -0. With base 2, the exponent 2^32 simply overflows
    // to infinity; the same exponent fails once the base is -2.
    const ValueCase cases[] = {
        {"7 / 2", [&] { return checkedDivision(&three, "t", &two, "d"); }, 1.5},
        {"x / NaN divides", [&] { return checkedDivision(&three, "t", &nan, "d"); }, kNaN},
        {"log(e)", [&] { return checkedLog(&e, "e"); }, 1.0},
        {"sqrt(4)", [&] { return checkedSqrt(&four, "x"); }, 2.0},
        {"sqrt(-1e-6) clamps", [&] { return checkedSqrt(&small, "x"); }, 0.0},
        {"sqrt(-1e-5) clamps", [&] { return checkedSqrt(&limit, "x"); }, 0.0},
        {"sqrt(NaN)", [&] { return checkedSqrt(&nan, "x"); }, kNaN},
        {"(-8)^3", [&] { return checkedPow(&minusEight, "a", &three, "b"); }, -512.0},
        {"8^(1/3)", [&] { return checkedPow(&eight, "a", &third, "b"); }, 2.0},
        {"(-2)^-0", [&] { return checkedPow(&minusTwo, "a", &minusZero, "b"); }, 1.0},
        {"NaN^(1/3)", [&] { return checkedPow(&nan, "a", &third, "b"); }, kNaN},
        {"2^(2^32)", [&] { return checkedPow(&two, "a", &bigEven, "b"); }, HUGE_VAL},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.what);
        double r = c.evaluate();
        // NaN is unequal even to itself, so a correct NaN result would fail the ordinary
        // comparison and needs its own branch.
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(r));
        else
            EXPECT_DOUBLE_EQ(r, c.expected);
    }
    // Checked once after all rows: clamping a slightly negative root, passing a NaN through and
    // overflowing to infinity are all silent.
    EXPECT_TRUE(pendingTexts().empty());
}

// A null exception text means that only the code and the queued message are compared for that row.
struct FailureCase {
    const char* what;
    std::function<void()> evaluate;
    int code;
    const char* pending;    // the queued debug message
    const char* exception;  // the exception's own message
};

// Each failing operation queues its debug message (level debug, subsystem
// general, plain time at the current time) and throws its exception by
// pointer; the exception carries no time or location yet.
TEST_F(CheckedMathTest, FailuresQueueTheirMessageAndThrowByPointer) {
    const double one = 1, zero = 0.0, minusZero = -0.0, nan = kNaN, minusSmall = -2e-5,
                 minusEight = -8, third = 1.0 / 3, minusTwo = -2, twoTo32 = 4294967296.0,
                 twoTo31 = 2147483648.0, minusTwoTo31 = -2147483648.0;
    // The two texts format the same value differently. For -2e-5 the queued message shows 17
    // significant digits, -2.0000000000000002e-05, and the exception shows the short form -2e-05.
    // The sign of a zero divisor survives in both. The last rows mark the limit on exponents for a
    // negative base: 2^31 and -2^31 are whole and even, yet both are refused.
    const FailureCase cases[] = {
        {"division by +0", [&] { checkedDivision(&one, "tap * R", &zero, "X ^ 2"); }, 42,
         "Division by zero, (tap * R) / (X ^ 2) evaluates to: 1 / 0.0000000000000000e+00",
         "[?:?] Division by zero, (tap * R) / (X ^ 2) evaluates to: 1 / 0"},
        {"division by -0", [&] { checkedDivision(&one, "a", &minusZero, "b"); }, 42,
         "Division by zero, (a) / (b) evaluates to: 1 / -0.0000000000000000e+00",
         "[?:?] Division by zero, (a) / (b) evaluates to: 1 / -0"},
        {"log(0)", [&] { checkedLog(&zero, "v"); }, 43,
         "Invalid domain, log(v) evaluates to log(0).",
         "[?:?] Invalid domain, log(v) evaluates to: log(0)"},
        {"log(NaN)", [&] { checkedLog(&nan, "v"); }, 43,
         "Invalid domain, log(v) evaluates to log(nan).",
         "[?:?] Invalid domain, log(v) evaluates to: log(nan)"},
        {"sqrt(-2e-5)", [&] { checkedSqrt(&minusSmall, "u - w"); }, 43,
         "Invalid domain, sqrt(u - w) evaluates to sqrt(-2.0000000000000002e-05)).",
         "[?:?] Invalid domain, sqrt(u - w) evaluates to: sqrt(-2e-05)"},
        {"(-8)^(1/3)", [&] { checkedPow(&minusEight, "a", &third, "b"); }, 43,
         "Invalid domain, pow(a, b) evaluates to pow(-8.0000000000000000e+00, "
         "3.3333333333333331e-01).",
         "[?:?] Invalid domain, pow(a, b) evaluates to: pow(-8, 0.333333)"},
        {"(-2)^NaN", [&] { checkedPow(&minusTwo, "a", &nan, "b"); }, 43,
         "Invalid domain, pow(a, b) evaluates to pow(-2.0000000000000000e+00, nan).", nullptr},
        {"(-2)^(2^32)", [&] { checkedPow(&minusTwo, "a", &twoTo32, "b"); }, 43,
         "Invalid domain, pow(a, b) evaluates to pow(-2.0000000000000000e+00, "
         "4.2949672960000000e+09).",
         nullptr},
        {"(-2)^(2^31)", [&] { checkedPow(&minusTwo, "a", &twoTo31, "b"); }, 43,
         "Invalid domain, pow(a, b) evaluates to pow(-2.0000000000000000e+00, "
         "2.1474836480000000e+09).",
         nullptr},
        {"(-2)^(-2^31)", [&] { checkedPow(&minusTwo, "a", &minusTwoTo31, "b"); }, 43,
         "Invalid domain, pow(a, b) evaluates to pow(-2.0000000000000000e+00, "
         "-2.1474836480000000e+09).",
         nullptr},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the list before each row, so that the last message and the count of one below
        // belong to this row alone.
        clearPendingMessages(list_);
        RecoverableSimulationException* caught = nullptr;
        try {
            c.evaluate();
        } catch (RecoverableSimulationException* e) {
            // The pointer is kept so that the checks can run outside the handler; the object stays
            // alive until the delete below.
            caught = e;
        }
        // An assertion that ends the test, since the lines after it dereference the pointer.
        ASSERT_NE(caught, nullptr);
        EXPECT_EQ(caught->error_code(), c.code);
        EXPECT_EQ(caught->timeKind, 0);
        EXPECT_EQ(caught->block, NO_LOCATION);
        if (c.exception != nullptr) {
            EXPECT_EQ(caught->message(), c.exception);
        }
        // Comes after the last use of the exception. The expectations above do not leave the
        // function when they fail, so the object is freed in that case too.
        delete caught;

        const PendingMessage* m = lastPending();
        ASSERT_NE(m, nullptr);
        // Compares characters, not addresses, because both sides are C strings.
        EXPECT_STREQ(m->text, c.pending);
        EXPECT_EQ(m->level, LOG_DEBUG);
        EXPECT_EQ(m->subsystem, static_cast<int>(LOG_GENERAL));
        EXPECT_EQ(m->timeKind, LOG_TIME);
        // The time the fixture put into the record. 0.25 has an exact binary form, so plain
        // equality is enough.
        EXPECT_EQ(m->time, 0.25);
        EXPECT_EQ(pendingTexts().size(), 1u);
    }
}

TEST_F(CheckedMathTest, BelowDebugVerbosityAFailureStillThrowsButQueuesNothing) {
    // Lowers the level that the fixture had set to debug; the fixture's teardown puts the earlier
    // level back.
    setVerbosity(LOG_VERBOSE, LOG_GENERAL);
    const double one = 1, zero = 0;
    bool thrown = false;
    try {
        checkedDivision(&one, "a", &zero, "b");
    } catch (RecoverableSimulationException* e) {
        thrown = true;
        delete e;
    }
    EXPECT_TRUE(thrown);
    EXPECT_TRUE(pendingTexts().empty());
}

TEST_F(CheckedMathTest, WithoutASimulationRecordAFailureStillThrows) {
    // With no current record there is no list to queue into, so only the exception is checked.
    // Teardown reinstates the saved record for later tests.
    currentSimulationData = nullptr;
    const double zero = 0;
    try {
        checkedLog(&zero, "x");
        FAIL() << "no exception";
    } catch (RecoverableSimulationException* e) {
        EXPECT_EQ(e->error_code(), 43);
        delete e;
    }
}

// div truncates toward zero, rem takes the sign of the dividend and mod the sign of the divisor.
// For -7 and 2: div is -3, rem is -7 + 6 = -1, and mod uses the floored quotient -4, giving -7 + 8
// = 1. When the division is exact, as for -6 and 2, mod and rem are both 0.
TEST_F(CheckedMathTest, IntegerDivModRemFollowModelicaSigns) {
    struct Case {
        int64_t a, b, div, mod, rem;
    } cases[] = {
        {-7, 2, -3, 1, -1},
        {-6, 2, -3, 0, 0},
        {7, -2, -3, -1, 1},
        {7, 2, 3, 1, 1},
        {-7, -2, 3, -1, -1},
        {0, -3, 0, 0, 0},
        {INT64_MIN + 1, 1, INT64_MIN + 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + ", " + std::to_string(c.b));
        // No row expects 99, so a div that wrote nothing would be noticed.
        int64_t out = 99;
        checkedDivInteger(&out, c.a, "a", c.b, "b", "div");
        EXPECT_EQ(out, c.div);
        checkedModInteger(&out, c.a, "a", c.b, "b");
        EXPECT_EQ(out, c.mod);
        checkedRemInteger(&out, c.a, "a", c.b, "b");
        EXPECT_EQ(out, c.rem);
    }
}

// The sign rules of the integer test, with fractions. For 5.5 and -2 the quotient is -2.75: div
// gives -2, rem 5.5 - 4 = 1.5, and mod, with the floored quotient -3, 5.5 - 6 = -0.5. Operands and
// results are exact in binary, which is why they are compared without a tolerance.
TEST_F(CheckedMathTest, RealDivModRemFollowModelicaSigns) {
    struct Case {
        double a, b, div, mod, rem;
    } cases[] = {
        {-7.5, 2, -3, 0.5, -1.5},
        {5.5, -2, -2, -0.5, 1.5},
        {7, 2, 3, 1, 1},
        {-6, 3, -2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + ", " + std::to_string(c.b));
        double out = 99;
        checkedDivReal(&out, c.a, "a", c.b, "b", "div");
        EXPECT_EQ(out, c.div);
        // Both real division functions are held to the same quotient.
        checkedDivRealAlt(&out, c.a, "a", c.b, "b", "div");
        EXPECT_EQ(out, c.div);
        checkedModReal(&out, c.a, "a", c.b, "b");
        EXPECT_EQ(out, c.mod);
        checkedRemReal(&out, c.a, "a", c.b, "b");
        EXPECT_EQ(out, c.rem);
    }
}

// The zero-divisor failures of div, mod and rem: their messages, code 42,
// and the output left untouched.
TEST_F(CheckedMathTest, IntegerAndRealQuotientsByZeroFail) {
    struct Case {
        const char* what;
        // Gets both output slots; an integer row uses the first and a real row the second, so one
        // table serves both kinds.
        std::function<void(int64_t*, double*)> evaluate;
        const char* pending;
        const char* exception;
    } cases[] = {
        {"div Integer", [](int64_t* o, double*) { checkedDivInteger(o, -7, "n", 0, "k", "div"); },
         "Division by zero in div(n, k) evaluates to: -7 / 0",
         "[?:?] Division by zero, (n) / (k) evaluates to: -7 / 0"},
        {"mod Integer", [](int64_t* o, double*) { checkedModInteger(o, 5, "n", 0, "k"); },
         "Division by zero in mod(n, k) evaluates to: abs(5) / abs(0)", nullptr},
        {"rem Integer", [](int64_t* o, double*) { checkedRemInteger(o, 5, "n", 0, "k"); },
         "Division by zero in rem(n, k) evaluates to: 5 / 0", nullptr},
        {"div Real", [](int64_t*, double* o) { checkedDivReal(o, 2.5, "x", 0.0, "y", "div"); },
         "Division by zero in div(x, y) evaluates to: 2.5 / 0.0000000000000000e+00",
         "[?:?] Division by zero, (x) / (y) evaluates to: 2.5 / 0"},
        {"mod Real", [](int64_t*, double* o) { checkedModReal(o, 2.5, "x", -0.0, "y"); },
         "Division by zero in mod(x, y) evaluates to: 2.5 / -0.0000000000000000e+00", nullptr},
        {"rem Real", [](int64_t*, double* o) { checkedRemReal(o, 2.5, "x", 0.0, "y"); },
         "Division by zero in rem(x, y) evaluates to: 2.5 / 0.0000000000000000e+00", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearPendingMessages(list_);
        // 11 marks both outputs as untouched. Both are checked after every row, whichever one the
        // operation was given.
        int64_t intOut = 11;
        double realOut = 11;
        RecoverableSimulationException* caught = nullptr;
        try {
            c.evaluate(&intOut, &realOut);
        } catch (RecoverableSimulationException* e) {
            caught = e;
        }
        ASSERT_NE(caught, nullptr);
        EXPECT_EQ(caught->error_code(), 42);
        if (c.exception != nullptr) {
            EXPECT_EQ(caught->message(), c.exception);
        }
        delete caught;
        EXPECT_EQ(intOut, 11);
        EXPECT_EQ(realOut, 11);
        // Has to hold before the first element is read below.
        ASSERT_EQ(pendingTexts().size(), 1u);
        EXPECT_EQ(pendingTexts()[0], c.pending);
    }
}

// Each function here rounds down except ceilToReal. Negative fractions tell flooring from
// truncation: -0.5 becomes -1, where truncation would give 0. Near 1e15 doubles are 0.125 apart,
// so the added 0.5 is really stored and really removed.
TEST_F(CheckedMathTest, RoundingFunctions) {
    double r = 0;
    floorToReal(&r, -1.5);
    EXPECT_EQ(r, -2);
    ceilToReal(&r, -1.5);
    EXPECT_EQ(r, -1);
    integerToReal(&r, 2.7);
    EXPECT_EQ(r, 2);
    int64_t i = 0;
    integerToInteger(&i, -0.5);
    EXPECT_EQ(i, -1);
    EXPECT_EQ(floorToInteger(3.999), 3);
    EXPECT_EQ(floorToInteger(-3.001), -4);
    EXPECT_EQ(floorToInteger(1e15 + 0.5), 1000000000000000);
    // Out of the 64-bit range the conversion is defined: the most negative
    // value, as the processor gives it.
    EXPECT_EQ(floorToInteger(kNaN), INT64_MIN);
    EXPECT_EQ(floorToInteger(1e300), INT64_MIN);
    // Exactly -2^63, which is in range and so a true result, although it equals the value given
    // for out-of-range input.
    EXPECT_EQ(floorToInteger(-9223372036854775808.0), INT64_MIN);
    // The largest double below 2^63, which is 2^63 - 1024; the next one up no longer fits the
    // integer type.
    EXPECT_EQ(floorToInteger(9.2233720368547748e18), 9223372036854774784);
}

// The fixture's record is the current one, so both settings of its initial flag are tried, and
// neither changes the answer.
TEST_F(CheckedMathTest, StepEventHookAlwaysReturnsFalse) {
    sim_.initial = 0;
    EXPECT_FALSE(handleStepEventAtInitialization());
    sim_.initial = 1;
    EXPECT_FALSE(handleStepEventAtInitialization());
}

}  // namespace
