// Benchmark (not a test): the default run of the IEEE 14-bus model (of the
// program it is built for, gridsim or gridsim-base), 10 s with the fault,
// with DASSL and with RK4, under each scheme of the solvers, side by side:
//   dense     the network's solvers' own dense difference Jacobians (n + 1 =
//             103 residual evaluations per Jacobian);
//   coloured  the same Jacobians by coloured groups of columns (colours + 1);
//   kept      coloured, and Newton steps with the last Jacobian kept before
//             the solvers at every full solve between initialisations (the
//             scheme before the items below);
//   kept+ITEM+...  kept with some of these items:
//             probing  the event iterations' probing solves of one iteration
//                      take the kept steps too;
//             dfdx     DASSL keeps the model's Jacobian df/dx and forms its
//                      iteration matrices from it while only cj moves;
//             klu      the kept network Jacobians are factored as sparse
//                      matrices (KLU), not as dense ones (LAPACK);
//             start    the kept steps at a new time start from the last
//                      solution moved along the last two solutions' slope;
//             refresh  the kept network Jacobian is formed anew after a solve
//                      of more than 4 evaluations (not 3);
//   default   what both programs do (every item above).
// What is no scheme holds in every run: the three-phase transformer's kept
// admittance row, the integrators' own dense factors, the end of a mixed
// block's iteration at repeated passes.
// Each run is a child process (a fresh model, a result file of its own) that
// counts what the run does (tests/ieee14/support/RunCounts.h): every
// evaluation of functionODE by its caller, of the network's residual function
// with their times and the allocations made inside functionODE, and the
// integrator's steps, restarts and Jacobians. A reference run at tolerance 1e-10 (DASSL, the programs'
// scheme) is made once, or read from the file given, and every run's bus
// voltages are compared with it at the last point of every time both files
// hold. The figures of all runs of an integrator are printed side by side,
// then whether the coloured run's result file is the dense run's bit for bit,
// the largest bus voltage difference between runs, and the targets.
// Allocations are counted apart between events (there must be none) and at
// events (queueing a new time event allocates its entry). The dense DASSL run
// takes minutes, the coloured one about as long: leave them out of the
// schemes for a quick look.
// The rows "solves from the solution before the fault" count the clearing's
// solves from the network's solution kept before the fault: Newton steps
// with sparse Jacobians formed from it, and the solvers' dense solve (Powell's
// method, about 30 million instructions each) only where those do not reach
// the clearing's own root. In every default run they reach it (5 or 6
// solves, none by the solvers). Counted by callgrind (release build, the
// programs' default files), the default runs of both programs with each of
// the six integrators, -i and the steady state cost 1.004 to 1.010 times the
// instructions of the programs before the clearing's rule, for the same
// result files (gridsim with DASSL: 6,367 million against 6,317 million;
// with the solvers' solve at each of the 5 it cost 6,571 million, 1.040
// times).
//
// Usage: bench_ieee14_run [output directory, default .] [integrators, default dassl,rk4]
//                         [schemes, default dense,coloured,kept,default]
//                         [reference result file, default (or -): the run at 1e-10]
//                         [runs of each scheme, default 1: wall times are medians]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/equations/NonlinearSystem.h"
#include "runtime/simulation/integrators/ddasrt/DASRTSolver.h"
#include "tests/ieee14/runs/BusVoltageDistance.h"
#include "tests/ieee14/support/RunCounts.h"
#include "tests/support/BenchUsage.h"

