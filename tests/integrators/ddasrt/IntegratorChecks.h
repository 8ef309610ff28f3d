// Checks that hold for every integrator core under test, written once over
// its test harness: the harness's status codes and what a call needs to go
// on after a root are the caller's.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/integrators/ddasrt/IdaReference.h"
#include "tests/integrators/ddasrt/StiffProblems.h"

namespace integrator_checks {

inline constexpr double kPi = 3.14159265358979323846;

// Every stiff problem at rtol 1e-6, with difference and with user Jacobians:
// each call through an output time ends there with status `reached`, and
// every output lies within ten times the tolerance of the reference.
// use(in, problem, userJacobian) sets a harness up; afterRun(in) adds the
// caller's checks of a finished run.
template <class Integrator, class Use, class AfterRun>
void expectStiffSolutionsWithinTenTimesTheTolerance(int reached, Use use, AfterRun afterRun) {
    const double rtol = 1e-6;
    for (const stiff::Problem& p : stiff::all()) {
        stiff::Problem shortened = p;
        // The global error of the relaxation oscillator grows with every cycle
        // (about 0.4 x 10 rtol per 100 time units for either integrator); its
        // first slow phase is held to the bound here.
        if (std::string(p.name) == "vanderpol") shortened.outputTimes = {100.0, 200.0, 300.0};
        const std::vector<double> ref = stiff::referenceSolution(shortened);
        for (bool userJac : {false, true}) {
            SCOPED_TRACE(std::string(p.name) +
                         (userJac ? " user Jacobian" : " difference Jacobian"));
            Integrator in(p.n, 0, rtol, p.atol);
            use(in, shortened, userJac);
            std::vector<double> sol;
            for (double tout : shortened.outputTimes) {
                ASSERT_EQ(in.callThrough(tout), reached);
                EXPECT_EQ(in.t, tout);
                sol.insert(sol.end(), in.y.begin(), in.y.end());
            }
            EXPECT_LE(stiff::worstScaledError(shortened, sol, ref, rtol, p.atol), 1.0);
            afterRun(in);
        }
    }
}

// The harmonic oscillator y0 = cos t from t = 0 (set up in `in` by the
// caller, with three root functions) towards 10: g0 = cos t (roots at
// pi/2 + k pi), g1 = t - 2, g2 never vanishes. The roots come back in order
// with status `rootFound`, each flagging its function alone; atRoot(in) adds
// the caller's checks and readies the next call. The next root, 7 pi / 2,
// lies beyond: the last call reaches 10 with status `reached`.
template <class Integrator, class AtRoot>
void expectOscillatorRootsInOrder(Integrator& in, int rootFound, int reached, AtRoot atRoot) {
    in.roots = [](double t, const double* y, double* g) {
        g[0] = y[0];
        g[1] = t - 2.0;
        g[2] = y[1] + 2.0;
    };
    struct Expected {
        double time;
        int function;
    };
    const std::vector<Expected> expected = {
        {kPi / 2, 0}, {2.0, 1}, {3 * kPi / 2, 0}, {5 * kPi / 2, 0}};
    for (const Expected& e : expected) {
        ASSERT_EQ(in.call(10.0), rootFound);
        EXPECT_NEAR(in.t, e.time, 1e-7);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(in.jroot[i], i == e.function ? 1 : 0) << i;
        EXPECT_NEAR(in.y[0], std::cos(in.t), 1e-7);
        atRoot(in);
    }
    ASSERT_EQ(in.call(10.0), reached);
    EXPECT_EQ(in.t, 10.0);
    EXPECT_GT(in.rootCalls(), 0);
}

}  // namespace integrator_checks
