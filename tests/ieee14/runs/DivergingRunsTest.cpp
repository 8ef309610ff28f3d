// Fixed-step runs whose step lies far beyond the rule's stability: the
// states explode without ever turning no number, because the machine's angle
// enters the network only through its sine. Each ends within its first steps
// with an error that names the step and the rule, while runs just beyond the
// stability limit of an exciter lag, which the lag's limiter holds, run to
// their end as before.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "tests/ieee14/runs/ModelRunSupport.h"

namespace ieee14runs {
namespace {

// An inertia of 1e-8 s gives the swing of generator 1 an eigenvalue of about
// 1.4e5 s^-1. Every fixed-step method ran to 10 s with 0, its speed at
// -4e7 pu and its angle at 5e10 rad (7 s for RK4, whose network solves
// accepted residuals that looked big); now RK4 and Heun's method end after
// their first step, explicit Euler after its second.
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
                               ": the states grew to more than 10000 times their largest "
                               "magnitude at the start (2.09018): gen1_1_25d4.machine."))
            << run.log();
        const std::vector<double> time = trajectory(run.result, "Time");
        ASSERT_FALSE(time.empty()) << "the result file does not read back";
        EXPECT_LE(time.back(), 0.041);
    }
}

// An exciter lag's time constant halved (the fastest lag of the model:
// RK4's limit 14.1 ms) or quartered (7 ms) with RK4 at 20 ms: the lag's
// steps overshoot by up to 110 times and the limiter holds it, so that the
// states grow to at most 1,100 times their magnitude at the start. Such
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

}  // namespace
}  // namespace ieee14runs
