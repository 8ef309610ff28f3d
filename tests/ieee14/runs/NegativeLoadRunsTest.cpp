// Loads that feed power: their low-voltage characteristic raises their own
// injection by a step where it switches, so at the instant the voltage
// crosses the threshold no value of the switch agrees with the voltage it
// leads to, for as long as the voltage takes to pass that step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tests/ieee14/runs/BusVoltageDistance.h"
#include "tests/ieee14/runs/ModelRunSupport.h"

namespace ieee14runs {
namespace {

// A load of -30 MW in the power flow at bus 2 (its voltage falls through
// 0.5 pu during the fault) or at bus 4 (it rises through 0.5 pu after the
// clearing), and bus 2's load at -21.7 MW given as it is (useEquation
// false): at the crossing neither value of the load's low-voltage switch
// agrees with the voltage it leads to, so that DASSL, CVODES and LSODAR,
// which find the crossing, would end with 48 ("Mid-simulation event
// iteration didn't converge.") at 1.006 to 1.202 s, where RK4 and Heun's
// method step past it. The switch's step moves the voltage by 6e-6 pu, which
// it passes within a microsecond: the event takes the value after the
// crossing, and every run ends with 0 within 1e-3 pu of RK4 at a step of
// 2 ms (measured 3e-4 to 5e-4 over the whole run, as far as RK4's own error
// from state events handled at the end of their step).
TEST_F(ModelRuns, ALoadThatFeedsPowerPassesItsSwitchingWithEveryIntegrator) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> values;
        std::vector<std::string> unbound;
    };
    const Case cases[] = {
        {"load2", {{"pf.powerflow.loads.PCL2_1_257c", "-30000000"}}, {}},
        {"load4", {{"pf.powerflow.loads.PCL4_1_258a", "-30000000"}}, {}},
        {"load2_given", {{"CL2_1_257c.P_0", "-21700000"}}, {"CL2_1_257c.P_0"}},
    };
    const char* const methods[] = {"dassl", "cvodes", "lsodar"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunSet set(directory);
        for (const std::string& program : programs()) {
            Settings reference = runTo(1.5, 0.002);
            reference.values = c.values;
            reference.unbound = c.unbound;
            reference.attributes["method"] = "rk4";
            set.start(program, program + "_" + c.name + "_rk4", reference);
            for (const char* method : methods) {
                Settings s = runTo(1.5, 0.02);
                s.values = c.values;
                s.unbound = c.unbound;
                s.attributes["method"] = method;
                set.start(program, program + "_" + c.name + "_" + method, s);
            }
        }
        const std::vector<ProgramRun> runs = set.finish();
        for (size_t p = 0; p < programs().size(); ++p) {
            const ProgramRun& reference = runs[p * 4];
            ASSERT_EQ(reference.process.exitCode, 0) << reference.log();
            for (size_t m = 1; m < 4; ++m) {
                const ProgramRun& run = runs[p * 4 + m];
                SCOPED_TRACE(run.resultFile);
                EXPECT_EQ(run.process.exitCode, 0) << run.log();
                const BusVoltageDistance d = busVoltageDistance(run.result, reference.result);
                EXPECT_GT(d.points, 70u);
                EXPECT_LE(d.value, 1e-3) << d.variable << " at " << d.time;
                EXPECT_GE(d.value, 0.0);
            }
        }
    }
}

// A finer step never loses a run that a coarser one passes. With bus 2's
// load at -30 MW in the power flow, RK4's network solves before the fault
// retry up to eleven times at a step of 0.1 ms: the kept Jacobian's steps
// carry each solve on from retry to retry. In the solve that gave up, its
// retries moved the small components of the converged iterates (line 9-14's
// current, 1e-3 pu) by 1.0 to 52 times their proximity bound, and the whole
// by 0.009 to 0.23 of the tolerance on the solution's scale: root to root
// took that for iterates of distinct roots and gave up at 0.95875 s
// (gridsim-base 0.95725 s), with 40, where the step of 2 ms runs. The run at
// 0.1 ms ends with 0, its states at its end within 1e-6 of those of the run
// at 2 ms (measured 6.3e-8). Only the states are stored: 4.5 MB for the
// finer run.
TEST_F(ModelRuns, AFinerStepOfRK4RunsWhereTheCoarserOneDoes) {
    const double stop = 1.0;
    const double steps[] = {0.002, 0.0001};
    RunSet set(directory);
    for (const std::string& program : programs()) {
        for (const double step : steps) {
            Settings s = runTo(stop, step);
            s.values["pf.powerflow.loads.PCL2_1_257c"] = "-30000000";
            s.attributes["method"] = "rk4";
            for (const char* store : {"StoreAlgebraics", "StoreDerivatives", "StoreParameters",
                                      "StoreConstants", "StoreProtected"})
                s.options["OutputSettings"][store] = "false";
            set.start(program, program + "_" + std::to_string(step), s);
        }
    }
    const std::vector<ProgramRun> runs = set.finish();
    for (size_t p = 0; p < programs().size(); ++p) {
        const ProgramRun& coarse = runs[2 * p];
        const ProgramRun& fine = runs[2 * p + 1];
        SCOPED_TRACE(fine.resultFile);
        ASSERT_EQ(coarse.process.exitCode, 0) << coarse.log();
        ASSERT_EQ(fine.process.exitCode, 0) << fine.log();
        EXPECT_EQ(trajectory(fine.result, "Time").back(), stop);
        size_t compared = 0;
        for (const std::string& name : coarse.result.names) {
            if (name == "Time") continue;
            const std::vector<double> a = trajectory(fine.result, name);
            const std::vector<double> b = trajectory(coarse.result, name);
            ASSERT_FALSE(a.empty() || b.empty()) << name;
            EXPECT_LE(std::fabs(a.back() - b.back()), 1e-6 * std::max(1.0, std::fabs(b.back())))
                << name;
            ++compared;
        }
        EXPECT_GT(compared, 50u);
    }
}

}  // namespace
}  // namespace ieee14runs
