// Forward sensitivities with CVODES on the linear sensitivity test model
// (der(x) = -a x + b, der(y) = x - y, x(0) = x0): dx/dp and dy/dp against
// their analytic values for a, for b whose value is 0, and for x0; the
// parameters the run goes on with; the banded analytic Jacobian; the other
// integrators with sensitivity parameters; and the program with its settings
// file writing the sensitivities into the result file.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/integrators/LoopRunSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ResultReader.h"

// Calls of the model's analytic Jacobian.
extern int sensitivityJacobianCalls;

namespace {

enum { A, B, X0, C };
constexpr double a = 2.0, x0 = 1.5;

// The analytic values at b = 0, a = 2: rows x and y, columns a, b, x0.
struct Sensitivities {
    double x[3];
    double y[3];
};
Sensitivities exactSensitivities(double t) {
    const double e1 = std::exp(-t), e2 = std::exp(-a * t);
    Sensitivities s;
    s.x[0] = -t * x0 * e2;
    s.x[1] = (1.0 - e2) / a;
    s.x[2] = e2;
    s.y[0] = x0 * ((t + 1.0) * e2 - e1);
    s.y[1] = 0.5 - e1 + 0.5 * e2;
    s.y[2] = e1 - e2;
    return s;
}

// The integrator of the method, checking after every step that the model
// goes on with its own parameters and recording the sensitivities at the
// output points.
class RecordingSolver : public ForwardingSolver {
public:
    using ForwardingSolver::ForwardingSolver;
    void start() override {
        inner.start();
        checkParameters("start");
        record();
    }
    int step(double tout, int mode, double tstop) override {
        if (!restartAt.empty() && sim->time >= restartAt.front()) {
            restartAt.erase(restartAt.begin());
            mode = SOLVER_MODE_RESTART;
            ++restarts;
        }
        const int r = inner.step(tout, mode, tstop);
        checkParameters("step");
        if (r == SOLVER_STEP_REACHED_TOUT) record();
        return r;
    }
    void checkParameters(const char* where) {
        EXPECT_EQ(sim->parameters[A], 2.0) << where << " at " << sim->time;
        EXPECT_EQ(sim->parameters[B], 0.0) << where << " at " << sim->time;
        EXPECT_EQ(sim->parameters[X0], 1.5) << where << " at " << sim->time;
    }
    void record() {
        if (sim->stateSensitivities == nullptr) return;
        times.push_back(sim->time);
        Sensitivities s;
        for (int k = 0; k < 3; ++k) {
            s.x[k] = sim->stateSensitivities[k][0];
            s.y[k] = sim->stateSensitivities[k][1];
        }
        values.push_back(s);
    }

    std::vector<double> times;
    std::vector<Sensitivities> values;
    std::vector<double> restartAt;  // the next calls from these times restart
    int restarts = 0;
};

class SensitivityTest : public LoopRunTest {
protected:
    void SetUp() override {
        LoopRunTest::SetUp();
        // As the settings file's saFlag attributes do.
        for (int p : {A, B, X0}) sim->parameterFlags[p] = 1;
        sim->nSensitivityParameters = 3;
    }
    int method() const override { return INTEGRATION_METHOD_CVODES; }
    int run(RecordingSolver& solver) { return runTo(solver, 2.0, 20, 1e-8); }
};

TEST_F(SensitivityTest, CvodesSensitivitiesFollowTheAnalyticValues) {
    setVerbosity(LOG_VERBOSE, LOG_GENERAL);
    RecordingSolver solver(sim, &settings);
    ASSERT_EQ(run(solver), 0) << log;
    EXPECT_TRUE(logged("Setting up sensitivity analysis for 3 parameters."));
    ASSERT_GE(solver.times.size(), 21u);
    // The first record is the start: the initial sensitivities from the
    // perturbed initialisation, also for b, whose value is 0.
    EXPECT_EQ(solver.times.front(), 0.0);
    const char* const names[] = {"a", "b", "x0"};
    for (size_t i = 0; i < solver.times.size(); ++i) {
        const double t = solver.times[i];
        const Sensitivities exact = exactSensitivities(t);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(solver.values[i].x[k], exact.x[k], 1e-5)
                << "dx/d" << names[k] << " at " << t;
            EXPECT_NEAR(solver.values[i].y[k], exact.y[k], 1e-5)
                << "dy/d" << names[k] << " at " << t;
        }
    }
    // The states themselves follow the unperturbed solution.
    EXPECT_NEAR(sim->states[0], x0 * std::exp(-a * 2.0), 1e-7);
    EXPECT_NEAR(sim->states[1], x0 * (std::exp(-2.0) - std::exp(-a * 2.0)), 1e-7);
}

