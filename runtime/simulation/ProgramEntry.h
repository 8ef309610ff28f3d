// The program entry: plain run or server run and the server address on the
// command line. It stands above the simulation main; the run meets the server
// through the hooks of ServerHooks.h.
#ifndef GRIDSIM_RUNTIME_SIMULATION_PROGRAMENTRY_H
#define GRIDSIM_RUNTIME_SIMULATION_PROGRAMENTRY_H

#include <string>

// Default address of the server run: any free port on the loopback address.
extern const char* const DEFAULT_SERVER_HOST;
constexpr int DEFAULT_SERVER_PORT = 0;

// The server address taken from the command line.
struct ServerAddress {
    bool requested = false;  // "-server" was given
    std::string text;        // the address as given; empty when none followed
    std::string host;
    int port = DEFAULT_SERVER_PORT;
};

// Finds the first "-server" in argv, reads its optional address and removes
// both from argv (argc shrinks by one or two; the later arguments move down).
// Returns 0, or 10 after logging an invalid or out-of-range port.
int extractServerAddress(int* argc, char** argv, ServerAddress* address);

// The server run: the address and the command line less the server
// arguments; returns the exit code.
typedef int (*ServerRun)(const ServerAddress& address, int argc, char** argv);

// The body of main: returns the process exit code. `serverRun` serves
// "-server"; without one that option is refused.
int runProgram(int argc, char** argv, ServerRun serverRun);

#endif
