// Applying settings files: settings, start values, flags, verbosity and the
// exits for files that cannot be used.
#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "SimFixture.h"
#include "runtime/files/NonlinearTolerance.h"
#include "runtime/files/SettingsFile.h"
#include "tests/support/AddressSpaceLimit.h"

namespace {

std::string fixturePath(const char* name) {
    return std::string(GRIDSIM_SOURCE_DIR) + "/tests/settingsfile/fixtures/" + name;
}

uint64_t bitsOf(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

constexpr uint64_t SIGNALLING_NAN_BITS = 0x7FF0000000000001ull;

// A valid document for "testmodel" with extra simulation attributes, options
// and variables spliced in. `simulation` replaces the default attributes.
struct Doc {
    std::string simulation = "version=\"1.0\" start=\"0\" end=\"1\" stepSize=\"0.1\" "
                             "outputSteps=\"10\" tolerance=\"1e-6\" method=\"dassl\" "
                             "filePath=\"m.mo\" resultFilePath=\"m.mat\" name=\"m\"";
    std::string modelName = "testmodel";
    std::string variables;
    std::string options;

    std::string text() const {
        return "<?xml version=\"1.0\"?>\n<simulation " + simulation + ">\n<model name=\"" +
               modelName + "\" description=\"d\">\n" + variables + "</model>\n<Options>\n" +
               options + "</Options>\n</simulation>\n";
    }
};

// A variable element with every required attribute; `extra` gives the
// variable's own attributes and overrides the defaults it names.
std::string variable(const std::string& extra) {
    std::string element = "<variable " + extra;
    for (const char* attribute :
         {"direction=\"BIDIR\"", "unit=\"\"", "description=\"\"", "equationBound=\"\""}) {
        std::string key(attribute, std::strchr(attribute, '=') + 1);
        if (extra.find(key) == std::string::npos) {
            element += std::string(" ") + attribute;
        }
    }
    return element + "/>\n";
}

std::string option(const std::string& name, const std::string& values) {
    return "<Option name=\"" + name + "\">" + values + "</Option>\n";
}

std::string value(const std::string& key, const std::string& text) {
    return "<OptionValue name=\"" + key + "\" value=\"" + text + "\"/>";
}

class SettingsFileApply : public ::testing::Test {
protected:
    void SetUp() override { resetSettingsState(); }
    void TearDown() override { resetSettingsState(); }

    // Applies a document; returns only when the application succeeded.
    void apply(const Doc& doc, bool logFormFromCommandLine = false) {
        TempSimFile file(doc.text());
        verbosityFromFile = true;
        applySimulationSettings(file.path(), logFormFromCommandLine, &model.sim, &model.settings,
                                &verbosityFromFile);
    }

    TestModel model;
    bool verbosityFromFile = false;
};

TEST_F(SettingsFileApply, CompleteFileSetsEverything) {
    setVerbosity(LOG_DEBUG, LOG_INPUT);
    applySimulationSettings(fixturePath("complete.sim"), false, &model.sim, &model.settings,
                            &verbosityFromFile);
    const SimulationSettings& s = model.settings;

    // Experiment.
    EXPECT_EQ(s.start, 0.5);
    EXPECT_EQ(s.stop, 10.0);
    EXPECT_EQ(s.stepSize, 0.01);
    EXPECT_EQ(s.outputSteps, 500.0);
    EXPECT_EQ(s.tolerance, 1e-5);
    EXPECT_EQ(s.method, INTEGRATION_METHOD_CVODES);
    EXPECT_EQ(displayTimeUnit, "min");

    // Options.
    EXPECT_EQ(s.checkMinMax, 0);
    EXPECT_EQ(s.stopAtSteadyState, 1);
    EXPECT_EQ(s.syncWithRealTime, 1);
    EXPECT_EQ(s.syncWithRealTimeScale, 2.5);
    EXPECT_EQ(s.communicationRate, 0.1);
    EXPECT_EQ(s.stopAtMaxNoOutputPoints, 500);
    EXPECT_EQ(s.inputVariableDataFile, "/data/inputs.txt");
    EXPECT_EQ(globalSaveFlags, (0x35fu & ~0x8u) | 0x40u);
    EXPECT_EQ(s.storeInDoublePrecision, 0);
    EXPECT_EQ(s.maxStepSize, 0.01);
    EXPECT_EQ(s.eventHysteresisEpsilon, 1e-9);
    EXPECT_EQ(s.nonLinearSolverTolerance, 1e-7);
    EXPECT_EQ(s.maxInternalSteps, 1000);
    EXPECT_EQ(s.eventDetectionEnabled, 0);  // the Solver option comes after the method
    EXPECT_EQ(s.continueSimulation, 1);
    EXPECT_EQ(s.rcondWarningThreshold, 1e-4);
    EXPECT_EQ(s.rcondRankThreshold, -1.0);
    EXPECT_EQ(s.conditionEstimates, 1);  // implied by the enabled threshold
    ASSERT_EQ(s.clockSolverMethods.size(), 1u);
    EXPECT_EQ(s.clockSolverMethods[0], CLOCK_SOLVER_IMPLICIT_TRAPEZOID);

    // Verbosity.
    EXPECT_TRUE(verbosityFromFile);
    EXPECT_EQ(getVerbosity(LOG_EVENT), LOG_VERBOSE);
    EXPECT_EQ(getVerbosity(LOG_GENERAL), LOG_NORMAL);

    // States: value, store bit, useEquation; the inferred partition of v.
    EXPECT_EQ(model.states[0], 1.5);
    EXPECT_EQ(model.statesResultFlags[0], 1 | 0x8);
    EXPECT_EQ(model.statesUseEquation[0], 0);
    EXPECT_EQ(model.states[1], -2.0);
    EXPECT_EQ(model.statesResultFlags[1], 1);
    EXPECT_EQ(model.statesUseEquation[1], 1);
    EXPECT_EQ(model.derivatives[0], 0.25);
    EXPECT_EQ(model.derivativesResultFlags[0], 1 | 0x10);

    // Algebraics, with the input and output copies and the clock.
    EXPECT_EQ(model.algebraics[0], 3.0);
    EXPECT_EQ(model.algebraics[1], 4.0);
    EXPECT_EQ(model.inputs[0], 4.0);
    EXPECT_EQ(model.algebraics[2], 5.0);
    EXPECT_EQ(model.outputs[0], 5.0);
    EXPECT_EQ(model.algebraics[3], 0.0);

    // Parameters of three types and their sensitivity flags.
    EXPECT_EQ(model.parameters[0], 42.0);
    EXPECT_EQ(model.parameters[1], 1.0);
    EXPECT_EQ(model.parameters[2], 2.0);
    EXPECT_EQ(model.parametersResultFlags[0], 4 | 0x8);
    EXPECT_EQ(model.parameterFlags[0], 1);
    EXPECT_EQ(model.parameterFlags[1], 0);
    EXPECT_EQ(model.parameterFlags[2], 1);
    EXPECT_EQ(model.sim.nSensitivityParameters, 2);

    // Strings.
    EXPECT_STREQ(model.stringAlgebraicBuffer, "fish & chips");
    EXPECT_STREQ(model.stringParameterBuffer, "label");
    EXPECT_EQ(model.stringParametersUseEquation[0], 1);

    // A sample of the debug trail and the summary.
    EXPECT_TRUE(
        wasLogged(LOG_DEBUG, "setting x simData->states[0] = 1.5 from \"1.5\" useEquation(false)"));
    EXPECT_TRUE(wasLogged(LOG_DEBUG, "setting u simData->inputVars[0] = 4 from \"4\""));
    EXPECT_TRUE(wasLogged(LOG_DEBUG, "setting maxInternalSteps = 1000"));
    EXPECT_TRUE(wasLogged(LOG_DEBUG, "setting implicit ConditionEstimates enable = true"));
    EXPECT_TRUE(wasLogged(LOG_DEBUG, "setting globalSaveFlags = 00000000000000000000001101010111"));
    EXPECT_TRUE(wasLogged(LOG_DEBUG, "Setting start values for 13 variables"));
    EXPECT_TRUE(wasLogged(LOG_NORMAL, "Simulation settings file: " + fixturePath("complete.sim")));
    EXPECT_TRUE(wasLogged(LOG_VERBOSE, "using stop = 10"));
    EXPECT_TRUE(wasLogged(LOG_DEBUG, "using StoreParameters = 0"));
    EXPECT_TRUE(wasLogged(LOG_DEBUG, "using StoreInDoublePrecision = 0"));
}

TEST_F(SettingsFileApply, MethodChoosesEventDetection) {
    struct Case {
        const char* method;
        std::string solver;  // Solver option values, if any
        int32_t expectedMethod;
        int32_t eventDetection;
        bool warned;
    };
    const Case cases[] = {
        {"Euler", "", INTEGRATION_METHOD_DASSL, 1, true},
        {"rk4", "", INTEGRATION_METHOD_RK4, 0, false},
        {"rk4", value("EventDetection", "true"), INTEGRATION_METHOD_RK4, 1, false},
        {"LSODAR", "", INTEGRATION_METHOD_LSODAR, 1, false},
        {"kinsol", "", INTEGRATION_METHOD_KINSOL, 1, false},
    };
    for (const Case& c : cases) {
        resetSettingsState();
        TestModel fresh;
        fresh.settings.eventDetectionEnabled = 7;
        Doc doc;
        doc.simulation = std::string("method=\"") + c.method +
                         "\" start=\"0\" end=\"1\" outputSteps=\"1\" filePath=\"f\"";
        if (!c.solver.empty()) {
            doc.options = option("Solver", c.solver);
        }
        TempSimFile file(doc.text());
        applySimulationSettings(file.path(), false, &fresh.sim, &fresh.settings,
                                &verbosityFromFile);
        EXPECT_EQ(fresh.settings.method, c.expectedMethod) << c.method;
        EXPECT_EQ(fresh.settings.eventDetectionEnabled, c.eventDetection) << c.method;
        EXPECT_EQ(wasLogged(LOG_WARNING,
                            std::string("Unrecognized solver (using dassl instead): ") + c.method),
                  c.warned)
            << c.method;
    }
}

TEST_F(SettingsFileApply, ExperimentNumbers) {
    Doc doc;
    doc.simulation = "start=\"\" end=\"2x\" outputSteps=\"-1\" stepSize=\" 0.5\" method=\"dassl\" "
                     "filePath=\"f\"";
    apply(doc);
    EXPECT_EQ(bitsOf(model.settings.start), SIGNALLING_NAN_BITS);
    EXPECT_TRUE(wasLogged(LOG_WARNING, "Property 'simulation start' has empty value in .sim file "
                                       "that will be treated as NaN."));
    EXPECT_EQ(bitsOf(model.settings.stop), SIGNALLING_NAN_BITS);
    EXPECT_TRUE(wasLogged(LOG_ERROR, "Property 'simulation end' has malformed float string in .sim "
                                     "file, treating as NaN: 2x"));
    EXPECT_EQ(model.settings.outputSteps, -1.0);
    EXPECT_EQ(model.settings.stepSize, 0.5);
    // Absent attributes leave the defaults.
    EXPECT_EQ(model.settings.tolerance, 1e-6);
    EXPECT_EQ(displayTimeUnit, "");
}

TEST_F(SettingsFileApply, VerbosityLevelsAreStoredDirectly) {
    Doc doc;
    doc.options = option("Verbosity", value("general", "warning") + value("init", "debug") +
                                          value("assert", "error") + value("unknown", "x"));
    apply(doc);
    EXPECT_TRUE(verbosityFromFile);
    // The levels error and warning are stored as they are.
    EXPECT_EQ(getVerbosity(LOG_GENERAL), LOG_WARNING);
    EXPECT_EQ(getVerbosity(LOG_ASSERT), LOG_ERROR);
    EXPECT_EQ(getVerbosity(LOG_INIT), LOG_DEBUG);
    EXPECT_EQ(getVerbosity(LOG_EVENT), LOG_MINIMAL);

    resetSettingsState();
    apply(Doc());
    EXPECT_FALSE(verbosityFromFile);
}

TEST_F(SettingsFileApply, ConditionEstimateThresholds) {
    struct Case {
        std::string values;
        int32_t enabled;
        double rank, warning, error;
    };
    const Case cases[] = {
        // An enabled threshold without its value takes the default.
        {value("EnableRank", "true"), 1, 1e-10, -1.0, -1.0},
        {value("EnableWarning", "1") + value("EnableError", "true"), 1, -1.0, 1e-5, 1e-7},
        // A given threshold is kept when enabled and dropped when disabled.
        {value("RCondErrorThreshold", "1e-3") + value("EnableError", "true"), 1, -1.0, -1.0, 1e-3},
        {value("RCondRankThreshold", "1e-3") + value("EnableRank", "false"), 0, -1.0, -1.0, -1.0},
        // An explicit enable wins over the implied one.
        {value("RCondWarningThreshold", "0.5") + value("enable", "false"), 0, -1.0, 0.5, -1.0},
        {value("enable", "true"), 1, -1.0, -1.0, -1.0},
        // A threshold of 0 or below is off and implies nothing.
        {value("RCondRankThreshold", "0"), 0, 0.0, -1.0, -1.0},
    };
    for (const Case& c : cases) {
        resetSettingsState();
        TestModel fresh;
        Doc doc;
        doc.options = option("ConditionEstimates", c.values);
        TempSimFile file(doc.text());
        applySimulationSettings(file.path(), false, &fresh.sim, &fresh.settings,
                                &verbosityFromFile);
        EXPECT_EQ(fresh.settings.conditionEstimates, c.enabled) << c.values;
        EXPECT_EQ(fresh.settings.rcondRankThreshold, c.rank) << c.values;
        EXPECT_EQ(fresh.settings.rcondWarningThreshold, c.warning) << c.values;
        EXPECT_EQ(fresh.settings.rcondErrorThreshold, c.error) << c.values;
    }
}

TEST_F(SettingsFileApply, OptionNamesAndKeysAreCaseSensitive) {
    Doc doc;
    doc.options = option("solver", value("MaxStepSize", "5")) +
                  option("Solver", value("maxstepsize", "6")) +
                  option("CheckMinMax", value("Enable", "true")) +
                  option("InteractiveCommunication", value("rate", ""));
    apply(doc);
    EXPECT_EQ(model.settings.maxStepSize, 0.0);
    EXPECT_EQ(model.settings.checkMinMax, 0);
    EXPECT_EQ(model.settings.communicationRate, 0.0);
}

TEST_F(SettingsFileApply, OutputSettingsSetAndClearSaveFlags) {
    Doc doc;
    doc.options = option("OutputSettings",
                         value("StoreStates", "false") + value("StoreConstants", "true") +
                             value("StoreClocks", "1") + value("StoreWithTimeDifferences", "TRUE") +
                             value("StoreApplyHideResultTrue", "0"));
    apply(doc);
    EXPECT_EQ(globalSaveFlags, (0x35fu & ~0x1u & ~0x100u) | 0x10u | 0x800u | 0x400u);
    EXPECT_EQ(model.settings.storeInDoublePrecision, 1);
}

TEST_F(SettingsFileApply, EachOutputSettingClearsExactlyItsOwnBit) {
    const struct {
        const char* key;
        uint32_t bit;
    } keys[] = {{"StoreStates", 0x1},
                {"StoreDerivatives", 0x2},
                {"StoreAlgebraics", 0x4},
                {"StoreParameters", 0x8},
                {"StoreConstants", 0x10},
                {"StoreProtected", 0x20},
                {"StoreEventPoints", 0x40},
                {"StoreSimulationLog", 0x80},
                {"StoreApplyHideResultTrue", 0x100},
                {"StoreApplyHideResultFalse", 0x200},
                {"StoreWithTimeDifferences", 0x400},
                {"StoreClocks", 0x800}};
    for (const auto& k : keys) {
        resetSettingsState();
        globalSaveFlags = 0xfff;
        Doc doc;
        doc.options = option("OutputSettings", value(k.key, "false"));
        apply(doc);
        EXPECT_EQ(globalSaveFlags, 0xfffu & ~k.bit) << k.key;
    }
}

TEST_F(SettingsFileApply, MaxNoInternalStepsZeroMeansNoLimit) {
    model.settings.maxInternalSteps = 123;
    Doc doc;
    doc.options = option("Solver", value("MaxNoInternalSteps", "0"));
    apply(doc);
    EXPECT_EQ(model.settings.maxInternalSteps, 0);
}

TEST_F(SettingsFileApply, SimulationLogConsumer) {
    setVerbosity(LOG_DEBUG, LOG_INPUT);
    Doc doc;
    doc.options = option("SimulationLog", value("consumer", "human"));
    apply(doc, /*logFormFromCommandLine=*/true);
    EXPECT_EQ(getLogOutputMode(), LOG_OUTPUT_MACHINE);
    EXPECT_TRUE(wasLogged(LOG_DEBUG, "ignoring option SimulationLog consumer = human in favor of "
                                     "command line argument"));

    apply(doc);
    EXPECT_EQ(getLogOutputMode(), LOG_OUTPUT_HUMAN);
    EXPECT_TRUE(wasLogged(LOG_DEBUG, "setting option SimulationLog consumer = human"));

    doc.options = option("SimulationLog", value("consumer", "robot"));
    apply(doc);
    EXPECT_EQ(getLogOutputMode(), LOG_OUTPUT_HUMAN);
    EXPECT_TRUE(wasLogged(LOG_WARNING, "Ignoring unrecognized SimulationLog consumer: robot"));
}

TEST_F(SettingsFileApply, MinMaxCheckSkipsCalculatedAndEquationValues) {
    Doc doc;
    doc.options = option("CheckMinMax", value("enable", "true"));
    // Both states lie outside [-10, 10] but are not checked.
    doc.variables = variable("name=\"x\" value=\"11\" type=\"Real\" kind=\"STATE\" index=\"0\" "
                             "initType=\"calc\"") +
                    variable("name=\"v\" value=\"-11\" type=\"Real\" kind=\"STATE\" index=\"1\" "
                             "useEquation=\"true\"") +
                    // NaN never fails the test.
                    variable("name=\"a\" value=\"\" type=\"Real\" kind=\"VARIABLE\" index=\"0\"");
    apply(doc);
    EXPECT_EQ(model.states[0], 11.0);
    EXPECT_EQ(model.states[1], -11.0);
    EXPECT_EQ(bitsOf(model.algebraics[0]), SIGNALLING_NAN_BITS);
    EXPECT_TRUE(wasLogged(LOG_WARNING, "Variable a has empty value in .sim file that will be "
                                       "treated as NaN."));
}

TEST_F(SettingsFileApply, LongestStringValueFits) {
    const std::string text(STRING_VARIABLE_SIZE - 1, 'z');
    Doc doc;
    doc.variables =
        variable("name=\"s\" value=\"" + text + "\" type=\"String\" kind=\"PARAM\" index=\"0\"");
    apply(doc);
    EXPECT_EQ(std::string(model.stringParameterBuffer), text);
}

// The processor time of the calling thread, in seconds: what its work took,
// whatever else the machine runs.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

TEST_F(SettingsFileApply, AHugeTokenIsReadInTimeLinearInItsLength) {
    // A 4 MB attribute: fed to the XML parser piecewise, every piece made it
    // scan the unfinished token again (about 25 s); read whole, it takes a
    // small fraction of a second. Counted in processor time, which the
    // machine's load does not stretch.
    Doc doc;
    doc.variables = variable("name=\"x\" value=\"2\" type=\"Real\" kind=\"STATE\" index=\"0\" "
                             "description=\"" +
                             std::string(4u << 20, 'd') + "\"");
    const double started = threadSeconds();
    apply(doc);
    const double took = threadSeconds() - started;
    EXPECT_EQ(model.states[0], 2.0);
    EXPECT_LT(took, 5.0);
}

TEST_F(SettingsFileApply, StoreBitsAreOnlyAdded) {
    Doc doc;
    doc.variables = variable("name=\"x\" value=\"1\" type=\"Real\" kind=\"STATE\" index=\"0\" "
                             "store=\"true\"") +
                    variable("name=\"x\" value=\"1\" type=\"Real\" kind=\"STATE\" index=\"0\" "
                             "store=\"false\"") +
                    variable("name=\"x\" value=\"1\" type=\"Real\" kind=\"STATE\" index=\"0\" "
                             "store=\"other\"");
    apply(doc);
    EXPECT_EQ(model.statesResultFlags[0], 1 | 0x8 | 0x10);
}

TEST_F(SettingsFileApply, CheckFindingsThatAreOnlyWarnings) {
    Doc doc;
    doc.variables = "<variable name=\"x\" value=\"1\" type=\"Real\" kind=\"STATE\" index=\"0\" "
                    "direction=\"BIDIR\"/>\n";
    apply(doc);
    EXPECT_TRUE(wasLogged(LOG_WARNING, "No variable unit."));
    EXPECT_TRUE(wasLogged(LOG_WARNING, "No variable description."));
    EXPECT_EQ(model.states[0], 1.0);
}

// ---------------------------------------------------------------------------
// Files that end the run.
// ---------------------------------------------------------------------------

struct ExitCase {
    const char* what;
    Doc doc;
    int code;
    const char* message;  // regular expression on standard error
};

std::vector<ExitCase> exitCases() {
    std::vector<ExitCase> cases;
    auto add = [&](const char* what, Doc doc, int code, const char* message) {
        cases.push_back({what, doc, code, message});
    };
    Doc d;
    d.modelName = "othermodel";
    add("another model", d, 11, "The simulation settings are not for this simulation\\.");

    d = Doc();
    d.simulation = "start=\"0\"";
    add("missing attributes", d, 11, "No simulation end time\\.");

    d = Doc();
    d.variables = variable("name=\"x\" value=\"1\" type=\"enumeration(a\" kind=\"STATE\" "
                           "index=\"0\"");
    add("malformed type", d, 11, "Malformed variable type\\.");

    d = Doc();
    d.variables = variable("name=\"p\" value=\"1.5\" type=\"Integer\" kind=\"PARAM\" index=\"0\"");
    add("unparsable start value", d, 11,
        "Variable p has malformed value \\(for type Integer\\) in \\.sim file: 1\\.5");

    d = Doc();
    d.simulation = "start=\"0\" end=\"1\" outputSteps=\"100.0\" method=\"dassl\" filePath=\"f\"";
    add("malformed outputSteps", d, 101,
        "Malformed 'outputSteps' integer string in \\.sim file: 100\\.0");

    d = Doc();
    d.options = option("Verbosity", value("general", "loud"));
    add("invalid verbosity", d, 101,
        "Logging verbosity for 'general' has invalid value in \\.sim file, leaving at "
        "\"normal\": loud");

    d = Doc();
    d.variables = variable("name=\"x\" value=\"1\" type=\"Real\" kind=\"STATE\" index=\"2\"");
    add("state index", d, 101, "State variable has invalid index \\(2\\): x");

    d = Doc();
    d.variables = variable("name=\"d\" value=\"1\" type=\"Real\" kind=\"DERIVATIVE\" index=\"-5\"");
    add("derivative index", d, 101, "Derivative variable has invalid index \\(-5\\): d");

    d = Doc();
    d.variables = variable("name=\"a\" value=\"1\" type=\"Real\" kind=\"VARIABLE\" "
                           "index=\"99999999999\"");
    add("huge index", d, 101, "Algebraic variable has invalid index \\(2147483647\\): a");

    // 2^32 would wrap to index 0 in 32 bits.
    d = Doc();
    d.variables = variable("name=\"x\" value=\"1\" type=\"Real\" kind=\"STATE\" "
                           "index=\"4294967296\"");
    add("index wrapping to 0", d, 101, "State variable has invalid index \\(2147483647\\): x");

    d = Doc();
    d.variables = variable("name=\"p\" value=\"1\" type=\"Real\" kind=\"PARAM\" index=\"3\"");
    add("parameter index", d, 101, "Parameter variable has invalid index \\(3\\): p");

    d = Doc();
    d.variables = variable("name=\"s\" value=\"t\" type=\"String\" kind=\"VARIABLE\" index=\"1\"");
    add("string algebraic index", d, 101, "Algebraic string variable has invalid index \\(1\\): s");

    d = Doc();
    d.variables = variable("name=\"s\" value=\"t\" type=\"String\" kind=\"PARAM\" index=\"1\"");
    add("string parameter index", d, 101, "String parameter variable has invalid index \\(1\\): s");

    d = Doc();
    d.variables = variable("name=\"w\" value=\"1\" type=\"Real\" kind=\"VARIABLE\" index=\"0\" "
                           "direction=\"INPUT\"");
    add("unknown input", d, 101, "Unrecognized input variable: w");

    d = Doc();
    d.variables = variable("name=\"w\" value=\"1\" type=\"Real\" kind=\"VARIABLE\" index=\"0\" "
                           "direction=\"OUTPUT\"");
    add("unknown output", d, 101, "Unrecognized output variable: w");

    d = Doc();
    d.variables = variable("name=\"s\" value=\"" + std::string(STRING_VARIABLE_SIZE, 'z') +
                           "\" type=\"String\" kind=\"PARAM\" index=\"0\"");
    add("overlong string parameter", d, 101,
        "String parameter value exceeds maximum string length \\(3000\\): zzz");

    d = Doc();
    d.variables = variable("name=\"s\" value=\"" + std::string(STRING_VARIABLE_SIZE, 'z') +
                           "\" type=\"String\" kind=\"VARIABLE\" index=\"0\"");
    add("overlong string algebraic", d, 101,
        "Algebraic string parameter value exceeds maximum string length \\(3000\\): zzz");

    d = Doc();
    d.variables = variable("name=\"k\" value=\"1\" type=\"Real\" kind=\"CONSTANT\" index=\"0\"");
    add("constant without partition", d, 101,
        "Unexpected variable with CONSTANT kind in \\.sim file: k(.|\n)*Variable has undefined "
        "storage: k");

    d = Doc();
    d.options = option("CheckMinMax", value("enable", "true"));
    d.variables = variable("name=\"x\" value=\"12.5\" type=\"Real\" kind=\"STATE\" index=\"0\"") +
                  // Applied after the violation, before the exit.
                  variable("name=\"v\" value=\"3\" type=\"Real\" kind=\"STATE\" index=\"1\"");
    add("start value outside min and max", d, 31,
        "The start value of variable x = 12\\.5 is outside the region \\[-10, 10\\] defined by "
        "its 'min' and 'max' attributes\\.(.|\n)*setting v simData->states\\[1\\] = 3");

    d = Doc();
    d.variables = "<clock name=\"c9\"><method name=\"implicit-euler\" id=\"1\"/></clock>\n";
    add("clock id", d, 101, "Clock has invalid synchronous solver id \\(1\\): c9");

    d = Doc();
    d.variables = "<clock name=\"c0\"/>\n";
    add("clock without method", d, 101,
        "Unrecognized synchronous solver setting: , using explicit-euler\\.(.|\n)*"
        "Clock has invalid synchronous solver id \\(-1\\): c0");
    return cases;
}

TEST_F(SettingsFileApply, UnusableFilesEndTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const ExitCase& c : exitCases()) {
        SCOPED_TRACE(c.what);
        TempSimFile file(c.doc.text());
        EXPECT_EXIT(
            {
                setVerbosity(LOG_DEBUG, LOG_INPUT);
                applySimulationSettings(file.path(), false, &model.sim, &model.settings,
                                        &verbosityFromFile);
                std::exit(0);
            },
            testing::ExitedWithCode(c.code), c.message);
    }
}

TEST_F(SettingsFileApply, UnreadableOrMalformedFilesEndTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(applySimulationSettings("/nonexistent/dir/x.sim", false, &model.sim,
                                        &model.settings, &verbosityFromFile),
                testing::ExitedWithCode(103),
                "Could not open \\.sim file: /nonexistent/dir/x\\.sim(.|\n)*Please specify \\.sim "
                "file by using -f <simfile>\\.");
    // A directory would open but not read: it is refused before the open.
    EXPECT_EXIT(
        applySimulationSettings("/tmp", false, &model.sim, &model.settings, &verbosityFromFile),
        testing::ExitedWithCode(103), "Settings file is not a regular file: /tmp");

    TempSimFile broken("<simulation><model name=\"testmodel\"></simulation>");
    EXPECT_EXIT(applySimulationSettings(broken.path(), false, &model.sim, &model.settings,
                                        &verbosityFromFile),
                testing::ExitedWithCode(11),
                "Error when parsing \\.sim file\\.  Enable verbose logging of 'Settings' for more "
                "details\\.");
    // With verbose input logging the reader explains the error.
    EXPECT_EXIT(
        {
            setVerbosity(LOG_VERBOSE, LOG_INPUT);
            applySimulationSettings(broken.path(), false, &model.sim, &model.settings,
                                    &verbosityFromFile);
        },
        testing::ExitedWithCode(11),
        "Parse error at line 1:\nmismatched tag(.|\n)*Error when parsing \\.sim file: /tmp/");

    TempSimFile empty("");
    EXPECT_EXIT(applySimulationSettings(empty.path(), false, &model.sim, &model.settings,
                                        &verbosityFromFile),
                testing::ExitedWithCode(11), "Error when parsing \\.sim file\\.");

    TempSimFile noModel("<simulation start=\"0\" end=\"1\" outputSteps=\"1\" method=\"dassl\" "
                        "filePath=\"f\"/>");
    EXPECT_EXIT(applySimulationSettings(noModel.path(), false, &model.sim, &model.settings,
                                        &verbosityFromFile),
                testing::ExitedWithCode(11), "No model name\\.");
}

// A settings file that grows while it is read must not be read without end
// (gigabytes within seconds): /proc/self/pagemap says it holds nothing and
// reads on for hundreds of gigabytes. It is refused one byte beyond the
// limit.
TEST_F(SettingsFileApply, AFileThatGrowsWhileItIsReadIsRefusedAtTheLimit) {
    if (access("/proc/self/pagemap", R_OK) != 0) GTEST_SKIP() << "no /proc/self/pagemap";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            limitAddressSpaceTo2GiB();
            applySimulationSettings("/proc/self/pagemap", false, &model.sim, &model.settings,
                                    &verbosityFromFile);
            std::exit(0);
        },
        testing::ExitedWithCode(11),
        "Settings file /proc/self/pagemap holds 16777217 bytes, more than the 16777216 bytes a "
        "settings file may hold\\.");
}

