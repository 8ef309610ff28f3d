// The model initialises as the simulation does it: bound parameters, then
// the initial equations in event mode with the initial flag set, the
// homotopy continuation from lambda 0 to 1. The result is the power flow the
// model was built from, and a consistent steady state.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "model/ieee14/src/setup/Chunks.h"
#include "runtime/simulation/ModelInitialization.h"
#include "tests/ieee14/homotopy_863_1083/LastChunksFixture.h"

namespace {

using namespace ieee14;

class Initialisation : public LastChunksFixture {
protected:
    void SetUp() override {
        LastChunksFixture::SetUp();
        setVerbosity(LOG_NORMAL, LOG_ALL_SUBSYSTEMS);
        sim->initial = 1;
    }

    // The initialisation of the simulation; a failure fails the test.
    void initialise() {
        try {
            initializeModel(sim, 0);
        } catch (RecoverableSimulationException* e) {
            const std::string text = e->message();
            delete e;
            FAIL() << text;
        } catch (const TerminateSimulationException& e) {
            FAIL() << e.full_message();
        }
    }

    static std::string busName(int n) {
        static const char* const names[15] = {
            "",           "BUS1_24aa",  "BUS2_24c6",  "BUS3_24d4",  "BUS4_24e2",
            "BUS5_24f0",  "BUS6_24fe",  "BUS7_2512",  "BUS8_2520",  "BUS9_252e",
            "BUS10_253c", "BUS11_254a", "BUS12_2557", "BUS13_2564", "BUS14_2571"};
        return names[n];
    }
    // The three-phase load's phase powers zero (before its bound parameters).
    void withoutThreePhaseLoad() {
        for (const char* p : {"wyeLoad_3Ph1.P_a", "wyeLoad_3Ph1.P_b", "wyeLoad_3Ph1.P_c",
                              "wyeLoad_3Ph1.Q_a", "wyeLoad_3Ph1.Q_b", "wyeLoad_3Ph1.Q_c"}) {
            element(p) = 0.0;
        }
        ASSERT_EQ(bound_parameters(1), 0);
    }

    // The generator's P and Q (system base) less the power flow's.
    std::pair<double, double> generationDeviation(const std::string& g) {
        std::string tag = g;
        for (int k = 0; k < 3; ++k) tag[k] = static_cast<char>(std::toupper(tag[k]));
        const double Sb = element("SysData.S_b");
        return {element(g + ".machine.P") - element("pf.powerflow.loads.P" + tag) / Sb,
                element(g + ".machine.Q") - element("pf.powerflow.loads.Q" + tag) / Sb};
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

    // The deviation of bus n's voltage from the power flow: magnitude and angle.
    std::pair<double, double> busDeviation(int n) {
        const std::string b = busName(n);
        const double vr = element(b + ".p.vr"), vi = element(b + ".p.vi");
        return {std::hypot(vr, vi) - element("pf.powerflow.bus.V" + b),
                std::atan2(vi, vr) - element("pf.powerflow.bus.A" + b)};
    }
};

const char* const kGenerators[] = {"gen1_1_25d4", "gen2_1_25dc", "gen3_1_25e5", "gen6_1_25ed",
                                   "gen8_1_25f5"};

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
    for (int n = 1; n <= 14; ++n) {
        const auto [magnitude, angle] = busDeviation(n);
        EXPECT_LT(std::fabs(magnitude), 1e-3) << busName(n);
        EXPECT_LT(std::fabs(angle), 1e-3) << busName(n);
    }
    for (const char* g : kGenerators) {
        const auto [P, Q] = generationDeviation(g);
        EXPECT_LT(std::fabs(P), 1e-3) << g;
        EXPECT_LT(std::fabs(Q), 1e-3) << g;
    }
    expectControllersAtRest();
    // The rotors are at rest to the rounding of the power-flow data.
    for (const char* g : kGenerators) {
        EXPECT_LT(std::fabs(element("der(" + std::string(g) + ".machine.w)")), 1e-4) << g;
    }
}

// With the default three-phase load the network carries 3 MW more than the
// power flow: every bus voltage is lower and lags further, the generators
// deliver more, and their rotors start to slow down.
TEST_F(Initialisation, TheDefaultThreePhaseLoadMovesThePointAwayFromThePowerFlow) {
    initialise();
    for (int n = 1; n <= 14; ++n) {
        const auto [magnitude, angle] = busDeviation(n);
        EXPECT_LT(magnitude, -1e-3) << busName(n);
        EXPECT_GT(magnitude, -1e-2) << busName(n);
        EXPECT_LT(angle, -1e-3) << busName(n);
        EXPECT_GT(angle, -2e-2) << busName(n);
    }
    double extra = 0.0;
    for (const char* g : kGenerators) {
        const auto [P, Q] = generationDeviation(g);
        EXPECT_GT(P, 0.0) << g;
        EXPECT_LT(std::fabs(Q), 3e-3) << g;
        extra += P;
    }
    EXPECT_GT(extra, 0.01);
    EXPECT_LT(extra, 0.03);  // the load, less the voltage-dependent loads' relief
    expectControllersAtRest();
    for (const char* g : kGenerators) {
        const double dw = element("der(" + std::string(g) + ".machine.w)");
        EXPECT_LT(dw, -1e-4) << g;
        EXPECT_GT(dw, -1e-3) << g;
    }
}

}  // namespace
