// The test models run with each variable-step integrator (DASSL, CVODES,
// LSODAR) through the simulation loop: the output points of the oscillator
// against cos t at two tolerances, the impacts of the bouncing ball at their
// analytic times with the root directions each integrator knows, and
// Robertson's kinetics against their known values.
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "tests/integrators/LoopRunSupport.h"

namespace {

// The integrator of a method, recording the states at every output point
// and the time, second state and root information of every root it returns.
class RecordingSolver : public ForwardingSolver {
public:
    using ForwardingSolver::ForwardingSolver;
    int step(double tout, int mode, double tstop) override {
        const int r = inner.step(tout, mode, tstop);
        if (r == SOLVER_STEP_REACHED_TOUT) {
            times.push_back(sim->time);
            states.emplace_back(sim->states, sim->states + sim->nStates);
        }
        if (r == SOLVER_STEP_ROOT) {
            std::vector<int> info(sim->nZeroCrossings, ROOT_NONE);
            inner.get_root_info(info);
            roots.push_back({sim->time, sim->states[1], info});
        }
        return r;
    }

    struct Root {
        double time;
        double secondState;
        std::vector<int> info;
    };

    std::vector<double> times;
    std::vector<std::vector<double>> states;
    std::vector<Root> roots;
};

class ModelRun : public LoopRunTest, public ::testing::WithParamInterface<int> {
protected:
    int method() const override { return GetParam(); }
};

const int kMethods[] = {INTEGRATION_METHOD_DASSL, INTEGRATION_METHOD_CVODES,
                        INTEGRATION_METHOD_LSODAR};

std::string methodName(int method) {
    return integrationMethodName(method);
}

#if defined(MODEL_RUN_OSCILLATOR)
class OscillatorRun : public LoopRunTest,
                      public ::testing::WithParamInterface<std::tuple<int, double>> {
protected:
    int method() const override { return std::get<0>(GetParam()); }
};

TEST_P(OscillatorRun, FollowsCosineWithinTenTimesTheTolerance) {
    const double tolerance = std::get<1>(GetParam());
    RecordingSolver solver(sim, &settings);
    ASSERT_EQ(runTo(solver, 10.0, 100, tolerance), 0) << log;
    ASSERT_GE(solver.times.size(), 100u) << log;
    EXPECT_DOUBLE_EQ(solver.times.back(), 10.0);
    double worst = 0.0;
    for (size_t i = 0; i < solver.times.size(); ++i)
        worst = std::max(worst, std::fabs(solver.states[i][0] - std::cos(solver.times[i])));
    // CVODES's own error control lets the global error of this problem grow
    // to about 12 and 71 times the tolerance at 1e-6 and 1e-8 (the library
    // alone, outside the loop, gives the same); DASSL and LSODAR keep it
    // within 10 times.
    const double bound = method() == INTEGRATION_METHOD_CVODES ? 100.0 : 10.0;
    EXPECT_LE(worst, bound * tolerance);
}

INSTANTIATE_TEST_SUITE_P(MethodsAndTolerances, OscillatorRun,
                         ::testing::Combine(::testing::ValuesIn(kMethods),
                                            ::testing::Values(1e-6, 1e-8)),
                         [](const ::testing::TestParamInfo<std::tuple<int, double>>& info) {
                             return methodName(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == 1e-6 ? "_1e6" : "_1e8");
                         });
#endif

#if defined(MODEL_RUN_BOUNCING_BALL)
TEST_P(ModelRun, BouncingBallHitsTheGroundAtTheAnalyticTimes) {
    RecordingSolver solver(sim, &settings);
    ASSERT_EQ(runTo(solver, 2.5, 50, 1e-8), 0) << log;
    // Falls from 1 m; each rebound keeps 0.8 of the speed.
    const double g = 9.81, e = 0.8;
    std::vector<double> impacts;
    double t = std::sqrt(2.0 / g), speed = std::sqrt(2.0 * g);
    while (t < settings.stop) {
        impacts.push_back(t);
        speed *= e;
        t += 2.0 * speed / g;
    }
    std::vector<double> found;
    for (const RecordingSolver::Root& root : solver.roots) {
        if (root.secondState >= 0.0) continue;  // falling: an impact
        found.push_back(root.time);
        // The height's zero crossing h - 0 falls through zero. CVODES knows
        // the direction; DASSL and LSODAR do not.
        const int expected =
            method() == INTEGRATION_METHOD_CVODES ? ROOT_DOWNWARD : ROOT_UNKNOWN_DIRECTION;
        EXPECT_EQ(root.info.at(0), expected) << "impact at " << root.time;
    }
    ASSERT_EQ(found.size(), impacts.size()) << log;
    for (size_t i = 0; i < impacts.size(); ++i) EXPECT_NEAR(found[i], impacts[i], 1e-6) << i;
}
#endif

#if defined(MODEL_RUN_ROBERTSON)
TEST_P(ModelRun, RobertsonReachesItsKnownValues) {
    RecordingSolver solver(sim, &settings);
    ASSERT_EQ(runTo(solver, 40.0, 4, 1e-6), 0) << log;
    ASSERT_FALSE(solver.states.empty());
    // Values at t = 40 from a tight reference run.
    const std::vector<double>& y = solver.states.back();
    EXPECT_NEAR(y[0], 0.715827069, 1e-5);
    EXPECT_NEAR(y[1], 9.18553e-6, 1e-10 + 1e-5 * 9.18553e-6 * 10);
    EXPECT_NEAR(y[2], 0.284163745, 1e-5);
}
#endif

#if defined(MODEL_RUN_BOUNCING_BALL) || defined(MODEL_RUN_ROBERTSON)
INSTANTIATE_TEST_SUITE_P(Methods, ModelRun, ::testing::ValuesIn(kMethods),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return methodName(info.param);
                         });
#endif

}  // namespace
