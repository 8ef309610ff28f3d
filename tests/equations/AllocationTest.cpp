// The solves that generated code runs at every model evaluation (torn
// nonlinear systems with either solver, dense and fixed linear systems,
// scalar equations) allocate nothing once their system is set up.
//
// Allocations are counted by the shared counter, which also sees those of
// the C and Fortran libraries; under the sanitizers the check is skipped.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "runtime/equations/LinearSystem.h"
#include "runtime/equations/NonlinearSystem.h"
#include "runtime/equations/SolveLedger.h"
#include "runtime/equations/TornSystem.h"
#include "tests/equations/EquationsTestSupport.h"
#include "tests/support/AllocationCounter.h"

namespace {

// A discretised Bratu problem of 30 unknowns (tridiagonal Jacobian), the
// shape of a network system, whose parameter drifts with time so that every
// solve has work to do.
constexpr int kSize = 30;
double drift = 1.0;

void bratu(int*, const double* x, double* f, int*) {
    const double h2 = 1.0 / ((kSize + 1.0) * (kSize + 1.0));
    for (int i = 0; i < kSize; ++i) {
        const double left = i > 0 ? x[i - 1] : 0.0;
        const double right = i + 1 < kSize ? x[i + 1] : 0.0;
        f[i] = left - 2 * x[i] + right + h2 * drift * std::exp(x[i]);
    }
}

void trappedBratu(int* n, const double* x, double* f, int* status) {
    callResidualTrapped([n](const double* a, double* b, int* s) { bratu(n, a, b, s); }, x, f,
                        status);
}

void bratuJacobian(int* n, const double* x, double* f, double* J, int*, int* mode) {
    int status = 1;
    if (*mode == 1) {
        bratu(n, x, f, &status);
        return;
    }
    const double h2 = 1.0 / ((kSize + 1.0) * (kSize + 1.0));
    for (int k = 0; k < kSize * kSize; ++k) J[k] = 0;
    for (int i = 0; i < kSize; ++i) {
        J[i * kSize + i] = -2 + h2 * drift * std::exp(x[i]);
        if (i > 0) J[(i - 1) * kSize + i] = 1;
        if (i + 1 < kSize) J[(i + 1) * kSize + i] = 1;
    }
}

void trappedBratuJacobian(int* n, const double* x, double* f, double* J, int* ld, int* mode) {
    trapIntoNonlinearHolder([&] { bratuJacobian(n, x, f, J, ld, mode); }, mode);
}

const char* const kNames[kSize] = {};

class AllocationTest : public EquationsTest {
protected:
    void SetUp() override {
        EquationsTest::SetUp();
        if (!GRIDSIM_COUNTS_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted here";
        // The counter sees the allocations of C and C++ code alike.
        void* volatile block = nullptr;
        int* volatile object = nullptr;
        ASSERT_EQ(allocationsOf([&] {
                      block = std::malloc(16);
                      object = new int(1);
                  }),
                  2);
        std::free(block);
        delete object;
        for (int i = 0; i < kSize; ++i) pointers[i] = &values[i];
        drift = 1.0;
    }

    // The generated code's solve at one model evaluation.
    int evaluate(NonlinearSystem& system, bool analytic) {
        system.set_user_data(pointers);
        system.set_bounds(lower, upper);
        if (!analytic)
            return solveTornSystem(system, sim, trappedBratu, solveModeOf(sim, -1), -2, 1);
        return system.solve_analytic(sim, trappedBratuJacobian, 0.25e-8, solveModeOf(sim, -1));
    }

    double values[kSize] = {};
    double* pointers[kSize];
    double lower[kSize];
    double upper[kSize];
};

TEST_F(AllocationTest, TornSystemSolvesAllocateNothing) {
    for (int i = 0; i < kSize; ++i) {
        lower[i] = -1.79769313486e308;
        upper[i] = 1.79769313486e308;
    }
    for (int useKinsol = 0; useKinsol < 2; ++useKinsol) {
        for (int analytic = 0; analytic < 2; ++analytic) {
            NonlinearSystem system(kSize, kNames, sim, -2, 1);
            if (useKinsol) system.switch_solver();
            sim->time = 0;
            // Two evaluations to settle the previous solutions.
            for (int k = 0; k < 2; ++k) {
                ASSERT_EQ(evaluate(system, analytic), 0);
                sim->time += 0.01;
                drift += 0.01;
            }
            const long counted = allocationsOf([&] {
                for (int k = 0; k < 10; ++k) {
                    evaluate(system, analytic);
                    sim->time += 0.01;
                    drift += 0.01;
                }
            });
            EXPECT_EQ(counted, 0) << "kinsol " << useKinsol << " analytic " << analytic;
            EXPECT_GT(values[kSize / 2], 0.01);  // the solves did work
            EXPECT_EQ(system.current_solver() == &system.kinsol_solver(), useKinsol == 1);
        }
    }
}

// The record of a torn solve's retries is sized at the first torn solve of
// the system (the initialisation's): a torn solve between events whose
// retries start alike, with a kept Jacobian that each such retry records,
// allocates nothing to record them.
TEST_F(AllocationTest, RetriesRecordedBetweenEventsAllocateNothing) {
    std::vector<size_t> columnStart{0}, rows;
    for (size_t j = 0; j < size_t(kSize); ++j) {
        for (size_t i = j > 0 ? j - 1 : 0; i <= j + 1 && i < size_t(kSize); ++i) rows.push_back(i);
        columnStart.push_back(rows.size());
    }
    NonlinearSystem system(kSize, kNames, sim, -2, 1);
    system.set_jacobian_sparsity(columnStart.data(), rows.data());
    system.set_jacobian_reuse(true);
    system.set_repeatable_residual(true);
    for (int i = 0; i < kSize; ++i) {
        lower[i] = -1.79769313486e308;
        upper[i] = 1.79769313486e308;
    }
    sim->time = 0;
    sim->initial = 1;
    ASSERT_EQ(evaluate(system, false), 0);
    sim->initial = 0;
    // A Jacobian as a solve keeps it: on the pattern, zero elsewhere.
    std::vector<double> J(kSize * kSize, 0.0), at(values, values + kSize);
    for (size_t j = 0; j < size_t(kSize); ++j) {
        for (size_t k = columnStart[j]; k < columnStart[j + 1]; ++k)
            J[j * kSize + rows[k]] = rows[k] == j ? -2.0 : 1.0;
    }
    system.keep_jacobian(J.data(), at.data());
    ASSERT_TRUE(system.kept_jacobian_state().kept);
    sim->time = 0.01;
    unsigned givenUp = 0;
    const long counted = allocationsOf([&] {
        SolveLedger& ledger = system.ledger();
        SolveLedger::TornSolve torn(ledger, SolveKind::Full);
        for (unsigned retry = 0; retry < 20 && givenUp == 0; ++retry) {
            if (ledger.retry_begins(retry, 1e-8)) {
                givenUp = retry;
            } else {
                ledger.retry_ends(retry, NONLINEAR_STUCK, IterateMove{}, modelInitialising(sim));
            }
        }
    });
    EXPECT_EQ(counted, 0);
    // Retry 2 starts as retry 1 did but for the kept Jacobian, which it
    // records; retry 3 starts as retry 2 did in all of it.
    EXPECT_EQ(givenUp, 3u);
}

TEST_F(AllocationTest, LinearSolvesAllocateNothing) {
    // A dense 3 x 3 system with the LU path and the decomposition path, a
    // fixed system, and a scalar equation.
    const size_t n = 3;
    double matrix[9], luCopy[9], codCopy[9], rhs[3], backup[3], current[3], work[64];
    int32_t rowPivots[3], columnPivots[3], iwork[3];
    DenseLinearSystemWorkspace ws{64,      matrix,    luCopy,       codCopy, rhs,  backup,
                                  current, rowPivots, columnPivots, work,    iwork};
    ASSERT_LE(denseLinearSystemWorkLength(n, n), 64);
    double x[3] = {0, 0, 0};
    double* unknowns[3] = {&x[0], &x[1], &x[2]};
    DenseLinearSystem dense(n, n, -1, -2, 2);
    dense.set_unknowns(unknowns);
    sim->conditionEstimates = 1;
    // Regular, and singular with a consistent right-hand side (third column
    // zero, so x[2] keeps its value).
    const double regular[9] = {4, 1, 0, 1, 4, 1, 0, 1, 4};
    const double singular[9] = {4, 1, 0, 1, 4, 1, 0, 0, 0};
    auto solveDense = [&](bool isSingular) {
        dense.attach_workspace(&ws);
        std::copy(isSingular ? singular : regular, (isSingular ? singular : regular) + 9, matrix);
        rhs[0] = isSingular ? 4 : 1;
        rhs[1] = isSingular ? 1 : 2;
        rhs[2] = isSingular ? 0 : 3;
        dense.solve(sim);
    };

    FixedLinearSystem fixed(n, n, -1, -2, 3);
    double fixedRhs[3], fixedCurrent[3];
    FixedLinearSystemWorkspace fixedWs{fixedRhs, fixedCurrent};
    fixed.set_unknowns(unknowns);
    const double a[9] = {2, 0, 0, 0, 3, 0, 0, 0, 4};
    std::copy(a, a + 9, fixed.matrix);
    auto solveFixed = [&] {
        fixed.attach_workspace(&fixedWs);
        fixedRhs[0] = 2;
        fixedRhs[1] = 3;
        fixedRhs[2] = 4;
        fixed.solve(sim);
    };

    ScalarLinearEquation scalar("a", "y", "b", -2, 4);
    double y = 0;

    solveDense(false);
    solveDense(true);  // from now on the decomposition path
    solveFixed();
    const long counted = allocationsOf([&] {
        for (int k = 0; k < 5; ++k) {
            solveDense(true);
            solveFixed();
            solveScalarLinearEquation(&scalar, 2.0, &y, 4.0, sim);
        }
    });
    EXPECT_EQ(counted, 0);
    EXPECT_TRUE(dense.useDecomposition);
    EXPECT_EQ(y, 2.0);
    EXPECT_EQ(x[2], 1.0);
}

}  // namespace
