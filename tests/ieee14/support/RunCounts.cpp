/*
 * Counts one run of the model's program in a forked child. The wrappers take the place of the real
 * functions at link time, update one set of file-level counters and flags, and pass each call on.
 * Flags raised around the integrator, Jacobian and root calls let nested evaluations be charged to
 * the right caller. When the program returns, the child adds the network systems' own counters and
 * writes the figures into a pipe, which finish() reads in the parent. The run's settings are
 * copied to file-level variables before the program starts, because the wrappers must keep the
 * signatures of the functions they replace.
 */
#include "tests/ieee14/support/RunCounts.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "model/ieee14/src/initnetwork/InitialNetwork.h"
#include "model/ieee14/src/odenetwork/OdeNetwork.h"
#include "model/ieee14/src/setup/ModelAccess.h"
#include "runtime/equations/JacobianColoring.h"
#include "runtime/equations/NonlinearSystem.h"
#include "runtime/equations/SparseLU.h"
#include "runtime/equations/TornSystem.h"
#include "runtime/simulation/ProgramEntry.h"
#include "runtime/simulation/integrators/SolverInterface.h"
#include "runtime/simulation/integrators/ddasrt/DASRTSolver.h"
#include "runtime/simulation/integrators/ddasrt/ddasrt.h"
#include "tests/support/AllocationCounter.h"

namespace runcounts {

// Indexed by Caller, so the order has to follow the enumerators; kCallers comes last in the enum
// and gives the size.
const char* const kCallerNames[kCallers] = {
    "  Jacobian colours", "  integrator (corrector)",  "  root search",
    "  event iterations", "  accepted steps' outputs", "  other (initialisation, fixed steps)"};

}  // namespace runcounts

namespace {

using Clock = std::chrono::steady_clock;
using runcounts::Caller;
using runcounts::RunFigures;

// The counters of the wrappers (the child's).
RunFigures counted;
// Both the recordStepSize and the ddasrt_ wrapper add to integratorSteps, so this is meant to be
// true only for a method that does not go through DDASRT.
bool countingSteps = false;  // the fixed-step rule folds one step per call
int networkKeptJacobians = -1;
bool checkLedgers = false;
// The bounds of the run's work and the work counted towards them.
long long workBound = 0;
long long retryBound = 0;
// One total for both residual wrappers and functionODE: a functionODE call that evaluates the
// network residuals three times adds four.
long long work = 0;
// The network systems a torn solve has used (a run that fails in its
// initialisation never builds the ODE network's).
NonlinearSystem* initSystem = nullptr;
NonlinearSystem* odeSystem = nullptr;
Clock::duration residualTime{};
// Where the wrappers are: inside the integrator's call, its Jacobian, a
// root function.
bool inIntegrator = false;
bool inJacobian = false;
bool inRoots = false;

// A duration counted in double keeps the fraction: 1500 ms gives 1.5.
double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Sets a flag for the lifetime of the object.
struct Inside {
    bool& flag;
    // The earlier value is put back rather than false, so an inner object on the same flag does
    // not clear it for the outer one. The destructor also does this when an exception passes
    // through.
    bool saved;
    explicit Inside(bool& f) : flag(f), saved(f) { flag = true; }
    ~Inside() { flag = saved; }
};

// The torn systems' retries so far (of the network systems a torn solve
// has used).
long long retriesSoFar() {
    long long retries = 0;
    for (const NonlinearSystem* torn : {initSystem, odeSystem})
        if (torn != nullptr) retries += static_cast<long long>(torn->counters().retries);
    return retries;
}

// One more unit of the run's work: past a bound the child says so and ends.
void countWork() {
    // The increment stands left of && so that work is counted even without a bound. With a bound
    // of 1000 the 1000th unit still passes and the 1001st ends the child.
    const bool pastWork = ++work > workBound && workBound > 0;
    // Retries are compared only when a unit of work is counted, so the total can already be some
    // way past the bound when it is noticed.
    const bool pastRetries = retryBound > 0 && retriesSoFar() > retryBound;
    if (!pastWork && !pastRetries) return;
    if (pastWork)
        std::fprintf(stderr,
                     "the run reached its work bound of %lld network residuals and functionODE "
                     "calls\n",
                     workBound);
    else
        std::fprintf(stderr, "the run reached its bound of %lld torn-system retries\n", retryBound);
    // _exit does not flush stdio, so the message and the program's buffered output would be lost
    // without this. No figures are written on this path; the parent recognises it by the exit
    // code.
    std::fflush(nullptr);
    _exit(runcounts::kWorkBoundExit);
}

// The order of the tests decides who is charged when several conditions hold. A Jacobian formed
// inside ddasrt_ has inJacobian and inIntegrator both set and counts as kJacobian; testing
// inIntegrator earlier would hide the Jacobian, root and output calls made within the integrator.
// A root function evaluated during event handling counts as kEvents.
Caller callerNow() {
    if (inJacobian) return runcounts::kJacobian;
    if (::modelSimData->inEventHandling) return runcounts::kEvents;
    if (inRoots) return runcounts::kRoots;
    if (::modelSimData->evaluatingOutputs) return runcounts::kOutputs;
    if (inIntegrator) return runcounts::kCorrector;
    return runcounts::kOther;
}

}  // namespace

