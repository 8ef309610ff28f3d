// The DDASRT core through its calling sequence: accuracy on stiff problems,
// root finding, options, statuses and the contract of the user Jacobian.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "tests/integrators/ddasrt/DdasrtHarness.h"
#include "tests/integrators/ddasrt/IdaReference.h"
#include "tests/integrators/ddasrt/IntegratorChecks.h"
#include "tests/integrators/ddasrt/StiffProblems.h"
#include "tests/support/AllocationCounter.h"

using ddasrt_test::Integrator;
using ddasrt_test::requiredRealWork;

namespace {

using integrator_checks::kPi;

// F = f(t, y) - y' for one of the stiff problems.
void useProblem(Integrator& in, const stiff::Problem& p, bool userJacobian) {
    in.t = p.t0;
    in.y = p.y0;
    // The integration must start from values that satisfy F = 0, so y' is computed from the
    // right-hand side at the start. Both callbacks hold p by reference: the problem has to outlive
    // every call of the integrator.
    p.rhs(p.t0, in.y.data(), in.yp.data());
    in.residual = [&p](double t, const double* y, const double* yp, double* delta) {
        p.rhs(t, y, delta);
        for (int i = 0; i < p.n; ++i) delta[i] -= yp[i];
        return 0;
    };
    if (userJacobian) {
        // INFO(5) = 1 selects the user's matrix. ddasrt_ wants dF/dy + cj * dF/dy'; with F = f -
        // y' that is the Jacobian of f with cj taken from the diagonal. pd is stored by columns,
        // so the diagonal entry of column i is i + i * n.
        in.info[4] = 1;
        in.jacobian = [&p](double t, double* y, double*, double* pd, double cj, double*) {
            p.jacobian(t, y, pd);
            for (int i = 0; i < p.n; ++i) pd[i + i * p.n] -= cj;
        };
    }
}

// Harmonic oscillator y0' = y1, y1' = -y0 from (1, 0): y0 = cos t.
void useOscillator(Integrator& in) {
    // The derivatives (0, -1) are those of the equations at (1, 0), so the residual is zero at the
    // start.
    in.t = 0.0;
    in.y = {1.0, 0.0};
    in.yp = {0.0, -1.0};
    in.residual = [](double, const double* y, const double* yp, double* delta) {
        delta[0] = y[1] - yp[0];
        delta[1] = -y[0] - yp[1];
        return 0;
    };
}

}  // namespace

// ---------------------------------------------------------------------------
// Accuracy on stiff problems at rtol 1e-6

TEST(DdasrtStiff, SolutionsLieWithinTenTimesTheToleranceOfTheReference) {
    // The whole run of the relaxation oscillator is held to its bound below.
    integrator_checks::expectStiffSolutionsWithinTenTimesTheTolerance<Integrator>(
        3, useProblem, [](const Integrator&) {});
}

TEST(DdasrtStiff, VanDerPolOverTwoCyclesStaysOnTheReference) {
    const stiff::Problem p = stiff::all()[1];
    const std::vector<double> ref = stiff::referenceSolution(p);
    Integrator in(p.n, 0, 1e-6, p.atol);
    useProblem(in, p, true);
    // Collects the n components of each output time one after another, in the order of the output
    // times, as the comparison with the reference takes them.
    std::vector<double> sol;
    for (double tout : p.outputTimes) {
        ASSERT_EQ(in.callThrough(tout), 3);
        sol.insert(sol.end(), in.y.begin(), in.y.end());
    }
    // Ten times the per-step bound covers the accumulated phase error.
    EXPECT_LE(stiff::worstScaledError(p, sol, ref, 1e-6, p.atol), 10.0);
}

// The root function is there so that the root search is measured together with the steps. The
// integrator is built before the count begins, so its own vectors are not counted, but the first
// call is, and no warm-up may allocate. The lower bound on the steps keeps the test from passing
// on a run that did hardly any work.
TEST(DdasrtStiff, IntegrationAllocatesNothing) {
    const stiff::Problem p = stiff::all()[0];
    for (bool userJac : {false, true}) {
        Integrator in(p.n, 1, 1e-6, p.atol);
        useProblem(in, p, userJac);
        in.roots = [](double, const double* y, double* g) { g[0] = y[0] - 0.5; };
        if (!GRIDSIM_COUNTS_ALLOCATIONS) GTEST_SKIP() << "the sanitizers bring their own allocator";
        const long allocations = allocationsOf([&] {
            for (double tout : p.outputTimes) in.callThrough(tout);
        });
        EXPECT_EQ(allocations, 0);
        EXPECT_GT(in.steps(), 100);
    }
}

// The three concentrations sum to 1 at the start and the reactions only turn one species into
// another, so the sum must hold at each output time. iwork[7] is the order used on the last step,
// 5 being the highest that the method has.
TEST(DdasrtStiff, RobertsonConservesMassOverLongTimes) {
    const stiff::Problem p = stiff::all()[0];
    Integrator in(p.n, 0, 1e-6, p.atol);
    useProblem(in, p, false);
    for (double tout : p.outputTimes) {
        ASSERT_EQ(in.callThrough(tout), 3);
        EXPECT_NEAR(in.y[0] + in.y[1] + in.y[2], 1.0, 1e-6) << "t = " << tout;
    }
    // A long-time run with large steps reaches the highest order.
    EXPECT_EQ(in.iwork[7], 5);
}