// A file whose read fails (address 0 of /proc/self/mem is not mapped) ends
// the run with 103.
TEST_F(SettingsFileApply, AFileWhoseReadFailsEndsTheRun) {
    if (access("/proc/self/mem", R_OK) != 0) GTEST_SKIP() << "no /proc/self/mem";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(applySimulationSettings("/proc/self/mem", false, &model.sim, &model.settings,
                                        &verbosityFromFile),
                testing::ExitedWithCode(103), "Error when reading \\.sim file: /proc/self/mem");
}

// ---------------------------------------------------------------------------
// Option values: each numeric key takes its range; a value that is no number
// or lies outside ends the run before it starts, naming option, key and value.
// ---------------------------------------------------------------------------

struct NumericKey {
    const char* option;
    const char* key;
    double (*get)(const SimulationSettings&);
};

struct ValueCase {
    NumericKey key;
    const char* text;
    int code;         // 0: taken
    const char* why;  // what the message says of a refused value
};

// `text` with the characters that a regular expression gives a meaning
// escaped.
std::string literal(const std::string& text) {
    std::string pattern;
    for (char c : text) {
        if (std::strchr("\\.^$|()[]{}*+?", c) != nullptr) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

std::vector<ValueCase> valueCases() {
    const NumericKey maxStep{"Solver", "MaxStepSize",
                             [](const SimulationSettings& s) { return s.maxStepSize; }};
    const NumericKey hysteresis{"Solver", "EventHysteresisEpsilon", [](const SimulationSettings& s) {
                                    return s.eventHysteresisEpsilon;
                                }};
    const NumericKey nonlinear{
        "Solver", "NonLinearSolverTolerance",
        [](const SimulationSettings& s) { return s.nonLinearSolverTolerance; }};
    const NumericKey internalSteps{"Solver", "MaxNoInternalSteps", [](const SimulationSettings& s) {
                                       return static_cast<double>(s.maxInternalSteps);
                                   }};
    const NumericKey scale{"SyncWithRealTime", "scale",
                           [](const SimulationSettings& s) { return s.syncWithRealTimeScale; }};
    const NumericKey rate{"InteractiveCommunication", "rate",
                          [](const SimulationSettings& s) { return s.communicationRate; }};
    const NumericKey limit{"StopAtMaxNoOutputPoints", "limit", [](const SimulationSettings& s) {
                               return static_cast<double>(s.stopAtMaxNoOutputPoints);
                           }};
    const NumericKey rank{"ConditionEstimates", "RCondRankThreshold",
                          [](const SimulationSettings& s) { return s.rcondRankThreshold; }};
    const NumericKey warning{"ConditionEstimates", "RCondWarningThreshold",
                             [](const SimulationSettings& s) { return s.rcondWarningThreshold; }};
    const NumericKey error{"ConditionEstimates", "RCondErrorThreshold",
                           [](const SimulationSettings& s) { return s.rcondErrorThreshold; }};

    const char* noNumber = "is no number";
    const char* noInteger = "is no integer";
    const char* outside = "is out of range";
    std::vector<ValueCase> cases;
    // Text, empty, NaN and values beyond a double are no value of any key.
    for (const NumericKey& k :
         {maxStep, hysteresis, nonlinear, scale, rate, rank, warning, error}) {
        const int code = k.key == maxStep.key ? 11 : 12;
        for (const char* text : {"abc", "1e-8x", "nan", "NaN"})
            cases.push_back({k, text, code, noNumber});
        for (const char* text : {"1e400", "-1e400", "inf"}) cases.push_back({k, text, code, outside});
        // An empty rate is no rate given.
        if (k.key == rate.key)
            cases.push_back({k, "", 0, nullptr});
        else
            cases.push_back({k, "", code, noNumber});
    }
    for (const NumericKey& k : {internalSteps, limit}) {
        const int code = k.key == internalSteps.key ? 11 : 12;
        for (const char* text : {"abc", "", "nan", "1e3", "12.5", "12a"})
            cases.push_back({k, text, code, noInteger});
        cases.push_back({k, "99999999999999999999", code, outside});
        cases.push_back({k, "0", 0, nullptr});
    }
    // Negative, zero and huge values by the range of each key.
    const ValueCase ranged[] = {
        {maxStep, "-1", 11, outside},       {maxStep, "0", 0, nullptr},
        {maxStep, "1e300", 0, nullptr},     {maxStep, "0.005", 0, nullptr},
        {hysteresis, "-1e-10", 12, outside}, {hysteresis, "0", 12, outside},
        {hysteresis, "1e300", 0, nullptr},  {hysteresis, "1e-12", 0, nullptr},
        {nonlinear, "-1", 12, outside},     {nonlinear, "0", 12, outside},
        {nonlinear, "1", 12, outside},      {nonlinear, "1e300", 12, outside},
        {nonlinear, "1e-400", 12, outside}, {nonlinear, "1e-10", 0, nullptr},
        {internalSteps, "-1", 11, outside}, {internalSteps, "1e300", 11, noInteger},
        {internalSteps, "9223372036854775807", 0, nullptr},
        {scale, "-1", 12, outside},         {scale, "0", 12, outside},
        {scale, "1e300", 0, nullptr},       {scale, "2", 0, nullptr},
        {rate, "-1", 12, outside},          {rate, "0", 0, nullptr},
        {rate, "1e300", 0, nullptr},        {limit, "-1", 0, nullptr},
        {limit, "2147483648", 12, outside}, {limit, "-2147483649", 12, outside},
        {limit, "1e300", 12, noInteger},    {limit, "500", 0, nullptr},
    };
    cases.insert(cases.end(), std::begin(ranged), std::end(ranged));
    for (const NumericKey& k : {rank, warning, error}) {
        cases.push_back({k, "2", 12, outside});
        cases.push_back({k, "1e300", 12, outside});
        // 0 or less is off.
        for (const char* text : {"-1", "0", "1", "1e-6"}) cases.push_back({k, text, 0, nullptr});
    }
    return cases;
}

TEST_F(SettingsFileApply, OptionValuesOutsideTheirRangeEndTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const ValueCase& c : valueCases()) {
        const std::string what = std::string(c.key.option) + " " + c.key.key + " = \"" + c.text +
                                 "\"";
        SCOPED_TRACE(what);
        Doc doc;
        doc.options = option(c.key.option, value(c.key.key, c.text));
        if (c.code == 0) {
            resetSettingsState();
            TestModel fresh;
            TempSimFile file(doc.text());
            applySimulationSettings(file.path(), false, &fresh.sim, &fresh.settings,
                                    &verbosityFromFile);
            for (const LoggedMessage& m : loggedMessages())
                EXPECT_GT(m.level, LOG_WARNING) << m.text;
            if (c.text[0] != '\0') {
                EXPECT_EQ(c.key.get(fresh.settings), std::strtod(c.text, nullptr));
            }
            continue;
        }
        TempSimFile file(doc.text());
        const std::string message = "Option " + std::string(c.key.option) + ": " + c.key.key +
                                    " = \"" + c.text + "\" " + c.why + "; it takes ";
        EXPECT_EXIT(
            {
                applySimulationSettings(file.path(), false, &model.sim, &model.settings,
                                        &verbosityFromFile);
                std::exit(0);
            },
            testing::ExitedWithCode(c.code), "\\[error\\] " + literal(message));
    }
}

// The message states what the key takes.
TEST_F(SettingsFileApply, ARefusedValueNamesTheRangeOfItsKey) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Doc doc;
    doc.options = option("Solver", value("NonLinearSolverTolerance", "-1"));
    TempSimFile file(doc.text());
    EXPECT_EXIT(
        {
            applySimulationSettings(file.path(), false, &model.sim, &model.settings,
                                    &verbosityFromFile);
            std::exit(0);
        },
        testing::ExitedWithCode(12),
        literal("Option Solver: NonLinearSolverTolerance = \"-1\" is out of range; it takes a "
                "number above 0 and below 1."));
}

