// The program of the test's variant as a process: its usage, a run with its
// default settings file, the result file header that such a run writes, and
// the default settings file itself.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "runtime/files/SettingsApply.h"
#include "runtime/files/SimulationSettings.h"
#include "tests/ieee14/support/ModelFixture.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace ieee14;

const std::string programDirectory = GRIDSIM_BINARY_DIR "/model/ieee14";
const std::string program = programDirectory + "/" + kVariantName;
const std::string settingsFile = program + ".sim";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct Column {
    int matrix;
    int column;  // negative: negated
};

// The names of a result file in file order with their dataInfo.
std::vector<std::pair<std::string, Column>> resultNames(const std::string& file) {
    int status = -1;
    const std::string text = commandOutput("/usr/bin/python3 " GRIDSIM_SOURCE_DIR
                                           "/tests/ieee14/setup/result_names.py " +
                                               file + " 2>&1",
                                           &status);
    EXPECT_EQ(status, 0) << text;
    std::vector<std::pair<std::string, Column>> names;
    std::istringstream lines(text);
    std::string name;
    Column c{};
    while (lines >> name >> c.matrix >> c.column) names.emplace_back(name, c);
    return names;
}

class ProgramTest : public ModelFixture {
protected:
    void SetUp() override {
        ModelFixture::SetUp();
        char pattern[] = "/tmp/ieee14_program_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    void TearDown() override {
        int status = -1;
        commandOutput("rm -rf '" + directory + "'", &status);
        ModelFixture::TearDown();
    }

    // The default settings file with an Options element before its end and
    // the stop time at the start time: the run initialises the model, writes
    // the initial point and ends (the process tests of the simulation itself
    // run it further).
    std::string settingsWith(const std::string& options) {
        std::ifstream in(settingsFile);
        std::stringstream text;
        text << in.rdbuf();
        std::string content = text.str();
        const size_t stop = content.find(" end=\"10\" ");
        EXPECT_NE(stop, std::string::npos);
        content.replace(stop, 10, " end=\"0\" ");
        const size_t end = content.rfind("</simulation>");
        EXPECT_NE(end, std::string::npos);
        content.insert(end, options);
        const std::string path = directory + "/settings.sim";
        std::ofstream(path) << content;
        return path;
    }

    std::string directory;
};