// ---------------------------------------------------------------------------
// Root finding

TEST(DdasrtRoots, FindsAnalyticRootsInOrderAndContinues) {
    // The exact solution is cos t, so its derivative at a root is -sin t. This checks that yp is
    // given at the root as well, not at the end of the step that contained it.
    Integrator in(2, 3, 1e-8, 1e-10);
    useOscillator(in);
    integrator_checks::expectOscillatorRootsInOrder(
        in, 4, 3, [](const Integrator& at) { EXPECT_NEAR(at.yp[0], -std::sin(at.t), 1e-6); });
}

TEST(DdasrtRoots, AtEveryRootReturnTheFunctionHasLeftItsOldSign) {
    // Crossings of cos t, of cos t - 0.3 and of a slow time ramp over several
    // periods: at the returned point a flagged function is zero or has the
    // sign it had not before the crossing.
    Integrator in(2, 3, 1e-6, 1e-8);
    useOscillator(in);
    in.roots = [](double t, const double* y, double* g) {
        g[0] = y[0];
        g[1] = y[0] - 0.3;
        g[2] = 0.7 * t - 5.0;
    };
    // Holds the values at the last return, at first those at t = 0: 1, 0.7 and -5. A flagged
    // function is compared with this point, so it has to be refreshed after each return.
    double before[3];
    in.roots(in.t, in.y.data(), before);
    int returns = 0;
    while (in.call(20.0) == 4) {
        ++returns;
        double now[3];
        in.roots(in.t, in.y.data(), now);
        for (int i = 0; i < 3; ++i) {
            if (in.jroot[i] == 0) continue;
            EXPECT_TRUE(now[i] == 0.0 || (now[i] > 0.0) != (before[i] > 0.0))
                << "function " << i << " at t = " << in.t << ": " << before[i] << " -> " << now[i];
        }
        std::copy(now, now + 3, before);
    }
    EXPECT_EQ(in.idid, 3);
    // Up to t = 20 there are six zeros of cos t (about 1.57 to 17.28), six of cos t - 0.3 (about
    // 1.27 to 17.58) and one of the ramp at 5 / 0.7 = 7.14. That makes thirteen crossings against
    // the twelve returns asked for.
    EXPECT_GE(returns, 12);
}

TEST(DdasrtRoots, SimultaneousRootsAreFlaggedTogether) {
    Integrator in(2, 2, 1e-8, 1e-10);
    useOscillator(in);
    // Both functions vanish at pi/2 but cross in opposite directions, so the flags must not depend
    // on the direction of the crossing. The flag is 1 for either.
    in.roots = [](double, const double* y, double* g) {
        g[0] = y[0];
        g[1] = -3.0 * y[0];
    };
    ASSERT_EQ(in.call(3.0), 4);
    EXPECT_NEAR(in.t, kPi / 2, 1e-7);
    EXPECT_EQ(in.jroot[0], 1);
    EXPECT_EQ(in.jroot[1], 1);
}

TEST(DdasrtRoots, AFunctionThatStartsAtZeroIsNotReportedAtTheStart) {
    // sin t is 0 at the start; its first crossing is at pi.
    Integrator in(2, 1, 1e-8, 1e-10);
    useOscillator(in);
    // The function is y1 = -sin t. TOUT = 5 lies before 2 pi, so pi is the only crossing within
    // the call, and a report at the start would show up as t = 0.
    in.roots = [](double, const double* y, double* g) { g[0] = y[1]; };
    ASSERT_EQ(in.call(5.0), 4);
    EXPECT_NEAR(in.t, kPi, 1e-7);
}

TEST(DdasrtRoots, NoRootIsReportedBeyondTout) {
    Integrator in(2, 1, 1e-8, 1e-10);
    useOscillator(in);
    // INFO(7) = 1 makes RWORK(2) the largest step. With such steps the solver may already stand
    // beyond 1.5 when it interpolates back to 1.0 or 1.2. The root must then be held back until a
    // TOUT reaches it.
    in.info[6] = 1;
    in.rwork[1] = 10.0;  // steps far past TOUT are allowed
    in.roots = [](double t, const double*, double* g) { g[0] = t - 1.5; };
    ASSERT_EQ(in.call(1.0), 3);
    EXPECT_EQ(in.t, 1.0);
    ASSERT_EQ(in.call(1.2), 3);
    EXPECT_EQ(in.t, 1.2);
    ASSERT_EQ(in.call(2.0), 4);
    EXPECT_NEAR(in.t, 1.5, 1e-9);
    // The same TOUT again after the root: the run must go on to 2.0 and not report 1.5 a second
    // time.
    ASSERT_EQ(in.call(2.0), 3);
}

