/*
 * Stands between the runtime and the FMUs it imports, for FMI 1.0 model exchange and for both
 * kinds of FMI 2.0. A wrapper tests the instance's mode, logs the call, forwards it to the object
 * in instance->fmu and stores the outcome, so that the modes form a state machine which fixes the
 * order of calls. Some wrappers raise on a bad status and others only return it; the fan-out
 * functions throw at the first instance that failed. The event flag and the termination text are
 * shared by all instances. The logger callbacks run the other way, from an FMU to ModelicaMessage.
 */
#include "runtime/simulation/fmu/ImportedFmus.h"

#include <cfloat>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelicaUtilities/ExternalCallGuard.h"
#include "Kernel/c_runtime/ModelicaUtilities/ModelicaUtilities.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"

namespace {

// Size of the texts of the logger callbacks, terminator included.
constexpr size_t kFmuLogTextSize = 1024;

// One flag for the FMUs of both model exchange kinds. The completed-step wrappers only set it, so
// a later FMU without an event cannot hide the request of an earlier one; it stays set until
// clearImportedFmuEvent.
bool fmuEventRequested = false;

// The name of `mode` in a set whose bit k is named names[k].
template <size_t N>
const char* modeName(int32_t mode, const char* const (&names)[N]) {
    // The mode must equal a single bit: 4 is 1 << 2 and gives names[2].
    for (size_t k = 0; k < N; ++k)
        if (mode == (int32_t{1} << k)) return names[k];
    // Reached for 0, for a combination of bits and for a bit beyond the table, so the result can
    // be printed without a null check.
    return "terminated";
}

// The nameOf overloads let the templates below pick the mode table by instance type. The same bit
// has different names in different tables: 8 is "Continuous-Time Mode" for model exchange and
// "step Complete" for co-simulation.
const char* nameOf(const Fmi1ModelExchangeInstance* i) {
    return fmi1ModeName(i->state.mode);
}
const char* nameOf(const Fmi2ModelExchangeInstance* i) {
    return fmi2ModelExchangeModeName(i->state.mode);
}
const char* nameOf(const Fmi2CoSimulationInstance* i) {
    return fmi2CoSimulationModeName(i->state.mode);
}

// Returns quietly when the call is allowed in the instance's present mode and raises a termination
// with an internal error code otherwise.
template <typename Instance>
void checkModeOf(const Instance* instance, int32_t allowedModes, const char* functionName) {
    const int32_t mode = instance->state.mode;
    // Mode 0 needs its own test, because (allowedModes & 0) == 0 holds for any mask. With allowed
    // modes 4 | 8, mode 4 passes (12 & 4 is 4) and mode 2 is refused (12 & 2 is 0). An instance
    // with checkModes 0 skips the test altogether.
    if (instance->checkModes == 0 || (mode != 0 && (allowedModes & mode) == mode)) return;
    raiseExternalTermination(EXIT_INTERNAL_ERROR,
                             "In imported FMU %s, in mode '%s': Illegal attempt to call %s.",
                             instance->name, nameOf(instance), functionName);
}

// The first three steps of every wrapper: the guarded mode check and the
// call log.
template <typename Instance>
void enter(const SimulationData* sim, const Instance* instance, int32_t allowedModes,
           const char* functionName) {
    // Both steps read the mode before the wrapper changes it, so the log names the mode the call
    // was made from.
    guardedCheck(instance, allowedModes, functionName);
    logFmuCall(sim, instance->name, nameOf(instance), functionName);
}

// Lets errors and log lines be built without simulation data; they then carry time 0.
double currentTime(const SimulationData* sim) {
    return sim != nullptr ? sim->time : 0.0;
}

// Ends the run in the name of one FMU, for instance "[FMU:tank] Failed when calling
// fmi2Terminate.". The exit code is the same whichever failing status the FMU gave.
[[noreturn]] void failedCall(const SimulationData* sim, const char* instanceName,
                             const char* text) {
    throw TerminateSimulationException(
        currentTime(sim), std::string("[FMU:") + instanceName + "] " + text, EXIT_FMU_DISCARD);
}

// A warning counts as success. Everything else fails, including Pending and numbers outside the
// standard's range, negative ones too.
bool failed(int status) {
    return status != FMI_STATUS_OK && status != FMI_STATUS_WARNING;
}

// Stops at the first failure by throwing, so the instances after it in the list are not called.
// The type of `call` determines Instance, which also selects the right function among overloads
// such as fmi2Terminate.
template <typename Instance>
void forEachInstance(SimulationData* sim, const ImportedFmuList& list,
                     int (*call)(SimulationData*, Instance*), const char* name) {
    for (void** p = list.begin; p != list.end; ++p) {
        // The list holds untyped pointers and the cast is unchecked: the list passed in must be
        // the one for this Instance type.
        Instance* instance = static_cast<Instance*>(*p);
        if (failed(call(sim, instance)))
            failedCall(sim, instance->name,
                       (std::string("Failed when calling ") + name + ".").c_str());
    }
}

// Gives the first instance of that name, or null when there is none. Null names on either side
// match nothing.
template <typename Instance>
Instance* findInstance(const ImportedFmuList& list, const char* name) {
    for (void** p = list.begin; p != list.end; ++p) {
        Instance* instance = static_cast<Instance*>(*p);
        if (name != nullptr && instance->name != nullptr && std::strcmp(instance->name, name) == 0)
            return instance;
    }
    return nullptr;
}

const char* orEmpty(const char* text) {
    return text != nullptr ? text : "";
}

// Turns an FMU's printf-style message into one log line in three steps: format the text, expand
// its variable references if the instance can be found, and put the FMU's name, status and
// category in front.
template <typename Instance>
void logFromFmu(const ImportedFmuList* list, const char* instanceName, int status,
                const char* category, const char* format, va_list args) {
    char message[kFmuLogTextSize];
    // Writes at most 1023 characters and the terminator; the rest of a longer text is dropped.
    std::vsnprintf(message, sizeof message, orEmpty(format), args);
    const char* text = message;
    char expanded[kFmuLogTextSize];
    // The callback identifies its FMU only by name. Without a match the message is still logged,
    // with its references unexpanded.
    Instance* instance = list != nullptr ? findInstance<Instance>(*list, instanceName) : nullptr;
    if (instance != nullptr && instance->fmu != nullptr) {
        expanded[0] = '\0';
        if (instance->fmu->expand_variable_references(message, expanded, sizeof expanded)) {
            // Terminates the buffer once more, whatever the import layer wrote. If the expansion
            // reports false, `text` still points to the unexpanded message.
            expanded[sizeof expanded - 1] = '\0';
            text = expanded;
        }
    }
    // Longer lines are cut.
    char line[kFmuLogTextSize];
    if (std::snprintf(line, sizeof line, "[FMU:%s][%s][%s] %s\n", orEmpty(instanceName),
                      fmiStatusText(status), orEmpty(category), text) < 0)
        return;
    // ModelicaMessage takes plain text, not a format, so percent signs in the FMU's message are
    // printed as they are.
    ModelicaMessage(line);
}

// The loggers are handed no SimulationData, so the list comes from the current simulation. Null
// when there is none, which logFromFmu takes as "do not expand".
const ImportedFmuList* listOf(ImportedFmuList SimulationData::*member) {
    const SimulationData* sim = currentSimulationData;
    return sim != nullptr ? &(sim->*member) : nullptr;
}

// Owns the characters that terminateMessage points to after requestTermination; a local string
// would leave that pointer dangling on return.
std::string terminationText;

}  // namespace

