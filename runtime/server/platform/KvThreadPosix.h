// The POSIX implementation of the thread, mutex and event layer.
#pragma once

#include <pthread.h>

#include <cstddef>

#include "runtime/server/platform/KvThread.h"

class KvMutexPimplPosix : public KvMutexPimpl {
public:
    KvMutexPimplPosix();
    ~KvMutexPimplPosix() override;
    void lock() override;
    void unlock() override;

private:
    pthread_mutex_t mutex;
};

class KvEventPimplPosix : public KvEventPimpl {
public:
    KvEventPimplPosix();
    ~KvEventPimplPosix() override;
    int set() override;
    bool wait() override;
    bool reset() override;

private:
    pthread_mutex_t mutex;
    pthread_cond_t condition;
    bool signalled = false;
    bool usable = false;
};

class KvThreadPimplPosix : public KvThreadPimpl {
public:
    // The stack size is the int given to the thread, widened with its sign.
    KvThreadPimplPosix(KvThread* owner, int stackSize);
    ~KvThreadPimplPosix() override;
    int start() override;
    int join() override;

private:
    pthread_t thread{};
    bool started = false;
    bool joined = false;
    size_t stack_size;
};