// The wrapped functions of the model and the runtime, by their symbols:
// ieee14::ode_block14_residuals, ieee14::init_block166_residuals,
// functionODE, colored_jacobian,
// zero_crossing_function, ddasrt_, recordStepSize and solveTornSystem.
extern "C" {
// The linker sends references to a wrapped symbol to __wrap_ plus its name and resolves __real_
// plus its name to the original function. The C++ names are therefore spelled mangled, and extern
// "C" keeps them from being mangled again. A change to a parameter list changes the mangled name,
// so the declaration, the wrapper and the link option have to change together.
decltype(ieee14::ode_block14_residuals) __real__ZN6ieee1421ode_block14_residualsEPKdPdPi;
decltype(ieee14::init_block166_residuals) __real__ZN6ieee1423init_block166_residualsEPKdPdPi;
decltype(functionODE) __real__Z11functionODEv;
decltype(colored_jacobian) __real__Z16colored_jacobianPdS_PKdS_S1_S1_;
decltype(zero_crossing_function) __real__Z22zero_crossing_functionPKdPdS1_;
decltype(ddasrt_) __real_ddasrt_;
decltype(recordStepSize) __real__Z14recordStepSizeP14SimulationDatad;
decltype(solveTornSystem)
    __real__Z15solveTornSystemR15NonlinearSystemP14SimulationDataPFvPiPKdPdS3_ERK9SolveModeimP17SolutionLossWatch;

void __wrap__ZN6ieee1421ode_block14_residualsEPKdPdPi(const double* x, double* f, int* flag) {
    // Comes first, so the evaluation that would pass the bound is neither made nor added to the
    // figures below.
    countWork();
    ++counted.residualEvaluations;
    ++counted.residualsBy[callerNow()];
    const Clock::time_point start = Clock::now();
    // Adding the time in a destructor also covers an evaluation that is left by an exception.
    struct Timer {
        Clock::time_point start;
        ~Timer() { residualTime += Clock::now() - start; }
    } timer{start};
    __real__ZN6ieee1421ode_block14_residualsEPKdPdPi(x, f, flag);
}

void __wrap__ZN6ieee1423init_block166_residualsEPKdPdPi(const double* x, double* f, int* flag) {
    // These evaluations count towards the work only; their own figure is read from the initial
    // system's counters at the end of the run.
    countWork();
    __real__ZN6ieee1423init_block166_residualsEPKdPdPi(x, f, flag);
}

int __wrap__Z11functionODEv() {
    countWork();
    ++counted.functionOdeCalls;
    ++counted.callsBy[callerNow()];
    // The first call builds the function-local statics of the model.
    if (counted.functionOdeCalls == 1) {
        const int result = __real__Z11functionODEv();
        if (networkKeptJacobians >= 0)
            ieee14::odenet::Network::networkSystem().set_jacobian_reuse(networkKeptJacobians == 1);
        return result;
    }
    // The count restarts for each call, so what is read afterwards belongs to this call alone.
    resetAllocationCount();
    setAllocationCounting(true);
    // The destructor runs after the real call in the return statement has finished, or when it
    // throws, so counting is switched off on both ways out. A call that allocates three times in
    // discrete mode adds 1 to allocatingEventCalls and 3 to eventAllocations.
    struct Count {
        ~Count() {
            setAllocationCounting(false);
            const long made = countedAllocations();
            if (made == 0) return;
            if (::modelSimData->discreteMode) {
                ++counted.allocatingEventCalls;
                counted.eventAllocations += made;
            } else {
                ++counted.allocatingCalls;
                counted.allocations += made;
            }
        }
    } count;
    return __real__Z11functionODEv();
}

void __wrap__Z16colored_jacobianPdS_PKdS_S1_S1_(double* y, double* f, const double* yprime,
                                                double* pd, const double* cj, const double* rpar) {
    ++counted.jacobiansFormed;
    Inside inside(inJacobian);
    __real__Z16colored_jacobianPdS_PKdS_S1_S1_(y, f, yprime, pd, cj, rpar);
}

void __wrap__Z22zero_crossing_functionPKdPdS1_(const double* t, double* x, double* out) {
    Inside inside(inRoots);
    __real__Z22zero_crossing_functionPKdPdS1_(t, x, out);
}

int __wrap_ddasrt_(ddasrt_residual_fp res, ddasrt_integer* neq, ddasrt_doublereal* t,
                   ddasrt_doublereal* y, ddasrt_doublereal* yprime, ddasrt_doublereal* tout,
                   ddasrt_integer* info, ddasrt_doublereal* rtol, ddasrt_doublereal* atol,
                   ddasrt_integer* idid, ddasrt_doublereal* rwork, ddasrt_integer* lrw,
                   ddasrt_integer* iwork, ddasrt_integer* liw, ddasrt_doublereal* rpar,
                   ddasrt_integer* ipar, ddasrt_jacobian_fp jac, ddasrt_root_fp g,
                   ddasrt_integer* ng, ddasrt_integer* jroot) {
    // A first call (INFO(1) = 0) starts the counters of DDASRT anew.
    const bool restart = info[0] == 0;
    if (restart) ++counted.integratorStarts;
    // DDASRT's counters in iwork run on over continued calls, so only the growth during this call
    // is added. A continued call that enters with 120 steps and leaves with 135 adds 15; a restart
    // that leaves with 12 adds 12, whatever iwork held before.
    const long long steps = restart ? 0 : iwork[DDASRT_IWORK_STEPS];
    const long long jacobians = restart ? 0 : iwork[DDASRT_IWORK_JACOBIANS];
    const long long errorTests = restart ? 0 : iwork[DDASRT_IWORK_ERROR_TEST_FAILURES];
    const long long correctors = restart ? 0 : iwork[DDASRT_IWORK_CORRECTOR_FAILURES];
    Inside inside(inIntegrator);
    const int result = __real_ddasrt_(res, neq, t, y, yprime, tout, info, rtol, atol, idid, rwork,
                                      lrw, iwork, liw, rpar, ipar, jac, g, ng, jroot);
    counted.integratorSteps += iwork[DDASRT_IWORK_STEPS] - steps;
    counted.integratorMatrices += iwork[DDASRT_IWORK_JACOBIANS] - jacobians;
    counted.errorTestFailures += iwork[DDASRT_IWORK_ERROR_TEST_FAILURES] - errorTests;
    counted.correctorFailures += iwork[DDASRT_IWORK_CORRECTOR_FAILURES] - correctors;
    return result;
}

void __wrap__Z14recordStepSizeP14SimulationDatad(SimulationData* sim, double step) {
    // A step size of zero is passed on but not counted as a step.
    if (countingSteps && step != 0.0) ++counted.integratorSteps;
    __real__Z14recordStepSizeP14SimulationDatad(sim, step);
}

int __wrap__Z15solveTornSystemR15NonlinearSystemP14SimulationDataPFvPiPKdPdS3_ERK9SolveModeimP17SolutionLossWatch(
    NonlinearSystem& system, SimulationData* sim, NonlinearResidualFunction residual,
    const SolveMode& mode, int32_t partition, size_t index, SolutionLossWatch* watch) {
    if (partition == PARTITION_INIT) initSystem = &system;
    if (partition == PARTITION_ODE) odeSystem = &system;
    // Done before the real solve, so that a system's first solve is already checked. The current
    // options are read and written back with one field changed, which leaves the ledger's other
    // settings alone.
    if (checkLedgers && !system.ledger().options().checkRepeats) {
        SolveLedger::Options options = system.ledger().options();
        options.checkRepeats = true;
        system.ledger().set_options(options);
    }
    return __real__Z15solveTornSystemR15NonlinearSystemP14SimulationDataPFvPiPKdPdS3_ERK9SolveModeimP17SolutionLossWatch(
        system, sim, residual, mode, partition, index, watch);
}
}

