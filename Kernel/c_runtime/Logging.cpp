/*
 * Formats log messages, filters them by level and subsystem, and writes them to the console, hands
 * them to a sink's callback or stores them in a pending list. The filter is a table of one
 * verbosity per subsystem, and errors and warnings pass it regardless. Console output takes one
 * path: writeLogPrefix prints level, subsystem and time, and writeLogText lays out the lines
 * behind it. Pending messages are kept until a flush delivers them, or a clear or a rollback to
 * the mark discards them.
 */
#include "Kernel/c_runtime/Logging.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Process-wide console and filter state. Written during start-up (also of a
// later run while the server's threads log), read by every thread that logs;
// atomic, so no lock is taken.
std::atomic<int> verbosityTable[LOG_SUBSYSTEM_COUNT] = {};
std::atomic<int> outputMode{LOG_OUTPUT_HUMAN};
std::atomic<bool> errorsToStderr{true};
std::atomic<bool> footerEnabled{false};
std::atomic<bool> footerOnScreen{false};

// Indexed by the level value, so the order has to follow the level constants from error at 0 to
// LOG_DEBUG.
const char* const levelNames[] = {"error", "warning", "minimal", "normal", "verbose", "debug"};

// Entry i belongs to subsystem bit 1 << i, here, in subsystemTags and in verbosityTable, so the
// three must keep the same order.
const char* const subsystemNames[LOG_SUBSYSTEM_COUNT] = {
    "general",   "event",         "linear-system",           "nonlinear-system", "init",
    "input",     "communication", "dynamic-state-selection", "ModelicaMessage",  "FMU-wrapper",
    "terminate", "assert"};

const char* const subsystemTags[LOG_SUBSYSTEM_COUNT] = {
    "GENERAL", "EVENT", "LIN_SYS", "NONLIN_SYS",  "INIT",      "INPUT",
    "COM",     "DSS",   "MESSAGE", "FMU_WRAPPER", "TERMINATE", "ASSERT"};

// Index of a single subsystem bit in the tables above, or -1.
int subsystemIndex(int subsystem) {
    unsigned bits = static_cast<unsigned>(subsystem);
    // A single bit shares no bit with the number below it: 4 & 3 is 0, while 6 & 5 is 4 and is
    // refused. Zero is refused as well, because the loop below would find no bit to stop at.
    if (bits == 0 || (bits & (bits - 1)) != 0) {
        return -1;
    }
    int index = 0;
    while ((bits & 1u) == 0) {
        bits >>= 1;
        ++index;
    }
    return index < LOG_SUBSYSTEM_COUNT ? index : -1;
}

FILE* streamForLevel(int level) {
    if ((level == LOG_ERROR || level == LOG_WARNING) && errorsToStderr) {
        return stderr;
    }
    return stdout;
}

// Formats into buf (LOG_BUFFER_SIZE bytes); longer texts are cut.
void formatInto(char* buf, const char* format, va_list args) {
    // vsnprintf ends the text with a zero byte within the size, even when it cuts; a negative
    // result means a format error and leaves an empty text.
    int n = vsnprintf(buf, LOG_BUFFER_SIZE, format, args);
    if (n < 0) {
        buf[0] = '\0';
    }
}

void emitToConsole(int level, int subsystem, int timeKind, double time, const char* text) {
    FILE* stream = streamForLevel(level);
    // One message stays whole when several threads log at once.
    flockfile(stream);
    // The prefix width lines up the later lines of the text. The stream calls inside lock the same
    // stream again, which its recursive lock allows.
    int width = writeLogPrefix(stream, level, subsystem, timeKind, time);
    writeLogText(stream, text, width);
    funlockfile(stream);
}

// Text of a fixed capacity for the element lists of vectors and matrices.
// An append that does not fit is cut at the end and reports false.
class BoundedText {
public:
    explicit BoundedText(size_t capacity) : buf(capacity + 1, '\0'), pos(0) {}

    bool append(const char* text) {
        // One byte of buf stays reserved for the closing zero. With capacity 5 and pos 3, room is
        // 2, so "abcd" adds "ab" and the result is false.
        const size_t room = buf.size() - 1 - pos;
        const size_t len = std::strlen(text);
        const size_t n = len < room ? len : room;
        std::memcpy(buf.data() + pos, text, n);
        pos += n;
        buf[pos] = '\0';
        return n == len;
    }

