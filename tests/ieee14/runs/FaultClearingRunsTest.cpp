// The network after the fault's clearing: its equations are again those
// before the fault, and the run goes on from the root the network recovers
// to, not from one its fault-on values lead to.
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

// The largest difference of the bus voltage magnitudes and the machines'
// speeds of two runs at time t.
double differenceAt(const ProgramRun& a, const ProgramRun& b, double t) {
    double worst = 0.0;
    for (const std::string& bus : buses())
        worst = std::max(worst, std::fabs(busVoltage(a.result, bus).at(t) -
                                          busVoltage(b.result, bus).at(t)));
    for (const std::string& g : generators())
        worst = std::max(worst, std::fabs(series(a.result, g + ".machine.w").at(t) -
                                          series(b.result, g + ".machine.w").at(t)));
    return worst;
}

// The lowest bus voltage magnitude over from < t < to.
double lowestBusVoltage(const ProgramRun& run, double from, double to) {
    double lowest = INFINITY;
    for (const std::string& bus : buses()) {
        const Series v = busVoltage(run.result, bus);
        for (size_t k = 0; k < v.time.size(); ++k)
            if (v.time[k] > from && v.time[k] < to) lowest = std::min(lowest, v.value[k]);
    }
    return lowest;
}

// The first solve after the clearing at 1.2 s starts from the fault-on
// values (bus 4 near 0); from there, in these runs, the solvers reach a
// collapsed root (bus 4 at 0, every bus at 0.39 pu or below, on which a run
// would end with 40 by 1.41 s) or, with CVODES and bus 4's load doubled,
// none.
// The network's solution before the fault leads to a root on which the
// network recovers:
// bus 4 is above 0.3 pu by 1.25 s, no bus falls below 0.1 pu again, and the
// run ends at 10 s within 1e-3 of a reference run (DASSL at tolerance 1e-10,
// DASSL for CVODES).
TEST_F(ModelRuns, AfterTheClearingTheNetworkRecoversFromItsSolutionBeforeTheFault) {
    const struct Case {
        const char* name;
        const char* method;
        std::map<std::string, std::string> values;
        const char* referenceTolerance;  // null: the default tolerance
    } cases[] = {
        {"load4_half",
         "dassl",
         {{"pf.powerflow.loads.PCL4_1_258a", "23900000"},
          {"pf.powerflow.loads.QCL4_1_258a", "5000000"}},
         "1e-10"},
        {"line24_half", "dassl", {{"line2_4_12616.X", "0.08816"}}, "1e-10"},
        {"load4_double",
         "cvodes",
         {{"pf.powerflow.loads.PCL4_1_258a", "95600000"},
          {"pf.powerflow.loads.QCL4_1_258a", "20000000"}},
         nullptr},
    };
    RunSet set(directory);
    for (const Case& c : cases) {
        Settings run;
        run.values = c.values;
        run.attributes["method"] = c.method;
        set.start("gridsim", std::string(c.name) + "_" + c.method, run);
        Settings reference;
        reference.values = c.values;
        reference.attributes["method"] = "dassl";
        if (c.referenceTolerance != nullptr)
            reference.attributes["tolerance"] = c.referenceTolerance;
        set.start("gridsim", std::string(c.name) + "_reference", reference);
    }
    const std::vector<ProgramRun> runs = set.finish();
    for (size_t k = 0; k < std::size(cases); ++k) {
        const ProgramRun& run = runs[2 * k];
        const ProgramRun& reference = runs[2 * k + 1];
        SCOPED_TRACE(cases[k].name);
        EXPECT_EQ(run.process.exitCode, 0) << run.log();
        EXPECT_EQ(reference.process.exitCode, 0) << reference.log();
        if (run.process.exitCode != 0 || reference.process.exitCode != 0) continue;
        EXPECT_FALSE(run.logged("different initial guess")) << run.log();
        EXPECT_GT(busVoltage(run.result, "BUS4_24e2").at(1.25), 0.3);
        EXPECT_GT(lowestBusVoltage(run, 1.25, kDefaultStop), 0.1);
        EXPECT_LT(differenceAt(run, reference, kDefaultStop), 1e-3);
    }
}