namespace {

using runcounts::kCallerNames;
using runcounts::kCallers;
using runcounts::RunFigures;

// A scheme: the policies of the solvers in the child.
struct Scheme {
    std::string name;
    bool programs = false;  // the programs' own policies, untouched
    bool coloured = true;
    bool kept = true;
    bool probing = false;
    bool dfdx = false;
    bool klu = false;
    bool start = false;
    bool refresh = false;
};

// The items a kept scheme may add.
struct Item {
    const char* name;
    bool Scheme::*flag;
};
const Item kItems[] = {{"probing", &Scheme::probing},
                       {"dfdx", &Scheme::dfdx},
                       {"klu", &Scheme::klu},
                       {"start", &Scheme::start},
                       {"refresh", &Scheme::refresh}};

// The scheme of a name; false for an unknown one.
bool schemeNamed(const std::string& name, Scheme* scheme) {
    Scheme s;
    s.name = name;
    if (name == "default") {
        s.programs = true;
    } else if (name == "dense") {
        s.coloured = false;
        s.kept = false;
    } else if (name == "coloured") {
        s.kept = false;
    } else {
        const std::vector<std::string> parts = benchSplit(name, '+');
        if (parts.empty() || parts[0] != "kept") return false;
        for (size_t k = 1; k < parts.size(); ++k) {
            const Item* item = nullptr;
            for (const Item& i : kItems)
                if (parts[k] == i.name) item = &i;
            if (item == nullptr) return false;
            s.*(item->flag) = true;
        }
    }
    *scheme = s;
    return true;
}

void applyPolicies(const Scheme& scheme) {
    if (scheme.programs) return;
    // The network systems are built later, in the run: they take these.
    NonlinearSolverPolicy& policy = defaultNonlinearSolverPolicy();
    policy.colouredJacobians = scheme.coloured;
    policy.keptJacobians = scheme.kept;
    policy.keptJacobiansWhenProbing = scheme.probing;
    dasslJacobianPolicy().keepStateJacobian = scheme.dfdx;
    policy.sparseKeptFactors = scheme.klu;
    policy.extrapolatedKeptStart = scheme.start;
    policy.keptJacobianFreshEvaluations = scheme.refresh ? 4 : 3;
}

// The default settings file with another method and tolerance, in the output
// directory.
std::string settingsFor(const std::string& directory, const std::string& method,
                        const std::string& tolerance, const std::string& tag) {
    std::ifstream in(IEEE14_SETTINGS_FILE);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"method=\"dassl\"", "method=\"" + method + "\""},
          {"tolerance=\"1e-06\"", "tolerance=\"" + tolerance + "\""}}) {
        const size_t at = text.find(from);
        if (at == std::string::npos) {
            std::fprintf(stderr, "no %s in %s\n", from.c_str(), IEEE14_SETTINGS_FILE);
            std::exit(2);
        }
        text.replace(at, from.size(), to);
    }
    const std::string path = directory + "/" IEEE14_PROGRAM "_" + tag + ".sim";
    std::ofstream(path) << text;
    return path;
}

std::string runTag(const std::string& method, const Scheme& scheme) {
    return method + "_" + scheme.name;
}

std::string resultPath(const std::string& directory, const std::string& tag) {
    return directory + "/" IEEE14_PROGRAM "_" + tag + ".mat";
}

// One run in a child process; its output goes to a log file beside the result.
RunFigures runChild(const std::string& directory, const std::string& method,
                    const std::string& tolerance, const Scheme& scheme, const std::string& tag) {
    const std::string settings = settingsFor(directory, method, tolerance, tag);
    const std::string result = resultPath(directory, tag);
    const std::string log = directory + "/" IEEE14_PROGRAM "_" + tag + ".log";
    runcounts::CountedRunOptions options;
    options.log = log;
    options.fixedSteps = method != "dassl";
    if (!scheme.programs) options.networkKeptJacobians = scheme.kept ? 1 : 0;
    options.inChild = [&scheme] { applyPolicies(scheme); };
    // Result files of a tight tolerance are larger than the tests' children's,
    // and the dense runs take minutes.
    options.fileSizeLimit = -1;
    options.timeLimitSeconds = 3600;
    std::fflush(stdout);
    const runcounts::CountedRun run =
        runcounts::countRun({IEEE14_PROGRAM, "-f", settings, "-r", result}, options);
    if (!run.received)
        std::printf("  %s: the run ended without figures (see %s)\n", tag.c_str(), log.c_str());
    return run.figures;
}

// The figures of several runs side by side, one column per run.
class Table {
public:
    explicit Table(const std::vector<std::string>& heads) : columns_(heads.size()) {
        row("", heads);
    }
    void row(const std::string& label, const std::vector<std::string>& cells) {
        rows_.push_back({label, cells});
    }
    template <typename Value>
    void row(const std::string& label, const std::vector<RunFigures>& runs, const char* format,
             Value (*value)(const RunFigures&)) {
        std::vector<std::string> cells;
        for (const RunFigures& f : runs) {
            char text[64];
            std::snprintf(text, sizeof text, format, value(f));
            cells.push_back(text);
        }
        row(label, cells);
    }
    void print() const {
        size_t labelWidth = 0;
        std::vector<size_t> widths(columns_, 0);
        for (const auto& [label, cells] : rows_) {
            labelWidth = std::max(labelWidth, label.size());
            for (size_t k = 0; k < cells.size() && k < columns_; ++k)
                widths[k] = std::max(widths[k], cells[k].size());
        }
        for (const auto& [label, cells] : rows_) {
            std::printf("  %-*s", static_cast<int>(labelWidth), label.c_str());
            for (size_t k = 0; k < cells.size() && k < columns_; ++k)
                std::printf("  %*s", static_cast<int>(widths[k]), cells[k].c_str());
            std::printf("\n");
        }
        std::fflush(stdout);
    }

private:
    size_t columns_;
    std::vector<std::pair<std::string, std::vector<std::string>>> rows_;
};