// The warnings of reading a file with the method, tolerance and nonlinear
// solver tolerance given (nullptr: the default 1e-8), for a run that
// follows its method or, with `linearization`, linearises (-i).
std::vector<std::string> warningsOfReading(const char* method, const char* tolerance,
                                           const char* nonlinear, bool linearization = false) {
    resetSettingsState();
    TestModel fresh;
    fresh.settings.linearization = linearization;
    Doc doc;
    doc.simulation = std::string("version=\"1.0\" start=\"0\" end=\"1\" stepSize=\"0.1\" "
                                 "outputSteps=\"10\" tolerance=\"") +
                     tolerance + "\" method=\"" + method + "\" filePath=\"m.mo\"";
    if (nonlinear) doc.options = option("Solver", value("NonLinearSolverTolerance", nonlinear));
    TempSimFile file(doc.text());
    bool verbosityFromFile = false;
    applySimulationSettings(file.path(), false, &fresh.sim, &fresh.settings, &verbosityFromFile);
    std::vector<std::string> warnings;
    for (const LoggedMessage& m : loggedMessages())
        if (m.level <= LOG_WARNING) warnings.push_back(m.text);
    return warnings;
}

// A nonlinear solver tolerance that the solves cannot work with is warned of
// when the file is read, with the value to set. Measured with the 14-bus
// model's two programs to 10 s (DASSL, CVODES and LSODAR at the tolerances
// 1e-6, 1e-8 and 1e-10; RK4, Heun and explicit Euler at steps of 0.25 ms to
// 20 ms; the steady state and the linearisation): from 1e-13 to 1e-9 every run
// ended as at 1e-8; at 5e-14 LSODAR and CVODES at the tolerance 1e-10 ended
// with 40 (at 0.35 to 2.4 s), at 1e-14 every run of gridsim-base with 40 at
// t = 0, at 1e-16 every run. The fixed-step methods ran to 10 s in all 72 runs
// at each value from 1e-6 to 5e-5 (to 3 s at 0.25 ms; within 1.5e-6 pu of the
// runs at 1e-8 in bus voltages); at 1e-4, 24 of them ended with 40 at the
// fault (RK4 at steps of 0.75 to 4 ms, Heun at 0.5 to 1.5 ms). On the coarse
// side of DASSL, CVODES and LSODAR at the default tolerance, 1e-5 made DASSL's
// run take 8 to 26 times its evaluations and LSODAR's 8 to 12 times, 1e-4 put
// CVODES 7e-3 pu off, and from 1e-3 on runs failed (CVODES with 100 at 1.34 s,
// DASSL at 1e-2 with 40 at 1.40 s). The steady state without the three-phase
// load (tolerances 3e-4 to 1e-3) lay within 8.2e-8 pu of the one at 1e-8 up
// to 0.75 and ended with 100 from 0.8 on (gridsim; gridsim-base ran to 0.99,
// but with its load at 1e-3 ended with 100 at 0.99). The linearisation (-i)
// ends with 0 at every value up to 0.9, whatever the method, but its state
// matrix lay within 2e-5 of each row's largest entry of the one at 1e-12 only
// up to 1e5 times its difference step, the tolerance (0.15 at the default
// 1e-6); from 1.6e5 times it on entries moved by 4 % of that and more, many
// to 0.
TEST_F(SettingsFileApply, ANonlinearToleranceTheSolvesCannotWorkWithIsWarnedOf) {
    const char* fine = "Set the Solver option NonLinearSolverTolerance to 1e-12 or more.";
    const char* fixedStep = "Set the Solver option NonLinearSolverTolerance to 1e-05 or less.";
    const struct Case {
        const char* method;
        const char* tolerance;
        const char* nonlinear;  // nullptr: the default 1e-8
        const char* start;      // the warning's start; nullptr: no warning
        const char* advice;     // what the warning says to set
        bool linearization = false;  // -i
    } cases[] = {
        // The defaults, and values down to the finest, with every method.
        {"dassl", "1e-6", nullptr, nullptr, nullptr},
        {"cvodes", "1e-6", nullptr, nullptr, nullptr},
        {"lsodar", "1e-6", nullptr, nullptr, nullptr},
        {"rk4", "1e-6", nullptr, nullptr, nullptr},
        {"heuns-method", "1e-6", nullptr, nullptr, nullptr},
        {"explicit-euler", "1e-6", nullptr, nullptr, nullptr},
        {"kinsol", "1e-6", nullptr, nullptr, nullptr},
        {"lsodar", "1e-6", "1e-11", nullptr, nullptr},
        {"dassl", "1e-10", "1e-12", nullptr, nullptr},
        {"rk4", "1e-6", "1e-12", nullptr, nullptr},
        {"kinsol", "1e-4", "1e-12", nullptr, nullptr},
        // Finer than the solves reach, with any method and tolerance.
        {"dassl", "1e-6", "9e-13", "The nonlinear solver tolerance 9e-13 is finer than", fine},
        {"cvodes", "1e-10", "5e-14", "The nonlinear solver tolerance 5e-14 is finer", fine},
        {"lsodar", "1e-8", "1e-16", "The nonlinear solver tolerance 1e-16 is finer", fine},
        {"rk4", "1e-6", "1e-13", "The nonlinear solver tolerance 1e-13 is finer", fine},
        {"heuns-method", "1e-6", "1e-14", "The nonlinear solver tolerance 1e-14 is finer", fine},
        {"explicit-euler", "1e-6", "3e-13", "The nonlinear solver tolerance 3e-13 is finer", fine},
        {"kinsol", "1e-4", "1e-16", "The nonlinear solver tolerance 1e-16 is finer", fine},
        // Coarser than a fixed-step method works with, whatever the tolerance.
        {"rk4", "1e-6", "1e-4", "The nonlinear solver tolerance 0.0001 is coarser than rk4 can",
         fixedStep},
        {"heuns-method", "1e-6", "5e-5", "The nonlinear solver tolerance 5e-05 is coarser than",
         fixedStep},
        {"explicit-euler", "1e-12", "2e-5", "The nonlinear solver tolerance 2e-05 is coarser",
         fixedStep},
        {"rk4", "1e-6", "1e-5", nullptr, nullptr},
        {"heuns-method", "1e-6", "3e-6", nullptr, nullptr},
        {"explicit-euler", "1e-12", nullptr, nullptr, nullptr},
        // Coarser than an integrator that follows its tolerance works with.
        {"dassl", "1e-6", "1e-4",
         "The nonlinear solver tolerance 0.0001 is coarser than dassl can work with at its "
         "tolerance 1e-06",
         "Set the Solver option NonLinearSolverTolerance to 3e-06 or less (at most 3e-06 and at "
         "most 1000 times the tolerance)."},
        {"lsodar", "1e-10", "2e-7",
         "The nonlinear solver tolerance 2e-07 is coarser than lsodar can work with at its "
         "tolerance 1e-10",
         "to 1e-07 or less"},
        {"cvodes", "1e-12", nullptr,
         "The nonlinear solver tolerance 1e-08 (the default) is coarser than cvodes can work with "
         "at its tolerance 1e-12",
         "to 1e-09 or less"},
        {"dassl", "1e-6", "3e-6", nullptr, nullptr},
        {"lsodar", "1e-4", "3e-6", nullptr, nullptr},
        // So fine a tolerance that 1000 times it lies below the finest value:
        // the advice stops there, and that value is not warned of.
        {"dassl", "1e-16", "1e-11", "The nonlinear solver tolerance 1e-11 is coarser than dassl",
         "to 1e-12 or less (at most 3e-06 and at most 1000 times the tolerance, but not below "
         "1e-12, the finest the solves reach)."},
        {"dassl", "1e-16", "1e-12", nullptr, nullptr},
        // The steady state follows no integrator, whatever its tolerance.
        {"kinsol", "1e-4", "1e-4", nullptr, nullptr},
        {"kinsol", "1e-4", "0.05", nullptr, nullptr},
        {"kinsol", "1e-4", "0.1", "The nonlinear solver tolerance 0.1 is coarser than kinsol can",
         "Set the Solver option NonLinearSolverTolerance to 0.05 or less."},
        {"kinsol", "1e-2", "0.9", "The nonlinear solver tolerance 0.9 is coarser than kinsol can",
         "to 0.05 or less."},
        // The linearisation integrates nothing, whatever the method: its
        // coarse side follows its difference step, the tolerance.
        {"dassl", "1e-6", "1e-4", nullptr, nullptr, true},
        {"rk4", "1e-6", "1e-4", nullptr, nullptr, true},
        {"dassl", "1e-6", "1e-2", nullptr, nullptr, true},
        {"kinsol", "1e-4", "0.9", nullptr, nullptr, true},
        {"dassl", "1e-6", "0.5",
         "The nonlinear solver tolerance 0.5 is coarser than the linearisation can work with at "
         "its tolerance 1e-06",
         "Set the Solver option NonLinearSolverTolerance to 0.01 or less (at most 10000 times the "
         "tolerance).",
         true},
        {"rk4", "1e-8", "1e-3",
         "The nonlinear solver tolerance 0.001 is coarser than the linearisation can work with at "
         "its tolerance 1e-08",
         "to 0.0001 or less", true},
        {"dassl", "1e-17", "2e-12", "The nonlinear solver tolerance 2e-12 is coarser than the",
         "to 1e-12 or less (at most 10000 times the tolerance, but not below 1e-12, the finest "
         "the solves reach).",
         true},
        // Its fine side is that of every run.
        {"dassl", "1e-6", "1e-13", "The nonlinear solver tolerance 1e-13 is finer", fine, true},
        {"dassl", "1e-6", "1e-12", nullptr, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.linearization ? "-i " : "") + c.method + " " + c.tolerance +
                     " " + (c.nonlinear ? c.nonlinear : "default"));
        const std::vector<std::string> warnings =
            warningsOfReading(c.method, c.tolerance, c.nonlinear, c.linearization);
        if (c.start == nullptr) {
            EXPECT_TRUE(warnings.empty()) << warnings.front();
            continue;
        }
        if (warnings.size() != 1u) {
            ADD_FAILURE() << warnings.size() << " warnings";
            continue;
        }
        EXPECT_EQ(warnings[0].rfind(c.start, 0), 0u) << warnings[0];
        EXPECT_NE(warnings[0].find(c.advice), std::string::npos) << warnings[0];
    }
}

