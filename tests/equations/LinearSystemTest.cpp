/*
 * Exercises the solvers for linear equations: scalar, dense, fixed-matrix and sparse, together
 * with the condition monitor and the number printers. A system test builds a storage object,
 * attaches its buffers, hands over pointers to the unknowns, fills matrix and right-hand side,
 * then calls solve with the shared sim. Results come back through the pointers, while messages and
 * thrown failures are read through helpers such as count, logged and catchRecoverable. Sizes and
 * values are small enough to check by hand. Verbosity and thresholds are set inside the tests,
 * because they decide which messages appear.
 */
#include <cmath>
#include <vector>

#include "Kernel/c_runtime/EquationPartition.h"
#include "runtime/equations/LinearSystem.h"
#include "tests/equations/EquationsTestSupport.h"

namespace {

class LinearSystemTest : public EquationsTest {};

// ---------------------------------------------------------------------------
// Scalar equations
// ---------------------------------------------------------------------------

TEST_F(LinearSystemTest, ScalarEquationWarnsOncePerChangeToDegenerate) {
    // The last two arguments become the message prefix: -2 with 7 gives "[ode:7]", and -3 with 4
    // in the next test gives "[init:4]".
    ScalarLinearEquation eq("a", "x", "b", -2, 7);
    double x = 3.0;
    // x is both input and output: with a = 0 the old value 3 must survive. The right-hand side
    // 1e-9 is not exactly zero but still counts as such, otherwise this would be the infinite case
    // that throws.
    solveScalarLinearEquation(&eq, 0.0, &x, 1e-9, sim);
    EXPECT_EQ(x, 3.0);
    ASSERT_EQ(count("No unique solution"), 1u);
    EXPECT_EQ(messages.back().text,
              "[ode:7] No unique solution when solving for x in linear equation a * x = b.  "
              "Using old value: 3");
    EXPECT_EQ(messages.back().level, LOG_WARNING);
    EXPECT_EQ(messages.back().subsystem, LOG_LINEAR_SYSTEM);

    // Negative zero must be treated like zero, so this is the second degenerate solve in a row.
    solveScalarLinearEquation(&eq, -0.0, &x, 0.0, sim);
    EXPECT_EQ(count("No unique solution"), 1u);  // still degenerate: silent

    // 4 / 2 = 2 is a unique solution. It ends the degenerate phase, so the next solve with a = 0
    // warns again.
    solveScalarLinearEquation(&eq, 2.0, &x, 4.0, sim);
    EXPECT_EQ(x, 2.0);
    solveScalarLinearEquation(&eq, 0.0, &x, 0.0, sim);
    EXPECT_EQ(count("No unique solution"), 2u);  // re-armed by the unique solve

    setVerbosity(LOG_VERBOSE, LOG_LINEAR_SYSTEM);
    // This solve does two jobs: it re-arms the warning and sets x to 1, the old value quoted in
    // the message below.
    solveScalarLinearEquation(&eq, 1.0, &x, 1.0, sim);
    solveScalarLinearEquation(&eq, 0.0, &x, 2e-9, sim);
    EXPECT_EQ(messages.back().text,
              "[ode:7] No unique solution when solving for x in linear equation a * x = b with\n"
              "  a = 0\n  b = 2e-09\nUsing old value: 1");
}

TEST_F(LinearSystemTest, ScalarEquationWithInfiniteSolutionThrows) {
    ScalarLinearEquation eq("a", "x", "b", -3, 4);
    double x = 5.0;
    // A zero coefficient with b = 1 has no finite solution. The solve throws, leaves x at 5 and
    // marks the equation as not uniquely solved.
    auto failure = catchRecoverable([&] { solveScalarLinearEquation(&eq, 0.0, &x, 1.0, sim); });
    EXPECT_EQ(failure.second, 41);
    EXPECT_EQ(failure.first,
              "[init:4] Solving for x in linear equation a * x = b failed; equation has infinite "
              "solution.");
    EXPECT_EQ(x, 5.0);
    EXPECT_FALSE(eq.lastSolveUnique);

    setVerbosity(LOG_VERBOSE, LOG_LINEAR_SYSTEM);
    // A NaN right-hand side does not pass as zero, so a = 0 fails here too. At verbose level the
    // exception text also lists the operands.
    failure = catchRecoverable([&] { solveScalarLinearEquation(&eq, 0.0, &x, std::nan(""), sim); });
    EXPECT_NE(failure.first.find("<a> = a = 0"), std::string::npos) << failure.first;

    // A NaN coefficient counts as non-zero.
    solveScalarLinearEquation(&eq, std::nan(""), &x, 1.0, sim);
    // The division 1 / NaN is carried out and its NaN stored in x; no error is raised, and the
    // solve is recorded as unique.
    EXPECT_TRUE(std::isnan(x));
    EXPECT_TRUE(eq.lastSolveUnique);
}

// ---------------------------------------------------------------------------
// Condition monitor
// ---------------------------------------------------------------------------

TEST_F(LinearSystemTest, RcondMonitorWarnsWithHysteresisAndLimit) {
    sim->rcondWarningThreshold = 1e-6;
    setVerbosity(LOG_NORMAL, LOG_LINEAR_SYSTEM);  // limit 5
    RcondMonitor monitor(LOG_LINEAR_SYSTEM, -2, 3);
    // All five values lie below the threshold 1e-6, but only the first warns, because warned stays
    // set until the estimate recovers.
    for (int i = 0; i < 5; ++i) monitor.check(1e-7, sim);
    EXPECT_EQ(count("dropped below warning threshold: 1e-07"), 1u);
    EXPECT_TRUE(monitor.warned);

    setVerbosity(LOG_VERBOSE, LOG_LINEAR_SYSTEM);
    // 3e-6 is far enough above the threshold 1e-6 to clear warned, which allows the next drop to
    // warn again.
    monitor.check(3e-6, sim);
    EXPECT_TRUE(logged("[ode:3] Reciprocal condition estimate back to normal: 3e-06"));
    EXPECT_FALSE(monitor.warned);
    setVerbosity(LOG_NORMAL, LOG_LINEAR_SYSTEM);

    // Each pass drops and recovers, so each could warn. One warning was given before the loop, so
    // four passes use up the limit of 5 and the other four stay silent; the notice about the limit
    // appears once.
    for (int i = 0; i < 8; ++i) {
        monitor.check(1e-7, sim);
        monitor.check(3e-6, sim);
    }
    EXPECT_EQ(count("dropped below warning threshold"), 5u);
    EXPECT_EQ(count("Reached limit of 5 warnings about small reciprocal condition estimate."), 1u);
    EXPECT_EQ(monitor.count, 5u);
}

TEST_F(LinearSystemTest, RcondMonitorErrorThresholdThrowsAndKeepsPendingMessage) {
    sim->rcondErrorThreshold = 1e-12;
    setVerbosity(LOG_DEBUG, LOG_LINEAR_SYSTEM);  // the pending text has level debug
    RcondMonitor monitor(LOG_LINEAR_SYSTEM, -2, 1);
    // 1e-11 is still above the error threshold 1e-12, so this call must return normally; 1e-13
    // below it throws with code 42.
    monitor.check(1e-11, sim);
    auto failure = catchRecoverable([&] { monitor.check(1e-13, sim); });
    EXPECT_EQ(failure.second, 42);
    EXPECT_NE(failure.first.find("Reciprocal condition estimate dropped below error threshold"),
              std::string::npos);
    // The text reaches the caller in the exception and is also kept as a pending message, so both
    // places are checked.
    EXPECT_TRUE(pending("[ode:1] Reciprocal condition estimate dropped below error threshold: "
                        "1e-13"));

    // The monitor keeps its state for the start check in this caller-owned flag, which must
    // outlive the monitor's use. The first call sets it, and the second therefore adds no warning.
    bool startFlag = false;
    RcondMonitor start(LOG_NONLINEAR_SYSTEM, -3, 2, false, 0, &startFlag);
    sim->rcondWarningThreshold = 1e-6;
    start.check_at_start(1e-8, sim);
    start.check_at_start(1e-8, sim);
    EXPECT_EQ(count("below warning threshold at beginning of initialization: 1e-08"), 1u);
    EXPECT_TRUE(startFlag);
    // The flag is already set, yet 1e-14 still throws: it silences repeated warnings, not the
    // error threshold.
    failure = catchRecoverable([&] { start.check_at_start(1e-14, sim); });
    EXPECT_EQ(failure.second, 42);
}

// ---------------------------------------------------------------------------
// Dense systems
// ---------------------------------------------------------------------------

// Storage of one dense system, as the generated code would provide it.
struct DenseStorage {
    // Right-hand side, backup and row pivots take the larger dimension, so they fit both the
    // equations and the unknowns: a 3 x 2 system gets three entries, a 2 x 3 system would too.
    DenseStorage(size_t rows, size_t cols)
        : matrix(rows * cols), lu(rows * cols), cod(rows * cols), rhs(std::max(rows, cols)),
          backup(std::max(rows, cols)), current(cols), rowPivots(std::max(rows, cols)),
          columnPivots(cols), work(denseLinearSystemWorkLength(rows, cols)),
          iwork(std::max(rows, cols)), values(cols), pointers(cols) {
        // The workspace holds raw pointers into the vectors below. They must not be reallocated
        // afterwards, and a copied DenseStorage would still point into the original. The values
        // must also stay in the order of the workspace's fields.
        ws = {denseLinearSystemWorkLength(rows, cols),
              matrix.data(),
              lu.data(),
              cod.data(),
              rhs.data(),
              backup.data(),
              current.data(),
              rowPivots.data(),
              columnPivots.data(),
              work.data(),
              iwork.data()};
        // The system writes its unknowns through these pointers, so the tests read results from
        // values and put start values there.
        for (size_t i = 0; i < cols; ++i) pointers[i] = &values[i];
    }
    std::vector<double> matrix, lu, cod, rhs, backup, current;
    std::vector<int32_t> rowPivots, columnPivots;
    std::vector<double> work;
    std::vector<int32_t> iwork;
    std::vector<double> values;
    std::vector<double*> pointers;
    DenseLinearSystemWorkspace ws;
};

// The matrix goes in column by column: {2, 1, 1, 3} means the rows (2, 1) and (1, 3). The
// right-hand side goes into solution. Lengths are not checked: pass rows * cols and rows entries,
// after attach_workspace has supplied the buffers.
void fillDense(DenseLinearSystem& system, std::initializer_list<double> columnMajor,
               std::initializer_list<double> b) {
    std::copy(columnMajor.begin(), columnMajor.end(), system.matrix);
    std::copy(b.begin(), b.end(), system.solution);
}

TEST_F(LinearSystemTest, DenseRegularSystemSolvesWithLuAndRecordsCondition) {
    sim->conditionEstimates = 1;
    DenseStorage storage(2, 2);
    DenseLinearSystem system(2, 2, -1, -2, 0);
    system.attach_workspace(&storage.ws);
    system.set_unknowns(storage.pointers.data());
    fillDense(system, {2, 1, 1, 3}, {3, 5});  // [[2, 1], [1, 3]] x = (3, 5)
    system.solve(sim);
    // By hand: 2 * 0.8 + 1.4 = 3 and 0.8 + 3 * 1.4 = 5.
    EXPECT_NEAR(storage.values[0], 0.8, 1e-14);
    EXPECT_NEAR(storage.values[1], 1.4, 1e-14);
    EXPECT_FALSE(system.useDecomposition);
    // The system was built with index 0, which selects this record. In the 1-norm the matrix has
    // norm 4 and its inverse 0.8, so the reciprocal condition is 1 / 3.2 = 0.3125. A dense solve
    // stores the same figure on both sides.
    const SystemConditionRecord& record = sim->odePartition.systems[0];
    EXPECT_GT(record.left, 0.1);
    EXPECT_EQ(record.left, record.right);
}

TEST_F(LinearSystemTest, DenseSingularSystemSwitchesToDecompositionForGood) {
    DenseStorage storage(2, 2);
    DenseLinearSystem system(2, 2, 1e-3, -2, 1);
    system.attach_workspace(&storage.ws);
    system.set_unknowns(storage.pointers.data());
    // The start values matter for a singular system: among the many solutions, the one closest to
    // them is expected.
    storage.values = {1.0, 1.0};
    // Pivoting on the 2 in the second row leaves 1 - 0.5 * 2 = 0, an exact zero pivot, so LU
    // itself fails rather than merely being judged inaccurate.
    fillDense(system, {1, 2, 1, 2}, {2, 4});  // x0 + x1 = 2, twice
    system.solve(sim);
    EXPECT_TRUE(system.useDecomposition);
    EXPECT_TRUE(logged("[ode:1] LU decomposition of linear system failed (U[2, 2] is exactly "
                       "zero).  Using complete orthogonal decomposition from now on."));
    // Consistent: the minimum-norm correction of the current values (1, 1) is 0.
    EXPECT_NEAR(storage.values[0], 1.0, 1e-12);
    EXPECT_NEAR(storage.values[1], 1.0, 1e-12);

    // A regular matrix later stays on the decomposition (threshold switched off).
    sim->conditionEstimates = 1;
    fillDense(system, {2, 1, 1, 3}, {3, 5});
    system.solve(sim);
    EXPECT_TRUE(system.useDecomposition);
    EXPECT_NEAR(storage.values[0], 0.8, 1e-12);

    // Inconsistent right-hand side: no solution.
    fillDense(system, {1, 2, 1, 2}, {2, 5});
    // Doubling the first equation gives 4, but the second demands 5, so the system contradicts
    // itself and fails with code 41.
    auto failure = catchRecoverable([&] { system.solve(sim); });
    EXPECT_EQ(failure.second, 41);
    EXPECT_EQ(failure.first, "[ode:1] Linear system has no solution.");
}

TEST_F(LinearSystemTest, DenseRankThresholdSwitchesBothWays) {
    sim->conditionEstimates = 1;
    DenseStorage storage(2, 2);
    DenseLinearSystem system(2, 2, 1e-4, -2, 2);
    system.attach_workspace(&storage.ws);
    system.set_unknowns(storage.pointers.data());
    // The last pivot is about 1e-8, so LU succeeds, but the reciprocal condition of about 2.5e-9
    // is far below the threshold 1e-4 given to the constructor.
    fillDense(system, {1, 1, 1, 1 + 1e-8}, {2, 2});  // nearly singular
    system.solve(sim);
    EXPECT_TRUE(system.useDecomposition);
    EXPECT_TRUE(logged("Switching to complete orthogonal decomposition instead of LU."));
    // Only the sum is checked: the exact solution is (2, 0), while treating the matrix as rank 1
    // gives (1, 1) from the zero start. Both add up to 2.
    EXPECT_NEAR(storage.values[0] + storage.values[1], 2.0, 1e-7);

    // This well-conditioned matrix brings LU back. That is possible because the earlier switch
    // came from the threshold, not from an exact zero pivot as in the previous test.
    fillDense(system, {2, 1, 1, 3}, {3, 5});
    system.solve(sim);
    EXPECT_FALSE(system.useDecomposition);
    EXPECT_TRUE(logged("Switching to LU decomposition instead of complete orthogonal "
                       "decomposition."));
    EXPECT_NEAR(storage.values[1], 1.4, 1e-12);
}

TEST_F(LinearSystemTest, DenseOverdeterminedConsistentSystem) {
    DenseStorage storage(3, 2);
    DenseLinearSystem system(3, 2, -1, -2, 3);
    // A system that is not square cannot use LU, so the decomposition is chosen on construction,
    // before any data is present.
    EXPECT_TRUE(system.useDecomposition);
    system.attach_workspace(&storage.ws);
    system.set_unknowns(storage.pointers.data());
    fillDense(system, {1, 0, 1, 0, 1, 1}, {1, 2, 3});  // x0 = 1, x1 = 2, x0 + x1 = 3
    system.solve(sim);
    EXPECT_NEAR(storage.values[0], 1.0, 1e-12);
    EXPECT_NEAR(storage.values[1], 2.0, 1e-12);
    // The residual has one entry per equation, three here, not one per unknown.
    std::vector<double> residual(3);
    EXPECT_TRUE(system.check_residual(storage.values.data(), 1e-10, residual.data()));
}

// ---------------------------------------------------------------------------
// Fixed systems
// ---------------------------------------------------------------------------

struct FixedStorage {
    explicit FixedStorage(size_t rows, size_t cols)
        : rhs(std::max(rows, cols)), current(cols), values(cols), pointers(cols) {
        // Unlike the dense workspace, this one has no matrix buffer; the tests write the
        // coefficients straight into system.matrix. The pointers again forbid reallocating or
        // copying.
        ws = {rhs.data(), current.data()};
        for (size_t i = 0; i < cols; ++i) pointers[i] = &values[i];
    }
    std::vector<double> rhs, current, values;
    std::vector<double*> pointers;
    FixedLinearSystemWorkspace ws;
};

TEST_F(LinearSystemTest, FixedSystemChoosesItsMethodOnce) {
    struct Case {
        std::vector<double> matrix;  // 2 x 2, column-major
        std::vector<double> b;
        int mode;
        // With a singular matrix the result depends on the start: x0 + x1 = 4 from (1, 1) needs
        // the correction (1, 1) and gives (2, 2). In the tiny case only x0 is determined, so x1
        // keeps its 1.
        double x0, x1;  // expected solution from the start (1, 1)
    };
    const double tiny = 1e-300;  // below the safe minimum: scaled up before the decomposition
    const Case cases[] = {
        {{2, 1, 1, 3}, {3, 5}, FixedLinearSystem::MODE_LU, 0.8, 1.4},
        {{1, 2, 1, 2}, {4, 8}, FixedLinearSystem::MODE_COD, 2.0, 2.0},
        {{tiny, 0, 0, 0}, {2 * tiny, 0}, FixedLinearSystem::MODE_COD, 2.0, 1.0},
        {{0, 0, 0, 0}, {0, 0}, FixedLinearSystem::MODE_ALL_ZERO, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        FixedStorage storage(2, 2);
        // The method is chosen once per system, so each case needs a new one.
        FixedLinearSystem system(2, 2, -1, -2, 4);
        system.attach_workspace(&storage.ws);
        system.set_unknowns(storage.pointers.data());
        std::copy(c.matrix.begin(), c.matrix.end(), system.matrix);
        // The second pass checks that the mode stays and that solving again gives the same result.
        // Start values and right-hand side are restored first, since both influence it.
        for (int repeat = 0; repeat < 2; ++repeat) {
            storage.values = {1.0, 1.0};
            std::copy(c.b.begin(), c.b.end(), storage.rhs.begin());
            system.solve(sim);
            EXPECT_EQ(system.mode, c.mode);
            EXPECT_NEAR(storage.values[0], c.x0, 1e-12) << c.matrix[0];
            EXPECT_NEAR(storage.values[1], c.x1, 1e-12) << c.matrix[0];
        }
    }
    // The all-zero case is solved twice but reported once.
    EXPECT_EQ(count("Fixed linear system has matrix that is all zero"), 1u);
}

TEST_F(LinearSystemTest, FixedSystemWithoutSolutionThrows) {
    FixedStorage storage(2, 2);
    FixedLinearSystem zero(2, 2, -1, -2, 5);
    zero.attach_workspace(&storage.ws);
    zero.set_unknowns(storage.pointers.data());
    // No coefficient is written, so the test relies on a new system starting with a zero matrix.
    // The second equation then reads 0 = 1.
    storage.rhs = {0, 1};
    auto failure = catchRecoverable([&] { zero.solve(sim); });
    EXPECT_EQ(failure.second, 41);

    FixedLinearSystem singular(2, 2, -1, -2, 6);
    singular.attach_workspace(&storage.ws);
    singular.set_unknowns(storage.pointers.data());
    const double m[] = {1, 2, 1, 2};
    std::copy(m, m + 4, singular.matrix);
    // The matrix has rows (1, 1) and (2, 2), so its rank is 1, and 2 with 5 is contradictory,
    // since 2 * 2 = 4.
    storage.rhs = {2, 5};
    // The verbose level is needed for the matrix listing in the exception text and for the logged
    // message about the rank.
    setVerbosity(LOG_VERBOSE, LOG_LINEAR_SYSTEM);
    failure = catchRecoverable([&] { singular.solve(sim); });
    EXPECT_EQ(failure.second, 41);
    EXPECT_NE(failure.first.find("A = {"), std::string::npos) << failure.first;
    EXPECT_TRUE(logged("In fixed linear system of size 2with effective rank 1, truncated part"));
}

// ---------------------------------------------------------------------------
// Sparse systems
// ---------------------------------------------------------------------------

struct SparseFixture {
    std::vector<double> rhs, values;
    std::vector<double*> pointers;
    explicit SparseFixture(size_t n) : rhs(n), values(n), pointers(n) {
        for (size_t i = 0; i < n; ++i) pointers[i] = &values[i];
    }
};

// Tridiagonal [[4, 1, 0], [1, 4, 1], [0, 1, 4]] column by column.
void setTridiagonal(SparseLinearSystem& system, double corner) {
    system.set_element(0, 0, corner);
    system.set_element(1, 0, 1);
    system.set_element(0, 1, 1);
    system.set_element(1, 1, 4);
    system.set_element(2, 1, 1);
    system.set_element(1, 2, 1);
    system.set_element(2, 2, 4);
}

TEST_F(LinearSystemTest, SparseSystemSolvesRepeatedly) {
    sim->conditionEstimates = 1;
    SparseFixture f(3);
    SparseLinearSystem system(3, 7, -2, 1);  // the test model has blocks 0 and 1
    system.set_unknowns(f.pointers.data());
    for (int repeat = 0; repeat < 3; ++repeat) {
        // Attaching again starts a new round of elements, so each pass can set its seven from the
        // beginning.
        system.attach_workspace(f.rhs.data());
        setTridiagonal(system, 4);
        f.rhs = {5, 6, 5.0 + repeat};  // solution (1, 1, 1) for repeat 0
        system.solve(sim);
    }
    // Third solve: rhs (5, 6, 7).
    const double r0 = 4 * f.values[0] + f.values[1] - 5;
    const double r1 = f.values[0] + 4 * f.values[1] + f.values[2] - 6;
    const double r2 = f.values[1] + 4 * f.values[2] - 7;
    EXPECT_NEAR(r0, 0, 1e-13);
    EXPECT_NEAR(r1, 0, 1e-13);
    EXPECT_NEAR(r2, 0, 1e-13);
    // The system has index 1, so its estimate is found in the second record.
    EXPECT_GT(sim->odePartition.systems[1].right, 0.1);
}

TEST_F(LinearSystemTest, SparseSingularAndMiscountedSystemsFail) {
    SparseFixture f(3);
    SparseLinearSystem system(3, 7, -2, 9);
    system.set_unknowns(f.pointers.data());
    system.attach_workspace(f.rhs.data());
    // Columns 0 and 1 are equal: (1, 1, 0); column 2 is (0, 0, 1).
    system.set_element(0, 0, 1);
    system.set_element(1, 0, 1);
    system.set_element(0, 1, 1);
    system.set_element(1, 1, 1);
    // Zeros are set explicitly, because the number of elements must match the declared seven
    // whatever their values are.
    system.set_element(2, 1, 0);
    system.set_element(1, 2, 0);
    system.set_element(2, 2, 1);
    // Marker values that show whether a failed solve touches the unknowns.
    f.values = {7, 7, 7};
    auto failure = catchRecoverable([&] { system.solve(sim); });
    EXPECT_EQ(failure.second, 41);
    EXPECT_NE(failure.first.find("[ode:9] Singular sparse linear system; U["), std::string::npos)
        << failure.first;
    EXPECT_EQ(f.values[0], 7);  // nothing written back

    system.attach_workspace(f.rhs.data());
    // Six elements fill columns 0 and 1 and leave column 2 empty, one short of seven. Unlike a
    // singular matrix, a wrong count ends the run with code 101 instead of raising a recoverable
    // failure.
    for (int i = 0; i < 6; ++i) system.set_element(i % 3, i / 3, 1);
    auto ended = catchTermination([&] { system.solve(sim); });
    EXPECT_EQ(ended.first, "Wrong number of matrix elements set in sparse linear system.");
    EXPECT_EQ(ended.second, 101);

    system.attach_workspace(f.rhs.data());
    // Eight elements are one too many. The surplus is expected to be reported by solve, not by
    // set_element.
    for (int i = 0; i < 8; ++i) system.set_element(i % 3, i / 3, 1);
    ended = catchTermination([&] { system.solve(sim); });
    EXPECT_EQ(ended.second, 101);
}

// ---------------------------------------------------------------------------
// Printers
// ---------------------------------------------------------------------------

TEST(LinearSystemPrinters, ExponentStarNotation) {
    // A number without a decimal point gets one, also in front of an exponent: 1e-05 becomes
    // "1.*^-05", while -2.5e-07 already has its point.
    const std::pair<double, const char*> cases[] = {
        {0.5, "0.5"}, {2, "2."}, {1e-05, "1.*^-05"}, {1e+100, "1.*^+100"}, {-2.5e-07, "-2.5*^-07"}};
    for (const auto& c : cases) {
        // Each capture must be closed by GetCapturedStdout before the next one starts.
        testing::internal::CaptureStdout();
        printNumber(c.first);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.second);
    }
    // Column-major data: the columns (1, 3) and (2, 4) are printed as the rows {1., 2.} and {3.,
    // 4.}. printVector simply takes the first two entries in storage order. Both end their output
    // with a newline, which printNumber does not.
    const double a[] = {1, 3, 2, 4};
    testing::internal::CaptureStdout();
    printVector(2, a);
    printMatrix(2, 2, a);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "{1., 3.}\n{{1., 2.}, {3., 4.}}\n");
}

}  // namespace
