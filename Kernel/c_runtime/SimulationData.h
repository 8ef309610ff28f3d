// The one simulation data record of the process, shared by the runtime and
// the generated model code, and the model instance built around it.
//
// The model's generated allocator create_simulation_data() fills the counts
// and table pointers and calls allocateSimulationData() for the working
// arrays; createModelInstance() completes the record with the runtime's own
// blocks (event data, pending messages, numeric settings).
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>

#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/Logging.h"

struct EventData;
struct SimulationData;
class UnsettledRelations;

// Allocation flag bits of allocateSimulationData, freeSimulationData,
// createModelInstance and destroyModelInstance.
constexpr int ALLOC_STATES = 0x1;                // states, statesPre
constexpr int ALLOC_DERIVATIVES = 0x2;           // statesDerivatives, statesDerivativesPre
constexpr int ALLOC_ALGEBRAICS = 0x8;            // algebraics, algebraicsPre, stringAlgebraics
constexpr int ALLOC_PARAMETERS = 0x10;           // parameters, stringParameters
constexpr int ALLOC_EXTRA_VALUES = 0x20;         // extraValues
constexpr int ALLOC_INPUTS = 0x40;               // inputVars
constexpr int ALLOC_OUTPUTS = 0x80;              // outputVars
constexpr int ALLOC_FMUS = 0x200;                // fmuSlots and the imported-FMU lists
constexpr int ALLOC_EXTRA_POINTERS = 0x800;      // extraPointers, extraPointersPre
constexpr int ALLOC_PARAMETER_FLAGS = 0x1000;    // parameterFlags
constexpr int ALLOC_ZERO_CROSSINGS = 0x2000000;  // zeroCrossingValues
constexpr int ALLOC_ALL = 0x7FFFFFFF;

// Size of the buffer of one string variable; start texts must be shorter.
constexpr size_t STRING_VARIABLE_SIZE = 3000;

// Numeric block of the record; defaults as createModelInstance sets them.
struct NumericSettings {
    double startTime = 0.0;
    double stopTime = 1.0;
    int hasStopTime = 0;  // 1 when the stop time is not below the start time
    double tolerance = 1e-6;
    double eventHysteresisEpsilon = 1e-10;
    double nonlinearTolerance = 1e-8;
    double comparisonEpsilon = 0x1p-52;
};

// Handed by the generated allocator to allocateSimulationData.
struct PartitionSizes {
    size_t initFlagCount;
    size_t odeFlagCount;
    const size_t* clockedFlagCounts;  // one per clocked partition, or null
    size_t initBlockCount;
    size_t odeBlockCount;
    const size_t* clockedBlockCounts;  // one per clocked partition, or null
};

// One tick record of a clocked partition (six 64-bit words; opaque).
struct ClockTick {
    uint64_t words[6];
};

// Clock record of one clocked base partition.
struct ClockedPartitionState {
    int32_t ticked;      // 0
    int32_t reserved;    // 2, not read
    double tickTime;     // 0
    double interval;     // 0
    double nextTick;     // -DBL_MAX: not initialised
    int64_t tickCount;   // 0
    uint64_t reserved2;  // 0
    ClockTick* ticks;    // from allocateClockTicks; null until then
};

// The two input-data operations that readInputDataFile installs; allocated
// with new, released by destroyModelInstance.
struct InputDataAccessor {
    bool (*hasDataInputForInputVariable)(SimulationData* sim, int index);
    double (*getDataInputForInputVariable)(SimulationData* sim, int index, double time);
};

// Begin and end of one list of imported FMU instances.
struct ImportedFmuList {
    void** begin;
    void** end;
};

struct SimulationData {
    // Working arrays.
    double* states;
    double* statesDerivatives;
    double* algebraics;
    double* auxiliaryVars;
    double* parameters;
    double* inputVars;
    double* outputVars;
    double* cseValues;
    double* extraValues;
    double* zeroCrossingValues;  // side offsets of the zero-crossing relations
    void** extraPointers;
    void** extraPointersPre;
    double* sensitivityParameterValues;
    int* sensitivityParameterIndices;
    unsigned char* parameterFlags;
    double* statesPre;
    double* statesDerivativesPre;
    double* algebraicsPre;
    double preTime;
    double** stateSensitivities;  // per sensitivity parameter: nStates doubles

    // Model tables (static tables of the generated code, not freed).
    const unsigned char* statesFixed;
    const unsigned char* algebraicsFixed;
    const unsigned char* parametersFixed;
    unsigned char* statesUseEquation;
    unsigned char* statesDerivativesUseEquation;
    unsigned char* algebraicsUseEquation;
    unsigned char* parametersUseEquation;
    unsigned char* inputsUseEquation;
    unsigned char* outputsUseEquation;
    unsigned char* stringAlgebraicsUseEquation;
    unsigned char* stringParametersUseEquation;
    int32_t* statesResultFlags;
    int32_t* statesDerivativesResultFlags;
    int32_t* algebraicsResultFlags;
    int32_t* parametersResultFlags;
    const double* statesMin;
    const double* algebraicsMin;
    const double* parametersMin;
    const double* statesMax;
    const double* algebraicsMax;
    const double* parametersMax;
    const double* statesStart;
    const double* algebraicsStart;
    const double* parametersStart;
    const char* const* stringAlgebraicsStart;
    const char* const* stringParametersStart;
    const double* inputsStart;
    const double* statesNominal;  // may be null
    const int32_t* statesAttributes;
    const int32_t* algebraicsAttributes;
    const int32_t* parametersAttributes;
    const int32_t* inputsAttributes;
    const int32_t* outputsAttributes;
    const int32_t* stringAlgebraicsAttributes;
    const int32_t* stringParametersAttributes;
    const int64_t* algebraicsAliasIndex;
    const int64_t* parametersAliasIndex;
    // 1 for a parameter that no equation reads (its value is a constant of
    // the equations); may be null.
    const unsigned char* parametersUnread;

