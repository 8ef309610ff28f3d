// The controllers among the outputs: the assertions that the stabilisers'
// limiters have consistent limits, and the unscaled first states of gen2's
// stabiliser filters and governor lead-lag with their kept conditions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "tests/ieee14/output/OutputFixture.h"

namespace {

using namespace ieee14;

struct TransferFunction {
    const char* name;
    size_t block;
};
const TransferFunction kTransferFunctions[] = {
    {"gen2_1_25dc.pss.derivativeLag1.TF", 350}, {"gen2_1_25dc.pss.derivativeLag.TF", 351},
    {"gen2_1_25dc.pss.Leadlag1.TF", 352},       {"gen2_1_25dc.pss.Leadlag2.TF", 353},
    {"gen2_1_25dc.pss.Leadlag3.TF", 354},       {"gen2_1_25dc.pss.derivativeLag2.TF", 355},
    {"gen2_1_25dc.pss.derivativeLag3.TF", 356}, {"gen2_1_25dc.governor.imLeadLag.TF", 361}};

class ControllerOutputs : public OutputFixture {
protected:
    // In a process of its own: until an evaluation under the initial or event
    // flag has kept a condition, every state is taken unscaled.
    void firstRunWhileIntegrating() {
        for (const TransferFunction& tf : kTransferFunctions) {
            P(std::string(tf.name) + ".a[2]") = 4.0;
            S(std::string(tf.name) + ".x_scaled[1]") = 2.0;
        }
        bool unscaled = run();
        for (const TransferFunction& tf : kTransferFunctions)
            unscaled = unscaled && A(std::string(tf.name) + ".x[1]") == 2.0;
        std::exit(unscaled ? 0 : 1);
    }
};

const char* const kLimiters[] = {"gen2_1_25dc.pss.limiter1", "gen2_1_25dc.pss.limiter",
                                 "gen2_1_25dc.pss.limiter2", "gen1_1_25d4.pss.limiter1",
                                 "gen1_1_25d4.pss.limiter",  "gen1_1_25d4.pss.limiter2"};

// The assertion of each limiter (blocks 274 to 279), the message with each
// number to six digits.
TEST_F(ControllerOutputs, InconsistentLimitsFailAtAcceptedStepsAndEvents) {
    struct Case {
        double uMax, uMin;
        const char* shown;  // the message's numbers, or null when it passes
    };
    const Case cases[] = {{0.1, 0.2, "uMax (=0.1) < uMin (=0.2)"},
                          {5.0, 123456789.0, "uMax (=5) < uMin (=1.23457e+08)"},
                          {-1e-07, 0.0, "uMax (=-1e-07) < uMin (=0)"},
                          {kNaN, 0.0, "uMax (=nan) < uMin (=0)"},
                          {0.0, kNaN, "uMax (=0) < uMin (=nan)"},
                          {0.3, 0.3, nullptr},
                          {0.3, -0.3, nullptr}};
    for (int k = 0; k < 6; ++k) {
        const std::string limiter = kLimiters[k];
        for (const Case& c : cases) {
            SCOPED_TRACE(limiter + " " + (c.shown != nullptr ? c.shown : "passes"));
            P(limiter + ".uMax") = c.uMax;
            P(limiter + ".uMin") = c.uMin;
            // With both flags clear nothing is checked.
            flagsClear();
            EXPECT_TRUE(run());
            for (bool accepted : {true, false}) {
                sim->evaluatingOutputs = accepted ? 1 : 0;
                sim->discreteMode = accepted ? 0 : 1;
                sim->time = 1.25;
                const MemoryState pools = getMemoryState();
                const auto failure = failureOf([] { run(); });
                EXPECT_TRUE(samePools(pools));
                if (c.shown == nullptr) {
                    EXPECT_EQ(failure, nullptr);
                    continue;
                }
                ASSERT_NE(failure, nullptr);
                auto* a = dynamic_cast<AssertSimulationException*>(failure.get());
                ASSERT_NE(a, nullptr);
                EXPECT_EQ(a->error_code(), 30);
                EXPECT_EQ(a->block, static_cast<size_t>(274 + k));
                EXPECT_EQ(a->partition, -2);
                EXPECT_EQ(a->time, 1.25);
                EXPECT_STREQ(a->context, "Modelica.Blocks.Nonlinear.Limiter");
                EXPECT_EQ(a->text,
                          std::string("Limiter: Limits must be consistent. However, ") + c.shown);
                EXPECT_EQ(a->message(), "[ode:" + std::to_string(274 + k) +
                                            "] In Modelica.Blocks.Nonlinear.Limiter: " + a->text);
            }
            sim->evaluatingOutputs = 0;
            restoreParameters();
        }
    }
}

// Of two inconsistent limiters the first in block order is reported; the
// generator blocks before it have run, the bus angles after it have not.
TEST_F(ControllerOutputs, TheFirstInconsistentLimiterIsReported) {
    P("gen2_1_25dc.pss.limiter2.uMax") = -1.0;
    P("gen1_1_25d4.pss.limiter.uMax") = -1.0;
    for (const char* l : {"gen2_1_25dc.pss.limiter2", "gen1_1_25d4.pss.limiter"})
        P(std::string(l) + ".uMin") = 1.0;
    A("gen8_1_25f5.machine.EFD0") = -7.0;
    A("BUS2_24c6.angle") = -7.0;
    sim->discreteMode = 1;
    const auto failure = failingRun();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->block, 276u);
    EXPECT_NE(A("gen8_1_25f5.machine.EFD0"), -7.0);
    EXPECT_EQ(A("BUS2_24c6.angle"), -7.0);
}

