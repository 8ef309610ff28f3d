// The thread, mutex and auto-reset event layer.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/server/ServerEntry.h"
#include "runtime/server/platform/KvThread.h"

namespace {

using namespace std::chrono_literals;

// Runs a body on its own thread and remembers the stack it got.
class BodyThread : public KvThread {
public:
    explicit BodyThread(int stackSize) : KvThread(stackSize) {}
    void run() override {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &stack);
            pthread_attr_destroy(&attributes);
        }
        sawRunning = is_running();
        if (release != nullptr) release->wait();
    }
    KvEvent* release = nullptr;
    size_t stack = 0;
    bool sawRunning = false;
};

TEST(ThreadLayer, RunningExactlyWhileTheBodyRuns) {
    KvEvent release;
    BodyThread thread(0);
    thread.release = &release;
    EXPECT_FALSE(thread.is_running());
    ASSERT_EQ(thread.start(), 0);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!thread.is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(thread.is_running());
    release.set();
    EXPECT_EQ(thread.join(), 0);
    EXPECT_TRUE(thread.sawRunning);
    EXPECT_FALSE(thread.is_running());
    // Joining again returns at once.
    EXPECT_EQ(thread.join(), 0);
}

TEST(ThreadLayer, StackSizes) {
    BodyThread solverSized(SolverThread::STACK_SIZE);
    ASSERT_EQ(solverSized.start(), 0);
    solverSized.join();
    EXPECT_EQ(SolverThread::STACK_SIZE, 4194304);
    EXPECT_GE(solverSized.stack, 4194304u);
    BodyThread platformDefault(0);
    ASSERT_EQ(platformDefault.start(), 0);
    platformDefault.join();
    EXPECT_GT(platformDefault.stack, 0u);
    // A size the platform refuses is a failed start.
    BodyThread impossible(-1);
    EXPECT_EQ(impossible.start(), 100);
    EXPECT_FALSE(impossible.is_running());
}

// Waits on the event on another thread; true when the wait ended within
// the time.
bool waitEndsWithin(KvEvent& event, std::chrono::milliseconds limit) {
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        event.wait();
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    const bool ended = done;
    if (!ended) event.set();
    waiter.join();
    return ended;
}

TEST(ThreadLayer, AutoResetEvent) {
    KvEvent event;
    EXPECT_FALSE(waitEndsWithin(event, 50ms));  // not signalled at creation
    // Two sets before a wait release that one wait only.
    EXPECT_NE(event.set(), 0);
    EXPECT_NE(event.set(), 0);
    EXPECT_TRUE(waitEndsWithin(event, 5000ms));
    EXPECT_FALSE(waitEndsWithin(event, 50ms));
    // A reset drops the pending signal.
    event.set();
    EXPECT_TRUE(event.reset());
    EXPECT_FALSE(waitEndsWithin(event, 50ms));
    // A set while a thread waits releases it.
    std::thread late([&] {
        std::this_thread::sleep_for(20ms);
        event.set();
    });
    EXPECT_TRUE(waitEndsWithin(event, 5000ms));
    late.join();
}

TEST(ThreadLayer, MutexIsRecursiveAndExcludes) {
    KvMutex mutex;
    int counter = 0;
    {
        KvMutexLock outer(&mutex);
        KvMutexLock inner(&mutex);  // the holder may lock again
        ++counter;
    }
    std::thread other([&] {
        for (int i = 0; i < 100000; ++i) {
            KvMutexLock lock(&mutex);
            ++counter;
        }
    });
    for (int i = 0; i < 100000; ++i) {
        KvMutexLock lock(&mutex);
        ++counter;
    }
    other.join();
    EXPECT_EQ(counter, 200001);
}

}  // namespace