TEST(DdasrtRoots, TwoRootsInsideOneStepComeBackOneByOne) {
    Integrator in(2, 2, 1e-6, 1e-8);
    useOscillator(in);
    // The later root has the lower index, so reporting in index order instead of time order would
    // fail. The two lie only 0.001 apart, and the second must still be found although the step
    // that contains it has already been taken.
    in.roots = [](double t, const double*, double* g) {
        g[0] = t - 1.001;
        g[1] = 1.0 - t;
    };
    ASSERT_EQ(in.call(3.0), 4);
    EXPECT_NEAR(in.t, 1.0, 1e-10);
    EXPECT_EQ(in.jroot[1], 1);
    EXPECT_EQ(in.jroot[0], 0);
    ASSERT_EQ(in.call(3.0), 4);
    EXPECT_NEAR(in.t, 1.001, 1e-10);
    EXPECT_EQ(in.jroot[0], 1);
    EXPECT_EQ(in.jroot[1], 0);
}

TEST(DdasrtRoots, BackwardIntegrationWithIntermediateOutputAndTstop) {
    // From t = 0 towards -3: cos t reaches zero at -pi/2, TSTOP lies at -2.5.
    Integrator in(2, 1, 1e-8, 1e-10);
    useOscillator(in);
    // INFO(3) = 1 returns after each step with status 1, and INFO(4) = 1 makes RWORK(1) the TSTOP.
    // The time must fall from one return to the next, since TOUT lies below the start.
    in.info[2] = 1;
    in.info[3] = 1;
    in.rwork[0] = -2.5;
    in.roots = [](double, const double* y, double* g) { g[0] = y[0]; };
    double previous = 0.0;
    int status;
    while ((status = in.call(-2.5)) == 1) {
        EXPECT_LT(in.t, previous);
        previous = in.t;
    }
    ASSERT_EQ(status, 4);
    EXPECT_NEAR(in.t, -kPi / 2, 1e-7);
    EXPECT_EQ(in.jroot[0], 1);
    while ((status = in.call(-2.5)) == 1) EXPECT_GE(in.t, -2.5);
    // TOUT and TSTOP are both -2.5 here, and the status for TSTOP, 2, is the one that comes back
    // instead of 3.
    EXPECT_EQ(status, 2);
    EXPECT_EQ(in.t, -2.5);
    EXPECT_NEAR(in.y[0], std::cos(2.5), 1e-6);
}

TEST(DdasrtRoots, ResultDoesNotDependOnTheCallersArraysBetweenSteps) {
    // The root function here behaves like a model evaluation that overwrites
    // the arrays the caller passed as Y and YPRIME; the integration must give
    // bit-identical results to one whose root function leaves them alone.
    auto run = [](bool clobber) {
        Integrator in(2, 1, 1e-8, 1e-10);
        useOscillator(in);
        // A pointer to the local integrator is stored in a callback that the integrator itself
        // owns. That holds as long as the object is not copied or moved while the callback is in
        // use.
        Integrator* self = &in;
        in.roots = [self, clobber](double, const double* y, double* g) {
            // The value is taken before the overwrite, so the function gives the right result even
            // if y points into the arrays that are spoiled next.
            g[0] = y[0] - 0.3;
            if (clobber) {
                for (double& v : self->y) v = 1e30;
                for (double& v : self->yp) v = -7.0;
            }
        };
        std::vector<double> out;
        for (double tout : {1.0, 2.0, 4.0, 7.0}) {
            while (in.call(tout) == 4) out.push_back(in.t);
            EXPECT_EQ(in.idid, 3);
            out.insert(out.end(), in.y.begin(), in.y.end());
            out.insert(out.end(), in.yp.begin(), in.yp.end());
        }
        // The step count is compared too, so a run that took other steps is noticed even where its
        // output agrees.
        out.push_back(in.steps());
        return out;
    };
    const std::vector<double> plain = run(false), clobbered = run(true);
    // The sizes differ if one run reports more roots than the other. They are asserted first so
    // that the loop below stays inside both vectors. The values are then compared exactly, without
    // a tolerance, because any influence of the spoiled arrays counts as a failure.
    ASSERT_EQ(plain.size(), clobbered.size());
    for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(plain[i], clobbered[i]) << i;
}

// ---------------------------------------------------------------------------
// Options

TEST(DdasrtOptions, TstopIsReachedExactlyAndNeverPassed) {
    Integrator in(2, 0, 1e-6, 1e-8);
    useOscillator(in);
    double latest = 0.0;
    // The original residual is copied before it is replaced, and the wrapper calls the copy.
    // latest then holds the largest time at which the solver evaluated the equations, including
    // attempts that it threw away.
    auto base = in.residual;
    in.residual = [&latest, base](double t, const double* y, const double* yp, double* d) {
        latest = std::max(latest, t);
        return base(t, y, yp, d);
    };
    in.info[3] = 1;
    in.rwork[0] = 0.7;
    ASSERT_EQ(in.call(0.7), 2);
    EXPECT_EQ(in.t, 0.7);
    // RWORK(4) is the time the solver has reached internally. It equals TSTOP exactly, so the
    // solution at 0.7 is the end of a step and not an interpolation from beyond it.
    EXPECT_EQ(in.rwork[3], 0.7);
    EXPECT_LE(latest, 0.7);
    EXPECT_NEAR(in.y[0], std::cos(0.7), 1e-5);
    // A TOUT before TSTOP is passed and interpolated.
    in.rwork[0] = 2.0;
    ASSERT_EQ(in.call(1.3), 3);
    EXPECT_EQ(in.t, 1.3);
    EXPECT_LE(latest, 2.0);
    ASSERT_EQ(in.call(2.0), 2);
    EXPECT_EQ(in.t, 2.0);
    EXPECT_LE(latest, 2.0);
}

