// Every benchmark program answers a request for help with its usage and exit
// code 0 at once: "--help" is never read as one of its arguments (an output
// directory, a count) and starts no measurement.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/ChildProcess.h"

namespace {

TEST(BenchHelp, EveryBenchmarkPrintsItsUsageAndMeasuresNothing) {
    const char* const programs[] = {
        "tests/equations/bench_torn_system",
        "tests/ieee14/benchmark/bench_ieee14_run",
        "tests/ieee14/benchmark/bench_ieee14_run_base",
        "tests/ieee14/odenetwork/bench_ode_network",
        "tests/integrators/ddasrt/bench_ddasrt_vs_ida",
        "tests/integrators/lsodar/bench_dlsodar_vs_lsoda",
        "tests/kernelmath/kernelmath_bench",
        "tests/matfile/bench_matfile_write",
        "tests/server/bench_server",
    };
    ChildOptions options;
    options.timeLimitSeconds = 30;  // a measurement takes longer than this
    for (const char* program : programs) {
        const std::string path = std::string(GRIDSIM_BINARY_DIR) + "/" + program;
        const std::string name = path.substr(path.rfind('/') + 1);
        for (const char* request : {"--help", "-h"}) {
            const ChildRun run = runChild(path, {request}, options);
            EXPECT_FALSE(run.timedOut) << program << " " << request;
            EXPECT_EQ(run.exitCode, 0) << program << " " << request << "\n" << run.err;
            EXPECT_EQ(run.out.rfind("Usage: " + name + " [", 0), 0u) << program << "\n" << run.out;
        }
    }
}

}  // namespace
