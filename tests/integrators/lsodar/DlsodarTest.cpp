// Our DLSODAR core through its calling sequence: accuracy and the choice of
// method on stiff and non-stiff problems, banded matrices, root finding, the
// tasks and TCRIT, the statuses and the refusal of illegal input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integrators/NoisySwing.h"
#include "tests/integrators/ddasrt/IdaReference.h"
#include "tests/integrators/ddasrt/IntegratorChecks.h"
#include "tests/integrators/ddasrt/StiffProblems.h"
#include "tests/integrators/lsodar/DlsodarHarness.h"
#include "tests/support/AllocationCounter.h"

using dlsodar_test::Integrator;
using dlsodar_test::requiredRealWork;

namespace {

using integrator_checks::kPi;

void useProblem(Integrator& in, const stiff::Problem& p, bool userJacobian) {
    in.t = p.t0;
    in.y = p.y0;
    in.rhs = [&p](double t, const double* y, double* f) { p.rhs(t, y, f); };
    if (userJacobian) {
        in.jt = DLSODAR_JT_USER_DENSE;
        in.jacobian = [&p](double t, const double* y, double* pd, int) { p.jacobian(t, y, pd); };
    }
}

// Harmonic oscillator y0' = y1, y1' = -y0 from (1, 0): y0 = cos t.
void useOscillator(Integrator& in) {
    in.t = 0.0;
    in.y = {1.0, 0.0};
    in.rhs = [](double, const double* y, double* f) {
        f[0] = y[1];
        f[1] = -y[0];
    };
}

// A stiff chain of n cells: y_i' = k (y_{i-1} - 2 y_i + y_{i+1}) - y_i with
// y_0 and y_{n+1} held at 0, starting from a hump; tridiagonal Jacobian.
constexpr double kChainRate = 400.0;
void useChain(Integrator& in) {
    const int n = in.n;
    in.t = 0.0;
    for (int i = 0; i < n; ++i) in.y[i] = std::sin(kPi * (i + 1) / (n + 1));
    in.rhs = [n](double, const double* y, double* f) {
        for (int i = 0; i < n; ++i) {
            const double left = i > 0 ? y[i - 1] : 0.0, right = i + 1 < n ? y[i + 1] : 0.0;
            f[i] = kChainRate * (left - 2.0 * y[i] + right) - y[i];
        }
    };
}

}  // namespace

// ---------------------------------------------------------------------------
// Accuracy and the choice of method

TEST(DlsodarAccuracy, SolutionsLieWithinTenTimesTheToleranceOfTheReference) {
    integrator_checks::expectStiffSolutionsWithinTenTimesTheTolerance<Integrator>(
        DLSODAR_SUCCESS, useProblem,
        [](const Integrator& in) { EXPECT_EQ(in.rhsCount(), in.rhsCalls); });
}

namespace {

// scipy's LSODA at the same tolerances: the solutions at the output times in
// lsoda_solutions.txt, made by lsoda_reference.py --solutions 1e-6 1e-8 (its
// first line names the scipy version), by problem, Jacobian kind and rtol.
std::map<std::string, std::vector<double>> lsodaSolutions() {
    std::map<std::string, std::vector<double>> out;
    std::ifstream file(LSODA_SOLUTIONS);
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string problem, kind, rtol;
        words >> problem >> kind >> rtol;
        std::vector<double>& values = out[problem + " " + kind + " " + rtol];
        double v;
        while (words >> v) values.push_back(v);
    }
    return out;
}

}  // namespace

// The global error at the output times, against a reference far below the
// tolerance, is no more than half again what LSODA reaches on the same
// problem with the same tolerances and Jacobian kind.
TEST(DlsodarAccuracy, GlobalErrorsStayWithinHalfAgainLsodasAtTheSameTolerance) {
    const std::map<std::string, std::vector<double>> lsoda = lsodaSolutions();
    ASSERT_EQ(lsoda.size(), 12u) << LSODA_SOLUTIONS;
    for (const stiff::Problem& p : stiff::all()) {
        const std::string name = p.name;
        if (name != "robertson" && name != "vanderpol" && name != "oscillator") continue;
        const std::vector<double> ref = stiff::referenceSolution(p);
        for (const char* rtolText : {"1e-6", "1e-8"}) {
            const double rtol = std::stod(rtolText);
            for (bool userJacobian : {false, true}) {
                const std::string key = name + (userJacobian ? " user " : " diff ") + rtolText;
                SCOPED_TRACE(key);
                Integrator in(p.n, 0, rtol, p.atol);
                useProblem(in, p, userJacobian);
                std::vector<double> sol;
                for (double tout : p.outputTimes) {
                    ASSERT_EQ(in.callThrough(tout), DLSODAR_SUCCESS);
                    sol.insert(sol.end(), in.y.begin(), in.y.end());
                }
                const auto theirs = lsoda.find(key);
                ASSERT_NE(theirs, lsoda.end());
                ASSERT_EQ(theirs->second.size(), sol.size());
                const double ours = stiff::worstScaledError(p, sol, ref, rtol, p.atol);
                const double reference =
                    stiff::worstScaledError(p, theirs->second, ref, rtol, p.atol);
                EXPECT_LE(ours, 1.5 * reference) << "LSODA's " << reference;
            }
        }
    }
}

