// A model instance with its bound parameters and captured log messages, for
// the tests of the continuous equations.
#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "InstanceTables.h"
#include "ModelVariables.h"
#include "model/ieee14/src/setup/ModelAccess.h"
#include "tests/ieee14/ode/OdeReference.h"
#include "tests/ieee14/support/BoundModelFixture.h"
#include "tests/ieee14/support/ModelNames.h"
#include "tests/ieee14/support/RecoverableFailure.h"

class OdeFixture : public BoundModelFixture {
protected:
    void TearDown() override {
        reference_.reset();
        names_.reset();
        BoundModelFixture::TearDown();
    }

    // The variables by their names, and the reference checks over them.
    const ModelNames& names() {
        if (!names_) names_ = std::make_unique<ModelNames>(*sim);
        return *names_;
    }
    const ode_reference::OdeReference& reference() {
        if (!reference_) reference_ = std::make_unique<ode_reference::OdeReference>(names());
        return *reference_;
    }

    // A machine's network and sub-transient quantities, scaled in d and q.
    static void exciteMachine(const ieee14::tables::ode_machine_outputs_row& r, double d,
                              double q) {
        using ieee14::var;
        var(r.id) = 0.3 * d;
        var(r.iq) = 0.4 * q;
        var(r.PSId) = 0.9 * d;
        var(r.PSIq) = -0.45 * q;
        var(r.PSIppd) = 0.95 * d;
        var(r.PSIppq) = -0.5 * q;
    }

    // The machines and exciters whose blocks a chunk runs, excited: each
    // machine's currents and fluxes by factors in d and q of its own (the
    // table's order), each exciter's output above its saturation knee where
    // the chunk saturates it or takes its product with the saturation, and
    // each reduced machine's logarithm ln(S12 / S10) in its slot.
    static void exciteGenerators(bool (*in)(int)) {
        using namespace ieee14;
        using namespace ieee14::tables;
        static const double factors[][2] = {
            {1.0, 1.0}, {1.1, 0.9}, {1.05, 1.0}, {1.1, 0.9}, {1.0, 1.1}};
        std::size_t k = 0;
        for (const auto& r : ode_machine_outputs) {
            const double* f = factors[k++ % (sizeof factors / sizeof factors[0])];
            if (!in(r.dBlock)) continue;
            exciteMachine(r, f[0], f[1]);
            if (r.logarithm >= 0) cse(r.logarithm) = std::log(var(r.S12) / var(r.S10));
        }
        for (const auto& r : ode_exciter_saturations) {
            bool saturated = in(r.block);
            for (const auto& p : ode_products) {
                saturated = saturated || (in(p.block) && p.second.cls == VariableClass::algebraic &&
                                          p.second.i == r.output.i);
            }
            if (saturated) var(r.u) = 3.6;
        }
    }

    // Runs the chunk with case c's failure set up (c.fail() already called)
    // at time 0.75: the failure has c's code and texts and is stamped with
    // partition ode, c's block (the same in both variants) and the time; the
    // failing block's variable and the pools are unchanged.
    void expectStampedFailure(const FailureCase& c, bool (*chunk)()) {
        c.unknown() = 1234.5;
        sim->time = 0.75;
        clearPendingMessages(pendingMessageList(sim));
        const MemoryState before = getMemoryState();
        auto e = failureOf([&] { chunk(); });
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->error_code(), c.code) << e->message();
        EXPECT_EQ(e->partition, PARTITION_ODE);
        EXPECT_EQ(e->block, static_cast<std::size_t>(c.block));
        EXPECT_EQ(e->time, 0.75);
        EXPECT_EQ(c.unknown(), 1234.5);
        EXPECT_TRUE(samePools(before));
        std::string said = e->message();
        for (const std::string& t : pendingTexts()) said += "\n" + t;
        for (const std::string& t : c.texts)
            EXPECT_NE(said.find(t), std::string::npos) << t << "\nin\n" << said;
    }

    // Every parameter that a block of the partition's tables reads, other
    // than the saturation curves' points, set to a value of its own: a block
    // reading another parameter of the same value would go unnoticed
    // otherwise. Limiters and limited lags get wide limits, time constants
    // and coefficients stay positive and are not short.
    void distinctOperands() {
        using namespace ieee14;
        using namespace ieee14::tables;
        double next = 0.3;
        auto own = [&] { return next += 0.0137; };
        auto set = [&](ParameterIndex p) {
            if (p.i >= 0) var(p) = own();
        };
        auto setAny = [&](VariableRef v) {
            if (v.cls == VariableClass::parameter) sim->parameters[v.i] = own();
        };
        for (const auto& r : ode_limiters) {
            var(r.uMax) = 100.0 + own();
            var(r.uMin) = -100.0 - own();
        }
        for (const auto& r : ode_transfer_functions) {
            for (ParameterIndex p : {r.a1, r.a2, r.b1, r.b2, r.T1, r.T2, r.K}) set(p);
        }
        for (const auto& r : ode_lags) {
            set(r.K);
            set(r.T);
            if (r.outMax.i >= 0) var(r.outMax) = 50.0 + own();
            if (r.outMin.i >= 0) var(r.outMin) = -50.0 - own();
        }
        for (const auto& r : ode_ramp_filter_outputs) {
            for (ParameterIndex p : {r.a1, r.a2, r.b1}) set(p);
        }
        for (const auto& r : ode_ramp_filter_leads) {
            for (ParameterIndex p : {r.a1, r.a2, r.b1, r.b2}) set(p);
        }
        for (const auto& r : ode_sums) {
            for (ParameterIndex p : {r.firstGain, r.secondGain, r.thirdGain}) set(p);
            for (VariableRef v : {r.first, r.second, r.third}) setAny(v);
        }
        for (const auto& r : ode_products) {
            for (VariableRef v : {r.first, r.second}) setAny(v);
        }
        for (const auto& r : ode_rate_feedbacks) set(r.T);
        for (const auto& r : ode_generator_powers) {
            set(r.S_b);
            set(r.M_b);
        }
        for (const auto& r : ode_machine_outputs) {
            for (ParameterIndex p : {r.Xd, r.Xq, r.Xpd, r.Xpq, r.Xppd, r.Xppq, r.Xl}) set(p);
        }
        for (const auto& r : ode_lag_derivatives) set(r.K), set(r.T);
        for (const auto& r : ode_transfer_derivatives) set(r.a1), set(r.a2);
        for (const auto& r : ode_exciter_states) set(r.T), set(r.k);
        for (const auto& r : ode_machine_derivatives) {
            for (ParameterIndex p : {r.H, r.D, r.fn, r.Tpd0, r.Tpq0, r.Tppd0, r.Tppq0}) set(p);
        }
    }

private:
    std::unique_ptr<ModelNames> names_;
    std::unique_ptr<ode_reference::OdeReference> reference_;
};
