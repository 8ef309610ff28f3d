// The common subexpressions of the initial network: the values and the order
// of the elements of every row, the winding ratios under every winding code, the
// relation memories and their refresh, and the failures, which carry no
// location.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "InstanceTables.h"
#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "ModelVariables.h"
#include "model/ieee14/src/initial/NetworkSubexpressions.h"
#include "tests/ieee14/functions/FunctionTestSupport.h"
#include "tests/ieee14/support/ModelFixture.h"
#include "tests/ieee14/support/ModelNames.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace ieee14;
using namespace ieee14::tables;
namespace ncse = ieee14::init_network_cse;

constexpr double kSentinel = -777.0;
const double kLog12 = std::log(1.2);

bool is(const init_network_subexpressions_row& r, const char* op) {
    return std::strcmp(r.op, op) == 0;
}

class NetworkSubexpressions : public ModelFixture {
protected:
    void SetUp() override {
        ModelFixture::SetUp();
        names = std::make_unique<ModelNames>(*sim);
        // Every element a sentinel, so that untouched ones show.
        for (int n = 0; n < kCommonSubexpressionCount; ++n) cse(n) = kSentinel;
        // Each load, transformer and rotor angle its own values, the reduced
        // generators' logarithms their own.
        double x = 1.0;
        for (const std::string& l : components("load", "", std::strlen(".S_p.re"))) {
            N(l + ".S_p.re") = 0.3 * x;
            N(l + ".S_p.im") = -0.1 * x;
            N(l + ".a.re") = 0.5 + 0.01 * x;
            N(l + ".a.im") = 0.25 - 0.01 * x;
            N(l + ".v_0") = 1.0 + 0.003 * x;
            x += 1.0;
        }
        for (const auto& r : init_network_subexpressions) {
            if (!is(r, "ratio")) continue;
            const std::string t = transformerOf(r);
            N(t + ".CW") = 1.0;
            N(t + ".t2") = -0.97;
            N(t + ".ANG1") = 0.1 * x;
            x += 1.0;
        }
        var(param::T650_1_26b7_t1) = 1.05;
        for (const std::string& m : components("cos", ".delta")) {
            N(m + ".delta") = 0.2 * x;
            x += 1.0;
        }
        double logarithm = 0.4;
        for (const auto& r : init_network_subexpressions) {
            if (!is(r, "exponent")) continue;
            cse(r.source) = logarithm;
            logarithm = logarithm > 0.0 ? -0.5 * logarithm : 0.0;
        }
        sim->initial = 1;
    }

    double& N(const std::string& name) { return names->element(name); }

    // The components that the rows of an op name through their x cell: its
    // name less `member` where it ends in it, or less its last `strip`
    // characters; in the order of the rows.
    std::vector<std::string> components(const char* op, const char* member, std::size_t strip = 0) {
        std::vector<std::string> out;
        for (const auto& r : init_network_subexpressions) {
            if (!is(r, op)) continue;
            const std::string x = names->nameOf(r.x);
            const std::size_t cut = strip > 0 ? strip : std::strlen(member);
            if (strip == 0 && (x.size() < cut || x.compare(x.size() - cut, cut, member) != 0))
                continue;
            const std::string c = x.substr(0, x.size() - cut);
            if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
        }
        return out;
    }
    std::string transformerOf(const init_network_subexpressions_row& r) {
        return names->prefixOf(r.t, ".t2");
    }

    std::unique_ptr<ModelNames> names;
};

