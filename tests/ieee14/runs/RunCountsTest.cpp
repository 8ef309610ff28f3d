// The work of the program's default run (its settings file: DASSL, 10 s with
// the fault), counted as the benchmark counts it, held to the figures below.
// Every count of a run is the same in every run of the same settings (runs
// are bit for bit, in every build), so a change that makes the solvers do
// more work shows as a count that grew, whatever the machine's load: no wall
// time is measured. A count may move by 1 % of its held figure (rounded down:
// counts below 100 not at all); one that moves further fails with its name,
// its figure, the held one and the difference. A change that moves a count on
// purpose sets the new figure here. Built once per program.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/ieee14/support/RunCounts.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using runcounts::RunFigures;

// The counts held, by the benchmark's names, with the figures of both
// programs.
struct Held {
    const char* count;
    long long (*value)(const RunFigures&);
    long long gridsim;
    long long base;
};

// clang-format off
const Held kHeld[] = {
    {"functionODE calls", [](const RunFigures& f) { return f.functionOdeCalls; }, 13789, 13816},
    {"integrator steps", [](const RunFigures& f) { return f.integratorSteps; }, 3205, 3203},
    {"integrator starts and restarts",
     [](const RunFigures& f) { return f.integratorStarts; }, 114, 114},
    {"error test failures", [](const RunFigures& f) { return f.errorTestFailures; }, 88, 87},
    {"corrector failures", [](const RunFigures& f) { return f.correctorFailures; }, 1, 1},
    {"iteration matrices", [](const RunFigures& f) { return f.integratorMatrices; }, 1413, 1412},
    {"iteration matrices with a model Jacobian formed",
     [](const RunFigures& f) { return f.jacobiansFormed; }, 15, 15},
    {"network solves", [](const RunFigures& f) { return f.networkSolves; }, 25320, 25316},
    {"network solves ended by kept steps",
     [](const RunFigures& f) { return f.keptSolves; }, 25252, 25248},
    {"kept steps left to the solvers",
     [](const RunFigures& f) { return f.keptFallbacks; }, 63, 63},
    {"network residuals", [](const RunFigures& f) { return f.residualEvaluations; }, 51489, 51500},
    {"network Jacobians", [](const RunFigures& f) { return f.networkJacobians; }, 304, 304},
    {"network residuals of network Jacobians",
     [](const RunFigures& f) { return f.networkJacobianEvaluations; }, 4256, 4256},
    {"network factorisations (kept)",
     [](const RunFigures& f) { return f.networkFactorisations; }, 278, 278},
    {"sparse factorisations choosing pivots (-1: dense factors)",
     [](const RunFigures& f) { return f.networkPivotings; }, 1, 1},
    // The clearing's full solves of the network also solve from its
    // solution before the fault; where Newton steps from it reach the
    // clearing's own root (every default run), the solvers make none.
    {"solves from the solution before the fault",
     [](const RunFigures& f) { return f.eventRecordSolves; }, 5, 5},
    {"of them by the solvers", [](const RunFigures& f) { return f.eventRecordFullSolves; }, 0, 0},
};
// clang-format on

// The figures by caller of functionODE (runcounts::Caller): its calls, and
// the network residuals evaluated inside them; gridsim's, then gridsim-base's.
// The event iterations' residuals include, at the clearing, the Newton steps
// from the network's solution before the fault with their Jacobians (198 of
// them in both programs; what the event changed comes from the first
// evaluation of its first solve, which is at the solution before it).
const long long kCallsBy[2][runcounts::kCallers] = {{540, 4040, 7303, 1117, 788, 1},
                                                    {540, 4034, 7336, 1117, 788, 1}};
const long long kResidualsBy[2][runcounts::kCallers] = {{1669, 24136, 20872, 3957, 854, 1},
                                                        {1690, 24105, 20886, 3957, 861, 1}};

bool base() {
    return std::string(IEEE14_PROGRAM) == "gridsim-base";
}

// A caller's name as the benchmark prints it, without its indent.
std::string callerName(int caller) {
    const std::string name = runcounts::kCallerNames[caller];
    return name.substr(name.find_first_not_of(' '));
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DefaultRunCounts, HoldTheirFigures) {
    TemporaryDirectory directory("gridsim-counts-");
    ASSERT_FALSE(directory.path().empty());
    runcounts::CountedRunOptions options;
    options.log = directory.path() + "/run.log";
    const runcounts::CountedRun run = runcounts::countRun(
        {IEEE14_PROGRAM, "-f", IEEE14_SETTINGS_FILE, "-r", directory.path() + "/result.mat"},
        options);
    ASSERT_FALSE(run.timedOut) << "the run did not end within " << options.timeLimitSeconds
                               << " s\n"
                               << readText(options.log);
    ASSERT_TRUE(run.received) << "the run ended without its figures (wait status " << run.waitStatus
                              << ")\n"
                              << readText(options.log);
    const RunFigures& f = run.figures;
    ASSERT_EQ(f.exitCode, 0) << readText(options.log);

    std::string figures;
    auto hold = [&figures](const std::string& count, long long now, long long held) {
        figures += "  " + count + ": " + std::to_string(now) + "\n";
        const long long moved = now - held;
        const long long allowed = held / 100;
        if (moved <= allowed && -moved <= allowed) return;
        char percent[32] = "";
        if (held != 0)
            std::snprintf(percent, sizeof percent, " (%+.1f %%)",
                          100.0 * static_cast<double>(moved) / static_cast<double>(held));
        ADD_FAILURE() << count << ": " << now << ", held " << held << ": "
                      << (moved > 0 ? "grew" : "fell") << " by " << (moved > 0 ? moved : -moved)
                      << percent << ", more than the " << allowed << " allowed";
    };
    for (const Held& h : kHeld) hold(h.count, h.value(f), base() ? h.base : h.gridsim);
    for (int c = 0; c < runcounts::kCallers; ++c) {
        hold("functionODE calls of " + callerName(c), f.callsBy[c], kCallsBy[base()][c]);
        hold("network residuals of " + callerName(c), f.residualsBy[c], kResidualsBy[base()][c]);
    }
    if (GRIDSIM_COUNTS_ALLOCATIONS) {
        EXPECT_EQ(f.allocatingCalls, 0) << "functionODE calls that allocated between events ("
                                        << f.allocations << " allocations)";
    }
    if (HasFailure()) std::printf("The run's counts:\n%s", figures.c_str());
}

// A run past its work bound ends there, without its figures, with the exit
// code of the bound and a line that names it: the default run makes 13789
// functionODE calls and more network residuals, its bound here is 100.
TEST(DefaultRunCounts, ARunEndsAtItsWorkBound) {
    TemporaryDirectory directory("gridsim-counts-");
    ASSERT_FALSE(directory.path().empty());
    runcounts::CountedRunOptions options;
    options.log = directory.path() + "/run.log";
    options.workBound = 100;
    const runcounts::CountedRun run = runcounts::countRun(
        {IEEE14_PROGRAM, "-f", IEEE14_SETTINGS_FILE, "-r", directory.path() + "/result.mat"},
        options);
    EXPECT_FALSE(run.received);
    EXPECT_FALSE(run.timedOut);
    EXPECT_TRUE(run.workBoundReached) << "wait status " << run.waitStatus;
    EXPECT_NE(readText(options.log).find("reached its work bound of 100"), std::string::npos)
        << readText(options.log);
}

}  // namespace
