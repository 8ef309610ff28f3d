// The program entry: plain run or server run, the server address on the
// command line, and the hooks through which the simulation loop meets the
// interactive server.
#ifndef GRIDSIM_RUNTIME_SIMULATION_PROGRAMENTRY_H
#define GRIDSIM_RUNTIME_SIMULATION_PROGRAMENTRY_H

#include <string>

struct SimulationData;
struct SimulationSettings;

// What the simulation loop needs of the interactive server. The server
// library implements it; the simulation reaches the server only through it.
class SimulationServer {
public:
    virtual ~SimulationServer();
    // Called on the solver thread before each (re)initialisation of a run:
    // the run is set up and waits for the front end's go. True when the
    // front end asked for a new initialisation rather than the start.
    virtual bool wait_for_start(SimulationData* sim, const SimulationSettings* settings) = 0;
    // At each communication point: hands the front end's changes to the
    // record and refreshes the server's copy of it; holds a suspended run.
    // True when parameters or inputs were changed since the last exchange.
    virtual bool exchange_data(SimulationData* sim) = 0;
    // The run's record and settings are about to be released.
    virtual void end_run() = 0;
};

// The one interactive server of the process; null in the plain run.
extern SimulationServer* currentServer;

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

// The server run: the address and the command line less the server
// arguments; returns the exit code.
typedef int (*ServerRun)(const ServerAddress& address, int argc, char** argv);

// The body of main: returns the process exit code. `serverRun` serves
// "-server"; without one that option is refused.
int runProgram(int argc, char** argv, ServerRun serverRun);

// Called by the simulation loop before each (re)initialisation; 0 in the
// plain run. 1 asks the loop to initialise again and call this again.
int waitForSimulationStart(SimulationData* sim, const SimulationSettings* settings);

// Called by the simulation loop at each communication point; returns 1 when
// the front end changed parameters, 0 otherwise (always 0 in the plain run).
int synchronizeWithServer(SimulationData* sim, int callInputHook, int callOutputHook);

// Called by the simulation main before it releases the run's record.
void endServerRun();

// Remove leading, trailing or both characters that belong to `set`.
void trimLeft(std::string& text, const char* set);
void trimRight(std::string& text, const char* set);
void trim(std::string& text, const char* set);

#endif
