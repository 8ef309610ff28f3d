// The simulation loop run as a process on the test models: accuracy of the
// fixed-step methods, event times, time events, exit codes, interrupts and
// real-time pacing, with the result files read back.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/ResultReader.h"

namespace {

struct Outcome {
    int exitCode = -1;
    std::string output;
};

std::string runner(const std::string& model) {
    return std::string(GRIDSIM_BINARY_DIR) + "/tests/loop/loop_runner_" + model;
}

Outcome runCommand(const std::string& command) {
    Outcome outcome;
    int status = -1;
    outcome.output = commandOutput(command, &status);
    outcome.exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

Outcome run(const std::string& model, const std::string& arguments) {
    return runCommand(runner(model) + " " + arguments + " 2>&1");
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The times of the log lines that contain text (machine form
// "[level;TAG; time] text").
std::vector<double> timesOf(const std::string& output, const std::string& text) {
    std::vector<double> times;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!contains(line, text)) continue;
        const size_t open = line.find("; ");
        const size_t close = line.find(']');
        if (open == std::string::npos || close == std::string::npos) continue;
        times.push_back(std::atof(line.substr(open + 2, close - open - 2).c_str()));
    }
    return times;
}

class LoopProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/gridsim-loop-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string file(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
};

double maxCosineError(const std::map<std::string, std::vector<double>>& r) {
    const std::vector<double>& t = r.at("Time");
    const std::vector<double>& x = r.at("x");
    double e = 0.0;
    for (size_t i = 0; i < t.size(); ++i) e = std::fmax(e, std::fabs(x[i] - std::cos(t[i])));
    return e;
}

TEST_F(LoopProcessTest, Rk4OscillatorMatchesTheCosineAndReportsItsStatistics) {
    const Outcome o = run("oscillator", "method=rk4 stop=10 steps=1000 result=" + file("rk4.mat"));
    ASSERT_EQ(o.exitCode, 0) << o.output;
    const auto r = readTrajectories(file("rk4.mat"), {"Time", "x"});
    ASSERT_GE(r.at("Time").size(), 1001u);
    EXPECT_DOUBLE_EQ(r.at("Time").front(), 0.0);
    EXPECT_DOUBLE_EQ(r.at("Time").back(), 10.0);
    EXPECT_LT(maxCosineError(r), 1e-6);

    for (const char* line : {"Initialization finished.", "Simulation stopped.", "Integration took ",
                             "Total number of function evaluations: ", "Total number of events: 1",
                             "Total number of step events (dynamic state switches): 0"})
        EXPECT_TRUE(contains(o.output, line)) << line << "\n" << o.output;
}

TEST_F(LoopProcessTest, EulerAndHeunErrorsFallAtOrdersOneAndTwo) {
    struct Case {
        const char* method;
        double order;
    } cases[] = {{"explicit-euler", 1.0}, {"heuns-method", 2.0}};
    for (const Case& c : cases) {
        double errors[2];
        const int steps[2] = {2000, 4000};
        for (int k = 0; k < 2; ++k) {
            const std::string name = file(std::string(c.method) + std::to_string(k) + ".mat");
            const Outcome o = run("oscillator", std::string("method=") + c.method +
                                                    " stop=10 steps=" + std::to_string(steps[k]) +
                                                    " result=" + name);
            ASSERT_EQ(o.exitCode, 0) << o.output;
            errors[k] = maxCosineError(readTrajectories(name, {"Time", "x"}));
        }
        EXPECT_NEAR(std::log2(errors[0] / errors[1]), c.order, 0.1) << c.method;
    }
}

class BouncingBallTest : public LoopProcessTest,
                         public ::testing::WithParamInterface<const char*> {};

TEST_P(BouncingBallTest, EventsComeAtTheImpactTimes) {
    // The impacts follow each other, so that the error of their times grows
    // along the run; at 1e-8 it stays within the bound below.
    const Outcome o = run("bouncing_ball", std::string("method=") + GetParam() +
                                               " stop=3 steps=300 tolerance=1e-8 verbose=event "
                                               "result=" +
                                               file("ball.mat"));
    ASSERT_EQ(o.exitCode, 0) << o.output;
    // Free fall from 1 m, then flights of 2 v / g with v reduced by 0.8.
    std::vector<double> impacts;
    const double g = 9.81;
    double t = std::sqrt(2.0 / g);
    double v = g * t;
    while (t < 3.0) {
        impacts.push_back(t);
        v *= 0.8;
        t += 2.0 * v / g;
    }
    // A located impact may take more than one event iteration (the relation
    // switching back right after the bounce), all within the localisation
    // tolerance of the impact.
    const std::vector<double> events =
        timesOf(o.output, "Event iteration triggered by: zero crossing");
    ASSERT_GE(events.size(), impacts.size()) << o.output;
    std::vector<int> perImpact(impacts.size(), 0);
    for (double e : events) {
        size_t nearest = 0;
        for (size_t i = 1; i < impacts.size(); ++i)
            if (std::fabs(impacts[i] - e) < std::fabs(impacts[nearest] - e)) nearest = i;
        EXPECT_NEAR(e, impacts[nearest], 1e-6);
        ++perImpact[nearest];
    }
    for (size_t i = 0; i < impacts.size(); ++i) EXPECT_GE(perImpact[i], 1) << "impact " << i;
    EXPECT_TRUE(contains(o.output, "h < 0 (no. 0, "));  // direction as the method knows it
    // The bounce counter's relation changes inside the third impact's event
    // iteration: a new event found by the iteration, at that impact.
    const std::vector<double> found =
        timesOf(o.output, "New event triggered by downward zero crossing (#1): bounces > 2.5");
    ASSERT_EQ(found.size(), 1u) << o.output;
    EXPECT_NEAR(found[0], impacts.at(2), 1e-6);
    // The log counts every event iteration of the run, the stop time's too.
    const size_t iterations = timesOf(o.output, "Event iteration triggered by:").size();
    EXPECT_EQ(iterations, events.size() + 1);
    EXPECT_TRUE(contains(o.output, "Total number of events: " + std::to_string(iterations)));

    // The ball never goes through the floor.
    const auto r = readTrajectories(file("ball.mat"), {"Time", "h"});
    for (double h : r.at("h")) EXPECT_GT(h, -1e-6);
}

INSTANTIATE_TEST_SUITE_P(Methods, BouncingBallTest,
                         ::testing::Values("rk4", "dassl", "cvodes", "lsodar"));

// The model programs themselves, with their settings files.
Outcome runProgram(const std::string& model, const std::string& arguments) {
    const std::string dir = std::string(GRIDSIM_BINARY_DIR) + "/tests/models/" + model;
    return runCommand("cd '" + dir + "' && ./" + model + " " + arguments + " 2>&1");
}

TEST_F(LoopProcessTest, ProgramsRunTheLoopFromTheirSettingsFiles) {
    // The oscillator's settings with rk4 in place of the default method.
    const std::string source =
        std::string(GRIDSIM_BINARY_DIR) + "/tests/models/oscillator/oscillator.sim";
    std::ifstream in(source);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find("method=\"dassl\"");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 14, "method=\"rk4\"");
    std::ofstream(file("rk4.sim")) << text;

    Outcome o = runProgram("oscillator", "-f " + file("rk4.sim") + " -r " + file("osc.mat"));
    ASSERT_EQ(o.exitCode, 0) << o.output;
    EXPECT_TRUE(contains(o.output, "Simulation stopped."));
    const auto r = readTrajectories(file("osc.mat"), {"Time", "x"});
    EXPECT_DOUBLE_EQ(r.at("Time").back(), 10.0);
    EXPECT_LT(maxCosineError(r), 1e-6);

    o = runProgram("bouncing_ball", "-v 4 -ls event " + file("ball.mat"));
    ASSERT_EQ(o.exitCode, 0) << o.output;
    EXPECT_TRUE(contains(o.output, "Event iteration triggered by: zero crossing")) << o.output;
    EXPECT_TRUE(contains(o.output, "h < 0 (no. 0, "));

    o = runProgram("sampled", "-r " + file("sampled.mat"));
    ASSERT_EQ(o.exitCode, 0) << o.output;
    EXPECT_EQ(readTrajectories(file("sampled.mat"), {"count"}).at("count").back(), 5.0);
}

TEST_F(LoopProcessTest, TimeEventsAndSamplesFireAtTheirTimes) {
    const Outcome o =
        run("sampled", "method=rk4 stop=1 steps=10 verbose=event result=" + file("sampled.mat"));
    ASSERT_EQ(o.exitCode, 0) << o.output;
    const std::vector<double> events =
        timesOf(o.output, "Event iteration triggered by: time event");
    const std::vector<double> expected = {0.25, 0.5, 0.6, 0.75, 1.0};
    ASSERT_EQ(events.size(), expected.size()) << o.output;
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(events[i], expected[i], 1e-12);
    EXPECT_TRUE(contains(o.output, "Event iteration triggered by: time event, reached StopTime"));

    const auto r = readTrajectories(file("sampled.mat"), {"Time", "count", "late"});
    const std::vector<double>& t = r.at("Time");
    const std::vector<double>& count = r.at("count");
    const std::vector<double>& late = r.at("late");
    ASSERT_EQ(t.size(), count.size());
    for (size_t i = 0; i < t.size(); ++i) {
        // Ticks at 0, 0.25, ...; at a tick time the rows hold the value
        // before and after it.
        const double before = std::floor(t[i] / 0.25 - 1e-9) + 1.0;
        const double after = std::floor(t[i] / 0.25 + 1e-9) + 1.0;
        EXPECT_TRUE(count[i] == before || count[i] == after) << t[i] << " " << count[i];
        if (t[i] < 0.6 - 1e-9) {
            EXPECT_EQ(late[i], 0.0) << t[i];
        } else if (t[i] > 0.6 + 1e-9) {
            EXPECT_EQ(late[i], 1.0) << t[i];
        }
    }
    EXPECT_EQ(count.back(), 5.0);
}

TEST_F(LoopProcessTest, ExitCodesAndMessagesOfTheLoop) {
    struct Case {
        const char* model;
        std::string arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        // Level, subsystem and time kind as the machine form shows them.
        {"oscillator", "steps=-1", 12,
         "[error;GENERAL;*0]Fixed step solvers does not support automatic number of interpolation points."},
        {"oscillator", "steps=10 stop=-1", 12,
         "[error;GENERAL;]Cannot use Number of intervals with infinite stop time, use interval length/step size "
         "instead."},
        {"oscillator", "realtime=1 steps=0 interval=0.0005", 12,
         "[error;GENERAL;*0]The selected interval length (0.0005) is lower the the system real time clock "
         "resolution (0.001), select an interval length that is > 0.001 to use synchronize "
         "with real time."},
        {"oscillator", "method=dassl realtime=1 steps=-1 stop=1", 12,
         "[error;GENERAL;*0]Real time synchronization is not available in Automatic output mode."},
        {"decay", "steady=1 stop=10 steps=1000", 21, "Simulation reached steady state."},
        {"oscillator", "steady=1 stop=1 steps=10", 0,
         "[warning;GENERAL; 1]Did not reach steady state."},
        {"oscillator", "realtime=1 rate=1000 stop=0.05 steps=5", 0,
         "Communication rate 1000.000000 is too large for the given step size, using the highest "
         "possible rate 100.000000 instead."},
        {"oscillator", "method=dassl steps=-1 stop=1", 0, "Max step size: "},
        {"oscillator", "method=dassl steps=-1 stop=1", 0, "Min step size: "},
    };
    for (const Case& c : cases) {
        const Outcome o = run(c.model, c.arguments);
        EXPECT_EQ(o.exitCode, c.exitCode) << c.arguments << "\n" << o.output;
        EXPECT_TRUE(contains(o.output, c.message)) << c.arguments << "\n" << o.output;
    }
}

// The output-point limit ends the run with 32 at its last row, whatever the
// method: the file keeps limit + 1 rows, and the log says once, at that
// row's time, that the limit is exceeded, the run's outcome at the same
// time. The oscillator's rows lie on the grid (its row at 0.11 is the one
// too many, the integrator past it); the bouncing ball's last row is the
// left point of its first bounce, whose right point is the one too many.
TEST_F(LoopProcessTest, OutputPointLimitEndsWith32AtTheLastWrittenRow) {
    const struct Case {
        const char* model;
        const char* arguments;
        int limit;
        double last;  // the last row's time (NaN: the bounce's, by method)
    } cases[] = {{"oscillator", "steps=100", 10, 0.1},
                 {"bouncing_ball", "stop=3 steps=10", 3, NAN}};
    for (const Case& c : cases) {
        for (const char* method :
             {"rk4", "dassl", "explicit-euler", "heuns-method", "cvodes", "lsodar"}) {
            SCOPED_TRACE(std::string(c.model) + " " + method);
            const std::string result = file(std::string(c.model) + "_" + method + ".mat");
            const Outcome o =
                run(c.model, std::string(c.arguments) + " method=" + method +
                                 " maxpoints=" + std::to_string(c.limit) + " result=" + result);
            EXPECT_EQ(o.exitCode, 32) << o.output;
            const std::vector<double> time = readTrajectories(result, {"Time"}).at("Time");
            ASSERT_EQ(time.size(), static_cast<size_t>(c.limit) + 1) << o.output;
            if (!std::isnan(c.last)) {
                EXPECT_NEAR(time.back(), c.last, 1e-12);
            }
            const std::string exceeded =
                "Maximum number of output points (" + std::to_string(c.limit) + ") exceeded.";
            EXPECT_EQ(timesOf(o.output, exceeded), std::vector<double>{time.back()}) << o.output;
            EXPECT_EQ(timesOf(o.output, "Unsuccessful simulation termination."),
                      std::vector<double>{time.back()})
                << o.output;
        }
    }
}

TEST_F(LoopProcessTest, SteadyStateKeepsTheRowsUpToIt) {
    const Outcome o = run("decay", "steady=1 stop=10 steps=1000 result=" + file("steady.mat"));
    EXPECT_EQ(o.exitCode, 21) << o.output;
    const auto r = readTrajectories(file("steady.mat"), {"Time", "x"});
    // |x'| = 20 x drops below the tolerance 1e-6 at ln(2e7) / 20 = 0.84; the
    // fourth quiet point after that ends the run.
    EXPECT_NEAR(r.at("Time").back(), 0.88, 0.015);
    EXPECT_NEAR(r.at("x").back(), std::exp(-20.0 * r.at("Time").back()), 1e-9);
}

TEST_F(LoopProcessTest, TheOutputGridFromANonzeroStartWritesEveryPointOnce) {
    for (const char* method : {"rk4", "dassl"}) {
        SCOPED_TRACE(method);
        const Outcome o =
            run("oscillator", std::string("method=") + method +
                                  " start=-3 stop=3 steps=1000 result=" + file("grid.mat"));
        ASSERT_EQ(o.exitCode, 0) << o.output;
        const std::vector<double> t = readTrajectories(file("grid.mat"), {"Time"}).at("Time");
        // The 1001 grid points, then the stop time's event row.
        ASSERT_EQ(t.size(), 1002u);
        for (size_t k = 0; k <= 1000; ++k)
            EXPECT_EQ(t[k], 0.006 * static_cast<double>(k) + -3.0) << k;
        EXPECT_EQ(t[1001], 3.0);
    }
}

TEST_F(LoopProcessTest, StopTimeEqualToStartTimeWritesOnePoint) {
    const Outcome o = run("oscillator", "stop=0 steps=10 result=" + file("point.mat"));
    ASSERT_EQ(o.exitCode, 0) << o.output;
    const auto r = readTrajectories(file("point.mat"), {"Time", "x"});
    ASSERT_EQ(r.at("Time").size(), 1u);
    EXPECT_EQ(r.at("x")[0], 1.0);
}

TEST_F(LoopProcessTest, InterruptAndTerminationStopWith22AndLeaveAClosedResultFile) {
    // Ctrl+C, a job system's or kill's SIGTERM, a closed terminal's SIGHUP.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const std::string result = file("interrupt.mat");
        Child child(runner("oscillator"),
                    {"realtime=1", "stop=10", "steps=1000", "result=" + result});
        // Interrupt once the run is under way (the handler is installed by then).
        ASSERT_TRUE(child.wait_for_output("Initialization finished.", 20.0))
            << child.output_so_far();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        ASSERT_TRUE(child.send(signal));
        // The run would go on for 10 s.
        ASSERT_TRUE(child.wait_for_end(5)) << "the signal did not end the run";
        const ChildRun ended = child.finish();
        EXPECT_EQ(ended.exitCode, 22);
        const std::string output = ended.out + ended.err;
        EXPECT_TRUE(contains(output, "Simulation stopped by user.")) << output;

        const ResultContents contents = readResult(result);
        const std::vector<double> times = trajectory(contents, "Time");
        const std::vector<double> x = trajectory(contents, "x");
        ASSERT_FALSE(times.empty());
        EXPECT_GT(times.back(), 0.2);
        EXPECT_LT(times.back(), 5.0);
        for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(x[i], std::cos(times[i]), 1e-6);
        // The file was closed: the stop time is in "data_1" and no column
        // follows the counted ones.
        ASSERT_FALSE(contents.data1.empty());
        EXPECT_EQ(contents.data1[0][1], times.back());
        EXPECT_EQ(contents.fileSize, contents.data2End);
    }
}

