// A small hand-built simulation data record for applying settings files, a
// sink that records messages (and echoes them to standard error, so that
// death tests can match them), and temporary settings files.
#pragma once

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/files/ResultVariables.h"
#include "runtime/files/SettingsApply.h"
#include "runtime/files/SimulationSettings.h"

struct LoggedMessage {
    int level;
    int subsystem;
    std::string text;
};

inline std::vector<LoggedMessage>& loggedMessages() {
    static std::vector<LoggedMessage> messages;
    return messages;
}

inline void recordingSinkCallback(void*, int level, int subsystem, int, double, const char* text) {
    loggedMessages().push_back({level, subsystem, text});
    std::fprintf(stderr, "[%s] %s\n", logLevelName(level), text);
}

// True when a message with exactly this text was logged at this level.
inline bool wasLogged(int level, const std::string& text) {
    for (const LoggedMessage& m : loggedMessages()) {
        if (m.level == level && m.text == text) {
            return true;
        }
    }
    return false;
}

// The model "testmodel": 2 states, 4 algebraics, 3 parameters, one string
// algebraic, one string parameter, one input "u" and one output "y".
class TestModel {
public:
    static constexpr int nStates = 2;
    static constexpr int nAlgebraics = 4;
    static constexpr int nParameters = 3;

    TestModel() {
        sink.textCallback = recordingSinkCallback;
        sink.formatCallback = recordingSinkCallback;
        sink.user = nullptr;

        sim.sink = &sink;
        sim.numericSettings = &numeric;
        sim.modelName = "testmodel";
        sim.nStates = nStates;
        sim.nAlgebraics = nAlgebraics;
        sim.nParameters = nParameters;
        sim.nInputs = 1;
        sim.nOutputs = 1;
        sim.nStringAlgebraics = 1;
        sim.nStringParameters = 1;
        sim.nClockSolvers = 1;
        sim.clockSolverMethods = clockSolverMethods;

        sim.states = states;
        sim.statesDerivatives = derivatives;
        sim.algebraics = algebraics;
        sim.parameters = parameters;
        sim.inputVars = inputs;
        sim.outputVars = outputs;
        sim.parameterFlags = parameterFlags;
        sim.stringAlgebraics = stringAlgebraics;
        sim.stringParameters = stringParameters;
        stringAlgebraics[0] = stringAlgebraicBuffer;
        stringParameters[0] = stringParameterBuffer;

        sim.statesUseEquation = statesUseEquation;
        sim.statesDerivativesUseEquation = derivativesUseEquation;
        sim.algebraicsUseEquation = algebraicsUseEquation;
        sim.parametersUseEquation = parametersUseEquation;
        sim.stringAlgebraicsUseEquation = stringAlgebraicsUseEquation;
        sim.stringParametersUseEquation = stringParametersUseEquation;
        sim.statesResultFlags = statesResultFlags;
        sim.statesDerivativesResultFlags = derivativesResultFlags;
        sim.algebraicsResultFlags = algebraicsResultFlags;
        sim.parametersResultFlags = parametersResultFlags;
        sim.statesMin = statesMin;
        sim.statesMax = statesMax;
        sim.algebraicsMin = algebraicsMin;
        sim.algebraicsMax = algebraicsMax;
        sim.parametersMin = parametersMin;
        sim.parametersMax = parametersMax;
        sim.statesNames = statesNames;
        sim.inputNames = inputNames;
        sim.outputNames = outputNames;

        for (int i = 0; i < nStates; ++i) {
            statesMin[i] = -10.0;
            statesMax[i] = 10.0;
            statesResultFlags[i] = 1;
            derivativesResultFlags[i] = 1;
            statesUseEquation[i] = 7;
        }
        for (int i = 0; i < nAlgebraics; ++i) {
            algebraicsMin[i] = -DBL_MAX;
            algebraicsMax[i] = DBL_MAX;
            algebraicsResultFlags[i] = 2;
        }
        for (int i = 0; i < nParameters; ++i) {
            parametersMin[i] = -DBL_MAX;
            parametersMax[i] = DBL_MAX;
            parametersResultFlags[i] = 4;
        }
        initializeSimulationSettings(&sim, &settings);
    }