// y' = 2 k t with the Adams formulas held at order 1 (the implicit Euler
// corrector, exact after one functional iteration): a step of h from t
// leaves the local error y_new - y(t + h) = k h^2, which is also the
// integrator's error estimate. So every accepted step must keep k h^2 within
// the error weight rtol |y| + atol at the step's start, and a given first
// step whose estimate exceeds that weight must be rejected and retried
// smaller.
TEST(DlsodarAccuracy, EveryAcceptedStepKeepsItsClosedFormLocalErrorWithinTheTolerance) {
    constexpr double k = 3.0, y0 = 1.0, rtol = 1e-6, atol = 1e-8;
    const double weight0 = rtol * y0 + atol;
    // The first step as a multiple of the estimate it gives over the weight.
    for (const double ratio : {0.5, 0.95, 1.05, 1.5, 1.9}) {
        SCOPED_TRACE("first step with an estimate of " + std::to_string(ratio) + " x the weight");
        Integrator in(1, 0, rtol, atol);
        in.t = 0.0;
        in.y = {y0};
        in.rhs = [](double t, const double*, double* f) { f[0] = 2.0 * k * t; };
        in.itask = DLSODAR_TASK_ONE_STEP;
        in.iopt = 1;
        in.iwork[DLSODAR_IWORK_MXORDN] = 1;
        const double h0 = std::sqrt(ratio * weight0 / k);
        in.rwork[DLSODAR_RWORK_H0] = h0;
        for (int step = 0; step < 200; ++step) {
            const double t = in.t, y = in.y[0];
            ASSERT_EQ(in.call(1.0), DLSODAR_SUCCESS);
            ASSERT_EQ(in.iwork[DLSODAR_IWORK_LAST_ORDER], 1);
            const double h = in.rwork[DLSODAR_RWORK_LAST_STEP];
            ASSERT_DOUBLE_EQ(in.t, t + h);
            const double localError = in.y[0] - (y + k * (in.t * in.t - t * t));
            const double weight = rtol * std::fabs(y) + atol;
            // The closed form, to the rounding of y.
            ASSERT_NEAR(localError, k * h * h, 1e-15 * std::fabs(y) + 1e-6 * weight) << step;
            ASSERT_LE(localError, weight) << "step " << step << " of " << h;
            if (step == 0) {
                if (ratio <= 1.0)
                    EXPECT_EQ(h, h0);
                else
                    EXPECT_LT(h, h0);
            }
        }
    }
}

// The error test at every Adams order up to 5. With y' = (q+1) k t^q the
// solution k t^(q+1) has the constant derivative y^(q+1) = (q+1)! k, and a
// step of h at order q whose last q steps had the same length leaves the
// local error C_q h^(q+1) y^(q+1), the error constants C_q of the implicit
// Adams formulas being 1/2, 1/12, 1/24, 19/720 and 3/160. With the order held
// at q, the step held below h and the weight atol alone, the integrator
// settles at order q and step h with an error of 0.3 times the weight. Then
// y^(q+1) is made R / 0.3 times as large (a jump of f's q-th derivative), so
// that a step of h whose history lies past the jump leaves R times the
// weight. Steps are shortened only when the error test fails, so such a step
// is tried: it must be taken for R below 1 and rejected above.
TEST(DlsodarAccuracy, TheErrorTestHoldsTheClosedFormLocalErrorAtEveryAdamsOrder) {
    const double kErrorConstant[] = {1.0 / 2, 1.0 / 12, 1.0 / 24, 19.0 / 720, 3.0 / 160};
    constexpr double k = 1.0, atol = 1e-8, settled = 0.3;
    for (int q = 1; q <= 5; ++q) {
        double factorial = 1.0;  // (q+1)!
        for (int i = 2; i <= q + 1; ++i) factorial *= i;
        const double h =
            std::pow(settled * atol / (kErrorConstant[q - 1] * k * factorial), 1.0 / (q + 1));
        for (const double R : {0.5, 0.95, 1.05, 1.5, 1.9}) {
            SCOPED_TRACE("order " + std::to_string(q) + ", error " + std::to_string(R) +
                         " x the weight after the jump");
            const double m = R / settled;
            double jump = HUGE_VAL;  // set once the integrator has settled
            const auto Y = [&](double t) {
                return k * std::pow(t, q + 1) +
                       (t > jump ? (m - 1.0) * k * std::pow(t - jump, q + 1) : 0.0);
            };
            Integrator in(1, 0, 0.0, atol);
            in.t = 0.0;
            in.y = {0.0};
            in.rhs = [&](double t, const double*, double* f) {
                f[0] = (q + 1) * k * std::pow(t, q) +
                       (t > jump ? (q + 1) * (m - 1.0) * k * std::pow(t - jump, q) : 0.0);
            };
            in.itask = DLSODAR_TASK_ONE_STEP;
            in.iopt = 1;
            in.iwork[DLSODAR_IWORK_MXORDN] = q;
            in.rwork[DLSODAR_RWORK_H0] = 1e-3 * h;
            in.rwork[DLSODAR_RWORK_HMAX] = h;
            int atH = 0, pastJump = 0;
            for (int step = 0; step < 1000 && in.t < jump + 6 * (q + 1) * h; ++step) {
                const double t = in.t, y = in.y[0];
                ASSERT_EQ(in.call(1e9), DLSODAR_SUCCESS) << "step " << step;
                const bool fullStep = in.iwork[DLSODAR_IWORK_LAST_ORDER] == q &&
                                      std::fabs(in.rwork[DLSODAR_RWORK_LAST_STEP] - h) <= 1e-12 * h;
                const double localError = in.y[0] - (y + (Y(in.t) - Y(t)));
                if (jump == HUGE_VAL) {
                    atH = fullStep ? atH + 1 : 0;
                    if (atH == 2 * (q + 1)) {
                        ASSERT_NEAR(localError, settled * atol, 1e-5 * atol);
                        jump = in.t + 0.5 * h;
                    }
                } else if (fullStep && t - (q - 1) * h >= jump) {
                    ++pastJump;
                    ASSERT_NEAR(localError, R * atol, 1e-5 * atol) << "at " << t;
                    ASSERT_LT(R, 1.0) << "a step leaving " << R << " x the weight taken at " << t;
                }
            }
            ASSERT_NE(jump, HUGE_VAL) << "never settled at order " << q << " and step " << h;
            if (R < 1.0) {
                EXPECT_GT(pastJump, q + 1);
            }
        }
    }
}

