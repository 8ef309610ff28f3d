// Code that must refuse a FIFO without waiting for a writer, run on a FIFO
// that nobody writes to: an open that waited for one would wait for ever,
// and the test with it until CTest's time-out.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

// Runs `use` (code that opens the FIFO at `fifo`) on a thread of its own and
// returns what it returns. Should it still run after `limit` (an open that
// does not wait takes microseconds), the test fails, and a writer opens the
// FIFO and closes it again, so that an open that waits for one returns and
// the test ends instead of hanging.
template <typename Use>
auto withoutWriter(const std::string& fifo, Use use,
                   std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto running = std::async(std::launch::async, use);
    if (running.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "the open of " << fifo << " waits for a writer";
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    return running.get();
}
