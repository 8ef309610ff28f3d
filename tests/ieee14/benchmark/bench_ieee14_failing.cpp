// Benchmark (not a test): runs of the IEEE 14-bus model (of the program it is
// built for, gridsim or gridsim-base) that cannot go on, side by side with the
// default run, with each integrator. A network that no solution holds, or
// whose solutions the solvers cannot pin down to the tolerance, must end the
// run with its error within ten times the default run's wall time of the same
// integrator; a case whose run finds its way to the end (with 0) is held to
// the same bound:
//   l45x4    line4_5_12634 R = 0, X = 1e-4 (next to the faulted bus)
//   l24h     line2_4_12616.X halved (0.08816)
//   l24q     line2_4_12616.X a quarter (0.04408)
//   cut3ph   the three-phase section cut off (Bseraa = Bserbb = Bsercc = 0),
//            its load on
//   l12open  line1_2_125f8.X = 1e6 (line 1-2 as good as open)
//   ph1open  one phase of the three-phase section open (Bseraa = 0)
// Each run is a child process (a fresh model, a result file of its own) that
// counts what it does (tests/ieee14/support/RunCounts.h); besides the wall
// time and the exit code the table shows the work that a test can bound: the
// torn solves of both network systems, their retries, the solver attempts
// made and taken from the ledgers' records, the residual evaluations of the
// ODE network (with the share evaluated for the integrator's difference
// Jacobians) and of the initial one, and the torn solves the ledgers gave up
// early (converged retries that went from root to root; failed solves of the
// initialisation). Every count is the same in every run of the same settings;
// the wall times are not: with more runs of each case they are medians, the
// cases of an integrator run in turn, beside its default run.
//
// Usage: bench_ieee14_failing [output directory, default .]
//                             [integrators, default dassl,cvodes,lsodar,explicit-euler,heuns-method,rk4]
//                             [cases, default l45x4,l24h,l24q,cut3ph,l12open,ph1open]
//                             [runs of each case, default 1]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/ieee14/support/RunCounts.h"
#include "tests/support/BenchUsage.h"
#include "tests/support/ResultReader.h"

