// The model with every integrator through the fault, linearised at its
// initial point, in the steady-state mode.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/ieee14/runs/ModelRunSupport.h"
#include "tests/support/ScipyResult.h"

namespace {

using namespace ieee14runs;

// Every integrator on both programs from the start through the fault and its
// clearing, all on one output grid of 2 ms, the fixed-step ones taking one
// step per output interval. Each agrees with DASSL on every bus voltage
// within its own figure: explicit Euler's error is first order in the step
// (measured 5.8e-3 pu), Heun's second order (2.0e-4), RK4's fourth order
// (4.7e-6); LSODAR and CVODES follow the tolerance 1e-6 (4.2e-6 and 5.7e-6).
TEST_F(ModelRuns, EveryIntegratorSimulatesTheFault) {
    const double stop = 1.25;
    const struct {
        const char* method;
        double voltage;  // largest bus-voltage difference from DASSL
    } methods[] = {
        {"dassl", 0.0}, {"explicit-euler", 0.02}, {"heuns-method", 1e-3},
        {"rk4", 5e-5},  {"cvodes", 1e-4},         {"lsodar", 1e-4},
    };
    for (const std::string& program : programs()) {
        SCOPED_TRACE(program);
        RunSet set(directory);
        for (const auto& m : methods) {
            Settings s = runTo(stop, 0.002);
            s.attributes["stepSize"] = "0.002";
            s.attributes["method"] = m.method;
            set.start(program, program + "_" + m.method, s);
        }
        const std::vector<ProgramRun> runs = set.finish();
        for (size_t i = 0; i < runs.size(); ++i) {
            const ProgramRun& run = runs[i];
            SCOPED_TRACE(methods[i].method);
            ASSERT_EQ(run.process.exitCode, 0) << run.log();
            EXPECT_FALSE(run.logged("Unrecognized solver")) << run.log();
            const std::vector<double> time = trajectory(run.result, "Time");
            ASSERT_FALSE(time.empty());
            EXPECT_NEAR(time.back(), stop, 1e-9);
            EXPECT_TRUE(hasEventAt(run.result, kFaultOn));
            EXPECT_TRUE(hasEventAt(run.result, kFaultOff));
            EXPECT_LT(busVoltage(run.result, "BUS4_24e2").maxAbs(kFaultOn, kFaultOff), 1e-3);
            if (i == 0) continue;
            for (const std::string& bus : buses())
                EXPECT_LT(busVoltageDifference(runs[0], run, bus), methods[i].voltage) << bus;
        }
    }
}

// The eigenvalues of A, as the repository's script prints them.
struct Spectrum {
    int rows = 0, columns = 0;
    std::vector<double> re, im, zeta;
};

Spectrum spectrum(const std::string& file) {
    Spectrum s;
    const auto lines = scipyLines("tests/ieee14/runs/eigenvalues.py", file, {});
    if (lines.count("shape") && lines.at("shape").size() == 2) {
        s.rows = static_cast<int>(lines.at("shape")[0]);
        s.columns = static_cast<int>(lines.at("shape")[1]);
    }
    if (lines.count("eigenvalue")) {
        const std::vector<double>& v = lines.at("eigenvalue");
        for (size_t k = 0; k + 2 < v.size(); k += 3) {
            s.re.push_back(v[k]);
            s.im.push_back(v[k + 1]);
            s.zeta.push_back(v[k + 2]);
        }
    }
    return s;
}

// Linearised at the initial point, the model is a stable, damped system of
// its 84 states: one eigenvalue sits at zero (shifting every rotor angle by
// the same amount changes nothing, as no machine is the angle reference),
// every other has a negative real part, and every oscillating mode (the
// machines swinging against each other among them) is damped.
TEST_F(ModelRuns, LinearisationIsStableAndDampedApartFromTheAngleReference) {
    RunSet set(directory);
    for (const std::string& program : programs())
        set.start(program, program, Settings{}, {"-i"}, program + "_lin.mat");
    for (const ProgramRun& run : set.finish(false)) {
        SCOPED_TRACE(run.program);
        ASSERT_EQ(run.process.exitCode, 0) << run.log();
        const Spectrum s = spectrum(run.resultFile);
        EXPECT_EQ(s.rows, 84);
        EXPECT_EQ(s.columns, 84);
        ASSERT_EQ(s.re.size(), 84u);
        int atZero = 0, oscillating = 0;
        double slowest = -INFINITY, leastDamped = INFINITY;
        for (size_t k = 0; k < s.re.size(); ++k) {
            if (std::hypot(s.re[k], s.im[k]) < 1e-4) {
                ++atZero;
                continue;
            }
            slowest = std::max(slowest, s.re[k]);
            if (s.im[k] != 0.0) {
                ++oscillating;
                leastDamped = std::min(leastDamped, s.zeta[k]);
            }
        }
        EXPECT_EQ(atZero, 1);
        EXPECT_LT(slowest, -1e-4);
        EXPECT_GE(oscillating, 8);  // at least the four modes of five machines, in pairs
        EXPECT_GT(leastDamped, 0.1);
    }
}

// The steady-state mode initialises the model and asks KINSOL for states at
// which every derivative vanishes. With the default three-phase load, which
// the power flow does not hold, there is none at nominal speed: the mode
// reports KINSOL's failure with 100 and writes its last iterate, next to the
// initial point, as the one point of a complete result file.
TEST_F(ModelRuns, SteadyStateModeRunsOnTheModel) {
    Settings steady;
    steady.attributes["method"] = "kinsol";
    RunSet set(directory);
    set.start("gridsim", "steady", steady);
    set.start("gridsim", "initial", runTo(0.02, 0.02));
    const std::vector<ProgramRun> runs = set.finish();
    const ProgramRun& run = runs[0];
    const ProgramRun& reference = runs[1];
    ASSERT_EQ(reference.process.exitCode, 0) << reference.log();
    EXPECT_EQ(run.process.exitCode, 100) << run.log();
    EXPECT_TRUE(run.logged("KINSOL solver failed with error code ")) << run.log();
    EXPECT_TRUE(run.logged("Number of non linear solver iterations: ")) << run.log();
    const std::vector<double> time = trajectory(run.result, "Time");
    ASSERT_EQ(time.size(), 1u) << run.log();
    EXPECT_EQ(time[0], 0.0);
    EXPECT_EQ(run.result.names, reference.result.names);
    for (const std::string& bus : buses()) {
        EXPECT_NEAR(busVoltage(run.result, bus).value[0],
                    busVoltage(reference.result, bus).value[0], 1e-6)
            << bus;
        EXPECT_NEAR(series(run.result, bus + ".v").value[0],
                    series(reference.result, bus + ".v").value[0], 1e-6)
            << bus;
    }
    for (const std::string& g : generators())
        EXPECT_LT(series(run.result, "der(" + g + ".machine.w)").value[0], -1e-4) << g;
}

// The mode against the tolerance. Without the three-phase load the initial
// point is the power flow's, at rest but for the rounding of its data: the
// rotors' accelerations reach 1.5e-5 pu/s. Part of them is a common imbalance
// of the machines' powers that no change of the states removes (the shared
// rotor angle leaves the Jacobian singular), so at the default tolerance
// 1e-6 KINSOL stalls and the mode fails; at 1e-4 the point is a steady state
// after one iteration, at 5e-3 already at the start. The default load's
// deceleration (up to 6e-4 pu/s) is no steady state at 1e-4.
TEST_F(ModelRuns, SteadyStateModeReportsTheRestPointWithinItsTolerance) {
    const struct {
        const char* program;
        bool withLoad;
        const char* tolerance;
        int exitCode;
        const char* line;  // logged
    } cases[] = {
        {"gridsim", false, "1e-4", 0, "Number of non linear solver iterations: 1"},
        {"gridsim-base", false, "1e-4", 0, "Number of non linear solver iterations: 1"},
        {"gridsim", false, "5e-3", 0, "Number of non linear solver iterations: 0"},
        {"gridsim", true, "1e-4", 100, "KINSOL solver failed with error code KIN_STEP_LT_STPTOL"},
        {"gridsim", false, "1e-6", 100, "KINSOL solver failed with error code KIN_STEP_LT_STPTOL"},
    };
    RunSet set(directory);
    for (const auto& c : cases) {
        Settings s = c.withLoad ? Settings{} : withoutTheThreePhaseLoad();
        s.attributes["method"] = "kinsol";
        s.attributes["tolerance"] = c.tolerance;
        set.start(c.program, std::string(c.program) + (c.withLoad ? "_load_" : "_") + c.tolerance,
                  s);
    }
    const std::vector<ProgramRun> runs = set.finish();
    for (size_t i = 0; i < runs.size(); ++i) {
        const auto& c = cases[i];
        const ProgramRun& run = runs[i];
        SCOPED_TRACE(std::string(c.program) + (c.withLoad ? " with the load" : "") + " at " +
                     c.tolerance);
        EXPECT_EQ(run.process.exitCode, c.exitCode) << run.log();
        EXPECT_TRUE(run.logged(c.line)) << run.log();
        ASSERT_EQ(trajectory(run.result, "Time").size(), 1u) << run.log();
        double largest = 0.0;
        for (const std::string& name : run.result.names)
            if (name.compare(0, 4, "der(") == 0)
                largest = std::max(largest, std::fabs(series(run.result, name).value[0]));
        if (c.exitCode == 0)
            EXPECT_LE(largest, std::stod(c.tolerance));
        else
            EXPECT_GT(largest, std::stod(c.tolerance));
    }
}

// Settings the model cannot run with end each mode with the failure's own
// code. A mode that failed after opening its result file leaves a file that
// reads back with the point reached (not an empty one, which would end the
// mode with 103, "Unable to read parameter matrix"). Linearising at a point
// that is no number writes no matrix of NaN. A line of zero impedance is
// refused when the parameters are bound, before any file.
TEST_F(ModelRuns, ModesEndWithTheCodeOfTheModelsFailure) {
    const struct {
        const char* label;
        const char* method;  // null: linearisation
        std::map<std::string, std::string> values;
        int exitCode;
        const char* line;  // logged
        int points;        // in the result file; -1: no file
    } cases[] = {
        {"steady state, no inertia",
         "kinsol",
         {{"gen1_1_25d4.machine.H", "0"}},
         41,
         "failed; equation has infinite solution.",
         1},
        {"simulation, no inertia",
         "dassl",
         {{"gen1_1_25d4.machine.H", "0"}},
         41,
         "failed; equation has infinite solution.",
         1},
        {"linearisation, inertia nan",
         nullptr,
         {{"gen1_1_25d4.machine.H", "nan"}},
         101,
         "Linearization point is invalid (not finite) for the following variables: "
         "der(gen1_1_25d4.machine.w)",
         -1},
        {"steady state, zero impedance",
         "kinsol",
         {{"line10_11_1267a.R", "0"}, {"line10_11_1267a.X", "0"}},
         42,
         "Division by zero, (line10_11_1267a.R) / (line10_11_1267a.R ^ 2 + line10_11_1267a.X "
         "^ 2)",
         -1},
        {"simulation, zero impedance",
         "dassl",
         {{"line10_11_1267a.R", "0"}, {"line10_11_1267a.X", "0"}},
         42,
         "Division by zero, (line10_11_1267a.R)",
         -1},
    };
    for (const auto& c : cases) {
        Settings s;
        s.values = c.values;
        if (c.method != nullptr) s.attributes["method"] = c.method;
        const std::vector<std::string> arguments =
            c.method != nullptr ? std::vector<std::string>{} : std::vector<std::string>{"-i"};
        RunSet set(directory);
        for (const std::string& program : programs())
            set.start(program, program + "_" + std::to_string(&c - cases), s, arguments);
        for (const ProgramRun& run : set.finish()) {
            SCOPED_TRACE(run.program + ": " + c.label);
            EXPECT_EQ(run.process.exitCode, c.exitCode) << run.log();
            EXPECT_TRUE(run.logged(c.line)) << run.log();
            EXPECT_FALSE(run.logged("Failed to close result file")) << run.log();
            if (c.points < 0) {
                EXPECT_FALSE(std::ifstream(run.resultFile).good());
                continue;
            }
            EXPECT_EQ(trajectory(run.result, "Time").size(), static_cast<size_t>(c.points))
                << run.log();
            const std::vector<double> inertia = trajectory(run.result, "gen1_1_25d4.machine.H");
            ASSERT_FALSE(inertia.empty());
            EXPECT_EQ(inertia[0], 0.0);
        }
    }
}

// The three-phase bus and its load cut off from the network (the three
// series susceptances of its line 0): no solution of the network holds.
// Its solvers' converged iterates have a residual of 4.5 (the initial
// network; the continuous one's 11.2), far beyond 1e4 times the tolerance;
// taken as a solution they leave values that disagree, from which the
// integrators find a root every 1e-11 s and crawl for minutes. Such
// iterates are no solution: the initial network's solve fails, and each run
// ends at the start with 40, with its point written.
TEST_F(ModelRuns, AnIslandedThreePhaseSectionEndsTheRunAtTheStart) {
    const char* methods[] = {"dassl", "cvodes", "lsodar", "rk4"};
    Settings s;
    for (const char* phase : {"aa", "bb", "cc"})
        s.values[std::string("line_3Ph1.Bser") + phase] = "0";
    RunSet set(directory);
    for (const char* method : methods) {
        s.attributes["method"] = method;
        set.start("gridsim", method, s);
    }
    const std::vector<ProgramRun> runs = set.finish();
    for (size_t k = 0; k < runs.size(); ++k) {
        const ProgramRun& run = runs[k];
        SCOPED_TRACE(methods[k]);
        EXPECT_EQ(run.process.exitCode, 40) << run.log();
        EXPECT_TRUE(run.logged("[init:166] Solving nonlinear system failed")) << run.log();
        EXPECT_FALSE(run.logged("looks big")) << run.log();
        EXPECT_FALSE(run.logged("Failed to close result file")) << run.log();
        EXPECT_FALSE(run.result.names.empty()) << "the result file does not read back";
        // The point reached, the start.
        EXPECT_EQ(trajectory(run.result, "Time").size(), 1u) << run.log();
    }
}

// Runs `script` with /bin/sh as the root of a user and mount namespace of its
// own, where it may mount a file system that no other process sees.
ChildRun inMountNamespace(const std::string& script, const std::string& directory) {
    ChildOptions options;
    options.workingDirectory = directory;
    options.timeLimitSeconds = runTimeLimit();
    options.fileSizeLimit = kRunFileSizeLimit;
    return runChild("/usr/bin/unshare",
                    {"--user", "--map-root-user", "--mount", "/bin/sh", "-c", script}, options);
}

// Events add two rows each, which no count at the start knows of: the
// default run to 10 s with a point every 0.5 s writes 21 rows of the grid and
// 580 of its 290 events, 4.3 MB. Each program runs on a file system of 4 MiB
// of its own (a tmpfs in a mount namespace): the run ends with 12 and both
// sizes while 1 MB of it is still free (not with 103 once a row no longer
// fits), and the file keeps the rows written.
TEST_F(ModelRuns, EventRowsEndTheRunBeforeTheFileSystemIsFull) {
    const std::string probe = directory + "/probe";
    const ChildRun can = inMountNamespace(
        "mkdir " + probe + " && mount -t tmpfs -o size=1m tmpfs " + probe, directory);
    if (can.exitCode != 0) GTEST_SKIP() << "no tmpfs in a mount namespace here: " << can.err;

    const Settings s = runTo(10.0, 0.5);
    for (const std::string& program : programs()) {
        SCOPED_TRACE(program);
        const std::string mount = directory + "/" + program + "_fs";
        const std::string settingsFile = directory + "/" + program + ".sim";
        const std::string kept = directory + "/" + program + "_res.mat";
        std::ofstream(settingsFile) << settingsText(program, s);
        const ChildRun run = inMountNamespace(
            "mkdir " + mount + " && mount -t tmpfs -o size=4m tmpfs " + mount + " || exit 99; " +
                programPath(program) + " -f " + settingsFile + " -r " + mount +
                "/r.mat; code=$?; " + "stat -f -c '%a %S' " + mount + " > " + kept + ".free; cp " +
                mount + "/r.mat " + kept + "; exit $code",
            directory);
        const std::string log = run.out + run.err;
        ASSERT_FALSE(run.timedOut) << log.substr(0, 5000);
        EXPECT_EQ(run.exitCode, 12) << log.substr(0, 5000);
        EXPECT_NE(log.find("The result file takes "), std::string::npos) << log;
        EXPECT_NE(log.find(" that stay free: " + mount + "/r.mat"), std::string::npos) << log;
        double blocks = 0, blockSize = 0;
        std::ifstream(kept + ".free") >> blocks >> blockSize;
        EXPECT_GE(blocks * blockSize, 1e6);

        const ResultContents result = readResult(kept);
        EXPECT_EQ(result.fileSize, result.data2End);
        const std::vector<double> time = trajectory(result, "Time");
        ASSERT_GT(time.size(), 100u) << "the rows of the events written before the end";
        EXPECT_TRUE(std::is_sorted(time.begin(), time.end()));
        EXPECT_LT(time.back(), 10.0);
    }
}

}  // namespace