// Every row's element holds the term of its op over the named variables of
// its component: a load's S_p.x * a.x / v_0, the cosine or sine of a rotor
// or winding angle, a transformer's winding-2 ratio (CW 1: |t2|), a reduced
// generator's exponent; the phase-shifting transformer's shifted terms.
// Nothing else changes but the exponents' sources.
TEST_F(NetworkSubexpressions, EveryElementHoldsItsTermAndNoOtherChanges) {
    initialNetworkCommonSubexpressions();
    std::set<int> elements, sources;
    for (const auto& r : init_network_subexpressions) {
        SCOPED_TRACE(r.element);
        elements.insert(r.element);
        const std::string x = names->nameOf(r.x);
        if (is(r, "load")) {
            const std::string part = x.substr(x.size() - 2);
            const std::string l = names->prefixOf(r.x, ".S_p." + part);
            EXPECT_EQ(cse(r.element), names->value(l + ".S_p." + part) *
                                          names->value(l + ".a." + part) /
                                          names->value(l + ".v_0"));
        } else if (is(r, "cos")) {
            EXPECT_EQ(cse(r.element), std::cos(names->value(x)));
        } else if (is(r, "sin")) {
            EXPECT_EQ(cse(r.element), std::sin(names->value(x)));
        } else if (is(r, "ratio")) {
            EXPECT_EQ(cse(r.element), 0.97);  // CW 1: |t2|, nothing divided
        } else if (is(r, "exponent")) {
            sources.insert(r.source);
            EXPECT_EQ(cse(r.element), cse(r.source) / kLog12);
        } else {
            EXPECT_TRUE(is(r, "shifted")) << r.op;
        }
    }
    EXPECT_EQ(cse(ncse::T650_1_26b7_shifted_sin),
              std::sin(var(param::T650_1_26b7_ANG1)) * 1.05 / -0.97);
    EXPECT_EQ(cse(ncse::T650_1_26b7_shifted_cos),
              std::cos(var(param::T650_1_26b7_ANG1)) * 1.05 / -0.97);
    // The exponents of both signs and, for S12 equal to S10, a logarithm of
    // 0 and no saturation exponent.
    std::set<double> exponents;
    for (const auto& r : init_network_subexpressions) {
        if (is(r, "exponent")) exponents.insert(cse(r.element));
    }
    EXPECT_EQ(exponents.count(0.0), 1u);
    EXPECT_EQ(exponents.count(0.4 / kLog12), 1u);
    EXPECT_EQ(exponents.count(-0.2 / kLog12), 1u);

    for (int n = 0; n < kCommonSubexpressionCount; ++n) {
        if (elements.count(n) != 0) {
            EXPECT_NE(cse(n), kSentinel) << n;
        } else if (sources.count(n) == 0) {
            EXPECT_EQ(cse(n), kSentinel) << n;
        }
    }
    EXPECT_EQ(elements.size(), init_network_subexpressions_count);
}

// Every component of a kind has its rows: both parts of each constant-power
// load, the cosine and sine of each machine's rotor angle, the ratio and the
// winding angle's cosine and sine of each transformer.
TEST_F(NetworkSubexpressions, EveryLoadMachineAndTransformerHasItsElements) {
    auto named = [&](const char* op, const std::string& name) {
        int n = 0;
        for (const auto& r : init_network_subexpressions) {
            if (is(r, op) && r.x.cls != VariableClass::none && names->nameOf(r.x) == name) ++n;
        }
        return n;
    };
    const std::set<std::string> loads = names->componentsWith({"S_p.re", "S_p.im", "a.re", "v_0"});
    ASSERT_FALSE(loads.empty());
    for (const std::string& l : loads) {
        int parts = 0;
        for (const auto& r : init_network_subexpressions) {
            if (!is(r, "load")) continue;
            for (const char* p : {".S_p.re", ".S_p.im"}) parts += names->nameOf(r.x) == l + p;
        }
        EXPECT_EQ(parts, 2) << l;
    }
    const std::set<std::string> machines = names->componentsWith({"delta", "w", "Epq"});
    ASSERT_FALSE(machines.empty());
    for (const std::string& m : machines) {
        EXPECT_EQ(named("cos", m + ".delta"), 1) << m;
        EXPECT_EQ(named("sin", m + ".delta"), 1) << m;
    }
    const std::set<std::string> transformers = names->componentsWith({"CW", "t2", "VB2", "ANG1"});
    ASSERT_FALSE(transformers.empty());
    for (const std::string& t : transformers) {
        int ratios = 0;
        for (const auto& r : init_network_subexpressions) {
            ratios += is(r, "ratio") && transformerOf(r) == t;
        }
        EXPECT_EQ(ratios, 1) << t;
        EXPECT_EQ(named("cos", t + ".ANG1"), 1) << t;
        EXPECT_EQ(named("sin", t + ".ANG1"), 1) << t;
    }
}

