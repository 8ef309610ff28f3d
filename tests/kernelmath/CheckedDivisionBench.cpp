// Cost of a pool-guarded block of checked divisions, as generated equation
// blocks run it, against the same block with plain divisions.
//
//   kernelmath_bench [blocks]
//
// Prints nanoseconds per division for the checked form and for plain
// divisions (vectorised as the compiler likes, and kept scalar).
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "Kernel/c_runtime/BaseArray.h"
#include "Kernel/c_runtime/CheckedMath.h"
#include "Kernel/c_runtime/MemoryPool.h"
#include "tests/support/BenchUsage.h"

namespace {

constexpr int kDivisionsPerBlock = 400;

double numerators[kDivisionsPerBlock];
double denominators[kDivisionsPerBlock];
double results[kDivisionsPerBlock];

// One block: a guard, a small temporary row from the pools, and the checked
// divisions.
__attribute__((noinline)) double checkedBlock() {
    MemoryStateGuard guard;
    BaseArray row{};
    allocRealMatrix(&row, 1, 3);
    for (int i = 0; i < kDivisionsPerBlock; ++i)
        results[i] = checkedDivision(&numerators[i], "a", &denominators[i], "b");
    return results[kDivisionsPerBlock - 1];
}

__attribute__((noinline)) double plainBlock() {
    for (int i = 0; i < kDivisionsPerBlock; ++i) results[i] = numerators[i] / denominators[i];
    return results[kDivisionsPerBlock - 1];
}

// The same loop kept scalar, as the checked loop is (each element may throw).
__attribute__((noinline, optimize("no-tree-vectorize"))) double plainScalarBlock() {
    for (int i = 0; i < kDivisionsPerBlock; ++i) results[i] = numerators[i] / denominators[i];
    return results[kDivisionsPerBlock - 1];
}

template <typename Block>
double nanosecondsPerDivision(Block block, long blocks) {
    double sink = 0;
    auto start = std::chrono::steady_clock::now();
    for (long b = 0; b < blocks; ++b) {
        numerators[b % kDivisionsPerBlock] += 1e-9;  // keep the inputs live
        sink += block();
    }
    auto stop = std::chrono::steady_clock::now();
    if (sink == 42.4242) std::puts("");  // never: keeps the work observable
    double ns = std::chrono::duration<double, std::nano>(stop - start).count();
    return ns / (static_cast<double>(blocks) * kDivisionsPerBlock);
}

}  // namespace

int main(int argc, char** argv) {
    if (benchUsageRequested(
            argc, argv, "[blocks, default 200000]",
            "Nanoseconds per division of a pool-guarded block of checked divisions\n"
            "against plain divisions."))
        return 0;
    long blocks = argc > 1 ? std::atol(argv[1]) : 200000;
    if (blocks <= 0) blocks = 1;
    for (int i = 0; i < kDivisionsPerBlock; ++i) {
        numerators[i] = 1.0 + i;
        denominators[i] = 0.5 + 0.001 * i;
    }
    // Warm up both paths, then measure each twice and keep the faster run.
    nanosecondsPerDivision(checkedBlock, blocks / 10 + 1);
    nanosecondsPerDivision(plainBlock, blocks / 10 + 1);
    nanosecondsPerDivision(plainScalarBlock, blocks / 10 + 1);
    double checked = 1e300, plain = 1e300, scalar = 1e300;
    for (int round = 0; round < 2; ++round) {
        double c = nanosecondsPerDivision(checkedBlock, blocks);
        double p = nanosecondsPerDivision(plainBlock, blocks);
        double s = nanosecondsPerDivision(plainScalarBlock, blocks);
        if (c < checked) checked = c;
        if (p < plain) plain = p;
        if (s < scalar) scalar = s;
    }
    std::printf("blocks: %ld, divisions per block: %d\n", blocks, kDivisionsPerBlock);
    std::printf("checked division in guarded block: %.3f ns\n", checked);
    std::printf("plain division, vectorised:        %.3f ns\n", plain);
    std::printf("plain division, scalar:            %.3f ns\n", scalar);
    std::printf("overhead against scalar division:  %.3f ns\n", checked - scalar);
    return 0;
}