    TestModel(const TestModel&) = delete;
    TestModel& operator=(const TestModel&) = delete;

    SimulationData sim{};
    SimulationSettings settings;
    LoggerSink sink{};
    NumericSettings numeric;

    double states[nStates] = {};
    double derivatives[nStates] = {};
    double algebraics[nAlgebraics] = {};
    double parameters[nParameters] = {};
    double inputs[1] = {};
    double outputs[1] = {};
    unsigned char parameterFlags[nParameters] = {};
    int clockSolverMethods[1] = {};
    char stringAlgebraicBuffer[STRING_VARIABLE_SIZE] = {};
    char stringParameterBuffer[STRING_VARIABLE_SIZE] = {};
    char* stringAlgebraics[1] = {};
    char* stringParameters[1] = {};
    unsigned char statesUseEquation[nStates] = {};
    unsigned char derivativesUseEquation[nStates] = {};
    unsigned char algebraicsUseEquation[nAlgebraics] = {};
    unsigned char parametersUseEquation[nParameters] = {};
    unsigned char stringAlgebraicsUseEquation[1] = {};
    unsigned char stringParametersUseEquation[1] = {};
    int32_t statesResultFlags[nStates] = {};
    int32_t derivativesResultFlags[nStates] = {};
    int32_t algebraicsResultFlags[nAlgebraics] = {};
    int32_t parametersResultFlags[nParameters] = {};
    double statesMin[nStates] = {};
    double statesMax[nStates] = {};
    double algebraicsMin[nAlgebraics] = {};
    double algebraicsMax[nAlgebraics] = {};
    double parametersMin[nParameters] = {};
    double parametersMax[nParameters] = {};
    const char* statesNames[nStates] = {"x", "v"};
    const char* inputNames[1] = {"u"};
    const char* outputNames[1] = {"y"};
};

// The settings files this process made that are still there, with the
// process that made each: removed at exit() as well, which ends a death
// test's child (a new run of the test up to its statement, which makes files
// of its own) without the destructors. A forked child leaves its parent's.
inline std::map<std::string, pid_t>& liveSimFiles() {
    static std::map<std::string, pid_t>* const files = [] {
        std::atexit([] {
            for (const auto& [path, maker] : liveSimFiles())
                if (maker == getpid()) std::remove(path.c_str());
        });
        return new std::map<std::string, pid_t>;
    }();
    return *files;
}

// A settings file in the test's temporary directory, removed afterwards.
class TempSimFile {
public:
    explicit TempSimFile(const std::string& contents) {
        char pattern[] = "/tmp/settingsfile_XXXXXX";
        int fd = mkstemp(pattern);
        path_ = pattern;
        if (fd >= 0) liveSimFiles()[path_] = getpid();
        if (fd >= 0) {
            size_t done = 0;
            while (done < contents.size()) {
                ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
                if (n <= 0) {
                    break;
                }
                done += static_cast<size_t>(n);
            }
            ::close(fd);
        }
    }
    ~TempSimFile() {
        std::remove(path_.c_str());
        liveSimFiles().erase(path_);
    }
    TempSimFile(const TempSimFile&) = delete;
    TempSimFile& operator=(const TempSimFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Puts the process-wide state that the settings file writes back to its
// start-up values.
inline void resetSettingsState() {
    loggedMessages().clear();
    globalSaveFlags = 0x35f;
    displayTimeUnit.clear();
    setVerbosity(LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
    setVerbosity(LOG_NORMAL, 0xF01);
    setLogOutputMode(LOG_OUTPUT_MACHINE);
    setSettingsReaderVerbose(false);
}