TEST(DlsodarAccuracy, StiffProblemsSwitchToBdfAndTheOscillatorStaysWithAdams) {
    struct Case {
        const char* name;
        int method;  // of the last step
        bool jacobians;
    } cases[] = {{"robertson", DLSODAR_BDF, true},
                 {"vanderpol", DLSODAR_BDF, true},
                 {"oscillator", DLSODAR_ADAMS, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const stiff::Problem& p : stiff::all()) {
            if (std::string(p.name) != c.name) continue;
            Integrator in(p.n, 0, 1e-6, p.atol);
            useProblem(in, p, false);
            // Van der Pol ends in a slow, stiff phase at t = 3000.
            for (double tout : p.outputTimes) ASSERT_EQ(in.callThrough(tout), DLSODAR_SUCCESS);
            EXPECT_EQ(in.methodUsed(), c.method);
            EXPECT_EQ(in.jacobians() > 0, c.jacobians);
            // The time of the last switch; the non-stiff problem never switched.
            if (c.jacobians)
                EXPECT_GT(in.rwork[DLSODAR_RWORK_TSW], p.t0);
            else
                EXPECT_EQ(in.rwork[DLSODAR_RWORK_TSW], p.t0);
        }
    }
    // A stiff problem for LSODAR's own steps: without the switch, the Adams
    // formulas would need millions of steps for Robertson to 4e10.
    const stiff::Problem p = stiff::all()[0];
    Integrator in(p.n, 0, 1e-6, p.atol);
    useProblem(in, p, false);
    for (double tout : p.outputTimes) in.callThrough(tout);
    EXPECT_LT(in.steps(), 3000);
}

TEST(DlsodarAccuracy, BandedMatricesGiveTheDenseSolutionWithFewerCalls) {
    constexpr int n = 12;
    Integrator dense(n, 0, 1e-7, 1e-10);
    useChain(dense);
    Integrator banded(n, 0, 1e-7, 1e-10, 1, 1);
    useChain(banded);
    Integrator user(n, 0, 1e-7, 1e-10, 1, 1);
    useChain(user);
    user.jt = DLSODAR_JT_USER_BANDED;
    user.jacobian = [](double, const double*, double* pd, int nrowpd) {
        // df_i/dy_j in pd(i - j + MU + 1, j) (1-based), MU = 1.
        for (int j = 0; j < n; ++j) {
            double* col = pd + static_cast<std::size_t>(j) * nrowpd;
            if (j > 0) col[0] = kChainRate;      // i = j - 1
            col[1] = -2.0 * kChainRate - 1.0;    // i = j
            if (j + 1 < n) col[2] = kChainRate;  // i = j + 1
        }
    };
    for (Integrator* in : {&dense, &banded, &user})
        ASSERT_EQ(in->callThrough(2.0), DLSODAR_SUCCESS);
    // The slowest mode decays as exp(-(1 + 4 k sin^2(pi / (2 (n + 1)))) t).
    const double rate = 1.0 + 4.0 * kChainRate * std::pow(std::sin(kPi / (2.0 * (n + 1))), 2);
    for (int i = 0; i < n; ++i) {
        const double exact = std::sin(kPi * (i + 1) / (n + 1)) * std::exp(-rate * 2.0);
        EXPECT_NEAR(dense.y[i], exact, 1e-7 * std::fabs(exact) * 20 + 1e-9) << i;
        EXPECT_NEAR(banded.y[i], dense.y[i], 1e-7 * std::fabs(exact) * 20 + 1e-9) << i;
        EXPECT_NEAR(user.y[i], dense.y[i], 1e-7 * std::fabs(exact) * 20 + 1e-9) << i;
    }
    ASSERT_GT(dense.jacobians(), 0);
    ASSERT_GT(banded.jacobians(), 0);
    // The three take the same steps; a difference Jacobian costs n calls of
    // f dense and ML + MU + 1 = 3 banded.
    ASSERT_EQ(banded.steps(), dense.steps());
    EXPECT_LT(banded.rhsCount() - user.rhsCount(), (dense.rhsCount() - user.rhsCount()) / 2);
    EXPECT_EQ(user.rhsCount(), user.rhsCalls);
}

TEST(DlsodarAccuracy, IntegrationAllocatesNothing) {
    if (!GRIDSIM_COUNTS_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted here";
    const stiff::Problem p = stiff::all()[0];
    for (bool userJac : {false, true}) {
        Integrator in(p.n, 1, 1e-6, p.atol);
        useProblem(in, p, userJac);
        in.roots = [](double, const double* y, double* g) { g[0] = y[0] - 0.5; };
        const long allocations = allocationsOf([&] {
            for (double tout : p.outputTimes)
                while (in.callThrough(tout) == DLSODAR_ROOT_FOUND) in.istate = DLSODAR_CONTINUE;
        });
        EXPECT_EQ(allocations, 0);
        EXPECT_GT(in.steps(), 100);
    }
}

TEST(DlsodarAccuracy, ProblemsSideBySideKeepTheirOwnState) {
    // All state lives in the work arrays: two problems interleaved call by
    // call give the results of each run alone, bit for bit.
    const stiff::Problem rob = stiff::all()[0];
    auto alone = [&](const stiff::Problem& p) {
        Integrator in(p.n, 0, 1e-6, p.atol);
        useProblem(in, p, false);
        std::vector<double> out;
        for (double tout : p.outputTimes) {
            in.callThrough(tout);
            out.insert(out.end(), in.y.begin(), in.y.end());
        }
        return out;
    };
    Integrator a(rob.n, 0, 1e-6, rob.atol);
    useProblem(a, rob, false);
    Integrator b(2, 0, 1e-6, 1e-8);
    useOscillator(b);
    std::vector<double> outA, outB;
    const std::vector<double> oscTimes = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0};
    for (std::size_t k = 0; k < rob.outputTimes.size(); ++k) {
        a.callThrough(rob.outputTimes[k]);
        outA.insert(outA.end(), a.y.begin(), a.y.end());
        b.callThrough(oscTimes[k]);
        outB.insert(outB.end(), b.y.begin(), b.y.end());
    }
    EXPECT_EQ(outA, alone(rob));
    Integrator c(2, 0, 1e-6, 1e-8);
    useOscillator(c);
    std::vector<double> outC;
    for (double tout : oscTimes) {
        c.callThrough(tout);
        outC.insert(outC.end(), c.y.begin(), c.y.end());
    }
    EXPECT_EQ(outB, outC);
}

