// A directory of its own under /tmp for one test, removed with everything in
// it when the object goes, and also when the test process ends without
// destroying it (a crash, an abort, a kill): a watcher, a shell in a session
// of its own, reads a pipe whose writing end only this object holds (closed
// on exec, so that the programs a test runs do not hold it) and removes the
// directory once the pipe ends. The destructor removes the directory itself
// and ends the watcher, so that neither outlives the object.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/ChildProcess.h"

extern char** environ;

class TemporaryDirectory {
public:
    // `prefix` names the directory: /tmp/<prefix>XXXXXX. Empty path when it
    // could not be made.
    explicit TemporaryDirectory(const std::string& prefix) {
        std::string pattern = "/tmp/" + prefix + "XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return;
        path_ = pattern;
        watch();
    }
    ~TemporaryDirectory() {
        if (path_.empty()) return;
        int status = -1;
        commandOutput("rm -rf '" + path_ + "'", &status);
        // The watcher still waits in its read (this end is open): it goes
        // without touching anything.
        if (watcher_ > 0) {
            kill(watcher_, SIGKILL);
            while (waitpid(watcher_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        if (writeEnd_ >= 0) close(writeEnd_);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& path() const { return path_; }

private:
    // Starts the watcher; without one the directory goes with the object
    // only.
    void watch() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
        // It holds nothing else of the test's: no output of CTest's to keep
        // open, no socket or pipe whose end a test waits for.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        posix_spawnattr_init(&attributes);
        // Its own session: an interrupt or a kill of the test's process
        // group leaves it to remove the directory.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        std::string shell = "/bin/sh", option = "-c",
                    script = "read -r _; exec rm -rf -- \"$0\"";
        char* argv[] = {shell.data(), option.data(), script.data(), path_.data(), nullptr};
        pid_t watcher = -1;
        if (posix_spawn(&watcher, shell.c_str(), &actions, &attributes, argv, environ) == 0)
            watcher_ = watcher;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(ends[0]);
        if (watcher_ > 0)
            writeEnd_ = ends[1];
        else
            close(ends[1]);
    }

    std::string path_;
    pid_t watcher_ = -1;
    int writeEnd_ = -1;
};