std::string distanceText(const ieee14runs::BusVoltageDistance& d) {
    char text[64];
    if (d.value < 0)
        std::snprintf(text, sizeof text, "none");
    else
        std::snprintf(text, sizeof text, "%.3g", d.value);
    return text;
}

void printRuns(const std::string& method, const std::vector<Scheme>& schemes,
               const std::vector<RunFigures>& runs,
               const std::vector<ieee14runs::BusVoltageDistance>& distances) {
    std::vector<std::string> heads, exits, where, allocating;
    for (size_t k = 0; k < schemes.size(); ++k) {
        heads.push_back(schemes[k].name);
        exits.push_back(std::to_string(runs[k].exitCode));
        where.push_back(distances[k].value < 0 ? "-" : distances[k].variable);
        allocating.push_back(std::to_string(runs[k].allocatingCalls) + " (" +
                             std::to_string(runs[k].allocations) + ")");
    }
    std::printf("%s:\n", method.c_str());
    Table t(heads);
    t.row("exit code", exits);
    t.row<double>("wall time [s]", runs, "%.2f", [](const RunFigures& f) { return f.wallSeconds; });
    t.row<long long>("functionODE calls", runs, "%lld",
                     [](const RunFigures& f) { return f.functionOdeCalls; });
    for (int c = 0; c < kCallers; ++c) {
        std::vector<std::string> cells;
        for (const RunFigures& f : runs) cells.push_back(std::to_string(f.callsBy[c]));
        t.row(kCallerNames[c], cells);
    }
    t.row<long long>("integrator steps", runs, "%lld",
                     [](const RunFigures& f) { return f.integratorSteps; });
    if (method == "dassl") {
        t.row<long long>("integrator restarts", runs, "%lld",
                         [](const RunFigures& f) { return std::max(f.integratorStarts - 1, 0LL); });
        t.row<long long>("  error test failures", runs, "%lld",
                         [](const RunFigures& f) { return f.errorTestFailures; });
        t.row<long long>("  corrector failures", runs, "%lld",
                         [](const RunFigures& f) { return f.correctorFailures; });
        t.row<long long>("iteration matrices", runs, "%lld",
                         [](const RunFigures& f) { return f.integratorMatrices; });
        t.row<long long>("  with a model Jacobian formed", runs, "%lld",
                         [](const RunFigures& f) { return f.jacobiansFormed; });
        t.row<long long>("  re-formed from a kept one", runs, "%lld", [](const RunFigures& f) {
            return f.integratorMatrices - f.jacobiansFormed;
        });
    }
    t.row<long long>("network solves", runs, "%lld",
                     [](const RunFigures& f) { return f.networkSolves; });
    t.row<long long>("  ended by kept steps", runs, "%lld",
                     [](const RunFigures& f) { return f.keptSolves; });
    t.row<long long>("  kept steps left to the solvers", runs, "%lld",
                     [](const RunFigures& f) { return f.keptFallbacks; });
    t.row<long long>("network residuals", runs, "%lld",
                     [](const RunFigures& f) { return f.residualEvaluations; });
    t.row<double>("  per functionODE call", runs, "%.2f", [](const RunFigures& f) {
        return static_cast<double>(f.residualEvaluations) /
               static_cast<double>(std::max(f.functionOdeCalls, 1LL));
    });
    for (int c = 0; c < kCallers; ++c) {
        std::vector<std::string> cells;
        for (const RunFigures& f : runs) {
            char text[32];
            std::snprintf(text, sizeof text, "%.2f",
                          static_cast<double>(f.residualsBy[c]) /
                              static_cast<double>(std::max(f.callsBy[c], 1LL)));
            cells.push_back(text);
        }
        t.row(std::string("  ") + kCallerNames[c], cells);
    }
    t.row<double>("  share of the wall time [%]", runs, "%.1f", [](const RunFigures& f) {
        return f.wallSeconds > 0 ? 100.0 * f.residualSeconds / f.wallSeconds : 0.0;
    });
    t.row<long long>("solves from the solution before the fault", runs, "%lld",
                     [](const RunFigures& f) { return f.eventRecordSolves; });
    t.row<long long>("  by the solvers (no Newton root)", runs, "%lld",
                     [](const RunFigures& f) { return f.eventRecordFullSolves; });
    t.row<long long>("  whose root the run took", runs, "%lld",
                     [](const RunFigures& f) { return f.eventRecordRoots; });
    t.row<long long>("network Jacobians", runs, "%lld",
                     [](const RunFigures& f) { return f.networkJacobians; });
    t.row<long long>("network factorisations (kept)", runs, "%lld",
                     [](const RunFigures& f) { return f.networkFactorisations; });
    {
        std::vector<std::string> cells;
        for (const RunFigures& f : runs)
            cells.push_back(f.networkPivotings < 0 ? "dense" : std::to_string(f.networkPivotings));
        t.row("  sparse, choosing pivots", cells);
    }
    t.row("allocating calls between events", allocating);
    {
        std::vector<std::string> cells;
        for (const auto& d : distances) cells.push_back(distanceText(d));
        t.row("bus voltages from the 1e-10 run", cells);
    }
    t.row("  largest at", where);
    t.print();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

bool sameFiles(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    const std::string ta((std::istreambuf_iterator<char>(fa)), std::istreambuf_iterator<char>());
    const std::string tb((std::istreambuf_iterator<char>(fb)), std::istreambuf_iterator<char>());
    return !ta.empty() && ta == tb;
}

}  // namespace

