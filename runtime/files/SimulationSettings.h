// Settings of one simulation run and the small vocabularies that travel with
// them: integration method ids and names, and the command-line parsers for
// logging subsystems and verbosity levels.
#ifndef GRIDSIM_RUNTIME_FILES_SIMULATIONSETTINGS_H
#define GRIDSIM_RUNTIME_FILES_SIMULATIONSETTINGS_H

#include <cstdint>
#include <string>
#include <vector>

struct SimulationData;

// Integration method ids. Method 6 selects the steady-state computation
// instead of an integrator.
enum IntegrationMethod : int32_t {
    INTEGRATION_METHOD_DASSL = 0,
    INTEGRATION_METHOD_EXPLICIT_EULER = 1,
    INTEGRATION_METHOD_HEUNS_METHOD = 2,
    INTEGRATION_METHOD_RK4 = 3,
    INTEGRATION_METHOD_CVODES = 4,
    INTEGRATION_METHOD_LSODAR = 5,
    INTEGRATION_METHOD_KINSOL = 6
};

// Number of integration method ids (0 .. INTEGRATION_METHOD_COUNT - 1).
constexpr int32_t INTEGRATION_METHOD_COUNT = 7;

// Synchronous solver of one base clock (elements of clockSolverMethods).
enum ClockSolverMethod : int32_t {
    CLOCK_SOLVER_EXPLICIT_EULER = 0,
    CLOCK_SOLVER_IMPLICIT_EULER = 1,
    CLOCK_SOLVER_IMPLICIT_TRAPEZOID = 2
};

// Numeric initialization methods (initializationMethod).
enum InitializationMethod : int32_t {
    INITIALIZATION_METHOD_NEWUOA = 1,
    INITIALIZATION_METHOD_SIMPLEX = 2
};

// Settings of one run: filled with defaults by initializeSimulationSettings,
// then overwritten by the settings file and by the command line.
struct SimulationSettings {
    int32_t method = INTEGRATION_METHOD_DASSL;
    // The run linearises at the initial point (-i) instead of following
    // `method`: set from the command line before the settings file is read,
    // whose judgement of the nonlinear solver tolerance depends on it.
    bool linearization = false;
    int32_t initializationMethod = INITIALIZATION_METHOD_NEWUOA;
    double start = 0.0;
    // A stop time below start means the run has no stop time.
    double stop = 1.0;
    // Output interval.
    double stepSize = 0.0;
    // Number of output intervals; negative asks for an output point at every
    // accepted solver step.
    double outputSteps = 0.0;
    // Set by the simulation loop when every accepted step is an output point.
    int32_t outputAllSteps = 0;
    double tolerance = 1e-6;
    int32_t conditionEstimates = 0;
    // Reciprocal-condition thresholds; 0 or below means off.
    double rcondRankThreshold = -1.0;
    double rcondWarningThreshold = -1.0;
    double rcondErrorThreshold = -1.0;
    int32_t checkMinMax = 0;
    int32_t stopAtSteadyState = 0;
    int32_t syncWithRealTime = 0;
    // Simulated seconds per wall-clock second.
    double syncWithRealTimeScale = 1.0;
    // Largest integrator step; 0 or below means the output interval.
    double maxStepSize = 0.0;
    double eventHysteresisEpsilon = 1e-10;
    double nonLinearSolverTolerance = 1e-8;
    // Limit of integrator-internal steps; 0 means no limit set.
    int64_t maxInternalSteps = 0;
    // Continue an earlier run (append to the result file, skip initialization).
    int32_t continueSimulation = 0;
    // Rate of data exchange with the interactive server; 0 or below: every step.
    double communicationRate = 0.0;
    // Relative epsilon of time comparisons (2^-52 by default).
    double comparisonEpsilon = 2.220446049250313e-16;
    // Input-variable data file; empty means none.
    std::string inputVariableDataFile;
    // Zero-crossing detection of the fixed-step integrators.
    int32_t eventDetectionEnabled = 1;
    // Limit on the number of output points written; 0 or below means none.
    int32_t stopAtMaxNoOutputPoints = -1;
    // Result trajectories as double (1) or float (0).
    int32_t storeInDoublePrecision = 1;
    // Synchronous solver per base clock (ClockSolverMethod values); one entry
    // per synchronous base clock of the model.
    std::vector<int32_t> clockSolverMethods;
};

// Writes every default into the record. tolerance, eventHysteresisEpsilon,
// nonLinearSolverTolerance and comparisonEpsilon are copied from the numeric
// settings of the model instance; clockSolverMethods becomes nClockSolvers
// zeros. A null sim (or one without numeric settings) keeps the built-in
// numeric defaults and leaves clockSolverMethods empty.
void initializeSimulationSettings(const SimulationData* sim, SimulationSettings* settings);

// Case-insensitive match of text against the method names; on a match stores
// the id in settings->method and returns true, otherwise leaves it alone.
bool parseIntegrationMethod(const char* text, SimulationSettings* settings);

// Name of a method id: "dassl" .. "lsodar" for 0..5, "kinsol" for 6 and for
// every other id.
const char* integrationMethodName(int32_t id);

// True for explicit-euler, heuns-method and rk4.
bool isFixedStepMethod(int32_t id);
// True for dassl, cvodes and lsodar.
bool isVariableStepMethod(int32_t id);

// True when the run has a stop time (stop >= start).
bool isStopTimeReached(const SimulationSettings& settings);

// Logging subsystem bits selected by "all"/"LOG_ALL".
constexpr int LOGGING_SUBSYSTEMS_ALL = -1;

// Parses a comma-separated list of logging subsystem names into a mask.
// The mask starts as 0xC01 (general, terminate, assert). Returns 0 on success
// and 10 on the first unknown (or empty) token, which is logged; the mask
// then keeps what the earlier tokens set.
int parseLoggingSubsystems(const char* text, int* mask);

// Parses a verbosity level, either a number 2..5 or one of "minimal",
// "normal", "verbose", "debug". Returns 0 and stores the level on success;
// logs and returns 10 otherwise (the level is left unchanged).
int parseVerbosity(const char* text, int* level);

#endif