const char* fmiStatusText(int status) {
    static const char* const names[] = {"OK", "Warning", "Discard", "Error", "Fatal", "Pending"};
    // The range test keeps a status outside the standard from indexing past the table.
    return status >= 0 && status <= 5 ? names[status] : "Undefined";
}

// The order of the names is the bit order of the modes, here and in the two tables below. A new
// mode in the middle must shift both together, or messages name the wrong mode.
const char* fmi1ModeName(int32_t mode) {
    static const char* const names[] = {"start",          "instantiated", "stepAccepted",
                                        "stepInProgress", "setInputs",    "eventPending",
                                        "terminated"};
    return modeName(mode, names);
}

const char* fmi2ModelExchangeModeName(int32_t mode) {
    static const char* const names[] = {
        "start",      "instantiated", "Initialization Mode", "Continuous-Time Mode",
        "Event Mode", "terminated"};
    return modeName(mode, names);
}

const char* fmi2CoSimulationModeName(int32_t mode) {
    static const char* const names[] = {"start",         "instantiated",    "Initialization Mode",
                                        "step Complete", "step InProgress", "step Failed",
                                        "step Canceled", "terminated"};
    return modeName(mode, names);
}

// ---------------------------------------------------------------------------
// Checks

void checkMode(const Fmi1ModelExchangeInstance* i, int32_t allowed, const char* f) {
    // The checkMode overloads raise directly; the guardedCheck overloads run the same test inside
    // the guard for external calls, which is what the wrappers use.
    checkModeOf(i, allowed, f);
}
void checkMode(const Fmi2ModelExchangeInstance* i, int32_t allowed, const char* f) {
    checkModeOf(i, allowed, f);
}
void checkMode(const Fmi2CoSimulationInstance* i, int32_t allowed, const char* f) {
    checkModeOf(i, allowed, f);
}