TEST(DdasrtOptions, IntermediateOutputReturnsAfterEveryStep) {
    Integrator in(2, 0, 1e-6, 1e-8);
    useOscillator(in);
    in.info[2] = 1;
    int returns = 0;
    double previous = 0.0;
    // Each return with 1 stands for exactly one step, so the step counter must match the number of
    // returns. The step that passes 3.0 ends the loop with 3 and the solution interpolated at
    // TOUT.
    while (in.call(3.0) == 1) {
        ++returns;
        EXPECT_GT(in.t, previous);
        EXPECT_EQ(in.t, in.rwork[3]);  // T is TN
        EXPECT_EQ(in.steps(), returns);
        EXPECT_NEAR(in.y[0], std::cos(in.t), 1e-5);
        previous = in.t;
    }
    EXPECT_EQ(in.idid, 3);
    EXPECT_EQ(in.t, 3.0);
    EXPECT_GT(returns, 10);
}

TEST(DdasrtOptions, StepSizeControls) {
    {
        SCOPED_TRACE("HMAX");
        Integrator in(2, 0, 1e-6, 1e-8);
        useOscillator(in);
        in.info[2] = 1;
        in.info[6] = 1;
        in.rwork[1] = 0.05;
        while (in.call(2.0) == 1) EXPECT_LE(std::fabs(in.rwork[6]), 0.05);
        EXPECT_EQ(in.idid, 3);
        // Steps of at most 0.05 need at least 2.0 / 0.05 = 40 of them to reach TOUT.
        EXPECT_GE(in.steps(), 40);
    }
    {
        SCOPED_TRACE("H0");
        Integrator in(2, 0, 1e-6, 1e-8);
        useOscillator(in);
        in.info[2] = 1;
        in.info[7] = 1;
        // The first step must be taken with exactly this size. The run starts at t = 0, so the
        // time after it is the same number without rounding, and both can be compared exactly.
        in.rwork[2] = 1.25e-4;
        ASSERT_EQ(in.call(2.0), 1);
        EXPECT_EQ(in.rwork[6], 1.25e-4);
        EXPECT_EQ(in.t, 1.25e-4);
    }
    {
        SCOPED_TRACE("MAXORD");
        Integrator in(2, 0, 1e-8, 1e-10);
        useOscillator(in);
        in.info[2] = 1;
        in.info[8] = 1;
        // IWORK(3) is the highest order allowed. The work array is cut to match, here to 50 + 6 *
        // 2 + 4 = 66 reals instead of 72, so storage used for higher orders would run past its
        // end.
        in.iwork[2] = 2;
        in.resizeWork(requiredRealWork(2, 0, 2));
        while (in.call(5.0) == 1) EXPECT_LE(in.iwork[7], 2);
        EXPECT_EQ(in.idid, 3);
        // Shows that the limit was really reached, since a run that stayed at order 1 would also
        // pass the loop above.
        EXPECT_EQ(in.iwork[7], 2);
    }
}