// The whole warning of each kind: what the value does and what to set.
TEST_F(SettingsFileApply, ANonlinearToleranceWarningSaysWhatItDoesAndWhatToSet) {
    const struct Case {
        const char* method;
        const char* nonlinear;
        const char* warning;
        bool linearization = false;  // -i
    } cases[] = {
        {"dassl", "1e-5",
         "The nonlinear solver tolerance 1e-05 is coarser than dassl can work with at its "
         "tolerance 1e-06: the model's nonlinear systems are then solved too inexactly for the "
         "integrator's steps, so that the run takes many times its model evaluations or fails. "
         "Set the Solver option NonLinearSolverTolerance to 3e-06 or less (at most 3e-06 and at "
         "most 1000 times the tolerance)."},
        {"rk4", "1e-4",
         "The nonlinear solver tolerance 0.0001 is coarser than rk4 can work with: its steps take "
         "the model's nonlinear systems as solved, and solved this inexactly where the network "
         "is ill-conditioned (at a fault) a step can land where its equations have no solution, "
         "so that the run fails. Set the Solver option NonLinearSolverTolerance to 1e-05 or "
         "less."},
        {"cvodes", "1e-13",
         "The nonlinear solver tolerance 1e-13 is finer than the solves of the model's nonlinear "
         "systems can reach in double precision: rounding alone moves their solutions by more "
         "than that from one solve to the next, so that the solves give up and the run fails. "
         "Set the Solver option NonLinearSolverTolerance to 1e-12 or more."},
        {"kinsol", "0.9",
         "The nonlinear solver tolerance 0.9 is coarser than kinsol can work with: the "
         "initialisation its solve starts from then accepts the model's nonlinear systems far "
         "from their solution, and the solve stops short of the steady state, so that the run "
         "fails. Set the Solver option NonLinearSolverTolerance to 0.05 or less."},
        {"dassl", "0.5",
         "The nonlinear solver tolerance 0.5 is coarser than the linearisation can work with at "
         "its tolerance 1e-06: it forms the state matrix by differences over steps of the "
         "tolerance, and with the model's nonlinear systems solved this inexactly entries of the "
         "matrix are off by percents of their row or come out 0. Set the Solver option "
         "NonLinearSolverTolerance to 0.01 or less (at most 10000 times the tolerance).",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.linearization ? "-i " : "") + c.method + " " + c.nonlinear);
        EXPECT_EQ(warningsOfReading(c.method, "1e-6", c.nonlinear, c.linearization),
                  std::vector<std::string>{c.warning});
    }
}