// Between two output points an integrator may take hours of steps (here one
// interval of 1e7 s at steps of some 0.1 s): the interrupt is seen at the
// integrator's next model evaluation, not at the next output point, and the
// file keeps the point where the run stopped.
TEST_F(LoopProcessTest, AnInterruptEndsTheRunBetweenTwoOutputPoints) {
    for (const char* method : {"dassl", "lsodar", "cvodes"}) {
        SCOPED_TRACE(method);
        ChildOptions bounded;
        bounded.timeLimitSeconds = 60;
        Child child(
            runner("oscillator"),
            {std::string("method=") + method, "stop=1e7", "steps=1", "result=" + file("long.mat")},
            bounded);
        ASSERT_TRUE(child.wait_for_output("Initialization finished.", 20.0));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(child.send(SIGINT));
        // An interrupt takes milliseconds; seen at the next output point it
        // would end the run in hours.
        ASSERT_TRUE(child.wait_for_end(5)) << "the interrupt did not end the run";
        const ChildRun ended = child.finish();
        EXPECT_EQ(ended.exitCode, 22) << ended.out << ended.err;
        EXPECT_TRUE(contains(ended.out + ended.err, "Simulation stopped by user."));
        const std::vector<double> times = readTrajectories(file("long.mat"), {"Time"}).at("Time");
        ASSERT_EQ(times.size(), 2u);
        EXPECT_GT(times.back(), 0.0);
        EXPECT_LT(times.back(), 1e7);
    }
}