namespace runcounts {

namespace {

// The child: runs the program, hands the figures to `channel` and ends.
[[noreturn]] void runAndReport(const std::vector<std::string>& arguments,
                               const CountedRunOptions& options, int channel, pid_t parent) {
    // Killed with the test however it ends.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    const int out = options.log.empty()
                        ? open("/dev/null", O_WRONLY)
                        : open(options.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
        // Both streams share one open file and so one offset, which keeps them from overwriting
        // each other in the log. If the file could not be opened, the child keeps the inherited
        // streams.
        dup2(out, 1);
        dup2(out, 2);
        close(out);
    }
    if (options.fileSizeLimit >= 0) {
        struct rlimit limit {};
        // The limit holds for every regular file the child writes, the log included, but not for
        // the pipe.
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    if (options.inChild) options.inChild();
    countingSteps = options.fixedSteps;
    networkKeptJacobians = options.networkKeptJacobians;
    checkLedgers = options.checkLedgers;
    workBound = options.workBound;
    retryBound = options.retryBound;
    // The argv pointers point into these copies, so the vector must neither change nor go away
    // before runProgram returns.
    std::vector<std::string> words = arguments;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    const Clock::time_point start = Clock::now();
    counted.exitCode = runProgram(static_cast<int>(words.size()), argv.data(), nullptr);
    counted.wallSeconds = seconds(Clock::now() - start);
    counted.residualSeconds = seconds(residualTime);
    counted.work = work;
    // Without an ODE network solve these figures keep their defaults, networkPivotings its -1; it
    // also stays -1 when the system has no sparse factors.
    if (odeSystem != nullptr) {
        const NonlinearSystem& system = *odeSystem;
        const NonlinearSystemCounters& c = system.counters();
        counted.networkJacobians = static_cast<long long>(c.jacobians);
        counted.networkJacobianEvaluations = static_cast<long long>(c.jacobianEvaluations);
        counted.networkSolves = static_cast<long long>(c.solves);
        counted.keptSolves = static_cast<long long>(c.keptJacobianSolves);
        counted.keptFallbacks = static_cast<long long>(c.keptJacobianFallbacks);
        counted.networkFactorisations = static_cast<long long>(c.keptFactorisations);
        counted.eventRecordSolves = static_cast<long long>(c.eventRecoverySolves);
        counted.eventRecordFullSolves = static_cast<long long>(c.eventRecoveryFullSolves);
        counted.eventRecordRoots = static_cast<long long>(c.eventRecoveries);
        if (const SparseLU* sparse = system.sparse_factors())
            counted.networkPivotings = static_cast<long long>(sparse->pivotings());
        counted.colours = static_cast<long long>(system.jacobian_coloring()->group_count());
    }
    for (const NonlinearSystem* torn : {initSystem, odeSystem}) {
        if (torn == nullptr) continue;
        counted.tornRetries += static_cast<long long>(torn->counters().retries);
        counted.attemptsTaken += static_cast<long long>(torn->counters().attemptsTaken);
        counted.tornSolves += static_cast<long long>(torn->counters().solves);
        counted.attemptsMade += static_cast<long long>(torn->counters().attemptsMade);
        counted.stalledTornSolves += static_cast<long long>(torn->counters().stalledTornSolves);
        counted.failedInitialSolvesGivenUp +=
            static_cast<long long>(torn->counters().failedInitialSolvesGivenUp);
    }
    if (initSystem != nullptr)
        counted.initialResidualEvaluations =
            static_cast<long long>(initSystem->counters().residualEvaluations);
    // Has to come before the write: once the parent has the figures it may kill the child, and
    // _exit would not flush the streams.
    std::fflush(nullptr);
    // The struct travels as raw bytes between two processes of the same program, so its members
    // must stay plain values; a string or a pointer would mean nothing to the parent.
    if (write(channel, &counted, sizeof counted) != static_cast<ssize_t>(sizeof counted)) _exit(3);
    _exit(0);
}

}  // namespace

// If the pipe or the fork fails, child_ stays null and finish() returns a run with received false.
PendingCountedRun::PendingCountedRun(const std::vector<std::string>& arguments,
                                     const CountedRunOptions& options)
    : timeLimitSeconds_(options.timeLimitSeconds) {
    int channel[2];
    if (pipe(channel) != 0) return;
    // Output still buffered here would be copied into the child and written a second time by its
    // own flush.
    std::fflush(nullptr);
    // Taken before the fork so the child can compare it with getppid() once its death signal is
    // armed; a parent that ended before that would otherwise go unnoticed.
    const pid_t parent = getpid();
    started_ = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        runAndReport(arguments, options, channel[1], parent);
    }
    // While the parent held the writing end, a child that died without figures would never show as
    // end of file on the pipe.
    close(channel[1]);
    if (pid < 0) {
        close(channel[0]);
        return;
    }
    // Killed and collected on every path from here.
    child_ = std::make_unique<ForkedChild>(pid);
    channel_ = channel[0];
}

PendingCountedRun::~PendingCountedRun() {
    // finish() leaves -1 here, so the descriptor is closed once. child_ is destroyed after this
    // body.
    if (channel_ >= 0) close(channel_);
}

// Gives a result once: child_ is reset at the end, so a second call returns an empty run.
CountedRun PendingCountedRun::finish() {
    CountedRun run;
    if (!child_) return run;
    // The time limit counts from the child's start, however long the test
    // waited for other children first.
    const double left = timeLimitSeconds_ - seconds(Clock::now() - started_);
    // With a limit of 60 s and 45 s already spent on other children, 15 s are left for the read;
    // with nothing left the pipe is not read and the run counts as timed out.
    run.received = left > 0 && readWithin(channel_, &run.figures, sizeof run.figures, left);
    run.timedOut = !run.received && seconds(Clock::now() - started_) >= timeLimitSeconds_;
    close(channel_);
    channel_ = -1;
    // A child that handed its figures over ends right after: a kill meets
    // nothing left to do.
    run.waitStatus = child_->end();
    child_.reset();
    // The program's own exit code travels in figures.exitCode, so the child's status is consulted
    // only when no figures arrived.
    run.workBoundReached =
        !run.received && WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == kWorkBoundExit;
    // A read that broke off may have filled part of the struct; the defaults replace it.
    if (!run.received) run.figures = RunFigures();
    return run;
}

CountedRun countRun(const std::vector<std::string>& arguments, const CountedRunOptions& options) {
    return PendingCountedRun(arguments, options).finish();
}

}  // namespace runcounts