// ---------------------------------------------------------------------------
// Root finding

TEST(DlsodarRoots, FindsAnalyticRootsInOrderAndContinues) {
    Integrator in(2, 3, 1e-8, 1e-10);
    useOscillator(in);
    integrator_checks::expectOscillatorRootsInOrder(
        in, DLSODAR_ROOT_FOUND, DLSODAR_SUCCESS,
        [](Integrator& at) { at.istate = DLSODAR_CONTINUE; });
}

TEST(DlsodarRoots, SimultaneousStartingAtZeroAndTwoInOneStep) {
    {
        SCOPED_TRACE("simultaneous roots are flagged together");
        Integrator in(2, 2, 1e-8, 1e-10);
        useOscillator(in);
        in.roots = [](double, const double* y, double* g) {
            g[0] = y[0];
            g[1] = -3.0 * y[0];
        };
        ASSERT_EQ(in.call(3.0), DLSODAR_ROOT_FOUND);
        EXPECT_NEAR(in.t, kPi / 2, 1e-7);
        EXPECT_EQ(in.jroot[0], 1);
        EXPECT_EQ(in.jroot[1], 1);
    }
    {
        SCOPED_TRACE("a function that starts at zero is not reported at the start");
        Integrator in(2, 1, 1e-8, 1e-10);
        useOscillator(in);
        in.roots = [](double, const double* y, double* g) { g[0] = y[1]; };
        ASSERT_EQ(in.call(5.0), DLSODAR_ROOT_FOUND);
        EXPECT_NEAR(in.t, kPi, 1e-7);
    }
    {
        SCOPED_TRACE("two roots inside one step come back one by one");
        Integrator in(2, 2, 1e-6, 1e-8);
        useOscillator(in);
        in.roots = [](double t, const double*, double* g) {
            g[0] = t - 1.001;
            g[1] = 1.0 - t;
        };
        ASSERT_EQ(in.call(3.0), DLSODAR_ROOT_FOUND);
        EXPECT_NEAR(in.t, 1.0, 1e-10);
        EXPECT_EQ(in.jroot[1], 1);
        EXPECT_EQ(in.jroot[0], 0);
        in.istate = DLSODAR_CONTINUE;
        ASSERT_EQ(in.call(3.0), DLSODAR_ROOT_FOUND);
        EXPECT_NEAR(in.t, 1.001, 1e-10);
        EXPECT_EQ(in.jroot[0], 1);
        EXPECT_EQ(in.jroot[1], 0);
    }
}

TEST(DlsodarRoots, NoRootIsReportedBeyondTout) {
    Integrator in(2, 1, 1e-8, 1e-10);
    useOscillator(in);
    in.roots = [](double t, const double*, double* g) { g[0] = t - 1.5; };
    ASSERT_EQ(in.call(1.0), DLSODAR_SUCCESS);
    EXPECT_EQ(in.t, 1.0);
    in.istate = DLSODAR_CONTINUE;
    ASSERT_EQ(in.call(1.2), DLSODAR_SUCCESS);
    EXPECT_EQ(in.t, 1.2);
    ASSERT_EQ(in.call(2.0), DLSODAR_ROOT_FOUND);
    EXPECT_NEAR(in.t, 1.5, 1e-9);
    in.istate = DLSODAR_CONTINUE;
    ASSERT_EQ(in.call(2.0), DLSODAR_SUCCESS);
    EXPECT_EQ(in.t, 2.0);
}

TEST(DlsodarRoots, BackwardIntegrationStepByStepWithTcrit) {
    // From t = 0 towards -3: cos t reaches zero at -pi/2, TCRIT lies at -2.5.
    Integrator in(2, 1, 1e-8, 1e-10);
    useOscillator(in);
    in.itask = DLSODAR_TASK_ONE_STEP_NOT_PAST_TCRIT;
    in.rwork[DLSODAR_RWORK_TCRIT] = -2.5;
    in.roots = [](double, const double* y, double* g) { g[0] = y[0]; };
    double previous = 0.0;
    int status;
    while ((status = in.call(-2.5)) == DLSODAR_SUCCESS && in.t != -2.5) {
        EXPECT_LT(in.t, previous);
        previous = in.t;
        in.istate = DLSODAR_CONTINUE;
    }
    ASSERT_EQ(status, DLSODAR_ROOT_FOUND);
    EXPECT_NEAR(in.t, -kPi / 2, 1e-7);
    in.istate = DLSODAR_CONTINUE;
    while ((status = in.call(-2.5)) == DLSODAR_SUCCESS && in.t != -2.5) {
        EXPECT_GE(in.t, -2.5);
        in.istate = DLSODAR_CONTINUE;
    }
    EXPECT_EQ(status, DLSODAR_SUCCESS);
    EXPECT_EQ(in.t, -2.5);
    EXPECT_NEAR(in.y[0], std::cos(2.5), 1e-6);
}

// ---------------------------------------------------------------------------
// Tasks

