// Logging of the runtime and of the generated model code.
//
// A message has a level, a logging subsystem, a time kind with a time and a
// text. A per-subsystem verbosity decides which messages pass. Messages go
// either straight to the console (printLog*) or through a LoggerSink that the
// command-line code installs into the simulation data record (logMessage,
// logText). Tentative attempts queue their messages in a PendingMessageList.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

// Levels 0..5. Errors and warnings always pass the filter.
enum LogLevel : int {
    LOG_ERROR = 0,
    LOG_WARNING = 1,
    LOG_MINIMAL = 2,
    LOG_NORMAL = 3,
    LOG_VERBOSE = 4,
    LOG_DEBUG = 5
};

// One bit per subsystem; a mask of several bits selects subsystems for
// setVerbosity.
enum LogSubsystem : unsigned {
    LOG_GENERAL = 1,
    LOG_EVENT = 2,
    LOG_LINEAR_SYSTEM = 4,
    LOG_NONLINEAR_SYSTEM = 8,
    LOG_INIT = 16,
    LOG_INPUT = 32,
    LOG_COMMUNICATION = 64,
    LOG_DYNAMIC_STATE_SELECTION = 128,
    LOG_MODELICA_MESSAGE = 256,
    LOG_FMU_WRAPPER = 512,
    LOG_TERMINATE = 1024,
    LOG_ASSERT = 2048
};

// Mask selecting every subsystem.
constexpr unsigned LOG_ALL_SUBSYSTEMS = 0xFFFFFFFFu;
// Number of subsystems in the verbosity table.
constexpr int LOG_SUBSYSTEM_COUNT = 12;

// 0: no time; 1: starred time; 2: plain time. Both 1 and 2 show the time; only
// the machine form tells them apart.
enum LogTimeKind : int { LOG_NO_TIME = 0, LOG_STARRED_TIME = 1, LOG_TIME = 2 };

// Console output forms.
enum LogOutputMode : int { LOG_OUTPUT_HUMAN = 0, LOG_OUTPUT_MACHINE = 1 };

// Size of the formatting buffer: formatted texts are cut at 1023 characters.
constexpr size_t LOG_BUFFER_SIZE = 1024;

// Callback of a sink: (user, level, subsystem, time kind, time, text).
typedef void (*LogCallback)(void* user, int level, int subsystem, int timeKind, double time,
                            const char* text);

// A small table of callbacks that receives finished texts. The sink belongs to
// its creator and outlives the model instance.
struct LoggerSink {
    LogCallback textCallback;    // receives a finished text (logText)
    LogCallback formatCallback;  // receives the text that logMessage formatted
    void* user;                  // passed back as the first callback argument
};

// ---------------------------------------------------------------------------
// Names and verbosity
// ---------------------------------------------------------------------------

const char* logLevelName(int level);
const char* logSubsystemName(int subsystem);
const char* logSubsystemTag(int subsystem);

// Verbosity of one subsystem bit (0 for a value that names no subsystem).
int getVerbosity(int subsystem);

// Sets the verbosity of every subsystem in mask. Levels below minimal are
// refused: nothing changes and the result is 1; otherwise the result is 0.
int setVerbosity(int level, unsigned mask);

// Stores any level from error to debug in the verbosity of every subsystem in
// mask, error and warning included (the settings file may ask for them).
// A level outside error..debug changes nothing and gives 1.
int storeVerbosity(int level, unsigned mask);

// How many warnings of one kind a caller may report for one equation system:
// 3, 5, 20 or unlimited for minimal, normal, verbose and debug verbosity.
size_t warningLimit(int subsystem);

// The filter shared by every entry point: errors and warnings always pass,
// other levels when they are at most the subsystem's verbosity.
bool logFilterPasses(int level, int subsystem);

// ---------------------------------------------------------------------------
// Through a sink
// ---------------------------------------------------------------------------

// Formats with printf rules (cut at 1023 characters) and hands the text to
// the sink's format callback. Without a sink the text goes to the console.
void logMessage(const LoggerSink* sink, int level, int subsystem, int timeKind, double time,
                const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 6, 7)))
#endif
    ;
void logMessageV(const LoggerSink* sink, int level, int subsystem, int timeKind, double time,
                 const char* format, va_list args);

// Hands a finished text to the sink's text callback (console without a sink).
void logText(const LoggerSink* sink, int level, int subsystem, int timeKind, double time,
             const char* text);

