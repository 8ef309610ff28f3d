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