TEST(DdasrtOptions, BandedMatrixGivesTheDenseSolution) {
    // Heat equation on 30 cells, tridiagonal: y_i' = 100 (y_{i-1} - 2 y_i + y_{i+1}).
    static constexpr int n = 30;
    auto heat = [](double, const double* y, const double* yp, double* d) {
        // The cells outside both ends count as zero, which keeps the matrix tridiagonal in the
        // first and last row too.
        for (int i = 0; i < n; ++i) {
            const double left = i > 0 ? y[i - 1] : 0.0, right = i < n - 1 ? y[i + 1] : 0.0;
            d[i] = 100.0 * (left - 2.0 * y[i] + right) - yp[i];
        }
        return 0;
    };
    auto solve = [&](bool band, bool userJac) {
        Integrator in(n, 0, 1e-7, 1e-9);
        // A smooth sine with 1 added on each third cell. The jagged part decays quickly and makes
        // the start demanding.
        for (int i = 0; i < n; ++i) in.y[i] = std::sin(kPi * (i + 1) / (n + 1)) + (i % 3 == 0);
        std::vector<double> zero(n, 0.0);
        // With y' given as zero, the residual is the right-hand side itself, so this call writes
        // consistent derivatives straight into yp.
        heat(0.0, in.y.data(), zero.data(), in.yp.data());
        in.residual = heat;
        if (band) {
            // INFO(6) = 1 selects band storage, with one diagonal below (IWORK(1)) and one above
            // (IWORK(2)). The work array shrinks to 50 + 270 + 120 + 22 = 462 reals, against 1220
            // for the dense matrix.
            in.info[5] = 1;
            in.iwork[0] = 1;
            in.iwork[1] = 1;
            in.resizeWork(requiredRealWork(n, 0, 5, 1, 1));
        }
        if (userJac) {
            in.info[4] = 1;
            in.jacobian = [band](double, double*, double*, double* pd, double cj, double*) {
                for (int j = 0; j < n; ++j) {
                    // Only the rows next to the diagonal are visited, since band storage has no
                    // place for others. In column 4 the rows 3, 4 and 5 go to positions 1, 2 and 3
                    // of the column, that is to pd[17], pd[18] and pd[19]. Position 0 is left free
                    // for the fill-in of pivoting.
                    for (int i = std::max(0, j - 1); i <= std::min(n - 1, j + 1); ++i) {
                        const double v = (i == j) ? -200.0 - cj : 100.0;
                        if (band)
                            pd[(i - j + 2) + j * 4] =
                                v;  // pd(i - j + ML + MU + 1, j), leading dimension 4
                        else
                            pd[i + j * n] = v;
                    }
                }
            };
        }
        EXPECT_EQ(in.callThrough(0.05), 3);
        return in.y;
    };
    // The dense matrix from differences is the reference for both banded runs, so the test
    // compares the two storage forms with each other and not with an exact solution.
    const std::vector<double> dense = solve(false, false);
    for (bool userJac : {false, true}) {
        SCOPED_TRACE(userJac ? "user banded Jacobian" : "difference banded Jacobian");
        const std::vector<double> banded = solve(true, userJac);
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(banded[i], dense[i], 1e-6 * (1 + std::fabs(dense[i])));
    }
}

TEST(DdasrtOptions, SemiExplicitDaeWithConsistentAndComputedDerivatives) {
    // y0' = -y0 + y1, 0 = y1 - cos t; y0(0) = 1 gives
    // y0 = (cos t + sin t)/2 + e^-t / 2.
    auto exact = [](double t) { return 0.5 * (std::cos(t) + std::sin(t)) + 0.5 * std::exp(-t); };
    for (bool computeDerivatives : {false, true}) {
        SCOPED_TRACE(computeDerivatives ? "INFO(11) = 1" : "consistent start");
        Integrator in(2, 0, 1e-7, 1e-9);
        in.y = {1.0, 1.0};
        // At the start both derivatives are 0: -1 + 1 for y0 and -sin 0 for y1. The other run is
        // given wrong values on purpose, which INFO(11) = 1 tells the solver to replace before the
        // first step.
        in.yp = computeDerivatives ? std::vector<double>{5.0, -3.0} : std::vector<double>{0.0, 0.0};
        in.info[10] = computeDerivatives ? 1 : 0;
        in.residual = [](double t, const double* y, const double* yp, double* d) {
            d[0] = -y[0] + y[1] - yp[0];
            d[1] = y[1] - std::cos(t);
            return 0;
        };
        for (double tout : {0.5, 1.0, 3.0}) {
            ASSERT_EQ(in.callThrough(tout), 3);
            EXPECT_NEAR(in.y[0], exact(tout), 1e-6);
            EXPECT_NEAR(in.y[1], std::cos(tout), 1e-6);
            // The expected derivative follows from the first equation, y0' = -y0 + cos t. It has a
            // wider bound than the solution.
            EXPECT_NEAR(in.yp[0], -exact(tout) + std::cos(tout), 1e-4);
        }
    }
}

TEST(DdasrtOptions, NonNegativityKeepsAVanishingSpeciesAtOrAboveZero) {
    // A + B -> C with B in excess: A decays to zero, and at a loose tolerance
    // the integration overshoots below zero unless the constraint is on.
    auto lowest = [](bool nonneg) {
        Integrator in(2, 0, 1e-3, 1e-3);
        in.y = {1.0, 1.1};
        in.yp = {-1.1e3, -1.1e3};
        // A return after each step is needed to see a dip below zero; looking only at TOUT would
        // miss one that has died out by then.
        in.info[2] = 1;
        in.info[9] = nonneg ? 1 : 0;
        in.residual = [](double, const double* y, const double* yp, double* d) {
            d[0] = -1e3 * y[0] * y[1] - yp[0];
            d[1] = -1e3 * y[0] * y[1] - yp[1];
            return 0;
        };
        double low = 1.0;
        while (in.call(100.0) == 1) low = std::min(low, in.y[0]);
        EXPECT_EQ(in.idid, 3);
        // Both species are used up at the same rate, so y1 - y0 stays at 0.1, which is what
        // remains of B once A is gone.
        EXPECT_NEAR(in.y[1], 0.1, 1e-3);
        return low;
    };
    // The run without the constraint must really go below zero. Otherwise the second expectation
    // would pass without the option having done anything.
    EXPECT_LT(lowest(false), 0.0);
    EXPECT_GE(lowest(true), 0.0);
}

// ---------------------------------------------------------------------------
// The user Jacobian sees the difference increments and the residual in RPAR

