// When DASSL forms the model's Jacobian df/dx anew and when it answers a
// request for an iteration matrix from the kept one, on a small stiff problem
// that has corrector and error-test failures: the van der Pol oscillator with
// mu = 100 over one turn of its relaxation cycle, integrated in one piece and
// with a restart at every output point. Every request DDASRT makes is seen
// through a wrapper of ddasrt_ (the link's --wrap), with DDASRT's steps and
// corrector failures counted across restarts, and checked against the rule:
// df/dx is formed at the start, after a corrector failure, and once it is
// keptSteps steps old; any other request gets df/dx - cj I from the kept one.
// A formation that the model fails leaves a zero matrix and nothing kept.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/integrators/SolverInterface.h"
#include "runtime/simulation/integrators/ddasrt/DASRTSolver.h"
#include "runtime/simulation/integrators/ddasrt/ddasrt.h"
#include "tests/loop/LoopTestSupport.h"
#include "tests/support/SwitchGuard.h"

namespace {

// One request for an iteration matrix: DDASRT's steps and corrector failures
// since the first start, and whether the model's Jacobian was formed for it.
struct Request {
    long long steps = 0;
    long long failures = 0;
    bool formed = false;
    bool failed = false;  // the model threw while df/dx was formed
    // A kept df/dx answered it as df/dx - cj I, bit for bit (a failed
    // formation: the matrix is zero).
    bool keptMatrix = true;
    double time = 0.0;
};

// What the wrapper sees of the calls of one run.
struct Observed {
    const DASRTSolver* solver = nullptr;
    ddasrt_jacobian_fp jacobian = nullptr;
    const int* iwork = nullptr;
    // DDASRT's counters start from zero at every start: those of the calls
    // before the last start, and the last values of the calls since.
    long long steps = 0, failures = 0, errorTests = 0;
    long long callSteps = 0, callFailures = 0, callErrorTests = 0;
    int starts = 0;
    // The first formation from this request on fails (-1: none); the model
    // throws while `failing` is set.
    long long failFrom = -1;
    bool failing = false;
    std::vector<double> lastFormed;  // the df/dx of the last formation
    std::vector<Request> requests;

    long long totalSteps() const { return steps + callSteps; }
    long long totalFailures() const { return failures + callFailures; }
    long long totalErrorTests() const { return errorTests + callErrorTests; }
};
Observed observed;

int observedJacobian(double* t, double* y, double* yprime, double* pd, double* cj, double* rpar,
                     int* ipar) {
    const int before = scriptedModel().colouredJacobians;
    observed.failing = observed.failFrom >= 0 &&
                       static_cast<long long>(observed.requests.size()) >= observed.failFrom;
    const int result = observed.jacobian(t, y, yprime, pd, cj, rpar, ipar);
    Request r;
    r.failed = observed.failing && scriptedModel().colouredJacobians != before;
    observed.failing = false;
    if (r.failed) observed.failFrom = -1;
    r.steps = observed.steps + observed.iwork[DDASRT_IWORK_STEPS];
    r.failures = observed.failures + observed.iwork[DDASRT_IWORK_CORRECTOR_FAILURES];
    r.formed = scriptedModel().colouredJacobians != before;
    r.time = *t;
    const std::vector<double>& kept = observed.solver->callback_context().stateJacobian;
    if (r.formed && !r.failed) observed.lastFormed = kept;
    const size_t n = static_cast<size_t>(observed.solver->callback_context().sim->nStates);
    r.keptMatrix = r.failed || observed.lastFormed.size() == n * n;
    for (size_t j = 0; j < n && r.keptMatrix; ++j)
        for (size_t i = 0; i < n; ++i) {
            const double expected =
                r.failed ? 0.0 : observed.lastFormed[i + j * n] - (i == j ? *cj : 0.0);
            if (std::memcmp(&expected, &pd[i + j * n], sizeof(double)) != 0) r.keptMatrix = false;
        }
    observed.requests.push_back(r);
    return result;
}

}  // namespace

extern "C" int __real_ddasrt_(ddasrt_residual_fp, int*, double*, double*, double*, double*, int*,
                              double*, double*, int*, double*, int*, int*, int*, double*, int*,
                              ddasrt_jacobian_fp, ddasrt_root_fp, int*, int*);

