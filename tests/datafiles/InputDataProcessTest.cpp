// The input-driven test model as a program with an input-variable data file:
// its results follow the file's trajectories, with a jump event at every
// repeated time, and a file that cannot be used ends the run with 11.
#include <unistd.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/datafiles/DataFileTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ResultReader.h"

namespace {

using datafile_test::readFile;
using datafile_test::ScratchDirectory;
using datafile_test::writeFile;

const std::string kProgram =
    std::string(GRIDSIM_BINARY_DIR) + "/tests/models/input_driven/input_driven";

class InputDataProcess : public testing::Test {
protected:
    void SetUp() override {
        if (access(kProgram.c_str(), X_OK) != 0) GTEST_SKIP() << "program not built: " << kProgram;
        settingsTemplate = readFile(std::string(GRIDSIM_SOURCE_DIR) +
                                    "/tests/models/input_driven/input_driven.sim");
        ASSERT_NE(settingsTemplate.find("@INPUT_FILE@"), std::string::npos);
    }

    // Runs the model with `inputFile` as its input-variable data file.
    ChildRun run(const std::string& inputFile) {
        std::string settings = settingsTemplate;
        settings.replace(settings.find("@INPUT_FILE@"), 12, inputFile);
        writeFile(dir.file("run.sim"), settings);
        ChildOptions options;
        options.timeLimitSeconds = 60.0;
        return runChild(kProgram, {"-f", dir.file("run.sim"), "-r", result}, options);
    }

    // The written times and the values of `name` at them.
    std::map<std::string, std::vector<double>> trajectories(const std::string& name) {
        auto t = readTrajectories(result, {"Time", name});
        EXPECT_FALSE(t[name].empty()) << "no variable " << name;
        return t;
    }

    // u as the file gives it: a ramp to 1 at time `jump`, a jump to 2 there.
    static double rampAndJump(double t, double jump, bool afterJump) {
        return t < jump || (t == jump && !afterJump) ? t / jump : 2.0;
    }

    void expectRampAndJump(double jump) {
        auto y = trajectories("y");
        const std::vector<double>& time = y["Time"];
        ASSERT_GE(time.size(), 10u);
        bool jumped = false;
        for (size_t p = 0; p < time.size(); ++p) {
            const bool second = p > 0 && time[p] == time[p - 1];
            if (time[p] == jump && second) jumped = true;
            EXPECT_NEAR(y["y"][p], rampAndJump(time[p], jump, second), 1e-12) << "time " << time[p];
        }
        EXPECT_TRUE(jumped) << "no event point pair at " << jump;
    }

    ScratchDirectory dir;
    std::string result = dir.file("result.mat");
    std::string settingsTemplate;
};

TEST_F(InputDataProcess, TextFileTrajectoriesDriveTheModel) {
    const std::string input = dir.file("inputs.txt");
    writeFile(input, "#1\ndouble u(4,2)\n0 0\n1 1\n1 2\n2 2\ndouble w(2,3)\n0 10 20\n2 12 24\n");
    const ChildRun r = run(input);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Reading input variable from file: " + input), std::string::npos) << r.out;
    expectRampAndJump(1.0);
    auto t = readTrajectories(result, {"Time", "z1", "z2", "x"});
    ASSERT_EQ(t["z1"].size(), t["Time"].size());
    for (size_t p = 0; p < t["Time"].size(); ++p) {
        EXPECT_NEAR(t["z1"][p], 10.0 + t["Time"][p], 1e-12);
        EXPECT_NEAR(t["z2"][p], 20.0 + 2.0 * t["Time"][p], 1e-12);
    }
    // der(x) = u: the integral of the ramp and the plateau.
    EXPECT_NEAR(t["x"].back(), 0.5 + 2.0, 0.1);
}

// A trajectory file from the result writer, storing time steps: u jumps at
// 1.3, between output points; w[1] has only its start and stop values.
TEST_F(InputDataProcess, ResultFileTrajectoriesDriveTheModel) {
    const std::string input = dir.file("inputs.mat");
    datafile_test::MatLayout m;
    m.names = {"Time", "u", "w[1]"};
    m.dataInfo = {{0, 1, 0, 0}, {2, 2, 0, -1}, {1, 2, 0, -1}};
    m.data1 = {{0.0, 2.0}, {10.0, 12.0}};
    m.data2 = {{0.0, 0.0}, {1.3, 1.0}, {1.3, 2.0}, {2.0, 2.0}};
    datafile_test::writeWithResultWriter(input, m, true);

    const ChildRun r = run(input);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    expectRampAndJump(1.3);
    auto z1 = trajectories("z1");
    for (size_t p = 0; p < z1["Time"].size(); ++p)
        EXPECT_NEAR(z1["z1"][p], 10.0 + z1["Time"][p], 1e-12);
    EXPECT_NE(r.err.find("does not specify trajectories for the following input variables: w[2]"),
              std::string::npos)
        << r.err;
}

TEST_F(InputDataProcess, UnusableFilesEndTheRunWith11) {
    const struct {
        const char* name;
        std::string content;
        std::string message;
    } cases[] = {
        {"inputs.csv", "0,0\n",
         "Unsupported file extension of simulation data input file (expected .mat or .txt): "},
        {"inputs.txt", "#2\n", ". Expected: \"#1\", found: \"#2\""},
        {"inputs.txt", "#1\ndouble u(2,2)\n0 0\n", "Unexpected end of file, at line 4 in file: "},
        {"inputs.mat", "not a MAT file at all, but long enough",
         "Reading matrix Aclass from file "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string input = dir.file(c.name);
        writeFile(input, c.content);
        const ChildRun r = run(input);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitCode, 11) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message + (c.message.back() == ' ' ? input : "")), std::string::npos)
            << r.err;
        std::remove(input.c_str());
    }
}

}  // namespace