// A run whose solves fail while its nonlinear solver tolerance lies beyond
// the workable ones says, after the failure's message, which way to move it;
// a workable value and other endings get no such line.
TEST_F(SettingsFileApply, AFailedSolveSaysWhichWayToMoveAnUnworkableNonlinearTolerance) {
    const struct Case {
        const char* method;
        double nonlinear;
        int code;
        const char* line;  // nullptr: none
    } cases[] = {
        {"rk4", 1e-4, 40,
         "The nonlinear solver tolerance 0.0001 is coarser than rk4 can work with, and the failure "
         "above may come from it: lower the Solver option NonLinearSolverTolerance to 1e-05 or "
         "less, rather than increase it."},
        {"dassl", 1e-4, 40,
         "The nonlinear solver tolerance 0.0001 is coarser than dassl can work with at its "
         "tolerance 1e-06, and the failure above may come from it: lower the Solver option "
         "NonLinearSolverTolerance to 3e-06 or less, rather than increase it."},
        {"cvodes", 1e-13, 100,
         "The nonlinear solver tolerance 1e-13 is finer than the solves can reach in double "
         "precision, and the failure above may come from it: raise the Solver option "
         "NonLinearSolverTolerance to 1e-12 or more."},
        {"lsodar", 1e-16, 45, "The nonlinear solver tolerance 1e-16 is finer"},
        {"kinsol", 1e-16, 41, "The nonlinear solver tolerance 1e-16 is finer"},
        {"kinsol", 0.9, 100,
         "The nonlinear solver tolerance 0.9 is coarser than kinsol can work with, and the "
         "failure above may come from it: lower the Solver option NonLinearSolverTolerance to "
         "0.05 or less, rather than increase it."},
        // A workable value; endings that are no failure of a solve.
        {"dassl", 1e-8, 40, nullptr},
        {"rk4", 1e-5, 40, nullptr},
        {"lsodar", 1e-12, 40, nullptr},
        {"kinsol", 0.05, 100, nullptr},
        {"rk4", 1e-4, 0, nullptr},
        {"rk4", 1e-4, 22, nullptr},
        {"dassl", 1e-16, 30, nullptr},
        {"dassl", 1e-16, 31, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.nonlinear) + " " +
                     std::to_string(c.code));
        loggedMessages().clear();
        SimulationSettings settings;
        ASSERT_TRUE(parseIntegrationMethod(c.method, &settings));
        settings.nonLinearSolverTolerance = c.nonlinear;
        adviseOnNonlinearTolerance(&model.sink, settings, c.code, 1.0);
        if (c.line == nullptr) {
            EXPECT_TRUE(loggedMessages().empty()) << loggedMessages().front().text;
            continue;
        }
        if (loggedMessages().size() != 1u) {
            ADD_FAILURE() << loggedMessages().size() << " messages";
            continue;
        }
        EXPECT_EQ(loggedMessages()[0].level, LOG_WARNING);
        EXPECT_EQ(loggedMessages()[0].text.rfind(c.line, 0), 0u) << loggedMessages()[0].text;
    }
}