    bool appendNumber(const char* format, double value) {
        char element[64];
        snprintf(element, sizeof element, format, value);
        return append(element);
    }

    const char* text() const { return buf.data(); }

private:
    std::vector<char> buf;
    size_t pos;
};

void logVector(const LoggerSink* sink, int level, int subsystem, int timeKind, double time,
               const char* name, const double* values, size_t count, const char* elementFormat) {
    if (!logFilterPasses(level, subsystem)) {
        return;
    }
    // An element such as -1.234560e+05 takes 13 characters and its separator 2, hence 15 per
    // value. Longer elements can fill the text early; the loop then stops and the cut list is
    // logged.
    BoundedText text(count * 15);
    for (size_t i = 0; i < count; ++i) {
        if ((i > 0 && !text.append(", ")) || !text.appendNumber(elementFormat, values[i])) {
            break;
        }
    }
    logMessage(sink, level, subsystem, timeKind, time, "%s = {%s}", name, text.text());
}

}  // namespace

const char* logLevelName(int level) {
    if (level < 0 || level > LOG_DEBUG) {
        return "unknown";
    }
    return levelNames[level];
}

const char* logSubsystemName(int subsystem) {
    int index = subsystemIndex(subsystem);
    return index < 0 ? "unknown" : subsystemNames[index];
}

const char* logSubsystemTag(int subsystem) {
    int index = subsystemIndex(subsystem);
    return index < 0 ? "UNKNOWN" : subsystemTags[index];
}

// A mask of several bits or an unknown bit yields 0, the error level, so logFilterPasses then lets
// through just errors and warnings.
int getVerbosity(int subsystem) {
    int index = subsystemIndex(subsystem);
    return index < 0 ? 0 : verbosityTable[index].load();
}

// Refuses levels below LOG_MINIMAL and returns 1; storeVerbosity also takes the error and warning
// levels. Either returns 0 on success.
int setVerbosity(int level, unsigned mask) {
    if (level < LOG_MINIMAL) {
        return 1;
    }
    return storeVerbosity(level, mask);
}

int storeVerbosity(int level, unsigned mask) {
    if (level < LOG_ERROR || level > LOG_DEBUG) {
        return 1;
    }
    for (int i = 0; i < LOG_SUBSYSTEM_COUNT; ++i) {
        if (mask & (1u << i)) {
            verbosityTable[i] = level;
        }
    }
    return 0;
}

size_t warningLimit(int subsystem) {
    int verbosity = getVerbosity(subsystem);
    switch (verbosity) {
        case LOG_MINIMAL: return 3;
        case LOG_NORMAL: return 5;
        case LOG_VERBOSE: return 20;
        case LOG_DEBUG: return SIZE_MAX;
        default:
            // Reached when the stored level is below LOG_MINIMAL or the subsystem is unknown. The
            // warning passes the filter whatever the verbosity, so it does not depend on the
            // setting it reports.
            printLog(LOG_WARNING, LOG_GENERAL, LOG_NO_TIME, 0.0,
                     "Logging subsystem '%s' has invalid verbosity: %s",
                     logSubsystemName(subsystem), logLevelName(verbosity));
            return 1;
    }
}

bool logFilterPasses(int level, int subsystem) {
    if (level == LOG_ERROR || level == LOG_WARNING) {
        return true;
    }
    return level <= getVerbosity(subsystem);
}

void logMessage(const LoggerSink* sink, int level, int subsystem, int timeKind, double time,
                const char* format, ...) {
    if (!logFilterPasses(level, subsystem)) {
        return;
    }
    va_list args;
    va_start(args, format);
    logMessageV(sink, level, subsystem, timeKind, time, format, args);
    va_end(args);
}

void logMessageV(const LoggerSink* sink, int level, int subsystem, int timeKind, double time,
                 const char* format, va_list args) {
    if (!logFilterPasses(level, subsystem)) {
        return;
    }
    char buf[LOG_BUFFER_SIZE];
    formatInto(buf, format, args);
    // buf lives on this stack frame, so a callback that needs the text later has to copy it.
    if (sink != nullptr && sink->formatCallback != nullptr) {
        sink->formatCallback(sink->user, level, subsystem, timeKind, time, buf);
    } else {
        emitToConsole(level, subsystem, timeKind, time, buf);
    }
}

