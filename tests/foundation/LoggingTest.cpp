/*
 * Drives the logging functions from the verbosity filter through prefix and text layout to the
 * places where a message can end up: a sink, the console, a pending list or a scoped stream. A
 * test typically sets a verbosity or output mode, sends messages, and compares either the records
 * that a RecordingSink collected or the text that captureOutput caught on stdout and stderr.
 * Verbosity and output mode are state shared by the calls, so they must be set before the message
 * that depends on them. Pending lists and streams hold text back, so their tests also check when
 * it is released.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "Kernel/c_runtime/Logging.h"
#include "tests/foundation/TestSupport.h"

namespace {

using FoundationLogging = LogStateTest;

TEST_F(FoundationLogging, NamesAndTagsOfEverySubsystem) {
    const char* levels[] = {"error", "warning", "minimal", "normal", "verbose", "debug"};
    // The array index is the numeric level: error is 0, the most severe, and debug is 5.
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(logLevelName(i), levels[i]);
    }
    // Each subsystem is one bit, so that several can be combined in a mask. The long name and the
    // short tag are separate texts: bit 4 is "linear-system" by name and "LIN_SYS" by tag.
    struct {
        int bit;
        const char* name;
        const char* tag;
    } table[] = {{1, "general", "GENERAL"},
                 {2, "event", "EVENT"},
                 {4, "linear-system", "LIN_SYS"},
                 {8, "nonlinear-system", "NONLIN_SYS"},
                 {16, "init", "INIT"},
                 {32, "input", "INPUT"},
                 {64, "communication", "COM"},
                 {128, "dynamic-state-selection", "DSS"},
                 {256, "ModelicaMessage", "MESSAGE"},
                 {512, "FMU-wrapper", "FMU_WRAPPER"},
                 {1024, "terminate", "TERMINATE"},
                 {2048, "assert", "ASSERT"}};
    for (const auto& row : table) {
        EXPECT_STREQ(logSubsystemName(row.bit), row.name);
        EXPECT_STREQ(logSubsystemTag(row.bit), row.tag);
    }
}

TEST_F(FoundationLogging, SetVerbosityRefusesErrorAndWarningAndHonoursTheMask) {
    // Gives every subsystem a known level first, so that the loop can show that the two refused
    // calls changed nothing.
    setVerbosity(LOG_NORMAL, LOG_ALL_SUBSYSTEMS);
    EXPECT_EQ(setVerbosity(LOG_WARNING, LOG_ALL_SUBSYSTEMS), 1);
    EXPECT_EQ(setVerbosity(LOG_ERROR, LOG_ALL_SUBSYSTEMS), 1);
    for (int i = 0; i < LOG_SUBSYSTEM_COUNT; ++i) {
        EXPECT_EQ(getVerbosity(1 << i), LOG_NORMAL);
    }
    EXPECT_EQ(setVerbosity(LOG_VERBOSE, LOG_NONLINEAR_SYSTEM | LOG_LINEAR_SYSTEM), 0);
    for (int i = 0; i < LOG_SUBSYSTEM_COUNT; ++i) {
        const int bit = 1 << i;
        // Only the two bits in the mask move to verbose; the others must still hold the normal
        // level set at the start.
        const bool changed = bit == LOG_NONLINEAR_SYSTEM || bit == LOG_LINEAR_SYSTEM;
        EXPECT_EQ(getVerbosity(bit), changed ? LOG_VERBOSE : LOG_NORMAL) << bit;
    }
}

TEST_F(FoundationLogging, StoreVerbosityTakesErrorAndWarningButNothingOutsideTheLevels) {
    setVerbosity(LOG_NORMAL, LOG_ALL_SUBSYSTEMS);
    EXPECT_EQ(storeVerbosity(LOG_WARNING, LOG_EVENT), 0);
    EXPECT_EQ(storeVerbosity(LOG_ERROR, LOG_INIT), 0);
    EXPECT_EQ(getVerbosity(LOG_EVENT), LOG_WARNING);
    EXPECT_EQ(getVerbosity(LOG_INIT), LOG_ERROR);
    EXPECT_EQ(getVerbosity(LOG_GENERAL), LOG_NORMAL);
    // One step below the lowest level and one above the highest are refused with 1, and the level
    // stored before must survive both attempts.
    EXPECT_EQ(storeVerbosity(LOG_ERROR - 1, LOG_GENERAL), 1);
    EXPECT_EQ(storeVerbosity(LOG_DEBUG + 1, LOG_GENERAL), 1);
    EXPECT_EQ(getVerbosity(LOG_GENERAL), LOG_NORMAL);
    // An error verbosity lets errors and warnings through, nothing else.
    EXPECT_TRUE(logFilterPasses(LOG_WARNING, LOG_INIT));
    EXPECT_FALSE(logFilterPasses(LOG_MINIMAL, LOG_INIT));
}

TEST_F(FoundationLogging, FilterPassesErrorsAlwaysAndOthersByVerbosity) {
    setVerbosity(LOG_NORMAL, LOG_NONLINEAR_SYSTEM);
    RecordingSink r;
    // The verbosity is the last level that still passes: with normal set, normal itself is kept
    // while verbose and debug are dropped.
    logMessage(&r.sink, LOG_VERBOSE, LOG_NONLINEAR_SYSTEM, LOG_NO_TIME, 0, "dropped");
    logMessage(&r.sink, LOG_NORMAL, LOG_NONLINEAR_SYSTEM, LOG_NO_TIME, 0, "kept");
    logText(&r.sink, LOG_DEBUG, LOG_NONLINEAR_SYSTEM, LOG_NO_TIME, 0, "dropped");
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(r.records[0].text, "kept");
    // This flag tells the two entry points apart: it is true for a message sent with logMessage
    // and false for one sent with logText.
    EXPECT_TRUE(r.records[0].viaFormat);

    // A subsystem whose verbosity was never set still passes errors and
    // warnings, and nothing else.
    EXPECT_TRUE(logFilterPasses(LOG_ERROR, 1 << 20));
    EXPECT_TRUE(logFilterPasses(LOG_WARNING, 1 << 20));
    EXPECT_FALSE(logFilterPasses(LOG_MINIMAL, 1 << 20));
}

TEST_F(FoundationLogging, SinkReceivesFormattedTextCutAt1023Characters) {
    RecordingSink r;
    // The 2000 characters exceed what a formatted message can hold; the surplus is cut off and the
    // message still arrives.
    std::string longText(2000, 'x');
    logMessage(&r.sink, LOG_ERROR, LOG_GENERAL, LOG_TIME, 2.5, "%s", longText.c_str());
    // logText must take its text literally. Used as a printf format, this string would contain the
    // conversion "% li" and read an argument that was never passed.
    logText(&r.sink, LOG_WARNING, LOG_EVENT, LOG_STARRED_TIME, 1.0, "100% literal");
    ASSERT_EQ(r.records.size(), 2u);
    EXPECT_EQ(r.records[0].text.size(), 1023u);
    EXPECT_EQ(r.records[0].timeKind, LOG_TIME);
    EXPECT_EQ(r.records[0].time, 2.5);
    EXPECT_EQ(r.records[1].text, "100% literal");
    EXPECT_FALSE(r.records[1].viaFormat);
    EXPECT_EQ(r.records[1].subsystem, LOG_EVENT);
}

TEST_F(FoundationLogging, WarningLimitFollowsVerbosity) {
    // The limit grows with the verbosity, from 3 at minimal to SIZE_MAX at debug, which amounts to
    // no limit in practice.
    struct {
        int verbosity;
        size_t limit;
    } table[] = {{LOG_MINIMAL, 3}, {LOG_NORMAL, 5}, {LOG_VERBOSE, 20}, {LOG_DEBUG, SIZE_MAX}};
    for (const auto& row : table) {
        setVerbosity(row.verbosity, LOG_LINEAR_SYSTEM);
        EXPECT_EQ(warningLimit(LOG_LINEAR_SYSTEM), row.limit);
    }
}

TEST_F(FoundationLogging, WarningLimitOfAnUnsetSubsystemWarnsAndAllowsOne) {
    // The bit past the last subsystem has no verbosity: it counts as error.
    CapturedOutput c = captureOutput([] { EXPECT_EQ(warningLimit(1 << 12), 1u); });
    // Only this part of the warning is looked for, so its prefix and the rest of its wording may
    // change without breaking the test.
    EXPECT_NE(c.err.find("has invalid verbosity: error"), std::string::npos) << c.err;
}

// One prefix to render: the output mode to set first, the arguments for writeLogPrefix, and the
// exact text expected, including the trailing blank of the human form.
struct PrefixCase {
    int mode;
    int level;
    int subsystem;
    // With LOG_NO_TIME the time value is ignored: the machine row for debug passes 1.0 and still
    // expects an empty field.
    int timeKind;
    double time;
    const char* expected;
};

TEST_F(FoundationLogging, PrefixInBothFormsAndAllTimeKinds) {
    // The human form pads the level to 7 columns, the tag to 10 and the time to 20; with brackets,
    // separators and the last blank that makes 42. A longer tag is not cut: FMU_WRAPPER has 11
    // characters and widens the prefix to 43. The machine form pads nothing and prints up to 17
    // significant digits, so 1.0 becomes 1 and 0.1 becomes 0.10000000000000001. Only the machine
    // form shows the star of a starred time; the human form prints a blank there.
    const PrefixCase table[] = {
        {LOG_OUTPUT_HUMAN, LOG_WARNING, LOG_NONLINEAR_SYSTEM, LOG_TIME, 0.5,
         "[warning;NONLIN_SYS; 0.50000000000000000] "},
        {LOG_OUTPUT_HUMAN, LOG_NORMAL, LOG_GENERAL, LOG_NO_TIME, 0.0,
         "[normal ;GENERAL   ;                    ] "},
        {LOG_OUTPUT_HUMAN, LOG_NORMAL, LOG_GENERAL, LOG_STARRED_TIME, 0.0,
         "[normal ;GENERAL   ; 0.00000000000000000] "},
        {LOG_OUTPUT_HUMAN, LOG_ERROR, LOG_FMU_WRAPPER, LOG_NO_TIME, 0.0,
         "[error  ;FMU_WRAPPER;                    ] "},
        {LOG_OUTPUT_MACHINE, LOG_NORMAL, LOG_GENERAL, LOG_TIME, 1.0, "[normal;GENERAL; 1]"},
        {LOG_OUTPUT_MACHINE, LOG_NORMAL, LOG_GENERAL, LOG_STARRED_TIME, 1.0, "[normal;GENERAL;*1]"},
        {LOG_OUTPUT_MACHINE, LOG_DEBUG, LOG_EVENT, LOG_NO_TIME, 1.0, "[debug;EVENT;]"},
        {LOG_OUTPUT_MACHINE, LOG_NORMAL, LOG_GENERAL, LOG_TIME, 0.1,
         "[normal;GENERAL; 0.10000000000000001]"},
        {LOG_OUTPUT_MACHINE, LOG_NORMAL, LOG_GENERAL, LOG_STARRED_TIME, 0.1,
         "[normal;GENERAL;*0.10000000000000001]"},
    };
    for (const PrefixCase& row : table) {
        setLogOutputMode(row.mode);
        int width = 0;
        CapturedOutput c = captureOutput([&] {
            width = writeLogPrefix(stdout, row.level, row.subsystem, row.timeKind, row.time);
            // Pushes the prefix out of the stdio buffer while the lambda still runs, so that it
            // falls within the capture.
            fflush(stdout);
        });
        EXPECT_EQ(c.out, row.expected);
        // The returned width must equal the number of characters written, 42 for the first row,
        // because continuation lines can only be aligned under the message text with the true
        // width.
        EXPECT_EQ(width, static_cast<int>(std::string(row.expected).size()));
    }
}

// One message body, laid out as if a prefix of 42 columns already stood on its first line.
struct TextCase {
    int mode;
    const char* text;
    const char* expected;  // after the prefix
};

TEST_F(FoundationLogging, TextLayoutInBothForms) {
    // Has the same width as the last argument of writeLogText below; the two must change together.
    const std::string indent(42, ' ');
    // In the human form a missing final newline is added, later lines are indented, and a tab
    // becomes two blanks only at the start of a line.
    const std::string humanTwoLines = "a\n" + indent + "b\n";
    const std::string humanTabs = "  x\n" + indent + "  y\n";
    const std::string humanInnerTab = "a\tb\n";
    // The machine form ignores the indent and keeps tabs. It marks an inner line break with a
    // backslash before the newline, so "a", newline, tab, "b" stays one logical line. A text that
    // ends in a backslash comes out with that backslash doubled, a newline and then an empty line.
    const TextCase table[] = {
        {LOG_OUTPUT_HUMAN, "one line\n", "one line\n"},
        {LOG_OUTPUT_HUMAN, "a\nb", humanTwoLines.c_str()},
        {LOG_OUTPUT_HUMAN, "\tx\n\ty", humanTabs.c_str()},
        {LOG_OUTPUT_HUMAN, "a\tb", humanInnerTab.c_str()},
        {LOG_OUTPUT_HUMAN, "", "\n"},
        {LOG_OUTPUT_MACHINE, "one line\n", "one line\n"},
        {LOG_OUTPUT_MACHINE, "a\nb\\", "a\\\nb\\\\\n\n"},
        {LOG_OUTPUT_MACHINE, "a\n\tb", "a\\\n\tb\n"},
    };
    for (const TextCase& row : table) {
        setLogOutputMode(row.mode);
        CapturedOutput c = captureOutput([&] { writeLogText(stdout, row.text, 42); });
        EXPECT_EQ(c.out, row.expected) << "text: " << row.text;
    }
}

TEST_F(FoundationLogging, HumanMultiLineMessageAlignsUnderThePrefix) {
    CapturedOutput c = captureOutput(
        [] { printLog(LOG_NORMAL, LOG_GENERAL, LOG_TIME, 0.5, "first\nsecond %d", 2); });
    // These are 42 characters, so the second line must begin with 42 blanks to put "second"
    // exactly under "first".
    const std::string prefix = "[normal ;GENERAL   ; 0.50000000000000000] ";
    EXPECT_EQ(c.out, prefix + "first\n" + std::string(prefix.size(), ' ') + "second 2\n");
    EXPECT_EQ(c.err, "");
}

TEST_F(FoundationLogging, ErrorsAndWarningsGoToStderrAfterStdoutIsFlushed) {
    CapturedOutput c = captureOutput([] {
        // Unflushed text on stdout must reach the terminal before the error.
        fputs("pending", stdout);
        printLogText(LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0, "bad");
        printLogText(LOG_WARNING, LOG_EVENT, LOG_NO_TIME, 0, "careful");
        printLogText(LOG_MINIMAL, LOG_EVENT, LOG_NO_TIME, 0, "info");
    });
    EXPECT_EQ(c.err, "[error  ;GENERAL   ;                    ] bad\n"
                     "[warning;EVENT     ;                    ] careful\n");
    // The minimal message stays on stdout and follows the pending text, so the level alone decides
    // the stream here.
    EXPECT_EQ(c.out, "pending[minimal;EVENT     ;                    ] info\n");
}

// Reads what was written to a descriptor that was redirected into a pipe.
std::string drainPipe(int readEnd) {
    std::string text;
    char buf[256];
    ssize_t n;
    // read returns 0 only when the pipe is empty and every write end is closed; with one still
    // open this loop would block. An error ends the loop as well and keeps the text read so far.
    while ((n = read(readEnd, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

// The child points descriptors 1 and 2 at two pipes, logs an error and a warning, and closes both
// copies of each write end so that draining reaches the end of the file. The messages must have
// left the stdio buffers before that, or the pipes would be empty. Both are short enough for a
// pipe to hold until they are read. The child leaves through _Exit, which does not flush stdio to
// the closed descriptors, and reports the result as its exit code.
TEST_F(FoundationLogging, RouteToStdoutSendsErrorsToStandardOutput) {
    // The switch cannot be undone, so it runs in a child process.
    EXPECT_EXIT(
        {
            int outPipe[2];
            int errPipe[2];
            if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
                // Code 2 tells a failed setup from a failed check, which gives 1; the parent
                // accepts only 0.
                std::exit(2);
            }
            fflush(stdout);
            fflush(stderr);
            dup2(outPipe[1], 1);
            dup2(errPipe[1], 2);
            routeLogToStdout();
            printLogText(LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0, "bad");
            printLogText(LOG_WARNING, LOG_GENERAL, LOG_NO_TIME, 0, "careful");
            close(outPipe[1]);
            close(errPipe[1]);
            close(1);
            close(2);
            const std::string out = drainPipe(outPipe[0]);
            const std::string err = drainPipe(errPipe[0]);
            const bool ok = err.empty() && out.find("] bad\n") != std::string::npos &&
                            out.find("] careful\n") != std::string::npos && !logErrorsToStderr();
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(FoundationLogging, VectorsAndMatrices) {
    RecordingSink r;
    const double v[] = {1.0, -2.5};
    logRealVector(&r.sink, LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0, "x", v, 2);
    // The integer form drops the fraction toward zero, so -2.5 is printed as -2.
    logIntegerVector(&r.sink, LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0, "n", v, 2);
    // A null pointer is allowed when the length is 0 and gives empty braces.
    logRealVector(&r.sink, LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0, "e", nullptr, 0);
    const double m[] = {1, 3, 2, 4};  // column-major [[1, 2], [3, 4]]
    // Output goes row by row although storage goes by column: the first row is m[0] and m[2], that
    // is 1 and 2.
    logRealMatrix(&r.sink, LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0, "A", m, 2, 2);
    logRealMatrix(&r.sink, LOG_DEBUG, LOG_GENERAL, LOG_NO_TIME, 0, "hidden", m, 2, 2);
    // Five calls leave four records, because the debug matrix does not pass the filter.
    ASSERT_EQ(r.records.size(), 4u);
    EXPECT_EQ(r.records[0].text, "x = {1.000000e+00, -2.500000e+00}");
    EXPECT_EQ(r.records[1].text, "n = {1, -2}");
    EXPECT_EQ(r.records[2].text, "e = {}");
    EXPECT_EQ(r.records[3].text,
              "A = {{1.000000e+00, 2.000000e+00}, {3.000000e+00, 4.000000e+00}}");
}

TEST_F(FoundationLogging, VectorElementThatDoesNotFitIsCutAtTheBufferEnd) {
    RecordingSink r;
    // 15 characters per element: "-1.000000e+100" is 14, plus ", " overflows.
    const double v[] = {-1e100, -1e100};
    logRealVector(&r.sink, LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0, "x", v, 2);
    ASSERT_EQ(r.records.size(), 1u);
    // Strips the 5 characters of "x = {" in front and the closing brace at the end, 6 in all.
    const std::string body = r.records[0].text.substr(5, r.records[0].text.size() - 6);
    // Two elements at 15 characters each give 30; the first number and its separator already take
    // 16 of them.
    EXPECT_EQ(body.size(), 30u);
    EXPECT_EQ(body.substr(0, 16), "-1.000000e+100, ");
}

TEST_F(FoundationLogging, PendingMessagesMarkRollbackAndFlush) {
    PendingMessageList* list = createPendingMessageList();
    appendPendingMessage(list, LOG_WARNING, LOG_GENERAL, LOG_TIME, 1.0, "m%d", 1);
    // The mark remembers the end of the list as it is now, after m1. The rollback therefore drops
    // both m2 and m3, even though a second mark was requested between them.
    markPendingMessages(list);
    appendPendingMessage(list, LOG_WARNING, LOG_GENERAL, LOG_TIME, 2.0, "m%d", 2);
    markPendingMessages(list);  // the outermost mark wins
    appendPendingMessage(list, LOG_WARNING, LOG_GENERAL, LOG_TIME, 3.0, "m%d", 3);
    appendPendingMessage(list, LOG_DEBUG, LOG_GENERAL, LOG_TIME, 3.0, "filtered");
    rollbackPendingMessages(list);
    rollbackPendingMessages(list);  // without a mark: nothing happens
    // Appending after a rollback must link behind m1, which works only if the rollback also moved
    // the tail back.
    appendPendingMessage(list, LOG_ERROR, LOG_EVENT, LOG_NO_TIME, 0.0, "m4");

    RecordingSink r;
    flushPendingMessages(list, &r, &RecordingSink::onText);
    ASSERT_EQ(r.records.size(), 2u);
    EXPECT_EQ(r.records[0].text, "m1");
    EXPECT_EQ(r.records[0].time, 1.0);
    EXPECT_EQ(r.records[1].text, "m4");
    EXPECT_EQ(r.records[1].subsystem, LOG_EVENT);
    // A flush leaves the list empty and reusable: the tail points at the embedded head again, and
    // no mark remains.
    EXPECT_EQ(list->tail, &list->head);
    EXPECT_EQ(list->mark, nullptr);

    // A mark on the empty list rolls back to empty; clearing empties too.
    markPendingMessages(list);
    appendPendingMessage(list, LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0.0, "gone");
    rollbackPendingMessages(list);
    appendPendingMessage(list, LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0.0, "cleared");
    markPendingMessages(list);
    // Clearing must drop the mark too, since it could otherwise refer to an entry that no longer
    // exists.
    clearPendingMessages(list);
    EXPECT_EQ(list->head.next, nullptr);
    EXPECT_EQ(list->mark, nullptr);
    // The sink still holds m1 and m4 from the first flush, which would spoil the check for
    // emptiness.
    r.records.clear();
    flushPendingMessages(list, &r, &RecordingSink::onText);
    EXPECT_TRUE(r.records.empty());
    freePendingMessageList(list);
    // Freeing a null list must be tolerated.
    freePendingMessageList(nullptr);
}

TEST_F(FoundationLogging, LogStreamEmitsOnceAtTheEndOfItsScope) {
    RecordingSink r;
    {
        LogStream s(&r.sink, LOG_NORMAL, LOG_GENERAL, LOG_TIME, 4.0);
        s << "value " << 1.5 << ", " << std::string("text") << ' ' << 7;
        // The pieces are only collected so far; the record appears when the closing brace destroys
        // the stream.
        EXPECT_TRUE(r.records.empty());
    }
    { LogStream empty(&r.sink, LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0.0); }
    {
        LogStream dropped(&r.sink, LOG_DEBUG, LOG_GENERAL, LOG_NO_TIME, 0.0);
        dropped << "collected but filtered";
    }
    // Three streams have ended but only one leaves a record: the empty one emits nothing even at
    // error level, and the debug one is filtered.
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(r.records[0].text, "value 1.5, text 7");
    EXPECT_FALSE(r.records[0].viaFormat);
    EXPECT_EQ(r.records[0].time, 4.0);

    CapturedOutput c = captureOutput([] {
        // A null sink sends the text to the console, where it gets the usual prefix and a final
        // newline.
        LogStream console(nullptr, LOG_NORMAL, LOG_GENERAL, LOG_NO_TIME, 0.0);
        console << "to the console";
    });
    EXPECT_EQ(c.out, "[normal ;GENERAL   ;                    ] to the console\n");
}

TEST_F(FoundationLogging, TtyFooterStaysOff) {
    CapturedOutput c = captureOutput([] { enableTtyFooter(); });
    // The request is answered with a message on stderr, and the flag must remain false.
    EXPECT_FALSE(ttyFooterEnabled());
    EXPECT_NE(c.err.find("Attempt to enable simulation log tty footer on unsupported platform."),
              std::string::npos);
    // With the footer off, drawing and resetting it print nothing.
    CapturedOutput drawn = captureOutput([] {
        drawTtyFooter(0, 1, 0.5, 0, false, 0);
        resetTtyFooter();
    });
    EXPECT_EQ(drawn.out, "");
    EXPECT_EQ(drawn.err, "");
}

}  // namespace
