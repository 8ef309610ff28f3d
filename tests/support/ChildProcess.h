// Runs a program as a child process and collects how it ended and what it
// wrote: the one runner of the tests that start programs.
//
// A child never outlives its test: it runs in a process group of its own,
// which is killed (SIGKILL, by the child's process id) when the child ends,
// when it runs past its time limit and when the Child object is destroyed
// without finish() (a failed ASSERT included), so that nothing it started
// stays behind either; and the kernel kills it when the thread that started
// it ends, however the test process ends (a crash, an abort, a kill).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// The time a test's waits may take in all: a little less than the test's
// own CTest time-out (GRIDSIM_TEST_TIMEOUT), so that a wait that does not end
// fails the test with what it waited for; `fallback` seconds when the test
// runs by hand, outside CTest.
double testTimeLimit(double fallback = 600);

// What a child may write to any one file (RLIMIT_FSIZE, its standard output
// and error included) unless its options say otherwise: a runaway ends with
// SIGXFSZ long before it fills the disk.
constexpr long long kChildFileSizeLimit = 256LL << 20;

struct ChildOptions {
    std::string workingDirectory;  // empty: the current one
    std::string argv0;             // empty: the program path
    // SIGKILL this long after the start (by default a little before the
    // test's own time-out); 0: none.
    double timeLimitSeconds = testTimeLimit();
    size_t outputLimit = static_cast<size_t>(-1);  // bytes kept of each output
    // The child's RLIMIT_FSIZE in bytes; -1: inherited.
    long long fileSizeLimit = kChildFileSizeLimit;
};

struct ChildRun {
    int waitStatus = -1;    // as waitpid reports it; -1 when the child could not be run
    int exitCode = -1;      // the exit code when the child exited, else -1
    int signal = 0;         // the signal that ended the child, 0 when it exited
    bool timedOut = false;  // killed after the time limit
    std::string out;        // standard output (at most outputLimit bytes)
    std::string err;        // standard error (at most outputLimit bytes)
    long long outSize = 0;  // bytes written to standard output in all
};

// A running child: started by the constructor (standard input /dev/null),
// waited for and collected by finish() (or killed by the destructor).
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& arguments,
          const ChildOptions& options = ChildOptions());
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Waits until the child's standard output or error contains `text`;
    // false when it did not within `seconds` or the child ended first.
    bool wait_for_output(const std::string& text, double seconds);
    // Waits until the child has ended (left to finish() to collect); false
    // when it still runs after `seconds`.
    bool wait_for_end(double seconds);
    // Standard output and error so far.
    std::string output_so_far() const;
    // Sends a signal to the child alone; false when it is not running.
    bool send(int signal);
    // Waits for the end (within the time limit, else kills it), kills what
    // is left of its process group and collects.
    ChildRun finish();
    // The child's process id (also its process group's); -1 when it could
    // not be started.
    pid_t pid() const { return pid_; }

private:
    ChildOptions options_;
    // The child's standard output and error: unlinked scratch files.
    int outFd_ = -1;
    int errFd_ = -1;
    pid_t pid_ = -1;
    bool finished_ = false;
    std::chrono::steady_clock::time_point started_;
};

// A process the test forked itself: killed (SIGKILL) and waited for when the
// guard goes out of scope on any path, unless end() collected it before.
class ForkedChild {
public:
    explicit ForkedChild(pid_t pid) : pid_(pid) {}
    ~ForkedChild() { end(); }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;
    // Kills the child and waits for it; its wait status (-1 when there is
    // none to collect).
    int end();
    // Waits for the child's own end up to `seconds`, then kills it; its wait
    // status as end() gives it. *timedOut (when given) tells whether it had
    // to be killed.
    int wait(double seconds, bool* timedOut = nullptr);

private:
    pid_t pid_;
};

// Reads `size` bytes from `fd` (a pipe from a child); false when the pipe
// ended or failed first, or when they did not all come within `seconds`.
bool readWithin(int fd, void* data, size_t size, double seconds);

// Runs `program` (a path, not looked up) with the arguments to its end.
ChildRun runChild(const std::string& program, const std::vector<std::string>& arguments,
                  const ChildOptions& options = ChildOptions());

// Runs `command` with /bin/sh and returns its standard output (its standard
// error goes to the test's); *status receives the wait status, -1 when the
// shell could not be run.
std::string commandOutput(const std::string& command, int* status);
