// A model instance prepared as the initialisation leaves it for mixed block
// 165: bound parameters and start values computed, the inputs of the network
// set (NetworkInputs.h), and the flags of the model's initialisation (event
// mode, initial()).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "InstanceTables.h"
#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "model/ieee14/src/initnetwork/InitialNetwork.h"
#include "tests/ieee14/initnetwork/NetworkInputs.h"
#include "tests/ieee14/support/ModelFixture.h"
#include "tests/ieee14/support/NetworkResidualChecks.h"
#include "tests/ieee14/support/RecoverableFailure.h"

class NetworkFixture : public ModelFixture {
protected:
    using Network = ieee14::initnet::Network;

    void SetUp() override {
        ModelFixture::SetUp();
        bound_parameters(1);
        sim->discreteMode = 1;
        sim->initial = 1;
        network_inputs::setNetworkInputs(sim);
        nonlinearErrorHolder().clear();
    }
    void TearDown() override {
        nonlinearErrorHolder().clear();
        ModelFixture::TearDown();
    }

    // The residual function of system 166 and its slots, for the shared checks.
    const NetworkUnderTest network = {
        ieee14::init_block166_residuals, Network::kIterationCount, Network::kTornCount,
        Network::iterationVariable,      Network::continuousSlot,  Network::evaluateTornStep,
        Network::evaluateResidual};

    // The iteration vector as the model holds it.
    std::vector<double> iterationValues() const {
        std::vector<double> x(Network::kIterationCount);
        for (std::size_t k = 0; k < x.size(); ++k) x[k] = Network::iterationVariable(k);
        return x;
    }
    std::vector<double> residualsAt(const std::vector<double>& x) {
        std::vector<double> res(Network::kIterationCount);
        int flag = 0;
        ieee14::init_block166_residuals(x.data(), res.data(), &flag);
        return res;
    }
    // Solves the network once, fully, from the values the model holds.
    int solveNetwork() {
        std::vector<double> x(Network::kContinuousCount), d(Network::kDiscreteCount);
        Network::gatherContinuous(x.data());
        Network::gatherDiscrete(d.data());
        const int result = ieee14::init_block166_solve(x.data(), d.data(), -1);
        Network::scatterContinuous(x.data());
        return result;
    }

    // The position of a variable in the continuous vector, by name.
    int position(const std::string& name) const {
        for (std::size_t i = 0; i < Network::kContinuousCount; ++i)
            if (name == nameAt(i)) return static_cast<int>(i);
        ADD_FAILURE() << "no position " << name;
        return 0;
    }
    std::string nameAt(std::size_t position) const {
        const auto& r = ieee14::tables::initnet_continuous[position];
        if (r.alg.i >= 0) return sim->algebraicsNames[r.alg.i];
        if (r.state.i >= 0) return sim->statesNames[r.state.i];
        return sim->parametersNames[r.param.i];
    }

    // The power flow without the three-phase load (which the power flow
    // leaves out), from start values on the three-phase line that follow the
    // load's phase voltages.
    void withoutThreePhaseLoad() {
        for (const auto& phase : ieee14::tables::network_wye_phases) {
            ieee14::var(phase.P_set) = 0.0;
            ieee14::var(phase.Q_set) = 0.0;
            ieee14::var(phase.in_r) = ieee14::var(phase.vr);
            ieee14::var(phase.in_i) = ieee14::var(phase.vi);
        }
    }

    static bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
    static bool samePools(const MemoryState& before) {
        return std::memcmp(&before, &currentMemoryState, sizeof before) == 0;
    }
};