void checkFmi1Status(int status, const char* instanceName, const char* functionName) {
    if (!failed(status)) return;
    if (status == FMI_STATUS_DISCARD)
        raiseExternalTermination(
            EXIT_FMU_DISCARD,
            "[FMU:%s] Function call %s returned status fmiDiscard, which is illegal "
            "according to the FMI standard.",
            instanceName, functionName);
    // ModelicaFormatError does not return to its caller.
    ModelicaFormatError("[FMU:%s] Function call %s failed.\n", instanceName, functionName);
}

// Reacts to Discard alone. Error and Fatal pass through without a sound, so the caller still has
// to look at the status.
void raiseFmiDiscard(int status, const char* instanceName, const char* functionName) {
    if (status == FMI_STATUS_DISCARD)
        raiseExternalDiscard(instanceName, functionName, "fmiDiscard");
}

void guardedCheck(const Fmi1ModelExchangeInstance* i, int32_t allowed, const char* f) {
    GRIDSIM_GUARDED_EXTERNAL_CALL(checkMode(i, allowed, f));
}
void guardedCheck(const Fmi2ModelExchangeInstance* i, int32_t allowed, const char* f) {
    GRIDSIM_GUARDED_EXTERNAL_CALL(checkMode(i, allowed, f));
}
void guardedCheck(const Fmi2CoSimulationInstance* i, int32_t allowed, const char* f) {
    GRIDSIM_GUARDED_EXTERNAL_CALL(checkMode(i, allowed, f));
}

// On a failing status the FMI 1.0 wrappers raise here, before they store the new mode.
void guardedFmi1StatusCheck(int status, const char* instanceName, const char* functionName) {
    GRIDSIM_GUARDED_EXTERNAL_CALL(checkFmi1Status(status, instanceName, functionName));
}

// Weaker than its FMI 1.0 counterpart: only Discard raises, as raiseFmiDiscard ignores the other
// statuses.
void guardedFmi2StatusCheck(int status, const char* instanceName, const char* functionName) {
    GRIDSIM_GUARDED_EXTERNAL_CALL(raiseFmiDiscard(status, instanceName, functionName));
}