extern "C" int __wrap_ddasrt_(ddasrt_residual_fp res, int* neq, double* t, double* y,
                              double* yprime, double* tout, int* info, double* rtol, double* atol,
                              int* idid, double* rwork, int* lrw, int* iwork, int* liw,
                              double* rpar, int* ipar, ddasrt_jacobian_fp jac, ddasrt_root_fp g,
                              int* ng, int* jroot) {
    if (info[DDASRT_INFO_CONTINUE] == 0) {
        observed.steps += observed.callSteps;
        observed.failures += observed.callFailures;
        observed.errorTests += observed.callErrorTests;
        observed.callSteps = observed.callFailures = observed.callErrorTests = 0;
        ++observed.starts;
    }
    observed.jacobian = jac;
    observed.iwork = iwork;
    const int result = __real_ddasrt_(res, neq, t, y, yprime, tout, info, rtol, atol, idid, rwork,
                                      lrw, iwork, liw, rpar, ipar, observedJacobian, g, ng, jroot);
    observed.callSteps = iwork[DDASRT_IWORK_STEPS];
    observed.callFailures = iwork[DDASRT_IWORK_CORRECTOR_FAILURES];
    observed.callErrorTests = iwork[DDASRT_IWORK_ERROR_TEST_FAILURES];
    return result;
}

namespace {

constexpr double kMu = 100.0;
constexpr double kStop = 100.0;

struct Integration {
    Observed observed;
    std::vector<double> points;  // x and y at every output point
};

class DasslJacobianTest : public ModelInstanceTest {
protected:
    void configure(ScriptedModel& m) override {
        m.stateNames = {"x", "y"};
        m.statesStart = {2.0, 0.0};
        m.ode = [](SimulationData* s) {
            if (observed.failing)
                throw static_cast<RecoverableSimulationException*>(
                    new DivisionByZeroSimulationException(1.0, "a", 0.0, "b"));
            const double* x = s->states;
            s->statesDerivatives[0] = x[1];
            s->statesDerivatives[1] = kMu * (1.0 - x[0] * x[0]) * x[1] - x[0];
        };
    }

