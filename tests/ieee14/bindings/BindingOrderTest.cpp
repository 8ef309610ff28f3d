// The order in which bound_parameters evaluates the bindings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Kernel/c_runtime/MemoryPool.h"
#include "model/ieee14/src/bindings/BindingPlan.h"
#include "tests/ieee14/bindings/BindingsFixture.h"

namespace {

using namespace ieee14;
using namespace ieee14::bindings;

class BindingOrder : public BindingsFixture {
protected:
    // The names of the bindings in evaluation order.
    std::vector<std::string> order() const {
        const BindingPlan& plan = bindingPlan();
        std::vector<std::string> names;
        for (std::size_t k = 0; k < plan.count; ++k)
            names.push_back(sim->parametersNames[plan.order[k].target]);
        return names;
    }
    // The bindings of one instance, relative to it, in evaluation order.
    std::vector<std::string> ofInstance(const std::string& instance) const {
        std::vector<std::string> out;
        for (const std::string& n : order())
            if (n.compare(0, instance.size() + 1, instance + ".") == 0)
                out.push_back(n.substr(instance.size() + 1));
        return out;
    }
};

TEST_F(BindingOrder, EveryBoundParameterOnceAfterWhatItReads) {
    const BindingPlan& plan = bindingPlan();
    EXPECT_EQ(plan.count, kHasThreePhaseBus ? 1381u : 1379u);
    std::vector<bool> bound(sim->nParameters, false);
    for (std::size_t k = 0; k < plan.count; ++k) bound[plan.order[k].target] = true;
    std::vector<bool> done(sim->nParameters, false);
    for (std::size_t k = 0; k < plan.count; ++k) {
        const PlannedBinding& b = plan.order[k];
        ASSERT_FALSE(done[b.target]) << sim->parametersNames[b.target];
        ParameterIndex reads[kMaxReads];
        const int n = families()[b.family]->reads(b.index, reads);
        for (int r = 0; r < n; ++r) {
            if (reads[r].i < 0 || !bound[reads[r].i]) continue;
            EXPECT_TRUE(done[reads[r].i])
                << sim->parametersNames[b.target] << " reads " << sim->parametersNames[reads[r].i]
                << " before it is bound";
            // Protected bound parameters are never read: their formulas stand in.
            EXPECT_EQ(sim->parametersAttributes[reads[r].i] & 0x10, 0)
                << sim->parametersNames[b.target] << " reads the protected "
                << sim->parametersNames[reads[r].i];
        }
        done[b.target] = true;
    }
}

TEST_F(BindingOrder, InstancesInTheOrderOfTheirNames) {
    const std::vector<std::string> names = order();
    EXPECT_EQ(names.front(), "BUS10_253c.S_b");
    const std::vector<std::vector<std::string>> expected = {
        {"BUS10_253c", "S_b", "angle_0", "fn", "v_0"},
        {"CL10_1_25a6", "Q_0",    "S_p.im", "S_b",    "v_0",    "S_I.im", "P_0",     "S_p.re",
         "S_I.re",      "S_P.im", "S_P.re", "S_Y.im", "S_Y.re", "V_b",    "angle_0", "fn",
         "ii0",         "ir0",    "p0",     "q0",     "vi0",    "vr0"},
        {"T470_1_2698", "Ym.im", "Ym.re", "t1", "t2", "t.im", "t.re", "S_b", "S_n", "xeq.im",
         "xeq.re", "T1", "T2", "VNOM1_int", "VNOM2_int", "r", "x"},
        {"line1_2_125f8", "Y.im", "Y.re", "Z.im", "Z.re", "S_b"},
        {"gen1_1_25d4.exciter", "TransducerDelay.T", "TransducerDelay.T_mod", "derivativeLag.T",
         "rotatingExciter.T_E", "rotatingExciter.sISO.k", "rotatingExciter.E_1",
         "rotatingExciter.se1.E1", "rotatingExciter.E_2", "rotatingExciter.se1.E2",
         "rotatingExciter.S_EE_1", "rotatingExciter.se1.SE1", "rotatingExciter.S_EE_2",
         "rotatingExciter.se1.SE2", "simpleLagLim.K", "simpleLagLim.T", "simpleLagLim.T_mod",
         "simpleLagLim.outMax", "simpleLagLim.outMin"}};
    for (const auto& e : expected) {
        const std::vector<std::string> want(e.begin() + 1, e.end());
        EXPECT_EQ(ofInstance(e[0]), want) << e[0];
    }
    // A generator's exciter comes first among its bindings.
    const std::vector<std::string> gen1 = ofInstance("gen1_1_25d4");
    ASSERT_FALSE(gen1.empty());
    EXPECT_EQ(gen1.front(), "exciter.TransducerDelay.T");
    // The three-phase transformer: Ai, Ar, the 32 Aux, then C, D, MB in name
    // order, then the sequence admittances.
    const std::vector<std::string> mt1 = ofInstance("transformer_MT1");
    ASSERT_EQ(mt1.size(), 70u);
    EXPECT_EQ(mt1[0], "Ai");
    EXPECT_EQ(mt1[1], "Ar");
    EXPECT_EQ(mt1[2], "Aux[1,1]");
    EXPECT_EQ(mt1[33], "Aux[1,32]");
    EXPECT_EQ(mt1[34], "C1i");
    EXPECT_EQ(mt1[40], "D11i");
    EXPECT_EQ(mt1[58], "MB1i");
    EXPECT_EQ(mt1[64], "Y012[1,1]");
    EXPECT_EQ(mt1[69], "Y012[1,18]");
}

// Each binding depends on the parameters it names and on no other: with every
// other parameter moved (bound ones too, protected ones included), its value
// stays bit for bit. A formula that read a parameter it does not name could
// come before that parameter's own binding, or ignore a value set from
// outside. The parameters that the model declares but no binding reads are
// named by none.
TEST_F(BindingOrder, EveryBindingReadsOnlyTheParametersItNames) {
    bound_parameters(1);
    const BindingPlan& plan = bindingPlan();
    const std::vector<double> given(sim->parameters, sim->parameters + sim->nParameters);
    std::set<int> named;
    for (std::size_t k = 0; k < plan.count; ++k) {
        const PlannedBinding& b = plan.order[k];
        ParameterIndex reads[kMaxReads];
        const int n = families()[b.family]->reads(b.index, reads);
        std::vector<bool> reads_it(sim->nParameters, false);
        for (int r = 0; r < n; ++r) {
            if (reads[r].i < 0) continue;
            reads_it[reads[r].i] = true;
            named.insert(reads[r].i);
        }
        for (int i = 0; i < sim->nParameters; ++i)
            sim->parameters[i] = reads_it[i] ? given[i] : given[i] * 1.25 + 0.375;
        const char* target = sim->parametersNames[b.target];
        try {
            MemoryStateGuard pools;
            const double value = evaluate(b);
            EXPECT_EQ(std::memcmp(&value, &given[b.target], sizeof value), 0)
                << target << " = " << value << " depends on a parameter it does not name (was "
                << given[b.target] << ")";
        } catch (RecoverableSimulationException* e) {
            ADD_FAILURE() << target << " fails on a parameter it does not name: " << e->message();
            delete e;
        }
    }
    std::copy(given.begin(), given.end(), sim->parameters);
    for (const char* unread :
         {"gen1_1_25d4.exciter.K_F", "gen3_1_25e5.exciter.derivativeLag.k", "gen1_1_25d4.pss.M",
          "gen2_1_25dc.pss.N", "pf.powerflow.loads.PSHBUS925c7", "Fault.R", "Fault.X"}) {
        EXPECT_EQ(named.count(parameterIndex(unread)), 0u) << unread;
    }
    if (kHasThreePhaseBus) {
        EXPECT_EQ(named.count(parameterIndex("line_3Ph1.zero")), 0u);
    }
}

}  // namespace