TEST(DlsodarTasks, ToutOneStepAndPastTout) {
    {
        SCOPED_TRACE("ITASK 1 interpolates at TOUT, past which the steps went");
        Integrator in(2, 0, 1e-8, 1e-10);
        useOscillator(in);
        ASSERT_EQ(in.call(0.77), DLSODAR_SUCCESS);
        EXPECT_EQ(in.t, 0.77);
        EXPECT_GE(in.rwork[DLSODAR_RWORK_TCUR], 0.77);
        EXPECT_NEAR(in.y[0], std::cos(0.77), 1e-7);
    }
    {
        SCOPED_TRACE("ITASK 2 returns after every step at the step's end");
        Integrator in(2, 0, 1e-6, 1e-8);
        useOscillator(in);
        in.itask = DLSODAR_TASK_ONE_STEP;
        double previous = 0.0;
        for (int k = 1; k <= 20; ++k) {
            ASSERT_EQ(in.call(3.0), DLSODAR_SUCCESS);
            in.istate = DLSODAR_CONTINUE;
            EXPECT_EQ(in.steps(), k);
            EXPECT_EQ(in.t, in.rwork[DLSODAR_RWORK_TCUR]);
            EXPECT_GT(in.t, previous);
            EXPECT_NEAR(in.y[0], std::cos(in.t), 1e-5);
            previous = in.t;
        }
    }
    {
        SCOPED_TRACE("ITASK 3 returns at the first step at or beyond TOUT");
        Integrator in(2, 0, 1e-6, 1e-8);
        useOscillator(in);
        in.itask = DLSODAR_TASK_PAST_TOUT;
        ASSERT_EQ(in.call(1.0), DLSODAR_SUCCESS);
        EXPECT_GE(in.t, 1.0);
        EXPECT_EQ(in.t, in.rwork[DLSODAR_RWORK_TCUR]);
        EXPECT_LT(in.t - in.rwork[DLSODAR_RWORK_LAST_STEP], 1.0);
    }
}

TEST(DlsodarTasks, TcritIsReachedExactlyAndNeverPassed) {
    Integrator in(2, 0, 1e-6, 1e-8);
    useOscillator(in);
    in.itask = DLSODAR_TASK_TOUT_NOT_PAST_TCRIT;
    in.rwork[DLSODAR_RWORK_TCRIT] = 0.7;
    ASSERT_EQ(in.call(0.7), DLSODAR_SUCCESS);
    EXPECT_EQ(in.t, 0.7);
    EXPECT_EQ(in.rwork[DLSODAR_RWORK_TCUR], 0.7);
    EXPECT_LE(in.latestTime, 0.7);
    EXPECT_NEAR(in.y[0], std::cos(0.7), 1e-5);
    // A TOUT before TCRIT is passed and interpolated; TCRIT is not.
    in.istate = DLSODAR_CONTINUE;
    in.rwork[DLSODAR_RWORK_TCRIT] = 2.0;
    ASSERT_EQ(in.call(1.3), DLSODAR_SUCCESS);
    EXPECT_EQ(in.t, 1.3);
    ASSERT_EQ(in.call(2.0), DLSODAR_SUCCESS);
    EXPECT_EQ(in.t, 2.0);
    EXPECT_LE(in.latestTime, 2.0);
    EXPECT_NEAR(in.y[0], std::cos(2.0), 1e-5);
}

TEST(DlsodarTasks, OptionalInputsBoundTheStepsAndOrders) {
    {
        SCOPED_TRACE("HMAX");
        Integrator in(2, 0, 1e-6, 1e-8);
        useOscillator(in);
        in.iopt = 1;
        in.rwork[DLSODAR_RWORK_HMAX] = 0.01;
        in.itask = DLSODAR_TASK_ONE_STEP;
        for (int k = 0; k < 200 && in.t < 3.0; ++k) {
            ASSERT_EQ(in.call(3.0), DLSODAR_SUCCESS);
            in.istate = DLSODAR_CONTINUE;
            EXPECT_LE(std::fabs(in.rwork[DLSODAR_RWORK_LAST_STEP]), 0.01 * (1 + 1e-12));
        }
    }
    {
        SCOPED_TRACE("H0 and the maximum orders");
        Integrator in(2, 0, 1e-6, 1e-8);
        useOscillator(in);
        in.iopt = 1;
        in.rwork[DLSODAR_RWORK_H0] = 1e-4;
        in.iwork[DLSODAR_IWORK_MXORDN] = 3;
        in.itask = DLSODAR_TASK_ONE_STEP;
        ASSERT_EQ(in.call(10.0), DLSODAR_SUCCESS);
        EXPECT_EQ(in.rwork[DLSODAR_RWORK_LAST_STEP], 1e-4);
        in.istate = DLSODAR_CONTINUE;
        in.itask = DLSODAR_TASK_TOUT;
        ASSERT_EQ(in.callThrough(10.0), DLSODAR_SUCCESS);
        EXPECT_EQ(in.iwork[DLSODAR_IWORK_LAST_ORDER], 3);
    }
}

TEST(DlsodarTasks, ChangedInputsTakeEffectWithIstate3) {
    Integrator in(2, 0, 1e-8, 1e-10);
    useOscillator(in);
    ASSERT_EQ(in.call(1.0), DLSODAR_SUCCESS);
    ASSERT_GT(in.iwork[DLSODAR_IWORK_NEXT_ORDER], 2);
    // A smaller maximum order and step, looser tolerances.
    in.istate = DLSODAR_CONTINUE_CHANGED;
    in.iopt = 1;
    in.iwork[DLSODAR_IWORK_MXORDN] = 2;
    in.rwork[DLSODAR_RWORK_HMAX] = 0.01;
    in.rtol[0] = 1e-6;
    in.atol[0] = 1e-8;
    in.itask = DLSODAR_TASK_ONE_STEP;
    for (int k = 0; k < 50; ++k) {
        ASSERT_EQ(in.call(3.0), DLSODAR_SUCCESS);
        in.istate = DLSODAR_CONTINUE;
        EXPECT_LE(in.iwork[DLSODAR_IWORK_LAST_ORDER], 2);
        EXPECT_LE(std::fabs(in.rwork[DLSODAR_RWORK_LAST_STEP]), 0.01 * (1 + 1e-12));
    }
    in.itask = DLSODAR_TASK_TOUT;
    ASSERT_EQ(in.callThrough(3.0), DLSODAR_SUCCESS);
    EXPECT_NEAR(in.y[0], std::cos(3.0), 1e-5);
}

// ---------------------------------------------------------------------------
// Statuses

