// Result files of a real model instance, read with an independent reader
// (scipy), including one left behind by a writer killed between two points.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <sstream>

#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/files/ResultVariables.h"
#include "runtime/files/SettingsApply.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/CommandLine.h"
#include "runtime/simulation/RealTime.h"
#include "tests/matfile/ResultTestSupport.h"
#include "tests/matfile/TestFiles.h"
#include "tests/support/ChildProcess.h"

using namespace matfile_test;

namespace {

// Feeds a real model instance with known values instead of integrating it, so the stored data can
// be compared with a formula.
class MatFileOscillatorResult : public ResultFileFixture {
protected:
    void SetUp() override {
        startResultFile(path);
        sim = createModelInstance(ALLOC_ALL, nullptr);
        // A failure here skips the test body, but TearDown still runs, hence its check of sim.
        ASSERT_NE(sim, nullptr);
        initializeSimulationSettings(sim, &settings);
    }
    void TearDown() override {
        if (sim) {
            // Closes the file for a test that stopped early at a failed assertion. After a test
            // that closed it itself, this is a second call.
            closeResultFile(sim, settings);
            destroyModelInstance(sim, ALLOC_ALL);
        }
        fileName.clear();
    }
    // Writes the exact solution x = cos t, v = -sin t at the given points.
    void point(double t) {
        // The derivatives follow from the states: x' = v and v' = -x. The time is set first
        // because it is stored along with them.
        sim->time = t;
        sim->states[0] = std::cos(t);
        sim->states[1] = -std::sin(t);
        sim->statesDerivatives[0] = sim->states[1];
        sim->statesDerivatives[1] = -sim->states[0];
        emitOutputPoint(OUTPUT_POINT, sim, settings);
    }
    std::string expectedColumns(int n, double dt) {
        std::ostringstream s;
        // Seventeen digits are enough for a double to survive the way through text unchanged.
        s.precision(17);
        s << "[";
        // One list for each point, in the order Time, x, v, der(x), der(v). With dt = 0.25, k = 2
        // gives t = 0.5 and [0.5, cos 0.5, -sin 0.5, -sin 0.5, -cos 0.5].
        for (int k = 0; k < n; ++k) {
            double t = k * dt;
            s << (k ? ", " : "") << "[" << t << ", " << std::cos(t) << ", " << -std::sin(t) << ", "
              << -std::sin(t) << ", " << -std::cos(t) << "]";
        }
        return s.str() + "]";
    }
    // Returns an empty string on success and "skip" if the script cannot be run. A failure without
    // output becomes "exit" and its code, as an empty text would pass for success.
    std::string check(const std::string& json) {
        std::string out;
        int rc = runScipyCheck("check_result.py", path + " '" + json + "'", &out);
        if (rc == -1) return "skip";
        return rc == 0 ? "" : out.empty() ? "exit " + std::to_string(rc) : out;
    }

