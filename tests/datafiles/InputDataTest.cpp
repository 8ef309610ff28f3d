// Input-variable data files read in-process into the scripted model with
// inputs: text blocks and MAT trajectories, their interpolation and jumps,
// and the messages of files that cannot be used.
#include <sys/stat.h>
#include <unistd.h>

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/equations/TimeEvents.h"
#include "runtime/files/InputData.h"
#include "runtime/files/SimulationSettings.h"
#include "tests/datafiles/DataFileTestSupport.h"
#include "tests/support/AddressSpaceLimit.h"
#include "tests/support/FifoWithoutWriter.h"

namespace {

using datafile_test::InputModelTest;
using datafile_test::MatLayout;
using datafile_test::writeFile;
using datafile_test::writeMatLayout;
using datafile_test::writeWithResultWriter;

class InputDataTest : public InputModelTest {
protected:
    void SetUp() override {
        InputModelTest::SetUp();
        setVerbosity(LOG_NORMAL, LOG_GENERAL);
    }

    // Writes the text and reads it as the run's input file.
    std::string readText(const std::string& text, const std::string& name = "inputs.txt") {
        const std::string path = dir.file(name);
        writeFile(path, text);
        readInputData(sim, path);
        return path;
    }

    double at(int input, double time) {
        return sim->inputDataAccessor->getDataInputForInputVariable(sim, input, time);
    }

