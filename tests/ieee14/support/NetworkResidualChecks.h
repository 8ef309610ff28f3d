// What every residual function of a torn network system must do, checked on
// a given iterate: the copy-in of the iterate, the residual entries all
// written, bit-identical repeats, each torn step writing its own variable from
// earlier ones, terminations passing unstamped, and no allocation.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "tests/support/AllocationCounter.h"

// A network's residual function and the access to its variables.
struct NetworkUnderTest {
    void (*residuals)(const double* x, double* f, int* flag);
    std::size_t iterationCount;
    std::size_t tornCount;
    double& (*iterationSlot)(std::size_t k);  // the variable of x[k]
    double& (*tornSlot)(std::size_t i);       // the variable of torn step i
    void (*evaluateTornStep)(int i);
    double (*evaluateResidual)(int k);
};

namespace network_checks {

inline bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
inline bool samePools(const MemoryState& before) {
    const MemoryState now = getMemoryState();
    return std::memcmp(&before, &now, sizeof now) == 0;
}

inline std::vector<double> residualsAt(const NetworkUnderTest& n, const std::vector<double>& x) {
    std::vector<double> f(n.iterationCount);
    int flag = 0;
    n.residuals(x.data(), f.data(), &flag);
    return f;
}
inline std::vector<double> tornValues(const NetworkUnderTest& n) {
    std::vector<double> t(n.tornCount);
    for (std::size_t i = 0; i < n.tornCount; ++i) t[i] = n.tornSlot(i);
    return t;
}

// The iterate is stored bit for bit and left untouched, every residual is
// written, the flag is neither read nor written and the pools are restored.
inline void expectCopyInAndEveryResidual(const NetworkUnderTest& n, const std::vector<double>& x) {
    std::vector<double> given = x;
    const double unset = -12345.0;
    std::vector<double> f(n.iterationCount, unset);
    int flag = 7;
    const MemoryState pools = getMemoryState();
    n.residuals(given.data(), f.data(), &flag);
    EXPECT_EQ(flag, 7);
    EXPECT_TRUE(samePools(pools));
    for (std::size_t k = 0; k < n.iterationCount; ++k) {
        EXPECT_TRUE(sameBits(given[k], x[k])) << k;
        EXPECT_TRUE(sameBits(n.iterationSlot(k), x[k])) << k;
        EXPECT_NE(f[k], unset) << k;
    }
}

// Two calls with the same iterate give bit-identical residuals and torn values.
inline void expectBitIdenticalRepeat(const NetworkUnderTest& n, const std::vector<double>& x) {
    const std::vector<double> first = residualsAt(n, x);
    const std::vector<double> firstTorn = tornValues(n);
    const std::vector<double> second = residualsAt(n, x);
    const std::vector<double> secondTorn = tornValues(n);
    for (std::size_t k = 0; k < n.iterationCount; ++k)
        EXPECT_TRUE(sameBits(first[k], second[k])) << k;
    for (std::size_t i = 0; i < n.tornCount; ++i)
        EXPECT_TRUE(sameBits(firstTorn[i], secondTorn[i])) << i;
}

// Each torn step writes the variable of its position and nothing else, and
// reads only what earlier steps wrote: run one at a time over torn variables
// that hold a marker, every step gives the value of a whole call; every
// residual, run alone afterwards, gives the value of the call. `name` names
// the variable of a step in the messages.
template <class Name>
void expectTornStepsInOrder(const NetworkUnderTest& n, SimulationData* sim,
                            const std::vector<double>& x, Name name) {
    const std::vector<double> f = residualsAt(n, x);
    const std::vector<double> reference = tornValues(n);
    const double marker = 987654.321;
    for (std::size_t i = 0; i < n.tornCount; ++i) n.tornSlot(i) = marker;
    auto snapshot = [sim] {
        std::vector<double> all(sim->states, sim->states + sim->nStates);
        all.insert(all.end(), sim->algebraics, sim->algebraics + sim->nAlgebraics);
        all.insert(all.end(), sim->parameters, sim->parameters + sim->nParameters);
        return all;
    };
    const MemoryState pools = getMemoryState();
    for (std::size_t i = 0; i < n.tornCount; ++i) {
        const std::vector<double> before = snapshot();
        n.evaluateTornStep(static_cast<int>(i));
        ASSERT_TRUE(sameBits(n.tornSlot(i), reference[i])) << "step " << i + 1 << " " << name(i);
        n.tornSlot(i) = marker;  // all else as before the step
        const std::vector<double> after = snapshot();
        ASSERT_EQ(std::memcmp(before.data(), after.data(), before.size() * sizeof(double)), 0)
            << "step " << i + 1 << " wrote another variable";
        n.tornSlot(i) = reference[i];
    }
    restoreMemoryState(pools);
    for (std::size_t k = 0; k < n.iterationCount; ++k)
        EXPECT_TRUE(sameBits(n.evaluateResidual(static_cast<int>(k)), f[k])) << k;
}

// A termination raised inside passes without the network's location; the
// pools are restored.
inline void expectTerminationUnstamped(const NetworkUnderTest& n, const std::vector<double>& x,
                                       int code, const std::string& text) {
    std::vector<double> f(n.iterationCount);
    const MemoryState pools = getMemoryState();
    int flag = 0;
    try {
        n.residuals(x.data(), f.data(), &flag);
        ADD_FAILURE() << "no termination";
    } catch (const TerminateSimulationException& e) {
        EXPECT_EQ(e.code, code);
        EXPECT_EQ(e.full_message().rfind("[", 0), std::string::npos) << e.full_message();
        EXPECT_NE(e.full_message().find(text), std::string::npos) << e.full_message();
    }
    EXPECT_TRUE(samePools(pools));
}

// Regular evaluations allocate nothing and leave the pools as they were.
inline void expectNoAllocation(const NetworkUnderTest& n, const std::vector<double>& x) {
    if (!GRIDSIM_COUNTS_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted here";
    std::vector<double> f(n.iterationCount);
    int flag = 0;
    n.residuals(x.data(), f.data(), &flag);
    const MemoryState pools = getMemoryState();
    EXPECT_EQ(allocationsOf([&] {
                  for (int i = 0; i < 3; ++i) n.residuals(x.data(), f.data(), &flag);
              }),
              0);
    EXPECT_TRUE(samePools(pools));
}

}  // namespace network_checks
