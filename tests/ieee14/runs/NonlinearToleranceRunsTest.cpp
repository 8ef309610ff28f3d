// A run whose nonlinear solver tolerance is too coarse for its integrator
// fails at the fault; the advice after the failure points the way out.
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

// At 1e-4 the solves of the network across the fault's switching at 1.0 s
// give up (RK4 and DASSL alike end there with 40) with the message "Consider
// increasing the nonlinear solver tolerance."; the line after it says to
// lower the setting, to the value that the warning at the start named.
TEST_F(ModelRuns, AFailureAtACoarseNonlinearToleranceSaysToLowerIt) {
    const struct Case {
        const char* method;
        const char* advice;
    } cases[] = {
        {"rk4", "lower the Solver option NonLinearSolverTolerance to 1e-06 or less, rather than "
                "increase it."},
        {"dassl", "lower the Solver option NonLinearSolverTolerance to 3e-06 or less, rather "
                  "than increase it."},
    };
    RunSet set(directory);
    for (const Case& c : cases) {
        Settings s = runTo(1.05, 0.01);
        s.attributes["method"] = c.method;
        s.options["Solver"]["NonLinearSolverTolerance"] = "1e-4";
        set.start("gridsim", c.method, s);
    }
    const std::vector<ProgramRun> runs = set.finish(false);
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
        EXPECT_EQ(lines[failure].find("[error;NONLIN_SYS; 1]"), 0u) << run.log();
        EXPECT_NE(lines[failure + 1].find(cases[k].advice), std::string::npos) << run.log();
        EXPECT_EQ(lines[failure + 1].find("[warning;GENERAL; 1]The nonlinear solver tolerance "
                                          "0.0001 is coarser than "),
                  0u)
            << run.log();
    }
}

}  // namespace
}  // namespace ieee14runs
