// Failing runs of the model with every torn system's ledger in its check
// mode: each attempt and retry that repeats a recorded one is made all the
// same and compared with the record, and a run ends with 101 where one ends
// otherwise. A checked run must end as the run that takes the repeats from
// the record does, with the same exit code and the same result file, having
// made the attempts the record spared and, where retries repeated, the
// retries too. Each run goes in a child of its own (a fresh model). Built
// once per program.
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
    bool retriesRepeat;  // the record ends retries early, not only attempts
};

// Line 4-5 next to the faulted bus at R = 0 and X = 1e-4: the network has no
// solution after the fault's clearing; every solve there fails, and its
// retries start from its start values, as it did. The three-phase section cut
// off with its load left on: the initial network has no solution, and its one
// solve (a failed solve of the initialisation is not retried) takes the
// attempts of the guesses that start as an earlier guess did from the record.
const Case kCases[] = {
    {"line 4-5 at R = 0, X = 1e-4",
     "rk4",
     {{"line4_5_12634.R", "0"}, {"line4_5_12634.X", "1e-4"}},
     true},
    {"the three-phase section cut off",
     "dassl",
     {{"line_3Ph1.Bseraa", "0"}, {"line_3Ph1.Bserbb", "0"}, {"line_3Ph1.Bsercc", "0"}},
     false},
};

TEST(LedgerCheckRuns, RepeatsMadeAndComparedEndAsTheRecordedOnes) {
    TemporaryDirectory directory("gridsim-ledger-");
    ASSERT_FALSE(directory.path().empty());
    int number = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string base = directory.path() + "/" + std::to_string(++number);
        const std::string settings = base + ".sim";
        std::ofstream(settings) << ieee14runs::settingsText(
            IEEE14_PROGRAM, ieee14runs::withMethodAndValues(c.method, c.values));
        struct Run {
            runcounts::CountedRun counted;
            std::string result;
            std::string log;
        } runs[2];
        for (const bool check : {false, true}) {
            Run& run = runs[check];
            const std::string name = base + (check ? "-checked" : "-taken");
            runcounts::CountedRunOptions options;
            options.log = name + ".log";
            options.checkLedgers = check;
            run.counted =
                runcounts::countRun({IEEE14_PROGRAM, "-f", settings, "-r", name + ".mat"}, options);
            run.log = ieee14runs::readText(options.log);
            ASSERT_TRUE(run.counted.received)
                << "wait status " << run.counted.waitStatus
                << (run.counted.timedOut ? " (timed out)" : "") << "\n"
                << run.log;
            run.result = ieee14runs::readText(name + ".mat");
        }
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
}

}  // namespace