namespace {

using runcounts::RunFigures;

struct Case {
    const char* name;
    std::map<std::string, std::string> values;  // start values of variables
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all{
        {"default", {}},
        {"l45x4", {{"line4_5_12634.R", "0"}, {"line4_5_12634.X", "1e-4"}}},
        {"l24h", {{"line2_4_12616.X", "0.08816"}}},
        {"l24q", {{"line2_4_12616.X", "0.04408"}}},
        {"cut3ph", {{"line_3Ph1.Bseraa", "0"}, {"line_3Ph1.Bserbb", "0"}, {"line_3Ph1.Bsercc", "0"}}},
        {"l12open", {{"line1_2_125f8.X", "1e6"}}},
        {"ph1open", {{"line_3Ph1.Bseraa", "0"}}},
    };
    return all;
}

// A run must end within this many times the default run's wall time.
constexpr double kTimesTheDefault = 10.0;

// Replaces the quoted value after `key` in `text`; false without the key.
bool replaceQuoted(std::string& text, const std::string& key, const std::string& value) {
    const size_t at = text.find(key);
    if (at == std::string::npos) return false;
    const size_t begin = at + key.size();
    text.replace(begin, text.find('"', begin) - begin, value);
    return true;
}

// The default settings file with the method and the case's values, in the
// output directory.
std::string settingsFor(const std::string& directory, const std::string& method, const Case& c,
                        const std::string& tag) {
    std::ifstream in(IEEE14_SETTINGS_FILE);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bool applied = replaceQuoted(text, "method=\"", method);
    for (const auto& [name, value] : c.values)
        applied = applied && replaceQuoted(text, "name=\"" + name + "\"  value=\"", value);
    if (!applied) {
        std::fprintf(stderr, "case %s does not apply to %s\n", c.name, IEEE14_SETTINGS_FILE);
        std::exit(2);
    }
    const std::string path = directory + "/" IEEE14_PROGRAM "_" + tag + ".sim";
    std::ofstream(path) << text;
    return path;
}

struct Outcome {
    RunFigures figures;
    double lastTime = -1;  // of the result file; -1 without a point
};

Outcome runChild(const std::string& directory, const std::string& method, const Case& c) {
    const std::string tag = method + "_" + c.name;
    const std::string settings = settingsFor(directory, method, c, tag);
    const std::string result = directory + "/" IEEE14_PROGRAM "_" + tag + ".mat";
    runcounts::CountedRunOptions options;
    options.log = directory + "/" IEEE14_PROGRAM "_" + tag + ".log";
    options.fixedSteps = method == "explicit-euler" || method == "heuns-method" || method == "rk4";
    options.fileSizeLimit = -1;
    options.timeLimitSeconds = 900;
    std::fflush(stdout);
    const runcounts::CountedRun run =
        runcounts::countRun({IEEE14_PROGRAM, "-f", settings, "-r", result}, options);
    Outcome o;
    if (!run.received) {
        std::printf("  %s: the run ended without figures (see %s)\n", tag.c_str(),
                    options.log.c_str());
        return o;
    }
    o.figures = run.figures;
    const ResultContents r = readResult(result);
    if (!r.data2.empty() && !r.data2.back().empty()) o.lastTime = r.data2.back()[0];
    return o;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    if (benchUsageRequested(
            argc, argv,
            "[output directory, default .]\n"
            "       [integrators, default dassl,cvodes,lsodar,explicit-euler,heuns-method,rk4]\n"
            "       [cases, default l45x4,l24h,l24q,cut3ph,l12open,ph1open]\n"
            "       [runs of each case, default 1]",
            "Runs that cannot go on against the default run of each integrator: wall time,\n"
            "exit code and the network solves' work."))
        return 0;
    const std::string directory = argc > 1 ? argv[1] : ".";
    if (!benchOutputDirectory(directory)) return 2;
    const std::vector<std::string> methods =
        benchSplit(argc > 2 ? argv[2] : "dassl,cvodes,lsodar,explicit-euler,heuns-method,rk4", ',');
    std::vector<Case> chosen{cases()[0]};
    for (const std::string& name :
         benchSplit(argc > 3 ? argv[3] : "l45x4,l24h,l24q,cut3ph,l12open,ph1open", ',')) {
        const auto it = std::find_if(cases().begin() + 1, cases().end(),
                                     [&](const Case& c) { return name == c.name; });
        if (it == cases().end()) {
            std::fprintf(stderr, "unknown case %s\n", name.c_str());
            return 2;
        }
        chosen.push_back(*it);
    }
    const int repeats = argc > 4 ? std::atoi(argv[4]) : 1;
    if (repeats < 1) {
        std::fprintf(stderr, "the runs of each case must be 1 or more, not %s\n", argv[4]);
        return 2;
    }
    std::printf(IEEE14_PROGRAM ": runs that cannot go on beside the default run (10 s with the "
                "fault), results and logs in %s\n",
                directory.c_str());
    bool targetsMet = true;
    for (const std::string& method : methods) {
        std::vector<Outcome> outcomes(chosen.size());
        std::vector<std::vector<double>> walls(chosen.size());
        for (int r = 0; r < repeats; ++r) {
            for (size_t k = 0; k < chosen.size(); ++k) {
                const Outcome o = runChild(directory, method, chosen[k]);
                walls[k].push_back(o.figures.wallSeconds);
                if (r == 0) outcomes[k] = o;
            }
        }
        for (size_t k = 0; k < chosen.size(); ++k)
            outcomes[k].figures.wallSeconds = median(walls[k]);
        const double base = outcomes[0].figures.wallSeconds;
        std::printf("%s%s:\n", method.c_str(),
                    repeats > 1 ? " (wall times: medians of the runs in turn)" : "");
        std::printf("  %-8s %4s %8s %7s %7s %7s %8s %8s %7s %9s %6s %9s %7s %7s  %s\n", "case",
                    "exit", "ends [s]", "wall", "x dflt", "solves", "retries", "made", "taken",
                    "residuals", "in Jac", "init res", "stalled", "init gu", "target");
        for (size_t k = 0; k < chosen.size(); ++k) {
            const RunFigures& f = outcomes[k].figures;
            const double times = base > 0 ? f.wallSeconds / base : 0.0;
            // A case that runs to the end with 0 is no failing run, but it is
            // held to the same bound; one that gave no figures fails the
            // target.
            const bool failing = k > 0 && f.exitCode != 0;
            const bool met = k == 0 || (f.exitCode >= 0 && times <= kTimesTheDefault);
            targetsMet = targetsMet && met;
            const double inJacobians =
                f.residualEvaluations > 0
                    ? 100.0 * static_cast<double>(f.residualsBy[runcounts::kJacobian]) /
                          static_cast<double>(f.residualEvaluations)
                    : 0.0;
            std::printf("  %-8s %4d %8.4g %7.2f %7.1f %7lld %8lld %8lld %7lld %9lld %5.1f%% %9lld "
                        "%7lld %7lld  %s\n",
                        chosen[k].name, f.exitCode, outcomes[k].lastTime, f.wallSeconds, times,
                        f.tornSolves, f.tornRetries, f.attemptsMade, f.attemptsTaken,
                        f.residualEvaluations, inJacobians, f.initialResidualEvaluations,
                        f.stalledTornSolves,
                        f.failedInitialSolvesGivenUp,
                        k == 0 ? "" : !met ? "TOO SLOW" : failing ? "ok" : "ok, ran to the end");
        }
        std::fflush(stdout);
    }
    std::printf("%s (every run ends, with an error or with 0, within %.0f times its default "
                "run)\n",
                targetsMet ? "targets met" : "TARGETS NOT MET", kTimesTheDefault);
    return targetsMet ? 0 : 1;
}
