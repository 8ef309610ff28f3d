// Loads that feed power: their low-voltage characteristic raises their own
// injection by a step where it switches, so at the instant the voltage
// crosses the threshold no value of the switch agrees with the voltage it
// leads to, for as long as the voltage takes to pass that step.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ieee14runs
