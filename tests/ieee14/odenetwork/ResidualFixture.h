// A model instance prepared as the continuous equations leave it for the ODE
// network: bound parameters and start values, then the values the network
// reads as known: the common subexpressions of its loads, transformers and
// machines (from the model's table of them) and the machines' sub-transient
// fluxes (the first chunk of the continuous equations). The relation memories
// of the residual start false, as at program start.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "InstanceTables.h"
#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "model/ieee14/src/odenetwork/OdeNetwork.h"
#include "model/ieee14/src/setup/Chunks.h"
#include "tests/ieee14/ode/OdeFixture.h"
#include "tests/ieee14/support/NetworkResidualChecks.h"

class OdeResidualFixture : public OdeFixture {
protected:
    using Network = ieee14::odenet::Network;

    void SetUp() override {
        OdeFixture::SetUp();
        for (int i = 0; i < Network::kHeldRelationCount; ++i) Network::heldRelations()[i] = false;
        setKnownValues();
    }

    // The values the continuous equations compute before the network solve.
    void setKnownValues() {
        using namespace ieee14;
        odenet::Definition::commonSubexpressions();
        ASSERT_TRUE(ieee14::functionODE_blocks_0_12());
    }

    // The residual function of system 14 and its slots, for the shared checks.
    const NetworkUnderTest network = {ieee14::ode_block14_residuals, Network::kIterationCount,
                                      Network::kTornCount,           Network::iterationVariable,
                                      Network::continuousSlot,       Network::evaluateTornStep,
                                      Network::evaluateResidual};

    // The iteration vector as the model holds it.
    static std::vector<double> iterationValues() {
        std::vector<double> x(Network::kIterationCount);
        for (std::size_t k = 0; k < x.size(); ++k) x[k] = Network::iterationVariable(k);
        return x;
    }
    static std::vector<double> torn() {
        std::vector<double> t(Network::kTornCount);
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = Network::continuousSlot(i);
        return t;
    }
    static std::vector<double> residualsAt(const std::vector<double>& x) {
        std::vector<double> f(Network::kIterationCount);
        int flag = 0;
        ieee14::ode_block14_residuals(x.data(), f.data(), &flag);
        return f;
    }
    // One evaluation at the model's current iterate.
    static std::vector<double> evaluate() { return residualsAt(iterationValues()); }

    // The message of the recoverable failure of one evaluation, checked to
    // carry the ODE partition and system 14.
    std::string failureOfEvaluation() {
        auto failure = recoverableFailure([] { evaluate(); });
        if (failure == nullptr) return "";
        EXPECT_EQ(failure->partition, PARTITION_ODE);
        EXPECT_EQ(failure->block, static_cast<std::size_t>(ieee14::odeBlockNumber(14)));
        return failure->message();
    }
    static void expectTexts(const std::string& message, const std::string& dividend,
                            const std::string& divisor) {
        EXPECT_NE(message.find("(" + dividend + ") / (" + divisor + ")"), std::string::npos)
            << message;
    }

    static bool sameBits(double a, double b) { return network_checks::sameBits(a, b); }

    // The position of a torn variable in the order of evaluation, by name.
    int tornPosition(const std::string& name) const {
        for (std::size_t i = 0; i < Network::kTornCount; ++i)
            if (name == sim->algebraicsNames[ieee14::tables::odenet_torn[i].target.i])
                return static_cast<int>(i);
        ADD_FAILURE() << "no torn variable " << name;
        return 0;
    }
};

// The same at the point the initialisation solved: the initial equations and
// the initial network (mixed block 165) run as the initialisation runs them,
// then the known values computed from the states they leave.
class OdeInitialPointFixture : public OdeResidualFixture {
protected:
    void SetUp() override {
        OdeResidualFixture::SetUp();
        sim->discreteMode = 1;
        sim->initial = 1;
        ASSERT_TRUE(ieee14::initial_function_blocks_0_98());
        ASSERT_TRUE(ieee14::initial_function_blocks_99_164());
        ASSERT_TRUE(ieee14::initial_function_blocks_165_166());
        sim->discreteMode = 0;
        sim->initial = 0;
        setKnownValues();
    }
};