TEST_F(NetworkSubexpressions, TheWindingRatioFollowsTheWindingCode) {
    const double VB2 = 138000.0;
    const double t2 = 1.0125;
    struct Case {
        const char* name;
        double CW, VNOM2, expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"CW 2: t2 / VB2", 2.0, 115000.0, t2 / VB2},
        {"CW 0", 0.0, 115000.0, t2 / VB2},
        {"CW 4", 4.0, 115000.0, t2 / VB2},
        {"CW NaN", nan, 115000.0, t2 / VB2},
        {"CW 3, nominal voltage given", 3.0, 115000.0, t2 * 115000.0 / VB2},
        {"CW 3, no nominal voltage: the base voltage", 3.0, 0.0, t2 * VB2 / VB2},
        {"CW 3, 2^-53 is not below 2^-53", 3.0, 0x1p-53, t2 * 0x1p-53 / VB2},
        {"CW 3, a tiny negative nominal voltage", 3.0, -1e-20, t2 * VB2 / VB2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        var(param::T490_1_26a8_CW) = c.CW;
        var(param::T490_1_26a8_t2) = t2;
        var(param::T490_1_26a8_VNOM2) = c.VNOM2;
        var(param::T490_1_26a8_VB2) = VB2;
        initialNetworkCommonSubexpressions();
        EXPECT_EQ(cse(ncse::T490_1_26a8_ratio), c.expected);
    }
    // A NaN nominal voltage is not below the threshold: NaN, no failure.
    var(param::T490_1_26a8_CW) = 3.0;
    var(param::T490_1_26a8_VNOM2) = nan;
    initialNetworkCommonSubexpressions();
    EXPECT_TRUE(std::isnan(cse(ncse::T490_1_26a8_ratio)));
    // CW 1 divides nothing, so a zero base voltage does not fail.
    var(param::T490_1_26a8_CW) = 1.0;
    var(param::T490_1_26a8_VB2) = 0.0;
    initialNetworkCommonSubexpressions();
    EXPECT_EQ(cse(ncse::T490_1_26a8_ratio), t2);
}

TEST_F(NetworkSubexpressions, AZeroBaseVoltageFailsWithTheTextsOfItsWindingCode) {
    var(param::T490_1_26a8_CW) = 2.0;
    var(param::T490_1_26a8_VB2) = -0.0;
    expectDivisionByZero(initialNetworkCommonSubexpressions, "T490_1_26a8.t2", "T490_1_26a8.VB2");
    var(param::T490_1_26a8_CW) = 3.0;
    var(param::T490_1_26a8_VB2) = 0.0;
    expectDivisionByZero(
        initialNetworkCommonSubexpressions,
        "(if abs(T490_1_26a8.VNOM2) < 1.1102230246251565e-16 then T490_1_26a8.VB2 else "
        "T490_1_26a8.VNOM2) * T490_1_26a8.t2",
        "T490_1_26a8.VB2");
}

TEST_F(NetworkSubexpressions, ARelationMemoryKeepsItsValueOutsideInitialisationAndEvents) {
    var(param::T870_1_26c7_CW) = 3.0;
    var(param::T870_1_26c7_t2) = 1.1;
    var(param::T870_1_26c7_VB2) = 300000.0;
    var(param::T870_1_26c7_VNOM2) = 0.0;
    initialNetworkCommonSubexpressions();  // initialisation: the memory becomes true
    const double withBase = 1.1 * 300000.0 / 300000.0;
    EXPECT_EQ(cse(ncse::T870_1_26c7_ratio), withBase);

    // A re-evaluation after a parameter change: no refresh, still the base voltage.
    var(param::T870_1_26c7_VNOM2) = 138000.0;
    sim->initial = 0;
    sim->inEventHandling = 0;
    initialNetworkCommonSubexpressions();
    EXPECT_EQ(cse(ncse::T870_1_26c7_ratio), withBase);

    // Event handling refreshes it.
    sim->inEventHandling = 1;
    initialNetworkCommonSubexpressions();
    EXPECT_EQ(cse(ncse::T870_1_26c7_ratio), 1.1 * 138000.0 / 300000.0);
    // And it stays false when the nominal voltage goes back to zero outside both.
    sim->inEventHandling = 0;
    var(param::T870_1_26c7_VNOM2) = 0.0;
    initialNetworkCommonSubexpressions();
    EXPECT_EQ(cse(ncse::T870_1_26c7_ratio), 0.0);
}

