#include "runtime/simulation/RunModes.h"

#include <cstdlib>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/files/SettingsApply.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/RealTime.h"
#include "runtime/simulation/SimulationLoop.h"

namespace {

int notAvailable(const SimulationData* sim, const char* what) {
    logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0.0,
               "%s is not available in this build.", what);
    return EXIT_INTERNAL_ERROR;
}

}  // namespace

void applySettingsFile(const std::string& settingsFileName, bool logFormFromCommandLine,
                       SimulationData* sim, SimulationSettings* settings,
                       bool* fileSetVerbosity) {
    applySimulationSettings(settingsFileName, logFormFromCommandLine, sim, settings,
                            fileSetVerbosity);
}

void loadInputData(SimulationData* sim, SimulationSettings* settings) {
    if (settings->inputVariableDataFile.empty())
        return;
    // Reading input-variable data files is not part of this build; refuse
    // the file rather than run without the inputs it holds.
    logMessage(sim->sink, LOG_ERROR, LOG_INPUT, LOG_NO_TIME, 0.0,
               "Reading the input-variable data file is not available in this build: %s",
               settings->inputVariableDataFile.c_str());
    std::exit(EXIT_UNUSABLE_INPUT_FILE);
}

void installUserInterruptHandler() {
    installInterruptHandler();
}

void releaseInterpolationTables() {
    // No interpolation tables exist before the table services are part of
    // the build.
}

int runLinearization(SimulationData* sim, double, bool, bool, const std::string&) {
    return notAvailable(sim, "Linearization (-i)");
}

int runInitialValues(SimulationData* sim, bool, bool, const std::string&, SimulationSettings*) {
    return notAvailable(sim, "The initial values mode (-op)");
}

int runIntegration(SimulationData* sim, SimulationSettings* settings) {
    return simulateWithMethod(sim, settings);
}

int runSteadyState(SimulationData* sim, SimulationSettings*) {
    return notAvailable(sim, "The steady-state computation (method 'kinsol')");
}
