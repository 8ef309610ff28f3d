/*
 * Reads the command line, sets up logging and paths, and runs the model in the chosen mode.
 * Control goes from runSimulationMain through readCommandLine to the creation of a model instance,
 * then through runCatchingEscapes into runGuarded, which reads the settings and input data and
 * hands over to runMode. Parsing fills a CommandLineOptions, but the result file name, the log
 * form and the verbosities are process-wide state, so readCommandLine resets them before each
 * parse. Errors travel as exit codes, except in a few early cases that leave the process directly.
 */
#include "runtime/simulation/CommandLine.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <new>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/Platform.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "Kernel/c_runtime/StringServices.h"
#include "runtime/equations/ZeroCrossings.h"
#include "runtime/files/ResultVariables.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/RunModes.h"
#include "runtime/simulation/ServerHooks.h"

// Empty means that no result file has been named yet. The parser relies on this to refuse a second
// name and to accept a trailing one.
std::string resultFileName;
// Points at a local of runSimulationMain. It is set in runGuarded and goes back to null before
// that local ends, so it must not be kept beyond the run.
SimulationSettings* currentSettings = nullptr;

namespace {

// General, ModelicaMessage, FMU-wrapper, terminate and assert.
constexpr unsigned NORMAL_BY_DEFAULT = 0xF01;

// Command-line errors: level error, subsystem general, no time.
void commandLineError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void commandLineError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    printLogV(LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0.0, format, args);
    va_end(args);
}

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool endsWith(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Whether the last component of a path has no extension.
bool hasNoExtension(const std::string& path) {
    // Dots in directory names must not count, so the search starts after the last separator:
    // "/opt/run.d/model" has no extension although the path contains a dot. A path that ends in a
    // separator has an empty last component and gives false.
    size_t begin = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        if (isDirectorySeparator(path[i])) begin = i + 1;
    }
    return begin < path.size() && path.find('.', begin) == std::string::npos;
}

void selectMode(CommandLineOptions* options, int mode, int* error) {
    // Repeating the same mode is refused as well: "-s -s" fails, because the first one already
    // replaced MODE_NONE.
    if (options->mode != MODE_NONE) {
        commandLineError(
            "More than one operating mode selected.  Use -? to print a usage message.");
        *error = EXIT_COMMAND_LINE_ERROR;
        return;
    }
    options->mode = mode;
}

// The operating mode as the user chose it.
const char* modeName(int mode) {
    switch (mode) {
        case MODE_INITIAL_VALUES: return "initial values mode (-op)";
        case MODE_LINEARIZATION: return "linearization mode (-i)";
        case MODE_USAGE: return "usage mode (-?)";
        case MODE_SYSTEM_INFO: return "system information mode (-system-info)";
        default: return "simulation mode (-s)";
    }
}

// A flag that takes a file is given one: an empty name names none (-f would
// fall back to the settings file named after the program, -r would write no
// result, -ci would write a default file), so it is refused, naming the
// flag; false after the message.
bool checkFileName(const char* option, const char* name) {
    if (name[0] != '\0') return true;
    commandLineError("The command line option %s requires a file name, not an empty one.", option);
    return false;
}

// A mask of 0 means that -ls selected nothing, and the level then applies to every subsystem.
unsigned maskOrAll(int mask) {
    return mask != 0 ? static_cast<unsigned>(mask) : LOG_ALL_SUBSYSTEMS;
}

}  // namespace

// ---------------------------------------------------------------------------
// Console sink
// ---------------------------------------------------------------------------

void consoleSinkText(void*, int level, int subsystem, int timeKind, double time, const char* text) {
    // The text is passed on as it stands, never as a format, so a percent sign in a message needs
    // no escaping here. The first argument is ignored, as the console needs no context.
    printLogText(level, subsystem, timeKind, time, text);
}

void consoleSinkFormat(void*, int level, int subsystem, int timeKind, double time,
                       const char* text) {
    printLogText(level, subsystem, timeKind, time, text);
}

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

