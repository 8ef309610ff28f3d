// The root a run starts from: the initial network's solution on the branch
// of the stored power flow's operating point that determines every unknown,
// or an error that says why there is none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/ieee14/runs/ModelRunSupport.h"

namespace ieee14runs {
namespace {

// The time of a run's last stored row; 0 for a run that stored none.
double lastStoredTime(const ProgramRun& run) {
    const std::vector<double> time = trajectory(run.result, "Time");
    return time.empty() ? 0.0 : time.back();
}

// Runs to 0.9 s, before the fault: what the initialisation decides.
Settings beforeTheFault(Settings s = {}) {
    return runTo(0.9, 0.02, s);
}

std::string otherProgram(const std::string& program) {
    return program == "gridsim" ? "gridsim-base" : "gridsim";
}

// The largest difference of the bus voltage magnitudes of two runs at t = 0.
double startDifference(const ProgramRun& a, const ProgramRun& b) {
    double worst = 0.0;
    for (const std::string& bus : buses()) {
        const Series va = busVoltage(a.result, bus), vb = busVoltage(b.result, bus);
        if (va.value.empty() || vb.value.empty()) return NAN;
        worst = std::max(worst, std::fabs(va.value.front() - vb.value.front()));
    }
    return worst;
}

// A branch opened by a large reactance: the runs at 1e3 and 1e6 and at 1e4
// start from one operating point, whatever the solvers meet on their way.
// gridsim-base with line 1-2 at 1e6 started from a collapsed root (bus 1 at
// 0.665 pu, bus 4 at 0.551; 0.77 pu from the run at 1e4) and gridsim with
// line 9-14 at 1e3 from another (0.65 pu from it), both ending with 0.
TEST_F(ModelRuns, AnOpenedBranchStartsFromTheStoredOperatingPointsBranch) {
    const struct Case {
        const char* program;
        const char* branch;
        const char* reactance;
    } cases[] = {{"gridsim-base", "line1_2_125f8", "1e6"}, {"gridsim", "line9_14_12670", "1e3"}};
    RunSet set(directory);
    for (const Case& c : cases) {
        const std::string x = std::string(c.branch) + ".X";
        Settings opened = beforeTheFault(), reference = beforeTheFault();
        opened.values[x] = c.reactance;
        reference.values[x] = "1e4";
        const std::string tag = std::string(c.branch) + "_";
        set.start(c.program, tag + c.program, opened);
        set.start(c.program, tag + c.program + "_1e4", reference);
        set.start(otherProgram(c.program), tag + otherProgram(c.program), opened);
    }
    const std::vector<ProgramRun> runs = set.finish();
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(std::string(cases[k].program) + " " + cases[k].branch + ".X = " +
                     cases[k].reactance);
        const ProgramRun &opened = runs[3 * k], &reference = runs[3 * k + 1],
                         &other = runs[3 * k + 2];
        for (const ProgramRun* run : {&opened, &reference, &other})
            ASSERT_EQ(run->process.exitCode, 0) << run->log();
        EXPECT_LT(startDifference(opened, reference), 0.01);
        EXPECT_LT(startDifference(opened, other), 0.05);
        for (const std::string& bus : buses())
            EXPECT_GT(busVoltage(opened.result, bus).value.front(), 0.9) << bus;
    }
}

// Bus 3's load at 3.5 times the stored one (331 MW): the initial network
// has no root near the stored power flow. gridsim-base started from a
// collapsed one, every bus between 0.47 and 0.59 pu (bus 3 0.53 below its
// stored magnitude), and ended with 0; the run ends with 40 at t = 0 and
// says why.
TEST_F(ModelRuns, AnInitialNetworkWithoutARootNearTheStoredPowerFlowEndsWith40) {
    Settings s = beforeTheFault();
    s.values["pf.powerflow.loads.PCL3_1_2583"] = "175000000";
    s.values["pf.powerflow.loads.QCL3_1_2583"] = "87500000";
    RunSet set(directory);
    set.start("gridsim-base", "load3", s);
    const ProgramRun run = set.finish().front();
    EXPECT_EQ(run.process.exitCode, 40) << run.log();
    EXPECT_TRUE(run.logged("[init:166] Solving nonlinear system failed: The initial network has "
                           "no solution near the stored power flow."))
        << run.log();
    EXPECT_EQ(lastStoredTime(run), 0.0);
}

// With the three-phase section cut off and its load at 0 no equation
// determines the three-phase bus: the initial solve left the wye load's
// phase voltages at up to 2.3e11 pu, and runs to 0.9 s ended with 0 (DASSL
// and RK4, both programs) on rows that fail the network equations. The
// initial network's Jacobian is singular there: the runs end with 40 at
// t = 0.
TEST_F(ModelRuns, AnInitialNetworkPartThatNothingDeterminesEndsWith40) {
    const Settings cut =
        withTheThreePhaseSectionCutOff(beforeTheFault(withoutTheThreePhaseLoad()));
    RunSet set(directory);
    set.start_each(cut, {"dassl", "rk4"});
    for (const ProgramRun& run : set.finish()) {
        SCOPED_TRACE(run.resultFile);
        EXPECT_EQ(run.process.exitCode, 40) << run.log();
        EXPECT_TRUE(run.logged("[init:166] Solving nonlinear system failed: Equation system "
                               "singularity."))
            << run.log();
        EXPECT_EQ(lastStoredTime(run), 0.0);
    }
}

}  // namespace
}  // namespace ieee14runs