TEST_F(LoopProcessTest, AnInterruptEndsTheRealTimeWait) {
    // Scales that make the first wait hours long, or longer than any sleep.
    for (const char* scale : {"scale=1e-4", "scale=4.9e-324"}) {
        ChildOptions bounded;
        bounded.timeLimitSeconds = 20;
        Child child(runner("oscillator"),
                    {"realtime=1", scale, "stop=10", "steps=100", "result=" + file("wait.mat")},
                    bounded);
        ASSERT_TRUE(child.wait_for_output("Initialization finished.", 20.0)) << scale;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(child.send(SIGINT));
        const ChildRun ended = child.finish();
        EXPECT_FALSE(ended.timedOut) << scale;
        EXPECT_EQ(ended.exitCode, 22) << scale << ended.out << ended.err;
        EXPECT_TRUE(contains(ended.out + ended.err, "Simulation stopped by user.")) << scale;
        EXPECT_FALSE(readTrajectories(file("wait.mat"), {"Time"}).at("Time").empty()) << scale;
    }
}

TEST_F(LoopProcessTest, RealTimeSynchronisationHoldsTheWallClock) {
    const Outcome o = run("oscillator", "realtime=1 scale=1 stop=2 steps=200");
    ASSERT_EQ(o.exitCode, 0) << o.output;
    // The loop's own wall-clock reading of the integration (process start-up
    // left out).
    const std::string marker = "Integration took ";
    const size_t at = o.output.find(marker);
    ASSERT_NE(at, std::string::npos) << o.output;
    // Paced runs are never faster than the wall clock (a busy machine may make
    // them slower); the pacing's resolution is a millisecond.
    const double wall = std::atof(o.output.c_str() + at + marker.size());
    EXPECT_GE(wall, 2.0 - 0.005) << o.output;

    // At scale 2 the same run takes at least half the time.
    const Outcome fast = run("oscillator", "realtime=1 scale=2 stop=2 steps=200");
    ASSERT_EQ(fast.exitCode, 0) << fast.output;
    const size_t at2 = fast.output.find(marker);
    ASSERT_NE(at2, std::string::npos);
    EXPECT_GE(std::atof(fast.output.c_str() + at2 + marker.size()), 1.0 - 0.005) << fast.output;
}

}  // namespace
