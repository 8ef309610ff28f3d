/*
 * Implements the mutex, event and thread interfaces on pthreads. The event pairs a flag with a
 * condition variable, so a set that comes before the wait is not lost. A thread is created by
 * start, passes through a static entry routine that calls the owner's run, and is either joined or
 * detached.
 */
#include "runtime/server/platform/KvThreadPosix.h"

#include "Kernel/c_runtime/ExitCodes.h"

namespace {

// A thread that cannot be created fails like the other system services.
constexpr int THREAD_START_FAILED = EXIT_SYSTEM_FAILURE;

// The platform entry of every thread: `running` brackets the owner's run.
void* threadStartRoutine(void* argument) {
    if (argument == nullptr) return nullptr;
    KvThreadPimpl* pimpl = static_cast<KvThreadPimpl*>(argument);
    pimpl->set_running(true);
    pimpl->run_owner();
    pimpl->set_running(false);
    return nullptr;
}

}  // namespace

KvMutexPimplPosix::KvMutexPimplPosix() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Recursive, so that a thread already holding the mutex can lock it again instead of blocking
    // on itself.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

KvMutexPimplPosix::~KvMutexPimplPosix() {
    pthread_mutex_destroy(&mutex);
}

void KvMutexPimplPosix::lock() {
    pthread_mutex_lock(&mutex);
}

void KvMutexPimplPosix::unlock() {
    pthread_mutex_unlock(&mutex);
}

KvEventPimplPosix::KvEventPimplPosix() {
    const bool mutexMade = pthread_mutex_init(&mutex, nullptr) == 0;
    const bool conditionMade = pthread_cond_init(&condition, nullptr) == 0;
    usable = mutexMade && conditionMade;
    // Keep what was made so that the destructor releases exactly that.
    if (!usable) {
        if (mutexMade) pthread_mutex_destroy(&mutex);
        if (conditionMade) pthread_cond_destroy(&condition);
    }
}

KvEventPimplPosix::~KvEventPimplPosix() {
    if (!usable) return;
    pthread_cond_destroy(&condition);
    pthread_mutex_destroy(&mutex);
}

int KvEventPimplPosix::set() {
    if (!usable) return 0;
    pthread_mutex_lock(&mutex);
    signalled = true;
    // One waiter is woken, since one signal releases one wait.
    pthread_cond_signal(&condition);
    pthread_mutex_unlock(&mutex);
    return 1;
}

bool KvEventPimplPosix::wait() {
    if (!usable) return false;
    pthread_mutex_lock(&mutex);
    bool ok = true;
    // A condition wait may return without a signal, and another waiter may have consumed the flag
    // first, so the flag is tested again after each wake-up.
    while (!signalled) {
        if (pthread_cond_wait(&condition, &mutex) != 0) {
            ok = false;
            break;
        }
    }
    if (ok) signalled = false;
    pthread_mutex_unlock(&mutex);
    return ok;
}

bool KvEventPimplPosix::reset() {
    if (!usable) return false;
    pthread_mutex_lock(&mutex);
    signalled = false;
    pthread_mutex_unlock(&mutex);
    return true;
}

KvThreadPimplPosix::KvThreadPimplPosix(KvThread* owner, int stackSize)
    : KvThreadPimpl(owner), stack_size(static_cast<size_t>(static_cast<ptrdiff_t>(stackSize))) {}

KvThreadPimplPosix::~KvThreadPimplPosix() {
    // The owner joins before it destroys the thread; a thread that was never
    // joined is left to end on its own.
    if (started && !joined) pthread_detach(thread);
}

int KvThreadPimplPosix::start() {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return THREAD_START_FAILED;
    // A size of 0 leaves the attribute at the system default; a size that pthreads rejects fails
    // the start before a thread is made.
    if (stack_size != 0 && pthread_attr_setstacksize(&attributes, stack_size) != 0) {
        pthread_attr_destroy(&attributes);
        return THREAD_START_FAILED;
    }
    // The cast to the base class matters: the start routine turns the void pointer back into a
    // KvThreadPimpl pointer, so exactly that type must go in.
    const int result =
        pthread_create(&thread, &attributes, threadStartRoutine, static_cast<KvThreadPimpl*>(this));
    pthread_attr_destroy(&attributes);
    if (result != 0) return THREAD_START_FAILED;
    started = true;
    joined = false;
    return 0;
}

int KvThreadPimplPosix::join() {
    // Joining a thread twice is undefined in pthreads, so a repeated join, or one without a start,
    // reports success without the call.
    if (!started || joined) return 0;
    const int result = pthread_join(thread, nullptr);
    if (result == 0) joined = true;
    return result;
}
