// LSODAR with a machine of small inertia. The network solves stop at their
// tolerance, and through 1/(2H) their rounding reaches the machine's speed
// derivative as a noise of about 2e-6 pu/s, which swamped the quotients of
// LSODAR's published difference increment for the speed (1.6e-12): nearly
// every step built a matrix afresh that diverged. gridsim with
// gen1_1_25d4.machine.H = 3e-8 s ended with 100 at 0.50 s after 7.5 million
// evaluations (DASSL: 10 s with 0 after 41,000); with gen3_1_25e5.machine.H
// = 1e-7 s it took 44 s to 10 s, DASSL 1.3 s. Such runs now go through the
// fault with 0, at a few times DASSL's evaluations, and end near its
// voltages.
//
// A machine whose inertia is too small to hold on to the network through the
// fault slips its poles instead, thousands of turns a second: with
// gen2_1_25dc.machine.H = 1e-7 s its speed deviation passes 99 pu, the bound
// of its stabiliser's input, 4,000 times a simulated second, and the
// variable-step methods followed every event for minutes (DASSL was at 4.2 s
// after 150 s, with 20,400 events). The run now ends where the relation
// starts to chatter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "tests/ieee14/runs/BusVoltageDistance.h"
#include "tests/ieee14/runs/ModelRunSupport.h"

namespace ieee14runs {
namespace {

// The largest difference of the bus voltages at the last point of each run.
double busVoltageDistanceAtTheEnd(const ResultContents& a, const ResultContents& b) {
    double largest = -1.0;
    for (const std::string& name : a.names) {
        if (!isBusVoltage(name)) continue;
        const std::vector<double> va = trajectory(a, name), vb = trajectory(b, name);
        if (va.empty() || vb.empty()) continue;
        const double difference = std::fabs(va.back() - vb.back());
        largest = std::isnan(difference) ? HUGE_VAL : std::max(largest, difference);
    }
    return largest;
}

// Through the fault to 1.5 s. A step limit of 5,000 per output interval
// (LSODAR takes at most about 1,000 here) ends a crawl in seconds.
TEST_F(ModelRuns, LsodarRunsAMachineOfSmallInertiaThroughTheFault) {
    const struct Case {
        const char* program;
        const char* inertia;
        const char* value;
    } cases[] = {
        {"gridsim", "gen1_1_25d4.machine.H", "3e-8"},
        {"gridsim-base", "gen1_1_25d4.machine.H", "3e-8"},
        {"gridsim", "gen3_1_25e5.machine.H", "1e-7"},
    };
    const char* const methods[] = {"dassl", "lsodar"};
    RunSet set(directory);
    for (size_t k = 0; k < std::size(cases); ++k)
        for (const char* method : methods) {
            Settings s = runTo(1.5, 0.02);
            s.attributes["method"] = method;
            s.values[cases[k].inertia] = cases[k].value;
            s.options["Solver"]["MaxNoInternalSteps"] = "5000";
            set.start(cases[k].program, std::string(method) + std::to_string(k), s);
        }
    const std::vector<ProgramRun> runs = set.finish();
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(std::string(c.program) + " " + c.inertia + " = " + c.value);
        const ProgramRun& dassl = runs[2 * k];
        const ProgramRun& lsodar = runs[2 * k + 1];
        ASSERT_EQ(dassl.process.exitCode, 0) << dassl.log();
        EXPECT_EQ(lsodar.process.exitCode, 0) << lsodar.log();
        const long reference = dassl.reported("function evaluations");
        ASSERT_GT(reference, 0) << dassl.log();
        EXPECT_LE(lsodar.reported("function evaluations"), 10 * reference) << lsodar.log();
        const std::vector<double> time = trajectory(lsodar.result, "Time");
        ASSERT_FALSE(time.empty()) << "the result file does not read back";
        EXPECT_EQ(time.back(), 1.5);
        const double distance = busVoltageDistanceAtTheEnd(lsodar.result, dassl.result);
        EXPECT_GE(distance, 0.0);
        EXPECT_LE(distance, 1e-3);
    }
}

// To 2 s, where the relation has chattered for half a second.
TEST_F(ModelRuns, AMachineThatSlipsItsPolesEndsTheRunWhereItsRelationChatters) {
    Settings s = runTo(2.0, 0.02);
    s.values["gen2_1_25dc.machine.H"] = "1e-7";
    RunSet set(directory);
    set.start_each(s, {"dassl", "lsodar"});
    for (const ProgramRun& run : set.finish()) {
        SCOPED_TRACE(run.program);
        EXPECT_EQ(run.process.exitCode, 48) << run.log();
        EXPECT_TRUE(run.logged("The zero crossing \"gen2_1_25dc.machine.w > "
                               "gen2_1_25dc.pss.limiter1.uMax\" (no. 61) triggered 100 times "
                               "within "))
            << run.log();
        // DASSL ends at 1.496 s after 54,500 evaluations, LSODAR at 1.492 s
        // after 262,000.
        EXPECT_LE(run.reported("function evaluations"), 400000) << run.log();
        const std::vector<double> time = trajectory(run.result, "Time");
        ASSERT_FALSE(time.empty()) << "the result file does not read back";
        EXPECT_GT(time.back(), 1.4);
        EXPECT_LT(time.back(), 1.6);
    }
}

}  // namespace
}  // namespace ieee14runs
