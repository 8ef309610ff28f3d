// The algebraic-loop and mixed-block test models, evaluated in process.
#include <gtest/gtest.h>

#include <cmath>

#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"

#ifdef GRIDSIM_TEST_ALGEBRAIC_LOOP
TEST(AlgebraicLoopModel, LoopSolutionMatchesTheStateAndIntegratesToTheExponential) {
    SimulationData* sim = createModelInstance(ALLOC_ALL, nullptr);
    ASSERT_NE(sim, nullptr);
    setCurrentSimulationData(sim);
    initial_function();
    EXPECT_NEAR(sim->algebraics[0], 1.0, 1e-9);

    // Classical Runge-Kutta through functionODE: x = exp(-t), z = 1 - exp(-t).
    const double h = 0.01;
    double* x = sim->states;
    double k[4][2];
    for (int step = 0; step < 100; ++step) {
        const double x0[2] = {x[0], x[1]};
        const double c[4] = {0, 0.5, 0.5, 1};
        for (int s = 0; s < 4; ++s) {
            if (s > 0) {
                for (int i = 0; i < 2; ++i) x[i] = x0[i] + c[s] * h * k[s - 1][i];
            }
            sim->time = (step + c[s]) * h;
            functionODE();
            for (int i = 0; i < 2; ++i) k[s][i] = sim->statesDerivatives[i];
            EXPECT_NEAR(sim->algebraics[0], x[0], 1e-7);
        }
        for (int i = 0; i < 2; ++i) {
            x[i] = x0[i] + h / 6 * (k[0][i] + 2 * k[1][i] + 2 * k[2][i] + k[3][i]);
        }
    }
    EXPECT_NEAR(x[0], std::exp(-1.0), 1e-8);
    EXPECT_NEAR(x[1], 1 - std::exp(-1.0), 1e-8);
    setCurrentSimulationData(nullptr);
    destroyModelInstance(sim, ALLOC_ALL);
}
#endif

#ifdef GRIDSIM_TEST_MIXED_BLOCK
TEST(MixedBlockModel, BlockSettlesOnConsistentDiscreteValues) {
    SimulationData* sim = createModelInstance(ALLOC_ALL, nullptr);
    ASSERT_NE(sim, nullptr);
    setCurrentSimulationData(sim);
    struct Case {
        double u, sBefore;
        int discreteMode;
        double y, s;
    };
    const Case cases[] = {
        {1.0, 1, 1, 1.1, 1},    // start: consistent as it is
        {0.45, 1, 1, 0.55, 1},  // both values would be consistent: the switch keeps its value
        {0.35, 1, 1, 0.35, 0},  // y would be 0.45 with s = 1: switches off
        {0.6, 0, 1, 0.7, 1},    // y would be 0.6 with s = 0: switches on
        {0.35, 1, 0, 0.45, 1},  // between events the switch is frozen
    };
    for (const Case& c : cases) {
        sim->states[0] = c.u;
        sim->algebraics[1] = c.sBefore;
        sim->discreteMode = c.discreteMode;
        functionODE();
        EXPECT_NEAR(sim->algebraics[0], c.y, 1e-9) << c.u;
        EXPECT_EQ(sim->algebraics[1], c.s) << c.u;
        EXPECT_EQ(sim->statesDerivatives[1], sim->algebraics[0]);
    }
    EXPECT_EQ(sim->mixedNotConverged, 0);
    setCurrentSimulationData(nullptr);
    destroyModelInstance(sim, ALLOC_ALL);
}
#endif
