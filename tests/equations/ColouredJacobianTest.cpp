// The coloured difference Jacobians of the nonlinear solvers against the
// libraries' own dense differences: the same values bit for bit, the same
// failures, and through whole solves the same iterates and results.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <kinsol/kinsol.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_linearsolver.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "runtime/equations/JacobianColoring.h"
#include "runtime/equations/NonlinearSystem.h"
#include "runtime/equations/SparseLU.h"
#include "runtime/equations/SundialsContext.h"
#include "runtime/equations/TornSystem.h"
#include "runtime/equations/VectorNorm.h"
#include "tests/equations/EquationsTestSupport.h"
#include "tests/support/SwitchGuard.h"

// MINPACK's forward-difference Jacobian, the routine hybrd calls.
extern "C" void fdjac1_(void (*fcn)(int*, double*, double*, int*), int* n, double* x, double* fvec,
                        double* fjac, int* ldfjac, int* iflag, int* ml, int* mu, double* epsfcn,
                        double* wa1, double* wa2);

namespace {

// ---------------------------------------------------------------------------
// Patterns
// ---------------------------------------------------------------------------

// A pattern by columns, from a predicate entry(row, column).
struct Pattern {
    size_t n = 0;
    std::vector<size_t> start{0};
    std::vector<size_t> rows;

    template <typename Entry>
    static Pattern of(size_t n, Entry entry) {
        Pattern p;
        p.n = n;
        for (size_t j = 0; j < n; ++j) {
            for (size_t i = 0; i < n; ++i) {
                if (entry(i, j)) p.rows.push_back(i);
            }
            p.start.push_back(p.rows.size());
        }
        return p;
    }
    bool has(size_t i, size_t j) const {
        for (size_t k = start[j]; k < start[j + 1]; ++k) {
            if (rows[k] == i) return true;
        }
        return false;
    }
};

// The test system: a 10 x 10 grid of unknowns with the five-point stencil, a
// product with the right neighbour, a root that is NaN below -10, and two
// long couplings (row 0 reads x[99], row 99 reads x[0]).
constexpr int kSide = 10;
constexpr int kGrid = kSide * kSide;

bool gridEntry(size_t i, size_t j) {
    const int ri = static_cast<int>(i) / kSide, ci = static_cast<int>(i) % kSide;
    const int rj = static_cast<int>(j) / kSide, cj = static_cast<int>(j) % kSide;
    if (std::abs(ri - rj) + std::abs(ci - cj) <= 1) return true;
    return (i == 0 && j == kGrid - 1) || (i == kGrid - 1 && j == 0);
}

const Pattern& gridPattern() {
    static const Pattern p = Pattern::of(kGrid, gridEntry);
    return p;
}

void gridValues(const double* x, double* f) {
    for (int k = 0; k < kGrid; ++k) {
        const int r = k / kSide, c = k % kSide;
        double sum = 4 * x[k];
        if (c > 0) sum -= x[k - 1];
        if (c + 1 < kSide) sum -= x[k + 1];
        if (r > 0) sum -= x[k - kSide];
        if (r + 1 < kSide) sum -= x[k + kSide];
        const double right = c + 1 < kSide ? x[k + 1] : 0.5;
        f[k] = sum + 0.05 * std::exp(x[k]) + 0.3 * std::sin(x[k] * right) +
               0.01 * std::sqrt(x[k] + 10.0) - 1.0 - 0.01 * k;
    }
    f[0] += 0.2 * x[kGrid - 1] * x[kGrid - 1];
    f[kGrid - 1] += 0.1 * x[0];
}

// Records the points the solvers evaluate the residual at with status 1 (all
// but MINPACK's difference evaluations).
struct Evaluations {
    bool recording = false;
    std::vector<std::vector<double>> points;
};
Evaluations evaluations;

void grid(int*, const double* x, double* f, int* status) {
    if (evaluations.recording && *status == 1) evaluations.points.emplace_back(x, x + kGrid);
    gridValues(x, f);
}

// Fails (recoverably, with a pending message) when column `failing[k]` is
// moved off `base`; NaN instead of a failure for columns in `nonFinite`.
std::vector<int> failing;
std::vector<int> nonFinite;
std::vector<double> base(kGrid);

void failingGrid(int* n, const double* x, double* f, int* status) {
    for (int c : failing) {
        if (x[c] != base[c]) {
            appendPendingMessage(pendingMessageList(currentSimulationData), LOG_DEBUG, LOG_GENERAL,
                                 LOG_TIME, 0.0, "column %d failed", c);
            // The exception keeps the reason's pointer: texts that stay.
            static std::vector<std::string> reasons;
            for (int k = static_cast<int>(reasons.size()); k < kGrid; ++k)
                reasons.push_back("column " + std::to_string(k));
            throw new NonlinearSystemSimulationException(-2, 7, 0.0, reasons[c].c_str());
        }
    }
    grid(n, x, f, status);
    for (int c : nonFinite) {
        if (x[c] != base[c]) f[c] = std::numeric_limits<double>::quiet_NaN();
    }
}

NonlinearResidualFunction activeResidual = grid;

// The residual in MINPACK's own form, trapped as the solvers trap it.
void minpackResidual(int* n, double* x, double* f, int* status) {
    trapIntoNonlinearHolder([&] { activeResidual(n, x, f, status); }, status);
}

bool sameBits(const double* a, const double* b, size_t n) {
    return std::memcmp(a, b, n * sizeof(double)) == 0;
}

std::vector<const char*> names(size_t n) {
    static std::vector<std::string> texts;
    static std::vector<const char*> pointers;
    while (texts.size() < n) texts.push_back("x" + std::to_string(texts.size()));
    pointers.clear();
    for (size_t i = 0; i < n; ++i) pointers.push_back(texts[i].c_str());
    return pointers;
}

// The starting points of the Jacobian comparisons.
struct Point {
    const char* what;
    double (*value)(int k);
};

const Point points[] = {
    {"smooth", [](int k) { return 0.3 + 0.01 * k; }},
    {"zeros and signs", [](int k) { return k % 3 == 0 ? 0.0 : (k % 3 == 1 ? -0.7 : 1e-310); }},
    {"large and tiny", [](int k) { return k % 2 ? 300.0 : -1e-12 * k; }},
    {"NaN component", [](int k) { return k == 41 ? std::nan("") : 0.2; }},
    {"infinite component", [](int k) { return k == 58 ? HUGE_VAL : 0.2; }},
    {"NaN residual rows", [](int k) { return k % 17 == 5 ? -20.0 : 0.1; }},
};

class ColouredJacobianTest : public EquationsTest {
protected:
    void SetUp() override {
        EquationsTest::SetUp();
        setCurrentSimulationData(sim);  // as a run does: the checked operations queue there
        activeResidual = grid;
        failing.clear();
        nonFinite.clear();
        evaluations = Evaluations();
    }

    void TearDown() override {
        systems.clear();
        setCurrentSimulationData(nullptr);
        EquationsTest::TearDown();
    }

