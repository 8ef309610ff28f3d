// Solves the stiff test problems with our ddasrt_ and with SUNDIALS IDA at
// the same tolerances, with difference and with user Jacobians, and prints
// steps, residual evaluations (those of difference Jacobians included),
// iteration-matrix evaluations, the error against a reference and the wall
// time of one solve side by side, with the ratios of residuals, error and
// time against IDA.
// Usage: bench_ddasrt_vs_ida [rtol] [minimum seconds per timing]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runtime/simulation/integrators/ddasrt/ddasrt.h"
#include "tests/integrators/ddasrt/IdaReference.h"
#include "tests/integrators/ddasrt/StiffProblems.h"
#include "tests/support/BenchUsage.h"
#include "tests/support/SecondsPerRun.h"

namespace {

// Benchmarks two solvers on the same problems and tolerances. For each problem and Jacobian kind,
// main first solves once with each solver for counters and errors, then solves again repeatedly
// for the timings, and prints the ratios and a closing verdict. The callbacks reach the problem
// through this pointer, which solveWithDdasrt sets before the integrator can call them, so its
// runs must not overlap.
const stiff::Problem* current = nullptr;

int residual(double* t, double* y, double* yp, double* delta, int*, double*, int*) {
    current->rhs(*t, y, delta);
    for (int i = 0; i < current->n; ++i) delta[i] -= yp[i];
    return 0;
}
int jacobian(double* t, double* y, double*, double* pd, double* cj, double*, int*) {
    const int n = current->n;
    current->jacobian(*t, y, pd);
    // The same iteration matrix as on the IDA side, df/dy - cj I, with cj passed by address.
    for (int i = 0; i < n; ++i) pd[i + i * n] -= *cj;
    return 0;
}

stiff::RunStats solveWithDdasrt(const stiff::Problem& p, double rtol, double atol,
                                bool userJacobian) {
    current = &p;
    stiff::RunStats s;
    int n = p.n, ng = 0, idid = 0, ipar = 0;
    // y is a copy because the integrator advances it in place; yp starts as f(t0, y0) so that the
    // first residual is zero.
    std::vector<double> y = p.y0, yp(n), rpar(2 * n);
    p.rhs(p.t0, y.data(), yp.data());
    // Zeros select the defaults: a fresh start, and rtol and atol read as scalars rather than
    // arrays. Entry 4 alone decides whether the jacobian routine, passed either way, is used.
    int info[15] = {0};
    info[4] = userJacobian ? 1 : 0;
    // Sized for a dense matrix at the default maximum order: n = 3 gives 50 + 27 + 9 = 86 reals
    // and 23 integers.
    int lrw = 50 + 9 * n + n * n, liw = 20 + n;
    std::vector<double> rwork(lrw);
    std::vector<int> iwork(liw);
    double t = p.t0;
    for (double tout : p.outputTimes) {
        do {
            ddasrt_(residual, &n, &t, y.data(), yp.data(), &tout, info, &rtol, &atol, &idid,
                    rwork.data(), &lrw, iwork.data(), &liw, rpar.data(), &ipar, jacobian, nullptr,
                    &ng, nullptr);
            // Status -1 means the step quota of one call is used up, not that the solve failed.
            // Setting info[0] to 1 asks for a continuation from the current t towards the same
            // tout.
            if (idid == -1) info[0] = 1;
        } while (idid == -1);
        if (idid < 0) {
            s.failed = true;
            break;
        }
        s.solution.insert(s.solution.end(), y.begin(), y.end());
    }
    // The counters accumulate in iwork across calls, so reading them once here covers the whole
    // run.
    s.steps = iwork[10];
    s.residuals = iwork[11];
    s.jacobians = iwork[12];
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (benchUsageRequested(
            argc, argv, "[rtol, default 1e-6] [minimum seconds per timing, default 0.3]",
            "The stiff test problems with our DDASRT core and with SUNDIALS IDA side by\n"
            "side: steps, residuals, iteration matrices, error and time."))
        return 0;
    const double rtol = argc > 1 ? std::atof(argv[1]) : 1e-6;
    const double minSeconds = argc > 2 ? std::atof(argv[2]) : 0.3;
    std::printf("rtol %g; error = worst |y - ref| / (10 (rtol |ref| + atol)) over the outputs\n",
                rtol);
    std::printf("%-10s %-5s %-7s %8s %10s %10s %8s %10s %7s %7s %7s\n", "problem", "jac", "solver",
                "steps", "residuals", "jacobians", "error", "time [ms]", "res x", "err x",
                "time x");
    bool met = true;
    int cases = 0, asAccurate = 0;
    for (const stiff::Problem& p : stiff::all()) {
        // One reference serves both solvers and both Jacobian kinds, so their errors are directly
        // comparable.
        const std::vector<double> ref = stiff::referenceSolution(p);
        for (bool userJac : {false, true}) {
            const stiff::RunStats ours = solveWithDdasrt(p, rtol, p.atol, userJac);
            const stiff::RunStats ida = stiff::solveWithIda(p, rtol, p.atol, userJac);
            const double errOurs = stiff::worstScaledError(p, ours.solution, ref, rtol, p.atol);
            const double errIda = stiff::worstScaledError(p, ida.solution, ref, rtol, p.atol);
            const double tOurs =
                secondsPerRun([&] { solveWithDdasrt(p, rtol, p.atol, userJac); }, minSeconds);
            const double tIda =
                secondsPerRun([&] { stiff::solveWithIda(p, rtol, p.atol, userJac); }, minSeconds);
            // The counters are integers; without the casts 130 against 100 would give 1 instead of
            // 1.3.
            const double resRatio = double(ours.residuals) / double(ida.residuals);
            const double timeRatio = tOurs / tIda;
            const double errRatio = errOurs / errIda;
            // Work and time decide the target, while the error ratio is only printed. For example,
            // ratios of 1.1 for residuals and 1.6 for time miss it.
            const bool ok = !ours.failed && resRatio <= 1.2 && timeRatio <= 1.5;
            met = met && ok;
            ++cases;
            // Against an IDA error of 0.2, one of 0.2015 still counts and 0.203 does not.
            if (errOurs <= 1.01 * errIda) ++asAccurate;  // equal up to the printed digits
            std::printf("%-10s %-5s %-7s %8ld %10ld %10ld %8.3g %10.3f %7.2f %7.2f %7.2f%s\n",
                        p.name, userJac ? "user" : "diff", "ddasrt", ours.steps, ours.residuals,
                        ours.jacobians, errOurs, tOurs * 1e3, resRatio, errRatio, timeRatio,
                        ok ? "" : "  (target missed)");
            std::printf("%-10s %-5s %-7s %8ld %10ld %10ld %8.3g %10.3f%s\n", "", "", "IDA",
                        ida.steps, ida.residuals, ida.jacobians, errIda, tIda * 1e3,
                        ida.failed ? " failed" : "");
        }
    }
    std::printf("residuals <= 1.2 x IDA and time <= 1.5 x IDA everywhere: %s\n",
                met ? "yes" : "no");
    std::printf("error at most IDA's in %d of %d cases\n", asAccurate, cases);
    // A missed target shows only in the printed text; the exit status stays 0.
    return 0;
}
