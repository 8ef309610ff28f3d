// Benchmark (not a test): the default run of the IEEE 14-bus model (of the
// program it is built for, gridsim or gridsim-base), 10 s with the fault,
// with DASSL and with RK4, under each scheme of the ODE network's Jacobians,
// side by side:
//   dense     the solvers' own dense difference Jacobians (n + 1 = 103
//             residual evaluations per Jacobian);
//   coloured  the same Jacobians by coloured groups of columns (colours + 1);
//   kept      coloured, and Newton steps with the last Jacobian kept before
//             the solvers at every solve between initialisations (what
//             both programs do).
// Each run is a child process (a fresh model, a result file of its own); it
// counts, through link-time wrappers, every evaluation of functionODE and of
// the network's residual function with their times and the allocations made
// inside functionODE, and the integrator's steps and Jacobians. Reported per
// run: wall time, functionODE calls, network residual evaluations per
// functionODE, network and integrator Jacobians, integrator steps, the share
// of the wall time spent in the network residual, allocations; then whether
// the coloured run's result file is the dense run's bit for bit, the largest
// difference of any bus voltage (real and imaginary part, magnitude) between
// the kept and the coloured run at the output points both share, and the
// targets. Allocations are counted apart between events (there must be
// none) and at events (queueing a new time event allocates its entry).
// The dense DASSL run takes minutes: leave "dense" out of the schemes for a
// quick look.
//
// Usage: bench_ieee14_run [output directory, default .] [integrators, default dassl,rk4]
//                         [schemes, default dense,coloured,kept]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "model/ieee14/src/odenetwork/OdeNetwork.h"
#include "model/ieee14/src/setup/ModelAccess.h"
#include "runtime/equations/JacobianColoring.h"
#include "runtime/equations/NonlinearSystem.h"
#include "runtime/simulation/ProgramEntry.h"
#include "runtime/simulation/integrators/SolverInterface.h"
#include "runtime/simulation/integrators/ddasrt/ddasrt.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ResultReader.h"

struct SimulationData;