    // Reading `path` fails with a message that contains `message`.
    void expectRefused(const std::string& path, const std::string& message) {
        log.clear();
        EXPECT_THROW(readInputData(sim, path), InputDataFileError) << message;
        EXPECT_TRUE(logged(message)) << "expected: " << message << "\nlog:\n" << log;
    }
};

TEST_F(InputDataTest, TextBlockIsInterpolatedAndJumpsOnlyOnceItsEventIsEntered) {
    const std::string path = readText("#1\n\ndouble u(3,2)   # the jump at 1\n0 0\n1 1\n1 2\n");
    EXPECT_TRUE(logged("Reading input variable from file: " + path));
    ASSERT_NE(sim->inputDataAccessor, nullptr);
    EXPECT_TRUE(sim->inputDataAccessor->hasDataInputForInputVariable(sim, U));
    EXPECT_FALSE(sim->inputDataAccessor->hasDataInputForInputVariable(sim, W1));

    // Before the first time the first value; after the last the last.
    const std::vector<std::pair<double, double>> expected = {{-1.0, 0.0}, {0.0, 0.0}, {0.5, 0.5},
                                                             {1.0, 1.0},  {1.5, 2.0}, {5.0, 2.0}};
    for (const auto& [time, value] : expected) EXPECT_EQ(at(U, time), value) << "time " << time;

    // The time event at the jump lies ahead of the current time 0.
    ASSERT_EQ(timeEventQueue().size(), 1u);
    EXPECT_EQ(timeEventQueue().next(), 1.0);

    // At the event the value after the jump comes once the discrete mode
    // entered it, and stays while the event is handled.
    sim->time = 1.0;
    sim->inEventHandling = 1;
    EXPECT_EQ(at(U, 1.0), 1.0);
    sim->discreteMode = 1;
    EXPECT_EQ(at(U, 1.0), 2.0);
    sim->discreteMode = 0;
    EXPECT_EQ(at(U, 1.0), 2.0);
    sim->inEventHandling = 0;

    EXPECT_TRUE(
        logged("The simulation data input file " + path +
               " does not specify trajectories for the following input variables: w[1], w[2], wab "
               "(Available variables: u)"));
}

TEST_F(InputDataTest, ArrayBlocksFillConsecutiveElementsAndOtherBlocksAreListed) {
    // CR LF line ends; u's times fall, so its ends are the other way round.
    const std::string path =
        readText("#1\r\ndouble w(2,3)\r\n0 10 20\r\n2 12 24\r\ndouble other(2,2)\r\n0 1\r\n1 1\r\n"
                 "double u (3, 2)\r\n2 20\r\n1 10\r\n0 0\r\n");
    EXPECT_EQ(at(W1, 1.0), 11.0);
    EXPECT_EQ(at(W2, 1.0), 22.0);
    EXPECT_FALSE(sim->inputDataAccessor->hasDataInputForInputVariable(sim, WAB));
    const std::vector<InputTrajectory>& t = inputTrajectories();
    EXPECT_EQ(t[W2].times, t[W1].times);
    EXPECT_EQ(t[W2].timeSource, W1);

    EXPECT_EQ(at(U, 0.5), 5.0);
    EXPECT_EQ(at(U, 3.0), 20.0);
    EXPECT_EQ(at(U, -1.0), 0.0);

    EXPECT_TRUE(logged("does not specify trajectories for the following input variables: wab "
                       "(Available variables: w, other, u)"));
    EXPECT_TRUE(timeEventQueue().empty());

    // A file with no block warns about every input.
    log.clear();
    readText("#1\n", "empty.txt");
    EXPECT_TRUE(logged("input variables: u, w[1], w[2], wab (Available variables: )"));
    EXPECT_FALSE(sim->inputDataAccessor->hasDataInputForInputVariable(sim, U));
}

TEST_F(InputDataTest, AnUnsupportedBlockTypeStopsReadingAndKeepsWhatWasRead) {
    const std::string path = readText("#1\ndouble u(2,2)\n0 1\n1 2\nfloat w(1,3)\n0 1 2\n");
    EXPECT_TRUE(
        logged("Reading matrix header at line 5 in file " + path +
               ". Unsupported variable type found: \"float\", supported types are: double."));
    EXPECT_FALSE(logged("does not specify trajectories"));
    EXPECT_EQ(at(U, 0.5), 1.5);
}

TEST_F(InputDataTest, ReadOnlyFilesAreRead) {
    const std::string path = dir.file("readonly.txt");
    writeFile(path, "#1\ndouble u(1,2)\n0 7\n");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    readInputData(sim, path);
    EXPECT_EQ(at(U, 3.0), 7.0);
}

TEST_F(InputDataTest, UnusableTextFilesAreRefusedWithTheirMessage) {
    const std::string longLine(1100, 'x');
    const struct {
        std::string text;
        std::string message;  // after "P" stands the file's path
    } cases[] = {
        {"", "Unexpected end of file, at line 1 in file: P"},
        {"#2\n", "Reading line 1 in file P. Expected: \"#1\", found: \"#2\""},
        {"#1", "Expected newline at end of line, at line 1 in file: P"},
        {"#1\n" + longLine + "\n", "Expected newline at end of line, at line 2 in file: P"},
        {"#1\ndouble u(2,2)\n0 0\n", "Unexpected end of file, at line 4 in file: P"},
        {"#1\ndouble u(2,2)\n0 0\n1 1", "Expected newline at end of line, at line 4 in file: P"},
        {"#1\ndouble u(1,2)\n0.5, 2\n", "Incomplete data at line 3 in file: P"},
        {"\n\n#1\ndouble u(1,2)\n\n\n0\n", "Incomplete data at line 7 in file: P"},
        {"#1\ndouble w(1,3)\n0 1\n", "Incomplete data at line 3 in file: P"},
        {"#1\ndouble u\n", "Reading line 2 in file P. Expected matrix header, found: \"double u\""},
        {"#1\ndouble u(-1,2)\n",
         "Reading line 2 in file P. Expected matrix header, found: \"double u(-1,2)\""},
        {"#1\ndouble u(99999999999,2)\n",
         "Reading line 2 in file P. Expected matrix header, found: \"double u(99999999999,2)\""},
        // A block that is skipped still needs its lines.
        {"#1\ndouble other(3,2)\n0 0\n", "Unexpected end of file, at line 4 in file: P"},
    };
    const std::string path = dir.file("bad.txt");
    for (const auto& c : cases) {
        writeFile(path, c.text);
        std::string message = c.message;
        message.replace(message.find('P', message.find("file")), 1, path);
        expectRefused(path, message);
    }
    expectRefused(dir.file("absent.txt"), "Failed to open file: " + dir.file("absent.txt"));
    expectRefused(dir.file("absent.mat"), "Failed to open file: " + dir.file("absent.mat"));
}

// A FIFO blocked the open for ever (a run that never starts), a device
// never ended: what is no regular file is refused, and the open of a FIFO
// does not wait for a writer.
TEST_F(InputDataTest, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
    const std::string fifoText = dir.file("fifo.txt"), fifoMat = dir.file("fifo.mat"),
                      directory = dir.file("directory.mat");
    ASSERT_EQ(mkfifo(fifoText.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(fifoMat.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    for (const std::string& path : {fifoText, fifoMat, directory})
        withoutWriter(path, [&] {
            expectRefused(path, "Simulation data input file is not a regular file: " + path);
        });
    EXPECT_EQ(sim->inputDataAccessor, nullptr);
}

// A file that grows while it is read is refused one byte beyond the size it
// had when it was opened: /proc/self/pagemap (named here by links of each
// kind) says it holds nothing and reads on for hundreds of gigabytes. A file
// has no bound of its own: one of 20 MiB is read (its zeros are no "#1"
// line; the file is sparse).
TEST_F(InputDataTest, AFileThatGrowsWhileItIsReadIsRefusedAtTheLimit) {
    if (access("/proc/self/pagemap", R_OK) != 0) GTEST_SKIP() << "no /proc/self/pagemap";
    for (const std::string& path : {dir.file("grows.txt"), dir.file("grows.mat")}) {
        ASSERT_EQ(symlink("/proc/self/pagemap", path.c_str()), 0);
        EXPECT_EXIT(
            {
                limitAddressSpaceTo2GiB();
                try {
                    readInputData(sim, path);
                } catch (const InputDataFileError&) {
                    std::fputs(log.c_str(), stderr);
                    std::exit(11);
                }
                std::exit(0);
            },
            testing::ExitedWithCode(11),
            "Simulation data input file " + path +
                " holds more than the 0 bytes it held when it was opened\\.");
    }
    const std::string large = dir.file("large.txt");
    writeFile(large, "");
    ASSERT_EQ(truncate(large.c_str(), off_t{20} << 20), 0);
    expectRefused(large, "Expected newline at end of line, at line 1 in file: " + large);
}

TEST_F(InputDataTest, OnlyMatAndTxtNamesAreAccepted) {
    for (const std::string name : {"inputs.MAT", "data.csv", ".mat", "mat"})
        expectRefused(name,
                      "Unsupported file extension of simulation data input file (expected .mat or "
                      ".txt): " +
                          name);
    EXPECT_EQ(sim->inputDataAccessor, nullptr);

    // The run ends with 11; without a file name nothing is read.
    SimulationSettings settings;
    settings.inputVariableDataFile = "inputs.csv";
    EXPECT_EXIT(readInputDataFile(sim, settings), testing::ExitedWithCode(11), "");
    settings.inputVariableDataFile.clear();
    readInputDataFile(sim, settings);
    EXPECT_EQ(sim->inputDataAccessor, nullptr);
}

// A trajectory file written by the result writer, with absolute times or
// with the steps between them: u and its negated alias w[2] in the
// trajectories, w[1] among the values at start and stop.
TEST_F(InputDataTest, ResultFilesWithAliasesAndTimeDifferencesAreRead) {
    for (const bool differences : {false, true}) {
        SCOPED_TRACE(differences ? "time differences" : "absolute times");
        const std::string path = dir.file(differences ? "diff.mat" : "abs.mat");
        MatLayout m;
        m.names = {"Time", "u", "w[1]", "w[2]"};
        m.dataInfo = {{0, 1, 0, 0}, {2, 2, 0, -1}, {1, 2, 0, -1}, {2, -2, 0, -1}};
        m.data1 = {{0.0, 2.0}, {100.0, 300.0}};
        m.data2 = {{0.0, 0.0}, {1.0, 1.0}, {1.0, 2.0}, {2.0, 2.0}};
        writeWithResultWriter(path, m, differences);

        timeEventQueue().clear();
        readInputData(sim, path);
        EXPECT_EQ(at(U, 0.5), 0.5);
        EXPECT_EQ(at(U, 1.5), 2.0);
        EXPECT_EQ(at(W2, 0.5), -0.5);
        EXPECT_EQ(at(W1, 0.5), 150.0);
        EXPECT_EQ(inputTrajectories()[W2].timeSource, U);
        EXPECT_EQ(inputTrajectories()[W2].times, inputTrajectories()[U].times);
        ASSERT_EQ(timeEventQueue().size(), 1u);
        EXPECT_EQ(timeEventQueue().next(), 1.0);
        EXPECT_TRUE(
            logged("The simulation data input file " + path +
                   " does not specify trajectories for the following input variables: wab"));
    }
}

TEST_F(InputDataTest, UnusableMatFilesAreRefusedWithTheirMessage) {
    auto layout = [] {
        MatLayout m;
        m.names = {"Time", "u"};
        m.dataInfo = {{0, 1, 0, 0}, {2, 2, 0, -1}};
        m.data1 = {{0.0, 1.0}};
        m.data2 = {{0.0, 5.0}, {1.0, 6.0}};
        return m;
    };
    const std::string path = dir.file("bad.mat");
    const struct {
        const char* what;
        void (*change)(MatLayout&);
        std::string message;
    } cases[] = {
        {"no Aclass", [](MatLayout& m) { m.omit = {"Aclass"}; },
         "Reading matrix Aclass from file P"},
        {"no name", [](MatLayout& m) { m.omit = {"name"}; }, "Reading matrix name from file P"},
        {"no dataInfo", [](MatLayout& m) { m.omit = {"dataInfo"}; },
         "Reading matrix dataInfo from file P"},
        {"dataInfo shorter than the names", [](MatLayout& m) { m.dataInfo.pop_back(); },
         "Reading matrix dataInfo from file P"},
        {"time not first", [](MatLayout& m) { m.dataInfo[0][0] = 1; },
         "Element (0,0) in matrix dataInfo(0,0) is not 0 in file: P"},
        {"no data matrix", [](MatLayout& m) { m.dataInfo[1][0] = 3; },
         "When reading file P, matrix does not exist: data_3"},
        {"value column 0", [](MatLayout& m) { m.dataInfo[1][1] = 0; },
         "Failed to read matrix data_2 in file: P"},
        {"value column beyond", [](MatLayout& m) { m.dataInfo[1][1] = 3; },
         "Failed to read matrix data_2 in file: P"},
        {"negated column beyond", [](MatLayout& m) { m.dataInfo[1][1] = -3; },
         "Failed to read matrix data_2 in file: P"},
        {"time column 0", [](MatLayout& m) { m.dataInfo[0][1] = 0; },
         "Failed to read matrix data_2 in file: P"},
        {"float trajectories", [](MatLayout& m) { m.data2AsFloat = true; },
         "Failed to read matrix data_2 in file: P"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MatLayout m = layout();
        c.change(m);
        writeMatLayout(path, m);
        std::string message = c.message;
        message.replace(message.rfind('P'), 1, path);
        expectRefused(path, message);
    }

    // The unchanged layout reads.
    writeMatLayout(path, layout());
    readInputData(sim, path);
    EXPECT_EQ(at(U, 0.25), 5.25);
}

TEST_F(InputDataTest, AccessorReportsInputsWithoutData) {
    readText("#1\ndouble u(1,2)\n0 3\n");
    log.clear();
    EXPECT_EQ(get_input_variable_value(sim, W1, 0.0), 0.0);
    EXPECT_TRUE(logged(
        "No value available for variable with specified index in get_input_variable_value()."));
    EXPECT_EQ(get_input_variable_value(sim, 4, 0.0), 0.0);
    EXPECT_EQ(get_input_variable_value(sim, -1, 0.0), 0.0);
    EXPECT_EQ(loggedCount("Index out of bounds in getDataInputForInputVariable()."), 2u);
    EXPECT_FALSE(hasDataInputForInputVariable(sim, 4));
    EXPECT_FALSE(hasDataInputForInputVariable(sim, -1));
    EXPECT_EQ(get_input_variable_value(sim, U, 10.0), 3.0);
}

TEST_F(InputDataTest, NamesFromFilesFindTheirInputs) {
    const struct {
        const char* name;
        int input;
    } cases[] = {{"u", U}, {"w[1]", W1}, {"w[", W1}, {"wa[", -1}, {"u ", -1}, {"w", -1}, {"", -1}};
    for (const auto& c : cases) EXPECT_EQ(findInputVariableIndex(sim, c.name), c.input) << c.name;
}

}  // namespace
