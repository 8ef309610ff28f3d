// Network solutions that a run must not go on from: converged iterates of a
// network that no solution holds, and roots of the network's equations on
// another branch than the run's own, found from a guess far from where the
// run was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "tests/ieee14/runs/ModelRunSupport.h"

namespace ieee14runs {
namespace {

// The largest difference of the bus voltage magnitudes and the machines'
// speeds at the last points of two runs.
double endDifference(const ProgramRun& a, const ProgramRun& b) {
    double worst = 0.0;
    for (const std::string& bus : buses())
        worst = std::max(worst, std::fabs(busVoltage(a.result, bus).value.back() -
                                          busVoltage(b.result, bus).value.back()));
    for (const std::string& g : generators()) {
        const std::string speed = g + ".machine.w";
        worst = std::max(worst, std::fabs(series(a.result, speed).value.back() -
                                          series(b.result, speed).value.back()));
    }
    return worst;
}

// The residual norms of the warnings about converged iterates accepted with
// a big residual.
std::vector<double> acceptedBigResiduals(const ProgramRun& run) {
    const std::string mark = "based on convergence of iterates, but the root mean square "
                             "residual looks big: ";
    std::vector<double> norms;
    for (const std::string* text : {&run.process.out, &run.process.err})
        for (size_t at = text->find(mark); at != std::string::npos;
             at = text->find(mark, at + 1))
            norms.push_back(std::strtod(text->c_str() + at + mark.size(), nullptr));
    return norms;
}

// With the three-phase section cut off and its load at 0, the initial
// network's converged iterates had a residual of 12.2 (gridsim; 6.65
// gridsim-base), accepted with a warning: every method ended with 0, gen1's
// speed 0.683 pu at 10 s. Converged iterates more than 1e4 times the
// tolerance (2.5e-9) away from a root are no solution: the runs end with 40.
TEST_F(ModelRuns, ANetworkThatNoSolutionHoldsEndsTheRunWith40) {
    Settings cut = withoutTheThreePhaseLoad();
    for (const char* b : {"Bseraa", "Bserbb", "Bsercc"})
        cut.values[std::string("line_3Ph1.") + b] = "0";
    RunSet set(directory);
    const char* const methods[] = {"dassl", "rk4"};
    for (const std::string& program : programs()) {
        for (const char* method : methods) {
            Settings s = cut;
            s.attributes["method"] = method;
            set.start(program, program + "_" + method, s);
        }
    }
    for (const ProgramRun& run : set.finish()) {
        SCOPED_TRACE(run.program);
        EXPECT_EQ(run.process.exitCode, 40) << run.log();
        EXPECT_TRUE(run.logged("Solving nonlinear system failed")) << run.log();
        for (double norm : acceptedBigResiduals(run)) EXPECT_LE(norm, 2.5e-5) << run.log();
    }
}

// With line 4-5's reactance at 0.01 the first solve of the network after the
// fault's clearing fails from the start values with the hybrid method and is
// solved by KINSOL from them; the hybrid method found another root from the
// guess of all zeros (bus 11 at 0 V), and gridsim with CVODES, gridsim-base
// with RK4, went on from it to another operating point: bus 4 at 0.932 pu
// and gen1's speed -0.0394 at 10 s, against 0.997 pu and -0.0013.
TEST_F(ModelRuns, AnEventTakesTheRootThatFollowsFromTheRunsOwnValues) {
    const struct Case {
        const char* program;
        const char* method;
    } cases[] = {{"gridsim", "dassl"}, {"gridsim", "cvodes"},
                 {"gridsim-base", "dassl"}, {"gridsim-base", "rk4"}};
    RunSet set(directory);
    for (const Case& c : cases) {
        Settings s;
        s.attributes["method"] = c.method;
        s.values["line4_5_12634.X"] = "0.01";
        set.start(c.program, std::string(c.program) + "_" + c.method, s);
    }
    const std::vector<ProgramRun> runs = set.finish();
    for (size_t k = 0; k < runs.size(); ++k) {
        SCOPED_TRACE(std::string(cases[k].program) + " " + cases[k].method);
        ASSERT_EQ(runs[k].process.exitCode, 0) << runs[k].log();
        EXPECT_FALSE(runs[k].logged("different initial guess")) << runs[k].log();
    }
    EXPECT_LT(endDifference(runs[1], runs[0]), 1e-3);
    EXPECT_LT(endDifference(runs[3], runs[2]), 1e-3);
}

// With line 2-4's reactance halved (gridsim) or quartered (gridsim-base) the
// network's solution of the run's own branch disappears at about 1.34 s,
// after the fault: no solve from the last solution converges there. The
// hybrid method found a root of the other branch from a changed guess
// (about 4.4 away, with a warning), and every method went on to 10 s, where
// they ended apart (gridsim: gen1's speed -0.005 with DASSL, +0.54 with DASSL
// at tolerance 1e-10). Without the changed guesses gridsim-base's CVODES run
// still went on, from where the failed solves' attempts had left the
// network: a later solve found a root 3.8 away from there. The runs cannot
// follow their branch: they end with 40.
TEST_F(ModelRuns, ARunWhoseBranchEndsBetweenEventsEndsWith40) {
    const struct Case {
        const char* program;
        const char* method;
        const char* reactance;
    } cases[] = {{"gridsim", "cvodes", "0.08816"},
                 {"gridsim", "lsodar", "0.08816"},
                 {"gridsim", "rk4", "0.08816"},
                 {"gridsim-base", "cvodes", "0.04408"}};
    RunSet set(directory);
    for (const Case& c : cases) {
        Settings s;
        s.attributes["method"] = c.method;
        s.values["line2_4_12616.X"] = c.reactance;
        set.start(c.program, std::string(c.program) + "_" + c.method, s);
    }
    for (const ProgramRun& run : set.finish()) {
        SCOPED_TRACE(run.resultFile);
        EXPECT_EQ(run.process.exitCode, 40) << run.log();
        EXPECT_TRUE(run.logged("[ode:14] Solving nonlinear system failed")) << run.log();
        EXPECT_FALSE(run.logged("different initial guess")) << run.log();
        const std::vector<double> time = trajectory(run.result, "Time");
        ASSERT_FALSE(time.empty()) << "the result file does not read back";
        EXPECT_GT(time.back(), 1.3);
        EXPECT_LT(time.back(), 1.4);
    }
}

}  // namespace
}  // namespace ieee14runs
