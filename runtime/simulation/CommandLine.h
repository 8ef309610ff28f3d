// The simulation main: command line, operating modes, settings and the run.
#ifndef GRIDSIM_RUNTIME_SIMULATION_COMMANDLINE_H
#define GRIDSIM_RUNTIME_SIMULATION_COMMANDLINE_H

#include <functional>
#include <ostream>
#include <string>

struct SimulationData;
struct SimulationSettings;

// Result file name from the command line; empty when none was given.
extern std::string resultFileName;
// The settings of the running simulation main; null outside a run.
extern SimulationSettings* currentSettings;

// Operating modes selected on the command line.
enum OperatingMode : int {
    MODE_SIMULATION = 0,
    MODE_INITIAL_VALUES = 1,
    MODE_LINEARIZATION = 2,
    MODE_USAGE = 3,
    MODE_SYSTEM_INFO = 4,
    MODE_NONE = 5
};

// What the command line asks for; the values collected while it is read.
struct CommandLineOptions {
    int mode = MODE_NONE;
    std::string programName;
    std::string settingsFileName;
    bool customInitialization = false;
    std::string customInitializationFileName;
    bool textOutput = false;
    bool logFormChosen = false;
    bool changeDirectory = false;
    // 0 = none given, else 2..5.
    int verbosityLevel = 0;
    // True after "-v n", false after "-v<n>".
    bool oldStyleVerbosity = false;
    // Logging subsystem bits from "-ls"; 0 = none given.
    int subsystemMask = 0;
    // 1 newuoa, 2 simplex.
    int initializationMethod = 1;
    bool initializationMethodGiven = false;
};

// The simulation main; returns the exit code.
int runSimulationMain(int argc, char** argv);

// The first steps of the simulation main: sets the start-up log form and
// verbosities, reads the command line, checks the mode (printing the usage
// and ending the process for "-?") and derives the settings file name.
// Returns 0, or the exit code of the first error, which has been logged.
int readCommandLine(int argc, char** argv, CommandLineOptions* options);

// Reads the arguments after the program name into `options` (and the result
// file name into resultFileName). Switches the log form and the error
// routing as the options ask. Returns 0, or the exit code of the first error,
// which has been logged.
int parseCommandLine(int argc, char** argv, CommandLineOptions* options);

// Checks the combination of mode and options once the command line has been
// read: turns "no mode" into simulation and refuses what this build cannot
// do. Returns 0 or 10 (logged). The usage mode is left to the caller.
int checkOperatingMode(CommandLineOptions* options);

// Derives the settings file name from the program name when "-f" was not
// given. Returns 0 or 10 (logged).
int deriveSettingsFileName(const std::string& programName, std::string* settingsFileName);

void changeToModelDirectory(bool change);

// "newuoa" 1, "simplex" 2; anything else warns and gives 1.
int parseInitializationMethod(const char* text);

// True when `remaining` (the arguments from the option on) is at least
// `required`; otherwise logs that the option needs `required - 1` parameters.
bool checkOptionParameters(const char* option, int remaining, int required);

void printUsage(const std::string& programName, std::ostream& out);
void printSystemInfo(std::ostream& out, const SimulationSettings& settings);

// Logs the verbosity of the main logging subsystems at debug level.
void logVerbosityLevels(SimulationData* sim);

// Applies the command-line verbosity once the settings file has been read.
void applyCommandLineVerbosity(const CommandLineOptions& options, bool fileSetVerbosity);

// Runs `body` and returns its result; anything it throws is logged as an
// internal error (level error, communication, with the simulation time) and
// gives 101. A recoverable exception thrown by pointer is deleted.
int runCatchingEscapes(const SimulationData* sim, const std::function<int()>& body);

// Copies the finished settings into the numeric settings and the switches of
// the model instance.
void applyNumericSettings(const SimulationSettings& settings, SimulationData* sim);

// The two callbacks of the console sink: both print the text as it stands.
void consoleSinkText(void* user, int level, int subsystem, int timeKind, double time,
                     const char* text);
void consoleSinkFormat(void* user, int level, int subsystem, int timeKind, double time,
                       const char* text);

#endif
