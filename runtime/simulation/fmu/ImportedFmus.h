// Calls into imported FMUs (FMI 1.0 model exchange, FMI 2.0 model exchange
// and co-simulation) and the fan-out over the instance lists of the
// simulation data record.
//
// Each wrapper checks that the instance is in a mode that allows the call,
// logs the call, calls the FMU through its import (FmiImport.h), checks the
// status where the standard makes one illegal and records the new mode. It
// returns the FMI status. The mode and status checks run under the
// external-call guard (Kernel/c_runtime/ModelicaUtilities/ExternalCallGuard.h),
// which turns what they raise into the run-ending exceptions: a mode
// violation a TerminateSimulationException with code 101, an FMI 1.0 discard
// one with code 46, an FMI 1.0 error a ModelicaErrorSimulationException, an
// FMI 2.0 discard an FMIDiscardSimulationException (46). The FMU call itself
// is not guarded.
//
// The lists hold pointers to the instance records below; a model without
// imported FMUs has empty lists and none of this runs.
//
// Simulation thread only; the guard is a single process-wide object.
#pragma once

#include <cstdint>

#include "runtime/simulation/fmu/FmiImport.h"

struct SimulationData;

// Modes, one bit each. A value outside a set is named "terminated".
enum Fmi1ModelExchangeMode : int32_t {
    FMI1_MODE_START = 1,
    FMI1_MODE_INSTANTIATED = 2,
    FMI1_MODE_STEP_ACCEPTED = 4,
    FMI1_MODE_STEP_IN_PROGRESS = 8,
    FMI1_MODE_SET_INPUTS = 16,
    FMI1_MODE_EVENT_PENDING = 32,
    FMI1_MODE_TERMINATED = 64,
};

enum Fmi2ModelExchangeMode : int32_t {
    FMI2_ME_MODE_START = 1,
    FMI2_ME_MODE_INSTANTIATED = 2,
    FMI2_ME_MODE_INITIALIZATION = 4,
    FMI2_ME_MODE_CONTINUOUS_TIME = 8,
    FMI2_ME_MODE_EVENT = 16,
    FMI2_ME_MODE_TERMINATED = 32,
};

enum Fmi2CoSimulationMode : int32_t {
    FMI2_CS_MODE_START = 1,
    FMI2_CS_MODE_INSTANTIATED = 2,
    FMI2_CS_MODE_INITIALIZATION = 4,
    FMI2_CS_MODE_STEP_COMPLETE = 8,
    FMI2_CS_MODE_STEP_IN_PROGRESS = 16,
    FMI2_CS_MODE_STEP_FAILED = 32,
    FMI2_CS_MODE_STEP_CANCELED = 64,
    FMI2_CS_MODE_TERMINATED = 128,
};

const char* fmi1ModeName(int32_t mode);
const char* fmi2ModelExchangeModeName(int32_t mode);
const char* fmi2CoSimulationModeName(int32_t mode);

// Instance records, one per instance and kind. `name` appears in every
// message; with `checkModes` zero no mode check is made.
struct Fmi1ModelExchangeState {
    int32_t mode;
    Fmi1EventInfo eventInfo;
    uint8_t callEventUpdate;   // of the last completed step
    double relativeTolerance;  // 0: the simulation's
};

struct Fmi1ModelExchangeInstance {
    const char* name;
    Fmi1ModelExchangeImport* fmu;
    int checkModes;
    Fmi1ModelExchangeState state;
};

struct Fmi2ModelExchangeState {
    int32_t mode;
    int32_t enterEventMode;  // of the last completed step
};

struct Fmi2ModelExchangeInstance {
    const char* name;
    Fmi2ModelExchangeImport* fmu;
    int checkModes;
    Fmi2ModelExchangeState state;
};

struct Fmi2CoSimulationState {
    int32_t mode;
    double tolerance;  // not positive: the simulation's
};

struct Fmi2CoSimulationInstance {
    const char* name;
    Fmi2CoSimulationImport* fmu;
    int checkModes;
    Fmi2CoSimulationState state;
};

// ---------------------------------------------------------------------------
// Checks

// Raise a termination with code 101 when the instance's mode checking is on
// and allowedModes does not hold its mode. Only under a guard.
void checkMode(const Fmi1ModelExchangeInstance* instance, int32_t allowedModes,
               const char* functionName);
void checkMode(const Fmi2ModelExchangeInstance* instance, int32_t allowedModes,
               const char* functionName);
void checkMode(const Fmi2CoSimulationInstance* instance, int32_t allowedModes,
               const char* functionName);

// OK and Warning pass; Discard raises a termination with code 46, anything
// else the error "[FMU:%s] Function call %s failed.\n". Only under a guard.
void checkFmi1Status(int status, const char* instanceName, const char* functionName);
// Discard raises the FMI 2.0 discard; other statuses pass. Only under a guard.
void raiseFmiDiscard(int status, const char* instanceName, const char* functionName);

// The guarded forms: they arm the guard, run the check and throw its outcome.
void guardedCheck(const Fmi1ModelExchangeInstance* instance, int32_t allowedModes,
                  const char* functionName);
