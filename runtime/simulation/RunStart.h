// The start of a run: the model's initialisation, repeated while a front end
// asks for it before the run goes on. The simulation loop and the
// steady-state mode start their runs through it.
#pragma once

struct SimulationData;
struct SimulationSettings;

// What one mode does in each initialisation of its run.
class InitializationPasses {
public:
    virtual ~InitializationPasses();
    // Before an initialisation that follows another, once the record holds
    // again what the first started from (with the front end's changes).
    virtual void repeat() = 0;
    // One initialisation of the model, up to the exchange with the front end
    // that ends it. `started`: the run's start has come (always in a plain
    // run); the initialisations of a server run before it, which the front
    // end brings about, write no result file.
    virtual void initialize(bool started) = 0;
    // After that exchange.
    virtual void exchanged() = 0;
};

enum class RunStart {
    Started,   // initialised; the run goes on from there
    Abandoned  // the program ended the run while it waited for its first start
};

// Initialises the model, once in a plain run. A server run waits for the
// front end's start first, and initialises at every wake before it: a
// change of a parameter or `initializeSimulation()` wakes it. Every
// initialisation starts from the record as the first one found it, with
// every change of the front end so far, so the run's start is the one that
// a single initialisation with those values gives.
//
// A change decides by its arrival alone, not by where the run is when it
// arrives: every change that reaches the server before the run goes on from
// its initialisation (handed over at the exchange that ends one, or made
// while the run is held there, suspended) is one before the start: the run
// initialises again with it. Only a run with imported FMUs, which cannot
// initialise again, takes such a change at that exchange, as at any later
// communication point. The run goes on once an initialisation ends with no
// change pending.
//
// *waited (unless null) becomes true once the run has waited for its start.
// A stop or a restart ends the wait with the user stop (22).
RunStart initializeUntilStarted(SimulationData* sim, const SimulationSettings* settings,
                                InitializationPasses& passes, bool* waited);
