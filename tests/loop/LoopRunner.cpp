// Runs the simulation loop on the linked test model with settings given as
// key=value arguments, as a process of its own, so that tests can check exit
// codes, log lines, signals and result files:
//   method=rk4 start=0 stop=10 steps=1000 interval=0.01 tolerance=1e-8
//   result=out.mat realtime=1 scale=1 steady=1 maxpoints=10 events=0 rate=0
//   verbose=event,general debug=event human=1
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/CommandLine.h"
#include "runtime/simulation/RealTime.h"
#include "runtime/simulation/SimulationLoop.h"

namespace {

void printText(void*, int level, int subsystem, int timeKind, double time, const char* text) {
    printLogText(level, subsystem, timeKind, time, text);
}

// Matches names as substrings, so the separator between them is free: "event,general" gives
// LOG_EVENT | LOG_GENERAL. "all" replaces whatever was gathered, and a list without a known name
// gives 0.
unsigned subsystemsOf(const std::string& list) {
    unsigned mask = 0;
    if (list.find("general") != std::string::npos) mask |= LOG_GENERAL;
    if (list.find("event") != std::string::npos) mask |= LOG_EVENT;
    if (list.find("init") != std::string::npos) mask |= LOG_INIT;
    if (list.find("all") != std::string::npos) mask = LOG_ALL_SUBSYSTEMS;
    return mask;
}

}  // namespace

int main(int argc, char** argv) {
    setLogOutputMode(LOG_OUTPUT_MACHINE);
    setVerbosity(LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
    setVerbosity(LOG_NORMAL, 0xF01);

    // One function serves both callbacks and ignores its first argument, which is why the user
    // pointer can be null. The sink is a local of main and so outlives the instance that was given
    // its address.
    LoggerSink sink{printText, printText, nullptr};
    SimulationData* sim = createModelInstance(ALLOC_ALL, &sink);
    if (sim == nullptr) return 101;
    setCurrentSimulationData(sim);
    set_simulation_data(sim);

    SimulationSettings settings;
    initializeSimulationSettings(sim, &settings);
    // Set after the defaults are filled in and before the arguments are read, so that rk4 replaces
    // the default and a method= argument still replaces rk4.
    settings.method = INTEGRATION_METHOD_RK4;
    for (int i = 1; i < argc; ++i) {
        // Only the first '=' separates, so a value may itself contain one. For "stop=10" the key
        // takes eq - argv[i] = 4 characters, "stop", and the value starts at "10". Arguments are
        // applied from left to right, so a repeated setting keeps its last value.
        const char* eq = std::strchr(argv[i], '=');
        if (eq == nullptr) {
            std::fprintf(stderr, "bad argument: %s\n", argv[i]);
            return 2;
        }
        const std::string key(argv[i], static_cast<size_t>(eq - argv[i]));
        const char* value = eq + 1;
        if (key == "method") {
            if (!parseIntegrationMethod(value, &settings)) return 2;
        } else if (key == "start") {
            settings.start = std::atof(value);
        } else if (key == "stop") {
            settings.stop = std::atof(value);
        } else if (key == "steps") {
            // Read as a floating-point number, so steps=1e3 means 1000.
            settings.outputSteps = std::atof(value);
        } else if (key == "interval") {
            settings.stepSize = std::atof(value);
        } else if (key == "tolerance") {
            settings.tolerance = std::atof(value);
        } else if (key == "result") {
            resultFileName = value;
        } else if (key == "realtime") {
            settings.syncWithRealTime = std::atoi(value);
        } else if (key == "scale") {
            settings.syncWithRealTimeScale = std::atof(value);
        } else if (key == "steady") {
            settings.stopAtSteadyState = std::atoi(value);
        } else if (key == "maxpoints") {
            settings.stopAtMaxNoOutputPoints = std::atoi(value);
        } else if (key == "events") {
            settings.eventDetectionEnabled = std::atoi(value);
        } else if (key == "rate") {
            settings.communicationRate = std::atof(value);
        } else if (key == "verbose") {
            // The logging keys act at once, while the settings around them are only collected here
            // and take effect when the run starts.
            setVerbosity(LOG_VERBOSE, subsystemsOf(value));
        } else if (key == "debug") {
            setVerbosity(LOG_DEBUG, subsystemsOf(value));
        } else if (key == "human") {
            setLogOutputMode(std::atoi(value) ? LOG_OUTPUT_HUMAN : LOG_OUTPUT_MACHINE);
        } else {
            std::fprintf(stderr, "unknown key: %s\n", key.c_str());
            return 2;
        }
    }
    // The model's record holds its own start, stop and tolerance. They are copied after the
    // argument loop, since a copy made earlier would miss the values given there, and before the
    // run that uses the record.
    NumericSettings* numeric = sim->numericSettings;
    numeric->startTime = settings.start;
    numeric->stopTime = settings.stop;
    numeric->hasStopTime = isStopTimeReached(settings) ? 1 : 0;
    numeric->tolerance = settings.tolerance;

    installInterruptHandler();
    const int result = simulateWithMethod(sim, &settings);
    // The runtime's current instance is cleared first, so that this pointer does not refer to a
    // record already destroyed.
    setCurrentSimulationData(nullptr);
    destroyModelInstance(sim, ALLOC_ALL);
    // The loop's result becomes the exit code, which a test reads next to the codes main gives
    // itself: 2 for a refused argument and 101 for an instance that could not be created.
    return result;
}
