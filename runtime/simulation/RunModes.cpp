/*
 * Passes each request of the simulation main on to the service that does the work and hands back
 * any result code unchanged. It keeps no state and catches nothing, so an exception from a service
 * reaches the caller.
 */
#include "runtime/simulation/RunModes.h"

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/files/InputData.h"
#include "runtime/files/InterpolationTables.h"
#include "runtime/files/SettingsApply.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/Linearization.h"
#include "runtime/simulation/RealTime.h"
#include "runtime/simulation/SimulationLoop.h"
#include "runtime/simulation/SteadyState.h"

void applySettingsFile(const std::string& settingsFileName, bool logFormFromCommandLine,
                       SimulationData* sim, SimulationSettings* settings, bool* fileSetVerbosity) {
    applySimulationSettings(settingsFileName, logFormFromCommandLine, sim, settings,
                            fileSetVerbosity);
}

// Must follow applySettingsFile, since the settings name the data file.
void loadInputData(SimulationData* sim, SimulationSettings* settings) {
    readInputDataFile(sim, *settings);
}

// The handler only raises a flag; the run stops later, when takeUserInterrupt finds it, for
// instance after the wait for the start.
void installUserInterruptHandler() {
    installInterruptHandler();
}

void releaseInterpolationTables() {
    freeAllTables();
}

int runLinearization(SimulationData* sim, const std::string& outputFile, double tolerance,
                     bool textOutput, bool customInitialization,
                     const std::string& customInitializationFile) {
    return linearize(sim, outputFile, tolerance, textOutput, customInitialization,
                     customInitializationFile);
}

int runInitialValues(SimulationData* sim, const std::string& outputFile, bool textOutput,
                     bool customInitialization, const std::string& customInitializationFile,
                     SimulationSettings* settings) {
    return computeInitialValues(sim, outputFile, textOutput, customInitialization,
                                customInitializationFile, settings);
}

// A method without an integrator logs an error and returns EXIT_INTERNAL_ERROR before the loop
// starts. Exceptions of types that the loop does not handle leave through here, so the caller
// needs its own guard.
int runIntegration(SimulationData* sim, SimulationSettings* settings) {
    return simulateWithMethod(sim, settings);
}

int runSteadyState(SimulationData* sim, SimulationSettings* settings) {
    return simulateSteadyState(sim, settings);
}
