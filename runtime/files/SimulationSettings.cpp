/*
 * Resets the settings record of a run and turns text into method ids, subsystem masks and
 * verbosity levels. The lookups walk constant tables, and in two of them the order carries
 * meaning: the position is the method id, or the distance from the lowest level. The reset
 * replaces the whole record, so it has to run before any parsed setting is stored. The logging
 * parsers write through a pointer that must not be null and report bad text through printLog and
 * an exit code.
 */
#include "runtime/files/SimulationSettings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"

namespace {

// The position is the method id, so the order must follow IntegrationMethod; a name too few would
// leave a null pointer for strcasecmp to read.
const char* const methodNames[INTEGRATION_METHOD_COUNT] = {
    "dassl", "explicit-euler", "heuns-method", "rk4", "cvodes", "lsodar", "kinsol"};

struct SubsystemName {
    const char* name;
    int bits;
};

// Short and long spellings of the logging subsystems on the command line.
const SubsystemName subsystemNames[] = {
    {"general", LOG_GENERAL},
    {"LOG_GENERAL", LOG_GENERAL},
    {"event", LOG_EVENT},
    {"LOG_EVENTS", LOG_EVENT},
    {"lin", LOG_LINEAR_SYSTEM},
    {"LOG_LIN_SYS", LOG_LINEAR_SYSTEM},
    {"nonlin", LOG_NONLINEAR_SYSTEM},
    {"LOG_NONLIN_SYS", LOG_NONLINEAR_SYSTEM},
    {"init", LOG_INIT},
    {"LOG_INIT", LOG_INIT},
    {"input", LOG_INPUT},
    {"LOG_INPUT", LOG_INPUT},
    {"com", LOG_COMMUNICATION},
    {"LOG_COM", LOG_COMMUNICATION},
    {"dss", LOG_DYNAMIC_STATE_SELECTION},
    {"LOG_DSS", LOG_DYNAMIC_STATE_SELECTION},
    {"model", LOG_MODELICA_MESSAGE},
    {"LOG_MODELICA_MSG", LOG_MODELICA_MESSAGE},
    {"fmu", LOG_FMU_WRAPPER},
    {"LOG_FMU_WRAPPER", LOG_FMU_WRAPPER},
    {"all", LOGGING_SUBSYSTEMS_ALL},
    {"LOG_ALL", LOGGING_SUBSYSTEMS_ALL},
    {"LOG_NONE", LOG_GENERAL},
};

// Subsystems that a fresh -ls mask always holds: general, terminate, assert.
constexpr int DEFAULT_SUBSYSTEM_MASK = LOG_GENERAL | LOG_TERMINATE | LOG_ASSERT;

constexpr long MIN_VERBOSITY = LOG_MINIMAL;
constexpr long MAX_VERBOSITY = LOG_DEBUG;

// Ordered by level: position i stands for LOG_MINIMAL + i, so "debug" at position 3 gives 2 + 3 =
// 5.
const char* const verbosityNames[] = {"minimal", "normal", "verbose", "debug"};

}  // namespace

void initializeSimulationSettings(const SimulationData* sim, SimulationSettings* settings) {
    std::vector<int32_t> clocks;
    // Built before the record is touched, so a failed allocation leaves the old settings whole. A
    // negative count cast to size_t would ask for a huge vector.
    if (sim != nullptr && sim->nClockSolvers > 0)
        clocks.assign(static_cast<size_t>(sim->nClockSolvers), 0);
    // Resetting through a fresh record writes every default and releases the
    // previous string and vector.
    *settings = SimulationSettings();
    // Has to follow the reset, which would empty the vector again.
    settings->clockSolverMethods.swap(clocks);
    if (sim != nullptr && sim->numericSettings != nullptr) {
        const NumericSettings& numeric = *sim->numericSettings;
        settings->tolerance = numeric.tolerance;
        settings->eventHysteresisEpsilon = numeric.eventHysteresisEpsilon;
        settings->nonLinearSolverTolerance = numeric.nonlinearTolerance;
        settings->comparisonEpsilon = numeric.comparisonEpsilon;
    }
}

bool parseIntegrationMethod(const char* text, SimulationSettings* settings) {
    if (text == nullptr) return false;
    for (int32_t id = 0; id < INTEGRATION_METHOD_COUNT; ++id) {
        if (strcasecmp(text, methodNames[id]) == 0) {
            settings->method = id;
            return true;
        }
    }
    return false;
}

const char* integrationMethodName(int32_t id) {
    // Ids outside the table, negative ones included, are kept from indexing it and share the last
    // name.
    if (id >= 0 && id < INTEGRATION_METHOD_KINSOL) return methodNames[id];
    return methodNames[INTEGRATION_METHOD_KINSOL];
}

bool isFixedStepMethod(int32_t id) {
    return id == INTEGRATION_METHOD_EXPLICIT_EULER || id == INTEGRATION_METHOD_HEUNS_METHOD ||
           id == INTEGRATION_METHOD_RK4;
}

bool isVariableStepMethod(int32_t id) {
    return id == INTEGRATION_METHOD_DASSL || id == INTEGRATION_METHOD_CVODES ||
           id == INTEGRATION_METHOD_LSODAR;
}

bool isStopTimeReached(const SimulationSettings& settings) {
    return settings.stop >= settings.start;
}

int parseLoggingSubsystems(const char* text, int* mask) {
    *mask = DEFAULT_SUBSYSTEM_MASK;
    const std::string list = text != nullptr ? text : "";
    size_t begin = 0;
    while (true) {
        const size_t end = list.find(',', begin);
        const std::string token =
            list.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        bool matched = false;
        for (const SubsystemName& entry : subsystemNames) {
            // The comparison is case-sensitive and trims nothing: "event, lin" fails on " lin"
            // after the event bit has been set.
            if (token == entry.name) {
                *mask |= entry.bits;
                matched = true;
                break;
            }
        }
        if (!matched) {
            printLog(LOG_ERROR, LOG_INPUT, LOG_NO_TIME, 0.0, "Invalid logging subsystem name: %s",
                     token.c_str());
            return EXIT_COMMAND_LINE_ERROR;
        }
        if (end == std::string::npos) return EXIT_OK;
        // For "event," begin becomes 6, the length of the text; find and substr accept that
        // position, so an empty token follows and is rejected.
        begin = end + 1;
    }
}

int parseVerbosity(const char* text, int* level) {
    const char* input = text != nullptr ? text : "";
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it; a leftover value would reject a valid
    // level.
    errno = 0;
    const long value = std::strtol(input, &end, 10);
    // Null and empty text also get here, convert to 0 and fail the range test. "3x" stops at the x
    // and goes on to the names.
    if (*end == '\0') {
        if (errno == 0 && value >= MIN_VERBOSITY && value <= MAX_VERBOSITY) {
            *level = static_cast<int>(value);
            return EXIT_OK;
        }
        printLog(LOG_ERROR, LOG_INPUT, LOG_NO_TIME, 0.0,
                 "Simulation verbosity is out of range [%ld, %ld]: %s", MIN_VERBOSITY,
                 MAX_VERBOSITY, input);
        return EXIT_COMMAND_LINE_ERROR;
    }
    for (int i = 0; i < 4; ++i) {
        if (std::strcmp(input, verbosityNames[i]) == 0) {
            *level = LOG_MINIMAL + i;
            return EXIT_OK;
        }
    }
    printLog(LOG_ERROR, LOG_INPUT, LOG_NO_TIME, 0.0, "Invalid simulation verbosity: %s", input);
    return EXIT_COMMAND_LINE_ERROR;
}
