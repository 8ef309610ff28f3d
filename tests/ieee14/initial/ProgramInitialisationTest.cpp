// Both programs initialise from their default settings file: the first point
// of the result file (t = 0) against the power flow, with the default
// three-phase load and without it, and the state derivatives there.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ModelVariables.h"
#include "VariableTables.h"
#include "tests/ieee14/initial/PowerFlowChecks.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ResultReader.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using namespace ieee14;

const std::string program = GRIDSIM_BINARY_DIR "/model/ieee14/" + std::string(kVariantName);

class ProgramInitialisation : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(directory.empty()); }

    // The default settings file, run to the first output point only, and
    // with the three-phase load's phase powers zero when asked.
    std::string settings(bool threePhaseLoad) {
        std::ifstream in(program + ".sim");
        std::stringstream text;
        text << in.rdbuf();
        std::string s = text.str();
        replace(s, "end=\"10\"", "end=\"0.02\"");
        replace(s, "outputSteps=\"500\"", "outputSteps=\"1\"");
        if (!threePhaseLoad) {
            for (const char* p : {"P_a", "P_b", "P_c"}) {
                replace(s, "name=\"wyeLoad_3Ph1." + std::string(p) + "\"  value=\"1000000\"",
                        "name=\"wyeLoad_3Ph1." + std::string(p) + "\"  value=\"0\"");
            }
        }
        const std::string path = directory + (threePhaseLoad ? "/default.sim" : "/no3ph.sim");
        std::ofstream(path) << s;
        return path;
    }
    static void replace(std::string& s, const std::string& from, const std::string& to) {
        const size_t at = s.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        s.replace(at, from.size(), to);
    }

    // Runs the program and reads the result's first point.
    void run(bool threePhaseLoad) {
        const std::string result = directory + "/result.mat";
        const ChildRun r = runChild(program, {"-f", settings(threePhaseLoad), "-r", result});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        contents = readResult(result);
        ASSERT_FALSE(contents.data2.empty());
        ASSERT_EQ(trajectory(contents, "Time").front(), 0.0);
    }
    double atStart(const std::string& name) {
        const std::vector<double> values = trajectory(contents, name);
        EXPECT_FALSE(values.empty()) << name;
        return values.empty() ? NAN : values.front();
    }
    powerflow::ValueOf startValue() {
        return [this](const std::string& name) { return atStart(name); };
    }
    // The controllers' state derivatives at t = 0 that the file stores (not
    // those of protected states): every state's but the machines'.
    void expectControllersAtRest() {
        int stored = 0;
        for (int i = 0; i < kStateCount; ++i) {
            const std::string state = variable_tables::statesNames[i];
            if (state.find(".machine.") != std::string::npos) continue;
            const std::vector<double> der = trajectory(contents, "der(" + state + ")");
            if (der.empty()) continue;
            ++stored;
            EXPECT_LT(std::fabs(der.front()), 1e-6) << state;
        }
        EXPECT_GT(stored, 20);
    }

    TemporaryDirectory temporary{"ieee14_initialisation_"};
    const std::string& directory = temporary.path();
    ResultContents contents;
};

TEST_F(ProgramInitialisation, WithoutTheThreePhaseLoadTheFirstPointIsThePowerFlow) {
    run(false);
    powerflow::expectThePowerFlow(startValue());
    expectControllersAtRest();
}

TEST_F(ProgramInitialisation, TheDefaultThreePhaseLoadMovesTheFirstPointAwayFromThePowerFlow) {
    run(true);
    powerflow::expectTheThreePhaseLoadsDeviation(startValue());
    expectControllersAtRest();
}

}  // namespace
