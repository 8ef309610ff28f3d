// The hooks through which a run meets the interactive server: what the
// server offers the run, the one server of the process, and the calls that
// the simulation loop, the steady-state mode and the simulation main make at
// the points where a server run exchanges with its front end. Without a
// server every hook returns at once.
#ifndef GRIDSIM_RUNTIME_SIMULATION_SERVERHOOKS_H
#define GRIDSIM_RUNTIME_SIMULATION_SERVERHOOKS_H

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
    // True when the front end changed parameters or inputs since the last
    // exchange (while the run was held there, say); the next exchange or
    // wait for the start hands them over.
    virtual bool changes_pending() = 0;
    // The run's record and settings are about to be released.
    virtual void end_run() = 0;
    // The run's mode (named for the user) serves no front end: it never
    // waits for a start and never exchanges.
    virtual void run_without_server(const char* mode) = 0;
    // True once the program ends a run that waits for its start without
    // ever serving it (its address was refused): no front end stopped it.
    virtual bool run_abandoned() = 0;
};

// The one interactive server of the process; null in the plain run.
extern SimulationServer* currentServer;

// Whether a run waits for a front end's start before it goes on (a server
// run); false in the plain run.
bool runWaitsForStart();

// Called by the simulation loop before each (re)initialisation; 0 in the
// plain run. 1 asks the loop to initialise again and call this again.
int waitForSimulationStart(SimulationData* sim, const SimulationSettings* settings);

// Called by the simulation loop at each communication point; returns 1 when
// the front end changed parameters, 0 otherwise (always 0 in the plain run).
int synchronizeWithServer(SimulationData* sim, int callInputHook, int callOutputHook);

// Whether the front end's changes wait for the next exchange (always false
// in the plain run).
bool serverChangesPending();

// After waitForSimulationStart: true when the program ends the run before
// it started, so the run ends without a word (always false in the plain run).
bool serverAbandonedRun();

// Called by the simulation main before it releases the run's record.
void endServerRun();

// Called by the simulation main when the chosen mode, named for the user,
// runs no server (the linearisation, say).
void noteRunWithoutServer(const char* mode);

#endif