// Passes the text on unformatted: percent signs stay as they are, and the LOG_BUFFER_SIZE cut of
// logMessage does not apply.
void logText(const LoggerSink* sink, int level, int subsystem, int timeKind, double time,
             const char* text) {
    if (!logFilterPasses(level, subsystem)) {
        return;
    }
    if (sink != nullptr && sink->textCallback != nullptr) {
        sink->textCallback(sink->user, level, subsystem, timeKind, time, text);
    } else {
        emitToConsole(level, subsystem, timeKind, time, text);
    }
}

void logRealVector(const LoggerSink* sink, int level, int subsystem, int timeKind, double time,
                   const char* name, const double* values, size_t count) {
    logVector(sink, level, subsystem, timeKind, time, name, values, count, "%e");
}

void logIntegerVector(const LoggerSink* sink, int level, int subsystem, int timeKind, double time,
                      const char* name, const double* values, size_t count) {
    logVector(sink, level, subsystem, timeKind, time, name, values, count, "%.0f");
}

void logRealMatrix(const LoggerSink* sink, int level, int subsystem, int timeKind, double time,
                   const char* name, const double* values, size_t rows, size_t columns) {
    if (!logFilterPasses(level, subsystem)) {
        return;
    }
    // A row holds columns * 13 characters, 2 for each inner separator, 2 braces and 2 for the
    // separator before it, which adds up to columns * 15 + 2.
    BoundedText text(rows * (columns * 15 + 2));
    bool fits = true;
    for (size_t i = 0; i < rows && fits; ++i) {
        fits = (i == 0 || text.append(", ")) && text.append("{");
        for (size_t j = 0; j < columns && fits; ++j) {
            // The matrix is stored by columns: counting from 0, with 2 rows the element in row 1,
            // column 2 is values[1 + 2 * 2], the sixth one.
            fits = (j == 0 || text.append(", ")) && text.appendNumber("%e", values[i + rows * j]);
        }
        fits = fits && text.append("}");
    }
    logMessage(sink, level, subsystem, timeKind, time, "%s = {%s}", name, text.text());
}

void printLog(int level, int subsystem, int timeKind, double time, const char* format, ...) {
    if (!logFilterPasses(level, subsystem)) {
        return;
    }
    va_list args;
    va_start(args, format);
    printLogV(level, subsystem, timeKind, time, format, args);
    va_end(args);
}

void printLogV(int level, int subsystem, int timeKind, double time, const char* format,
               va_list args) {
    if (!logFilterPasses(level, subsystem)) {
        return;
    }
    char buf[LOG_BUFFER_SIZE];
    formatInto(buf, format, args);
    emitToConsole(level, subsystem, timeKind, time, buf);
}

void printLogText(int level, int subsystem, int timeKind, double time, const char* text) {
    if (!logFilterPasses(level, subsystem)) {
        return;
    }
    emitToConsole(level, subsystem, timeKind, time, text);
}

int writeLogPrefix(FILE* stream, int level, int subsystem, int timeKind, double time) {
    footerOnScreen = false;
    if (stream == stderr) {
        // Pushes out earlier normal output first, so that the two streams appear in order when
        // they share a terminal.
        fflush(stdout);
    }
    const char* levelText = logLevelName(level);
    const char* tag = logSubsystemTag(subsystem);
    int n;
    if (outputMode == LOG_OUTPUT_MACHINE) {
        if (timeKind == LOG_NO_TIME) {
            n = fprintf(stream, "[%s;%s;]", levelText, tag);
        } else if (timeKind == LOG_STARRED_TIME) {
            n = fprintf(stream, "[%s;%s;*%.17g]", levelText, tag, time);
        } else {
            n = fprintf(stream, "[%s;%s; %.17g]", levelText, tag, time);
        }
    } else {
        // The human prefix is usually 42 characters wide, but the 11 characters of FMU_WRAPPER
        // make it 43, so the real count is returned rather than a constant. A starred time looks
        // like a plain one here.
        if (timeKind == LOG_NO_TIME) {
            n = fprintf(stream, "[%-7s;%-10s;%20s] ", levelText, tag, "");
        } else {
            n = fprintf(stream, "[%-7s;%-10s;%20.17f] ", levelText, tag, time);
        }
    }
    return n < 0 ? 0 : n;
}

