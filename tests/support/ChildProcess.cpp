#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace {

// An empty scratch file for one output of the child, open for reading and
// writing (closed on exec) and already unlinked, so that it goes with its
// last descriptor however the test process ends; -1 when it could not be made.
int scratchFile(const char* tag) {
    std::string path = std::string("/tmp/gridsim-child-") + tag + "-XXXXXX";
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0) unlink(path.c_str());
    return fd;
}

// The first `limit` bytes of a scratch file; *size receives its size.
std::string readHead(int fd, size_t limit, long long* size) {
    struct stat info {};
    const bool known = fd >= 0 && fstat(fd, &info) == 0;
    if (size != nullptr) *size = known ? static_cast<long long>(info.st_size) : -1;
    std::string text;
    if (!known) return text;
    char buffer[65536];
    while (text.size() < limit) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, std::min(static_cast<size_t>(n), limit - text.size()));
    }
    return text;
}

pid_t waitFor(pid_t child, int* status, int flags) {
    pid_t done;
    do {
        done = waitpid(child, status, flags);
    } while (done < 0 && errno == EINTR);
    return done;
}

// Whether the child has ended, left to be collected (its process id, and so
// its group's, stays taken until then).
bool hasEnded(pid_t child, bool block) {
    siginfo_t info{};
    int r;
    do {
        r = waitid(P_PID, static_cast<id_t>(child), &info,
                   WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    } while (r < 0 && errno == EINTR);
    return r == 0 && info.si_pid == child;
}

// Kills the child's process group, the child with whatever it started.
void killGroup(pid_t child) {
    kill(-child, SIGKILL);
    kill(child, SIGKILL);  // in case it left its group
}

// The time left until `deadline`, in whole milliseconds rounded up, for
// poll().
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, 1 << 30));
}

std::chrono::steady_clock::time_point after(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(seconds));
}

// Waits for the child's end (not collecting it) up to `deadline`.
bool endsBefore(pid_t child, std::chrono::steady_clock::time_point deadline) {
    while (!hasEnded(child, false)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

double testTimeLimit(double fallback) {
    const char* timeout = std::getenv("GRIDSIM_TEST_TIMEOUT");
    const double seconds = timeout != nullptr ? std::atof(timeout) : 0.0;
    return seconds > 0.0 ? 0.9 * seconds : fallback;
}

Child::Child(const std::string& program, const std::vector<std::string>& arguments,
             const ChildOptions& options)
    : options_(options), outFd_(scratchFile("out")), errFd_(scratchFile("err")) {
    std::vector<std::string> words{options.argv0.empty() ? program : options.argv0};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t parent = getpid();
    started_ = std::chrono::steady_clock::now();
    pid_ = fork();
    if (pid_ == 0) {
        // A group of its own, so that what it starts ends with it; killed by
        // the kernel when the test ends without ending it.
        setpgid(0, 0);
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
        const int in = open("/dev/null", O_RDONLY);
        if (in < 0 || outFd_ < 0 || errFd_ < 0 || dup2(in, 0) < 0 || dup2(outFd_, 1) < 0 ||
            dup2(errFd_, 2) < 0)
            _exit(127);
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0)
            _exit(127);
        if (options.fileSizeLimit >= 0) {
            struct rlimit limit {};
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // Also here, so that the group exists before the parent can kill it.
    if (pid_ > 0) setpgid(pid_, pid_);
}

Child::~Child() {
    if (pid_ > 0 && !finished_) {
        killGroup(pid_);
        int status = 0;
        waitFor(pid_, &status, 0);
    }
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
}

std::string Child::output_so_far() const {
    return readHead(outFd_, options_.outputLimit, nullptr) +
           readHead(errFd_, options_.outputLimit, nullptr);
}

bool Child::wait_for_output(const std::string& text, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (output_so_far().find(text) != std::string::npos) return true;
        // A child that has ended writes nothing more (it stays to be waited for).
        siginfo_t info{};
        if (pid_ <= 0 ||
            (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == pid_))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return output_so_far().find(text) != std::string::npos;
}

bool Child::wait_for_end(double seconds) {
    return pid_ > 0 && !finished_ && endsBefore(pid_, after(seconds));
}

bool Child::send(int signal) {
    return pid_ > 0 && !finished_ && kill(pid_, signal) == 0;
}

ChildRun Child::finish() {
    ChildRun run;
    if (pid_ > 0 && !finished_) {
        if (options_.timeLimitSeconds > 0) {
            // From the start, so that children run side by side and
            // finished one after the other each have the whole limit.
            const auto deadline =
                started_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(options_.timeLimitSeconds));
            if (!endsBefore(pid_, deadline)) {
                run.timedOut = true;
                killGroup(pid_);
            }
        }
        hasEnded(pid_, true);
        // Whatever the child left running in its group ends with it.
        kill(-pid_, SIGKILL);
        int status = 0;
        const pid_t done = waitFor(pid_, &status, 0);
        finished_ = true;
        if (done == pid_) {
            run.waitStatus = status;
            if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
        }
    }
    run.out = readHead(outFd_, options_.outputLimit, &run.outSize);
    run.err = readHead(errFd_, options_.outputLimit, nullptr);
    return run;
}

int ForkedChild::end() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGKILL);
    int status = -1;
    if (waitFor(pid_, &status, 0) != pid_) status = -1;
    pid_ = -1;
    return status;
}

int ForkedChild::wait(double seconds, bool* timedOut) {
    const bool ended = pid_ > 0 && endsBefore(pid_, after(seconds));
    if (timedOut != nullptr) *timedOut = pid_ > 0 && !ended;
    return end();
}

bool readWithin(int fd, void* data, size_t size, double seconds) {
    const auto deadline = after(seconds);
    char* into = static_cast<char*>(data);
    size_t got = 0;
    while (got < size) {
        pollfd ready{fd, POLLIN, 0};
        const int r = poll(&ready, 1, millisecondsUntil(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;  // the limit, or a failure
        const ssize_t n = read(fd, into + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

ChildRun runChild(const std::string& program, const std::vector<std::string>& arguments,
                  const ChildOptions& options) {
    Child child(program, arguments, options);
    return child.finish();
}

std::string commandOutput(const std::string& command, int* status) {
    const ChildRun run = runChild("/bin/sh", {"-c", command});
    *status = run.waitStatus;
    if (!run.err.empty()) std::cerr << run.err;
    return run.out;
}
