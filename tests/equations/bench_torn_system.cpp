// Benchmark (not a test): solves per second of a torn system of 100 unknowns
// with a sparse (tridiagonal) Jacobian, through NonlinearSystem with each of
// its solvers and by calling MINPACK and KINSOL directly with the same
// settings, so that the overhead of the wrappers shows.
//
// The system is the discretised Bratu problem
//   x[i-1] - 2 x[i] + x[i+1] + h^2 * lambda * exp(x[i]) = 0,  x[-1] = x[n] = 0,
// solved repeatedly from starts near its solution, as a network system is
// solved from the previous solution during integration. Above lambda = 3.51
// it has no solution: a torn solve of it then fails, once with the record of
// the system's ledger and once making every attempt, and the system's
// counters say what each cost.
//
// Usage: bench_torn_system [solves per round, default 300]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <kinsol/kinsol.h>
#include <minpack.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/NonlinearSystem.h"
#include "runtime/equations/SundialsContext.h"
#include "runtime/equations/TornSystem.h"
#include "tests/support/BenchUsage.h"

namespace {

constexpr int n = 100;
double lambda = 1.0;
constexpr double tolerance = 1e-10;
const double h2 = 1.0 / ((n + 1.0) * (n + 1.0));

void bratu(int*, const double* x, double* f, int*) {
    for (int i = 0; i < n; ++i) {
        const double left = i > 0 ? x[i - 1] : 0.0;
        const double right = i + 1 < n ? x[i + 1] : 0.0;
        f[i] = left - 2 * x[i] + right + h2 * lambda * std::exp(x[i]);
    }
}

// The trapped form the generated code hands to the solvers.
void trappedBratu(int* size, const double* x, double* f, int* status) {
    callResidualTrapped([size](const double* a, double* b, int* s) { bratu(size, a, b, s); }, x, f,
                        status);
}

void bratuMinpack(int* size, double* x, double* f, int* status) {
    bratu(size, x, f, status);
}

int bratuKinsol(N_Vector u, N_Vector f, void*) {
    int size = n;
    int status = 1;
    bratu(&size, N_VGetArrayPointer_Serial(u), N_VGetArrayPointer_Serial(f), &status);
    return 0;
}

std::vector<double> solution(n, 0.0);

// Start of solve k: the solution perturbed by a few parts per thousand.
void startOf(int k, double* x) {
    for (int i = 0; i < n; ++i) x[i] = solution[i] * (1 + 3e-3 * std::sin(0.7 * k + 0.1 * i));
}

// The best rate of several rounds, so that load from elsewhere on the machine
// does not decide the comparison.
template <typename Solve>
double solvesPerSecond(int count, Solve solve) {
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        const auto begin = std::chrono::steady_clock::now();
        for (int k = 0; k < count; ++k) solve(k);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
        best = std::max(best, count / elapsed.count());
    }
    return best;
}

void discard(void*, int, int, int, double, const char*) {}

}  // namespace