// Fills up from cursor to width with spaces, turns each leading tab into two and returns the start
// of the rest. The caller passes width as cursor for the first line, which already stands behind
// the prefix.
const char* writeLogIndent(FILE* stream, const char* lineStart, int width, int cursor) {
    for (int column = cursor; column < width; ++column) {
        fputc(' ', stream);
    }
    const char* p = lineStart;
    while (*p == '\t') {
        fputs("  ", stream);
        ++p;
    }
    return p;
}

void writeLogText(FILE* stream, const char* text, int width) {
    if (text == nullptr) {
        text = "";
    }
    size_t length = std::strlen(text);
    // A final newline ends the text and adds no empty line.
    if (length > 0 && text[length - 1] == '\n') {
        --length;
    }
    const char* end = text + length;
    if (outputMode == LOG_OUTPUT_MACHINE) {
        const char* lineStart = text;
        for (const char* p = text; p < end; ++p) {
            if (*p == '\n') {
                fwrite(lineStart, 1, static_cast<size_t>(p - lineStart), stream);
                fputs("\\\n", stream);
                lineStart = p + 1;
            }
        }
        fwrite(lineStart, 1, static_cast<size_t>(end - lineStart), stream);
        // A last line that ends in a backslash would join the next message;
        // close the message with an empty continuation line instead.
        if (end > lineStart && end[-1] == '\\') {
            fputs("\\\n", stream);
        }
        fputc('\n', stream);
    } else {
        const char* lineStart = text;
        bool first = true;
        for (;;) {
            const char* lineEnd = static_cast<const char*>(
                std::memchr(lineStart, '\n', static_cast<size_t>(end - lineStart)));
            if (lineEnd == nullptr) {
                lineEnd = end;
            }
            const char* body = writeLogIndent(stream, lineStart, width, first ? width : 0);
            if (body < lineEnd) {
                fwrite(body, 1, static_cast<size_t>(lineEnd - body), stream);
            }
            fputc('\n', stream);
            first = false;
            if (lineEnd >= end) {
                break;
            }
            lineStart = lineEnd + 1;
        }
    }
    fflush(stream);
}

void setLogOutputMode(int mode) {
    outputMode = (mode == LOG_OUTPUT_MACHINE) ? LOG_OUTPUT_MACHINE : LOG_OUTPUT_HUMAN;
    // POSIX streams make no difference between text and binary mode, so there
    // is nothing to switch and nothing that can fail here.
}

int getLogOutputMode() {
    return outputMode;
}

void routeLogToStdout() {
    errorsToStderr = false;
}

bool logErrorsToStderr() {
    return errorsToStderr;
}

// ---------------------------------------------------------------------------
// Pending messages
// ---------------------------------------------------------------------------

namespace {

// Empties the list without freeing anything; returns the detached chain.
PendingNode* detachPendingNodes(PendingMessageList* list) {
    // The head node is part of the list and carries no message, so an empty list has its tail at
    // the head. The caller now owns the chain and has to free it. The mark is dropped because the
    // node it points to may leave the list too.
    PendingNode* first = list->head.next;
    list->head.next = nullptr;
    list->tail = &list->head;
    list->mark = nullptr;
    return first;
}

}  // namespace

PendingMessageList* createPendingMessageList() {
    PendingMessageList* list = new (std::nothrow) PendingMessageList;
    if (list == nullptr) {
        return nullptr;
    }
    list->head.message = nullptr;
    list->head.next = nullptr;
    // Starting at the head node lets appendPendingNode link the first message like the later ones.
    // It also means the list must not be copied, because tail points into it.
    list->tail = &list->head;
    list->mark = nullptr;
    return list;
}

void freePendingNode(PendingNode* node) {
    if (node == nullptr) {
        return;
    }
    if (node->message != nullptr) {
        // The text comes from strdup and needs free, while message and node come from new and need
        // delete.
        std::free(node->message->text);
        delete node->message;
    }
    delete node;
}

void freePendingNodes(PendingNode* firstNode) {
    while (firstNode != nullptr) {
        PendingNode* next = firstNode->next;
        freePendingNode(firstNode);
        firstNode = next;
    }
}

void freePendingMessageList(PendingMessageList* list) {
    if (list == nullptr) {
        return;
    }
    freePendingNodes(list->head.next);
    delete list;
}