TEST(DdasrtJacobian, RparHoldsIncrementsAndResidualAndPdIsZeroed) {
    const stiff::Problem p = stiff::all()[0];
    const int n = p.n;
    int calls = 0;
    Integrator in(n, 0, 1e-6, p.atol);
    useProblem(in, p, false);
    // useProblem was told not to install a matrix, so the option has to be set here together with
    // the callback.
    in.info[4] = 1;
    in.jacobian = [&](double t, double* y, double* yp, double* pd, double cj, double* rpar) {
        ++calls;
        // Entries that a callback leaves alone must count as zero. A failed ASSERT leaves only
        // this lambda, not the test, so the integration goes on after it.
        for (int i = 0; i < n * n; ++i) ASSERT_EQ(pd[i], 0.0);
        std::vector<double> f(n), g(n);
        p.rhs(t, y, f.data());
        // rpar holds the n increments first and then the n components of the residual at the
        // current point, here f - y'.
        for (int i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(rpar[n + i], f[i] - yp[i]) << i;
        const double squr = std::sqrt(std::numeric_limits<double>::epsilon());
        for (int j = 0; j < n; ++j) {
            const double del = rpar[j];
            ASSERT_NE(del, 0.0);
            EXPECT_EQ((y[j] + del) - y[j], del);  // representable increment
            // The increment has been rounded to a representable one, so it may lie slightly below
            // the nominal size; the factor allows for that.
            EXPECT_GE(std::fabs(del), squr * std::fabs(y[j]) * (1 - 1e-7));
            EXPECT_GE(std::fabs(del), squr * p.atol * (1 - 1e-7));  // at least the weight's share
            // Forward differences with these increments build the matrix.
            const double save = y[j];
            // The saved value is put back afterwards instead of subtracting del, so y leaves the
            // callback bit for bit as it came.
            y[j] += del;
            p.rhs(t, y, g.data());
            y[j] = save;
            // y' is the same in both evaluations and cancels, so differences of f are enough. Its
            // own contribution, -cj, is added on the diagonal afterwards.
            for (int i = 0; i < n; ++i) pd[i + j * n] = (g[i] - f[i]) / del;
            pd[j + j * n] -= cj;
        }
    };
    std::vector<double> ref = stiff::referenceSolution(p);
    std::vector<double> sol;
    for (double tout : p.outputTimes) {
        ASSERT_EQ(in.callThrough(tout), 3);
        sol.insert(sol.end(), in.y.begin(), in.y.end());
    }
    EXPECT_GT(calls, 5);
    // The solver's own count of matrix evaluations must agree with the calls seen here.
    EXPECT_EQ(calls, in.iwork[12]);
    EXPECT_LE(stiff::worstScaledError(p, sol, ref, 1e-6, p.atol), 1.0);
}

// ---------------------------------------------------------------------------
// Statuses

TEST(DdasrtStatus, IllegalInputIsRefused) {
    struct Case {
        const char* what;
        void (*spoil)(Integrator&);
    };
    const std::vector<Case> cases = {
        {"INFO entry not 0 or 1", [](Integrator& in) { in.info[2] = 2; }},
        {"NEQ zero", [](Integrator& in) { in.n = 0; }},
        {"RWORK too short", [](Integrator& in) { in.rwork.pop_back(); }},
        {"IWORK too short", [](Integrator& in) { in.iwork.pop_back(); }},
        {"TOUT equal to T", [](Integrator& in) { in.t = 1.0; }},
        {"negative RTOL", [](Integrator& in) { in.rtol[0] = -1e-6; }},
        {"all tolerances zero", [](Integrator& in) { in.rtol[0] = in.atol[0] = 0.0; }},
        {"HMAX not positive",
         [](Integrator& in) {
             in.info[6] = 1;
             in.rwork[1] = 0.0;
         }},
        {"H0 zero",
         [](Integrator& in) {
             in.info[7] = 1;
             in.rwork[2] = 0.0;
         }},
        {"H0 pointing away from TOUT",
         [](Integrator& in) {
             in.info[7] = 1;
             in.rwork[2] = -0.1;
         }},
        {"MAXORD 6",
         [](Integrator& in) {
             in.info[8] = 1;
             in.iwork[2] = 6;
         }},
        {"TSTOP before TOUT",
         [](Integrator& in) {
             in.info[3] = 1;
             in.rwork[0] = 0.5;
         }},
        {"band widths out of range",
         [](Integrator& in) {
             in.info[5] = 1;
             // A band width may be at most NEQ - 1, which is 1 for two equations.
             in.iwork[0] = 2;
             in.iwork[1] = 0;
         }},
        {"continuation of nothing", [](Integrator& in) { in.info[0] = 1; }},
        {"user Jacobian missing", [](Integrator& in) { in.info[4] = 1; }},
    };
    // Each case spoils a fresh integrator that is otherwise valid, so the refusal can only come
    // from the one change. The change has to follow useOscillator, which sets t, y, yp and the
    // residual again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Integrator in(2, 0, 1e-6, 1e-8);
        useOscillator(in);
        c.spoil(in);
        EXPECT_EQ(in.call(1.0), -33);
    }
}

