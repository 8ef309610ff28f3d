// A run whose nonlinear solver tolerance is too coarse for its integrator
// fails at the fault; the advice after the failure points the way out. A
// value coarse for an integrator is none for the linearisation.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/ieee14/runs/ModelRunSupport.h"

namespace ieee14runs {
namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The failures of the solves at the coarsest nonlinear solver tolerances
// that still end a run with them: RK4 at steps of 2 ms at 1e-4 (40 at
// 1.007 s, where the network's equations under the fault have no solution
// beyond the step) and DASSL at 1e-2 (40 at 1.397 s). Each ends with the
// message "Consider increasing the nonlinear solver tolerance."; the line
// after it, at the failure's time, says to lower the setting, to the value
// that the warning at the start named.
TEST_F(ModelRuns, AFailureAtACoarseNonlinearToleranceSaysToLowerIt) {
    const struct Case {
        const char* method;
        double stop;
        double interval;
        const char* nonlinear;
        const char* advice;
    } cases[] = {
        {"rk4", 1.01, 0.002, "1e-4",
         "The nonlinear solver tolerance 0.0001 is coarser than rk4 can work with, and the "
         "failure above may come from it: lower the Solver option NonLinearSolverTolerance to "
         "1e-05 or less, rather than increase it."},
        {"dassl", 1.45, 0.01, "1e-2",
         "The nonlinear solver tolerance 0.01 is coarser than dassl can work with at its "
         "tolerance 1e-06, and the failure above may come from it: lower the Solver option "
         "NonLinearSolverTolerance to 3e-06 or less, rather than increase it."},
    };
    RunSet set(directory);
    for (const Case& c : cases) {
        Settings s = runTo(c.stop, c.interval);
        s.attributes["method"] = c.method;
        s.options["Solver"]["NonLinearSolverTolerance"] = c.nonlinear;
        set.start("gridsim", c.method, s);
    }
    const std::vector<ProgramRun> runs = set.finish(false);
    const std::string failurePrefix = "[error;NONLIN_SYS;";
    for (size_t k = 0; k < runs.size(); ++k) {
        const ProgramRun& run = runs[k];
        SCOPED_TRACE(cases[k].method);
        EXPECT_EQ(run.process.exitCode, 40) << run.log();
        const std::vector<std::string> lines = linesOf(run.process.err);
        size_t failure = 0;
        while (failure < lines.size() &&
               lines[failure].find("Torn nonlinear system didn't pass convergence test.  Consider "
                                   "increasing the nonlinear solver tolerance.") ==
                   std::string::npos)
            ++failure;
        ASSERT_LT(failure + 1, lines.size()) << run.log();
        const std::string& message = lines[failure];
        ASSERT_EQ(message.rfind(failurePrefix, 0), 0u) << run.log();
        const std::string time =
            message.substr(failurePrefix.size(), message.find(']') - failurePrefix.size());
        EXPECT_EQ(lines[failure + 1], "[warning;GENERAL;" + time + "]" + cases[k].advice)
            << run.log();
    }
}

// The steady state without the three-phase load at its tolerance 1e-4, at
// 0.9: the initialisation accepts its torn system far from the root and
// KINSOL stops short of the steady state (100); the line after its message
// says to lower the setting, as the warning at the start did.
TEST_F(ModelRuns, ASteadyStateFailedAtACoarseNonlinearToleranceSaysToLowerIt) {
    Settings s = withoutTheThreePhaseLoad();
    s.attributes["method"] = "kinsol";
    s.attributes["tolerance"] = "1e-4";
    s.options["Solver"]["NonLinearSolverTolerance"] = "0.9";
    RunSet set(directory);
    set.start("gridsim", "kinsol", s);
    const ProgramRun run = set.finish(false).front();
    EXPECT_EQ(run.process.exitCode, 100) << run.log();
    const std::vector<std::string> lines = linesOf(run.process.err);
    size_t failure = 0;
    while (failure < lines.size() &&
           lines[failure].find("KINSOL solver failed with error code") == std::string::npos)
        ++failure;
    ASSERT_LT(failure + 1, lines.size()) << run.log();
    EXPECT_EQ(lines[failure + 1],
              "[warning;GENERAL; 0]The nonlinear solver tolerance 0.9 is coarser than kinsol can "
              "work with, and the failure above may come from it: lower the Solver option "
              "NonLinearSolverTolerance to 0.05 or less, rather than increase it.")
        << run.log();
}

// The linearisation at 1e-4, a value DASSL cannot work with (the method the
// file names): it integrates nothing, and its state matrix lies within 2e-5
// of each row's largest entry of the one at 1e-12. It warns of nothing and
// ends with 0, on both programs.
TEST_F(ModelRuns, ALinearisationAtANonlinearToleranceCoarseForItsMethodWarnsOfNothing) {
    Settings s;
    s.options["Solver"]["NonLinearSolverTolerance"] = "1e-4";
    RunSet set(directory);
    for (const std::string& program : programs())
        set.start(program, program, s, {"-i"}, program + "_lin.mat");
    for (const ProgramRun& run : set.finish(false)) {
        SCOPED_TRACE(run.program);
        EXPECT_EQ(run.process.exitCode, 0) << run.log();
        EXPECT_FALSE(run.logged("[warning")) << run.log();
    }
}

}  // namespace
}  // namespace ieee14runs
