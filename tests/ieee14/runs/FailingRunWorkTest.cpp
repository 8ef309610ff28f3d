// Runs of the model that cannot go on end with their error after a bounded
// amount of work, counted (no wall time): the torn systems' retries, the
// solver attempts made and the residual evaluations of the networks. Each
// run goes in a child of its own (a fresh model). Built once per program.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/ieee14/runs/ModelRunSupport.h"
#include "tests/ieee14/support/RunCounts.h"

namespace {

struct Case {
    const char* what;
    const char* method;
    std::vector<std::pair<const char*, const char*>> values;
    // Bounds of the work, of both network systems together.
    long long retries;
    long long attemptsMade;
    long long odeResiduals;
    long long initialResiduals;
};

// With line 4-5 next to the faulted bus at R = 0 and X = 1e-4, LSODAR's run
// made 8,997 retries and 9,297 solver attempts before it ended at 1.103 s
// (20 s): most solves there converged to iterates that scatter about the
// network's solution by more than the proximity bound, and every retry went
// from one to another until the bound of 20; and once a solve had failed,
// the call went on solving the failing network at ever shorter steps. Now
// about 1,050 retries (most of them the second solve of a sound torn solve,
// as in the default run: 9,600 in 10 s) and 70 attempts.
// With one phase of the three-phase section open, the initial network has
// no solution: its solve went through every guess with both solvers 21
// times, from where the last attempts left the network (about 200,000
// residual evaluations, half a minute); now once (about 10,400).
const Case kCases[] = {
    {"line 4-5 at R = 0, X = 1e-4, LSODAR",
     "lsodar",
     {{"line4_5_12634.R", "0"}, {"line4_5_12634.X", "1e-4"}},
     1500, 300, 60000, 2000},
    {"one phase of the three-phase section open, RK4",
     "rk4",
     {{"line_3Ph1.Bseraa", "0"}},
     0, 120, 0, 15000},
};

TEST(FailingRunWork, ARunThatCannotGoOnEndsAfterBoundedWork) {
    TemporaryDirectory directory("gridsim-failing-");
    ASSERT_FALSE(directory.path().empty());
    int number = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string base = directory.path() + "/" + std::to_string(++number);
        std::ofstream(base + ".sim") << ieee14runs::settingsText(
            IEEE14_PROGRAM, ieee14runs::withMethodAndValues(c.method, c.values));
        runcounts::CountedRunOptions options;
        options.log = base + ".log";
        const runcounts::CountedRun run = runcounts::countRun(
            {IEEE14_PROGRAM, "-f", base + ".sim", "-r", base + ".mat"}, options);
        const std::string log = ieee14runs::readText(options.log);
        ASSERT_TRUE(run.received) << "wait status " << run.waitStatus
                                  << (run.timedOut ? " (timed out)" : "") << "\n"
                                  << log;
        const runcounts::RunFigures& f = run.figures;
        EXPECT_EQ(f.exitCode, 40) << log;
        EXPECT_LE(f.tornRetries, c.retries);
        EXPECT_LE(f.attemptsMade, c.attemptsMade);
        EXPECT_LE(f.residualEvaluations, c.odeResiduals);
        EXPECT_LE(f.initialResidualEvaluations, c.initialResiduals);
    }
}

}  // namespace
