// Which model variables go into the result file, where they are stored, and
// the rows written at output points.
//
// initializeResultFile builds the result-variable list from the model tables,
// the per-variable result flags and globalSaveFlags, resolves aliases onto the
// stored variables and opens the ResultFile; the simulation loop then calls
// writeResultParameters once after initialisation, emitOutputPoint and
// emitRightSidePoint at output points and events, and closeResultFile at the
// end. There is at most one result file per process; all state here is
// module-level and used by the simulation thread only.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/files/ResultFile.h"

struct SimulationData;
struct SimulationSettings;
struct EquationPartition;

// Save flags of the result file ("OutputSettings" of the settings file).
constexpr uint32_t SAVE_STATES = 0x1;
constexpr uint32_t SAVE_DERIVATIVES = 0x2;
constexpr uint32_t SAVE_ALGEBRAICS = 0x4;
constexpr uint32_t SAVE_PARAMETERS = 0x8;
constexpr uint32_t SAVE_CONSTANTS = 0x10;
constexpr uint32_t SAVE_PROTECTED = 0x20;
constexpr uint32_t SAVE_EVENT_POINTS = 0x40;
constexpr uint32_t SAVE_SIMULATION_LOG = 0x80;
constexpr uint32_t SAVE_APPLY_HIDE_RESULT_TRUE = 0x100;
constexpr uint32_t SAVE_APPLY_HIDE_RESULT_FALSE = 0x200;
constexpr uint32_t SAVE_WITH_TIME_DIFFERENCES = 0x400;
constexpr uint32_t SAVE_CLOCKS = 0x800;
constexpr uint32_t SAVE_FLAGS_DEFAULT = 0x35f;

extern uint32_t globalSaveFlags;

// Per-variable result flags (model tables, settings file).
constexpr int32_t RESULT_HIDE_TRUE = 2;
constexpr int32_t RESULT_HIDE_FALSE = 4;
constexpr int32_t RESULT_STORE = 8;
constexpr int32_t RESULT_DROP = 0x10;

// Attribute word bits (model tables).
constexpr int32_t ATTR_KIND_MASK = 0x7;
constexpr int32_t ATTR_KIND_CLOCK = 5;
constexpr int32_t ATTR_PROTECTED = 0x10;
constexpr int32_t ATTR_TIME_INVARIANT = 0x40;
constexpr int32_t ATTR_ALIAS = 0x80;
constexpr int32_t ATTR_NEGATED = 0x100;
constexpr int32_t ATTR_ALIAS_PARTITION = 0x600;

// Variable classes of isResultStored and alias storage partitions.
enum ResultVariableKind : int {
    RESULT_KIND_STATE = 0,
    RESULT_KIND_DERIVATIVE = 1,
    RESULT_KIND_ALGEBRAIC = 2,
    RESULT_KIND_PARAMETER = 3
};

// Kinds of emitOutputPoint / emitRightSidePoint.
enum OutputPointKind : int { OUTPUT_POINT = 0, OUTPUT_EVENT_POINT = 1, OUTPUT_INTERNAL_STEP = 2 };

// What the run that writes a result file hands the result output.
struct ResultFileRun {
    // The result file; empty for none.
    std::string fileName;
    // Takes a pending user interrupt: true ends the run at the next output
    // point (TerminateSimulationException, code 22). Null: never.
    bool (*takeInterrupt)(SimulationData* sim) = nullptr;
    // The clock of "$SimulationLog.realTime" (seconds). Null: 0.
    double (*realTimeClock)() = nullptr;
    // The output points the run writes at the least; 0 when not known. A
    // result file whose rows for them would not fit in the free space of its
    // file system is refused before it is opened.
    double outputPoints = 0.0;
    // The bytes free to this process on the file system that holds a
    // directory; negative when that cannot be told. Null: the file system's
    // own figure (statvfs).
    double (*freeSpace)(const char* directory) = nullptr;
};

// Opens the result file that `run` names (none without a name) and keeps the
// run's interrupt check and clock until the file is closed. 0 on success, 103
// when the file cannot be set up. A file too large for its file system (see
// ResultFileRun::outputPoints) ends the run with a TerminateSimulationException
// of code 12 that gives both sizes; so does, during the run, a row that would
// not fit in the space left there (the rows written so far stay readable, and
// no row is written to the file after it).
int initializeResultFile(SimulationData* sim, const SimulationSettings& settings,
                         const ResultFileRun& run);

// Builds the variable list and opens the file; null on a file error (printed
// to standard error). Reads the clock that initializeResultFile keeps.
ResultFile* setupResultVariables(const std::string& fileName, SimulationData* sim,
                                 const SimulationSettings& settings);

// Fills "data_1" with the current parameter values and writes the file's
// header (once).
void writeResultParameters(SimulationData* sim);

void emitOutputPoint(int kind, SimulationData* sim, const SimulationSettings& settings);
void emitRightSidePoint(int kind, SimulationData* sim, const SimulationSettings& settings);
void writeOutputPoint(const SimulationSettings& settings);

// Writes what is pending, the end values and closes; 0, or 103 when closing
// failed. The result-output state is reset on every path.
int closeResultFile(SimulationData* sim, const SimulationSettings& settings);

// A row that holds a value that is not a finite number is not written: the
// output point that buffers it ends the run (TerminateSimulationException,
// code 100) naming the first such variable and the time. Only a run's first
// row, buffered before the integrator starts, is withheld instead when its
// states or derivatives alone are no numbers: the integrator refuses to
// start from them.

// Whether every value that a row buffered now would hold is a finite
// number; true without a result file.
bool resultValuesFinite();
// Ends the run as a row buffered now would, states and derivatives
// included.
void requireFiniteResultValues(const SimulationData* sim);

double lastOutputTime();
int writtenOutputPointCount();

void resetLeftConditionEstimates(SimulationData* sim, const SimulationSettings& settings);
void resetPartitionLeftEstimates(EquationPartition* partition);

// False without a result file.
bool getResultFileSize(int64_t* out);

// Before a run: 0 when fileName is empty (no file), a regular file, or a
// name in an existing writable directory where one can be created; else 103
// after logging why (a device, a directory or a FIFO is no result file).
int checkResultFilePath(const SimulationData* sim, const std::string& fileName);

// attributes & 0x600 -> 0 state, 1 derivative, 2 algebraic, 3 parameter.
int aliasPartitionIndex(int32_t attributes);

// The storing rule; kind is a ResultVariableKind.
bool isResultStored(int32_t resultFlags, int32_t attributes, int kind);