    NonlinearSystem& makeSystem(bool coloured) {
        systemNames = names(kGrid);
        systems.emplace_back(new NonlinearSystem(kGrid, systemNames.data(), sim, -2, 7));
        NonlinearSystem& s = *systems.back();
        if (coloured)
            s.set_jacobian_sparsity(gridPattern().start.data(), gridPattern().rows.data());
        return s;
    }

    // fdjac1 at x with the active residual; the returned status is its iflag.
    int minpackJacobian(std::vector<double>& x, std::vector<double>& J) {
        int n = kGrid, ld = kGrid, iflag = 1, ml = kGrid - 1, mu = kGrid - 1;
        std::vector<double> f(kGrid), wa1(kGrid), wa2(kGrid);
        minpackResidual(&n, x.data(), f.data(), &iflag);
        double epsfcn = std::sqrt(sim->numericSettings->comparisonEpsilon);
        J.assign(static_cast<size_t>(kGrid) * kGrid, -1.0);
        iflag = 2;
        fdjac1_(minpackResidual, &n, x.data(), f.data(), J.data(), &ld, &iflag, &ml, &mu, &epsfcn,
                wa1.data(), wa2.data());
        return iflag;
    }

    int hybridJacobian(NonlinearSystem& s, std::vector<double>& x, std::vector<double>& J) {
        int n = kGrid, status = 1;
        std::vector<double> f(kGrid);
        minpackResidual(&n, x.data(), f.data(), &status);
        J.assign(static_cast<size_t>(kGrid) * kGrid, -2.0);
        return s.hybrid_solver().difference_jacobian(activeResidual, x.data(), f.data(), J.data());
    }

    std::vector<const char*> systemNames;
    std::vector<std::unique_ptr<NonlinearSystem>> systems;
};

// The variables a system solves for, all from one start value.
struct Unknowns {
    std::vector<double> values;
    std::vector<double*> pointers;