TEST(DlsodarStatus, NothingToDoOnAFirstCallAtTout) {
    Integrator in(2, 0, 1e-6, 1e-8);
    useOscillator(in);
    EXPECT_EQ(in.call(0.0), DLSODAR_NOTHING_DONE);
    EXPECT_EQ(in.rhsCalls, 0);
    in.istate = DLSODAR_START;
    EXPECT_EQ(in.call(1.0), DLSODAR_SUCCESS);
}

TEST(DlsodarStatus, TooMuchWorkAfterMxstepStepsOnOneCallThenContinues) {
    // The limit counts the steps of one call.
    Integrator in(2, 0, 1e-8, 1e-10);
    useOscillator(in);
    in.iopt = 1;
    in.iwork[DLSODAR_IWORK_MXSTEP] = 40;
    ASSERT_EQ(in.call(50.0), DLSODAR_TOO_MUCH_WORK);
    EXPECT_EQ(in.steps(), 40);
    EXPECT_EQ(in.t, in.rwork[DLSODAR_RWORK_TCUR]);
    EXPECT_NEAR(in.y[0], std::cos(in.t), 1e-6);
    in.istate = DLSODAR_CONTINUE;
    ASSERT_EQ(in.call(50.0), DLSODAR_TOO_MUCH_WORK);
    EXPECT_EQ(in.steps(), 80);
    // Calls that each take fewer steps than the limit never hit it.
    Integrator short_(2, 0, 1e-8, 1e-10);
    useOscillator(short_);
    short_.iopt = 1;
    short_.iwork[DLSODAR_IWORK_MXSTEP] = 40;
    for (double tout = 0.5; tout <= 10.0; tout += 0.5) {
        ASSERT_EQ(short_.call(tout), DLSODAR_SUCCESS) << tout;
        short_.istate = DLSODAR_CONTINUE;
    }
    EXPECT_GT(short_.steps(), 40);
}

TEST(DlsodarStatus, ToleranceProblems) {
    {
        SCOPED_TRACE("too much accuracy, then the tolerances scaled by TOLSF");
        Integrator in(2, 0, 1e-6, 1e-8);
        useOscillator(in);
        ASSERT_EQ(in.call(0.5), DLSODAR_SUCCESS);
        in.istate = DLSODAR_CONTINUE;
        in.rtol[0] = 1e-18;
        in.atol[0] = 1e-20;
        ASSERT_EQ(in.call(1.0), DLSODAR_TOO_MUCH_ACCURACY);
        const double tolsf = in.rwork[DLSODAR_RWORK_TOLSF];
        EXPECT_GT(tolsf, 1.0);
        in.rtol[0] *= tolsf;
        in.atol[0] *= tolsf;
        in.istate = DLSODAR_CONTINUE;
        EXPECT_EQ(in.call(1.0), DLSODAR_SUCCESS);
    }
    {
        SCOPED_TRACE("an error weight that becomes zero");
        Integrator in(2, 0, 1e-6, 1e-8);
        in.itol = DLSODAR_TOL_ATOL_ARRAY;
        in.atol = {1e-8, 1e-8};
        in.y = {1.0, 0.0};
        in.rhs = [](double, const double* y, double* f) {
            f[0] = -y[0];
            f[1] = 0.0;
        };
        ASSERT_EQ(in.call(0.5), DLSODAR_SUCCESS);
        in.istate = DLSODAR_CONTINUE;
        in.atol[1] = 0.0;  // and y1 stays 0
        EXPECT_EQ(in.call(1.0), DLSODAR_ZERO_ERROR_WEIGHT);
        EXPECT_EQ(in.t, in.rwork[DLSODAR_RWORK_TCUR]);
    }
}

TEST(DlsodarStatus, FailuresOfTheRightHandSideAndBlowUpsEndSoon) {
    {
        SCOPED_TRACE("f breaks for good: repeated convergence failures");
        Integrator in(2, 0, 1e-6, 1e-8);
        useOscillator(in);
        long callsAfter = 0;
        double brokenAt = -1.0;
        in.rhs = [&](double t, const double* y, double* f) {
            f[0] = y[1];
            f[1] = -y[0];
            if (brokenAt < 0.0 && t > 0.5) brokenAt = t;
            if (brokenAt >= 0.0) {
                ++callsAfter;
                f[1] = std::numeric_limits<double>::quiet_NaN();
            }
        };
        EXPECT_EQ(in.call(2.0), DLSODAR_CONVERGENCE_FAILURES);
        EXPECT_LT(in.t, brokenAt);
        EXPECT_LT(callsAfter, 30);
        EXPECT_EQ(in.iwork[DLSODAR_IWORK_IMXER], 2);  // the NaN component
        EXPECT_NEAR(in.y[0], std::cos(in.t), 1e-5);
    }
    {
        SCOPED_TRACE("x' = x^2 blows up at t = 1");
        Integrator in(1, 0, 1e-6, 1e-8);
        in.y = {1.0};
        in.rhs = [](double, const double* y, double* f) { f[0] = y[0] * y[0]; };
        in.iopt = 1;
        in.iwork[DLSODAR_IWORK_MXSTEP] = 100000;
        const int status = in.call(2.0);
        EXPECT_TRUE(status == DLSODAR_ERROR_TEST_FAILURES ||
                    status == DLSODAR_CONVERGENCE_FAILURES || status == DLSODAR_TOO_MUCH_ACCURACY)
            << status;
        EXPECT_LT(in.t, 1.0);
        EXPECT_GT(in.t, 0.99);
        EXPECT_LT(in.steps(), 20000);
    }
}

namespace {

void useSwing(Integrator& in, noisy_swing::Swing& swing) {
    in.t = 0.0;
    in.y = {swing.restingAngle(), 0.0};
    in.rhs = [&swing](double t, const double* y, double* f) { swing.derivatives(t, y, f); };
}

}  // namespace