TEST_F(SensitivityTest, CvodesUsesTheModelsBandedJacobian) {
    RecordingSolver solver(sim, &settings);
    ASSERT_EQ(run(solver), 0) << log;
    EXPECT_TRUE(logged("CVODES configured to use analytic ODE Jacobian."));
    EXPECT_GT(sensitivityJacobianCalls, 0);
    EXPECT_EQ(sim->jacobianLowerBandwidth, 1);
    EXPECT_EQ(sim->jacobianUpperBandwidth, 0);
}

TEST_F(SensitivityTest, TheOtherIntegratorsRunWithoutSensitivities) {
    struct Case {
        int method;
        bool warns;
    } cases[] = {{INTEGRATION_METHOD_DASSL, true}, {INTEGRATION_METHOD_LSODAR, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(integrationMethodName(c.method));
        log.clear();
        sim->nSensitivityParameters = 3;
        settings.method = c.method;
        RecordingSolver solver(sim, &settings);
        ASSERT_EQ(run(solver), 0) << log;
        EXPECT_EQ(logged("DASSL does not support sensitivity analysis, disabling sensitivity "
                         "analysis for 3 parameters."),
                  c.warns);
        EXPECT_EQ(sim->stateSensitivities, nullptr);
        EXPECT_NEAR(sim->states[0], x0 * std::exp(-a * 2.0), 1e-7);
    }
}

TEST_F(SensitivityTest, RestartsGoOnFromTheSensitivitiesAndWarnOnceAfterTheStart) {
    // Restarts as after events that leave the states alone: at the start
    // time (no warning), then twice later (one warning).
    RecordingSolver solver(sim, &settings);
    solver.restartAt = {0.0, 0.5, 1.2};
    ASSERT_EQ(run(solver), 0) << log;
    EXPECT_EQ(solver.restarts, 3);
    const std::string warning =
        "An event occurred while performing sensitivity analysis. This may produce incorrect "
        "results depending on your model. Further similar warnings will not be displayed.";
    const size_t first = log.find(warning);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(warning, first + 1), std::string::npos);
    const Sensitivities exact = exactSensitivities(2.0);
    const Sensitivities& last = solver.values.back();
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(last.x[k], exact.x[k], 1e-5) << k;
        EXPECT_NEAR(last.y[k], exact.y[k], 1e-5) << k;
    }
}

TEST(SensitivityProgram, TheResultFileHoldsTheSensitivities) {
    // The program with its settings file: CVODES with three sensitivity
    // parameters, one of them 0.
    char pattern[] = "/tmp/gridsim-sensitivity-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string result = dir + "/s.mat";
    ChildOptions options;
    options.workingDirectory = std::string(GRIDSIM_BINARY_DIR) + "/tests/models/sensitivity";
    options.timeLimitSeconds = 60;
    const ChildRun run =
        runChild(options.workingDirectory + "/sensitivity", {"-r", result}, options);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const auto r =
        readTrajectories(result, {"Time", "x.sens(a)", "x.sens(b)", "x.sens(x0)", "y.sens(b)"});
    std::system(("rm -rf '" + dir + "'").c_str());
    ASSERT_FALSE(r.at("Time").empty());
    const double t = r.at("Time").back();
    EXPECT_DOUBLE_EQ(t, 2.0);
    const Sensitivities exact = exactSensitivities(t);
    ASSERT_FALSE(r.at("y.sens(b)").empty());
    EXPECT_NEAR(r.at("x.sens(a)").back(), exact.x[0], 1e-5);
    EXPECT_NEAR(r.at("x.sens(b)").back(), exact.x[1], 1e-5);
    EXPECT_NEAR(r.at("x.sens(x0)").back(), exact.x[2], 1e-5);
    EXPECT_NEAR(r.at("y.sens(b)").back(), exact.y[1], 1e-5);
}

}  // namespace
