// Failing runs of the model with every torn system's ledger in its check
// mode: each attempt and retry that repeats a recorded one is made all the
// same and compared with the record, and a run ends with 101 where one ends
// otherwise. A checked run must end as the run that takes the repeats from
// the record does, with the same exit code and the same result file, having
// made the attempts the record spared and, where retries repeated, the
// retries too. Each run goes in a child of its own (a fresh model), the two
// runs of a case side by side; each case is a test of its own. Built once
// per program.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/ieee14/runs/ModelRunSupport.h"
#include "tests/ieee14/support/RunCounts.h"

namespace {

struct Case {
    const char* name;  // of the test
    const char* what;
    const char* method;
    std::vector<std::pair<const char*, const char*>> values;
    bool retriesRepeat;  // the record ends retries early, not only attempts
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// The runs' bounds on their work, so that a run that does not end fails
// there, not at the time limit: the checked runs make 203000 to 221000
// evaluations of the network residuals and functionODE, the others 9600 to
// 75400; the line 4-5 case's runs 358 to 378 torn-system retries, the
// others 20.
constexpr long long kWorkBound = 600000;
constexpr long long kRetryBound = 1000;

// Line 4-5 next to the faulted bus at R = 0 and X = 1e-4: the network has no
// solution after the fault's clearing; every solve there fails, and its
// retries start from its start values, as it did. The three-phase section cut
// off with its load left on: the initial network has no solution, and its one
// solve (a failed solve of the initialisation is not retried) takes the
// attempts of the guesses that start as an earlier guess did from the record.
const Case kCases[] = {
    {"NoNetworkAfterTheClearing",
     "line 4-5 at R = 0, X = 1e-4",
     "rk4",
     {{"line4_5_12634.R", "0"}, {"line4_5_12634.X", "1e-4"}},
     true},
    {"NoInitialNetwork",
     "the three-phase section cut off",
     "dassl",
     {{"line_3Ph1.Bseraa", "0"}, {"line_3Ph1.Bserbb", "0"}, {"line_3Ph1.Bsercc", "0"}},
     false},
};

class LedgerCheckRuns : public ::testing::TestWithParam<Case> {};

TEST_P(LedgerCheckRuns, RepeatsMadeAndComparedEndAsTheRecordedOnes) {
    TemporaryDirectory directory("gridsim-ledger-");
    ASSERT_FALSE(directory.path().empty());
    const Case& c = GetParam();
    SCOPED_TRACE(c.what);
    const std::string settings = directory.path() + "/case.sim";
    std::ofstream(settings) << ieee14runs::settingsText(
        IEEE14_PROGRAM, ieee14runs::withMethodAndValues(c.method, c.values));
    struct Run {
        std::string name;
        runcounts::CountedRunOptions options;
        std::unique_ptr<runcounts::PendingCountedRun> pending;
        runcounts::CountedRun counted;
        std::string result;
        std::string log;
    } runs[2];
    for (const bool check : {false, true}) {
        Run& run = runs[check];
        run.name = directory.path() + (check ? "/checked" : "/taken");
        run.options.log = run.name + ".log";
        run.options.checkLedgers = check;
        run.options.workBound = kWorkBound;
        run.options.retryBound = kRetryBound;
        run.pending = std::make_unique<runcounts::PendingCountedRun>(
            std::vector<std::string>{IEEE14_PROGRAM, "-f", settings, "-r", run.name + ".mat"},
            run.options);
    }
    for (Run& run : runs) {
        run.counted = run.pending->finish();
        run.log = ieee14runs::readText(run.options.log);
        run.result = ieee14runs::readText(run.name + ".mat");
    }
    for (const Run& run : runs)
        ASSERT_TRUE(run.counted.received)
            << run.name << ": wait status " << run.counted.waitStatus
            << (run.counted.timedOut ? " (timed out)" : "")
            << (run.counted.workBoundReached ? " (at its work or retry bound)" : "") << "\n"
            << run.log;
    const runcounts::RunFigures& taken = runs[0].counted.figures;
    const runcounts::RunFigures& checked = runs[1].counted.figures;
    EXPECT_EQ(taken.exitCode, 40) << runs[0].log;
    EXPECT_EQ(checked.exitCode, taken.exitCode) << runs[1].log;
    EXPECT_FALSE(runs[0].result.empty());
    EXPECT_TRUE(runs[1].result == runs[0].result) << "the result files differ";
    EXPECT_GT(taken.attemptsTaken, 0);
    EXPECT_EQ(checked.attemptsTaken, 0);
    if (c.retriesRepeat) {
        EXPECT_GT(checked.tornRetries, taken.tornRetries);
    } else {
        EXPECT_EQ(checked.tornRetries, taken.tornRetries);
    }
}

INSTANTIATE_TEST_SUITE_P(FailingRuns, LedgerCheckRuns, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