TEST_F(ControllerOutputs, BeforeAnyRefreshTheStatesAreTakenUnscaled) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(firstRunWhileIntegrating(), testing::ExitedWithCode(0), "");
}

// Under a flag the condition a[2] > 50 * 2^-52 * |(a[1], a[2])| is kept and
// decides the scale: a[2] itself or 1.0.
TEST_F(ControllerOutputs, TheScaleIsA2OnlyWhenItStandsOutOfTheCoefficients) {
    const struct {
        double a1, a2, scale;
    } cases[] = {{1.0, 1e-14, 1.0}, {1.0, 2e-14, 2e-14}, {1.0, 0.0, 1.0},
                 {1.0, -2.0, 1.0},  {0.0, 0.0, 1.0},     {kNaN, 3.0, 1.0},
                 {1.0, kNaN, 1.0},  {0.5, 2.0, 2.0},     {1.0, 0x1.9p-47, 1.0}};
    for (const TransferFunction& tf : kTransferFunctions) {
        const std::string n = tf.name;
        for (const auto& c : cases) {
            SCOPED_TRACE(n + " a1 " + std::to_string(c.a1) + " a2 " + std::to_string(c.a2));
            P(n + ".a[1]") = c.a1;
            P(n + ".a[2]") = c.a2;
            S(n + ".x_scaled[1]") = 0.75;
            for (bool initial : {true, false}) {
                if (initial)
                    initialising();
                else
                    eventHandling();
                ASSERT_TRUE(run());
                EXPECT_EQ(A(n + ".x[1]"), 0.75 / c.scale);
            }
        }
    }
}

// Between events the kept condition stays: a kept true condition applies a
// changed a[2] at once, a kept false one keeps the scale 1.0 until the next
// evaluation under a flag.
TEST_F(ControllerOutputs, AParameterChangeBetweenEventsKeepsTheCondition) {
    const std::string n = "gen2_1_25dc.pss.Leadlag2.TF";
    P(n + ".a[1]") = 1.0;
    S(n + ".x_scaled[1]") = 3.0;
    P(n + ".a[2]") = 2.0;
    eventHandling();
    ASSERT_TRUE(run());
    EXPECT_EQ(A(n + ".x[1]"), 1.5);
    flagsClear();
    P(n + ".a[2]") = 4.0;
    ASSERT_TRUE(run());
    EXPECT_EQ(A(n + ".x[1]"), 0.75);
    P(n + ".a[2]") = -4.0;  // would fail the test, but the condition is kept
    ASSERT_TRUE(run());
    EXPECT_EQ(A(n + ".x[1]"), -0.75);

    eventHandling();
    ASSERT_TRUE(run());
    EXPECT_EQ(A(n + ".x[1]"), 3.0);
    flagsClear();
    P(n + ".a[2]") = 6.0;
    ASSERT_TRUE(run());
    EXPECT_EQ(A(n + ".x[1]"), 3.0);
    initialising();
    ASSERT_TRUE(run());
    EXPECT_EQ(A(n + ".x[1]"), 0.5);
}

// a[2] gone to zero under a kept true condition: a vanishing right-hand side
// keeps the old state with one warning, any other fails the block (code 41),
// stamped by the equation's own descriptor.
TEST_F(ControllerOutputs, AZeroScaleUnderAKeptConditionIsTheSolversCase) {
    for (const TransferFunction& tf : {kTransferFunctions[0], kTransferFunctions[7]}) {
        SCOPED_TRACE(tf.name);
        const std::string n = tf.name;
        P(n + ".a[1]") = 1.0;
        P(n + ".a[2]") = 2.0;
        S(n + ".x_scaled[1]") = 1.0;
        eventHandling();
        ASSERT_TRUE(run());
        ASSERT_EQ(A(n + ".x[1]"), 0.5);
        flagsClear();
        P(n + ".a[2]") = 0.0;
        S(n + ".x_scaled[1]") = 1e-9;
        const size_t warnings = logged("No unique solution");
        ASSERT_TRUE(run());
        EXPECT_EQ(A(n + ".x[1]"), 0.5);
        ASSERT_TRUE(run());
        EXPECT_EQ(logged("No unique solution"), warnings + 1);
        EXPECT_EQ(logged("[ode:" + std::to_string(tf.block) + "]"), 1u);

        S(n + ".x_scaled[1]") = 1e-3;
        sim->time = 4.5;
        const MemoryState pools = getMemoryState();
        const auto failure = failingRun();
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->error_code(), 41);
        EXPECT_EQ(failure->partition, -2);
        EXPECT_EQ(failure->block, tf.block);
        EXPECT_EQ(failure->time, 4.5);
        EXPECT_EQ(A(n + ".x[1]"), 0.5);
        EXPECT_TRUE(samePools(pools));
        eventHandling();  // refresh: the condition is false with a[2] = 0
        ASSERT_TRUE(run());
        EXPECT_EQ(A(n + ".x[1]"), 1e-3);
    }
}

}  // namespace