TEST_F(ProgramTest, PrintsItsUsage) {
    const ChildRun r = runChild(program, {"-?"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Usage: ")) << r.out;
}

// A run with the default settings, stopped at its start: it initialises the
// model, ends with 0 and writes the result file's header and initial point.
TEST_F(ProgramTest, ARunInitialisesAndWritesItsHeader) {
    const std::string result = directory + "/default.mat";
    const ChildRun r = runChild(program, {"-f", settingsWith(""), "-r", result});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Initialization finished.")) << r.out;
    EXPECT_TRUE(contains(r.out, "Simulation stopped.")) << r.out;

    std::map<std::string, Column> stored;
    for (const auto& [name, column] : resultNames(result)) stored[name] = column;
    EXPECT_EQ(stored.count("Time"), 1u);
    EXPECT_EQ(stored.count("BUS4_24e2.p.vr"), 1u);
    EXPECT_EQ(stored.count("line_3Ph1.Ain.ir"), 1u);
    EXPECT_EQ(stored.count("gen1_1_25d4.machine.H"), 1u);
    // Protected and hidden variables are left out by default.
    EXPECT_EQ(stored.count("gen1_1_25d4.pss.Leadlag1.TF.x_scaled[1]"), 0u);
    EXPECT_EQ(stored.count("line_3Ph1.Vin[1,1]"), 0u);
    EXPECT_EQ(stored.count("gen2_1_25dc.exciter.rotatingExciter.sISO.use_set"), 0u);
    EXPECT_EQ(stored.count("bus_3Ph1.Va"), kHasThreePhaseBus ? 1u : 0u);
}

// With every variable stored, the header lists each name of the tables once:
// the trajectories (states, derivatives, algebraics), the time-invariant
// algebraics and the parameters, then the aliases, each alias with the
// column of its target and the target's sign.
TEST_F(ProgramTest, HeaderListsEveryVariableAndAlias) {
    const std::string settings =
        settingsWith("  <Options>\n    <Option name=\"OutputSettings\">\n"
                     "      <OptionValue name=\"StoreProtected\" value=\"true\"/>\n"
                     "      <OptionValue name=\"StoreApplyHideResultTrue\" value=\"false\"/>\n"
                     "    </Option>\n  </Options>\n");
    const std::string result = directory + "/all.mat";
    const ChildRun r = runChild(program, {"-f", settings, "-r", result});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    const auto names = resultNames(result);
    ASSERT_EQ(names.size(), kHasThreePhaseBus ? 4574u : 4542u);

    std::vector<std::string> expected{"Time"};
    for (int i = 0; i < sim->nStates; ++i) expected.push_back(sim->statesNames[i]);
    for (int i = 0; i < sim->nStates; ++i) expected.push_back(sim->statesDerivativesNames[i]);
    std::vector<int> timeInvariant, aliases;
    for (int i = 0; i < sim->nAlgebraics; ++i) {
        const int32_t word = sim->algebraicsAttributes[i];
        if (word & 0x40)
            timeInvariant.push_back(i);
        else if (word & 0x80)
            aliases.push_back(i);
        else
            expected.push_back(sim->algebraicsNames[i]);
    }
    for (int i : timeInvariant) expected.push_back(sim->algebraicsNames[i]);
    for (int i = 0; i < sim->nParameters; ++i) expected.push_back(sim->parametersNames[i]);
    for (int i : aliases) expected.push_back(sim->algebraicsNames[i]);
    ASSERT_EQ(expected.size(), names.size());
    for (size_t k = 0; k < names.size(); ++k) ASSERT_EQ(names[k].first, expected[k]) << k;

    std::map<std::string, Column> columns(names.begin(), names.end());
    for (int i : aliases) {
        const int32_t word = sim->algebraicsAttributes[i];
        const int64_t t = sim->algebraicsAliasIndex[i];
        const char* target = (word & 0x600) == 0x000   ? sim->statesNames[t]
                             : (word & 0x600) == 0x400 ? sim->algebraicsNames[t]
                                                       : sim->parametersNames[t];
        const Column own = columns[sim->algebraicsNames[i]];
        const Column of = columns[target];
        EXPECT_EQ(own.matrix, of.matrix) << sim->algebraicsNames[i];
        EXPECT_EQ(own.column, (word & 0x100) ? -of.column : of.column) << sim->algebraicsNames[i];
    }
    const Column negated = columns["line_3Ph1.Ain.ir"];
    EXPECT_EQ(negated.column, -columns["transformer_MT1.A.ir"].column);
    EXPECT_EQ(columns["gen3_1_25e5.pss.VOTHSG"].matrix, 1);
}

// The default settings file, read as a run reads it, sets the experiment and
// leaves every variable at its start value with its binding switched on.
TEST_F(ProgramTest, DefaultSettingsKeepStartValuesAndBindings) {
    for (int i = 0; i < sim->nAlgebraics; ++i) sim->algebraicsUseEquation[i] = 0;
    SimulationSettings settings;
    initializeSimulationSettings(sim, &settings);
    bool verbosity = false;
    readSimFile(settingsFile, false, sim, &settings, &verbosity);
    EXPECT_EQ(settings.start, 0.0);
    EXPECT_EQ(settings.stop, 10.0);
    EXPECT_EQ(settings.method, INTEGRATION_METHOD_DASSL);
    EXPECT_EQ(settings.tolerance, 1e-6);
    for (int i = 0; i < sim->nStates; ++i) {
        EXPECT_EQ(sim->states[i], sim->statesStart[i]) << sim->statesNames[i];
        EXPECT_EQ(sim->statesUseEquation[i], 1);
        EXPECT_EQ(sim->statesDerivativesUseEquation[i], 1);
    }
    for (int i = 0; i < sim->nAlgebraics; ++i) {
        EXPECT_EQ(sim->algebraics[i], sim->algebraicsStart[i]) << sim->algebraicsNames[i];
        EXPECT_EQ(sim->algebraicsUseEquation[i], 1) << sim->algebraicsNames[i];
    }
    for (int i = 0; i < sim->nParameters; ++i) {
        EXPECT_EQ(sim->parameters[i], sim->parametersStart[i]) << sim->parametersNames[i];
        EXPECT_EQ(sim->parametersUseEquation[i], 1);
    }
}

// A hidden variable that the settings file stores keeps its hidden flag.
TEST_F(ProgramTest, SettingsFileStoreBitJoinsTheHiddenFlag) {
    std::ifstream in(settingsFile);
    std::stringstream text;
    text << in.rdbuf();
    std::string content = text.str();
    const std::string element = "name=\"gen2_1_25dc.exciter.rotatingExciter.sISO.local_reset\"";
    const size_t at = content.find(element);
    ASSERT_NE(at, std::string::npos);
    content.insert(at + element.size(), "  store=\"true\"");
    const std::string path = directory + "/store.sim";
    std::ofstream(path) << content;

    const int i = alg::gen2_1_25dc_exciter_rotatingExciter_sISO_local_reset.i;
    const int32_t before = sim->algebraicsResultFlags[i];
    SimulationSettings settings;
    initializeSimulationSettings(sim, &settings);
    bool verbosity = false;
    readSimFile(path, false, sim, &settings, &verbosity);
    EXPECT_EQ(before, 2);
    EXPECT_EQ(sim->algebraicsResultFlags[i], 2 | 8);
    sim->algebraicsResultFlags[i] = before;
}

}  // namespace