int parseInitializationMethod(const char* text) {
    // Names are matched exactly, including case. An unknown name is no error: it logs a warning
    // and the run goes on with newuoa.
    if (std::strcmp(text, "newuoa") == 0) return INITIALIZATION_METHOD_NEWUOA;
    if (std::strcmp(text, "simplex") == 0) return INITIALIZATION_METHOD_SIMPLEX;
    printLog(LOG_WARNING, LOG_GENERAL, LOG_NO_TIME, 0.0,
             "Unrecognized initialization method, defaulting to newuoa: %s", text);
    return INITIALIZATION_METHOD_NEWUOA;
}

// Both counts include the option itself, which is why the message subtracts one. For "-r" as the
// last argument, remaining is 1 and required is 2, so it reports that 1 parameter is needed.
bool checkOptionParameters(const char* option, int remaining, int required) {
    if (remaining >= required) return true;
    printLog(LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0.0,
             "The command line option %s requires %d parameters.", option, required - 1);
    return false;
}

void changeToModelDirectory(bool change) {
    std::string directory;
    int errorNumber = 0;
    if (!getWorkingDirectory(&directory, &errorNumber)) {
        printLog(LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0.0, "_wgetcwd call failed (%s).",
                 systemErrorText(errorNumber).c_str());
        std::exit(EXIT_SYSTEM_FAILURE);
    }
    // The prefix is stored before any change of directory, so it keeps naming the directory the
    // program was started in. This happens without -chdir too, which is why the function is called
    // on every run.
    workingDirectoryPrefix = directory;
    // The root directory already ends in a separator; the test avoids doubling it.
    if (workingDirectoryPrefix.empty() || workingDirectoryPrefix.back() != PLATFORM_PATH_SEPARATOR)
        workingDirectoryPrefix += PLATFORM_PATH_SEPARATOR;
    if (!change) return;
    // Sandbox mode ends the process here, whereas a directory change that merely fails gives a
    // warning below and the run continues where it is.
    if (inSandboxMode()) {
        printLog(LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0.0,
                 "Illegal attempt to change simulation working directory in sandbox mode.");
        std::exit(EXIT_SANDBOX_VIOLATION);
    }
    const char* target = modelDirectory != nullptr ? modelDirectory : "";
    if (!changeWorkingDirectory(target, &errorNumber)) {
        printLog(LOG_WARNING, LOG_GENERAL, LOG_NO_TIME, 0.0,
                 "Could not change working directory (%s) to: \"%s\"",
                 systemErrorText(errorNumber).c_str(), target);
    }
}

// ---------------------------------------------------------------------------
// Usage and system information
// ---------------------------------------------------------------------------

void printUsage(const std::string& programName, std::ostream& out) {
    // This text is kept by hand: parseCommandLine does not read it, so an option added there has
    // to be described here as well.
    static const char* const lines[] = {
        "            [-f initfile] [-r resultfile]",
        "            [-ci [file]] [-im initmethod]",
        "            [-v n] [-ls str] [-h|-H] [-no-stderr]",
        "            [-t] [-chdir]",
        "Flags:",
        "-server <host>[:<port>]",
        "  Run as server.",
        "-s",
        "  Run in simulation mode (default).",
        "-i",
        "  Run in linearization mode.",
        "-op",
        "  Run in initial values mode.",
        "-?",
        "  Print usage message.",
        "-system-info",
        "  Print information about platform dependent parameters.",
        "-f <initfile>",
        "  Read initialization from <initfile> (.sim suffix), default is deduced from program "
        "name.",
        "-r <resultfile>",
        "  Write output to <resultfile>.  Use .mat suffix for simulation results,",
        "  and .sim when generating custom initialization file.  A .mat simulation result",
        "  filename may also be specified as the last command line argument.",
        "-ci <file>",
        "  Read custom initialization values from <file>.",
        "-ci",
        "  Write a default custom initialization file to <resultfile>.",
        "-im <initmethod>",
        "  Use initialization method <initmethod>, possible values include",
        "  'newuoa' (default) and 'simplex'.",
        "-v<n>",
        "  Set verbosity level <n> for selected logging subsystems (see -ls).",
        "  Defaults to verbose if -ls is present.  Only for human interaction; programs",
        "  should use the .sim file instead.",
        "  Levels (use either number of level name):",
        "      2        - minimal",
        "      3        - normal",
        "      4        - verbose",
        "      5        - debug",
        "  (The form '-v <n>' is also accepted for backwards compatibility, but with",
        "  different meaning.)",
        "-ls <subsystems>",
        "  Restrict effect of -v to comma-separated logging <subsystems>.",
        "  Subsystems:",
        "      general  - messages of general interest",
        "      model    - model messages",
        "      event    - eventhandling",
        "      dss      - dynamic state switching",
        "      nonlin   - nonlinear systems",
        "      lin      - linear systems",
        "      init     - initialization",
        "      input    - reading input file",
        "      com      - communication set up",
        "      fmu      - FMI calls to imported FMUs",
        "      all      - turn on all logs",
        "-h",
        "  Human-friendly simulation log (default).",
        "-H",
        "  Machine-friendly simulation log.",
        "-no-stderr",
        "  Don't use stderr for warnings and errors, use stdout instead.",
        "-t",
        "  Enable text mode when using linearization.",
        "-chdir",
        "  Change working directory to directory of model's .mo file.",
    };
    out << "Usage: " << programName
        << " [-server host[:port]] [-s|-i|-op|-?|-system-info] [resultfile]\n";
    for (const char* line : lines) out << line << '\n';
    out.flush();
}