    Unknowns(NonlinearSystem& s, double start) : values(kGrid, start) {
        for (double& v : values) pointers.push_back(&v);
        s.set_user_data(pointers.data());
    }
};

// ---------------------------------------------------------------------------
// Colouring
// ---------------------------------------------------------------------------

TEST_F(ColouredJacobianTest, GroupsAreStructurallyOrthogonalAndCoverEveryColumnOnce) {
    struct Case {
        const char* what;
        Pattern pattern;
        size_t colours;  // 0: at most the five-point stencil's bound
    };
    const Case cases[] = {
        {"dense", Pattern::of(7, [](size_t, size_t) { return true; }), 7},
        {"diagonal", Pattern::of(9, [](size_t i, size_t j) { return i == j; }), 1},
        {"tridiagonal",
         Pattern::of(12, [](size_t i, size_t j) { return i + 1 >= j && j + 1 >= i; }), 3},
        {"arrow", Pattern::of(8, [](size_t i, size_t j) { return i == 0 || j == 0 || i == j; }), 8},
        {"empty column", Pattern::of(5, [](size_t i, size_t j) { return j != 2 && i == j; }), 1},
        {"grid", gridPattern(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const JacobianColoring coloring(c.pattern.n, c.pattern.start.data(), c.pattern.rows.data());
        std::vector<int> seen(c.pattern.n, 0);
        for (size_t g = 0; g < coloring.group_count(); ++g) {
            std::vector<int> rowUsed(c.pattern.n, 0);
            for (const size_t* j = coloring.group_begin(g); j != coloring.group_end(g); ++j) {
                ++seen[*j];
                EXPECT_EQ(coloring.group_of(*j), g);
                for (size_t i = 0; i < c.pattern.n; ++i) {
                    if (c.pattern.has(i, *j)) {
                        EXPECT_EQ(rowUsed[i]++, 0) << "row " << i;
                    }
                }
            }
        }
        for (int s : seen) EXPECT_EQ(s, 1);
        if (c.colours > 0) {
            EXPECT_EQ(coloring.group_count(), c.colours);
        } else {
            // Columns that share a row lie within two steps on the grid: at
            // least 5 colours, and the greedy orders stay close to that.
            EXPECT_GE(coloring.group_count(), 5u);
            EXPECT_LE(coloring.group_count(), 8u);
        }
    }
}

TEST_F(ColouredJacobianTest, MalformedPatternsEndTheRun) {
    struct Case {
        const char* what;
        std::vector<size_t> start;
        std::vector<size_t> rows;
        const char* message;
    };
    const Case cases[] = {
        {"row out of range", {0, 1, 2}, {0, 2}, "a row is out of range."},
        {"row twice", {0, 2, 3}, {1, 1, 0}, "a row occurs twice in a column."},
        {"decreasing starts", {0, 2, 1}, {0, 1}, "column starts decrease."},
        {"first start", {1, 1, 2}, {0, 1}, "the first column does not start at 0."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto failure =
            catchTermination([&] { JacobianColoring coloring(2, c.start.data(), c.rows.data()); });
        EXPECT_EQ(failure.second, 101);
        EXPECT_NE(failure.first.find(c.message), std::string::npos) << failure.first;
    }
}

// ---------------------------------------------------------------------------
// Jacobian values
// ---------------------------------------------------------------------------

TEST_F(ColouredJacobianTest, HybridJacobianEqualsMinpackDifferencesBitForBit) {
    NonlinearSystem& coloured = makeSystem(true);
    NonlinearSystem& dense = makeSystem(false);
    EXPECT_LT(coloured.jacobian_coloring()->group_count(), 9u);
    for (const Point& p : points) {
        SCOPED_TRACE(p.what);
        std::vector<double> x0(kGrid);
        for (int k = 0; k < kGrid; ++k) x0[k] = p.value(k);
        std::vector<double> xReference = x0, xColoured = x0, xDense = x0, reference, J, denseJ;
        ASSERT_EQ(minpackJacobian(xReference, reference), 2);
        EXPECT_EQ(hybridJacobian(coloured, xColoured, J), 2);
        EXPECT_EQ(hybridJacobian(dense, xDense, denseJ), 2);
        EXPECT_TRUE(sameBits(J.data(), reference.data(), J.size()));
        EXPECT_TRUE(sameBits(denseJ.data(), reference.data(), J.size()));
        // x comes back exactly.
        EXPECT_TRUE(sameBits(xColoured.data(), x0.data(), kGrid));
        EXPECT_TRUE(sameBits(xReference.data(), x0.data(), kGrid));
    }
    // One evaluation per group, n without a colouring.
    const size_t groups = coloured.jacobian_coloring()->group_count();
    const size_t count = sizeof(points) / sizeof(points[0]);
    EXPECT_EQ(coloured.counters().jacobians, count);
    EXPECT_EQ(coloured.counters().jacobianEvaluations, count * groups);
    EXPECT_EQ(coloured.counters().residualEvaluations, count * groups);
    EXPECT_EQ(dense.counters().jacobianEvaluations, count * kGrid);
}

// A KINSOL dense linear solver that keeps a copy of every matrix it is set
// up with: KINSOL's own difference quotients, as KINSOL hands them over.
struct Captured {
    SUNLinearSolver dense = nullptr;
    std::vector<std::vector<double>> matrices;
};

SUNLinearSolver capturingSolver(N_Vector y, SUNMatrix A, Captured* captured) {
    SUNContext context = sundialsContext();
    captured->dense = SUNLinSol_Dense(y, A, context);
    SUNLinearSolver ls = SUNLinSolNewEmpty(context);
    ls->content = captured;
    ls->ops->gettype = [](SUNLinearSolver) { return SUNLINEARSOLVER_DIRECT; };
    ls->ops->initialize = [](SUNLinearSolver s) {
        return SUNLinSolInitialize(static_cast<Captured*>(s->content)->dense);
    };
    ls->ops->setup = [](SUNLinearSolver s, SUNMatrix M) {
        Captured* c = static_cast<Captured*>(s->content);
        const double* data = SUNDenseMatrix_Data(M);
        c->matrices.emplace_back(data, data + SUNDenseMatrix_LData(M));
        return SUNLinSolSetup(c->dense, M);
    };
    ls->ops->solve = [](SUNLinearSolver s, SUNMatrix M, N_Vector x, N_Vector b, realtype tol) {
        return SUNLinSolSolve(static_cast<Captured*>(s->content)->dense, M, x, b, tol);
    };
    ls->ops->free = [](SUNLinearSolver s) {
        SUNLinSolFree(static_cast<Captured*>(s->content)->dense);
        s->content = nullptr;
        SUNLinSolFreeEmpty(s);
        return 0;
    };
    return ls;
}

// KINSOL's residual callback of the solver: the trapped residual, a failure
// or a value that is not finite reported as a failed evaluation.
int kinsolGrid(N_Vector u, N_Vector f, void*) {
    int n = kGrid, status = 1;
    minpackResidual(&n, N_VGetArrayPointer_Serial(u), N_VGetArrayPointer_Serial(f), &status);
    if (status < 0) return 1;
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(N_VGetArrayPointer_Serial(f)[i])) return 1;
    }
    return 0;
}

// The first Jacobian KINSOL forms itself from u (one iteration), with the
// scaling 1 / nominal; u is left as KINSOL leaves it.
std::vector<double> kinsolOwnJacobian(std::vector<double>& u, const std::vector<double>& nominal,
                                      int* flag) {
    SUNContext context = sundialsContext();
    N_Vector x = N_VMake_Serial(kGrid, u.data(), context);
    N_Vector scale = N_VNew_Serial(kGrid, context);
    for (int i = 0; i < kGrid; ++i) N_VGetArrayPointer_Serial(scale)[i] = 1.0 / nominal[i];
    SUNMatrix A = SUNDenseMatrix(kGrid, kGrid, context);
    Captured captured;
    SUNLinearSolver ls = capturingSolver(x, A, &captured);
    void* kinsol = KINCreate(context);
    KINInit(kinsol, kinsolGrid, x);
    KINSetLinearSolver(kinsol, ls, A);
    KINSetFuncNormTol(kinsol, 1e-300);
    KINSetNumMaxIters(kinsol, 1);
    KINSetErrHandlerFn(
        kinsol, [](int, const char*, const char*, char*, void*) {}, nullptr);
    *flag = KINSol(kinsol, x, KIN_NONE, scale, scale);
    KINFree(&kinsol);
    SUNLinSolFree(ls);
    SUNMatDestroy(A);
    N_VDestroy(scale);
    N_VDestroy(x);
    return captured.matrices.empty() ? std::vector<double>() : captured.matrices.front();
}

TEST_F(ColouredJacobianTest, KinsolJacobianEqualsKinsolsOwnQuotientsBitForBit) {
    NonlinearSystem& coloured = makeSystem(true);
    NonlinearSystem& dense = makeSystem(false);
    for (bool scaled : {false, true}) {
        std::vector<double> nominal(kGrid, 1.0);
        if (scaled) {
            for (int i = 0; i < kGrid; ++i) nominal[i] = i % 4 == 0 ? 1e3 : 0.07 * (i + 1);
        }
        coloured.set_nominal_values(nominal.data());
        dense.set_nominal_values(nominal.data());
        // KINSOL refuses residuals that are not finite: the points where the
        // residual is finite.
        for (const Point& p : points) {
            SCOPED_TRACE(std::string(p.what) + (scaled ? " scaled" : ""));
            std::vector<double> x0(kGrid);
            for (int k = 0; k < kGrid; ++k) x0[k] = p.value(k);
            std::vector<double> u = x0, f(kGrid);
            int n = kGrid, status = 1;
            minpackResidual(&n, x0.data(), f.data(), &status);
            bool finite = true;
            for (double v : f) finite = finite && std::isfinite(v);
            if (!finite) continue;
            int flag = 0;
            const std::vector<double> reference = kinsolOwnJacobian(u, nominal, &flag);
            ASSERT_EQ(reference.size(), static_cast<size_t>(kGrid) * kGrid) << flag;
            for (NonlinearSystem* s : {&coloured, &dense}) {
                std::vector<double> at = x0, J(reference.size(), -3.0);
                EXPECT_EQ(s->kinsol_solver().difference_jacobian(activeResidual, at.data(),
                                                                 f.data(), J.data()),
                          0);
                EXPECT_TRUE(sameBits(J.data(), reference.data(), J.size()));
                EXPECT_TRUE(sameBits(at.data(), x0.data(), kGrid));
            }
        }
    }
}

// Two columns a < b where b's group is formed first: the dense differences
// meet a first, the groups b.
std::pair<int, int> columnsInReverseGroupOrder(const JacobianColoring& c) {
    for (size_t a = 0; a < c.size(); ++a) {
        for (size_t b = a + 1; b < c.size(); ++b) {
            if (c.group_of(b) < c.group_of(a)) return {static_cast<int>(a), static_cast<int>(b)};
        }
    }
    return {-1, -1};
}

// What a failed Jacobian leaves: status, x, the parked error, the pending
// messages.
struct Aftermath {
    int status;
    std::vector<double> x;
    std::string parked;
    std::vector<std::string> pending;
};

std::string parkedMessage() {
    SimulationError* e = nonlinearErrorHolder().current;
    if (auto* r = dynamic_cast<SimulationErrorRecoverable*>(e)) {
        auto* n = dynamic_cast<NonlinearSystemSimulationException*>(r->exception);
        return n != nullptr && n->reason != nullptr ? n->reason : "other";
    }
    return e->kind() == 0 ? "none" : "other";
}

TEST_F(ColouredJacobianTest, FailingEvaluationsFailAsTheDenseDifferencesDo) {
    NonlinearSystem& coloured = makeSystem(true);
    const auto [a, b] = columnsInReverseGroupOrder(*coloured.jacobian_coloring());
    ASSERT_GE(a, 0);
    for (int k = 0; k < kGrid; ++k) base[k] = 0.2 + 0.003 * k;
    PendingMessageList* list = pendingMessageList(sim);
    setVerbosity(LOG_DEBUG, LOG_GENERAL);  // pending debug messages are kept

    struct Case {
        const char* what;
        std::vector<int> failing;
        bool earlierError;  // a recoverable error is parked before the Jacobian
    };
    const Case cases[] = {
        {"two failing columns", {a, b}, false},
        {"the later column only", {b}, false},
        {"an error parked before, no failure", {}, true},
        {"an error parked before, then a failure", {a, b}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        failing = c.failing;
        activeResidual = failingGrid;
        auto run = [&](auto jacobian) {
            clearPendingMessages(list);
            appendPendingMessage(list, LOG_DEBUG, LOG_GENERAL, LOG_TIME, 0.0, "before");
            nonlinearErrorHolder().clear();
            if (c.earlierError)
                nonlinearErrorHolder().set_recoverable(
                    new NonlinearSystemSimulationException(-2, 7, 0.0, "earlier"));
            Aftermath m;
            m.x = base;
            std::vector<double> J;
            m.status = jacobian(m.x, J);
            m.parked = parkedMessage();
            for (PendingNode* node = list->head.next; node != nullptr; node = node->next)
                m.pending.push_back(node->message->text);
            return m;
        };
        // MINPACK reports a failure through iflag; an earlier error parked in
        // the holder is not touched by its own evaluation of f at x.
        const Aftermath reference = run(
            [&](std::vector<double>& x, std::vector<double>& J) { return minpackJacobian(x, J); });
        const Aftermath mine = run([&](std::vector<double>& x, std::vector<double>& J) {
            return hybridJacobian(coloured, x, J);
        });
        EXPECT_EQ(mine.status, reference.status);
        EXPECT_TRUE(sameBits(mine.x.data(), reference.x.data(), kGrid));
        EXPECT_EQ(mine.parked, reference.parked);
        EXPECT_EQ(mine.pending, reference.pending);
        if (!c.failing.empty()) {
            const std::vector<std::string> expected = {
                "before", "column " + std::to_string(c.failing.front()) + " failed"};
            EXPECT_EQ(mine.pending, expected);
            EXPECT_EQ(mine.status, -1);
            EXPECT_EQ(mine.parked, "column " + std::to_string(c.failing.front()));
            EXPECT_NE(mine.x[c.failing.front()], base[c.failing.front()]);
        } else {
            EXPECT_EQ(mine.parked, "earlier");
        }
    }
    clearPendingMessages(list);
}

TEST_F(ColouredJacobianTest, KinsolFailuresAndNonFiniteQuotientsFailAsItsOwn) {
    NonlinearSystem& coloured = makeSystem(true);
    const auto [a, b] = columnsInReverseGroupOrder(*coloured.jacobian_coloring());
    for (int k = 0; k < kGrid; ++k) base[k] = 0.2 + 0.003 * k;
    const std::vector<double> nominal(kGrid, 1.0);
    struct Case {
        const char* what;
        std::vector<int> failing;
        std::vector<int> nonFinite;
        int firstColumn;
    };
    const Case cases[] = {
        {"failing columns", {a, b}, {}, a},
        {"a NaN from the earlier column", {b}, {a}, a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        failing = c.failing;
        nonFinite = c.nonFinite;
        activeResidual = failingGrid;
        nonlinearErrorHolder().clear();
        std::vector<double> u = base;
        int flag = 0;
        EXPECT_TRUE(kinsolOwnJacobian(u, nominal, &flag).empty());
        EXPECT_EQ(flag, KIN_LSETUP_FAIL);
        const std::string reference = parkedMessage();

        nonlinearErrorHolder().clear();
        std::vector<double> at = base, f(kGrid), J(static_cast<size_t>(kGrid) * kGrid);
        int n = kGrid, status = 1;
        minpackResidual(&n, at.data(), f.data(), &status);
        EXPECT_EQ(coloured.kinsol_solver().difference_jacobian(activeResidual, at.data(), f.data(),
                                                               J.data()),
                  1);
        EXPECT_TRUE(sameBits(at.data(), u.data(), kGrid));
        EXPECT_NE(at[c.firstColumn], base[c.firstColumn]);
        EXPECT_EQ(parkedMessage(), reference);
    }
    clearPendingMessages(pendingMessageList(sim));
}

// ---------------------------------------------------------------------------
// Whole solves
// ---------------------------------------------------------------------------

struct Outcome {
    int result = -1;
    std::vector<double> values;
    std::vector<std::vector<double>> points;
    NonlinearSystemCounters counters;
    std::string failure;
};

// Solves the grid from `start` with the system's current solver.
Outcome solveFrom(NonlinearSystem& s, SimulationData* sim, const std::vector<double>& start,
                  int64_t limit, bool torn, NonlinearResidualFunction residual = grid) {
    Outcome o;
    std::vector<double> values = start;
    std::vector<double*> pointers;
    for (double& v : values) pointers.push_back(&v);
    s.set_user_data(pointers.data());
    evaluations = Evaluations();
    evaluations.recording = true;
    s.reset_counters();
    try {
        o.result = torn ? solveTornSystem(s, sim, residual, solveModeOf(sim, limit), -2, 7)
                        : s.solve(sim, residual, 1e-10, solveModeOf(sim, limit));
    } catch (RecoverableSimulationException* e) {
        o.failure = e->message();
        delete e;
    }
    evaluations.recording = false;
    o.values = values;
    o.points = evaluations.points;
    o.counters = s.counters();
    return o;
}

// The points are compared only where the Jacobian's evaluations are not
// among them (MINPACK's, made with status 2).
void expectSameOutcome(const Outcome& dense, const Outcome& coloured, bool comparePoints = true) {
    EXPECT_EQ(coloured.result, dense.result);
    EXPECT_EQ(coloured.failure, dense.failure);
    EXPECT_TRUE(sameBits(coloured.values.data(), dense.values.data(), kGrid));
    EXPECT_EQ(coloured.counters.jacobians, dense.counters.jacobians);
    EXPECT_EQ(coloured.counters.solves, dense.counters.solves);
    EXPECT_EQ(coloured.counters.solverSwitches, dense.counters.solverSwitches);
    EXPECT_EQ(coloured.counters.residualEvaluations - coloured.counters.jacobianEvaluations,
              dense.counters.residualEvaluations - dense.counters.jacobianEvaluations);
    if (!comparePoints) return;
    ASSERT_EQ(coloured.points.size(), dense.points.size());
    for (size_t k = 0; k < dense.points.size(); ++k) {
        EXPECT_TRUE(sameBits(coloured.points[k].data(), dense.points[k].data(), kGrid))
            << "evaluation " << k;
    }
}

TEST_F(ColouredJacobianTest, HybridSolvesTakeTheSameIteratesWithinAndAtTheEvaluationLimit) {
    NonlinearSystem& coloured = makeSystem(true);
    NonlinearSystem& dense = makeSystem(false);
    const size_t groups = coloured.jacobian_coloring()->group_count();
    std::vector<double> far(kGrid), near(kGrid);
    for (int k = 0; k < kGrid; ++k) {
        far[k] = 2.0 - 0.03 * k;
        near[k] = 0.45 + 0.001 * k;
    }
    struct Case {
        const char* what;
        const std::vector<double>* start;
        int64_t limit;
        bool torn;
    };
    // hybrd counts n evaluations per Jacobian: after the first Jacobian and
    // trial it has made 102; limits 1, 102, 103 and 250 stop it at different
    // trials, some of them right after Broyden updates.
    const Case cases[] = {
        {"far, no limit", &far, -1, false}, {"near, no limit", &near, -1, false},
        {"limit 1", &far, 1, false},        {"limit 102", &far, 102, false},
        {"limit 103", &far, 103, false},    {"limit 250", &far, 250, false},
        {"torn loop", &far, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome d = solveFrom(dense, sim, *c.start, c.limit, c.torn);
        const Outcome k = solveFrom(coloured, sim, *c.start, c.limit, c.torn);
        expectSameOutcome(d, k);
        EXPECT_GT(d.points.size(), 1u);
        EXPECT_EQ(d.counters.jacobianEvaluations, d.counters.jacobians * kGrid);
        EXPECT_EQ(k.counters.jacobianEvaluations, k.counters.jacobians * groups);
        EXPECT_EQ(k.counters.solverSwitches, 0u);
    }
    // The far start needs more than one Jacobian.
    EXPECT_GT(solveFrom(coloured, sim, far, -1, false).counters.jacobians, 1u);
}

TEST_F(ColouredJacobianTest, KinsolSolvesTakeTheSameIterates) {
    NonlinearSystem& coloured = makeSystem(true);
    NonlinearSystem& dense = makeSystem(false);
    coloured.switch_solver();
    dense.switch_solver();
    std::vector<double> far(kGrid);
    for (int k = 0; k < kGrid; ++k) far[k] = 2.0 - 0.03 * k;
    for (int64_t limit : {int64_t(-1), int64_t(1), int64_t(2)}) {
        SCOPED_TRACE(limit);
        const Outcome d = solveFrom(dense, sim, far, limit, false);
        const Outcome k = solveFrom(coloured, sim, far, limit, false);
        expectSameOutcome(d, k, false);
        EXPECT_GT(k.counters.jacobians, 0u);
        EXPECT_EQ(k.counters.jacobianEvaluations,
                  k.counters.jacobians * coloured.jacobian_coloring()->group_count());
        EXPECT_EQ(d.counters.jacobianEvaluations, d.counters.jacobians * kGrid);
    }
}

// Fails in every evaluation of MINPACK's difference Jacobians, so that every
// hybrid attempt fails and the system falls back to KINSOL.
void gridFailingInMinpackJacobians(int* n, const double* x, double* f, int* status) {
    if (*status == 2) throw new NonlinearSystemSimulationException(-2, 7, 0.0, "no Jacobian");
    grid(n, x, f, status);
}

TEST_F(ColouredJacobianTest, FallbackToKinsolAsWithoutColours) {
    Outcome outcomes[2];
    for (bool coloured : {false, true}) {
        NonlinearSystem& s = makeSystem(coloured);
        Unknowns unknowns(s, 0.4);
        std::vector<double>& values = unknowns.values;
        Outcome& o = outcomes[coloured];
        o.result = s.solve(sim, gridFailingInMinpackJacobians, 1e-10, solveModeOf(sim, -1));
        o.values = values;
        o.counters = s.counters();
        EXPECT_EQ(s.current_solver(), &s.kinsol_solver());
    }
    expectSameOutcome(outcomes[0], outcomes[1], false);
    EXPECT_EQ(outcomes[1].result, 0);
    EXPECT_EQ(outcomes[1].counters.solves, 1u);
    EXPECT_EQ(outcomes[1].counters.solverSwitches, 1u);
    // The 6 guesses from the start values with 6 factors, each stopped in
    // its first Jacobian, then KINSOL's.
    EXPECT_GT(outcomes[1].counters.jacobians, 6u * 6u);
    std::vector<double> f(kGrid);
    gridValues(outcomes[1].values.data(), f.data());
    EXPECT_LT(euclideanNorm(f.data(), kGrid), 1e-9);
}

// ---------------------------------------------------------------------------
// Kept Jacobians
// ---------------------------------------------------------------------------

// A sequence of solves as an integration makes them: each from the last
// solution, with the equations moved a little (the constant term of every
// row shifted by `drift` per solve).
double drift = 0.0;
void driftingGrid(int* n, const double* x, double* f, int* status) {
    grid(n, x, f, status);
    for (int k = 0; k < kGrid; ++k) f[k] -= drift;
}

struct Sequence {
    std::vector<std::vector<double>> solutions;
    NonlinearSystemCounters counters;
};

Sequence solveSequence(NonlinearSystem& s, SimulationData* sim, int solves, double step,
                       NonlinearResidualFunction residual = driftingGrid) {
    Sequence q;
    Unknowns unknowns(s, 0.4);
    std::vector<double>& values = unknowns.values;
    s.reset_counters();
    for (int k = 0; k < solves; ++k) {
        drift = step * k;
        sim->time = 0.01 * k;
        EXPECT_EQ(solveTornSystem(s, sim, residual, solveModeOf(sim, -1), -2, 7), 0)
            << "solve " << k;
        q.solutions.push_back(values);
    }
    q.counters = s.counters();
    drift = 0.0;
    return q;
}

double largestDifference(const Sequence& a, const Sequence& b) {
    double largest = 0.0;
    for (size_t k = 0; k < a.solutions.size(); ++k) {
        for (int i = 0; i < kGrid; ++i)
            largest = std::max(largest, std::fabs(a.solutions[k][i] - b.solutions[k][i]));
    }
    return largest;
}

TEST_F(ColouredJacobianTest, KeptJacobianSolvesStayWithinTheToleranceOfTheSolvers) {
    NonlinearSystem& plain = makeSystem(true);
    NonlinearSystem& kept = makeSystem(true);
    kept.set_jacobian_reuse(true);
    EXPECT_TRUE(kept.jacobian_reuse());
    NonlinearSystem& dense = makeSystem(true);
    dense.policy().sparseKeptFactors = false;
    dense.set_jacobian_reuse(true);
    EXPECT_EQ(dense.sparse_factors(), nullptr);
    const Sequence reference = solveSequence(plain, sim, 30, 1e-4);
    const Sequence fast = solveSequence(kept, sim, 30, 1e-4);
    EXPECT_LT(largestDifference(reference, fast), 1e-9);
    // The first solve forms the Jacobian (at its far start, all 0.4: the
    // next solve forms it anew at its start); every later solve of the torn
    // loops (a first one that moves, a second that stays) ends with kept
    // steps.
    EXPECT_EQ(fast.counters.keptJacobianFallbacks, 0u);
    EXPECT_EQ(fast.counters.keptJacobianSolves, fast.counters.solves - 1);
    EXPECT_EQ(fast.counters.solverSwitches, 0u);
    const double perSolve =
        static_cast<double>(fast.counters.residualEvaluations) / static_cast<double>(30);
    EXPECT_LT(perSolve, 7.0);
    EXPECT_GT(static_cast<double>(reference.counters.residualEvaluations) / 30, 2 * perSolve);
    EXPECT_EQ(plain.counters().keptJacobianSolves, 0u);
    // The kept Jacobians' sparse factors keep the first one's pivots; dense
    // factors take the same steps within rounding.
    ASSERT_NE(kept.sparse_factors(), nullptr);
    EXPECT_EQ(kept.sparse_factors()->pivotings(), 1u);
    EXPECT_GT(kept.sparse_factors()->factorisations(), 1u);
    const Sequence denseFactors = solveSequence(dense, sim, 30, 1e-4);
    EXPECT_EQ(denseFactors.counters.residualEvaluations, fast.counters.residualEvaluations);
    EXPECT_LT(largestDifference(denseFactors, fast), 1e-12);
}

// Equations that move with time as an integration's do: a kept solve at a
// new time starts from the last solution moved along the slope of the last
// two solutions, and needs fewer evaluations than from the last solution;
// the solutions stay as close to the solvers'.
TEST_F(ColouredJacobianTest, KeptStepsAtANewTimeStartAlongTheLastSolutionsSlope) {
    NonlinearSystem& plain = makeSystem(true);
    NonlinearSystem& moved = makeSystem(true);
    moved.set_jacobian_reuse(true);
    NonlinearSystem& still = makeSystem(true);
    still.set_jacobian_reuse(true);
    const Sequence reference = solveSequence(plain, sim, 30, 1e-4);
    const Sequence fromTheLast = [&] {
        SwitchGuard fromTheLastSolution(still.policy().extrapolatedKeptStart, false);
        return solveSequence(still, sim, 30, 1e-4);
    }();
    const Sequence alongTheSlope = solveSequence(moved, sim, 30, 1e-4);
    EXPECT_LT(largestDifference(reference, alongTheSlope), 1e-9);
    EXPECT_LT(largestDifference(reference, fromTheLast), 1e-9);
    EXPECT_LT(alongTheSlope.counters.residualEvaluations * 5,
              fromTheLast.counters.residualEvaluations * 4);

    // The first point a solve evaluates: the last solution moved along the
    // slope, unless an event (a solve in event mode) or an initialisation
    // came between.
    Unknowns unknowns(moved, 0.4);
    std::vector<double>& values = unknowns.values;
    auto firstPointOfASolveAt = [&](double time, int discreteMode, int initial = 0) {
        sim->time = time;
        sim->discreteMode = discreteMode;
        sim->initial = initial;
        drift = 1e-2 * time;
        evaluations = Evaluations();
        evaluations.recording = true;
        EXPECT_EQ(moved.solve(sim, driftingGrid, 1e-10, solveModeOf(sim, -1)), 0);
        evaluations.recording = false;
        sim->discreteMode = 0;
        sim->initial = 0;
        drift = 0.0;
        return evaluations.points.front();
    };
    firstPointOfASolveAt(1.0, 0);
    const std::vector<double> at1 = values;
    firstPointOfASolveAt(1.1, 0);
    const std::vector<double> at2 = values;
    std::vector<double> expected(kGrid);
    for (int i = 0; i < kGrid; ++i) expected[i] = at2[i] + (at2[i] - at1[i]) / 0.1 * 0.1;
    std::vector<double> first = firstPointOfASolveAt(1.2, 0);
    for (int i = 0; i < kGrid; ++i) EXPECT_NEAR(first[i], expected[i], 1e-15) << i;
    firstPointOfASolveAt(1.2, 1);
    const std::vector<double> atTheEvent = values;
    first = firstPointOfASolveAt(1.3, 0);
    EXPECT_TRUE(sameBits(first.data(), atTheEvent.data(), kGrid));
    // A new run in the same process (a server's restart) starts at its
    // initialisation: its first solve after it starts from the initial
    // solution, with no slope through the solutions of the run before.
    firstPointOfASolveAt(0.0, 0, 1);
    const std::vector<double> initialised = values;
    first = firstPointOfASolveAt(0.01, 0);
    EXPECT_TRUE(sameBits(first.data(), initialised.data(), kGrid))
        << "the first solve after the initialisation starts at " << first[0]
        << " instead of its solution " << initialised[0];
}

TEST_F(ColouredJacobianTest, KeptJacobianLeavesWhatItCannotSolveToTheSolversUntouched) {
    NonlinearSystem& plain = makeSystem(true);
    NonlinearSystem& kept = makeSystem(true);
    kept.set_jacobian_reuse(true);
    Unknowns unknowns(kept, 0.4);
    // The Jacobian formed next to the solution.
    ASSERT_EQ(kept.solve(sim, driftingGrid, 1e-10, solveModeOf(sim, -1)), 0);
    ASSERT_EQ(kept.solve(sim, driftingGrid, 1e-10, solveModeOf(sim, -1)), 0);
    kept.use_coloured_jacobians(true);  // drops the kept one
    ASSERT_EQ(kept.solve(sim, driftingGrid, 1e-10, solveModeOf(sim, -1)), 0);
    // A far jump of the equations: the old Jacobian's steps do not shrink
    // fast enough, and the solvers' solve from the same start follows.
    std::vector<double> start(kGrid);
    for (int k = 0; k < kGrid; ++k) start[k] = 2.0 - 0.03 * k;
    drift = 0.8;
    const Outcome fast = solveFrom(kept, sim, start, -1, false, driftingGrid);
    const Outcome reference = solveFrom(plain, sim, start, -1, false, driftingGrid);
    drift = 0.0;
    EXPECT_EQ(fast.counters.keptJacobianFallbacks, 1u);
    EXPECT_EQ(fast.result, 0);
    EXPECT_EQ(fast.result, reference.result);
    EXPECT_TRUE(sameBits(fast.values.data(), reference.values.data(), kGrid));
    EXPECT_EQ(fast.counters.jacobians, reference.counters.jacobians);
    // The solvers' evaluations come after the kept steps', the same ones.
    ASSERT_GT(fast.points.size(), reference.points.size());
    const size_t tried = fast.points.size() - reference.points.size();
    for (size_t k = 0; k < reference.points.size(); ++k)
        EXPECT_TRUE(sameBits(fast.points[tried + k].data(), reference.points[k].data(), kGrid));
}

// Fails (recoverably, with a pending message) at every point whose first
// component lies above `ceiling`.
double ceiling = HUGE_VAL;
void ceilingGrid(int* n, const double* x, double* f, int* status) {
    if (x[0] > ceiling) {
        appendPendingMessage(pendingMessageList(currentSimulationData), LOG_DEBUG, LOG_GENERAL,
                             LOG_TIME, 0.0, "above the ceiling");
        throw new NonlinearSystemSimulationException(-2, 7, 0.0, "above the ceiling");
    }
    driftingGrid(n, x, f, status);
}

TEST_F(ColouredJacobianTest, AFailureInKeptStepsLeavesNoTrace) {
    setVerbosity(LOG_DEBUG, LOG_GENERAL);  // pending debug messages are kept
    NonlinearSystem& kept = makeSystem(true);
    kept.set_jacobian_reuse(true);
    Unknowns unknowns(kept, 0.4);
    std::vector<double>& values = unknowns.values;
    ASSERT_EQ(kept.solve(sim, driftingGrid, 1e-10, solveModeOf(sim, -1)), 0);  // forms the Jacobian
    const std::vector<double> solution = values;
    // From a start far above the solution the first kept step's point is
    // above the ceiling; the solvers' attempts from the same start succeed.
    for (double& v : values) v += 0.3;
    ceiling = values[0] + 0.05;
    PendingMessageList* list = pendingMessageList(sim);
    clearPendingMessages(list);
    kept.reset_counters();
    nonlinearErrorHolder().clear();
    const int result = kept.solve(sim, ceilingGrid, 1e-10, solveModeOf(sim, -1));
    ceiling = HUGE_VAL;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(kept.counters().keptJacobianFallbacks, 1u);
    EXPECT_EQ(kept.counters().keptJacobianSolves, 0u);
    for (int i = 0; i < kGrid; ++i) EXPECT_NEAR(values[i], solution[i], 1e-8);
    EXPECT_TRUE(nonlinearErrorHolder().is_ok());
    EXPECT_EQ(list->head.next, nullptr);
}

TEST_F(ColouredJacobianTest, ProbingSolvesTakeKeptStepsUnlessThePolicySaysOtherwise) {
    NonlinearSystem& kept = makeSystem(true);
    kept.set_jacobian_reuse(true);
    Unknowns unknowns(kept, 0.4);
    std::vector<double>& values = unknowns.values;
    ASSERT_EQ(kept.solve(sim, driftingGrid, 1e-10, solveModeOf(sim, -1)), 0);
    // The second forms the Jacobian at the solution.
    ASSERT_EQ(kept.solve(sim, driftingGrid, 1e-10, solveModeOf(sim, -1)), 0);
    // Equations that did not move: the start is taken as it is, after one
    // evaluation, bit for bit (an event that changes nothing moves nothing).
    const std::vector<double> solution = values;
    kept.reset_counters();
    EXPECT_EQ(kept.solve(sim, driftingGrid, 1e-10, solveModeOf(sim, 1)), 0);
    EXPECT_EQ(kept.counters().keptJacobianSolves, 1u);
    EXPECT_EQ(kept.counters().residualEvaluations, 1u);
    EXPECT_TRUE(sameBits(values.data(), solution.data(), kGrid));
    // Equations that moved a little: converged by kept steps.
    drift = 1e-3;
    kept.reset_counters();
    EXPECT_EQ(kept.solve(sim, driftingGrid, 1e-10, solveModeOf(sim, 1)), 0);
    EXPECT_EQ(kept.counters().keptJacobianSolves, 1u);
    std::vector<double> f(kGrid);
    driftingGrid(nullptr, values.data(), f.data(), nullptr);
    EXPECT_LT(euclideanNorm(f.data(), kGrid), 1e-8);
    // A far jump: one iteration of the solvers after the kept steps.
    values = solution;
    drift = 0.8;
    kept.reset_counters();
    EXPECT_LE(kept.solve(sim, driftingGrid, 1e-10, solveModeOf(sim, 1)), 1);
    EXPECT_EQ(kept.counters().keptJacobianFallbacks, 1u);
    EXPECT_GE(kept.counters().jacobians, 1u);
    // Without the policy a probing solve is one iteration of the solvers.
    values = solution;
    drift = 1e-3;
    {
        SwitchGuard noKeptProbing(kept.policy().keptJacobiansWhenProbing, false);
        kept.reset_counters();
        EXPECT_LE(kept.solve(sim, driftingGrid, 1e-10, solveModeOf(sim, 1)), 1);
    }
    drift = 0.0;
    EXPECT_EQ(kept.counters().keptJacobianSolves + kept.counters().keptJacobianFallbacks, 0u);
    EXPECT_EQ(kept.counters().jacobians, 1u);
}

TEST_F(ColouredJacobianTest, NoKeptStepsInTheInitialisationOrWithoutThePolicy) {
    NonlinearSystem& kept = makeSystem(true);
    kept.set_jacobian_reuse(true);
    Unknowns unknowns(kept, 0.4);
    ASSERT_EQ(kept.solve(sim, driftingGrid, 1e-10, solveModeOf(sim, -1)), 0);
    // The initialisation drops the kept Jacobian: every run forms its own.
    sim->initial = 1;
    EXPECT_EQ(kept.solve(sim, driftingGrid, 1e-10, solveModeOf(sim, -1)), 0);
    sim->initial = 0;
    kept.reset_counters();
    EXPECT_EQ(kept.solve(sim, driftingGrid, 1e-10, solveModeOf(sim, -1)), 0);
    EXPECT_EQ(kept.counters().keptJacobianSolves, 1u);  // the one formed in the initialisation

    NonlinearSystem& refused = makeSystem(true);
    refused.policy().keptJacobians = false;
    refused.set_jacobian_reuse(true);
    EXPECT_FALSE(refused.jacobian_reuse());
    NonlinearSystem& dense = makeSystem(false);
    dense.set_jacobian_reuse(true);
    EXPECT_FALSE(dense.jacobian_reuse());  // a kept Jacobian comes from the colours
}

// Difference quotients of the solution by the equations' constant term as
// the linearisation forms them: with `initial` set, a solve at the point and
// one with the term moved by h, `rounds` times, each from the last solution.
std::vector<double> solutionQuotients(NonlinearSystem& s, SimulationData* sim, double h,
                                      int rounds) {
    Unknowns unknowns(s, 0.4);
    std::vector<double>& values = unknowns.values;
    // The initialisation's solve.
    EXPECT_EQ(solveTornSystem(s, sim, driftingGrid, solveModeOf(sim, -1), -2, 7), 0);
    s.reset_counters();
    std::vector<double> largest(kGrid, 0.0), quotient(kGrid);
    for (int k = 0; k < rounds; ++k) {
        drift = 0.0;
        EXPECT_EQ(solveTornSystem(s, sim, driftingGrid, solveModeOf(sim, -1), -2, 7), 0);
        const std::vector<double> at = values;
        drift = h;
        EXPECT_EQ(solveTornSystem(s, sim, driftingGrid, solveModeOf(sim, -1), -2, 7), 0);
        for (int i = 0; i < kGrid; ++i) quotient[i] = (values[i] - at[i]) / h;
    }
    drift = 0.0;
    return quotient;
}

double largestDifference(const std::vector<double>& a, const std::vector<double>& b) {
    double largest = 0.0;
    for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::fabs(a[i] - b[i]));
    return largest;
}

TEST_F(ColouredJacobianTest, DifferencesAfterTheInitialisationTakeKeptStepsCloseToTheSolvers) {
    const double h = 1e-6;
    sim->numericSettings->nonlinearTolerance = 1e-8;
    sim->initial = 1;
    const std::vector<double> reference = solutionQuotients(makeSystem(true), sim, h, 6);
    NonlinearSystem& kept = makeSystem(true);
    kept.set_jacobian_reuse(true);
    std::vector<double> fast;
    NonlinearSystemCounters counters;
    {
        const KeptJacobiansForDifferences differences;
        fast = solutionQuotients(kept, sim, h, 6);
        counters = kept.counters();
    }
    EXPECT_EQ(counters.keptJacobianFallbacks, 0u);
    EXPECT_EQ(counters.keptJacobianSolves, counters.solves);
    EXPECT_LT(counters.residualEvaluations, 4 * counters.solves);
    // Between events the same steps would stop a thousand times earlier:
    // their quotients lie far off the solvers' ones.
    sim->initial = 0;
    const std::vector<double> loose = solutionQuotients(kept, sim, h, 6);
    sim->initial = 1;
    // Measured: 1.3e-9 and 2.0e-6.
    EXPECT_LT(largestDifference(fast, reference), 1e-8);
    EXPECT_GT(largestDifference(loose, reference), 100 * largestDifference(fast, reference));
    // With the scope closed `initial` drops the kept Jacobian again.
    Unknowns unknowns(kept, 0.4);
    EXPECT_EQ(solveTornSystem(kept, sim, driftingGrid, solveModeOf(sim, -1), -2, 7), 0);
    kept.reset_counters();
    EXPECT_EQ(solveTornSystem(kept, sim, driftingGrid, solveModeOf(sim, -1), -2, 7), 0);
    EXPECT_EQ(kept.counters().keptJacobianSolves, 0u);
    sim->initial = 0;
}

TEST_F(ColouredJacobianTest, KeptJacobiansFarFromTheSolutionOrSlowAreFormedAnew) {
    NonlinearSystem& kept = makeSystem(true);
    kept.set_jacobian_reuse(true);
    const size_t groups = kept.jacobian_coloring()->group_count();
    Unknowns unknowns(kept, 0.4);
    std::vector<double>& values = unknowns.values;
    auto solveWithDrift = [&](double d) {
        drift = d;
        kept.reset_counters();
        EXPECT_EQ(kept.solve(sim, driftingGrid, 1e-10, solveModeOf(sim, -1)), 0);
        drift = 0.0;
        return kept.counters();
    };
    // The first Jacobian is formed at the start, far from the solution: the
    // next solve forms one at its start, then steps with it.
    EXPECT_EQ(solveWithDrift(0.0).keptJacobianSolves, 0u);
    NonlinearSystemCounters c = solveWithDrift(1e-4);
    EXPECT_EQ(c.keptJacobianSolves, 1u);
    EXPECT_EQ(c.jacobians, 1u);
    EXPECT_EQ(c.jacobianEvaluations, groups);
    // A jump that the kept Jacobian follows only slowly (more evaluations
    // than the policy's four) has it formed anew at the next solve; quick
    // ones not.
    const size_t slow = kept.policy().keptJacobianFreshEvaluations;
    EXPECT_EQ(slow, 4u);
    c = solveWithDrift(4e-3);
    EXPECT_EQ(c.keptJacobianSolves, 1u);
    EXPECT_EQ(c.jacobians, 0u);
    EXPECT_GT(c.residualEvaluations, slow);
    c = solveWithDrift(4e-3 + 1e-6);
    EXPECT_EQ(c.keptJacobianSolves, 1u);
    EXPECT_EQ(c.jacobians, 1u);
    c = solveWithDrift(4e-3 + 2e-6);
    EXPECT_EQ(c.keptJacobianSolves, 1u);
    EXPECT_EQ(c.jacobians, 0u);
    EXPECT_LE(c.residualEvaluations, slow);
    std::vector<double> f(kGrid);
    gridValues(values.data(), f.data());
    for (double& r : f) r -= 4e-3 + 2e-6;
    EXPECT_LT(euclideanNorm(f.data(), kGrid), 1e-8);
}

}  // namespace

namespace {

// A held kept Jacobian stays what it was when it was held while the system
// keeps others (the loss watch compares a failed solve's Jacobian with the
// first one kept after an event), and a hold taken anew holds the current
// one; setting reuse up again, which clears the kept Jacobian, leaves the
// held one as it was.
TEST_F(ColouredJacobianTest, AHeldKeptJacobianOutlivesTheOnesKeptAfterIt) {
    NonlinearSystem& kept = makeSystem(true);
    kept.set_jacobian_reuse(true);
    const size_t n = kGrid;
    const std::vector<double> at(n, 0.5);
    const auto jacobian = [&](double value) {
        std::vector<double> J(n * n, 0.0);
        for (size_t j = 0; j < n; ++j) {
            for (size_t k = gridPattern().start[j]; k < gridPattern().start[j + 1]; ++k)
                J[j * n + gridPattern().rows[k]] = value + static_cast<double>(k);
        }
        return J;
    };
    const auto holds = [&](const std::vector<double>& J) {
        return std::equal(J.begin(), J.end(), kept.held_kept_jacobian());
    };
    const auto keeps = [&](const std::vector<double>& J) {
        return std::equal(J.begin(), J.end(), kept.kept_jacobian());
    };
    const std::vector<double> first = jacobian(1), second = jacobian(2), third = jacobian(3),
                              fourth = jacobian(4);
    kept.keep_jacobian(first.data(), at.data());
    kept.hold_kept_jacobian();
    EXPECT_TRUE(holds(first));
    for (const std::vector<double>* later : {&second, &third}) {
        kept.keep_jacobian(later->data(), at.data());
        EXPECT_TRUE(keeps(*later));
        EXPECT_TRUE(holds(first));
    }
    // Kept again from its own buffer, the kept Jacobian is not replaced.
    kept.release_kept_jacobian();
    kept.hold_kept_jacobian();
    kept.keep_jacobian(kept.kept_jacobian(), at.data());
    EXPECT_TRUE(holds(third));
    kept.keep_jacobian(fourth.data(), at.data());
    EXPECT_TRUE(holds(third));
    EXPECT_TRUE(keeps(fourth));
    kept.release_kept_jacobian();
    kept.hold_kept_jacobian();
    kept.set_jacobian_reuse(true);
    EXPECT_TRUE(holds(fourth));
    EXPECT_TRUE(keeps(std::vector<double>(n * n, 0.0)));
}

}  // namespace
