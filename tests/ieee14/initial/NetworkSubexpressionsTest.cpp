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
#include "tests/ieee14/support/SubexpressionChecks.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace ieee14;
using namespace ieee14::tables;
using subexpressions::is;

constexpr double kSentinel = -777.0;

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
        for (const std::string& l : subexpressions::loadsOf(*names, init_network_subexpressions)) {
            N(l + ".S_p.re") = 0.3 * x;
            N(l + ".S_p.im") = -0.1 * x;
            N(l + ".a.re") = 0.5 + 0.01 * x;
            N(l + ".a.im") = 0.25 - 0.01 * x;
            N(l + ".v_0") = 1.0 + 0.003 * x;
            x += 1.0;
        }
        for (const std::string& t :
             subexpressions::transformersOf(*names, init_network_subexpressions)) {
            N(t + ".CW") = 1.0;
            N(t + ".t2") = -0.97;
            N(t + ".ANG1") = 0.1 * x;
            x += 1.0;
        }
        var(param::T650_1_26b7_t1) = 1.05;
        for (const std::string& a : subexpressions::anglesOf(*names, init_network_subexpressions)) {
            if (a.size() < 6 || a.compare(a.size() - 6, 6, ".delta") != 0) continue;
            N(a) = 0.2 * x;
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

    // The element of the row of an op that belongs to `of`, and a
    // transformer's shifted element over the sine or cosine of its angle.
    int element(const char* op, const std::string& of) const {
        return subexpressions::elementOf(*names, init_network_subexpressions, op, of);
    }
    int shifted(const char* angle, const std::string& transformer) const {
        return subexpressions::shiftedElementOf(*names, init_network_subexpressions, angle,
                                                transformer);
    }

    std::unique_ptr<ModelNames> names;
};

// Every row's element holds the term of its op over the named variables of
// its component (CW 1: the ratio |t2|, nothing divided); the phase-shifting
// transformer's shifted terms, the exponents of both signs and of S12 equal
// to S10 (a logarithm of 0, no saturation exponent). Nothing else changes
// but the exponents' sources.
TEST_F(NetworkSubexpressions, EveryElementHoldsItsTermAndNoOtherChanges) {
    initialNetworkCommonSubexpressions();
    const std::set<int> elements =
        subexpressions::expectSubexpressionTerms(*names, init_network_subexpressions);
    EXPECT_EQ(elements.size(), init_network_subexpressions_count);
    EXPECT_EQ(cse(element("ratio", "T490_1_26a8")), 0.97);
    EXPECT_EQ(cse(shifted("sin", "T650_1_26b7")),
              std::sin(var(param::T650_1_26b7_ANG1)) * 1.05 / -0.97);
    EXPECT_EQ(cse(shifted("cos", "T650_1_26b7")),
              std::cos(var(param::T650_1_26b7_ANG1)) * 1.05 / -0.97);
    std::set<int> sources;
    std::set<double> exponents;
    for (const auto& r : init_network_subexpressions) {
        if (!is(r, "exponent")) continue;
        sources.insert(r.source);
        exponents.insert(cse(r.element));
    }
    EXPECT_EQ(exponents.count(0.0), 1u);
    EXPECT_EQ(exponents.count(0.4 / subexpressions::kLog12), 1u);
    EXPECT_EQ(exponents.count(-0.2 / subexpressions::kLog12), 1u);
    for (int n = 0; n < kCommonSubexpressionCount; ++n) {
        if (elements.count(n) != 0) {
            EXPECT_NE(cse(n), kSentinel) << n;
        } else if (sources.count(n) == 0) {
            EXPECT_EQ(cse(n), kSentinel) << n;
        }
    }
}

TEST_F(NetworkSubexpressions, EveryLoadMachineAndTransformerHasItsElements) {
    subexpressions::expectEveryComponentHasItsElements(*names, init_network_subexpressions);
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
        EXPECT_EQ(cse(element("ratio", "T490_1_26a8")), c.expected);
    }
    // A NaN nominal voltage is not below the threshold: NaN, no failure.
    var(param::T490_1_26a8_CW) = 3.0;
    var(param::T490_1_26a8_VNOM2) = nan;
    initialNetworkCommonSubexpressions();
    EXPECT_TRUE(std::isnan(cse(element("ratio", "T490_1_26a8"))));
    // CW 1 divides nothing, so a zero base voltage does not fail.
    var(param::T490_1_26a8_CW) = 1.0;
    var(param::T490_1_26a8_VB2) = 0.0;
    initialNetworkCommonSubexpressions();
    EXPECT_EQ(cse(element("ratio", "T490_1_26a8")), t2);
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
    EXPECT_EQ(cse(element("ratio", "T870_1_26c7")), withBase);

    // A re-evaluation after a parameter change: no refresh, still the base voltage.
    var(param::T870_1_26c7_VNOM2) = 138000.0;
    sim->initial = 0;
    sim->inEventHandling = 0;
    initialNetworkCommonSubexpressions();
    EXPECT_EQ(cse(element("ratio", "T870_1_26c7")), withBase);

    // Event handling refreshes it.
    sim->inEventHandling = 1;
    initialNetworkCommonSubexpressions();
    EXPECT_EQ(cse(element("ratio", "T870_1_26c7")), 1.1 * 138000.0 / 300000.0);
    // And it stays false when the nominal voltage goes back to zero outside both.
    sim->inEventHandling = 0;
    var(param::T870_1_26c7_VNOM2) = 0.0;
    initialNetworkCommonSubexpressions();
    EXPECT_EQ(cse(element("ratio", "T870_1_26c7")), 0.0);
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
    EXPECT_EQ(cse(element("sin", "T650_1_26b7.ANG1")), std::sin(var(param::T650_1_26b7_ANG1)));
    EXPECT_EQ(cse(element("cos", "T650_1_26b7.ANG1")), std::cos(var(param::T650_1_26b7_ANG1)));
    // The elements from the shifted terms on are not reached.
    const int firstShifted = shifted("sin", "T650_1_26b7");
    bool reached = false;
    for (const auto& r : init_network_subexpressions) {
        reached = reached || r.element == firstShifted;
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
    EXPECT_EQ(cse(shifted("sin", "T650_1_26b7")), std::sin(var(param::T650_1_26b7_ANG1)) * r1 / r2);
    EXPECT_EQ(cse(shifted("cos", "T650_1_26b7")), std::cos(var(param::T650_1_26b7_ANG1)) * r1 / r2);
    EXPECT_EQ(cse(element("ratio", "T650_1_26b7")), r2);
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
        const int load = element("load", "CL4_1_258a.S_p.re");
        bool reached = false;
        for (const auto& r : init_network_subexpressions) {
            reached = reached || r.element == load;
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
