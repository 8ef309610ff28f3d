// Solves the test problems (a non-stiff oscillator, Van der Pol with
// mu = 1000, Robertson to 4e10) with our dlsodar_ and with scipy's LSODA
// (scipy.integrate.odeint, run as a separate process by lsoda_reference.py)
// at the same tolerances, with difference and with user Jacobians, and
// prints steps, calls of f (those of difference Jacobians included),
// Jacobian evaluations, the error against a reference and the wall time of
// one solve side by side. scipy's wall time includes its Python callbacks.
// Usage: bench_dlsodar_vs_lsoda [rtol] [minimum seconds per timing]
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/simulation/integrators/lsodar/dlsodar.h"
#include "tests/integrators/ddasrt/IdaReference.h"
#include "tests/integrators/ddasrt/StiffProblems.h"
#include "tests/support/BenchUsage.h"
#include "tests/support/SecondsPerRun.h"

#ifndef LSODA_REFERENCE_SCRIPT
// Used when the build defines no path. Being relative, this name is looked up in the directory the
// benchmark is started from.
#define LSODA_REFERENCE_SCRIPT "lsoda_reference.py"
#endif

namespace {

// dlsodar_ hands no user pointer to its callbacks, so the problem being solved reaches rhs and
// jacobian through this global. It is not owned, must be set before dlsodar_ runs, and permits one
// solve at a time.
const stiff::Problem* current = nullptr;

int rhs(int*, double* t, double* y, double* ydot) {
    current->rhs(*t, y, ydot);
    return 0;
}
// The band widths and the row dimension are ignored: pd is filled as a full matrix, which fits jt
// = 1 below.
int jacobian(int*, double* t, double* y, int*, int*, double* pd, int*) {
    current->jacobian(*t, y, pd);
    return 0;
}

struct Stats {
    long steps = 0;
    long calls = 0;  // calls of f, difference Jacobians included
    long jacobians = 0;
    double seconds = 0.0;
    bool failed = false;
    // The states at the output times, end to end. With n = 3, the second output starts at index 3.
    std::vector<double> solution;
};

// Integrates p once through its output times. It leaves seconds at 0, which main fills in from a
// separate timing.
Stats solveWithDlsodar(const stiff::Problem& p, double rtol, bool userJacobian) {
    current = &p;
    Stats s;
    // itol = 1 means scalar tolerances, itask = 1 a return at each tout, istate = 1 a fresh start.
    // iopt = 1 makes the solver read the optional inputs, without which the step limit below would
    // be ignored.
    int n = p.n, ng = 0, itol = 1, itask = 1, istate = 1, iopt = 1;
    // 1 selects the user's full Jacobian, 2 a full one formed by differences, in which case the
    // jacobian callback is not called.
    int jt = userJacobian ? 1 : 2;
    double atol = p.atol;
    std::vector<double> y = p.y0;
    // The real workspace must hold both the non-stiff and the stiff method, since the solver
    // switches between them. For n = 3 the factor is max(16, 12) = 16, giving 80; from n = 8 on, n
    // + 9 is the larger.
    int lrw = 32 + n * std::max(16, n + 9), liw = 20 + n;
    std::vector<double> rwork(lrw, 0.0);
    std::vector<int> iwork(liw, 0);
    iwork[5] = 100000000;  // MXSTEP
    double t = p.t0;
    for (double tout : p.outputTimes) {
        // t, y and istate carry over between calls: after a success istate is 2, so the next tout
        // continues the same integration. With ng = 0 there are no root functions, hence the two
        // null pointers.
        dlsodar_(rhs, &n, y.data(), &t, &tout, &itol, &rtol, &atol, &itask, &istate, &iopt,
                 rwork.data(), &lrw, iwork.data(), &liw, jacobian, &jt, nullptr, &ng, nullptr);
        if (istate < 0) {
            s.failed = true;
            break;
        }
        s.solution.insert(s.solution.end(), y.begin(), y.end());
    }
    // The solver counts these from the start of the integration, so reading them once after the
    // loop covers all outputs, or those up to a failure.
    s.steps = iwork[10];
    s.calls = iwork[11];
    s.jacobians = iwork[12];
    return s;
}

// scipy's results, one line per problem and Jacobian kind:
//   <problem> <diff|user> <steps> <calls> <jacobians> <seconds> <ok> <solution...>
std::map<std::string, Stats> runScipy(double rtol, double minSeconds) {
    std::map<std::string, Stats> out;
    std::ostringstream cmd;
    cmd << "/usr/bin/python3 " << LSODA_REFERENCE_SCRIPT << " " << rtol << " " << minSeconds;
    FILE* pipe = popen(cmd.str().c_str(), "r");
    if (!pipe) return out;
    char line[1 << 16];
    // Reading until end of file and then calling pclose lets the script finish before main times
    // our solver, so the two do not compete for the processor.
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream in(line);
        std::string name, kind;
        Stats s;
        int ok = 0;
        // Lines that lack one of the leading fields, such as stray messages, are skipped.
        if (!(in >> name >> kind >> s.steps >> s.calls >> s.jacobians >> s.seconds >> ok)) continue;
        s.failed = ok == 0;
        double v;
        while (in >> v) s.solution.push_back(v);
        out[name + " " + kind] = s;
    }
    pclose(pipe);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (benchUsageRequested(
            argc, argv, "[rtol, default 1e-6] [minimum seconds per timing, default 0.3]",
            "The test problems with our DLSODAR core and with scipy's LSODA side by\n"
            "side: steps, calls of f, Jacobians, error and time."))
        return 0;
    const double rtol = argc > 1 ? std::atof(argv[1]) : 1e-6;
    const double minSeconds = argc > 2 ? std::atof(argv[2]) : 0.3;
    std::map<std::string, Stats> scipy = runScipy(rtol, minSeconds);
    // The run goes on without scipy: our rows are still printed, but the target is then reported
    // as not met.
    if (scipy.empty())
        std::printf("(no results from %s; is python3-scipy installed?)\n", LSODA_REFERENCE_SCRIPT);
    std::printf("rtol %g; error = worst |y - ref| / (10 (rtol |ref| + atol)) over the outputs\n",
                rtol);
    std::printf("%-10s %-5s %-8s %8s %10s %10s %8s %10s %7s %7s\n", "problem", "jac", "solver",
                "steps", "f calls", "jacobians", "error", "time [ms]", "f x", "err x");
    bool met = true;
    int cases = 0, asAccurate = 0;
    for (const stiff::Problem& p : stiff::all()) {
        const std::string name = p.name;
        // Skipped before the reference solution is computed. These names also form the keys into
        // scipy's results, so both sides must spell them alike.
        if (name != "oscillator" && name != "vanderpol" && name != "robertson") continue;
        const std::vector<double> ref = stiff::referenceSolution(p);
        for (bool userJac : {false, true}) {
            const char* kind = userJac ? "user" : "diff";
            Stats ours = solveWithDlsodar(p, rtol, userJac);
            // The counts come from the solve above; this one repeats the work only for its time,
            // workspace allocation included.
            ours.seconds = secondsPerRun([&] { solveWithDlsodar(p, rtol, userJac); }, minSeconds);
            const double errOurs = stiff::worstScaledError(p, ours.solution, ref, rtol, p.atol);
            auto found = scipy.find(name + " " + kind);
            std::printf("%-10s %-5s %-8s %8ld %10ld %10ld %8.3g %10.3f", p.name, kind, "dlsodar",
                        ours.steps, ours.calls, ours.jacobians, errOurs, ours.seconds * 1e3);
            if (found == scipy.end()) {
                std::printf("%s\n", ours.failed ? "  failed" : "");
                // A missing counterpart fails the overall target but is not counted as a case.
                met = false;
                continue;
            }
            const Stats& ref2 = found->second;
            const double errScipy = stiff::worstScaledError(p, ref2.solution, ref, rtol, p.atol);
            // 240 calls against 200 give 1.2 and still pass; 241 give 1.205 and miss.
            const double callRatio = double(ours.calls) / double(ref2.calls);
            const bool ok = !ours.failed && callRatio <= 1.2;
            met = met && ok;
            ++cases;
            if (errOurs <= 1.01 * errScipy) ++asAccurate;  // equal up to the printed digits
            std::printf(" %7.2f %7.2f%s%s\n", callRatio, errOurs / errScipy,
                        ours.failed ? "  failed" : "", ok ? "" : "  (target missed)");
            std::printf("%-10s %-5s %-8s %8ld %10ld %10ld %8.3g %10.3f%s\n", "", "", "LSODA",
                        ref2.steps, ref2.calls, ref2.jacobians, errScipy, ref2.seconds * 1e3,
                        ref2.failed ? "  failed" : "");
        }
    }
    std::printf("f calls <= 1.2 x LSODA everywhere: %s\n", met ? "yes" : "no");
    std::printf("error at most LSODA's in %d of %d cases\n", asAccurate, cases);
    // The exit status is 0 even when the target is missed; the verdict is only in the printed
    // text.
    return 0;
}
