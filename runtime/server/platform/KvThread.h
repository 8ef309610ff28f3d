// The thread, mutex and auto-reset event under the interactive server's
// threads: small holder classes, each owning a platform implementation behind
// an abstract interface. The implementation of this build is the POSIX one
// (KvThreadPosix.cpp).
#pragma once

class KvThread;

// A mutex that the thread holding it may lock again (it must unlock it as
// often).
class KvMutexPimpl {
public:
    virtual ~KvMutexPimpl();
    virtual void lock() = 0;
    virtual void unlock() = 0;
};

class KvMutex {
public:
    KvMutex();
    ~KvMutex();
    KvMutex(const KvMutex&) = delete;
    KvMutex& operator=(const KvMutex&) = delete;

    void lock();
    void unlock();

private:
    KvMutexPimpl* pimpl;
};

// Holds a mutex for its own lifetime, so that a scope left by an exception
// releases it.
class KvMutexLock {
public:
    explicit KvMutexLock(KvMutex* mutex);
    ~KvMutexLock();
    KvMutexLock(const KvMutexLock&) = delete;
    KvMutexLock& operator=(const KvMutexLock&) = delete;

private:
    KvMutex* mutex;
};

// An auto-reset event: not signalled at creation; a wait consumes the signal,
// several sets before a wait release that one wait only.
class KvEventPimpl {
public:
    virtual ~KvEventPimpl();
    // Signals the event; non-zero on success.
    virtual int set() = 0;
    // Blocks without a time limit until the event is signalled and consumes
    // the signal; false when the platform wait failed.
    virtual bool wait() = 0;
    // Drops a pending signal; true on success.
    virtual bool reset() = 0;
};

class KvEvent {
public:
    KvEvent();
    ~KvEvent();
    KvEvent(const KvEvent&) = delete;
    KvEvent& operator=(const KvEvent&) = delete;

    int set();
    bool wait();
    bool reset();

private:
    KvEventPimpl* pimpl;
};

// The platform side of a thread. `running` is true exactly while the owner's
// run executes; it is written by the thread itself and read by anyone, always
// under the pimpl's own mutex.
class KvThreadPimpl {
public:
    explicit KvThreadPimpl(KvThread* owner);
    virtual ~KvThreadPimpl();

    // 0 when the thread was created, 100 when it could not be.
    virtual int start() = 0;
    // Waits without a time limit until the thread has ended; 0 when it did.
    virtual int join() = 0;
    virtual bool is_running();

    // Used by the platform start routine.
    void set_running(bool value);
    void run_owner();

private:
    bool running;
    KvMutex mutex;
    KvThread* owner;
};

// A thread whose body is the subclass's run. The owner joins the thread
// before it destroys the object: the destructor neither stops nor waits for
// it.
class KvThread {
public:
    // A stack size of 0 takes the platform's default.
    explicit KvThread(int stackSize);
    virtual ~KvThread();
    KvThread(const KvThread&) = delete;
    KvThread& operator=(const KvThread&) = delete;

    int start();
    int join();
    bool is_running();

    virtual void run() = 0;

private:
    KvThreadPimpl* pimpl;
};
