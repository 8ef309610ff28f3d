/*
 * Forwards the mutex, event and thread holders to the POSIX objects they create and delete, and
 * keeps the running flag that a thread's start routine sets around the owner's run.
 */
#include "runtime/server/platform/KvThread.h"

#include "runtime/server/platform/KvThreadPosix.h"

KvMutexPimpl::~KvMutexPimpl() = default;

KvMutex::KvMutex() : pimpl(new KvMutexPimplPosix) {}

KvMutex::~KvMutex() {
    delete pimpl;
}

void KvMutex::lock() {
    pimpl->lock();
}

void KvMutex::unlock() {
    pimpl->unlock();
}

KvMutexLock::KvMutexLock(KvMutex* mutex) : mutex(mutex) {
    mutex->lock();
}

KvMutexLock::~KvMutexLock() {
    mutex->unlock();
}

KvEventPimpl::~KvEventPimpl() = default;

KvEvent::KvEvent() : pimpl(new KvEventPimplPosix) {}

KvEvent::~KvEvent() {
    delete pimpl;
}

int KvEvent::set() {
    return pimpl->set();
}

bool KvEvent::wait() {
    return pimpl->wait();
}

bool KvEvent::reset() {
    return pimpl->reset();
}

KvThreadPimpl::KvThreadPimpl(KvThread* owner) : running(false), owner(owner) {}

KvThreadPimpl::~KvThreadPimpl() = default;

bool KvThreadPimpl::is_running() {
    // The flag is written on the new thread and read on others, so both sides take this mutex.
    KvMutexLock lock(&mutex);
    return running;
}

void KvThreadPimpl::set_running(bool value) {
    KvMutexLock lock(&mutex);
    running = value;
}

void KvThreadPimpl::run_owner() {
    owner->run();
}

// No thread exists yet: the pimpl just keeps the owner pointer, and run is first called after
// start, once the subclass is fully constructed.
KvThread::KvThread(int stackSize) : pimpl(new KvThreadPimplPosix(this, stackSize)) {}

KvThread::~KvThread() {
    delete pimpl;
}

int KvThread::start() {
    return pimpl->start();
}

int KvThread::join() {
    return pimpl->join();
}

bool KvThread::is_running() {
    return pimpl->is_running();
}
