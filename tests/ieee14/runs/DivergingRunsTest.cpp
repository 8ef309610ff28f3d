// Fixed-step runs whose step lies far beyond the rule's stability: the
// states explode without ever turning no number, because the machine's angle
// enters the network only through its sine. Each ends within its first steps
// with an error that names the step and the rule, while runs just beyond the
// stability limit of an exciter lag, which the lag's limiter holds, run to
// their end.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/ieee14/runs/ModelRunSupport.h"

namespace ieee14runs {
namespace {

// An inertia of 1e-8 s gives the swing of generator 1 an eigenvalue of about
// 1.4e5 s^-1, far beyond every fixed-step method's stability at 20 ms. The
// states grow without turning no number (unchecked, a run reaches 10 s with
// the speed at -4e7 pu and the angle at 5e10 rad, and ends with 0). The
// first step raises the rates of change 5,100-fold with RK4 and 2,400-fold
// with Heun's method, which end there; explicit Euler's 640-fold and its
// second step's 410,000-fold in all.
TEST_F(ModelRuns, AStepFarBeyondTheStabilityEndsTheRunAtOnce) {
    const struct Case {
        const char* method;
        const char* time;
    } cases[] = {{"rk4", "0.02"}, {"heuns-method", "0.02"}, {"explicit-euler", "0.04"}};
    RunSet set(directory);
    for (const std::string& program : programs())
        for (const Case& c : cases) {
            Settings s = runTo(1.0, 0.02);
            s.attributes["method"] = c.method;
            s.values["gen1_1_25d4.machine.H"] = "1e-8";
            set.start(program, program + "_" + c.method, s);
        }
    const std::vector<ProgramRun> runs = set.finish();
    for (size_t k = 0; k < runs.size(); ++k) {
        const Case& c = cases[k % std::size(cases)];
        const ProgramRun& run = runs[k];
        SCOPED_TRACE(run.program + " " + c.method);
        EXPECT_EQ(run.process.exitCode, 100) << run.log();
        EXPECT_TRUE(run.logged(std::string("The step of 0.02 s to time ") + c.time)) << run.log();
        EXPECT_TRUE(run.logged(std::string("lies beyond the stability of ") + c.method +
                               ": the steps from time 0 raised the largest rate of change of a "
                               "state, relative to its magnitude, by a factor of "))
            << run.log();
        EXPECT_TRUE(run.logged(", more than 1000: der(gen1_1_25d4.machine.")) << run.log();
        const std::vector<double> time = trajectory(run.result, "Time");
        ASSERT_FALSE(time.empty()) << "the result file does not read back";
        EXPECT_LE(time.back(), 0.041);
    }
}

// An exciter lag's time constant halved (the fastest lag of the model:
// RK4's limit 14.1 ms) or quartered (7 ms) with RK4 at 20 ms: each step
// raises the lag's rate of change up to 110-fold, and its limiter, an event
// that sets the lag back, holds it before the next step compounds it. Such
// runs are wrong but bounded: they run to their end with 0.
TEST_F(ModelRuns, AStepJustBeyondALimitedLagsStabilityRunsToItsEnd) {
    RunSet set(directory);
    for (const char* lag : {"0.005", "0.0025"}) {
        Settings s = runTo(1.5, 0.02);
        s.attributes["method"] = "rk4";
        s.values["gen8_1_25f5.exciter.T_A"] = lag;
        set.start("gridsim", std::string("lag_") + lag, s);
    }
    for (const ProgramRun& run : set.finish()) {
        EXPECT_EQ(run.process.exitCode, 0) << run.log();
        EXPECT_FALSE(run.logged("lies beyond the stability")) << run.log();
        const std::vector<double> time = trajectory(run.result, "Time");
        ASSERT_FALSE(time.empty());
        EXPECT_EQ(time.back(), 1.5);
    }
}

// A negative inertia makes generator 1 accelerate against its net torque,
// into the pole of its mechanical torque at w = -1 near 2.12 s, where an
// integrator stops (DASSL, 100), steps across it to a run of no meaning (RK4,
// CVODES) or crawls for minutes (LSODAR). Every method of both programs, the
// steady state and the linearisation end when the parameters are bound,
// with the model's failed assertion, before any result file.
TEST_F(ModelRuns, ANegativeInertiaEndsEveryRunWhenItsParametersAreBound) {
    const char* const modes[] = {"dassl",       "cvodes",       "lsodar", "explicit-euler",
                                 "heuns-method", "rk4",          "kinsol", "-i"};
    struct Case {
        std::string program;
        const char* mode;
    };
    std::vector<Case> cases;
    for (const std::string& program : programs())
        for (const char* mode : modes) cases.push_back({program, mode});
    // Six programs at a time.
    for (size_t first = 0; first < cases.size(); first += 6) {
        const size_t end = std::min(first + 6, cases.size());
        RunSet set(directory);
        for (size_t k = first; k < end; ++k) {
            Settings s = runTo(3.0, 0.02);
            s.values["gen1_1_25d4.machine.H"] = "-1";
            const bool linearisation = std::string(cases[k].mode) == "-i";
            if (!linearisation) s.attributes["method"] = cases[k].mode;
            set.start(cases[k].program, "case" + std::to_string(k), s,
                      linearisation ? std::vector<std::string>{"-i"} : std::vector<std::string>{});
        }
        const std::vector<ProgramRun> runs = set.finish(false);
        for (size_t k = first; k < end; ++k) {
            const ProgramRun& run = runs[k - first];
            SCOPED_TRACE(run.program + " " + cases[k].mode);
            EXPECT_EQ(run.process.exitCode, 30) << run.log();
            EXPECT_TRUE(run.logged("The inertia constant gen1_1_25d4.machine.H = -1 s is "
                                   "negative: the machine's swing equation has no meaning "
                                   "there."))
                << run.log();
            EXPECT_FALSE(std::ifstream(run.resultFile).good());
        }
    }
}

}  // namespace
}  // namespace ieee14runs