TEST(DdasrtStatus, TooMuchWorkAfter500StepsThenContinues) {
    Integrator in(2, 0, 1e-6, 1e-8);
    useOscillator(in);
    in.info[6] = 1;
    // With steps of at most 1e-3, reaching t = 1 takes at least 1000 of them, and the smaller
    // steps at the start add some more. Two calls of 500 steps therefore fall just short and the
    // third arrives.
    in.rwork[1] = 1e-3;
    ASSERT_EQ(in.call(1.0), -1);
    EXPECT_EQ(in.steps(), 500);
    EXPECT_EQ(in.t, in.rwork[3]);
    EXPECT_NEAR(in.y[0], std::cos(in.t), 1e-6);
    in.info[0] = 1;
    ASSERT_EQ(in.call(1.0), -1);
    // The counter runs on over continuation calls and is not reset by them.
    EXPECT_EQ(in.steps(), 1000);
    ASSERT_EQ(in.call(1.0), 3);
    EXPECT_NEAR(in.y[0], std::cos(1.0), 1e-6);
}

TEST(DdasrtStatus, ToleranceProblems) {
    {
        SCOPED_TRACE("zero weight");
        Integrator in(2, 0, 0.0, 0.0);
        // INFO(2) = 1 makes ddasrt_ read one tolerance for each component, so both vectors must
        // have NEQ elements instead of the single one from the constructor.
        in.rtol.assign(2, 1e-6);
        in.atol.assign(2, 1e-8);
        in.info[1] = 1;
        useOscillator(in);
        // The weight of a component is rtol * |y| + atol, which is 0 here. The error cannot be
        // scaled by it, so the call stops before any step.
        in.rtol[1] = in.atol[1] = 0.0;  // y1 starts at 0
        EXPECT_EQ(in.call(1.0), -3);
        EXPECT_EQ(in.t, 0.0);
        // With a usable ATOL a continuation call starts the problem after all.
        in.atol[1] = 1e-8;
        in.info[0] = 1;
        EXPECT_EQ(in.callThrough(1.0), 3);
        EXPECT_NEAR(in.y[0], std::cos(1.0), 1e-6);
    }
    {
        SCOPED_TRACE("too stringent");
        // The error weight of y0 = 1 is about rtol, and y1 = 0 adds nothing, so the root mean
        // square of y over its weights is 1 / (rtol * sqrt 2). Multiplied by 100 eps this must not
        // exceed 1, which gives the bound below, about 1.6e-14.
        Integrator in(2, 0, 1e-20, 1e-30);
        useOscillator(in);
        ASSERT_EQ(in.call(1.0), -2);
        EXPECT_GT(in.rtol[0], 1e-20);  // raised for continuing
        // Raised to the precision limit of the machine: a continuation steps on
        // (and stops again as the growing second component tightens the limit).
        EXPECT_GE(in.rtol[0], 100.0 * std::numeric_limits<double>::epsilon() / std::sqrt(2.0));
        in.info[0] = 1;
        in.call(1.0);
        EXPECT_GT(in.t, 0.0);
        EXPECT_GT(in.steps(), 0);
    }
}