// After the clearing, an event may undo a change made while the fault was on
// (gen8's exciter limiter letting go of a limit it reached during the fault,
// with T650_1_26b7 and line 4-5 opened, X = 1e6, DASSL at tolerance 1e-8 and
// 1e-10, at 1.3107 s; the loads' switches made during the fault switching
// back, with T490_1_26a8 or T650_1_26b7 at X = 3e4 and bus 4's load raised by
// 30 %, RK4, at 1.22 s and 1.24 s). The solution kept before that change
// solved the faulted network: from it the equations without the fault reach
// a collapsed root (bus 4 at 1e-10 pu and below), and a run that went on
// from there would end with 40. A kept solution is a start only in its own
// network (the fault on or off): the runs go through to 10 s and end within
// 1e-4 (RK4: 1e-3) of a reference (CVODES or DASSL at 1e-10).
TEST_F(ModelRuns, AnEventAfterTheClearingDoesNotGoBackToASolutionOfTheFaultedNetwork) {
    const std::map<std::string, std::string> opened = {{"T650_1_26b7.X", "1e6"},
                                                       {"line4_5_12634.X", "1e6"}};
    const auto loaded = [](const char* branch) {
        return std::map<std::string, std::string>{{branch, "3e4"},
                                                  {"pf.powerflow.loads.PCL4_1_258a", "62140000"},
                                                  {"pf.powerflow.loads.QCL4_1_258a", "13000000"}};
    };
    const struct Case {
        const char* program;
        const char* name;
        std::map<std::string, std::string> values;
        const char* method;
        const char* tolerance;
        const char* referenceMethod;
        double bound;
    } cases[] = {
        {"gridsim", "opened_1e-8", opened, "dassl", "1e-8", "cvodes", 1e-4},
        {"gridsim-base", "opened_1e-10", opened, "dassl", "1e-10", "cvodes", 1e-4},
        {"gridsim-base", "t490_load4", loaded("T490_1_26a8.X"), "rk4", nullptr, "dassl", 1e-3},
        {"gridsim", "t650_load4", loaded("T650_1_26b7.X"), "rk4", nullptr, "dassl", 1e-3},
    };
    RunSet set(directory);
    for (const Case& c : cases) {
        Settings run;
        run.values = c.values;
        run.attributes["method"] = c.method;
        if (c.tolerance != nullptr) run.attributes["tolerance"] = c.tolerance;
        set.start(c.program, c.name, run);
        Settings reference;
        reference.values = c.values;
        reference.attributes["method"] = c.referenceMethod;
        reference.attributes["tolerance"] = "1e-10";
        set.start(c.program, std::string(c.name) + "_reference", reference);
    }
    const std::vector<ProgramRun> runs = set.finish();
    for (size_t k = 0; k < std::size(cases); ++k) {
        const ProgramRun& run = runs[2 * k];
        const ProgramRun& reference = runs[2 * k + 1];
        SCOPED_TRACE(std::string(cases[k].program) + " " + cases[k].name);
        EXPECT_EQ(run.process.exitCode, 0) << run.log();
        EXPECT_EQ(reference.process.exitCode, 0) << reference.log();
        if (run.process.exitCode != 0 || reference.process.exitCode != 0) continue;
        EXPECT_GT(lowestBusVoltage(run, kFaultOff + 0.05, kDefaultStop), 0.1);
        EXPECT_LT(differenceAt(run, reference, kDefaultStop), cases[k].bound);
    }
}

// With bus 4's load three times (143.4 MW, 30 Mvar) and the three-phase load
// off, the network swings after the clearing with bus 4 near 0.5 pu, and its
// load's low-voltage switch (CL4_1_258a.v < 0.5) switches at the swings'
// lows. At 7.749 s it switches on as it did at 3.157 s, in the same network
// (no fault, every line closed). The solve from the solution kept at
// 3.157 s reached a root with bus 4 at 0 pu (the load's power balance holds
// at zero voltage for any current), on which seven loads' switches set; with
// them the solve from there reached the swinging root again, and the event
// iteration went from one to the other: DASSL, LSODAR and CVODES ended with
// 48 ("Mid-simulation event iteration didn't converge."), DASSL at 1e-10
// with 40, in both programs. A switch that leaves the network as it was
// follows its own solution (bus 4 from 0.5 to 0.49987 pu): the runs go on,
// bus 4 stays above 0.45 pu after 7.7 s, and each run lies as far from
// DASSL at 1e-10 after the switch as before it (measured to 8 s: DASSL
// 1.6e-3, LSODAR 2.1e-3, CVODES 1.2e-2, their tolerance's error in these
// swings; LSODAR and CVODES at 1e-10 lie within 2.5e-6 of it to 10 s). The
// two programs' bus voltages agree within 4.1e-8 at 1e-10: one reference
// serves both.
TEST_F(ModelRuns, ALoadSwitchLongAfterTheClearingFollowsItsOwnSolution) {
    Settings loaded = withoutTheThreePhaseLoad(runTo(8.0, 0.02));
    loaded.values["pf.powerflow.loads.PCL4_1_258a"] = "143400000";
    loaded.values["pf.powerflow.loads.QCL4_1_258a"] = "30000000";
    // The 4,000 events' points would make files of 55 MB; the grid's do.
    loaded.options["OutputSettings"]["StoreEventPoints"] = "false";
    const struct Case {
        const char* program;
        const char* method;
        double bound;
    } cases[] = {
        {"gridsim", "dassl", 4e-3},
        {"gridsim", "cvodes", 2.5e-2},
        {"gridsim-base", "lsodar", 4e-3},
    };
    RunSet set(directory);
    Settings tight = loaded;
    tight.attributes["tolerance"] = "1e-10";
    set.start("gridsim", "reference", tight);
    for (const Case& c : cases) {
        Settings run = loaded;
        run.attributes["method"] = c.method;
        set.start(c.program, std::string(c.program) + "_" + c.method, run);
    }
    const std::vector<ProgramRun> runs = set.finish();
    const ProgramRun& reference = runs[0];
    EXPECT_EQ(reference.process.exitCode, 0) << reference.log();
    for (size_t k = 0; k < std::size(cases); ++k) {
        const ProgramRun& run = runs[1 + k];
        SCOPED_TRACE(run.resultFile);
        EXPECT_EQ(run.process.exitCode, 0) << run.log();
        if (run.process.exitCode != 0 || reference.process.exitCode != 0) continue;
        const Series bus4 = busVoltage(run.result, "BUS4_24e2");
        double lowest = INFINITY;
        for (size_t i = 0; i < bus4.time.size(); ++i)
            if (bus4.time[i] > 7.7) lowest = std::min(lowest, bus4.value[i]);
        EXPECT_GT(lowest, 0.45);
        const BusVoltageDistance d = busVoltageDistance(run.result, reference.result);
        EXPECT_GT(d.points, 390u);
        EXPECT_LE(d.value, cases[k].bound) << d.variable << " at " << d.time;
        EXPECT_GE(d.value, 0.0);
    }
}

}  // namespace
}  // namespace ieee14runs