void guardedCheck(const Fmi2ModelExchangeInstance* instance, int32_t allowedModes,
                  const char* functionName);
void guardedCheck(const Fmi2CoSimulationInstance* instance, int32_t allowedModes,
                  const char* functionName);
void guardedFmi1StatusCheck(int status, const char* instanceName, const char* functionName);
void guardedFmi2StatusCheck(int status, const char* instanceName, const char* functionName);

// "[instance @ mode]: Calling function." (verbose, FMU-wrapper subsystem).
void logFmuCall(const SimulationData* sim, const char* instanceName, const char* modeName,
                const char* functionName);

// ---------------------------------------------------------------------------
// Wrappers

// FMI 1.0 model exchange.
int fmiInitialize(SimulationData* sim, Fmi1ModelExchangeInstance* instance,
                  bool toleranceControlled, double tolerance);
int fmiCompletedIntegratorStep(SimulationData* sim, Fmi1ModelExchangeInstance* instance);
int fmiTerminate(SimulationData* sim, Fmi1ModelExchangeInstance* instance);

// FMI 2.0 model exchange.
int fmi2SetupExperiment(SimulationData* sim, Fmi2ModelExchangeInstance* instance,
                        bool toleranceDefined, double tolerance, double startTime,
                        bool stopTimeDefined, double stopTime);
int fmi2CompletedIntegratorStep(SimulationData* sim, Fmi2ModelExchangeInstance* instance);
int fmi2ExitInitializationMode(SimulationData* sim, Fmi2ModelExchangeInstance* instance);
int fmi2EnterContinuousTimeMode(SimulationData* sim, Fmi2ModelExchangeInstance* instance);
int fmi2EnterEventMode(SimulationData* sim, Fmi2ModelExchangeInstance* instance);
int fmi2Terminate(SimulationData* sim, Fmi2ModelExchangeInstance* instance);

// FMI 2.0 co-simulation.
int fmi2SetupExperiment(SimulationData* sim, Fmi2CoSimulationInstance* instance,
                        bool toleranceDefined, double tolerance, double startTime,
                        bool stopTimeDefined, double stopTime);
int fmi2ExitInitializationMode(SimulationData* sim, Fmi2CoSimulationInstance* instance);
int fmi2Terminate(SimulationData* sim, Fmi2CoSimulationInstance* instance);

// The flag that a completed step sets when an FMU asks for an event; the
// simulation loop clears it before the completed-step calls and reads it
// after them.
bool importedFmuEventRequested();
void clearImportedFmuEvent();

// Records a termination request ("In context: message" with a context) while
// the model is evaluated in initialisation or event iteration (discreteMode)
// or while the outputs of an accepted point are evaluated, unless one is
// recorded already. The simulation loop ends the run with code 20.
void requestTermination(SimulationData* sim, const char* message, const char* context = nullptr);

// ---------------------------------------------------------------------------
// Logger callbacks handed to the FMUs of each kind: the message with the
// variable references expanded for the instance of that name (when there is
// one) goes out through ModelicaMessage as "[FMU:name][status][category] text".

void fmi1LoggerCallback(void* environment, const char* instanceName, int status,
                        const char* category, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void fmi2ModelExchangeLoggerCallback(void* environment, const char* instanceName, int status,
                                     const char* category, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void fmi2CoSimulationLoggerCallback(void* environment, const char* instanceName, int status,
                                    const char* category, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// ---------------------------------------------------------------------------
// Fan-out over the instance lists of the record, in list order. A status
// other than OK and Warning ends the run with code 46 and
// "[FMU:name] Failed when calling <name>.".

void forEachFmi1Instance(SimulationData* sim,
                         int (*call)(SimulationData*, Fmi1ModelExchangeInstance*),
                         const char* name);
void forEachFmi2MeInstance(SimulationData* sim,
                           int (*call)(SimulationData*, Fmi2ModelExchangeInstance*),
                           const char* name);
void forEachFmi2CsInstance(SimulationData* sim,
                           int (*call)(SimulationData*, Fmi2CoSimulationInstance*),
                           const char* name);

// fmi2SetupExperiment on the model-exchange, then the co-simulation instances.
void fmuSetupExperiment(SimulationData* sim, bool toleranceDefined, double tolerance,
                        double startTime, bool stopTimeDefined, double stopTime);
// fmiInitialize on every FMI 1.0 instance; a failure ends the run with code
// 46 and "[FMU:name] Failed to enter initialization mode.".
void fmi1InitializeAll(SimulationData* sim, bool toleranceControlled, double relativeTolerance);
// The end of the model's initialisation: fmi1InitializeAll, then
// fmi2ExitInitializationMode on the model-exchange and the co-simulation
// instances.
void fmuFinishInitialization(SimulationData* sim, bool toleranceDefined, double tolerance);
// The end of a run: fmiTerminate on the FMI 1.0 instances, fmi2Terminate on
// the model-exchange and the co-simulation instances.
void fmuTerminateAll(SimulationData* sim);

// Whether any list holds an instance.
bool hasImportedFmus(const SimulationData* sim);
