// Applying the simulation settings file: reads the ".sim" file, checks it and
// writes what it says into the run's SimulationSettings, the start values and
// per-variable switches of the SimulationData, the logging configuration and
// the result writer's save flags.
//
// A settings file that cannot be opened, read, parsed, checked or applied
// ends the process with an exit code: 103 (not readable), 11 (unusable file:
// parser set-up, XML error, failed checks, unparsable start value, a Solver
// MaxStepSize or MaxNoInternalSteps that is no number or out of range), 12
// (any other option value that is no number or out of range: tolerances,
// thresholds, output and real-time settings), 101 (invalid verbosity level,
// malformed outputSteps, index out of range, unknown input or output name,
// overlong string, variable without storage) or 31 (a start value outside its
// min and max while CheckMinMax is on). A key that a known option does not
// have is ignored with a warning that lists the option's keys.
#ifndef GRIDSIM_RUNTIME_FILES_SETTINGSAPPLY_H
#define GRIDSIM_RUNTIME_FILES_SETTINGSAPPLY_H

#include <cstdint>
#include <string>

#include "runtime/files/SettingsFile.h"

struct SimulationData;
struct SimulationSettings;

// Unit of time for display, from the simulation element's displayTimeUnit
// (empty when the file gives none).
extern std::string displayTimeUnit;

// Reads and applies the settings file at simFilePath (UTF-8), then logs a
// summary of the settings. logFormFromCommandLine tells that the command line
// chose the log form (the file's SimulationLog option is then ignored).
// *verbosityFromSettingsFile is set when the file's Verbosity option was
// applied. Returns only when everything was applied; ends the process
// otherwise.
void applySimulationSettings(const std::string& simFilePath, bool logFormFromCommandLine,
                             SimulationData* sim, SimulationSettings* settings,
                             bool* verbosityFromSettingsFile);

// The reading and application without the summary.
void readSimFile(const std::string& simFilePath, bool logFormFromCommandLine, SimulationData* sim,
                 SimulationSettings* settings, bool* verbosityFromSettingsFile);

// Logs every finding; true when the file has an error that forbids the run.
bool checkSimFileData(const SimFileData& data, const SimulationData* sim);

// Applies experiment attributes, options, start values and clock solvers.
// Returns 0, or the exit code 11, 31 or 101.
int applySimFileOptions(SimFileData& data, bool logFormFromCommandLine, SimulationData* sim,
                        SimulationSettings* settings);

// strtod of the whole text; an empty or malformed text is reported and gives
// a signalling NaN.
double parsePropertyFloat(const char* text, const char* propertyName, const SimulationData* sim);

// Parses the variable's start value by its type into values[index] and, with
// CheckMinMax on, checks it against minValues/maxValues (setting outOfRange
// on a violation). False when the value text cannot be parsed.
bool parseVariableStartValue(const SimVariable& variable, int32_t index, double* values,
                             const double* minValues, const double* maxValues, bool& outOfRange,
                             const SimulationData* sim, const SimulationSettings& settings);

// "true" or "false".
const char* booleanText(bool flag);

// Sets or clears one bit of globalSaveFlags by parseBoolean of a non-null
// text; a null text leaves the flags alone.
void applySaveFlag(const char* text, uint32_t bit);

// Index of the first exact match of name in names[0..count-1], or -1.
long findVariableName(const char* name, const char* const* names, long count);

#endif
