// The result file as the simulation program writes it: a plain run, a
// continued run of the same model, and a continued run on another model's file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "runtime/files/ResultFile.h"
#include "tests/matfile/ResultTestSupport.h"
#include "tests/matfile/TestFiles.h"
#include "tests/support/ChildProcess.h"

using namespace matfile_test;

namespace {

// An exitCode of -1 means that the program gave no exit code, because it was not run or was ended
// by a signal.
struct ProcessResult {
    int exitCode = -1;
    std::string output;
};

// Standard error is merged into the output, so a test can search a single string for the program's
// messages.
ProcessResult runOscillator(const std::string& args) {
    std::string cmd =
        std::string(GRIDSIM_BINARY_DIR) + "/tests/models/oscillator/oscillator " + args + " 2>&1";
    ProcessResult r;
    int status = -1;
    r.output = commandOutput(cmd, &status);
    // Has to come before the wait macros, which would otherwise take -1 for a real wait status.
    if (status == -1) return r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Settings of the oscillator with a fixed-step method, ten output intervals
// and the given extra options.
std::string writeSettings(const std::string& path, double start, double stop,
                          const std::string& options) {
    // The stream is closed when the function returns, so the settings are complete on disk before
    // the caller starts the program with the returned path.
    std::ofstream out(path);
    out << "<?xml version=\"1.0\"?>\n"
        << "<simulation version=\"1.0\" name=\"oscillator\" start=\"" << start << "\" end=\""
        << stop << "\" stepSize=\"0.1\" outputSteps=\"10\" tolerance=\"1e-06\" method=\"rk4\""
        << " filePath=\"" << path << "\" resultFilePath=\"oscillator.mat\">\n"
        << "  <model name=\"oscillator\" description=\"Harmonic oscillator\" numOfVariables=\"0\">\n"
        << "  </model>\n"
        << "  <Options>" << options << "</Options>\n"
        << "</simulation>\n";
    return path;
}

// Goes into the options of writeSettings and makes a run append to the result file instead of
// replacing it.
const char* const kContinue =
    "<Option name=\"ContinueSimulation\"><OptionValue name=\"enable\" value=\"true\"/></Option>";

class MatFileProcess : public ::testing::Test {
protected:
    TempDir dir;
    std::string result = dir.file("run.mat");
};

TEST_F(MatFileProcess, RunWritesAndContinuedRunAppends) {
    ProcessResult first =
        runOscillator("-f " + writeSettings(dir.file("a.sim"), 0, 1, "") + " -r " + result);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    ResultContents r = readResult(result);
    ASSERT_EQ(r.names, (std::vector<std::string>{"Time", "x", "v", "der(x)", "der(v)"}));
    // Eleven grid points (the final point may follow as a row of its own).
    ASSERT_GE(r.data2.size(), 11u);
    // Ten intervals from 0 to 1 give the times 0, 0.1 and so on up to 1.0 at index 10.
    for (size_t k = 0; k < 11; ++k) EXPECT_NEAR(r.data2[k][0], 0.1 * k, 1e-12);
    EXPECT_NEAR(r.data2.back()[0], 1.0, 1e-12);
    // x follows cos t. The tolerance is wider than for the times because the value comes from a
    // numerical integration.
    EXPECT_NEAR(r.data2.back()[1], std::cos(1.0), 1e-5);
    // The first row of data_1 is the start and stop time, and the stop time must equal the time of
    // the last stored point exactly.
    EXPECT_EQ(r.data1[0], (std::vector<double>{0.0, r.data2.back()[0]}));

    // Starts at 1, where the first run stopped, and names the same result file.
    ProcessResult second =
        runOscillator("-f " + writeSettings(dir.file("b.sim"), 1, 2, kContinue) + " -r " + result);
    ASSERT_EQ(second.exitCode, 0) << second.output;
    ResultContents appended = readResult(result);
    EXPECT_GT(appended.data2.size(), r.data2.size());
    EXPECT_NEAR(appended.data2.back()[0], 2.0, 1e-12);
    EXPECT_EQ(appended.data1[0][0], 0.0);  // the start of the first run

    std::string out;
    int rc = runScipyCheck(
        "check_result.py",
        result + " '{\"names\": [\"Time\", \"x\", \"v\", \"der(x)\", \"der(v)\"]}'", &out);
    // -1 means that the check could not be run, which is no failure here; the assertions above
    // still count.
    if (rc != -1) {
        EXPECT_EQ(rc, 0) << out;
    }
}

TEST_F(MatFileProcess, AFileSizeLimitEndsWith103AndLeavesTheCompleteColumns) {
    // 1000 points of five doubles (40 kB) do not fit in 16 kB: the program
    // is not killed (SIGXFSZ) but reports the failed write, and the file,
    // cut back to its last complete column, stays readable.
    const std::string settings = writeSettings(dir.file("limit.sim"), 0, 1, "");
    std::string text;
    {
        std::ifstream in(settings);
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    const size_t steps = text.find("outputSteps=\"10\"");
    // Guards the replacement below, since replace throws when given npos. It fails if
    // writeSettings no longer writes this exact text.
    ASSERT_NE(steps, std::string::npos);
    text.replace(steps, std::string("outputSteps=\"10\"").size(), "outputSteps=\"1000\"");
    // The temporary stream is destroyed at the end of the statement, so the changed settings are
    // on disk before the child starts.
    std::ofstream(settings) << text;

    ChildOptions limited;
    limited.fileSizeLimit = 16 * 1024;
    const ChildRun run =
        runChild(std::string(GRIDSIM_BINARY_DIR) + "/tests/models/oscillator/oscillator",
                 {"-f", settings, "-r", result}, limited);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 103) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find("Internal error writing to result file."), std::string::npos)
        << run.out << run.err;
    const ResultContents r = readResult(result);
    ASSERT_GT(r.data2.size(), 10u);
    // A column takes 40 bytes, so 16384 bytes have room for at most 409 of them, far from the 1001
    // points of a full run.
    EXPECT_LT(r.data2.size(), 1001u);
    // Nothing may follow the last complete column; a partly written point would make the file
    // longer than its data.
    EXPECT_EQ(r.fileSize, r.data2End);

    std::string out;
    // Passes on the column count found by the first reader, so that both readers have to agree on
    // it.
    const int rc = runScipyCheck(
        "check_result.py",
        result + " '{\"data_2_columns\": " + std::to_string(r.data2.size()) + "}'", &out);
    if (rc != -1) {
        EXPECT_EQ(rc, 0) << out;
    }
}

TEST_F(MatFileProcess, ContinuingAnotherModelsFileEndsWith103) {
    {
        // The inner block destroys the ResultFile before its bytes are read as the reference.
        ResultFile f(result, ResultFile::kDouble, false);
        f.open("other.model", 1, 1, 1, 0, ResultFile::kNew);
        f.add_variable("Time", "Time [s]");
        int info[4] = {0, 1, 0, 0};
        for (int k = 0; k < 4; ++k) f.data_info().at(0, k) = info[k];
        f.parameters().at(0, 0) = f.parameters().at(1, 0) = 0.0;
        f.write_header();
        // No points are written in between, so the file has a header and parameters but an empty
        // trajectory.
        f.rewrite_parameters();
        f.close();
    }
    std::vector<uint8_t> before = readBytes(result);
    ProcessResult run =
        runOscillator("-f " + writeSettings(dir.file("c.sim"), 0, 1, kContinue) + " -r " + result);
    EXPECT_EQ(run.exitCode, 103) << run.output;
    EXPECT_NE(run.output.find("The result file is not for this model"), std::string::npos)
        << run.output;
    // The refused run must leave the other model's file unchanged byte for byte.
    EXPECT_EQ(readBytes(result), before);
}

}  // namespace