// Gives lines such as "[tank @ Event Mode]: Calling fmi2Terminate.". Without simulation data the
// sink is null and the time 0.
void logFmuCall(const SimulationData* sim, const char* instanceName, const char* modeName,
                const char* functionName) {
    logMessage(sim != nullptr ? sim->sink : nullptr, LOG_VERBOSE, LOG_FMU_WRAPPER, LOG_TIME,
               currentTime(sim), "[%s @ %s]: Calling %s.", instanceName, modeName, functionName);
}

// ---------------------------------------------------------------------------
// Wrappers

int fmiInitialize(SimulationData* sim, Fmi1ModelExchangeInstance* instance,
                  bool toleranceControlled, double tolerance) {
    const char* function = "fmiInitialize";
    enter(sim, instance, FMI1_MODE_INSTANTIATED, function);
    Fmi1ModelExchangeState& s = instance->state;
    // Set before the call: with no event announced, an FMU that leaves the field alone ends up
    // with a next event that lies beyond any real stop time.
    if (!s.eventInfo.upcomingTimeEvent) s.eventInfo.nextEventTime = DBL_MAX;
    // A tolerance set on the instance wins over the run's: with 1e-6 on the instance and 1e-4 for
    // the run, the FMU gets 1e-6. Zero means not set.
    const double relativeTolerance = s.relativeTolerance != 0.0 ? s.relativeTolerance : tolerance;
    const int status =
        instance->fmu->initialize(toleranceControlled, relativeTolerance, &s.eventInfo);
    guardedFmi1StatusCheck(status, instance->name, function);
    // An FMU may ask during initialisation for the simulation to end; it then goes straight to the
    // terminated mode.
    s.mode = s.eventInfo.terminateSimulation ? FMI1_MODE_TERMINATED : FMI1_MODE_STEP_ACCEPTED;
    return status;
}

int fmiCompletedIntegratorStep(SimulationData* sim, Fmi1ModelExchangeInstance* instance) {
    const char* function = "fmiCompletedIntegratorStep";
    enter(sim, instance, FMI1_MODE_STEP_IN_PROGRESS, function);
    bool callEventUpdate = false;
    const int status = instance->fmu->completed_integrator_step(&callEventUpdate);
    guardedFmi1StatusCheck(status, instance->name, function);
    instance->state.mode = FMI1_MODE_STEP_ACCEPTED;
    // The instance keeps the answer of its latest step, while the shared flag below gathers the
    // requests of all instances.
    instance->state.callEventUpdate = callEventUpdate ? 1 : 0;
    if (callEventUpdate) fmuEventRequested = true;
    return status;
}

// Allowed once the FMU has been initialised; an instance that is only instantiated or already
// terminated is refused.
int fmiTerminate(SimulationData* sim, Fmi1ModelExchangeInstance* instance) {
    enter(sim, instance,
          FMI1_MODE_STEP_ACCEPTED | FMI1_MODE_STEP_IN_PROGRESS | FMI1_MODE_SET_INPUTS |
              FMI1_MODE_EVENT_PENDING,
          "fmiTerminate");
    const int status = instance->fmu->terminate();
    // The mode changes even when the call failed, and the status is left to the caller;
    // forEachInstance turns a bad one into an exception.
    instance->state.mode = FMI1_MODE_TERMINATED;
    return status;
}