int main(int argc, char** argv) {
    if (benchUsageRequested(
            argc, argv, "[solves per round, default 300]",
            "Solves per second of a torn system of 100 unknowns through each solver of\n"
            "NonlinearSystem and through MINPACK and KINSOL called directly, and what a\n"
            "torn solve without a solution costs with the ledger's record and without."))
        return 0;
    const int count = argc > 1 ? std::atoi(argv[1]) : 300;
    setVerbosity(LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
    LoggerSink sink{discard, discard, nullptr};
    SimulationData* sim = createModelInstance(ALLOC_ALL, &sink);
    if (sim == nullptr) return 1;

    std::vector<const char*> names(n, "x");
    std::vector<double> values(n, 0.0);
    std::vector<double*> pointers(n);
    for (int i = 0; i < n; ++i) pointers[i] = &values[i];

    // The reference solution.
    {
        NonlinearSystem system(n, names.data(), sim, -2, 1);
        system.set_user_data(pointers.data());
        if (system.solve(sim, trappedBratu, tolerance, solveModeOf(sim, -1)) != 0) return 2;
        solution = values;
    }

    // MINPACK directly, with the settings of the hybrid solver's first attempt.
    std::vector<double> x(n), fvec(n), fjac(n * n), r(n * (n + 1) / 2), qtf(n), wa1(n), wa2(n),
        wa3(n), wa4(n), diag(n, 0.0);
    const double directHybrid = solvesPerSecond(count, [&](int k) {
        startOf(k, x.data());
        int size = n, maxfev = 10000, ml = n - 1, mu = n - 1, mode = 1, nprint = 0, info = 0,
            nfev = 0, ldfjac = n, lr = n * (n + 1) / 2;
        double xtol = tolerance, epsfcn = std::sqrt(sim->numericSettings->comparisonEpsilon),
               factor = 100;
        hybrd_(bratuMinpack, &size, x.data(), fvec.data(), &xtol, &maxfev, &ml, &mu, &epsfcn,
               diag.data(), &mode, &factor, &nprint, &info, &nfev, fjac.data(), &ldfjac, r.data(),
               &lr, qtf.data(), wa1.data(), wa2.data(), wa3.data(), wa4.data());
        if (info != 1) std::printf("direct hybrd: info %d\n", info);
    });

    // KINSOL directly, with the settings of the KINSOL solver's first attempt.
    SUNContext context = sundialsContext();
    N_Vector u = N_VNew_Serial(n, context), scale = N_VNew_Serial(n, context);
    N_VConst(1.0, scale);
    void* memory = KINCreate(context);
    SUNMatrix J = SUNDenseMatrix(n, n, context);
    SUNLinearSolver LS = SUNLinSol_Dense(u, J, context);
    KINInit(memory, bratuKinsol, u);
    KINSetLinearSolver(memory, LS, J);
    KINSetFuncNormTol(memory, tolerance);
    KINSetNumMaxIters(memory, 200);
    const double directKinsol = solvesPerSecond(count, [&](int k) {
        startOf(k, N_VGetArrayPointer_Serial(u));
        const int flag = KINSol(memory, u, KIN_LINESEARCH, scale, scale);
        if (flag < 0) std::printf("direct KINSol: flag %d\n", flag);
    });
    KINFree(&memory);
    SUNLinSolFree(LS);
    SUNMatDestroy(J);
    N_VDestroy(u);
    N_VDestroy(scale);

    // Through NonlinearSystem, each solver current in turn, with dense
    // difference Jacobians and with the tridiagonal pattern's three colours.
    std::vector<size_t> columnStart(1, 0), rows;
    for (size_t j = 0; j < static_cast<size_t>(n); ++j) {
        for (size_t i = j > 0 ? j - 1 : 0; i <= j + 1 && i < static_cast<size_t>(n); ++i)
            rows.push_back(i);
        columnStart.push_back(rows.size());
    }
    double wrapped[2][2];
    double evaluationsPerSolve[2][2];
    for (int coloured = 0; coloured < 2; ++coloured) {
        for (int solver = 0; solver < 2; ++solver) {
            NonlinearSystem system(n, names.data(), sim, -2, 1);
            if (solver == 1) system.switch_solver();
            if (coloured) system.set_jacobian_sparsity(columnStart.data(), rows.data());
            system.set_user_data(pointers.data());
            wrapped[coloured][solver] = solvesPerSecond(count, [&](int k) {
                startOf(k, values.data());
                const int result = system.solve(sim, trappedBratu, tolerance, solveModeOf(sim, -1));
                if (result != 0) std::printf("NonlinearSystem: result %d\n", result);
            });
            evaluationsPerSolve[coloured][solver] =
                static_cast<double>(system.counters().residualEvaluations) /
                static_cast<double>(system.counters().solves);
        }
    }

    std::printf(
        "torn system of %d unknowns (tridiagonal Jacobian), best of 5 rounds of %d solves\n", n,
        count);
    const char* libraries[] = {"MINPACK hybrd", "KINSOL"};
    const char* solvers[] = {"HybridSolver", "KinsolSolver"};
    const double direct[] = {directHybrid, directKinsol};
    for (int solver = 0; solver < 2; ++solver) {
        std::printf("  %-13s directly       %10.1f solves/s\n", libraries[solver], direct[solver]);
        std::printf("  NonlinearSystem, %-12s %10.1f solves/s  (overhead %+.1f %%), %.1f "
                    "residuals per solve\n",
                    solvers[solver], wrapped[0][solver],
                    100.0 * (direct[solver] / wrapped[0][solver] - 1),
                    evaluationsPerSolve[0][solver]);
        std::printf("    coloured Jacobian           %10.1f solves/s  (%.1f times), %.1f "
                    "residuals per solve\n",
                    wrapped[1][solver], wrapped[1][solver] / wrapped[0][solver],
                    evaluationsPerSolve[1][solver]);
    }

    // A torn solve without a solution, with and without the ledger's record.
    lambda = 4.0;
    std::printf("failing torn solve (lambda %.0f, no solution), the tridiagonal pattern's colours\n",
                lambda);
    for (const bool take : {true, false}) {
        NonlinearSystem system(n, names.data(), sim, -2, 1);
        system.set_jacobian_sparsity(columnStart.data(), rows.data());
        system.set_jacobian_reuse(true);
        system.set_repeatable_residual(true);
        SolveLedger::Options options;
        options.takeRepeats = take;
        system.ledger().set_options(options);
        system.set_user_data(pointers.data());
        const auto begin = std::chrono::steady_clock::now();
        std::fill(values.begin(), values.end(), 0.0);
        try {
            solveTornSystem(system, sim, trappedBratu, solveModeOf(sim, -1), -2, 1);
            std::printf("  the torn solve did not fail\n");
        } catch (RecoverableSimulationException* e) {
            delete e;
        }
        clearPendingMessages(pendingMessageList(sim));
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
        const NonlinearSystemCounters& c = system.counters();
        std::printf("  %-17s %8.3f s: %llu solves, %llu retries, %llu exhausted; attempts %llu "
                    "made, %llu taken; %llu residuals\n",
                    take ? "with the record" : "every attempt", elapsed.count(), c.solves,
                    c.retries, c.exhaustedSolves, c.attemptsMade, c.attemptsTaken,
                    c.residualEvaluations);
    }
    std::fflush(stdout);
    destroyModelInstance(sim, ALLOC_ALL);
    return 0;
}
