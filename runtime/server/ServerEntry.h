// The server run of the program entry: the solver thread that runs one
// simulation after another, and the loop on the main thread that serves the
// front ends while it runs.
#pragma once

#include <atomic>

#include "runtime/server/platform/KvThread.h"
#include "runtime/simulation/ProgramEntry.h"

class CommunicationServer;

// Runs the simulation main with the command line less the server arguments.
class SolverThread : public KvThread {
public:
    static constexpr int STACK_SIZE = 4194304;

    SolverThread(CommunicationServer* server, int argc, char** argv);
    void run() override;

    // Set before the thread signals that it has ended.
    bool finished() const { return done.load(std::memory_order_acquire); }
    int exit_code() const { return exitCode; }

private:
    CommunicationServer* server;
    int argc;
    char** argv;
    int exitCode = 0;
    std::atomic<bool> done{false};
};

// The server run of main; returns the exit code of the last run.
int runServerMode(const ServerAddress& address, int argc, char** argv);

// The poll thread of the embedding entries: polls the server while its
// running flag is set.
class ServerThread : public KvThread {
public:
    explicit ServerThread(CommunicationServer* server);
    void run() override;
    // Clears the running flag and ends the current wait of the poll.
    void stop_running();

private:
    CommunicationServer* server;
    std::atomic<bool> running{true};
};

// The poll thread of the embedding entries; null otherwise.
extern ServerThread* currentServerThread;

// Embedding entries, for a program that runs the simulation itself and lets
// front ends watch it: a read-only server over the run set up in this
// process (the current record and settings), listening on the dotted IPv4
// host (empty: any address) and port (0: a free one), polled on a thread of
// its own. Returns 0, or the listen result (100, 105) or the thread start's
// after logging why. The program's own server run does not use them.
int startCommunicationServer(const char* host, int port);
// Stops the poll thread, shuts the server down and releases it.
void stopCommunicationServer();