namespace {

template <typename Instance>
int setupExperiment(SimulationData* sim, Instance* instance, bool toleranceDefined,
                    double tolerance, double startTime, bool stopTimeDefined, double stopTime) {
    // The template checks both kinds of instance against the model exchange constant, which is
    // right only while the two constants are equal.
    static_assert(int32_t{FMI2_ME_MODE_INSTANTIATED} == int32_t{FMI2_CS_MODE_INSTANTIATED},
                  "one mode for both kinds");
    enter(sim, instance, FMI2_ME_MODE_INSTANTIATED, "fmi2SetupExperiment");
    const int status = instance->fmu->setup_experiment(toleranceDefined, tolerance, startTime,
                                                       stopTimeDefined, stopTime);
    // Discard, Error, Fatal and Pending throw here. The mode is not touched: setting up the
    // experiment leaves the instance instantiated.
    if (status > FMI_STATUS_WARNING)
        throw TerminateSimulationException(
            currentTime(sim),
            std::string("Failed to initialize experiment for imported FMU: ") + instance->name +
                "\n",
            EXIT_FMU_DISCARD);
    return status;
}

// A call without arguments and status check that moves to `next`.
template <typename Instance, typename Import>
int plainCall(SimulationData* sim, Instance* instance, int32_t allowedModes, const char* function,
              int (Import::*call)(), int32_t next) {
    enter(sim, instance, allowedModes, function);
    // `Import` is a parameter of its own because a member inherited from Fmi2Import, such as
    // terminate, has the type int (Fmi2Import::*)() even when named through the derived class. The
    // call is still dispatched virtually.
    const int status = (instance->fmu->*call)();
    // Stored whatever the status, so a caller that ignores a failure finds the instance in the new
    // mode all the same.
    instance->state.mode = next;
    return status;
}

}  // namespace

int fmi2SetupExperiment(SimulationData* sim, Fmi2ModelExchangeInstance* instance,
                        bool toleranceDefined, double tolerance, double startTime,
                        bool stopTimeDefined, double stopTime) {
    // Model exchange takes the run's tolerance as given; the co-simulation overload prefers the
    // instance's own.
    return setupExperiment(sim, instance, toleranceDefined, tolerance, startTime, stopTimeDefined,
                           stopTime);
}

int fmi2CompletedIntegratorStep(SimulationData* sim, Fmi2ModelExchangeInstance* instance) {
    enter(sim, instance, FMI2_ME_MODE_CONTINUOUS_TIME, "fmi2CompletedIntegratorStep");
    bool enterEventMode = false;
    bool terminateSimulation = false;
    // The first argument is noSetFMUStatePriorToCurrentPoint: true promises the FMU that the
    // simulation will not return to a time before this point, so it may drop older history.
    const int status =
        instance->fmu->completed_integrator_step(true, &enterEventMode, &terminateSimulation);
    // Only the wish is recorded. The instance stays in Continuous-Time Mode until
    // fmi2EnterEventMode is called, and the status is returned unchecked.
    instance->state.enterEventMode = enterEventMode ? 1 : 0;
    if (enterEventMode) fmuEventRequested = true;
    if (terminateSimulation)
        requestTermination(sim, "Successful termination of simulation triggered by imported FMU.");
    return status;
}

int fmi2ExitInitializationMode(SimulationData* sim, Fmi2ModelExchangeInstance* instance) {
    // Model exchange leaves initialisation in Event Mode, which is the one mode
    // fmi2EnterContinuousTimeMode accepts. That call must therefore come before the first
    // integrator step.
    return plainCall(sim, instance, FMI2_ME_MODE_INITIALIZATION, "fmi2ExitInitializationMode",
                     &Fmi2ModelExchangeImport::exit_initialization_mode, FMI2_ME_MODE_EVENT);
}

int fmi2EnterContinuousTimeMode(SimulationData* sim, Fmi2ModelExchangeInstance* instance) {
    return plainCall(sim, instance, FMI2_ME_MODE_EVENT, "fmi2EnterContinuousTimeMode",
                     &Fmi2ModelExchangeImport::enter_continuous_time_mode,
                     FMI2_ME_MODE_CONTINUOUS_TIME);
}

int fmi2EnterEventMode(SimulationData* sim, Fmi2ModelExchangeInstance* instance) {
    return plainCall(sim, instance, FMI2_ME_MODE_CONTINUOUS_TIME, "fmi2EnterEventMode",
                     &Fmi2ModelExchangeImport::enter_event_mode, FMI2_ME_MODE_EVENT);
}