// "name = {e1, e2, ...}" with "%e" elements.
void logRealVector(const LoggerSink* sink, int level, int subsystem, int timeKind, double time,
                   const char* name, const double* values, size_t count);
// "name = {e1, e2, ...}" with "%.0f" elements.
void logIntegerVector(const LoggerSink* sink, int level, int subsystem, int timeKind, double time,
                      const char* name, const double* values, size_t count);
// "name = {{row0}, {row1}, ...}"; values are column-major.
void logRealMatrix(const LoggerSink* sink, int level, int subsystem, int timeKind, double time,
                   const char* name, const double* values, size_t rows, size_t columns);

// ---------------------------------------------------------------------------
// Directly to the console
// ---------------------------------------------------------------------------

void printLog(int level, int subsystem, int timeKind, double time, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 5, 6)))
#endif
    ;
void printLogV(int level, int subsystem, int timeKind, double time, const char* format,
               va_list args);
void printLogText(int level, int subsystem, int timeKind, double time, const char* text);

// Writes the prefix of a log line; returns the number of characters written.
int writeLogPrefix(FILE* stream, int level, int subsystem, int timeKind, double time);
// Writes the text of a log line after a prefix of `width` characters and
// flushes the stream.
void writeLogText(FILE* stream, const char* text, int width);
// Indentation step of the human form: writes blanks from column `cursor` up
// to column `width`, then two blanks for each tab at the start of the line.
// Returns the position after those leading tabs.
const char* writeLogIndent(FILE* stream, const char* lineStart, int width, int cursor);

// 0 human, 1 machine. Also puts both standard streams into binary or text
// mode (a no-op on POSIX).
void setLogOutputMode(int mode);
int getLogOutputMode();

// Errors and warnings go to standard output from now on.
void routeLogToStdout();
// Whether errors and warnings still go to standard error.
bool logErrorsToStderr();

// ---------------------------------------------------------------------------
// Pending messages
// ---------------------------------------------------------------------------

struct PendingMessage {
    int32_t level;
    int32_t subsystem;
    int32_t timeKind;
    double time;
    char* text;  // owned copy of the formatted text
};

struct PendingNode {
    PendingMessage* message;  // null for the sentinel
    PendingNode* next;
};

struct PendingMessageList {
    PendingNode head;   // sentinel, holds no message
    PendingNode* tail;  // last node; &head when the list is empty
    PendingNode* mark;  // null when no mark is set
};

PendingMessageList* createPendingMessageList();
void freePendingMessageList(PendingMessageList* list);
void appendPendingMessage(PendingMessageList* list, int level, int subsystem, int timeKind,
                          double time, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 6, 7)))
#endif
    ;
void appendPendingMessageV(PendingMessageList* list, int level, int subsystem, int timeKind,
                           double time, const char* format, va_list args);
// Calls the callback for every message in order and frees it; the list is then
// empty and has no mark.
void flushPendingMessages(PendingMessageList* list, void* user, LogCallback callback);
void clearPendingMessages(PendingMessageList* list);
// Remembers the tail as the mark unless a mark is set (the outermost wins).
void markPendingMessages(PendingMessageList* list);
// Drops every message appended after the mark and clears the mark.
void rollbackPendingMessages(PendingMessageList* list);
void appendPendingNode(PendingMessageList* list, PendingMessage* message);
void freePendingNode(PendingNode* node);
void freePendingNodes(PendingNode* firstNode);

// ---------------------------------------------------------------------------
// LogStream: collects a text while it lives and emits it when destroyed.
// ---------------------------------------------------------------------------

class LogStream {
public:
    LogStream(const LoggerSink* sink, int level, int subsystem, int timeKind, double time);
    ~LogStream();
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;

    LogStream& operator<<(const char* text);
    LogStream& operator<<(const std::string& text);
    template <typename T>
    LogStream& operator<<(const T& value) {
        out << value;
        return *this;
    }
    // Stream manipulators such as std::endl.
    LogStream& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
        out << manipulator;
        return *this;
    }

    std::ostringstream& stream() { return out; }

private:
    const LoggerSink* sink;
    int32_t level;
    int32_t subsystem;
    int32_t timeKind;
    double time;
    std::ostringstream out;
};

// ---------------------------------------------------------------------------
// Terminal footer (not supported on this platform; stays off)
// ---------------------------------------------------------------------------

void enableTtyFooter();
bool ttyFooterEnabled();
void drawTtyFooter(double startTime, double stopTime, double time, size_t events, bool showMemory,
                   size_t memoryBytes);
void resetTtyFooter();
