// The program entry: plain run or server run, the server address on the
// command line, and the hooks through which the simulation loop meets the
// interactive server.
#ifndef GRIDSIM_RUNTIME_SIMULATION_PROGRAMENTRY_H
#define GRIDSIM_RUNTIME_SIMULATION_PROGRAMENTRY_H

#include <string>

class CommunicationServer;

// The one interactive server of the process; null in the plain run.
extern CommunicationServer* currentServer;

// Default address of the server run: any free port on the loopback address.
extern const char* const DEFAULT_SERVER_HOST;
constexpr int DEFAULT_SERVER_PORT = 0;

// The server address taken from the command line.
struct ServerAddress {
    bool requested = false;  // "-server" was given
    std::string host;
    int port = DEFAULT_SERVER_PORT;
};

// Finds the first "-server" in argv, reads its optional address and removes
// both from argv (argc shrinks by one or two; the later arguments move down).
// Returns 0, or 10 after logging an invalid or out-of-range port.
int extractServerAddress(int* argc, char** argv, ServerAddress* address);

// The body of main: returns the process exit code.
int runProgram(int argc, char** argv);

// Called by the simulation loop before each (re)initialisation; 0 in the
// plain run. 1 asks the loop to initialise again and call this again.
int waitForSimulationStart();

// Called by the simulation loop at each communication point; returns 1 when
// the front end changed parameters, 0 otherwise (always 0 in the plain run).
int synchronizeWithServer(int callInputHook, int callOutputHook);

// Remove leading, trailing or both characters that belong to `set`.
void trimLeft(std::string& text, const char* set);
void trimRight(std::string& text, const char* set);
void trim(std::string& text, const char* set);

#endif