// Takes ownership of message, which freePendingNode later releases.
void appendPendingNode(PendingMessageList* list, PendingMessage* message) {
    PendingNode* node = new PendingNode;
    node->message = message;
    node->next = nullptr;
    list->tail->next = node;
    list->tail = node;
}

void appendPendingMessage(PendingMessageList* list, int level, int subsystem, int timeKind,
                          double time, const char* format, ...) {
    if (!logFilterPasses(level, subsystem)) {
        return;
    }
    va_list args;
    va_start(args, format);
    appendPendingMessageV(list, level, subsystem, timeKind, time, format, args);
    va_end(args);
}

void appendPendingMessageV(PendingMessageList* list, int level, int subsystem, int timeKind,
                           double time, const char* format, va_list args) {
    if (list == nullptr || !logFilterPasses(level, subsystem)) {
        return;
    }
    char buf[LOG_BUFFER_SIZE];
    formatInto(buf, format, args);
    PendingMessage* message = new PendingMessage;
    message->level = level;
    message->subsystem = subsystem;
    message->timeKind = timeKind;
    message->time = time;
    message->text = strdup(buf);
    if (message->text == nullptr) {
        delete message;
        return;
    }
    appendPendingNode(list, message);
}

void flushPendingMessages(PendingMessageList* list, void* user, LogCallback callback) {
    if (list == nullptr) {
        return;
    }
    // Detaching first leaves a valid empty list, so a message that a callback appends is kept for
    // the next flush and does not disturb this loop.
    PendingNode* node = detachPendingNodes(list);
    while (node != nullptr) {
        PendingNode* next = node->next;
        if (callback != nullptr && node->message != nullptr) {
            const PendingMessage* m = node->message;
            callback(user, m->level, m->subsystem, m->timeKind, m->time, m->text);
        }
        // Frees the text as well, so a callback must copy what it keeps.
        freePendingNode(node);
        node = next;
    }
}

void clearPendingMessages(PendingMessageList* list) {
    if (list == nullptr) {
        return;
    }
    freePendingNodes(detachPendingNodes(list));
}

void markPendingMessages(PendingMessageList* list) {
    // The first mark wins: a second call leaves it alone until a rollback, flush or clear removes
    // it.
    if (list != nullptr && list->mark == nullptr) {
        list->mark = list->tail;
    }
}

void rollbackPendingMessages(PendingMessageList* list) {
    if (list == nullptr || list->mark == nullptr) {
        return;
    }
    // With A and B queued before the mark and C and D after it, C and D are freed and B becomes
    // the tail again. A mark set on an empty list is the head node, so then all messages go.
    PendingNode* mark = list->mark;
    freePendingNodes(mark->next);
    mark->next = nullptr;
    list->tail = mark;
    list->mark = nullptr;
}

// ---------------------------------------------------------------------------
// LogStream
// ---------------------------------------------------------------------------

LogStream::LogStream(const LoggerSink* sink, int level, int subsystem, int timeKind, double time)
    : sink(sink), level(level), subsystem(subsystem), timeKind(timeKind), time(time) {}

LogStream::~LogStream() {
    // The pieces collected by << leave as one message when the object dies; an object that
    // received no text logs nothing.
    const std::string text = out.str();
    if (text.empty()) {
        return;
    }
    if (sink != nullptr) {
        logText(sink, level, subsystem, timeKind, time, text.c_str());
    } else {
        printLogText(level, subsystem, timeKind, time, text.c_str());
    }
}

LogStream& LogStream::operator<<(const char* text) {
    // Streaming a null const char* is undefined, so a placeholder text stands in.
    out << (text != nullptr ? text : "(null)");
    return *this;
}

LogStream& LogStream::operator<<(const std::string& text) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return *this;
}

// ---------------------------------------------------------------------------
// Terminal footer
// ---------------------------------------------------------------------------

void enableTtyFooter() {
    // Only warns and leaves the flag false, so drawTtyFooter returns at once.
    printLog(LOG_WARNING, LOG_GENERAL, LOG_NO_TIME, 0.0,
             "Attempt to enable simulation log tty footer on unsupported platform.");
    footerEnabled = false;
}

bool ttyFooterEnabled() {
    return footerEnabled;
}

void drawTtyFooter(double, double, double, size_t, bool, size_t) {
    if (!footerEnabled) {
        return;
    }
}

void resetTtyFooter() {
    footerOnScreen = false;
}
