// A FIFO for a test of code that must refuse it without opening it. Code
// that opened it after all would wait in its open for a writer that never
// comes, and the test with it until CTest's time-out; while this object
// lives, a writer opens the FIFO and closes it again as soon as a reader
// waits, so that such code reads an empty file at once and the test fails
// on what that gives. finish() tells whether anybody opened it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

class UnblockedFifo {
public:
    // Makes the FIFO at `path` (made() says whether it could).
    explicit UnblockedFifo(std::string path) : path_(std::move(path)) {
        made_ = mkfifo(path_.c_str(), 0600) == 0;
        if (made_) writer_ = std::thread([this] { release(); });
    }
    ~UnblockedFifo() { finish(); }
    UnblockedFifo(const UnblockedFifo&) = delete;
    UnblockedFifo& operator=(const UnblockedFifo&) = delete;

    bool made() const { return made_; }
    const std::string& path() const { return path_; }

    // Stops the writer; how often it met a reader (0: nobody opened the FIFO).
    int finish() {
        stop_ = true;
        if (writer_.joinable()) writer_.join();
        return opens_;
    }

private:
    // A writer's open without waiting succeeds only while a reader has the
    // FIFO open or waits in its open, and lets that open return.
    void release() {
        while (!stop_) {
            const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ++opens_;
                close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::string path_;
    bool made_ = false;
    std::atomic<bool> stop_{false};
    int opens_ = 0;  // the writer's own until finish() joined it
    std::thread writer_;
};
