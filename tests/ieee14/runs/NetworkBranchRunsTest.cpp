// Network solutions that a run must not go on from: converged iterates of a
// network that no solution holds, and roots of the network's equations on
// another branch than the run's own, found from a guess far from where the
// run was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <map>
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
// network's converged iterates have a residual of 12.2 (gridsim; 6.65
// gridsim-base): taken with a warning, they would give a run to 10 s that
// ends with 0 with gen1's speed at 0.683 pu. Converged iterates more than
// 1e4 times the tolerance (2.5e-9) away from a root are no solution: the runs
// end with 40.
TEST_F(ModelRuns, ANetworkThatNoSolutionHoldsEndsTheRunWith40) {
    const Settings cut = withTheThreePhaseSectionCutOff(withoutTheThreePhaseLoad());
    RunSet set(directory);
    set.start_each(cut, {"dassl", "rk4"});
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
// first solve after the fault's clearing reaches, from the fault-on values, a
// collapsed root (bus 4 at 0, every bus at 0.38 pu or below), from which a
// run would, at about 1.34 s, end with 40 or take a root of another branch
// from a changed guess. Solved from the network's solution before the fault
// as well, every method recovers and ends within 1e-3 of DASSL at tolerance
// 1e-10, with no changed guess.
TEST_F(ModelRuns, WithLine24ShortenedEveryMethodRecoversAfterTheClearing) {
    const struct Case {
        const char* program;
        const char* method;
        const char* reactance;
        const char* tolerance;
    } cases[] = {{"gridsim", "dassl", "0.08816", "1e-10"},
                 {"gridsim", "cvodes", "0.08816", nullptr},
                 {"gridsim", "lsodar", "0.08816", nullptr},
                 {"gridsim", "rk4", "0.08816", nullptr},
                 {"gridsim-base", "dassl", "0.04408", "1e-10"},
                 {"gridsim-base", "cvodes", "0.04408", nullptr}};
    RunSet set(directory);
    for (const Case& c : cases) {
        Settings s;
        s.attributes["method"] = c.method;
        if (c.tolerance != nullptr) s.attributes["tolerance"] = c.tolerance;
        s.values["line2_4_12616.X"] = c.reactance;
        set.start(c.program, std::string(c.program) + "_" + c.method, s);
    }
    const std::vector<ProgramRun> runs = set.finish();
    for (size_t k = 0; k < runs.size(); ++k) {
        SCOPED_TRACE(runs[k].resultFile);
        EXPECT_EQ(runs[k].process.exitCode, 0) << runs[k].log();
        EXPECT_FALSE(runs[k].logged("different initial guess")) << runs[k].log();
    }
    for (size_t k = 0; k < runs.size(); ++k) {
        const size_t reference = k < 4 ? 0 : 4;
        if (k == reference || runs[k].process.exitCode != 0) continue;
        SCOPED_TRACE(runs[k].resultFile);
        EXPECT_LT(endDifference(runs[k], runs[reference]), 1e-3);
    }
}

// Near the point where the network stops having a solution during the
// fault (a fold), a network solve that used up its evaluations leaves its
// start values, so that the torn loop's retry and the integrator's solves at
// shorter steps start from the last solution, not from where the failed
// iteration stopped (from there gridsim with bus 14's load at three times
// its power flow, tolerance 1e-8, would end 102 us before its fold at
// 1.0445447 s). The runs come to their folds (within 5 us) before they end
// with 40: bus 14's load tripled, and T470's reactance at a tenth (its fold
// at 1.0300878 s).
TEST_F(ModelRuns, ANetworkSolveThatUsedUpItsEvaluationsLeavesTheRunAtItsLastSolution) {
    const struct Case {
        const char* name;
        std::map<std::string, std::string> values;
        const char* tolerance;
        double fold;
    } cases[] = {
        {"load14_triple",
         {{"pf.powerflow.loads.PCL14_1_25c2", "60000000"},
          {"pf.powerflow.loads.QCL14_1_25c2", "21000000"}},
         "1e-8",
         1.0445447},
        {"t470_tenth", {{"T470_1_2698.X", "0.0209120983"}}, nullptr, 1.0300878},
    };
    RunSet set(directory);
    for (const Case& c : cases) {
        Settings s;
        s.values = c.values;
        if (c.tolerance != nullptr) s.attributes["tolerance"] = c.tolerance;
        set.start("gridsim", c.name, s);
    }
    const std::vector<ProgramRun> runs = set.finish();
    for (size_t k = 0; k < runs.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        EXPECT_EQ(runs[k].process.exitCode, 40) << runs[k].log();
        const std::vector<double> t = trajectory(runs[k].result, "Time");
        ASSERT_FALSE(t.empty());
        EXPECT_GE(t.back(), cases[k].fold - 5e-6) << runs[k].log();
    }
}

}  // namespace
}  // namespace ieee14runs