    // The run from the start values to kStop with `points` output points,
    // each a restart (as after an event), under the policy.
    // The first formation from request `failFrom` on fails (-1: none).
    Integration run(int points, const DasslJacobianPolicy& policy, long long failFrom = -1) {
        const SwitchGuard<DasslJacobianPolicy> rule(dasslJacobianPolicy(), policy);
        SimulationSettings settings;
        initializeSimulationSettings(sim, &settings);
        settings.method = INTEGRATION_METHOD_DASSL;
        settings.tolerance = 1e-6;
        settings.start = 0.0;
        settings.stop = kStop;
        sim->time = 0.0;
        sim->states[0] = 2.0;
        sim->states[1] = 0.0;
        functionODE();
        observed = Observed();
        observed.failFrom = failFrom;
        scriptedModel().colouredJacobians = 0;
        Integration r;
        DASRTSolver solver(sim, &settings);
        observed.solver = &solver;
        EXPECT_EQ(solver.initialize(), 0);
        int mode = SOLVER_MODE_FIRST;
        for (int k = 1; k <= points; ++k) {
            const double tout = kStop * k / points;
            // A call takes 500 steps at most; the whole run takes about 1,100.
            for (int calls = 0; sim->time < tout; ++calls) {
                if (calls == 10) {
                    ADD_FAILURE() << "no end of the output interval at " << tout;
                    return r;
                }
                solver.step(tout, mode, tout);
                mode = SOLVER_MODE_CONTINUE;
            }
            functionODE();
            r.points.insert(r.points.end(), sim->states, sim->states + 2);
            mode = SOLVER_MODE_RESTART;
        }
        const DASRTSolver::CallbackContext& context = solver.callback_context();
        EXPECT_EQ(context.matrices, static_cast<long long>(observed.requests.size()));
        EXPECT_EQ(context.stateJacobians, scriptedModel().colouredJacobians);
        observed.solver = nullptr;
        r.observed = observed;
        return r;
    }
};

long long formations(const Integration& r) {
    long long n = 0;
    for (const Request& q : r.observed.requests) n += q.formed;
    return n;
}

// Requests that came in the step of the request before them (after an error
// test or corrector failure of that step).
int sameStepRequests(const Integration& r) {
    int n = 0;
    const std::vector<Request>& q = r.observed.requests;
    for (size_t k = 1; k < q.size(); ++k) n += q[k].steps == q[k - 1].steps;
    return n;
}

// Without the kept df/dx, and with one kept for no step, every iteration
// matrix has a df/dx of its own: DDASRT's own rule, the same steps bit for
// bit, in one piece and with restarts, error-test failures that ask for a
// second matrix in one step included.
TEST_F(DasslJacobianTest, KeptForNoStepIsEveryMatrixFormedAnewAsDdasrtsOwnRule) {
    for (int points : {1, 50}) {
        SCOPED_TRACE(testing::Message() << points << " output points");
        const Integration published = run(points, {false, 200});
        const Integration ageZero = run(points, {true, 0});
        ASSERT_GT(published.observed.totalErrorTests(), 0);
        ASSERT_GT(sameStepRequests(published), 0);
        EXPECT_EQ(formations(published), static_cast<long long>(published.observed.requests.size()));
        EXPECT_EQ(formations(ageZero), static_cast<long long>(ageZero.observed.requests.size()));
        EXPECT_EQ(ageZero.observed.requests.size(), published.observed.requests.size());
        EXPECT_EQ(ageZero.observed.totalSteps(), published.observed.totalSteps());
        ASSERT_EQ(ageZero.points.size(), published.points.size());
        for (size_t k = 0; k < published.points.size(); ++k)
            ASSERT_EQ(std::memcmp(&ageZero.points[k], &published.points[k], sizeof(double)), 0)
                << "output point " << k / 2 + 1 << ", state " << k % 2 << ": "
                << ageZero.points[k] << " instead of " << published.points[k];
    }
}

// Every request against the rule: the first forms df/dx, a request after a
// corrector failure since the last formation forms it, one keptSteps steps
// or more after it forms it, every other takes the kept one; a formation that
// the model fails leaves a zero matrix, and the next request forms df/dx
// anew. Steps and failures count across restarts. Where the age bound lies
// beyond the run, the rule implies the count: one formation, and one per
// corrector failure.
TEST_F(DasslJacobianTest, FormedAtTheStartAfterEachCorrectorFailureAndAtItsAgeElseKept) {
    const struct {
        int points;
        int keptSteps;
        long long failFrom = -1;  // the first formation from this request on fails
    } cases[] = {{1, 1},    {1, 10},      {1, 200},     {1, 100000},   {50, 5},
                 {50, 200}, {50, 100000}, {1, 200, 10}, {50, 200, 100}};
    long long failures = 0, byAge = 0, byFailure = 0, keptAtTheBound = 0, keptAfterAFailure = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.points << " output points, kept " << c.keptSteps
                                        << " steps, failing from request " << c.failFrom);
        const Integration r = run(c.points, {true, c.keptSteps}, c.failFrom);
        const std::vector<Request>& q = r.observed.requests;
        ASSERT_FALSE(q.empty());
        failures += r.observed.totalFailures();
        EXPECT_EQ(r.observed.starts, c.points);
        long long failedFormations = 0;
        for (const Request& request : q) failedFormations += request.failed;
        EXPECT_EQ(failedFormations, c.failFrom >= 0 ? 1 : 0);
        const Request* last = nullptr;
        bool failureSeen = false;
        for (size_t k = 0; k < q.size(); ++k) {
            const long long age = last ? q[k].steps - last->steps : 0;
            const bool failed = last && q[k].failures != last->failures;
            const bool expected = !last || last->failed || failed || age >= c.keptSteps;
            ASSERT_TRUE(q[k].formed == expected)
                << "request " << k << " at t = " << q[k].time << ", step " << q[k].steps << ": "
                << (q[k].formed ? "formed" : "kept") << " a df/dx that the rule "
                << (expected ? "forms anew" : "keeps") << " (" << age
                << " steps old, corrector failures " << q[k].failures << ", "
                << (last ? std::to_string(last->failures) : std::string("none"))
                << " when it was formed)";
            ASSERT_TRUE(q[k].keptMatrix)
                << "request " << k
                << (q[k].failed ? ": a failed formation left a matrix that is not zero"
                                : ": not df/dx - cj I of the kept one");
            if (q[k].formed) {
                byAge += last && !failed;
                byFailure += failed;
                failureSeen = failureSeen || failed;
                last = &q[k];
            } else {
                keptAtTheBound += age == c.keptSteps - 1;
                keptAfterAFailure += failureSeen;
            }
        }
        if (c.keptSteps > r.observed.totalSteps()) {
            EXPECT_EQ(formations(r), 1 + r.observed.totalFailures());
        }
    }
    // The problem provokes what the rule tells apart.
    EXPECT_GT(failures, 0);
    EXPECT_GT(byFailure, 0);
    EXPECT_GT(byAge, 0);
    EXPECT_GT(keptAtTheBound, 0);
    EXPECT_GT(keptAfterAFailure, 0);
}

}  // namespace
