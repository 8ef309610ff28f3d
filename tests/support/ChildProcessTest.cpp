// The child-process runner: a child and whatever it starts end with the
// test on every path (its end, its time limit, a test that gives up on it,
// a test process that dies), and a child that writes without end is stopped
// at its file-size limit. A test's temporary directory goes with it on every
// path too.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

// Whether a process runs (a zombie does not).
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Waits up to five seconds for the process to end.
bool ends(pid_t pid) {
    for (int k = 0; k < 500 && running(pid); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !running(pid);
}

// Waits up to twenty seconds for the path to go.
bool gone(const std::string& path) {
    for (int k = 0; k < 2000 && access(path.c_str(), F_OK) == 0; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return access(path.c_str(), F_OK) != 0;
}

// A forked copy of the test process runs `body`, which fills `size` bytes at
// `data`, sends them back and dies at once, no destructor run: by `signal`,
// or an exit when it is 0. The bytes arrive at `data`; the copy has gone.
template <class Body>
void inATestProcessThatDies(Body body, void* data, size_t size, int signal) {
    int pipeline[2];
    ASSERT_EQ(pipe(pipeline), 0);
    std::fflush(nullptr);
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        close(pipeline[0]);
        if (!body(data) || write(pipeline[1], data, size) != static_cast<ssize_t>(size)) _exit(2);
        if (signal != 0) kill(getpid(), signal);
        _exit(0);
    }
    ForkedChild guard(test);
    close(pipeline[1]);
    const bool sent = readWithin(pipeline[0], data, size, 5);
    close(pipeline[0]);
    ASSERT_TRUE(sent);
    bool timedOut = true;
    const int status = guard.wait(5, &timedOut);
    ASSERT_FALSE(timedOut);
    if (signal != 0) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

// Starts a long sleep in the background and leaves its process id in the
// file "sleeper".
const std::string kBackgroundSleep = "sleep 300 & echo $! > sleeper; ";

pid_t sleeper(const std::string& directory) {
    for (int k = 0; k < 500; ++k) {
        std::ifstream in(directory + "/sleeper");
        pid_t pid = 0;
        if (in >> pid && pid > 0) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

class ChildProcess : public ::testing::Test {
protected:
    ChildOptions inDirectory() const {
        ChildOptions options;
        options.workingDirectory = directory.path();
        return options;
    }
    TemporaryDirectory directory{"child_process_"};
};

TEST_F(ChildProcess, WhatAChildStartedEndsWithItOnEveryPath) {
    const struct {
        const char* path;
        const char* script;  // after the background sleep
        double timeLimit;
        bool finish;  // finish() is called; else the Child is dropped running
    } cases[] = {
        {"the child ends by itself", "exit 3", 0.0, true},
        {"the child runs past its time limit", "sleep 300", 0.3, true},
        {"the test drops the running child", "sleep 300", 0.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::remove((directory.path() + "/sleeper").c_str());
        ChildOptions options = inDirectory();
        options.timeLimitSeconds = c.timeLimit;
        pid_t shell = -1, background = -1;
        {
            Child child("/bin/sh", {"-c", kBackgroundSleep + c.script}, options);
            shell = child.pid();
            ASSERT_GT(shell, 0);
            background = sleeper(directory.path());
            ASSERT_GT(background, 0);
            if (c.finish) {
                const ChildRun run = child.finish();
                EXPECT_EQ(run.timedOut, c.timeLimit > 0.0);
                if (!run.timedOut) {
                    EXPECT_EQ(run.exitCode, 3);
                }
            }
        }
        EXPECT_TRUE(ends(shell));
        EXPECT_TRUE(ends(background));
    }
}

// Children that run side by side and are finished one after the other each
// have their limit from their own start, not from their finish(): a test
// whose programs all hang still reports them before its own time-out. When
// the first has run into its limit the second has too, and its finish()
// kills it at once; counted from finish(), it would wait the whole limit
// again. (Only that second wait is measured, against the limit it would
// take: the machine's load cannot make a kill take seconds.)
TEST_F(ChildProcess, TheTimeLimitCountsFromTheChildsStart) {
    constexpr double kLimit = 2.0;
    ChildOptions options = inDirectory();
    options.timeLimitSeconds = kLimit;
    Child first("/bin/sleep", {"300"}, options);
    Child second("/bin/sleep", {"300"}, options);
    EXPECT_TRUE(first.finish().timedOut);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(second.finish().timedOut);
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited.count(), kLimit);
}

// A child's own waits: for its end, for a pipe from it; each for as long
// as it is given, and no longer.
TEST_F(ChildProcess, WaitsForAnEndOrAPipeEndAtTheirLimit) {
    Child sleeping("/bin/sleep", {"300"}, inDirectory());
    EXPECT_FALSE(sleeping.wait_for_end(0.05));
    Child quick("/bin/sh", {"-c", "exit 4"}, inDirectory());
    ASSERT_TRUE(quick.wait_for_end(10));
    EXPECT_EQ(quick.finish().exitCode, 4);

    int pipeline[2];
    ASSERT_EQ(pipe(pipeline), 0);
    int value = 0;
    EXPECT_FALSE(readWithin(pipeline[0], &value, sizeof value, 0.05));  // nothing written
    const int written = 7;
    ASSERT_EQ(write(pipeline[1], &written, sizeof written), static_cast<ssize_t>(sizeof written));
    ASSERT_TRUE(readWithin(pipeline[0], &value, sizeof value, 10));
    EXPECT_EQ(value, 7);
    close(pipeline[1]);
    EXPECT_FALSE(readWithin(pipeline[0], &value, sizeof value, 10));  // the pipe ended
    close(pipeline[0]);

    for (const bool ends : {false, true}) {
        SCOPED_TRACE(ends ? "a child that ends" : "a child that sleeps");
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (!ends) pause();
            _exit(5);
        }
        ForkedChild child(pid);
        bool timedOut = !ends;
        const int status = child.wait(ends ? 10 : 0.05, &timedOut);
        EXPECT_EQ(timedOut, !ends);
        if (ends) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        }
    }
}

// A test process that dies without ending its children (here a forked copy
// that exits at once, no destructor run) takes them with it.
TEST_F(ChildProcess, AChildEndsWhenItsTestProcessDies) {
    pid_t child = -1;
    ASSERT_NO_FATAL_FAILURE(inATestProcessThatDies(
        [](void* data) {
            *static_cast<pid_t*>(data) = (new Child("/bin/sleep", {"300"}))->pid();
            return true;
        },
        &child, sizeof child, 0));
    ASSERT_GT(child, 0);
    EXPECT_TRUE(ends(child));
}

TEST_F(ChildProcess, AChildThatWritesWithoutEndStopsAtItsFileSizeLimit) {
    const struct {
        const char* what;
        long long limit;
        const char* script;
    } cases[] = {
        {"a file of its own", 64 * 1024, "head -c 1000000 /dev/zero > big"},
        {"its standard output", 64 * 1024, "head -c 1000000 /dev/zero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChildOptions options = inDirectory();
        options.fileSizeLimit = c.limit;
        options.outputLimit = 16;
        const ChildRun run = runChild("/bin/sh", {"-c", std::string("exec ") + c.script}, options);
        EXPECT_EQ(run.signal, SIGXFSZ) << run.exitCode << " " << run.err;
        std::ifstream big(directory.path() + "/big", std::ios::binary | std::ios::ate);
        if (big) {
            EXPECT_LE(static_cast<long long>(big.tellg()), c.limit);
        }
        EXPECT_LE(run.outSize, c.limit);
        std::remove((directory.path() + "/big").c_str());
    }
    // Without a limit of its own a child has the default one.
    const ChildRun limits = runChild("/bin/cat", {"/proc/self/limits"});
    const size_t line = limits.out.find("Max file size");
    ASSERT_NE(line, std::string::npos) << limits.out;
    std::istringstream words(limits.out.substr(line + std::strlen("Max file size")));
    long long soft = 0, hard = 0;
    words >> soft >> hard;
    EXPECT_EQ(soft, kChildFileSizeLimit);
    EXPECT_EQ(hard, kChildFileSizeLimit);
}

// A temporary directory goes, with what it holds, when its object goes, and
// its watcher with it (the test process then has no child); in a test
// process killed with its object alive (a forked copy that kills itself) it
// goes once the process has gone.
TEST(TemporaryDirectoryTest, GoesWithItsObjectAndWithATestProcessThatDies) {
    auto fill = [](const TemporaryDirectory& directory) {
        std::ofstream(directory.path() + "/result.mat") << "data";
        return access((directory.path() + "/result.mat").c_str(), F_OK) == 0;
    };
    std::string path;
    int pipeline[2];
    ASSERT_EQ(pipe(pipeline), 0);
    {
        TemporaryDirectory directory{"temporary_directory_"};
        path = directory.path();
        ASSERT_FALSE(path.empty());
        ASSERT_TRUE(fill(directory));
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), 0) << "no watcher";
        // The watcher holds no descriptor of the test's: a pipe whose
        // writing end the test closes ends while the directory stands.
        close(pipeline[1]);
        pollfd ready{pipeline[0], POLLIN, 0};
        char byte = 0;
        EXPECT_TRUE(poll(&ready, 1, 5000) == 1 && read(pipeline[0], &byte, 1) == 0)
            << "the pipe did not end";
    }
    close(pipeline[0]);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << path;
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "a child left";

    char name[256] = {};
    ASSERT_NO_FATAL_FAILURE(inATestProcessThatDies(
        [&fill](void* data) {
            const TemporaryDirectory* directory = new TemporaryDirectory{"temporary_directory_"};
            const std::string& made = directory->path();
            if (made.empty() || made.size() >= sizeof name || !fill(*directory)) return false;
            std::memcpy(data, made.c_str(), made.size());
            return true;
        },
        name, sizeof name, SIGKILL));
    path = name;
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(gone(path)) << path;
}

}  // namespace
