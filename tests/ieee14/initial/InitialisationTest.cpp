// The model initialises as the simulation does it: bound parameters, then
// the initial equations in event mode with the initial flag set, the
// homotopy continuation from lambda 0 to 1. The result is the power flow the
// model was built from, and a consistent steady state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "model/ieee14/src/odenetwork/OdeNetwork.h"
#include "model/ieee14/src/setup/Chunks.h"
#include "runtime/simulation/initialization/ModelInitialization.h"
#include "tests/ieee14/homotopy/LastChunksFixture.h"
#include "tests/ieee14/initial/PowerFlowChecks.h"

namespace {

using namespace ieee14;
using powerflow::kGenerators;

class Initialisation : public LastChunksFixture {
protected:
    void SetUp() override {
        LastChunksFixture::SetUp();
        setVerbosity(LOG_NORMAL, LOG_ALL_SUBSYSTEMS);
        sim->initial = 1;
    }

    // The three-phase load's phase powers zero (before its bound parameters).
    void withoutThreePhaseLoad() {
        for (const char* p : {"wyeLoad_3Ph1.P_a", "wyeLoad_3Ph1.P_b", "wyeLoad_3Ph1.P_c",
                              "wyeLoad_3Ph1.Q_a", "wyeLoad_3Ph1.Q_b", "wyeLoad_3Ph1.Q_c"}) {
            element(p) = 0.0;
        }
        ASSERT_EQ(bound_parameters(1), 0);
    }

    powerflow::ValueOf initialValue() {
        return [this](const std::string& name) { return element(name); };
    }

    // Every state derivative that the initialisation computes but the
    // rotors' accelerations is zero to 1e-6: the exciters, governors and
    // stabilisers, the machines' fluxes and rotor angles.
    void expectControllersAtRest() {
        for (int i = 0; i < sim->nStates; ++i) {
            const std::string name = sim->statesNames[i];
            if (name.size() > 10 && name.compare(name.size() - 10, 10, ".machine.w") == 0) continue;
            EXPECT_LT(std::fabs(sim->statesDerivatives[i]), 1e-6) << name;
        }
    }
    double rotorAcceleration(const char* g) {
        return element("der(" + std::string(g) + ".machine.w)");
    }
};

TEST_F(Initialisation, TheHomotopyRunsOnceToLambdaOneAndSolvesItsResiduals) {
    initialise();
    EXPECT_EQ(logged("Homotopy initialization starting."), 1u);
    EXPECT_EQ(logged("Homotopy initialization finished in "), 1u);
    EXPECT_EQ(logged("trying lambda = 1.0"), 0u);
    EXPECT_EQ(lambda(), 1.0);
    double r[6];
    EXPECT_TRUE(homotopy_residuals(nullptr, r));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r[i], 0.0) << i;

    // A second initialisation finds lambda at 1 and runs no homotopy.
    initialise();
    EXPECT_EQ(logged("Homotopy initialization starting."), 1u);
    EXPECT_EQ(lambda(), 1.0);
}

// The three-phase load at bus 14 (3 x 1 MW by default) is not part of the
// power flow; without it the initial point is the power flow's.
TEST_F(Initialisation, WithoutTheThreePhaseLoadThePowerFlowIsReproduced) {
    withoutThreePhaseLoad();
    initialise();
    powerflow::expectThePowerFlow(initialValue());
    expectControllersAtRest();
    // The rotors are at rest to the rounding of the power-flow data.
    for (const char* g : kGenerators) EXPECT_LT(std::fabs(rotorAcceleration(g)), 1e-4) << g;
}

// With the default three-phase load the network carries 3 MW more than the
// power flow, and the rotors, whose mechanical power is the power flow's,
// start to slow down.
TEST_F(Initialisation, TheDefaultThreePhaseLoadMovesThePointAwayFromThePowerFlow) {
    initialise();
    powerflow::expectTheThreePhaseLoadsDeviation(initialValue());
    expectControllersAtRest();
    for (const char* g : kGenerators) {
        EXPECT_LT(rotorAcceleration(g), -1e-4) << g;
        EXPECT_GT(rotorAcceleration(g), -1e-3) << g;
    }
}

// At the initialised point the network of the continuous equations, solved
// from a displaced start as an evaluation between events solves it, gives
// back the initial network's solution: every torn and iteration variable
// within 1e-8, and the switches of the constant loads stay clear.
TEST_F(Initialisation, TheContinuousEquationsNetworkReproducesTheInitialNetwork) {
    initialise();
    std::vector<double> initial(odenet::Network::kContinuousCount);
    for (std::size_t i = 0; i < initial.size(); ++i)
        initial[i] = odenet::Network::continuousSlot(i);
    for (std::size_t k = 0; k < odenet::Network::kIterationCount; ++k) {
        odenet::Network::iterationVariable(k) =
            1.02 * odenet::Network::iterationVariable(k) + 0.001;
    }
    sim->initial = sim->discreteMode = sim->inEventHandling = 0;
    try {
        ASSERT_TRUE(functionODE_blocks_0_12());
        ASSERT_TRUE(functionODE_blocks_13_14());
    } catch (RecoverableSimulationException* e) {
        const std::string text = e->message();
        delete e;
        FAIL() << text;
    }
    for (std::size_t i = 0; i < initial.size(); ++i) {
        EXPECT_LE(std::fabs(odenet::Network::continuousSlot(i) - initial[i]),
                  1e-8 * std::max(1.0, std::fabs(initial[i])))
            << tables::ode_network_continuous[i].variable.i << " at position " << i;
    }
    for (std::size_t j = 0; j < odenet::Network::kDiscreteCount; ++j) {
        EXPECT_EQ(odenet::Network::discreteSlot(j), 0.0) << j;
    }
}

// At the initialised point, gen8's regulator state pushed above its upper
// limit while its target lies below it: evaluations between events leave it
// there; the first event evaluation raises $whenCondition1, and functionODE
// puts the state back on outMax and reports the states as changed.
TEST_F(Initialisation, AnEventEvaluationPutsALimitedLagsStateBackOnItsLimit) {
    initialise();
    double& state = element("gen8_1_25f5.exciter.simpleLagLim.state");
    const double outMax = element("gen8_1_25f5.exciter.simpleLagLim.outMax");
    double& condition = element("$whenCondition1");
    ASSERT_EQ(condition, 0.0);
    sim->eventData->algebraicsCopy[&condition - sim->algebraics] = 0.0;
    state = outMax + 0.5;
    sim->statesReinitialized = 0;
    sim->initial = sim->discreteMode = sim->inEventHandling = 0;
    const auto evaluate = [] {
        try {
            functionODE();
        } catch (RecoverableSimulationException* e) {
            const std::string text = e->message();
            delete e;
            FAIL() << text;
        }
    };
    evaluate();
    EXPECT_EQ(state, outMax + 0.5);
    EXPECT_EQ(condition, 0.0);
    EXPECT_EQ(sim->statesReinitialized, 0);

    sim->discreteMode = sim->inEventHandling = 1;
    evaluate();
    EXPECT_EQ(condition, 1.0);
    EXPECT_EQ(state, outMax);
    EXPECT_EQ(sim->statesReinitialized, 1);
    EXPECT_EQ(element("$whenCondition0"), 0.0);
}

}  // namespace
