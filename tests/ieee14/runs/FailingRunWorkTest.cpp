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

// The bounds hold what a run that cannot go on may cost: the torn loop gives
// up once its converged retries go from root to root, a solve that fails
// inside an LSODAR call ends the call, and the initial network's failed solve
// is not retried (SolveLedger.h). Each bound is about 1.4 to 4 times the
// larger of the two programs' counts: with line 4-5 next to the faulted bus
// at R = 0 and X = 1e-4, LSODAR's run ends at 1.10 s after about 1,050
// retries (most of them the second solve of a sound torn solve, as in every
// run), 70 solver attempts, 11,000 (gridsim) and 28,000 (gridsim-base)
// residual evaluations of the network and 560 and 1,030 of the initial one;
// DASSL's run with the same line ends at 1.10 s after 1,030 retries, 160
// (gridsim) and 147 (gridsim-base) attempts and 37,600 and 32,800 residual
// evaluations: its steps shortened at the end start each solve from the
// same last solution, and the settings of Powell's method that repeat an
// attempt, and the last attempts of the solvers' loops, are taken from the
// ledger's record (283 and 232 attempts and 68,000 and 55,800 evaluations
// where they are made); with one phase of the three-phase section open the
// initial network has no solution, and RK4's run ends at the start after 78
// attempts and 10,400 residual evaluations.
const Case kCases[] = {
    {"line 4-5 at R = 0, X = 1e-4, LSODAR",
     "lsodar",
     {{"line4_5_12634.R", "0"}, {"line4_5_12634.X", "1e-4"}},
     1500, 300, 60000, 2000},
    {"line 4-5 at R = 0, X = 1e-4, DASSL",
     "dassl",
     {{"line4_5_12634.R", "0"}, {"line4_5_12634.X", "1e-4"}},
     1500, 220, 52000, 2000},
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