TEST_F(NetworkSubexpressions, ThePhaseShiftDividesByTheWindingTwoRatioComputedFirst) {
    // CW 1 and t2 = 0: sin and cos of ANG1 are written, then the division fails.
    var(param::T650_1_26b7_t2) = 0.0;
    const std::string N =
        "(if T650_1_26b7.CW == 1 then T650_1_26b7.t1 else if T650_1_26b7.CW == 3 then T650_1_26b7.t1 * ((if "
        "abs(T650_1_26b7.VNOM1) < 1.1102230246251565e-16 then T650_1_26b7.VB1 else T650_1_26b7.VNOM1) / "
        "T650_1_26b7.VB1) else T650_1_26b7.t1 / T650_1_26b7.VB1) [...]";
    const std::string D =
        "if T650_1_26b7.CW == 1 then T650_1_26b7.t2 else if T650_1_26b7.CW == 3 then T650_1_26b7.t2 * ((if "
        "abs(T650_1_26b7.VNOM2) < 1.1102230246251565e-16 then T650_1_26b7.VB2 else T650_1_26b7.VNOM2) / "
        "T650_1_26b7.VB2) else T650_1_26b7.t2 / T650_1_26b7.VB2";
    expectDivisionByZero(initialNetworkCommonSubexpressions, N, D);
    EXPECT_EQ(cse(ncse::T650_1_26b7_sin), std::sin(var(param::T650_1_26b7_ANG1)));
    EXPECT_EQ(cse(ncse::T650_1_26b7_cos), std::cos(var(param::T650_1_26b7_ANG1)));
    // The elements from the shifted terms on are not reached.
    bool reached = false;
    for (const auto& r : init_network_subexpressions) {
        reached = reached || r.element == ncse::T650_1_26b7_shifted_sin;
        if (reached) {
            EXPECT_EQ(cse(r.element), kSentinel) << r.element;
        }
    }
    EXPECT_TRUE(reached);

    // CW 2 with both base voltages zero: winding 2 is divided first.
    var(param::T650_1_26b7_CW) = 2.0;
    var(param::T650_1_26b7_t2) = 1.0;
    var(param::T650_1_26b7_VB1) = 0.0;
    var(param::T650_1_26b7_VB2) = 0.0;
    expectDivisionByZero(initialNetworkCommonSubexpressions, "T650_1_26b7.t2", "T650_1_26b7.VB2");

    // CW 3: both ratios, each with its own nominal or base voltage.
    var(param::T650_1_26b7_CW) = 3.0;
    var(param::T650_1_26b7_VB1) = 345000.0;
    var(param::T650_1_26b7_VB2) = 138000.0;
    var(param::T650_1_26b7_VNOM1) = 0.0;
    var(param::T650_1_26b7_VNOM2) = 132000.0;
    initialNetworkCommonSubexpressions();
    const double r1 = 1.05 * 345000.0 / 345000.0;
    const double r2 = 1.0 * 132000.0 / 138000.0;
    EXPECT_EQ(cse(ncse::T650_1_26b7_shifted_sin), std::sin(var(param::T650_1_26b7_ANG1)) * r1 / r2);
    EXPECT_EQ(cse(ncse::T650_1_26b7_shifted_cos), std::cos(var(param::T650_1_26b7_ANG1)) * r1 / r2);
    EXPECT_EQ(cse(ncse::T650_1_26b7_ratio), r2);
}

TEST_F(NetworkSubexpressions, ALoadWithoutVoltageFailsWithoutLocationAfterTheEarlierElements) {
    sim->time = 3.0;
    for (double zero : {0.0, -0.0}) {
        var(param::CL4_1_258a_v_0) = zero;
        for (int n = 0; n < kCommonSubexpressionCount; ++n) cse(n) = kSentinel;
        const MemoryState before = getMemoryState();
        auto e = recoverableFailure(initialNetworkCommonSubexpressions);
        ASSERT_NE(e, nullptr);
        auto* d = dynamic_cast<DivisionByZeroSimulationException*>(e.get());
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->numeratorText, "CL4_1_258a.S_p.re * CL4_1_258a.a.re");
        EXPECT_STREQ(d->denominatorText, "CL4_1_258a.v_0");
        EXPECT_EQ(e->timeKind, 0);
        EXPECT_EQ(e->block, NO_LOCATION);
        EXPECT_TRUE(sameState(before, getMemoryState()));
        // The elements before the load's are new, it and the later ones not.
        bool reached = false;
        for (const auto& r : init_network_subexpressions) {
            reached = reached || r.element == ncse::CL4_1_258a_re;
            EXPECT_EQ(cse(r.element) == kSentinel, reached) << r.element;
        }
        EXPECT_TRUE(reached);
    }
}

TEST_F(NetworkSubexpressions, AllocateNothing) {
    if (!GRIDSIM_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "allocations are not counted under the sanitizers";
    const MemoryState before = getMemoryState();
    EXPECT_EQ(allocationsOf([] { initialNetworkCommonSubexpressions(); }), 0);
    EXPECT_TRUE(sameState(before, getMemoryState()));
}

}  // namespace