// The default custom-initialisation file holds the initialised point in its
// free entries, where the minimisation of the file read back starts: with
// zeros in their place it started at a point 3.6e8 away in its squared
// residual (9.8e-7 at the initialised point), where most network solves
// fail, and ran for hours.
TEST_F(ModelRuns, DefaultCustomInitializationFileHoldsTheInitialisedPoint) {
    RunSet set(directory);
    for (const std::string& program : programs())
        set.start(program, program, Settings{}, {"-i", "-ci", "-v3", "-ls", "init"},
                  program + "_ci.xml");
    for (const ProgramRun& run : set.finish(false)) {
        SCOPED_TRACE(run.program);
        ASSERT_EQ(run.process.exitCode, 0) << run.log();
        const std::string text = readText(run.resultFile);
        const std::regex state(R"re(<elem variable="([^"]+)" value="([^"]+)" fixed="false" )re"
                               R"re(type="state"/>)re");
        int states = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), state);
             it != std::sregex_iterator(); ++it, ++states) {
            const std::string name = (*it)[1];
            const double value = std::stod((*it)[2]);
            // The initialisation's log line of the state, with six digits.
            const size_t at = run.process.out.find("\t" + name + " = ");
            ASSERT_NE(at, std::string::npos) << name << "\n" << run.log();
            const double logged = std::stod(run.process.out.substr(at + name.size() + 4));
            EXPECT_NEAR(value, logged, 1e-5 * std::max(1.0, std::fabs(logged))) << name;
        }
        EXPECT_EQ(states, 84);
    }
}
