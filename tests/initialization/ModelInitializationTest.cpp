// The optimisation branch of the model initialisation on the overdetermined
// test model: both optimisers reach the known least-squares point, the
// inconsistent system ends with 40, the guess-value and no-unknown shortcuts,
// a single unknown, and a model error inside NEWUOA's callbacks.
#include <gtest/gtest.h>

#include <string>

#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/simulation/initialization/ModelInitialization.h"
#include "tests/support/ModelInstanceFixture.h"

namespace {

enum { X1, X2 };
enum { P, TARGET, STRICT };

class ModelInitializationTest : public ModelInstanceFixture {
protected:
    void SetUp() override {
        ModelInstanceFixture::SetUp();
        setVerbosity(LOG_VERBOSE, LOG_INIT);
    }

    // The code of the termination that initializeModel ends with, 0 without.
    int initialize(int method) {
        try {
            initializeModel(sim, method);
        } catch (const TerminateSimulationException& e) {
            log += e.message + "\n";
            return e.code;
        } catch (RecoverableSimulationException* e) {
            const int code = e->error_code();
            delete e;
            return code;
        }
        return 0;
    }
};

struct MethodCase {
    int method;
    double tolerance;
};

const MethodCase methods[] = {{0, 1e-6}, {1, 1e-6}, {2, 1e-4}};

TEST_F(ModelInitializationTest, BothOptimizersReachTheLeastSquaresPoint) {
    for (const MethodCase& m : methods) {
        sim->states[X1] = 0.0;
        sim->states[X2] = 0.0;
        sim->parameters[P] = 0.0;
        log.clear();
        ASSERT_EQ(initialize(m.method), 0) << "method " << m.method << "\n" << log;
        EXPECT_NEAR(sim->states[X1], 1.0, m.tolerance) << m.method;
        EXPECT_NEAR(sim->states[X2], 2.0, m.tolerance) << m.method;
        EXPECT_NEAR(sim->parameters[P], 0.5, m.tolerance) << m.method;
        EXPECT_EQ(sim->parameters[TARGET], 3.0);
        EXPECT_TRUE(logged("Number of non-fixed variables: 3")) << log;
        EXPECT_TRUE(logged("Initial residual for guess values is 14.25")) << log;
        EXPECT_TRUE(
            logged("Fixed attribute for states:\n\tx1 (fixed = false)\n\tx2 (fixed = false)"))
            << log;
        // The pre-values are those of the optimum.
        EXPECT_EQ(sim->statesPre[X1], sim->states[X1]);
    }
}

TEST_F(ModelInitializationTest, InconsistentSystemEndsWith40AndListsTheLargeResiduals) {
    for (const MethodCase& m : methods) {
        sim->parameters[TARGET] = 4.0;
        log.clear();
        EXPECT_EQ(initialize(m.method), 40) << m.method;
        EXPECT_TRUE(logged("Overdetermined initialization residual norm squared exceeds 1e-05 "
                           "threshold: 0.333333"))
            << log;
        EXPECT_TRUE(logged("\n\tresidual[2] = -0.333333")) << log;
        // The residual of p is met and not listed.
        EXPECT_FALSE(logged("residual[3]")) << log;
        EXPECT_TRUE(logged("Overdetermined system of initial equations is inconsistent.")) << log;
        EXPECT_NEAR(sim->states[X1], 4.0 / 3.0, 1e-4);
    }
}

TEST_F(ModelInitializationTest, GuessValuesThatFulfilTheSystemSkipTheOptimizer) {
    const struct {
        int method;
        const char* message;
    } cases[] = {
        {1, "Initial equations fulfilled for guess values, no initialization required\n"},
        {2, "Initial equations fulfilled for guess values, no initialization required.\n"},
    };
    for (const auto& c : cases) {
        sim->states[X1] = 1.0;
        sim->states[X2] = 2.0;
        sim->parameters[P] = 0.5;
        log.clear();
        EXPECT_EQ(initialize(c.method), 0);
        EXPECT_TRUE(logged(c.message)) << log;
        EXPECT_EQ(count("Initial residual: "), 1u) << log;
    }
}

TEST_F(ModelInitializationTest, OtherMethodsAndFixedValuesLeaveTheStartValues) {
    EXPECT_EQ(initialize(3), 0);
    EXPECT_EQ(sim->states[X1], 0.0);
    EXPECT_FALSE(logged("Initial residual")) << log;

    const unsigned char allFixed[] = {1, 1, 1};
    sim->statesFixed = allFixed;
    sim->parametersFixed = allFixed;
    log.clear();
    EXPECT_EQ(initialize(1), 0);
    EXPECT_TRUE(logged("Number of non-fixed variables: 0\nNo initial values to calculate.")) << log;
    EXPECT_FALSE(logged("Initial residual")) << log;
}

TEST_F(ModelInitializationTest, OneUnknownIsFoundAndCheckedWithNewuoaAsMethod) {
    const unsigned char fixedStates[] = {1, 1};
    sim->statesFixed = fixedStates;
    sim->states[X1] = 1.0;
    sim->states[X2] = 2.0;
    EXPECT_EQ(initialize(1), 0) << log;
    EXPECT_NEAR(sim->parameters[P], 0.5, 1e-4);
    EXPECT_TRUE(logged("Number of non-fixed variables: 1")) << log;
    // The final evaluation at the result is logged like any other.
    const size_t last = log.rfind("Initial residual: ");
    ASSERT_NE(last, std::string::npos);
    EXPECT_LT(std::stod(log.substr(last + 18)), 1e-8) << log;
}

TEST_F(ModelInitializationTest, ModelErrorInsideNewuoaPassesWithItsOwnCode) {
    // sqrt(x1) fails as soon as NEWUOA tries a negative x1; the error is kept
    // out of the library and rethrown after it returns.
    sim->parameters[STRICT] = 1.0;
    EXPECT_EQ(initialize(1), 43) << log;
    EXPECT_EQ(sim->discreteMode, 1);
    // Without the optimiser's exploration the same model initialises.
    sim->states[X1] = 1.0;
    sim->states[X2] = 2.0;
    sim->parameters[P] = 0.5;
    EXPECT_EQ(initialize(1), 0) << log;
}

TEST_F(ModelInitializationTest, StartValuesAreCopiedBack) {
    sim->states[X1] = 5.0;
    sim->parameters[TARGET] = 9.0;
    EXPECT_TRUE(resetToStartValues(sim));
    EXPECT_EQ(sim->states[X1], 0.0);
    EXPECT_EQ(sim->parameters[TARGET], 3.0);
}

}  // namespace