int fmi2Terminate(SimulationData* sim, Fmi2ModelExchangeInstance* instance) {
    return plainCall(sim, instance, FMI2_ME_MODE_CONTINUOUS_TIME | FMI2_ME_MODE_EVENT,
                     "fmi2Terminate", &Fmi2ModelExchangeImport::terminate, FMI2_ME_MODE_TERMINATED);
}

int fmi2SetupExperiment(SimulationData* sim, Fmi2CoSimulationInstance* instance,
                        bool toleranceDefined, double tolerance, double startTime,
                        bool stopTimeDefined, double stopTime) {
    // Only a positive tolerance of the instance replaces the run's: 0 or a negative value falls
    // back to the argument.
    const double chosen = instance->state.tolerance > 0.0 ? instance->state.tolerance : tolerance;
    return setupExperiment(sim, instance, toleranceDefined, chosen, startTime, stopTimeDefined,
                           stopTime);
}

int fmi2ExitInitializationMode(SimulationData* sim, Fmi2CoSimulationInstance* instance) {
    // Co-simulation has no Event Mode here: the instance goes straight to step complete, from
    // which it can also be terminated.
    return plainCall(sim, instance, FMI2_CS_MODE_INITIALIZATION, "fmi2ExitInitializationMode",
                     &Fmi2CoSimulationImport::exit_initialization_mode, FMI2_CS_MODE_STEP_COMPLETE);
}

int fmi2Terminate(SimulationData* sim, Fmi2CoSimulationInstance* instance) {
    return plainCall(sim, instance, FMI2_CS_MODE_STEP_COMPLETE | FMI2_CS_MODE_STEP_FAILED,
                     "fmi2Terminate", &Fmi2CoSimulationImport::terminate, FMI2_CS_MODE_TERMINATED);
}

bool importedFmuEventRequested() {
    return fmuEventRequested;
}

// Whoever handles the event has to call this, otherwise the old request is seen again at the next
// query.
void clearImportedFmuEvent() {
    fmuEventRequested = false;
}

void requestTermination(SimulationData* sim, const char* message, const char* context) {
    // The first request wins, and later ones do not change its message. A request made while
    // neither discreteMode nor evaluatingOutputs is set is dropped, not kept for later.
    if (sim == nullptr || sim->terminateRequested ||
        (!sim->discreteMode && !sim->evaluatingOutputs))
        return;
    // With context "tank" and message "empty" the text is "In tank: empty". A null message counts
    // as an empty one.
    terminationText = context != nullptr ? std::string("In ") + context + ": " + orEmpty(message)
                                         : orEmpty(message);
    // The pointer is taken after the assignment, since assigning to the string can move its
    // characters.
    sim->terminateMessage = terminationText.c_str();
    sim->terminateRequested = 1;
}

// ---------------------------------------------------------------------------
// Logger callbacks

void fmi1LoggerCallback(void*, const char* instanceName, int status, const char* category,
                        const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The list and the template argument have to name the same kind of instance, because the
    // lookup casts the list's untyped pointers. The same goes for the two callbacks below.
    logFromFmu<Fmi1ModelExchangeInstance>(listOf(&SimulationData::fmi1Instances), instanceName,
                                          status, category, format, args);
    va_end(args);
}

void fmi2ModelExchangeLoggerCallback(void*, const char* instanceName, int status,
                                     const char* category, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logFromFmu<Fmi2ModelExchangeInstance>(listOf(&SimulationData::fmi2MeInstances), instanceName,
                                          status, category, format, args);
    va_end(args);
}

void fmi2CoSimulationLoggerCallback(void*, const char* instanceName, int status,
                                    const char* category, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logFromFmu<Fmi2CoSimulationInstance>(listOf(&SimulationData::fmi2CsInstances), instanceName,
                                         status, category, format, args);
    va_end(args);
}