int main(int argc, char** argv) {
    if (benchUsageRequested(
            argc, argv,
            "[output directory, default .] [integrators, default dassl,rk4]\n"
            "       [schemes, default dense,coloured,kept,default]\n"
            "       [reference result file, default (or -): the run at 1e-10]\n"
            "       [runs of each scheme, default 1]",
            "The default run of the model under each scheme of the solvers, side by side,\n"
            "against a run at tolerance 1e-10."))
        return 0;
    const std::string directory = argc > 1 ? argv[1] : ".";
    if (!benchOutputDirectory(directory)) return 2;
    const std::vector<std::string> methods = benchSplit(argc > 2 ? argv[2] : "dassl,rk4", ',');
    std::vector<Scheme> schemes;
    for (const std::string& name :
         benchSplit(argc > 3 ? argv[3] : "dense,coloured,kept,default", ',')) {
        Scheme s;
        if (!schemeNamed(name, &s)) {
            std::fprintf(stderr, "unknown scheme %s\n", name.c_str());
            return 2;
        }
        schemes.push_back(s);
    }
    std::printf(IEEE14_PROGRAM ", default run (10 s with the fault), results and logs in %s\n",
                directory.c_str());
    std::string reference = argc > 4 ? argv[4] : "";
    if (reference == "-") reference.clear();
    const int repeats = argc > 5 ? std::atoi(argv[5]) : 1;
    if (repeats < 1) {
        std::fprintf(stderr, "the runs of each scheme must be 1 or more, not %s\n", argv[5]);
        return 2;
    }
    if (reference.empty()) {
        Scheme programs;
        schemeNamed("default", &programs);
        const std::string tag = "dassl_1e-10";
        const RunFigures f = runChild(directory, "dassl", "1e-10", programs, tag);
        reference = resultPath(directory, tag);
        std::printf("reference: DASSL at tolerance 1e-10, exit %d, wall time %.2f s, %lld "
                    "functionODE calls: %s\n",
                    f.exitCode, f.wallSeconds, f.functionOdeCalls, reference.c_str());
        if (f.exitCode != 0) return 1;
    }
    const ResultContents tight = readResult(reference);
    bool targetsMet = true;
    for (const std::string& method : methods) {
        std::vector<RunFigures> figures;
        std::vector<ieee14runs::BusVoltageDistance> distances;
        // The schemes in turn, `repeats` times; every run counts the same,
        // the wall time is the median of the scheme's runs.
        std::vector<std::vector<double>> walls(schemes.size());
        for (int r = 0; r < repeats; ++r) {
            for (size_t k = 0; k < schemes.size(); ++k) {
                const RunFigures f =
                    runChild(directory, method, "1e-06", schemes[k], runTag(method, schemes[k]));
                walls[k].push_back(f.wallSeconds);
                if (r == 0) figures.push_back(f);
            }
        }
        for (size_t k = 0; k < schemes.size(); ++k) {
            figures[k].wallSeconds = median(walls[k]);
            distances.push_back(ieee14runs::busVoltageDistance(
                readResult(resultPath(directory, runTag(method, schemes[k]))), tight));
        }
        if (repeats > 1)
            std::printf("%s: wall times are the medians of %d runs of each scheme, in turn\n",
                        method.c_str(), repeats);
        printRuns(method, schemes, figures, distances);
        auto indexOf = [&](const char* name) -> int {
            for (size_t k = 0; k < schemes.size(); ++k)
                if (schemes[k].name == name) return static_cast<int>(k);
            return -1;
        };
        const int dense = indexOf("dense");
        const int coloured = indexOf("coloured");
        const int kept = indexOf("kept");
        const int programs = indexOf("default");
        for (const RunFigures& f : figures) targetsMet = targetsMet && f.exitCode == 0;
        if (coloured >= 0) {
            // Every coloured Jacobian: one residual per colour beside the
            // evaluation at its point.
            const RunFigures& c = figures[coloured];
            const bool perColour = c.networkJacobians > 0 &&
                                   c.networkJacobianEvaluations == c.networkJacobians * c.colours;
            std::printf("  coloured: %s residuals per network Jacobian (%lld colours)\n",
                        perColour ? "colours + 1" : "NOT colours + 1", c.colours);
            targetsMet = targetsMet && perColour;
        }
        if (dense >= 0 && coloured >= 0) {
            const bool same = sameFiles(resultPath(directory, runTag(method, schemes[dense])),
                                        resultPath(directory, runTag(method, schemes[coloured])));
            std::printf("  coloured result file %s the dense one's; %.1f times faster\n",
                        same ? "bit for bit" : "DIFFERS FROM",
                        figures[dense].wallSeconds / figures[coloured].wallSeconds);
            targetsMet = targetsMet && same;
        }
        if (dense >= 0 && kept >= 0) {
            const double speedup = figures[dense].wallSeconds / figures[kept].wallSeconds;
            const bool fast = method != "dassl" || speedup >= 10.0;
            std::printf("  kept %.1f times faster than dense%s\n", speedup,
                        method == "dassl" ? (fast ? " (at least 10)" : " (LESS THAN 10)") : "");
            targetsMet = targetsMet && fast;
        }
        if (coloured >= 0 && kept >= 0) {
            const ieee14runs::BusVoltageDistance d = ieee14runs::busVoltageDistance(
                resultPath(directory, runTag(method, schemes[coloured])),
                resultPath(directory, runTag(method, schemes[kept])));
            const bool close = d.value >= 0 && d.value <= 1e-5;
            std::printf("  kept against coloured: largest bus voltage difference %.3g (%s at %g "
                        "s) over %zu shared times: %s 1e-5\n",
                        d.value, d.variable.c_str(), d.time, d.points,
                        close ? "within" : "NOT within");
            targetsMet = targetsMet && close;
        }
        if (programs >= 0) {
            const RunFigures& p = figures[programs];
            const bool noAllocation = p.allocatingCalls == 0;
            std::printf("  default: %s between events\n",
                        noAllocation ? "no allocation in functionODE" : "functionODE ALLOCATES");
            targetsMet = targetsMet && noAllocation;
            if (method == "dassl") {
                const bool accurate =
                    distances[programs].value >= 0 && distances[programs].value <= 1.2e-5;
                const bool fewCalls = p.functionOdeCalls <= 20000;
                std::printf("  default: bus voltages %s 1.2e-5 of the 1e-10 run; %lld "
                            "functionODE calls%s\n",
                            accurate ? "within" : "NOT within", p.functionOdeCalls,
                            fewCalls ? " (at most 20000)" : " (MORE THAN 20000)");
                targetsMet = targetsMet && accurate && fewCalls;
            }
            if (kept >= 0) {
                const double speedup = figures[kept].wallSeconds / p.wallSeconds;
                const bool fast = method != "dassl" || speedup >= 8.0;
                std::printf("  default %.1f times faster than kept%s\n", speedup,
                            method == "dassl" ? (fast ? " (at least 8)" : " (LESS THAN 8)") : "");
                targetsMet = targetsMet && fast;
            }
        }
    }
    std::printf("%s\n", targetsMet ? "targets met" : "TARGETS NOT MET");
    return targetsMet ? 0 : 1;
}
