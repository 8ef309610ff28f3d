/*
 * Starts a program in a forked child whose two outputs go to scratch files, and polls until it
 * ends or the time limit kills it. Files, unlike pipes, cannot fill up and block the child, so the
 * parent need not read while it waits. Once the child is gone, the files are read back and
 * removed. If no child could be started, exitCode stays -1 and signal 0.
 */
#include "BoundedProcess.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr size_t CAPTURE_LIMIT = 1 << 20;

std::string scratchFile(const char* tag) {
    std::string path = std::string("/tmp/gridsim-robust-") + tag + "-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd >= 0)
        close(fd);
    return path;
}

// The head of a file and the file's size; the file is removed.
std::string takeFile(const std::string& path, long long* size) {
    struct stat info {};
    // Taken from the file itself before it is removed, so the size is right even where the text is
    // cut at CAPTURE_LIMIT; -1 means that there was no file to look at.
    if (size != nullptr)
        *size = stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        text.resize(CAPTURE_LIMIT);
        text.resize(std::fread(text.data(), 1, CAPTURE_LIMIT, file));
        std::fclose(file);
    }
    std::remove(path.c_str());
    return text;
}

}  // namespace

BoundedRun runBounded(const std::string& program, const std::vector<std::string>& arguments,
                      double timeLimitSeconds) {
    const std::string outPath = scratchFile("out");
    const std::string errPath = scratchFile("err");
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // Holds pointers into words, which must not change from here on. It is built before the fork
    // so that the child has no memory to allocate.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    BoundedRun run;
    const pid_t child = fork();
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_TRUNC);
        const int err = open(errPath.c_str(), O_WRONLY | O_TRUNC);
        // _exit leaves the parent's copied stdio buffers unflushed; exit would write them a second
        // time.
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0)
            _exit(127);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (child > 0) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration<double>(timeLimitSeconds);
        int status = 0;
        for (;;) {
            const pid_t done = waitpid(child, &status, WNOHANG);
            if (done == child)
                break;
            if (done < 0) {
                // Marks a failed wait, so that no exit code or signal is decoded from it below.
                status = -1;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                run.timedOut = true;
                kill(child, SIGKILL);
                // Collects the killed child, which would otherwise remain as a zombie, and ensures
                // that it writes no more.
                waitpid(child, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!run.timedOut && status != -1) {
            if (WIFEXITED(status))
                run.exitCode = WEXITSTATUS(status);
            else if (WIFSIGNALED(status))
                run.signal = WTERMSIG(status);
        }
    }
    run.out = takeFile(outPath, &run.outSize);
    run.err = takeFile(errPath, nullptr);
    return run;
}