// ---------------------------------------------------------------------------
// Fan-out

void forEachFmi1Instance(SimulationData* sim,
                         int (*call)(SimulationData*, Fmi1ModelExchangeInstance*),
                         const char* name) {
    forEachInstance(sim, sim->fmi1Instances, call, name);
}

void forEachFmi2MeInstance(SimulationData* sim,
                           int (*call)(SimulationData*, Fmi2ModelExchangeInstance*),
                           const char* name) {
    forEachInstance(sim, sim->fmi2MeInstances, call, name);
}

void forEachFmi2CsInstance(SimulationData* sim,
                           int (*call)(SimulationData*, Fmi2CoSimulationInstance*),
                           const char* name) {
    forEachInstance(sim, sim->fmi2CsInstances, call, name);
}

void fmuSetupExperiment(SimulationData* sim, bool toleranceDefined, double tolerance,
                        double startTime, bool stopTimeDefined, double stopTime) {
    // A generic lambda, so that each loop below picks the overload for its own instance type;
    // forEachInstance takes only calls without further arguments. FMI 1.0 instances are left out,
    // as they get their tolerance in fmiInitialize.
    auto setUp = [&](auto* instance) {
        if (failed(fmi2SetupExperiment(sim, instance, toleranceDefined, tolerance, startTime,
                                       stopTimeDefined, stopTime)))
            failedCall(sim, instance->name, "Failed when calling fmi2SetupExperiment.");
    };
    for (void** p = sim->fmi2MeInstances.begin; p != sim->fmi2MeInstances.end; ++p)
        setUp(static_cast<Fmi2ModelExchangeInstance*>(*p));
    for (void** p = sim->fmi2CsInstances.begin; p != sim->fmi2CsInstances.end; ++p)
        setUp(static_cast<Fmi2CoSimulationInstance*>(*p));
}

// Each instance must still be in the instantiated mode, so a second pass over the same instances
// is refused where modes are checked.
void fmi1InitializeAll(SimulationData* sim, bool toleranceControlled, double relativeTolerance) {
    for (void** p = sim->fmi1Instances.begin; p != sim->fmi1Instances.end; ++p) {
        auto* instance = static_cast<Fmi1ModelExchangeInstance*>(*p);
        if (failed(fmiInitialize(sim, instance, toleranceControlled, relativeTolerance)))
            failedCall(sim, instance->name, "Failed to enter initialization mode.");
    }
}

void fmuFinishInitialization(SimulationData* sim, bool toleranceDefined, double tolerance) {
    // FMI 1.0 instances go through their whole initialisation here, while those of FMI 2.0 must
    // already be in Initialization Mode and only leave it.
    fmi1InitializeAll(sim, toleranceDefined, tolerance);
    forEachFmi2MeInstance(sim, fmi2ExitInitializationMode, "fmi2ExitInitializationMode");
    forEachFmi2CsInstance(sim, fmi2ExitInitializationMode, "fmi2ExitInitializationMode");
}

void fmuTerminateAll(SimulationData* sim) {
    // A failure throws out of the whole function: if an FMI 1.0 instance fails, the FMI 2.0 ones
    // are not terminated.
    forEachFmi1Instance(sim, fmiTerminate, "fmiTerminate");
    forEachFmi2MeInstance(sim, fmi2Terminate, "fmi2Terminate");
    forEachFmi2CsInstance(sim, fmi2Terminate, "fmi2Terminate");
}

bool hasImportedFmus(const SimulationData* sim) {
    // A list is empty when its two pointers are equal, which also covers a pair of null pointers.
    return sim->fmi1Instances.begin != sim->fmi1Instances.end ||
           sim->fmi2MeInstances.begin != sim->fmi2MeInstances.end ||
           sim->fmi2CsInstances.begin != sim->fmi2CsInstances.end;
}
