// The import layer through which the runtime calls imported FMUs: one object
// per imported FMU instance, created by the model set-up with the FMU. Only
// the calls that the runtime's wrappers make are here; loading an FMU, its
// model description and the calls themselves are the business of the layer
// behind this interface and of the FMU.
//
// Every call gives the FMI status of the standards: 0 OK, 1 Warning,
// 2 Discard, 3 Error, 4 Fatal, 5 Pending. Out-arguments and the event
// information are filled by the call.
#pragma once

#include <cstddef>
#include <cstdint>

enum FmiStatus : int {
    FMI_STATUS_OK = 0,
    FMI_STATUS_WARNING = 1,
    FMI_STATUS_DISCARD = 2,
    FMI_STATUS_ERROR = 3,
    FMI_STATUS_FATAL = 4,
    FMI_STATUS_PENDING = 5,
};

// The text of a status value: "OK", "Warning", "Discard", "Error", "Fatal",
// "Pending", any other "Undefined".
const char* fmiStatusText(int status);

// The FMI 1.0 event information as the standard lays it out.
struct Fmi1EventInfo {
    uint8_t iterationConverged;
    uint8_t stateValueReferencesChanged;
    uint8_t stateValuesChanged;
    uint8_t terminateSimulation;
    uint8_t upcomingTimeEvent;
    double nextEventTime;
};

class FmiImport {
public:
    virtual ~FmiImport() = default;
    // Writes the message with its variable references expanded for this FMU
    // into out (at most size bytes, terminated); false when it cannot.
    virtual bool expand_variable_references(const char* message, char* out, size_t size) = 0;
};

class Fmi1ModelExchangeImport : public FmiImport {
public:
    virtual int initialize(bool toleranceControlled, double relativeTolerance,
                           Fmi1EventInfo* eventInfo) = 0;
    virtual int completed_integrator_step(bool* callEventUpdate) = 0;
    virtual int terminate() = 0;
};

// The calls that FMI 2.0 model exchange and co-simulation share.
class Fmi2Import : public FmiImport {
public:
    virtual int setup_experiment(bool toleranceDefined, double tolerance, double startTime,
                                 bool stopTimeDefined, double stopTime) = 0;
    virtual int exit_initialization_mode() = 0;
    virtual int terminate() = 0;
};

class Fmi2ModelExchangeImport : public Fmi2Import {
public:
    virtual int completed_integrator_step(bool noSetFMUStatePriorToCurrentPoint,
                                          bool* enterEventMode, bool* terminateSimulation) = 0;
    virtual int enter_continuous_time_mode() = 0;
    virtual int enter_event_mode() = 0;
};

class Fmi2CoSimulationImport : public Fmi2Import {};