TEST(DdasrtStatus, FailuresOfTheModelAndTheMatrix) {
    struct Case {
        const char* what;
        int expected;
        void (*setup)(Integrator&);
    };
    const std::vector<Case> cases = {
        {"singular iteration matrix", -8,
         [](Integrator& in) {
             in.info[4] = 1;
             // The matrix arrives zeroed and is left that way, so it is singular at each attempt.
             in.jacobian = [](double, double*, double*, double*, double, double*) {};
         }},
        {"IRES = -2 stops", -11,
         [](Integrator& in) {
             // Copied before in.residual is replaced; a wrapper that called in.residual itself
             // would call itself without end.
             auto base = in.residual;
             in.residual = [base](double t, const double* y, const double* yp, double* d) {
                 base(t, y, yp, d);
                 return t > 0.5 ? -2 : 0;
             };
         }},
        {"IRES = -1 every time", -10,
         [](Integrator& in) {
             // -1 asks the solver to try again with a smaller step. As no step size helps, it
             // gives up at the start with its own status.
             in.residual = [](double, const double*, const double*, double*) { return -1; };
         }},
        {"residual NaN beyond t = 0.5", -7,
         [](Integrator& in) {
             auto base = in.residual;
             in.residual = [base](double t, const double* y, const double* yp, double* d) {
                 base(t, y, yp, d);
                 if (t > 0.5) d[0] = std::numeric_limits<double>::quiet_NaN();
                 return 0;
             };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Integrator in(2, 0, 1e-6, 1e-8);
        useOscillator(in);
        // Has to follow useOscillator, because two of the cases wrap the residual that it
        // installs.
        c.setup(in);
        ASSERT_EQ(in.call(1.0), c.expected);
        // No step beyond 0.5 can succeed in the cases that fail there, and the other two never
        // leave t = 0.
        EXPECT_LE(in.t, 0.5 + 1e-12);
        EXPECT_EQ(in.t, in.rwork[3]);
        // The returned solution is that of the last point reached.
        EXPECT_NEAR(in.y[0], std::cos(in.t), 1e-5);
        // A failed problem cannot simply be continued.
        in.info[0] = 1;
        // Unlike after -1 or -2, setting INFO(1) to 1 is refused here as illegal input.
        EXPECT_EQ(in.call(1.0), -33);
    }
}

TEST(DdasrtStatus, NamedStatusesAreThePublishedCodes) {
    // The codes are written out as numbers, so a changed constant in the header fails here instead
    // of silently changing both sides. Each name is looked up from the number, not from the
    // constant.
    const struct {
        int constant;
        int published;
        const char* name;
    } statuses[] = {
        {DDASRT_STEP_TAKEN, 1, "DDASRT_STEP_TAKEN"},
        {DDASRT_TSTOP_REACHED, 2, "DDASRT_TSTOP_REACHED"},
        {DDASRT_TOUT_REACHED, 3, "DDASRT_TOUT_REACHED"},
        {DDASRT_ROOT_FOUND, 4, "DDASRT_ROOT_FOUND"},
        {DDASRT_TOO_MUCH_WORK, -1, "DDASRT_TOO_MUCH_WORK"},
        {DDASRT_TOLERANCES_TOO_SMALL, -2, "DDASRT_TOLERANCES_TOO_SMALL"},
        {DDASRT_ZERO_ERROR_WEIGHT, -3, "DDASRT_ZERO_ERROR_WEIGHT"},
        {DDASRT_ERROR_TEST_FAILURES, -6, "DDASRT_ERROR_TEST_FAILURES"},
        {DDASRT_CORRECTOR_FAILURES, -7, "DDASRT_CORRECTOR_FAILURES"},
        {DDASRT_SINGULAR_MATRIX, -8, "DDASRT_SINGULAR_MATRIX"},
        {DDASRT_CORRECTOR_AFTER_ERROR_TEST, -9, "DDASRT_CORRECTOR_AFTER_ERROR_TEST"},
        {DDASRT_RESIDUAL_ILLEGAL, -10, "DDASRT_RESIDUAL_ILLEGAL"},
        {DDASRT_RESIDUAL_STOP, -11, "DDASRT_RESIDUAL_STOP"},
        {DDASRT_INITIAL_YPRIME_FAILED, -12, "DDASRT_INITIAL_YPRIME_FAILED"},
        {DDASRT_ILLEGAL_INPUT, -33, "DDASRT_ILLEGAL_INPUT"},
    };
    for (const auto& s : statuses) {
        EXPECT_EQ(s.constant, s.published) << s.name;
        EXPECT_STREQ(ddasrt_status_name(s.published), s.name);
    }
    EXPECT_STREQ(ddasrt_status_name(0), "unknown");
    // The slots the wrapper sets and reads, as C indices.
    EXPECT_EQ(DDASRT_INFO_TSTOP, 4 - 1);
    // The left number is the one-based position in the Fortran array, so INFO(11) is info[10].
    EXPECT_EQ(DDASRT_INFO_COMPUTE_YPRIME, 11 - 1);
    EXPECT_EQ(DDASRT_RWORK_LAST_STEP, 7 - 1);
    EXPECT_EQ(DDASRT_IWORK_STEPS, 11 - 1);
}

TEST(DdasrtStatus, ASingularMatrixIsRetriedThreeTimesOnOneStep) {
    Integrator in(2, 0, 1e-6, 1e-8);
    useOscillator(in);
    in.info[4] = 1;
    int calls = 0;
    // Writes nothing, so the zeroed matrix is singular each time, and counts how often the solver
    // asks for it.
    in.jacobian = [&calls](double, double*, double*, double*, double, double*) { ++calls; };
    ASSERT_EQ(in.call(1.0), -8);
    // The first step with a quarter of the step size each time, then it gives up.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(in.t, 0.0);
}

TEST(DdasrtStatus, ABlowUpEndsWithErrorTestFailuresInsteadOfStalling) {
    // y' = y^2 from 1 blows up at t = 1; once the steps shrink to the roundoff
    // of t they must not be taken without moving the time.
    Integrator in(1, 0, 1e-6, 1e-6);
    in.y = {1.0};
    in.yp = {1.0};
    in.residual = [](double, const double* y, const double* yp, double* d) {
        d[0] = y[0] * y[0] - yp[0];
        return 0;
    };
    double previous = 0.0;
    int calls = 0;
    // Only returns with -1 are counted, each worth 500 steps. At the twentieth the loop ends with
    // idid still -1, so a solver that stalls fails the check below instead of hanging the test.
    while (in.call(2.0) == -1 && ++calls < 20) {
        EXPECT_GT(in.t, previous);
        previous = in.t;
        in.info[0] = 1;
    }
    EXPECT_EQ(in.idid, -6);
    // The exact solution is 1 / (1 - t), so at t = 0.99 it is only 100. The solver has to follow
    // it further than that but may not step across the pole.
    EXPECT_GT(in.t, 0.99);
    EXPECT_LT(in.t, 1.0);
}
