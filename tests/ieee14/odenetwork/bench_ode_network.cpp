// Benchmark (not a test): the network of the continuous equations as
// functionODE meets it. The initialisation's equations and its network run
// first; then, at the initial point and during the fault (the event at 1.0 s
// and integration after it), the chunks of functionODE up to the mixed block
// of the network are evaluated repeatedly, each from the network solution of
// the one before, as during integration. Reported per evaluation of those
// chunks: the number of evaluations of the network's residual function and the
// time; and the time of one residual evaluation by itself.
//
// Usage: bench_ode_network [evaluations per case, default 200]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "model/ieee14/src/odenetwork/OdeNetwork.h"
#include "model/ieee14/src/setup/Chunks.h"
#include "model/ieee14/src/setup/ModelAccess.h"
#include "tests/ieee14/odenetwork/StandInResidual.h"
#include "tests/support/BenchUsage.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool continuousEquationsUpToTheNetwork() {
    return ieee14::functionODE_blocks_0_12() && ieee14::functionODE_blocks_13_14();
}

// `count` evaluations of the chunks, each from the solution of the last.
void report(const char* label, int count) {
    residualCalls = 0;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (!continuousEquationsUpToTheNetwork()) std::exit(1);
    }
    const double seconds = secondsSince(start);
    std::printf("%-34s %8.1f residual evaluations, %9.1f us per functionODE\n", label,
                static_cast<double>(residualCalls) / count, 1e6 * seconds / count);
}

// One evaluation of the chunks after a change of the network's situation (an
// event), from the solution before it.
void reportOnce(const char* label) {
    residualCalls = 0;
    const Clock::time_point start = Clock::now();
    if (!continuousEquationsUpToTheNetwork()) std::exit(1);
    std::printf("%-34s %8ld residual evaluations, %9.1f us\n", label, residualCalls,
                1e6 * secondsSince(start));
}

void reportResidual(int count) {
    std::vector<double> x(ieee14::odenet::Network::kIterationCount), f(x.size());
    for (std::size_t k = 0; k < x.size(); ++k) x[k] = ieee14::odenet::Network::iterationVariable(k);
    int flag = 0;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i) ieee14::ode_block14_residuals(x.data(), f.data(), &flag);
    std::printf("%-34s %9.2f us per evaluation\n", "residual function alone",
                1e6 * secondsSince(start) / count);
}

}  // namespace

int main(int argc, char** argv) {
    if (benchUsageRequested(
            argc, argv, "[evaluations per case, default 200]",
            "Network residual evaluations and time per evaluation of functionODE's\n"
            "chunks up to its network system, at the initial point and during the fault."))
        return 0;
    const int count = argc > 1 ? std::atoi(argv[1]) : 200;
    SimulationData* sim = createModelInstance(ALLOC_ALL, nullptr);
    setCurrentSimulationData(sim);
    set_simulation_data(sim);
    if (bound_parameters(1) != 0) return 1;
    sim->discreteMode = 1;
    sim->initial = 1;
    sim->inEventHandling = 1;
    if (!ieee14::initial_function_blocks_0_98() || !ieee14::initial_function_blocks_99_164() ||
        !ieee14::initial_function_blocks_165_166())
        return 1;
    sim->discreteMode = 0;
    sim->initial = 0;
    sim->inEventHandling = 0;
    std::printf("%s, %d evaluations per case\n", ieee14::kVariantName, count);

    reportOnce("initial point, first");
    report("initial point", count);
    reportResidual(10 * count);

    // The event at 1.0 s switches the fault on; integration follows it.
    sim->time = 1.0;
    sim->discreteMode = 1;
    sim->inEventHandling = 1;
    reportOnce("fault, event at 1.0 s");
    sim->discreteMode = 0;
    sim->inEventHandling = 0;
    sim->preTime = 1.0;
    sim->time = 1.05;
    report("fault, integration at 1.05 s", count);
    reportResidual(10 * count);

    destroyModelInstance(sim, ALLOC_ALL);
    return 0;
}
