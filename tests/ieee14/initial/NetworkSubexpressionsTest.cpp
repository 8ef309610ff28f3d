// The common subexpressions of the initial network: the values and the order
// of the 49 elements, the winding ratios under every winding code, the
// relation memories and their refresh, and the failures, which carry no
// location.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "ModelVariables.h"
#include "model/ieee14/src/initial/NetworkSubexpressions.h"
#include "tests/ieee14/functions/FunctionTestSupport.h"
#include "tests/ieee14/support/ModelFixture.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace ieee14;
namespace ncse = ieee14::init_network_cse;

struct Load {
    ParameterIndex Sp_re, Sp_im, a_re, a_im, v_0;
    int re, im;
};

const Load kLoads[] = {
#define LOAD(n)                                                                                 \
    {                                                                                           \
        param::n##_S_p_re, param::n##_S_p_im, param::n##_a_re, param::n##_a_im, param::n##_v_0, \
            ncse::n##_re, ncse::n##_im                                                          \
    }
    LOAD(CL11_1_25ad), LOAD(CL10_1_25a6), LOAD(CL9_1_259f), LOAD(CL4_1_258a),
    LOAD(CL2_1_257c),  LOAD(CL5_1_2591),  LOAD(CL6_1_2598), LOAD(CL12_1_25b4),
    LOAD(CL13_1_25bb), LOAD(CL14_1_25c2), LOAD(CL3_1_2583),
#undef LOAD
};

struct Angle {
    StateIndex delta;
    int cos, sin;
};

const Angle kRotorAngles[] = {
    {state::gen2_1_25dc_machine_delta, ncse::gen2_1_25dc_cos, ncse::gen2_1_25dc_sin},
    {state::gen1_1_25d4_machine_delta, ncse::gen1_1_25d4_cos, ncse::gen1_1_25d4_sin},
    {state::gen6_1_25ed_machine_delta, ncse::gen6_1_25ed_cos, ncse::gen6_1_25ed_sin},
    {state::gen3_1_25e5_machine_delta, ncse::gen3_1_25e5_cos, ncse::gen3_1_25e5_sin},
    {state::gen8_1_25f5_machine_delta, ncse::gen8_1_25f5_cos, ncse::gen8_1_25f5_sin},
};

// A transformer's winding-2 data and the element of its ratio's magnitude.
struct Transformer {
    const char* name;
    ParameterIndex CW, t2, VNOM2, VB2, ANG1;
    int ratio, cos, sin;
};

const Transformer kTransformers[] = {
#define TRANSFORMER(n)                                                                       \
    {                                                                                        \
#n, param::n##_CW, param::n##_t2, param::n##_VNOM2, param::n##_VB2, param::n##_ANG1, \
            ncse::n##_ratio, ncse::n##_cos, ncse::n##_sin                                    \
    }
    TRANSFORMER(T490_1_26a8),
    TRANSFORMER(T470_1_2698),
    TRANSFORMER(T650_1_26b7),
    TRANSFORMER(T870_1_26c7),
#undef TRANSFORMER
};

constexpr double kLog12 = 0.1823215567939546;
constexpr double kSentinel = -777.0;

class NetworkSubexpressions : public ModelFixture {
protected:
    void SetUp() override {
        ModelFixture::SetUp();
        // Every element a sentinel, so that untouched ones show.
        for (int n = 0; n < kCommonSubexpressionCount; ++n) cse(n) = kSentinel;
        double x = 1.0;
        for (const Load& l : kLoads) {
            var(l.Sp_re) = 0.3 * x;
            var(l.Sp_im) = -0.1 * x;
            var(l.a_re) = 0.5 + 0.01 * x;
            var(l.a_im) = 0.25 - 0.01 * x;
            var(l.v_0) = 1.0 + 0.003 * x;
            x += 1.0;
        }
        for (const Transformer& t : kTransformers) {
            var(t.CW) = 1.0;
            var(t.t2) = -0.97;
            var(t.ANG1) = 0.1 * x;
            x += 1.0;
        }
        var(param::T650_1_26b7_t1) = 1.05;
        for (const Angle& a : kRotorAngles) {
            var(a.delta) = 0.2 * x;
            x += 1.0;
        }
        cse(12) = 0.4;
        cse(31) = -0.2;
        cse(50) = 0.0;
        sim->initial = 1;
    }
};

TEST_F(NetworkSubexpressions, EveryElementHoldsItsTermAndNoOtherChanges) {
    initialNetworkCommonSubexpressions();
    for (const Load& l : kLoads) {
        EXPECT_EQ(cse(l.re), var(l.Sp_re) * var(l.a_re) / var(l.v_0)) << l.re;
        EXPECT_EQ(cse(l.im), var(l.Sp_im) * var(l.a_im) / var(l.v_0)) << l.im;
    }
    for (const Angle& a : kRotorAngles) {
        EXPECT_EQ(cse(a.cos), std::cos(var(a.delta)));
        EXPECT_EQ(cse(a.sin), std::sin(var(a.delta)));
    }
    for (const Transformer& t : kTransformers) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(cse(t.ratio), 0.97);  // CW 1: |t2|, nothing divided
        EXPECT_EQ(cse(t.cos), std::cos(var(t.ANG1)));
        EXPECT_EQ(cse(t.sin), std::sin(var(t.ANG1)));
    }
    EXPECT_EQ(cse(ncse::T650_1_26b7_shifted_sin),
              std::sin(var(param::T650_1_26b7_ANG1)) * 1.05 / -0.97);
    EXPECT_EQ(cse(ncse::T650_1_26b7_shifted_cos),
              std::cos(var(param::T650_1_26b7_ANG1)) * 1.05 / -0.97);
    EXPECT_EQ(cse(ncse::gen8_1_25f5_exponent), 0.4 / kLog12);
    EXPECT_EQ(cse(ncse::gen6_1_25ed_exponent), -0.2 / kLog12);
    // S12 equal to S10: a logarithm of 0 and no saturation exponent.
    EXPECT_EQ(cse(ncse::gen3_1_25e5_exponent), 0.0);

    int written = 0;
    for (int n = 0; n < kCommonSubexpressionCount; ++n) {
        const bool inRange = (n >= 91 && n <= 96) || (n >= 99 && n <= 103) ||
                             (n >= 106 && n <= 137) || (n >= 140 && n <= 145);
        if (inRange) {
            EXPECT_NE(cse(n), kSentinel) << n;
            ++written;
        } else if (n != 12 && n != 31 && n != 50) {
            EXPECT_EQ(cse(n), kSentinel) << n;
        }
    }
    EXPECT_EQ(written, 49);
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
    for (int n : {122, 123, 124, 125, 145}) EXPECT_EQ(cse(n), kSentinel) << n;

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
        for (int n : {91, 92, 93, 94, 95, 96, 99, 100, 101}) EXPECT_NE(cse(n), kSentinel) << n;
        for (int n : {102, 103, 106, 145}) EXPECT_EQ(cse(n), kSentinel) << n;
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