void printSystemInfo(std::ostream& out, const SimulationSettings& settings) {
    // The epsilon comes from the settings object, so the settings must have been initialized
    // before this call. No settings file is needed.
    out << "machine epsilon = " << settings.comparisonEpsilon << '\n';
    out << "sizeof(void*) = " << sizeof(void*) << '\n';
    out.flush();
}

// ---------------------------------------------------------------------------
// Verbosity and numeric settings
// ---------------------------------------------------------------------------

void logVerbosityLevels(SimulationData* sim) {
    static const unsigned subsystems[] = {LOG_GENERAL,
                                          LOG_EVENT,
                                          LOG_NONLINEAR_SYSTEM,
                                          LOG_LINEAR_SYSTEM,
                                          LOG_INIT,
                                          LOG_INPUT,
                                          LOG_COMMUNICATION,
                                          LOG_DYNAMIC_STATE_SELECTION,
                                          LOG_MODELICA_MESSAGE,
                                          LOG_FMU_WRAPPER,
                                          LOG_TERMINATE};
    // These lines are themselves logged at debug level under the input subsystem, so they appear
    // only if that subsystem is set to debug. The call has to follow applyCommandLineVerbosity to
    // report the final levels.
    for (unsigned subsystem : subsystems) {
        const int s = static_cast<int>(subsystem);
        logMessage(sim->sink, LOG_DEBUG, LOG_INPUT, LOG_NO_TIME, 0.0, "Verbosity level for %s: %s",
                   logSubsystemName(s), logLevelName(getVerbosity(s)));
    }
}