namespace {

using Clock = std::chrono::steady_clock;

// What a child measures and hands to the parent.
struct RunFigures {
    int exitCode = -1;
    double wallSeconds = 0;
    long long functionOdeCalls = 0;
    long long residualEvaluations = 0;  // of the ODE network
    double residualSeconds = 0;
    long long networkJacobians = 0;
    long long networkJacobianEvaluations = 0;
    long long networkSolves = 0;
    long long keptSolves = 0;
    long long keptFallbacks = 0;
    long long colours = 0;
    long long integratorSteps = 0;
    long long integratorJacobians = 0;
    // functionODE calls that allocated (after the first, which builds the
    // model's statics) and their allocations, between events and at events.
    long long allocatingCalls = 0;
    long long allocations = 0;
    long long allocatingEventCalls = 0;
    long long eventAllocations = 0;
};

// The counters of the wrappers (the child's).
RunFigures counted;
bool countingSteps = false;  // the fixed-step rule folds one step per call
// The kept scheme turns the network's kept Jacobians on (as the programs have
// them), the other schemes off, once the first evaluation has built the system.
bool keptJacobians = false;
Clock::duration residualTime{};

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

// The wrapped functions of the model and the runtime, by their symbols:
// ieee14::ode_block14_residuals, functionODE, ddasrt_ and recordStepSize.
extern "C" {
decltype(ieee14::ode_block14_residuals) __real__ZN6ieee1421ode_block14_residualsEPKdPdPi;
decltype(functionODE) __real__Z11functionODEv;
decltype(ddasrt_) __real_ddasrt_;
decltype(recordStepSize) __real__Z14recordStepSizeP14SimulationDatad;

void __wrap__ZN6ieee1421ode_block14_residualsEPKdPdPi(const double* x, double* f, int* flag) {
    ++counted.residualEvaluations;
    const Clock::time_point start = Clock::now();
    struct Timer {
        Clock::time_point start;
        ~Timer() { residualTime += Clock::now() - start; }
    } timer{start};
    __real__ZN6ieee1421ode_block14_residualsEPKdPdPi(x, f, flag);
}

int __wrap__Z11functionODEv() {
    ++counted.functionOdeCalls;
    // The first call builds the function-local statics of the model.
    if (counted.functionOdeCalls == 1) {
        const int result = __real__Z11functionODEv();
        if (keptJacobians) ieee14::odenet::networkSystem().set_jacobian_reuse(true);
        return result;
    }
    resetAllocationCount();
    setAllocationCounting(true);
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

int __wrap_ddasrt_(ddasrt_residual_fp res, ddasrt_integer* neq, ddasrt_doublereal* t,
                   ddasrt_doublereal* y, ddasrt_doublereal* yprime, ddasrt_doublereal* tout,
                   ddasrt_integer* info, ddasrt_doublereal* rtol, ddasrt_doublereal* atol,
                   ddasrt_integer* idid, ddasrt_doublereal* rwork, ddasrt_integer* lrw,
                   ddasrt_integer* iwork, ddasrt_integer* liw, ddasrt_doublereal* rpar,
                   ddasrt_integer* ipar, ddasrt_jacobian_fp jac, ddasrt_root_fp g,
                   ddasrt_integer* ng, ddasrt_integer* jroot) {
    // A first call (INFO(1) = 0) starts the counters of DDASRT anew.
    const bool restart = info[0] == 0;
    const long long steps = restart ? 0 : iwork[DDASRT_IWORK_STEPS];
    const long long jacobians = restart ? 0 : iwork[DDASRT_IWORK_JACOBIANS];
    const int result = __real_ddasrt_(res, neq, t, y, yprime, tout, info, rtol, atol, idid, rwork,
                                      lrw, iwork, liw, rpar, ipar, jac, g, ng, jroot);
    counted.integratorSteps += iwork[DDASRT_IWORK_STEPS] - steps;
    counted.integratorJacobians += iwork[DDASRT_IWORK_JACOBIANS] - jacobians;
    return result;
}

void __wrap__Z14recordStepSizeP14SimulationDatad(SimulationData* sim, double step) {
    if (countingSteps && step != 0.0) ++counted.integratorSteps;
    __real__Z14recordStepSizeP14SimulationDatad(sim, step);
}
}

namespace {

struct Scheme {
    const char* name;
    bool coloured;
    bool kept;
};
const Scheme kSchemes[] = {
    {"dense", false, false}, {"coloured", true, false}, {"kept", true, true}};

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
    return parts;
}

// The default settings file with another method, in the output directory.
std::string settingsFor(const std::string& directory, const std::string& method) {
    std::ifstream in(IEEE14_SETTINGS_FILE);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string from = "method=\"dassl\"";
    const size_t at = text.find(from);
    if (at == std::string::npos) {
        std::fprintf(stderr, "no method in %s\n", IEEE14_SETTINGS_FILE);
        std::exit(2);
    }
    text.replace(at, from.size(), "method=\"" + method + "\"");
    const std::string path = directory + "/" IEEE14_PROGRAM "_" + method + ".sim";
    std::ofstream(path) << text;
    return path;
}

std::string resultPath(const std::string& directory, const std::string& method,
                       const Scheme& scheme) {
    return directory + "/" IEEE14_PROGRAM "_" + method + "_" + scheme.name + ".mat";
}

// One run in a child process; its output goes to a log file beside the result.
RunFigures runChild(const std::string& directory, const std::string& method, const Scheme& scheme) {
    const std::string settings = settingsFor(directory, method);
    const std::string result = resultPath(directory, method, scheme);
    const std::string log =
        directory + "/" IEEE14_PROGRAM "_" + method + "_" + scheme.name + ".log";
    int channel[2];
    if (pipe(channel) != 0) std::exit(2);
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        FILE* out = std::fopen(log.c_str(), "w");
        if (out != nullptr) {
            dup2(fileno(out), 1);
            dup2(fileno(out), 2);
        }
        NonlinearSolverPolicy& policy = nonlinearSolverPolicy();
        policy.colouredJacobians = scheme.coloured;
        policy.keptJacobians = scheme.kept;
        countingSteps = method != "dassl";
        keptJacobians = scheme.kept;
        std::vector<std::string> args = {IEEE14_PROGRAM, "-f", settings, "-r", result};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        const Clock::time_point start = Clock::now();
        counted.exitCode = runProgram(static_cast<int>(args.size()), argv.data(), nullptr);
        counted.wallSeconds = seconds(Clock::now() - start);
        counted.residualSeconds = seconds(residualTime);
        NonlinearSystem& system = ieee14::odenet::networkSystem();
        const NonlinearSystemCounters& c = system.counters();
        counted.networkJacobians = static_cast<long long>(c.jacobians);
        counted.networkJacobianEvaluations = static_cast<long long>(c.jacobianEvaluations);
        counted.networkSolves = static_cast<long long>(c.solves);
        counted.keptSolves = static_cast<long long>(c.keptJacobianSolves);
        counted.keptFallbacks = static_cast<long long>(c.keptJacobianFallbacks);
        counted.colours = static_cast<long long>(system.jacobian_coloring()->group_count());
        if (write(channel[1], &counted, sizeof counted) != static_cast<ssize_t>(sizeof counted))
            _exit(3);
        _exit(0);
    }
    close(channel[1]);
    RunFigures figures;
    const bool received =
        read(channel[0], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
    close(channel[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!received)
        std::printf("  %s %s: the run ended without figures (see %s)\n", method.c_str(),
                    scheme.name, log.c_str());
    return figures;
}

void printRun(const std::string& method, const Scheme& scheme, const RunFigures& f) {
    const double calls = static_cast<double>(std::max(f.functionOdeCalls, 1LL));
    std::printf(
        "  %-5s %-8s exit %d, wall time %.2f s, functionODE %lld, network residuals per "
        "functionODE %.2f, residual share of the wall time %.1f %%\n"
        "                 network: %lld solves, %lld with kept Jacobians, %lld kept attempts "
        "left to the solvers, %lld Jacobians of %.1f + 1 residuals\n"
        "                 integrator: %lld steps, %lld Jacobians\n"
        "                 allocating functionODE calls: %lld between events (%lld allocations), "
        "%lld at events (%lld)\n",
        method.c_str(), scheme.name, f.exitCode, f.wallSeconds, f.functionOdeCalls,
        static_cast<double>(f.residualEvaluations) / calls,
        f.wallSeconds > 0 ? 100.0 * f.residualSeconds / f.wallSeconds : 0.0, f.networkSolves,
        f.keptSolves, f.keptFallbacks, f.networkJacobians,
        f.networkJacobians > 0 ? static_cast<double>(f.networkJacobianEvaluations) /
                                     static_cast<double>(f.networkJacobians)
                               : 0.0,
        f.integratorSteps, f.integratorJacobians, f.allocatingCalls, f.allocations,
        f.allocatingEventCalls, f.eventAllocations);
    std::fflush(stdout);
}

bool sameFiles(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    const std::string ta((std::istreambuf_iterator<char>(fa)), std::istreambuf_iterator<char>());
    const std::string tb((std::istreambuf_iterator<char>(fb)), std::istreambuf_iterator<char>());
    return !ta.empty() && ta == tb;
}

// The largest difference of a bus voltage between two result files, at the
// output points of the same time in both (the last point of a time, after its
// events); the variable and time where it is.
struct Difference {
    double value = -1;
    std::string variable;
    double time = 0;
    size_t points = 0;
};

// The buses' voltages in per unit: real and imaginary parts and magnitudes
// of the fourteen buses, and the three-phase bus's phases.
bool isBusVoltage(const std::string& name) {
    auto endsWith = [&](const char* tail) {
        const size_t n = std::strlen(tail);
        return name.size() > n && name.compare(name.size() - n, n, tail) == 0;
    };
    if (name.compare(0, 3, "BUS") == 0)
        return endsWith(".p.vr") || endsWith(".p.vi") || endsWith(".v");
    if (name.compare(0, 4, "bus_") == 0)
        return endsWith(".vr") || endsWith(".vi") || endsWith(".Va") || endsWith(".Vb") ||
               endsWith(".Vc");
    return false;
}

Difference busVoltageDifference(const std::string& a, const std::string& b) {
    Difference d;
    const ResultContents ra = readResult(a), rb = readResult(b);
    const std::vector<double> ta = trajectory(ra, "Time"), tb = trajectory(rb, "Time");
    if (ta.empty() || tb.empty()) return d;
    // Pairs of indices of the last point of each time both files have.
    std::vector<std::pair<size_t, size_t>> pairs;
    size_t j = 0;
    for (size_t i = 0; i < ta.size(); ++i) {
        if (i + 1 < ta.size() && ta[i + 1] == ta[i]) continue;
        while (j < tb.size() && tb[j] < ta[i]) ++j;
        size_t last = j;
        while (last + 1 < tb.size() && tb[last + 1] == ta[i]) ++last;
        if (last < tb.size() && tb[last] == ta[i]) pairs.emplace_back(i, last);
    }
    d.points = pairs.size();
    d.value = 0;
    for (const std::string& name : ra.names) {
        if (!isBusVoltage(name)) continue;
        const std::vector<double> va = trajectory(ra, name), vb = trajectory(rb, name);
        if (va.size() != ta.size() || vb.size() != tb.size()) continue;
        for (const auto& [i, k] : pairs) {
            const double diff = std::fabs(va[i] - vb[k]);
            if (diff > d.value) {
                d.value = diff;
                d.variable = name;
                d.time = ta[i];
            }
        }
    }
    return d;
}

const Scheme* schemeNamed(const std::string& name) {
    for (const Scheme& s : kSchemes) {
        if (name == s.name) return &s;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string directory = argc > 1 ? argv[1] : ".";
    const std::vector<std::string> methods = split(argc > 2 ? argv[2] : "dassl,rk4");
    std::vector<const Scheme*> schemes;
    for (const std::string& name : split(argc > 3 ? argv[3] : "dense,coloured,kept")) {
        const Scheme* s = schemeNamed(name);
        if (s == nullptr) {
            std::fprintf(stderr, "unknown scheme %s\n", name.c_str());
            return 2;
        }
        schemes.push_back(s);
    }
    std::printf(IEEE14_PROGRAM ", default run (10 s with the fault), results and logs in %s\n",
                directory.c_str());
    bool targetsMet = true;
    for (const std::string& method : methods) {
        std::vector<RunFigures> figures;
        for (const Scheme* s : schemes) {
            figures.push_back(runChild(directory, method, *s));
            printRun(method, *s, figures.back());
        }
        auto figuresOf = [&](const char* name) -> const RunFigures* {
            for (size_t k = 0; k < schemes.size(); ++k)
                if (std::strcmp(schemes[k]->name, name) == 0) return &figures[k];
            return nullptr;
        };
        const RunFigures* dense = figuresOf("dense");
        const RunFigures* coloured = figuresOf("coloured");
        const RunFigures* kept = figuresOf("kept");
        for (const RunFigures& f : figures) targetsMet = targetsMet && f.exitCode == 0;
        if (coloured != nullptr) {
            // Every coloured Jacobian: one residual per colour beside the
            // evaluation at its point.
            const bool perColour = coloured->networkJacobians > 0 &&
                                   coloured->networkJacobianEvaluations ==
                                       coloured->networkJacobians * coloured->colours;
            std::printf("  %s: coloured: %s residuals per Jacobian (%lld colours)\n",
                        method.c_str(), perColour ? "colours + 1" : "NOT colours + 1",
                        coloured->colours);
            targetsMet = targetsMet && perColour;
        }
        if (dense != nullptr && coloured != nullptr) {
            const bool same = sameFiles(resultPath(directory, method, kSchemes[0]),
                                        resultPath(directory, method, kSchemes[1]));
            std::printf("  %s: coloured result file %s the dense one's; %.1f times faster\n",
                        method.c_str(), same ? "bit for bit" : "DIFFERS FROM",
                        dense->wallSeconds / coloured->wallSeconds);
            targetsMet = targetsMet && same;
        }
        if (coloured != nullptr && kept != nullptr) {
            const Difference d = busVoltageDifference(resultPath(directory, method, kSchemes[1]),
                                                      resultPath(directory, method, kSchemes[2]));
            const bool close = d.value >= 0 && d.value <= 1e-5;
            std::printf("  %s: kept against coloured: largest bus voltage difference %.3g (%s at "
                        "%g s) over %zu shared output points: %s 1e-5\n",
                        method.c_str(), d.value, d.variable.c_str(), d.time, d.points,
                        close ? "within" : "NOT within");
            targetsMet = targetsMet && close;
        }
        if (kept != nullptr) {
            const double perCall = static_cast<double>(kept->residualEvaluations) /
                                   static_cast<double>(std::max(kept->functionOdeCalls, 1LL));
            const bool fewResiduals = method != "dassl" || perCall <= 15.0;
            const bool noAllocation = kept->allocatingCalls == 0;
            std::printf("  %s: kept: %.2f residuals per functionODE%s; %s between events\n",
                        method.c_str(), perCall,
                        method == "dassl" ? (fewResiduals ? " (at most 15)" : " (MORE THAN 15)")
                                          : "",
                        noAllocation ? "no allocation in functionODE" : "functionODE ALLOCATES");
            targetsMet = targetsMet && fewResiduals && noAllocation;
            if (dense != nullptr) {
                const double speedup = dense->wallSeconds / kept->wallSeconds;
                const bool fast = method != "dassl" || speedup >= 10.0;
                std::printf("  %s: kept %.1f times faster than dense%s\n", method.c_str(), speedup,
                            method == "dassl" ? (fast ? " (at least 10)" : " (LESS THAN 10)") : "");
                targetsMet = targetsMet && fast;
            }
        }
    }
    std::printf("%s\n", targetsMet ? "targets met" : "TARGETS NOT MET");
    return targetsMet ? 0 : 1;
}
