// What one run of the model's program does, counted: the program (the one
// the executable is linked with, through runProgram) runs in a child process
// (a fresh model, a result file of its own) and counts, through link-time
// wrappers (ieee14_count_runs in CMake), every evaluation of functionODE by
// its caller, of the ODE network's residual function with their times and
// the allocations made inside functionODE, the integrator's steps, restarts
// and iteration matrices, and the network system's solves, Jacobians and
// factorisations; every torn solve goes through a wrapper too, which can put
// its system's ledger in check mode. Every count is the same in every run of
// the same settings (runs are bit for bit); the wall times are not.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace runcounts {

// The callers of functionODE.
enum Caller { kJacobian, kCorrector, kRoots, kEvents, kOutputs, kOther, kCallers };
extern const char* const kCallerNames[kCallers];

// What a child measures and hands to the parent.
struct RunFigures {
    int exitCode = -1;
    double wallSeconds = 0;
    long long functionOdeCalls = 0;
    long long callsBy[kCallers] = {};
    long long residualEvaluations = 0;  // of the ODE network
    long long residualsBy[kCallers] = {};
    double residualSeconds = 0;
    long long networkJacobians = 0;
    long long networkJacobianEvaluations = 0;
    long long networkSolves = 0;
    long long keptSolves = 0;
    long long keptFallbacks = 0;
    long long networkFactorisations = 0;
    long long networkPivotings = -1;  // sparse factorisations that chose pivots
    // The network's solves from a solution kept before an earlier event, at
    // an event that returns the equations to it (the fault's clearing): all
    // of them, those made by the solvers (where the Newton steps from it did
    // not reach the event's own root), and those whose root the run took.
    long long eventRecordSolves = 0;
    long long eventRecordFullSolves = 0;
    long long eventRecordRoots = 0;
    // Of both network systems: the torn loops' retries and the attempts
    // taken from their ledgers' records.
    long long tornRetries = 0;
    long long attemptsTaken = 0;
    // Of both network systems: their solves, the solver attempts made, the
    // initial network's residual evaluations, and the torn solves given up
    // by the ledger's rules for converged retries that go from root to root
    // and for a failed solve of the initialisation.
    long long tornSolves = 0;
    long long attemptsMade = 0;
    long long initialResidualEvaluations = 0;
    long long stalledTornSolves = 0;
    long long failedInitialSolvesGivenUp = 0;
    long long colours = 0;
    long long integratorSteps = 0;
    long long integratorStarts = 0;    // first calls and restarts of DDASRT
    long long integratorMatrices = 0;  // iteration matrices DDASRT asked for
    long long errorTestFailures = 0;
    long long correctorFailures = 0;
    long long jacobiansFormed = 0;  // of them, model Jacobians formed by colours
    // functionODE calls that allocated (after the first, which builds the
    // model's statics) and their allocations, between events and at events.
    long long allocatingCalls = 0;
    long long allocations = 0;
    long long allocatingEventCalls = 0;
    long long eventAllocations = 0;
    // The network systems' residual evaluations and the functionODE calls
    // in all (what the work bound counts).
    long long work = 0;
};

struct CountedRunOptions {
    std::string log;          // the child's standard output and error; empty: /dev/null
    bool fixedSteps = false;  // a fixed-step method: its steps counted one per step size
    // The ODE network's kept Jacobians set on (1) or off (0) once the first
    // evaluation has built the system; -1: as the model has them.
    int networkKeptJacobians = -1;
    // Every torn system's ledger in its check mode: the attempts and retries
    // that repeat recorded ones are made all the same and compared with the
    // record (a mismatch ends the run with 101).
    bool checkLedgers = false;
    // A bound on the run's work: the child ends (kWorkBoundExit) at its
    // evaluation of the network systems' residuals and functionODE beyond
    // this many in all, so that a run that would not end fails within the
    // same work however busy the machine; 0: no bound.
    long long workBound = 0;
    // The same for the torn systems' retries in all (counted as the work
    // is); 0: no bound.
    long long retryBound = 0;
    std::function<void()> inChild;  // before the run (the solvers' policies)
    // The child is killed this long after its start.
    double timeLimitSeconds = testTimeLimit();
    long long fileSizeLimit = kChildFileSizeLimit;  // RLIMIT_FSIZE; -1: inherited
};

// The exit code of a child that reached its work or retry bound.
constexpr int kWorkBoundExit = 97;

struct CountedRun {
    bool received = false;          // the child handed its figures over
    bool timedOut = false;          // killed after the time limit
    bool workBoundReached = false;  // ended at its work or retry bound
    int waitStatus = -1;            // the child's, as waitpid reports it (killed when it had to be)
    RunFigures figures;
};

// Runs the program with `arguments` (the program's name first) in a child.
CountedRun countRun(const std::vector<std::string>& arguments, const CountedRunOptions& options);

// The same run started and collected apart, so that several children run
// side by side: the constructor starts the child, finish() waits for its
// figures (within its time limit, counted from its start) and collects it; a
// run not finished is killed with the object.
class PendingCountedRun {
public:
    PendingCountedRun(const std::vector<std::string>& arguments, const CountedRunOptions& options);
    ~PendingCountedRun();
    PendingCountedRun(const PendingCountedRun&) = delete;
    PendingCountedRun& operator=(const PendingCountedRun&) = delete;
    CountedRun finish();

private:
    double timeLimitSeconds_;
    std::chrono::steady_clock::time_point started_;
    std::unique_ptr<ForkedChild> child_;
    int channel_ = -1;
};

}  // namespace runcounts