void applyCommandLineVerbosity(const CommandLineOptions& options, bool fileSetVerbosity) {
    const int level = options.verbosityLevel;
    const int mask = options.subsystemMask;
    if (options.oldStyleVerbosity) {
        // "-v n" gives way to verbosities set in the settings file.
        if (fileSetVerbosity) return;
        // The calls build on one another, the later ones narrowing or raising what the earlier
        // ones set, so their order matters. First everything drops to minimal, then the requested
        // level is applied to the selected subsystems.
        setVerbosity(LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
        // A level of 0 stands for no level given; naming subsystems alone asks for verbose output
        // from them.
        if (mask != 0 && level == 0) {
            setVerbosity(LOG_VERBOSE, static_cast<unsigned>(mask));
        } else {
            setVerbosity(level, maskOrAll(mask));
            // A level below normal would also silence the subsystems that are normal by default,
            // so those are raised again. With -ls, this covers just the ones that were also
            // selected.
            if (level < LOG_NORMAL) {
                const unsigned normal = mask != 0
                                            ? (static_cast<unsigned>(mask) & NORMAL_BY_DEFAULT)
                                            : NORMAL_BY_DEFAULT;
                setVerbosity(LOG_NORMAL, normal);
            }
        }
        return;
    }
    // No "-v", or "-v<n>": applied on top of the settings file's verbosities.
    if (level == 0 && mask == 0) return;
    // Subsystems outside the mask keep what the settings file gave them. "-ls event" makes events
    // verbose, "-v5" sets debug everywhere, and "-v5 -ls event" sets debug for events alone.
    if (mask != 0 && level == 0)
        setVerbosity(LOG_VERBOSE, static_cast<unsigned>(mask));
    else
        setVerbosity(level, maskOrAll(mask));
}

// Copies the settings into the places where the model instance reads them. It must run after the
// settings file has been applied, since later changes to the settings do not reach these copies.
void applyNumericSettings(const SimulationSettings& settings, SimulationData* sim) {
    NumericSettings& numeric = *sim->numericSettings;
    numeric.startTime = settings.start;
    numeric.stopTime = settings.stop;
    numeric.hasStopTime = isStopTimeReached(settings) ? 1 : 0;
    numeric.tolerance = settings.tolerance;
    numeric.eventHysteresisEpsilon = settings.eventHysteresisEpsilon;
    numeric.nonlinearTolerance = settings.nonLinearSolverTolerance;
    sim->conditionEstimates = settings.conditionEstimates;
    sim->rcondRankThreshold = settings.rcondRankThreshold;
    sim->rcondWarningThreshold = settings.rcondWarningThreshold;
    sim->rcondErrorThreshold = settings.rcondErrorThreshold;
    sim->checkMinMax = settings.checkMinMax;
    // The copy stops at the shorter of the two lists: with 3 clock solvers and 2 methods given,
    // the third solver keeps the method it already has.
    const size_t n = static_cast<size_t>(sim->nClockSolvers);
    for (size_t i = 0; i < n && i < settings.clockSolverMethods.size(); ++i)
        sim->clockSolverMethods[i] = settings.clockSolverMethods[i];
}

// ---------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------

int parseCommandLine(int argc, char** argv, CommandLineOptions* options) {
    options->programName = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    int error = 0;
    // Options are handled strictly from left to right, and the first error ends the parse. Some
    // branches return directly; the others store the code in error, which this condition tests.
    for (int i = 1; i < argc && error == 0; ++i) {
        const char* arg = argv[i];
        // Counts this argument too, so 1 means that it is the last and an option with one value
        // needs at least 2.
        const int remaining = argc - i;
        if (std::strcmp(arg, "-s") == 0) {
            selectMode(options, MODE_SIMULATION, &error);
        } else if (std::strcmp(arg, "-op") == 0) {
            selectMode(options, MODE_INITIAL_VALUES, &error);
        } else if (std::strcmp(arg, "-i") == 0) {
            selectMode(options, MODE_LINEARIZATION, &error);
        } else if (std::strcmp(arg, "-?") == 0) {
            selectMode(options, MODE_USAGE, &error);
        } else if (std::strcmp(arg, "-system-info") == 0) {
            selectMode(options, MODE_SYSTEM_INFO, &error);
        } else if (std::strcmp(arg, "-ls") == 0) {
            if (!checkOptionParameters(arg, remaining, 2)) return EXIT_COMMAND_LINE_ERROR;
            // The increment consumes the value, so the loop does not take it for an option of its
            // own.
            error = parseLoggingSubsystems(argv[++i], &options->subsystemMask);
        } else if (std::strcmp(arg, "-v") == 0) {
            if (!checkOptionParameters(arg, remaining, 2)) return EXIT_COMMAND_LINE_ERROR;
            error = parseVerbosity(argv[++i], &options->verbosityLevel);
            // Which form came last decides how the level is applied, since both forms store into
            // the same field.
            options->oldStyleVerbosity = true;
        } else if (startsWith(arg, "-v")) {
            // The level follows directly, as in "-v5", where arg + 2 points at "5". This prefix
            // test also catches any other argument that begins with -v, so a new option with that
            // beginning must be compared before it.
            error = parseVerbosity(arg + 2, &options->verbosityLevel);
            options->oldStyleVerbosity = false;
        } else if (std::strcmp(arg, "-t") == 0) {
            options->textOutput = true;
        } else if (std::strcmp(arg, "-h") == 0) {
            options->logFormChosen = true;
            // Takes effect at once, so errors found later on the command line already use the
            // chosen form. The flag beside it tells the settings file step that the user made a
            // choice.
            setLogOutputMode(LOG_OUTPUT_HUMAN);
        } else if (std::strcmp(arg, "-H") == 0) {
            options->logFormChosen = true;
            setLogOutputMode(LOG_OUTPUT_MACHINE);
        } else if (std::strcmp(arg, "-no-stderr") == 0) {
            routeLogToStdout();
        } else if (std::strcmp(arg, "-chdir") == 0) {
            options->changeDirectory = true;
        } else if (std::strcmp(arg, "-ci") == 0) {
            options->customInitialization = true;
            // The file is optional, so the next argument is taken unless it begins with a dash:
            // "-ci -op" names no file. In "-op -ci result.mat" the name therefore goes to -ci and
            // not to the result file. An empty argument also gets in here and is refused by
            // checkFileName.
            if (remaining >= 2 && argv[i + 1][0] != '-') {
                ++i;
                if (!checkFileName(arg, argv[i])) return EXIT_COMMAND_LINE_ERROR;
                options->customInitializationFileName = checkSandboxFilename(argv[i], "-ci");
            }
        } else if (std::strcmp(arg, "-im") == 0) {
            if (!checkOptionParameters(arg, remaining, 2)) return EXIT_COMMAND_LINE_ERROR;
            options->initializationMethod = parseInitializationMethod(argv[++i]);
            options->initializationMethodGiven = true;
        } else if (std::strcmp(arg, "-r") == 0) {
            if (!checkOptionParameters(arg, remaining, 2)) return EXIT_COMMAND_LINE_ERROR;
            const char* name = argv[++i];
            if (!checkFileName(arg, name)) return EXIT_COMMAND_LINE_ERROR;
            // A second -r is an error rather than an override, so that one of two given names is
            // not dropped silently.
            if (!resultFileName.empty()) {
                commandLineError(
                    "Result filename already specified as \"%s\" when trying to set again: %s",
                    resultFileName.c_str(), name);
                return EXIT_COMMAND_LINE_ERROR;
            }
            resultFileName = checkSandboxFilename(name, "-r");
        } else if (std::strcmp(arg, "-f") == 0) {
            if (!checkOptionParameters(arg, remaining, 2)) return EXIT_COMMAND_LINE_ERROR;
            const char* name = argv[++i];
            if (!checkFileName(arg, name)) return EXIT_COMMAND_LINE_ERROR;
            // As with -r, a name that is already set is not replaced. An empty name never gets
            // this far, so empty reliably means not given.
            if (!options->settingsFileName.empty()) {
                commandLineError("Initialization filename already specified as \"%s\" when "
                                 "trying to set again: %s",
                                 options->settingsFileName.c_str(), name);
                return EXIT_COMMAND_LINE_ERROR;
            }
            options->settingsFileName = checkSandboxFilename(name, "-f");
        } else if (remaining == 1 && arg[0] != '-' && resultFileName.empty()) {
            // A bare name is accepted only as the very last argument and only if no -r came before
            // it; otherwise it falls through to the illegal option message.
            const std::string name = arg;
            // Five characters are the least that can hold one character and the suffix: "a.mat"
            // passes, while ".mat" has four and is refused.
            if (name.size() < 5) {
                commandLineError("Refusing to use too short filename at end of command line "
                                 "argument as result filename, please use -r to force use of "
                                 "this name: %s",
                                 arg);
                return EXIT_COMMAND_LINE_ERROR;
            }
            if (!endsWith(name, ".mat")) {
                commandLineError("Refusing to use filename that doesn't end in \".mat\" at end "
                                 "of command line argument as result filename, please use -r "
                                 "to force use of this name: %s",
                                 arg);
                return EXIT_COMMAND_LINE_ERROR;
            }
            resultFileName = checkSandboxFilename(arg, "last argument on command line");
        } else {
            // Reached by unknown options, and also by a bare name that is not last or that follows
            // a result name given with -r.
            commandLineError("Illegal command line option: %s", arg);
            commandLineError("Use -? to print a usage message.");
            return EXIT_COMMAND_LINE_ERROR;
        }
    }
    return error;
}

int checkOperatingMode(CommandLineOptions* options) {
    // The default is filled in after parsing and not before, because selectMode takes any mode
    // other than MODE_NONE as a choice already made.
    if (options->mode == MODE_NONE) options->mode = MODE_SIMULATION;
    // Usage returns before the other checks, so "-ci -?" prints the help instead of complaining
    // about -ci.
    if (options->mode == MODE_USAGE) return 0;
    if (options->customInitialization && options->mode != MODE_INITIAL_VALUES &&
        options->mode != MODE_LINEARIZATION) {
        commandLineError(
            "Custom initialization (-ci) can only be used in combination with -op or -i.");
        return EXIT_COMMAND_LINE_ERROR;
    }
    // The model build decides whether this mode exists; asking for it in a build without it fails
    // here, before an instance is created.
    if (options->mode == MODE_INITIAL_VALUES && initial_values_mode_available == 0) {
        commandLineError("Simulation wasn't built for the initial values mode (-op).");
        return EXIT_COMMAND_LINE_ERROR;
    }
    return 0;
}

int deriveSettingsFileName(const std::string& programName, std::string* settingsFileName) {
    const char* name = programName.c_str();
    // The length test comes before any look at the extension, so it also applies to names without
    // one: "run" is refused, while "./run" has five characters and gives "./run.sim".
    if (programName.size() < 5) {
        commandLineError("Can't deduce default simulation initialization filename (please "
                         "specify using -f) from too short program name: %s",
                         name);
        return EXIT_COMMAND_LINE_ERROR;
    }
    std::string derived;
    if (endsWith(programName, ".exe")) {
        // Dropping three characters keeps the dot: "model.exe" becomes "model." and then
        // "model.sim".
        derived = programName.substr(0, programName.size() - 3) + "sim";
    } else if (endsWith(programName, ".js") || endsWith(programName, ".program")) {
        // These program forms read a fixed name, relative to the working directory, whatever the
        // program is called.
        derived = "settings.sim";
    } else if (hasNoExtension(programName)) {
        // The usual form of a program name on this platform.
        derived = programName + ".sim";
    } else {
        commandLineError("Can't deduce default simulation initialization filename (please "
                         "specify using -f) since program name doesn't end in \".exe\": %s",
                         name);
        return EXIT_COMMAND_LINE_ERROR;
    }
    *settingsFileName = checkSandboxFilename(derived.c_str(), "default initfile");
    return 0;
}

// ---------------------------------------------------------------------------
// The simulation main
// ---------------------------------------------------------------------------

namespace {

// Runs the chosen mode on a prepared model instance (the body of the guarded
// part of the simulation main).
int runMode(SimulationData* sim, SimulationSettings* settings, const CommandLineOptions& options) {
    switch (options.mode) {
        case MODE_LINEARIZATION:
            return runLinearization(sim, resultFileName, settings->tolerance, options.textOutput,
                                    options.customInitialization,
                                    options.customInitializationFileName);
        case MODE_INITIAL_VALUES:
            return runInitialValues(sim, resultFileName, options.textOutput,
                                    options.customInitialization,
                                    options.customInitializationFileName, settings);
        case MODE_SIMULATION:
            // With no states, a variable-step method has nothing to integrate. The settings
            // themselves are changed, so the integration and later readers of them see explicit
            // Euler with event detection switched on.
            if (sim->nStates == 0 && isVariableStepMethod(settings->method)) {
                logMessage(sim->sink, LOG_WARNING, LOG_INPUT, LOG_NO_TIME, 0.0,
                           "Using integration method '%s' with accurate event detection instead of "
                           "'%s' since there are no states.",
                           integrationMethodName(INTEGRATION_METHOD_EXPLICIT_EULER),
                           integrationMethodName(settings->method));
                settings->method = INTEGRATION_METHOD_EXPLICIT_EULER;
                settings->eventDetectionEnabled = 1;
            }
            // The range test relies on the order of the method constants: every method between
            // these two goes to runIntegration. One added outside the range, other than KINSOL,
            // would end in EXIT_INTERNAL_ERROR.
            if (settings->method >= INTEGRATION_METHOD_DASSL &&
                settings->method <= INTEGRATION_METHOD_LSODAR)
                return runIntegration(sim, settings);
            if (settings->method == INTEGRATION_METHOD_KINSOL) return runSteadyState(sim, settings);
            return EXIT_INTERNAL_ERROR;
        // Usage and system information leave the process before this point, so a mode arriving
        // here is one that has no case of its own.
        default:
            logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0.0,
                       "Unhandled case of program operating mode.");
            return EXIT_INTERNAL_ERROR;
    }
}

// Steps of the run that may throw: settings, verbosity, input data, the mode.
int runGuarded(SimulationData* sim, SimulationSettings* settings,
               const CommandLineOptions& options) {
    // The defaults come first, because the command line and then the settings file write over
    // them.
    initializeSimulationSettings(sim, settings);
    currentSettings = settings;
    if (options.initializationMethodGiven)
        settings->initializationMethod = options.initializationMethod;
    settings->linearization = options.mode == MODE_LINEARIZATION;
    if (options.mode == MODE_SYSTEM_INFO) {
        // This exit comes before the settings file is opened, so -system-info works without one.
        printSystemInfo(std::cout, *settings);
        std::exit(EXIT_OK);
    }
    bool fileSetVerbosity = false;
    // Must run before the command line verbosity: it reports whether the file set verbosities, and
    // "-v n" gives way in that case.
    applySettingsFile(options.settingsFileName, options.logFormChosen, sim, settings,
                      &fileSetVerbosity);
    applyCommandLineVerbosity(options, fileSetVerbosity);
    logVerbosityLevels(sim);
    applyNumericSettings(*settings, sim);
    // A run that could not write its result at the end is refused at once.
    const int usable = checkResultFilePath(sim, resultFileName);
    // A non-zero code becomes the result of the run, before any input is loaded or time is spent
    // on the simulation.
    if (usable != 0) return usable;
    loadInputData(sim, settings);
    return runMode(sim, settings, options);
}

// What escaped the run: level error, subsystem communication, current time.
void logEscaped(const SimulationData* sim, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The time is read from the instance, so the caller must pass one that still exists.
void logEscaped(const SimulationData* sim, const char* format, ...) {
    va_list args;
    va_start(args, format);
    printLogV(LOG_ERROR, LOG_COMMUNICATION, LOG_TIME, sim->time, format, args);
    va_end(args);
}

}  // namespace

// Turns whatever the body throws into a logged message and an exit code, so that the caller can go
// on to its cleanup. A body that returns normally has its own code passed through unchanged.
int runCatchingEscapes(const SimulationData* sim, const std::function<int()>& body) {
    try {
        return body();
    } catch (const TerminateSimulationException& e) {
        logEscaped(sim, "Internal error: Irrecoverable exception escaped simulation: %s",
                   e.full_message().c_str());
    } catch (RecoverableSimulationException* e) {
        // The exception was thrown as a pointer and belongs to this handler. The text is fetched
        // before the delete, since the message cannot be asked for afterwards.
        const std::string text = e->message();
        delete e;
        logEscaped(sim, "Internal error: Recoverable exception escaped simulation: %s",
                   text.c_str());
    } catch (const RecoverableSimulationException& e) {
        logEscaped(sim, "Internal error: Recoverable exception was raised by value: %s",
                   e.message().c_str());
    } catch (const std::bad_alloc& e) {
        // Memory ran out somewhere in the run: that is no internal error.
        logEscaped(sim, "Memory exhausted: %s", e.what());
        // This handler has to stand before the one for std::exception, which is a base of
        // std::bad_alloc and would otherwise report the shortage as an internal error.
        return EXIT_OUT_OF_MEMORY;
    } catch (const std::exception& e) {
        logEscaped(sim, "Internal error: std::exception escaped simulation: %s", e.what());
    } catch (const char* text) {
        logEscaped(sim, "Internal error: String exception escaped simulation: %s", text);
    } catch (...) {
        logEscaped(sim, "Internal error: Unrecognized exception escaped simulation.");
    }
    // Each handler without a return of its own ends up here.
    return EXIT_INTERNAL_ERROR;
}

int readCommandLine(int argc, char** argv, CommandLineOptions* options) {
    // Each run starts clean: a server restart runs the simulation main again
    // in the same process with the same arguments.
    resultFileName.clear();
    workingDirectoryPrefix.clear();

    // The logging defaults are set before the parse, for two reasons: errors during it need a log
    // form, and the options -h and -H must be able to override this one.
    setLogOutputMode(LOG_OUTPUT_MACHINE);
    setVerbosity(LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
    // Must follow the line above, which puts every subsystem at minimal; this one then raises the
    // default group to normal.
    setVerbosity(LOG_NORMAL, NORMAL_BY_DEFAULT);

    int result = parseCommandLine(argc, argv, options);
    if (result != 0) return result;

    // So that the reading of the settings file is logged with it.
    if ((static_cast<unsigned>(options->subsystemMask) & LOG_INPUT) != 0)
        setVerbosity(options->verbosityLevel != 0 ? options->verbosityLevel : LOG_VERBOSE,
                     LOG_INPUT);

    // Needs the complete command line, since -ci may stand before the mode it depends on.
    result = checkOperatingMode(options);
    if (result != 0) return result;
    if (options->mode != MODE_SIMULATION) noteRunWithoutServer(modeName(options->mode));
    // Help ends the process here, before a settings file name is derived, so an unsuitable program
    // name cannot get in its way.
    if (options->mode == MODE_USAGE) {
        printUsage(options->programName, std::cout);
        std::exit(EXIT_OK);
    }

    // The name is derived only when -f was absent; a program name that gives no default is
    // therefore no obstacle as long as -f is used.
    if (options->settingsFileName.empty())
        return deriveSettingsFileName(options->programName, &options->settingsFileName);
    return 0;
}

// Returns the exit code of one complete run. Failures up to the creation of the instance return
// directly; from then on there is one way out, through the cleanup at the end.
int runSimulationMain(int argc, char** argv) {
    CommandLineOptions options;
    int result = readCommandLine(argc, argv, &options);
    if (result != 0) return result;

    // Before the directory change: a relative settings file name stays
    // relative to the working directory in force when the file is read.
    options.settingsFileName = enforceSandboxFilename(options.settingsFileName);
    // Also records the starting directory in workingDirectoryPrefix, so it is called whether or
    // not -chdir was given.
    changeToModelDirectory(options.changeDirectory);
    resultFileName = enforceSandboxFilename(resultFileName);
    options.customInitializationFileName =
        enforceSandboxFilename(options.customInitializationFileName);

    // A fixed seed gives each run the same sequence from std::rand, including a run repeated in
    // the same process.
    std::srand(0);
    installUserInterruptHandler();

    // The instance is given the address of this local, which works because it is destroyed before
    // the function returns.
    LoggerSink sink{consoleSinkText, consoleSinkFormat, nullptr};
    SimulationData* sim = createModelInstance(ALLOC_ALL, &sink);
    if (sim == nullptr) {
        printLog(LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0.0,
                 "Could not initialize global data structures.");
        return EXIT_INTERNAL_ERROR;
    }
    // A new instance starts with no queued time events or delayed values.
    resetEventData(sim);
    // The instance is registered before any model code runs; the cleanup below sets this pointer
    // back to null.
    setCurrentSimulationData(sim);
    set_simulation_data(sim);

    SimulationSettings settings;
    // Exceptions stop inside this call, so the cleanup that follows also happens after a failed
    // run. A std::exit inside the run, as for -system-info, skips it.
    result = runCatchingEscapes(sim, [&] { return runGuarded(sim, &settings, options); });

    endServerRun();
    // Cleared while the settings object still exists, so the global pointer never outlives what it
    // points to.
    currentSettings = nullptr;
    destroyModelInstance(sim, ALLOC_ALL);
    setCurrentSimulationData(nullptr);
    releaseInterpolationTables();
    return result;
}
