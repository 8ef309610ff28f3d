// The simulation mode: output grid, integrator set-up, initialisation,
// stepping from output point to output point with event handling, result
// writing, statistics and the run's result code.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "runtime/simulation/integrators/FixedStepSolvers.h"
#include "runtime/simulation/integrators/SolverInterface.h"

struct SimulationData;
struct SimulationSettings;

// Runs the simulation with the given integrator; returns the run's result
// code (the program's exit code).
int simulate(SimulationData* sim, SimulationSettings* settings, SolverInterface* solver);

// An integrator and the update rule of a fixed-step one (destroyed after the
// integrator).
struct Integrator {
    std::unique_ptr<FixedStepStateUpdateFcn> rule;
    std::unique_ptr<SolverInterface> solver;
};

// The integrator that settings->method names (dassl, explicit-euler,
// heuns-method, rk4, cvodes or lsodar), working on sim; no solver for a
// method that is no integrator of the loop (kinsol).
Integrator createIntegrator(SimulationData* sim, SimulationSettings* settings);

// Builds the integrator of settings->method, runs simulate with it and
// destroys it. Methods whose integrator is not part of the build log an
// error and return 101.
int simulateWithMethod(SimulationData* sim, SimulationSettings* settings);

// Guarded steps: each calls one model entry point and, when anything is
// thrown, logs a context line (normal, general) and rethrows.
void initializeBlockStates(SimulationData* sim);
void computeBoundParameters(SimulationData* sim);
void computeBoundVariables(SimulationData* sim);
void evaluateODE(SimulationData* sim, const char* context);
void evaluateOutputs(SimulationData* sim, const char* context);
void evaluateOutputs2(SimulationData* sim, const char* context);
void initializeModelGuarded(SimulationData* sim, int method);

// runEventIteration with a context line for a passing exception.
bool runEventIterationGuarded(SimulationData* sim, const std::vector<int>* rootInfo, int mode,
                              const char* context, bool* changed);
// Re-evaluates the model after the front end changed parameters.
void handleCommunicationEvent(SimulationData* sim);
// Handles one event at the current time; returns whether the states changed.
bool handleEvent(SimulationData* sim, const std::vector<int>& rootInfo);
// Enters event handling at an event of the loop; logs "Time event triggered."
// when a time event is due at it (the loop took the due times from the queue).
void timeEventTriggered(SimulationData* sim, bool timeEventDue);

// What caused an event iteration.
struct EventCauses {
    bool zeroCrossing = false;
    bool timeEvent = false;
    bool communication = false;
    bool reachedStopTime = false;
    bool externalEvent = false;
    bool inputChanged = false;

    bool any() const {
        return zeroCrossing || timeEvent || communication || reachedStopTime || externalEvent ||
               inputChanged;
    }
};

// The names of the set causes joined by ", ".
std::string eventCausesText(const EventCauses& causes);

// Evaluates the model at an accepted point outside the loop; false after a
// failure (logged). *terminated tells whether the model asked to terminate.
bool evaluateAcceptedStep(SimulationData* sim, int* terminated);
