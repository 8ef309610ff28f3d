// The services that the simulation main calls for each operating mode and
// around the run. Each function here is the one place where the simulation
// main meets the service; services that are not part of the build yet log an
// error that says so and return a non-zero code.
#ifndef GRIDSIM_RUNTIME_SIMULATION_RUNMODES_H
#define GRIDSIM_RUNTIME_SIMULATION_RUNMODES_H

#include <string>

struct SimulationData;
struct SimulationSettings;

// Reads the settings file into the settings and the model instance; ends the
// process itself when the file cannot be used. `fileSetVerbosity` tells
// whether the file set logging verbosities.
void applySettingsFile(const std::string& settingsFileName, bool logFormFromCommandLine,
                       SimulationData* sim, SimulationSettings* settings, bool* fileSetVerbosity);

// Reads the input-variable data file named by the settings, if any.
void loadInputData(SimulationData* sim, SimulationSettings* settings);

// Installs the handler that turns Ctrl+C into a user interrupt.
void installUserInterruptHandler();

// Releases the interpolation tables of the run.
void releaseInterpolationTables();

// Linearisation mode (-i), written to outputFile.
int runLinearization(SimulationData* sim, const std::string& outputFile, double tolerance,
                     bool textOutput, bool customInitialization,
                     const std::string& customInitializationFile);

// Initial values mode (-op), written to outputFile.
int runInitialValues(SimulationData* sim, const std::string& outputFile, bool textOutput,
                     bool customInitialization, const std::string& customInitializationFile,
                     SimulationSettings* settings);

// Simulation with the integrator of settings->method (ids 0 to 5): builds the
// integrator on the settings, runs the simulation loop and destroys it.
int runIntegration(SimulationData* sim, SimulationSettings* settings);

// Steady-state computation (method "kinsol").
int runSteadyState(SimulationData* sim, SimulationSettings* settings);

#endif