// The swing of NoisySwing.h with its equation solved to a tolerance, so that
// f is reproducible only to about 6e-3 in the speed's derivative. The
// published increment moved the speed (near 3e-4) by 4e-12: its quotients
// were noise, every matrix built afresh diverged, steps passed only where the
// predictor alone met the convergence test, and with H = 1e-8 s those were
// nanoseconds long (t = 0.00073 after 20,000 steps; later the call ended with
// -5 at t = 9e-5). Once a matrix built afresh diverged, the increments are
// at least sqrt(U) times the scale of the tolerances (here 1), and the
// integration reaches its end in about a hundred steps. A Jacobian that does
// not describe f, given by the caller (off by 1e9 either way in the speed's
// own entry, as those quotients were), still diverges at every step size:
// the call ends with -5 once ten matrices diverged over the range of steps
// one step's failures span, at a point of the solution.
TEST(DlsodarStatus, IterationMatricesThatDoNotDescribeFEndTheCallWhereTheStepsCollapse) {
    const struct Case {
        const char* what;
        double inertia, tolerance;
        bool wrongJacobian;
        int status;
    } cases[] = {
        {"f reproducible, H = 1e-8", 1e-8, 0.0, false, DLSODAR_SUCCESS},
        {"f noisy, H = 1e-3", 1e-3, 2.5e-9, false, DLSODAR_SUCCESS},
        {"f noisy, H = 1e-8", 1e-8, 2.5e-9, false, DLSODAR_SUCCESS},
        {"a Jacobian that does not describe f, H = 1e-8", 1e-8, 0.0, true,
         DLSODAR_CONVERGENCE_FAILURES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        noisy_swing::Swing swing{c.inertia, c.tolerance};
        Integrator in(2, 0, 1e-6, 1e-6);
        useSwing(in, swing);
        uint32_t draws = 12345;
        if (c.wrongJacobian) {
            in.jt = DLSODAR_JT_USER_DENSE;
            in.jacobian = [&](double, const double* y, double* pd, int nrowpd) {
                swing.jacobian(y, pd, nrowpd);
                draws = draws * 1664525u + 1013904223u;
                pd[1 + nrowpd] += (draws >> 31) != 0 ? 1e9 : -1e9;
            };
        }
        int status = in.call(1.0);
        for (int calls = 1; calls < 40 && status == DLSODAR_TOO_MUCH_WORK; ++calls) {
            in.istate = DLSODAR_CONTINUE;
            status = in.call(1.0);
        }
        ASSERT_EQ(status, c.status) << "t = " << in.t << " after " << in.steps() << " steps";
        EXPECT_LT(in.steps(), 500);
        const dlsodar_divergence_account account = dlsodar_matrix_divergences(in.rwork.data());
        // The same problem with f reproducible, to the point reached.
        noisy_swing::Swing exact{c.inertia, 0.0};
        Integrator reference(2, 0, 1e-10, 1e-10);
        useSwing(reference, exact);
        reference.iopt = 1;
        reference.iwork[DLSODAR_IWORK_MXSTEP] = 100000;
        ASSERT_EQ(reference.call(in.t), DLSODAR_SUCCESS);
        // Within ten times the tolerance.
        EXPECT_NEAR(in.y[0], reference.y[0], 1e-5);
        EXPECT_NEAR(in.y[1], reference.y[1], 1e-5);
        if (status == DLSODAR_SUCCESS) {
            EXPECT_EQ(in.t, 1.0);
            EXPECT_EQ(account.ended, 0);
            continue;
        }
        EXPECT_EQ(account.ended, 1);
        EXPECT_GE(account.count, 10);
        EXPECT_LE(std::fabs(in.rwork[DLSODAR_RWORK_NEXT_STEP]) * 262144.0, account.firstStep);
    }
}

// y' = -1e10 (y - g), g = exp(-t / 1000), plus 0.01 (1 - cos(t - 3000)) from
// t = 3000 on: steps near 55 until then, near 0.014 after. A Jacobian routine
// that leaves its matrix zero for a number of calls gives matrices I, with
// which the corrector diverges at every step above about 1e-10: an episode
// of k of them quarters the step k times before a true matrix takes the
// step. The account of such divergences is cleared by the first accepted
// step as long as the step of its first divergence; only episodes without
// such a step between them add up. The first episode (5 matrices) comes at
// t = 1000, at a step of 55; the second (6) either at t = 3001, after the
// steps grew past 55 again, and the call reaches its end, or at once, and
// its fifth divergence, the tenth quarter in a row (4^9 below 55), ends the
// call. Were the account kept across the recovery, the first case would end
// as well, at its fifth divergence some 4^10 below 55. Under a step bound of
// 20 the first divergence comes at the bound, and no step after it is longer
// than that: a step as long as it clears the account.
TEST(DlsodarStatus, AStepAsLongAsTheFirstDivergedOneClearsTheAccount) {
    constexpr double kRate = 1e10;
    const struct Case {
        const char* what;
        double secondAt;  // 0: right after the first episode
        int status;
        double bound;  // the steps' bound (HMAX), 0: none
    } cases[] = {
        {"two episodes apart", 3001.0, DLSODAR_SUCCESS, 0.0},
        {"the second before the steps recovered", 0.0, DLSODAR_CONVERGENCE_FAILURES, 0.0},
        {"two episodes apart, the steps at their bound", 3001.0, DLSODAR_SUCCESS, 20.0},
    };
    auto g = [](double t) {
        return std::exp(-t / 1000.0) + (t > 3000.0 ? 0.01 * (1.0 - std::cos(t - 3000.0)) : 0.0);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Integrator in(1, 0, 1e-6, 1e-8);
        in.y = {1.0};
        in.rhs = [&g](double t, const double* y, double* f) { f[0] = -kRate * (y[0] - g(t)); };
        int wrongLeft = 0;
        in.jt = DLSODAR_JT_USER_DENSE;
        in.jacobian = [&wrongLeft](double, const double*, double* pd, int) {
            if (wrongLeft > 0)
                --wrongLeft;  // pd stays zero
            else
                pd[0] = -kRate;
        };
        in.iopt = 1;
        in.iwork[DLSODAR_IWORK_MXSTEP] = 100000;
        in.rwork[DLSODAR_RWORK_H0] = 1e-12;  // the first steps are Adams steps
        in.rwork[DLSODAR_RWORK_HMAX] = c.bound;
        ASSERT_EQ(in.call(1000.0), DLSODAR_SUCCESS);
        // ISTATE 3 makes the next step build its matrix.
        auto episode = [&](int matrices) {
            wrongLeft = matrices;
            in.istate = DLSODAR_CONTINUE_CHANGED;
        };
        episode(5);
        in.itask = DLSODAR_TASK_ONE_STEP;
        while (wrongLeft > 0 && in.call(4000.0) == DLSODAR_SUCCESS) in.istate = DLSODAR_CONTINUE;
        ASSERT_EQ(in.istate, DLSODAR_SUCCESS);
        const dlsodar_divergence_account first = dlsodar_matrix_divergences(in.rwork.data());
        ASSERT_EQ(first.count, 5);
        if (c.bound > 0.0)
            EXPECT_EQ(first.firstStep, c.bound);
        else
            EXPECT_GT(first.firstStep, 30.0);
        in.itask = DLSODAR_TASK_TOUT;
        if (c.secondAt > 0.0) {
            in.istate = DLSODAR_CONTINUE;
            ASSERT_EQ(in.call(c.secondAt), DLSODAR_SUCCESS);
            EXPECT_EQ(dlsodar_matrix_divergences(in.rwork.data()).count, 0);
            EXPECT_LT(in.rwork[DLSODAR_RWORK_LAST_STEP], 0.1);
        }
        episode(6);
        const int status = in.call(in.t + 20.0);
        const dlsodar_divergence_account account = dlsodar_matrix_divergences(in.rwork.data());
        EXPECT_EQ(status, c.status)
            << "t = " << in.t << ", " << account.count << " divergences from " << account.firstStep;
        EXPECT_EQ(account.ended, c.status == DLSODAR_SUCCESS ? 0 : 1);
        if (account.ended) {
            EXPECT_GE(account.count, 10);
        }
        EXPECT_NEAR(in.y[0], g(in.t), 1e-6 * g(in.t));
    }
}

TEST(DlsodarStatus, IllegalInputIsRefused) {
    struct Case {
        const char* what;
        void (*spoil)(Integrator&);
    } cases[] = {
        {"ISTATE 0", [](Integrator& in) { in.istate = 0; }},
        {"ISTATE 2 before a start", [](Integrator& in) { in.istate = DLSODAR_CONTINUE; }},
        {"ITASK 6", [](Integrator& in) { in.itask = 6; }},
        {"NEQ 0", [](Integrator& in) { in.n = 0; }},
        {"ITOL 5", [](Integrator& in) { in.itol = 5; }},
        {"JT 3", [](Integrator& in) { in.jt = 3; }},
        {"JT 1 without JAC", [](Integrator& in) { in.jt = DLSODAR_JT_USER_DENSE; }},
        {"negative RTOL", [](Integrator& in) { in.rtol[0] = -1e-6; }},
        {"zero error weight at the start",
         [](Integrator& in) {
             in.rtol[0] = 0.0;
             in.atol[0] = 0.0;
         }},
        {"band wider than the system",
         [](Integrator& in) {
             in.jt = DLSODAR_JT_DIFFERENCE_BANDED;
             in.iwork[DLSODAR_IWORK_ML] = 2;
         }},
        {"negative NG", [](Integrator& in) { in.ng = -1; }},
        {"roots without G", [](Integrator& in) { in.ng = 1; }},
        {"TCRIT before TOUT",
         [](Integrator& in) {
             in.itask = DLSODAR_TASK_TOUT_NOT_PAST_TCRIT;
             in.rwork[DLSODAR_RWORK_TCRIT] = 0.5;
         }},
        {"negative MXSTEP",
         [](Integrator& in) {
             in.iopt = 1;
             in.iwork[DLSODAR_IWORK_MXSTEP] = -1;
         }},
        {"H0 against the direction",
         [](Integrator& in) {
             in.iopt = 1;
             in.rwork[DLSODAR_RWORK_H0] = -0.1;
         }},
        {"RWORK one short", [](Integrator& in) { in.rwork.pop_back(); }},
        {"IWORK one short", [](Integrator& in) { in.iwork.pop_back(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Integrator in(2, 0, 1e-6, 1e-8);
        useOscillator(in);
        c.spoil(in);
        EXPECT_EQ(in.call(1.0), DLSODAR_ILLEGAL_INPUT);
        EXPECT_EQ(in.rhsCalls, 0);
    }
    // The required lengths are reported.
    Integrator in(3, 2, 1e-6, 1e-8);
    in.rhs = [](double, const double*, double* f) { f[0] = f[1] = f[2] = 0.0; };
    in.roots = [](double, const double*, double* g) { g[0] = g[1] = 1.0; };
    in.rwork.resize(10);
    EXPECT_EQ(in.call(1.0), DLSODAR_ILLEGAL_INPUT);
    EXPECT_EQ(in.iwork[DLSODAR_IWORK_LENRW], static_cast<int>(requiredRealWork(3, 2)));
    EXPECT_EQ(in.iwork[DLSODAR_IWORK_LENIW], 23);
    // A continuation whose TOUT lies behind the last step is refused and the
    // problem goes on afterwards.
    Integrator back(2, 0, 1e-6, 1e-8);
    useOscillator(back);
    ASSERT_EQ(back.call(2.0), DLSODAR_SUCCESS);
    back.istate = DLSODAR_CONTINUE;
    EXPECT_EQ(back.call(0.5), DLSODAR_ILLEGAL_INPUT);
    back.istate = DLSODAR_CONTINUE;
    EXPECT_EQ(back.call(3.0), DLSODAR_SUCCESS);
    EXPECT_NEAR(back.y[0], std::cos(3.0), 1e-5);
}