    TempDir dir;
    std::string path = dir.file("oscillator.mat");
    SimulationData* sim = nullptr;
    SimulationSettings settings;
};

TEST_F(MatFileOscillatorResult, LoadmatReadsTheWholeFile) {
    for (int precision : {1, 0}) {
        SCOPED_TRACE(precision ? "double" : "float");
        settings.storeInDoublePrecision = precision;
        ASSERT_EQ(initializeResultFile(sim, settings, resultRun()), 0);
        // The first pass leaves the time at 1.0, so it is set back before the parameters are
        // written; otherwise the second pass would not start at 0.
        sim->time = 0;
        writeResultParameters(sim);
        for (int k = 0; k < 5; ++k) point(k * 0.25);
        // Closing brings the stop time into data_1: the expected row is [0.0, 1.0], with 1.0 from
        // the fifth point.
        ASSERT_EQ(closeResultFile(sim, settings), 0);
        std::string result = check(
            std::string(
                "{\"aclass\": [\"Atrajectory\", \"1.1\", \"oscillator\", \"binTrans\"],"
                " \"names\": [\"Time\", \"x\", \"v\", \"der(x)\", \"der(v)\"],"
                " \"descriptions\": [\"Time [s]\", \"position [m]\", \"velocity [m/s]\","
                " \"der(position) [m/s]\", \"der(velocity) [m/s2]\"],"
                " \"dataInfo\": [[0, 1, 0, 0], [2, 2, 0, -1], [2, 3, 0, -1], [2, 4, 0, -1], [2, 5, 0, -1]],"
                " \"data_1\": [[0.0, 1.0]], \"data_2_columns\": 5, \"data_2_dtype\": \"") +
            (precision ? "float64" : "float32") + "\", \"data_2\": " + expectedColumns(5, 0.25) +
            "}");
        if (result == "skip") {
            GTEST_SKIP() << "no python3 with scipy";
        }
        EXPECT_EQ(result, "");
    }
}

TEST_F(MatFileOscillatorResult, KilledWriterLeavesEveryWrittenPointReadable) {
    // The child reports a written point on toParent and waits on toChild for leave to write the
    // next one.
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Writes a point, reports it and waits for the next go, for ever.
        close(toParent[0]);
        // If the child kept this write end open, its read would not see the end of the pipe once
        // the parent is gone, and it would wait for ever.
        close(toChild[1]);
        // _exit leaves without the exit handlers and stream buffers that the child has copied from
        // the test program.
        if (initializeResultFile(sim, settings, resultRun()) != 0) _exit(2);
        sim->time = 0;
        writeResultParameters(sim);
        for (int k = 0;; ++k) {
            point(k * 0.25);
            char c = 'w';
            if (write(toParent[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1) _exit(3);
        }
    }
    ForkedChild writer(child);  // killed on every path out of the test
    // With the parent's copy closed, a child that dies early gives end of file here instead of a
    // silent pipe.
    close(toParent[1]);
    close(toChild[0]);
    const int written = 7;
    for (int k = 0; k < written; ++k) {
        char c;
        ASSERT_TRUE(readWithin(toParent[0], &c, 1, 30)) << "point " << k << " was not written";
        // No go follows the seventh point, so the child is held in its read and the file has
        // exactly seven points when it is killed.
        if (k + 1 < written) {
            ASSERT_EQ(write(toChild[1], &c, 1), 1);
        }
    }
    const int status = writer.end();
    close(toParent[0]);
    close(toChild[1]);
    // Shows that the child was ended by a signal and had not left through one of its _exit calls.
    ASSERT_TRUE(WIFSIGNALED(status));

    ResultContents r = readResult(path);
    EXPECT_EQ(r.data2.size(), static_cast<size_t>(written));
    // The second value of data_1 is still 0.0, not the last time 1.5, because the killed child did
    // not reach closeResultFile.
    std::string result =
        check("{\"data_2_columns\": 7, \"data_2\": " + expectedColumns(written, 0.25) +
              ", \"data_1\": [[0.0, 0.0]]}");
    if (result == "skip") {
        GTEST_SKIP() << "no python3 with scipy";
    }
    EXPECT_EQ(result, "");

    // The run can be continued from the file the killed writer left.
    settings.continueSimulation = 1;
    // The parent's instance has not opened the file before; what the child did with its own copy
    // after the fork is not seen here.
    ASSERT_EQ(initializeResultFile(sim, settings, resultRun()), 0);
    writeResultParameters(sim);
    // Point 7 at t = 1.75 continues the grid, so the eight columns can be compared with a single
    // run of expectedColumns.
    point(written * 0.25);
    ASSERT_EQ(closeResultFile(sim, settings), 0);
    EXPECT_EQ(
        check("{\"data_2_columns\": 8, \"data_2\": " + expectedColumns(written + 1, 0.25) + "}"),
        "");
}

}  // namespace
