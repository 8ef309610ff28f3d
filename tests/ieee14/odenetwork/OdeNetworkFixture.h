// The network system of the continuous equations with a stand-in residual:
// a linear network whose iteration variables settle at their targets, whose
// torn variables copy iteration variables and whose switched voltage
// magnitudes are set by the test. The stand-in writes what the real residual
// writes, in the same order: the iteration variables, the torn variables,
// then the residuals.
#pragma once

#include <cstddef>
#include <vector>

#include "InstanceTables.h"
#include "ModelVariables.h"
#include "model/ieee14/src/odenetwork/OdeNetwork.h"
#include "runtime/equations/NonlinearSystem.h"
#include "tests/ieee14/ode/OdeFixture.h"
#include "tests/ieee14/odenetwork/StandInResidual.h"

class OdeNetworkFixture : public OdeFixture {
protected:
    using Network = ieee14::odenet::Network;

    static constexpr std::size_t kIterations = Network::kIterationCount;
    static constexpr std::size_t kContinuous = Network::kContinuousCount;
    static constexpr std::size_t kDiscrete = Network::kDiscreteCount;
    static constexpr std::size_t kVoltages = ieee14::odenet::kSwitchedVoltageCount;

    void SetUp() override {
        OdeFixture::SetUp();
        for (std::size_t k = 0; k < kIterations; ++k)
            target[k] = 0.5 + 0.01 * static_cast<double>(k);
        for (std::size_t j = 0; j < kVoltages; ++j) {
            voltage[j] = 1.0;
            voltagePosition[j] = positionOf(ieee14::tables::ode_network_switches[j].voltage);
        }
        standInResidual = [this](const double* x, double* f, int*) { linearNetwork(x, f); };
        residualCalls = 0;
        // The system's Jacobian pattern is the real residual's; the stand-in's
        // differences are formed column by column.
        Network::networkSystem().use_coloured_jacobians(false);
    }
    void TearDown() override {
        Network::networkSystem().use_coloured_jacobians(true);
        standInResidual = nullptr;
        OdeFixture::TearDown();
    }

    // The continuous position of an algebraic variable (-1 when none).
    static int positionOf(ieee14::AlgebraicIndex a) {
        for (std::size_t i = 0; i < kContinuous; ++i)
            if (ieee14::tables::ode_network_continuous[i].variable.i == a.i)
                return static_cast<int>(i);
        return -1;
    }

    void linearNetwork(const double* x, double* f) {
        for (std::size_t k = 0; k < kIterations; ++k) Network::iterationVariable(k) = x[k];
        for (std::size_t i = 0; i < Network::kTornCount; ++i)
            Network::continuousSlot(i) = x[i % kIterations];
        for (std::size_t j = 0; j < kVoltages; ++j)
            Network::continuousSlot(static_cast<std::size_t>(voltagePosition[j])) = voltage[j];
        for (std::size_t k = 0; k < kIterations; ++k)
            f[k] = Network::iterationVariable(k) - target[k];
    }

    // The vectors as the chunk fills them from the simulation data.
    void gather() {
        Network::gatherContinuous(continuous.data());
        Network::gatherDiscrete(discrete.data());
    }

    double target[kIterations];
    double voltage[kVoltages];
    int voltagePosition[kVoltages];
    std::vector<double> continuous = std::vector<double>(kContinuous, 0.0);
    std::vector<double> discrete = std::vector<double>(kDiscrete, 0.0);
};