TEST_F(SettingsFileApply, UnknownKeysOfKnownOptionsAreNamedWithTheKnownOnes) {
    Doc doc;
    doc.options = option("Verbosity", value("NONLIN_SYS", "debug") + value("init", "verbose")) +
                  option("Solver", value("maxstepsize", "6") + value("MaxStepSize", "0.5")) +
                  option("StopAtSteadyState", value("Enable", "true")) +
                  // An option of another name is ignored without a message.
                  option("solver", value("MaxStepSize", "7"));
    apply(doc);
    EXPECT_TRUE(wasLogged(
        LOG_WARNING,
        "Unknown key \"NONLIN_SYS\" of option Verbosity is ignored; the option's keys are: "
        "general, event, linear-system, nonlinear-system, init, input, communication, "
        "dynamic-state-selection, ModelicaMessage, FMU-wrapper, terminate, assert"));
    EXPECT_TRUE(wasLogged(LOG_WARNING,
                          "Unknown key \"maxstepsize\" of option Solver is ignored; the option's "
                          "keys are: MaxStepSize, EventHysteresisEpsilon, "
                          "NonLinearSolverTolerance, MaxNoInternalSteps, EventDetection"));
    EXPECT_TRUE(wasLogged(LOG_WARNING,
                          "Unknown key \"Enable\" of option StopAtSteadyState is ignored; the "
                          "option's keys are: enable"));
    int warnings = 0;
    for (const LoggedMessage& m : loggedMessages()) warnings += m.level <= LOG_WARNING;
    EXPECT_EQ(warnings, 3);
    EXPECT_EQ(getVerbosity(LOG_NONLINEAR_SYSTEM), LOG_MINIMAL);
    EXPECT_EQ(getVerbosity(LOG_INIT), LOG_VERBOSE);
    EXPECT_EQ(model.settings.maxStepSize, 0.5);
    EXPECT_EQ(model.settings.stopAtSteadyState, 0);
}

TEST(SettingsFileHelpers, SmallFunctions) {
    EXPECT_STREQ(booleanText(true), "true");
    EXPECT_STREQ(booleanText(false), "false");
    const char* names[] = {"a", "b", "a"};
    EXPECT_EQ(findVariableName("a", names, 3), 0);
    EXPECT_EQ(findVariableName("b", names, 3), 1);
    EXPECT_EQ(findVariableName("b", names, 1), -1);
    EXPECT_EQ(findVariableName("A", names, 3), -1);
    EXPECT_EQ(findVariableName("a", nullptr, 0), -1);

    globalSaveFlags = 0;
    applySaveFlag("true", 0x4);
    applySaveFlag(nullptr, 0x1);
    EXPECT_EQ(globalSaveFlags, 0x4u);
    applySaveFlag("0", 0x4);
    EXPECT_EQ(globalSaveFlags, 0u);
    globalSaveFlags = 0x35f;
}

}  // namespace