    // Flags.
    int initial;   // Modelica initial()
    int terminal;  // Modelica terminal()
    int reserved3;
    int zeroCrossingEvaluation;
    int discreteMode;
    int firstEvaluation;
    int eventPhase;
    int reserved5[2];

    // Imported FMUs.
    int64_t* fmuSlots;
    ImportedFmuList fmi1Instances;
    ImportedFmuList fmi2MeInstances;
    ImportedFmuList fmi2CsInstances;

    // Counts.
    int nStates;
    int nAlgebraics;
    int nParameters;
    int nAuxiliary;
    int nCse;
    int jacobianUpperBandwidth;
    int jacobianLowerBandwidth;
    int nExtraPointers;
    int nInputs;
    int nOutputs;
    int nZeroCrossings;
    int nExtraValues;
    int nImportedFmus;
    int nSensitivityParameters;
    int nStateSets;
    void* stateSets;

    // String variables: one STRING_VARIABLE_SIZE buffer each.
    char** stringAlgebraics;
    char** stringParameters;
    int nStringAlgebraics;
    int nStringParameters;

    const char* modelName;

    // Name and description tables (model tables).
    const char* const* statesNames;
    const char* const* statesDerivativesNames;
    const char* const* algebraicsNames;
    const char* const* parametersNames;
    const char* const* inputNames;
    const char* const* outputNames;
    const char* const* statesDescriptions;
    const char* const* statesDerivativesDescriptions;
    const char* const* algebraicsDescriptions;
    const char* const* parametersDescriptions;
    const char* const* inputDescriptions;
    const char* const* outputDescriptions;

    double time;
    int nFunctionEvaluations;
    int nEvents;
    int nStepEvents;
    double maxStepSize;
    double minStepSize;
    double firstStepSize;
    int finalEventRequested;

    size_t nHomotopy;
    double* homotopyValues;  // element 0 is the homotopy parameter lambda
    size_t nClockedPartitions;
    ClockedPartitionState* clocks;
    size_t nClockSolvers;
    int* clockSolverMethods;

    EquationPartition initPartition;
    EquationPartition odePartition;
    EquationPartition* clockedPartitions;

    int mixedNotConverged;
    EventData* eventData;
    NumericSettings* numericSettings;
    InputDataAccessor* inputDataAccessor;
    PendingMessageList** pendingMessages;
    LoggerSink* sink;
    int checkMinMax;
    int conditionEstimates;
    double rcondRankThreshold;
    double rcondWarningThreshold;
    double rcondErrorThreshold;
    int terminateRequested;
    const char* terminateMessage;
    int reevaluating;
    int evaluatingOutputs;
    int inEventHandling;
    // The record of the relations the mixed blocks hold or cannot settle,
    // of the event iteration in progress (null outside one; RelationHold.h).
    UnsettledRelations* unsettledRelations;

    // Mode array of selectEventValue (no entries unless a model sets them).
    const int32_t* eventValueModes;
    size_t nEventValueModes;

    // Set by the generated reinit code when it resets a state; the runtime
    // does not read it.
    int statesReinitialized;
};

// Lays out the working arrays from the counts and tables that the generated
// allocator has set. Any allocation failure ends the process with status 102;
// a string start text of STRING_VARIABLE_SIZE characters or more with 99.
void allocateSimulationData(SimulationData* sim, const PartitionSizes* sizes, int flags);

// Releases what allocateSimulationData allocated (under the same flag bits).
// A null record is ignored. The record itself is not released.
void freeSimulationData(SimulationData* sim, int flags);

// The record of the run, for services that take no record argument (the
// interrupt handler, time-event scheduling, integrator constructors, FMU
// calls). Set by the simulation main for its run; destroyModelInstance clears
// it when it releases that record.
extern SimulationData* currentSimulationData;
void setCurrentSimulationData(SimulationData* sim);

// Creates the model instance; null on failure.
SimulationData* createModelInstance(int flags, LoggerSink* sink);

// Releases the model instance and the record itself (which the generated
// allocator took from the C heap with calloc or malloc).
void destroyModelInstance(SimulationData* sim, int flags);

// Gives clocked partition `clock` a zeroed array of `count` tick records
// unless it has one already.
void allocateClockTicks(SimulationData* sim, size_t clock, size_t count);

// The pending message list of an instance (null when none).
inline PendingMessageList* pendingMessageList(const SimulationData* sim) {
    return (sim != nullptr && sim->pendingMessages != nullptr) ? *sim->pendingMessages : nullptr;
}

// Remembers the record's state and derivative arrays and its time, and puts
// them back when it goes out of scope (also while an exception passes): the
// frame of every evaluation of the model at a point of the caller's.
class ModelPointGuard {
public:
    explicit ModelPointGuard(SimulationData* sim)
        : sim_(sim), states_(sim->states), derivatives_(sim->statesDerivatives), time_(sim->time) {}
    ~ModelPointGuard() {
        sim_->states = states_;
        sim_->statesDerivatives = derivatives_;
        sim_->time = time_;
    }
    ModelPointGuard(const ModelPointGuard&) = delete;
    ModelPointGuard& operator=(const ModelPointGuard&) = delete;

private:
    SimulationData* sim_;
    double* states_;
    double* derivatives_;
    double time_;
};

// Sends the pending messages of an instance to its sink (to the console when
// it has none) and empties the list.
void flushPendingMessagesToSink(SimulationData* sim);
// Drops the pending messages of an instance.
void clearPendingMessagesOf(SimulationData* sim);
