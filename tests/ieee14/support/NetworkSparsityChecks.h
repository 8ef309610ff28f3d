// The Jacobian pattern of a network's residual function checked against the
// function itself: every equation reads nothing of the system's variables but
// what its reads list (perturbing anything else leaves it bit for bit), the
// dense difference Jacobian has no entry outside the pattern, the coloured
// difference Jacobians of both solvers are the dense ones bit for bit, and
// whole solves with and without colours end bit for bit alike.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "model/ieee14/src/components/NetworkReads.h"
#include "model/ieee14/src/components/NetworkSparsity.h"
#include "runtime/equations/JacobianColoring.h"
#include "runtime/equations/NonlinearSystem.h"
#include "tests/ieee14/support/NetworkResidualChecks.h"
#include "tests/support/SwitchGuard.h"

// MINPACK's forward-difference Jacobian, the routine hybrd calls.
extern "C" void fdjac1_(void (*fcn)(int*, double*, double*, int*), int* n, double* x, double* fvec,
                        double* fjac, int* ldfjac, int* iflag, int* ml, int* mu, double* epsfcn,
                        double* wa1, double* wa2);

namespace network_checks {

// The continuous positions each equation reads (torn steps first, then the
// residuals), from the network's reads and its positions' keys.
template <class Net, std::size_t Torn, std::size_t Iterations, class Key, class OwnReads>
std::vector<std::vector<std::size_t>> readPositions(
    const ieee14::network::Program<Torn, Iterations>& program, Key continuousKey,
    OwnReads ownReads) {
    std::vector<int> positionOf(ieee14::network::kVariableKeyCount, -1);
    for (std::size_t p = 0; p < Torn + Iterations; ++p)
        positionOf[static_cast<std::size_t>(continuousKey(p))] = static_cast<int>(p);
    std::vector<std::vector<std::size_t>> reads(Torn + Iterations);
    for (std::size_t e = 0; e < Torn + Iterations; ++e) {
        auto emit = [&](int key) {
            const int position = key >= 0 ? positionOf[static_cast<std::size_t>(key)] : -1;
            if (position >= 0) reads[e].push_back(static_cast<std::size_t>(position));
        };
        const ieee14::network::Step& s = e < Torn ? program.torn[e] : program.residuals[e - Torn];
        const bool shared = e < Torn ? ieee14::network::NetworkReads<Net>::tornStep(s, emit)
                                     : ieee14::network::NetworkReads<Net>::residual(s, emit);
        if (!shared) {
            EXPECT_TRUE(ownReads(s, emit)) << "equation " << e << " has no reads";
        }
    }
    return reads;
}

// Evaluates equation e alone (torn step e, or residual e - torn count) and
// returns what it computes; a failure comes back as a NaN with its message.
inline double evaluateAlone(const NetworkUnderTest& n, std::size_t e, std::string& failure) {
    MemoryStateGuard guard;
    try {
        if (e < n.tornCount) {
            n.evaluateTornStep(static_cast<int>(e));
            return n.tornSlot(e);
        }
        return n.evaluateResidual(static_cast<int>(e - n.tornCount));
    } catch (RecoverableSimulationException* x) {
        failure = x->message();
        delete x;
        return std::nan("");
    }
}

// Perturbing any system variable that equation e does not list leaves what it
// computes bit for bit (every equation, every such variable).
inline void expectNothingReadOutsideTheReads(const NetworkUnderTest& n,
                                             const std::vector<std::vector<std::size_t>>& reads) {
    const std::size_t count = n.tornCount + n.iterationCount;
    auto slot = [&](std::size_t p) -> double& {
        return p < n.tornCount ? n.tornSlot(p) : n.iterationSlot(p - n.tornCount);
    };
    std::vector<double> saved(count);
    for (std::size_t p = 0; p < count; ++p) saved[p] = slot(p);
    for (std::size_t e = 0; e < count; ++e) {
        std::vector<bool> listed(count, false);
        for (std::size_t p : reads[e]) listed[p] = true;
        if (e < n.tornCount) listed[e] = true;  // its own target
        std::string failure;
        const double base = evaluateAlone(n, e, failure);
        ASSERT_TRUE(failure.empty()) << "equation " << e << ": " << failure;
        for (std::size_t p = 0; p < count; ++p) {
            if (listed[p]) continue;
            slot(p) = saved[p] * 1.25 + 0.125;
            const double perturbed = evaluateAlone(n, e, failure);
            slot(p) = saved[p];
            EXPECT_TRUE(failure.empty() && sameBits(perturbed, base))
                << "equation " << e << " reads position " << p << " " << failure;
        }
        if (e < n.tornCount) n.tornSlot(e) = saved[e];
    }
}

// The trapped residual of the network under test, in MINPACK's form.
inline void (*trappedUnderTest)(int*, const double*, double*, int*) = nullptr;
inline void minpackForm(int* n, double* x, double* f, int* status) {
    trappedUnderTest(n, x, f, status);
}

// The system's difference Jacobians with or without colours while the guard
// lives; coloured again at its end, as the model has them.
inline SwitchGuard<bool> colouredJacobians(NonlinearSystem& system, bool colours) {
    return SwitchGuard<bool>(
        true, [&system](const bool& on) { system.use_coloured_jacobians(on); }, colours);
}

// What a comparison of Jacobians found.
struct JacobianComparison {
    std::size_t patternEntries = 0;
    std::size_t nonzeroEntries = 0;  // of the dense Jacobian, all inside the pattern
};

// At x: the dense differences of MINPACK's own routine have no entry outside
// the system's pattern, and both solvers' coloured difference Jacobians are
// their dense ones bit for bit (the KINSOL one with and without colours
// through the solver, its own quotients being those of the runtime's test).
inline JacobianComparison expectColouredJacobiansAreDense(NonlinearSystem& system,
                                                          void (*trapped)(int*, const double*,
                                                                          double*, int*),
                                                          std::vector<double> x, double epsfcn) {
    JacobianComparison c;
    const std::size_t n = system.size();
    const JacobianColoring& coloring = *system.jacobian_coloring();
    int size = static_cast<int>(n), ld = size, ml = size - 1, mu = size - 1, status = 1;
    std::vector<double> f(n), dense(n * n), wa1(n), wa2(n);
    trappedUnderTest = trapped;
    minpackForm(&size, x.data(), f.data(), &status);
    EXPECT_EQ(status, 1) << "the residual fails at the point";
    std::vector<double> at = x;
    status = 2;
    fdjac1_(minpackForm, &size, at.data(), f.data(), dense.data(), &ld, &status, &ml, &mu, &epsfcn,
            wa1.data(), wa2.data());
    EXPECT_EQ(status, 2);
    std::vector<bool> inPattern(n * n, false);
    for (std::size_t j = 0; j < n; ++j) {
        for (const std::size_t* r = coloring.rows_begin(j); r != coloring.rows_end(j); ++r)
            inPattern[j * n + *r] = true;
    }
    for (std::size_t e = 0; e < n * n; ++e) {
        c.patternEntries += inPattern[e];
        if (dense[e] == 0.0) continue;
        ++c.nonzeroEntries;
        EXPECT_TRUE(inPattern[e]) << "entry (" << e % n << ", " << e / n << ") = " << dense[e];
    }
    std::vector<double> coloured(n * n);
    at = x;
    system.use_coloured_jacobians(true);
    EXPECT_EQ(
        system.hybrid_solver().difference_jacobian(trapped, at.data(), f.data(), coloured.data()),
        2);
    EXPECT_EQ(std::memcmp(coloured.data(), dense.data(), n * n * sizeof(double)), 0);
    std::vector<double> kinsol[2];
    for (bool colours : {false, true}) {
        at = x;
        const auto coloured = colouredJacobians(system, colours);
        kinsol[colours].assign(n * n, 0.0);
        EXPECT_EQ(system.kinsol_solver().difference_jacobian(trapped, at.data(), f.data(),
                                                             kinsol[colours].data()),
                  0);
    }
    EXPECT_EQ(std::memcmp(kinsol[0].data(), kinsol[1].data(), n * n * sizeof(double)), 0);
    return c;
}

}  // namespace network_checks
