// The fixed-step methods with EventDetection through the fault. With
// gen1_1_25d4.machine.H halved, bus 2's and bus 3's voltages come down to
// their loads' low-voltage switches at 0.5 pu while the fault is on. The
// bisection that locates an event within a step evaluates shorter and
// shorter steps; the network solve of each started from the solution of the
// one before, the first at the step's end, where the voltages had collapsed,
// so that a step a rounding long already found them below 0.5 pu: the event
// there switched the loads, and the next step found them back above it, and
// so on. Explicit Euler and Heun stood at 1.00 to 1.02 s after 300 s of wall
// time, 13,758 to 39,294 events and 1.3 to 2.6 million evaluations, and
// later ended with 48 at 1.0019 s, where a relation triggered 100 times
// within 7 ns. Each shorter step now starts from the model's values at the
// step's start: the runs go through the fault as DASSL does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ieee14/runs/BusVoltageDistance.h"
#include "tests/ieee14/runs/ModelRunSupport.h"

namespace ieee14runs {
namespace {

// Through the clearing at 1.2 s, each fixed-step method beside DASSL.
TEST_F(ModelRuns, FixedStepsThatLocateTheirEventsGoThroughTheFault) {
    Settings s = runTo(1.3, 0.02);
    s.values["gen1_1_25d4.machine.H"] = "1.025";
    s.options["Solver"]["EventDetection"] = "true";
    RunSet set(directory);
    const std::vector<const char*> methods = {"dassl", "explicit-euler", "heuns-method"};
    set.start_each(s, {methods[0], methods[1], methods[2]});
    const std::vector<ProgramRun> runs = set.finish();
    ASSERT_EQ(runs.size(), programs().size() * methods.size());
    for (size_t p = 0; p < programs().size(); ++p) {
        const ProgramRun& dassl = runs[p * methods.size()];
        ASSERT_EQ(dassl.process.exitCode, 0) << dassl.log();
        const long events = dassl.reported("events");
        ASSERT_GT(events, 0) << dassl.log();
        for (size_t m = 1; m < methods.size(); ++m) {
            const ProgramRun& run = runs[p * methods.size() + m];
            SCOPED_TRACE(run.program + " " + methods[m]);
            EXPECT_EQ(run.process.exitCode, 0) << run.log();
            EXPECT_FALSE(run.logged("The zero crossing")) << run.log();
            const std::vector<double> time = trajectory(run.result, "Time");
            ASSERT_FALSE(time.empty()) << "the result file does not read back";
            EXPECT_EQ(time.back(), 1.3);
            // DASSL makes 67 events, Euler 95 and Heun 57, with 6,004
            // evaluations at most.
            EXPECT_LE(run.reported("events"), 2 * events) << run.log();
            EXPECT_LE(run.reported("function evaluations"), 20000)
                << run.log();
            // Euler at 20 ms lies 0.023 pu from DASSL, Heun 0.0048.
            const BusVoltageDistance d = busVoltageDistance(run.result, dassl.result);
            EXPECT_GE(d.value, 0.0);
            EXPECT_LE(d.value, 0.05) << d.variable << " at " << d.time;
        }
    }
}

}  // namespace
}  // namespace ieee14runs
