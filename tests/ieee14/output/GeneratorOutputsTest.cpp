// The generators' initial values among the outputs: the full generators'
// initial field voltage and mechanical power through the quadratic
// saturation and the internal angle, the reduced generators' initial field
// voltage with the exponential saturation, their common subexpressions and
// the failures of their checked operations, in the order they are met.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "tests/ieee14/output/OutputFixture.h"

namespace {

using namespace ieee14;

class GeneratorOutputs : public OutputFixture {
protected:
    // The operating point and machine data of the worked example.
    void example(const std::string& g) {
        const std::string m = g + ".machine.";
        P(m + "R_a") = 0.0025;
        P(m + "Xpp") = 0.25;
        P(m + "Xd") = 1.8;
        P(m + "Xq") = 1.75;
        P(m + "Xl") = 0.15;
        P(m + "S10") = 0.09;
        P(m + "S12") = 0.38;
        P(m + "P_0") = 4.0e7;
        P(m + "Q_0") = 1.0e7;
        P(m + "M_b") = 1.0e8;
        P(m + "v_0") = 1.045;
        P(m + "angle_0") = 0.1;
    }
    double EFD0(const std::string& g) { return A(g + ".machine.EFD0"); }
    // The first slot of a full generator's section of its operating point.
    int section(const std::string& g) const {
        for (const auto& r : tables::output_full_generators) {
            if (sim->algebraicsNames[r.EFD0.i] == g + ".machine.EFD0") return r.cse;
        }
        ADD_FAILURE() << "no full generator " << g;
        return 0;
    }
    double PMECH0(const std::string& g) { return A(g + ".machine.PMECH0"); }
};

TEST_F(GeneratorOutputs, TheWorkedExampleGivesTheStatedFieldVoltageAndMechanicalPower) {
    example("gen2_1_25dc");
    example("gen1_1_25d4");
    ASSERT_TRUE(run());
    const double terms[] = {0.0998334166468, 0.995004165278, 0.458848970795,
                            0.390416275384,  -4.15452892115, -0.0570019615972};
    const int gen2 = section("gen2_1_25dc"), gen1 = section("gen1_1_25d4");
    for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(cse(gen2 + k), terms[k], 2e-12 * std::fabs(terms[k])) << gen2 + k;
        EXPECT_EQ(cse(gen1 + k), cse(gen2 + k)) << gen1 + k;
    }
    EXPECT_NEAR(EFD0("gen2_1_25dc"), 1.57699545841, 1e-11);
    EXPECT_NEAR(PMECH0("gen2_1_25dc"), 0.400389185229, 1e-12);
    // Blocks 270 and 271 compute the same for gen1's own parameters.
    EXPECT_EQ(EFD0("gen1_1_25d4"), EFD0("gen2_1_25dc"));
    EXPECT_EQ(PMECH0("gen1_1_25d4"), PMECH0("gen2_1_25dc"));
}

// Without saturation the field voltage is drop_d + F_d: S10 = 0 skips the
// curve whatever S12 is, S12 = 0 puts the knee at 1.0 and the curve's factor
// S12 makes it 0.
TEST_F(GeneratorOutputs, AZeroSaturationFactorSwitchesTheSaturationOff) {
    const struct {
        double S10, S12;
    } cases[] = {{0.0, 0.38}, {-0.0, 0.38}, {0.0, 0.0}, {0.0, -0.38}, {0.09, 0.0}, {0.09, -0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.S10 << ", " << c.S12);
        example("gen2_1_25dc");
        P("gen2_1_25dc.machine.S10") = c.S10;
        P("gen2_1_25dc.machine.S12") = c.S12;
        ASSERT_TRUE(run());
        EXPECT_NEAR(EFD0("gen2_1_25dc"), 1.39935748674, 1e-11);
    }
}

// A quotient S10 / (1.2 S12) from -1e-5 up to 0 gives the coefficient 0.0
// without a failure: the curve then has its knee at 1.0.
TEST_F(GeneratorOutputs, ASlightlyNegativeSaturationQuotientCountsAsZero) {
    example("gen2_1_25dc");
    P("gen2_1_25dc.machine.S10") = -1e-6;
    ASSERT_TRUE(run());
    const double withCoefficientZero = EFD0("gen2_1_25dc");
    EXPECT_TRUE(std::isfinite(withCoefficientZero));
    EXPECT_NE(withCoefficientZero, 1.39935748674);
}

// The mechanical power is P_0 / M_b plus the armature loss R_a |I|^2, the
// current resolved along the rotor axes: the angle changes only the last bits.
TEST_F(GeneratorOutputs, TheMechanicalPowerIsThePowerPlusTheArmatureLoss) {
    const struct {
        double Ra, P0, Q0, S10, S12;
    } cases[] = {{0.0025, 4.0e7, 1.0e7, 0.09, 0.38},
                 {0.01, -2.0e7, 3.0e7, 0.2, 0.5},
                 {0.004, 6.0e7, -2.0e7, 0.0, 0.38},
                 {0.03, 1.0e7, 0.0, 0.09, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Ra);
        example("gen2_1_25dc");
        P("gen2_1_25dc.machine.R_a") = c.Ra;
        P("gen2_1_25dc.machine.P_0") = c.P0;
        P("gen2_1_25dc.machine.Q_0") = c.Q0;
        P("gen2_1_25dc.machine.S10") = c.S10;
        P("gen2_1_25dc.machine.S12") = c.S12;
        ASSERT_TRUE(run());
        const double v = 1.045, W = v * v * 1.0e8;
        const double loss = c.Ra * (c.P0 * c.P0 + c.Q0 * c.Q0) * v * v / (W * W);
        EXPECT_NEAR(PMECH0("gen2_1_25dc"), c.P0 / 1.0e8 + loss, 1e-15);
    }
    // Without resistance exactly the power; without power exactly zero.
    example("gen2_1_25dc");
    P("gen2_1_25dc.machine.R_a") = 0.0;
    ASSERT_TRUE(run());
    EXPECT_EQ(PMECH0("gen2_1_25dc"), 0.4);
    example("gen2_1_25dc");
    P("gen2_1_25dc.machine.P_0") = 0.0;
    P("gen2_1_25dc.machine.Q_0") = 0.0;
    ASSERT_TRUE(run());
    EXPECT_EQ(PMECH0("gen2_1_25dc"), 0.0);
}

// The reduced generators' field voltage as the model writes it, from the
// first chunk's operating-point terms (cos, sin of angle_0 and of delta0,
// ln(S12/S10)) and the two impedance terms stored before the block.
double reducedFieldVoltage(double V, double P, double Q, double Mb, double Ra, double Xpp,
                           double Xd, double S10, double c13, double s14, double c15, double s16,
                           double L) {
    const double y123 = V * (s14 * Ra - c13 * Xpp) / (Xpp * Xpp + Ra * Ra);
    const double y124 = V * (s14 * Xpp + c13 * Ra) / (Xpp * Xpp + Ra * Ra);
    const double D = Mb * ((V * s14) * (V * s14) + (V * c13) * (V * c13));
    const double iI = V * (P * s14 - Q * c13) / D;
    const double iR = V * (Q * s14 + P * c13) / D;
    const double sI = iI + y123, sR = iR + y124;
    const double fR = Ra * sR - Xpp * sI, fI = Ra * sI + Xpp * sR;
    return (s16 * (Q * s14 + P * c13) - (P * s14 - Q * c13) * c15) * V * (Xd - Xpp) / D +
           (fR * c15 + fI * s16) * (1.0 + S10 * std::pow(fI * fI + fR * fR, 2.742407473873539 * L));
}

TEST_F(GeneratorOutputs, ReducedGeneratorsFollowTheModelsEquationBitForBit) {
    // Each reduced generator with the slots of its terms: the terminal voltage
    // over R_a + jXpp (imaginary, real), the saturation logarithm, cos and sin
    // of angle_0 and of the rotor angle.
    struct Member {
        std::string g;
        int y123, y124, log, c13, s14, c15, s16;
    };
    std::vector<Member> members;
    for (const auto& r : tables::output_reduced_generators) {
        std::string g = sim->algebraicsNames[r.EFD0.i];
        g = g.substr(0, g.size() - std::string(".machine.EFD0").size());
        members.push_back({g, r.yiSlot, r.yrSlot, r.logSlot, r.cosSlot, r.sinSlot, r.cosDeltaSlot,
                           r.sinDeltaSlot});
    }
    ASSERT_FALSE(members.empty());
    // Each member's own bound data first, then all three alike.
    for (bool alike : {false, true}) {
        for (const Member& m : members) {
            if (!alike) continue;
            const std::string p = std::string(m.g) + ".machine.";
            P(p + "v_0") = 1.03;
            P(p + "P_0") = 3.0e7;
            P(p + "Q_0") = 1.2e7;
            P(p + "M_b") = 1.0e8;
            P(p + "R_a") = 0.004;
            P(p + "Xpp") = 0.21;
            P(p + "Xd") = 1.25;
            P(p + "S10") = 0.1;
            P(p + "S12") = 0.4;
            P(p + "angle_0") = -0.13;
        }
        ASSERT_TRUE(functionODE_blocks_0_12());
        ASSERT_TRUE(run());
        for (const Member& m : members) {
            SCOPED_TRACE(m.g);
            const std::string p = std::string(m.g) + ".machine.";
            const double V = P(p + "v_0"), Ra = P(p + "R_a"), Xpp = P(p + "Xpp");
            const double c = cse(m.c13), s = cse(m.s14);
            EXPECT_EQ(cse(m.y123), V * (s * Ra - c * Xpp) / (Xpp * Xpp + Ra * Ra));
            EXPECT_EQ(cse(m.y124), V * (s * Xpp + c * Ra) / (Xpp * Xpp + Ra * Ra));
            EXPECT_EQ(EFD0(m.g), reducedFieldVoltage(V, P(p + "P_0"), P(p + "Q_0"), P(p + "M_b"),
                                                     Ra, Xpp, P(p + "Xd"), P(p + "S10"), c, s,
                                                     cse(m.c15), cse(m.s16), cse(m.log)));
        }
        if (alike) {
            EXPECT_EQ(EFD0("gen6_1_25ed"), EFD0("gen3_1_25e5"));
            EXPECT_EQ(EFD0("gen8_1_25f5"), EFD0("gen3_1_25e5"));
        }
        const double before = EFD0("gen3_1_25e5");
        ASSERT_TRUE(run());
        EXPECT_EQ(EFD0("gen3_1_25e5"), before);
    }
}

// At the power-flow point the output gives every generator the initial field
// voltage that the initialisation gave its exciter (the same equations).
TEST_F(GeneratorOutputs, TheInitialFieldVoltagesAreTheExcitersOnes) {
    sim->discreteMode = 1;
    ASSERT_TRUE(initial_function_blocks_0_98());
    sim->discreteMode = 0;
    ASSERT_TRUE(functionODE_blocks_0_12());
    ASSERT_TRUE(run());
    for (const char* g :
         {"gen1_1_25d4", "gen2_1_25dc", "gen3_1_25e5", "gen6_1_25ed", "gen8_1_25f5"}) {
        SCOPED_TRACE(g);
        const double efd0 = P(std::string(g) + ".exciter.Efd0");
        EXPECT_GT(efd0, 1.0);
        EXPECT_EQ(EFD0(g), efd0);
    }
}

// The first failing checked operation of a generator's terms, in the order
// the equations meet them: outside the blocks for the common subexpressions
// (no time, no location), stamped with the block otherwise; the block's
// output and everything after it keep their values.
TEST_F(GeneratorOutputs, FailuresAreThoseOfTheFirstFailingOperation) {
    struct Case {
        const char* name;
        std::function<void()> set;
        long block;  // -1: a common subexpression, outside every block
        const char* output;
        bool division;       // else an invalid square root
        const char* first;   // dividend or root text
        const char* second;  // divisor text (divisions)
    };
    auto gen2 = [this](std::function<void()> more) {
        return [this, more] {
            example("gen2_1_25dc");
            more();
        };
    };
    const char* kDz = "gen2_1_25dc.machine.Xpp ^ 2 + gen2_1_25dc.machine.R_a ^ 2";
    const char* kRoot = "gen2_1_25dc.machine.S10 / (1.2 * gen2_1_25dc.machine.S12)";
    const char* kOffset =
        "-1.0 + (if noEvent(gen2_1_25dc.machine.S12 > 0.0) or noEvent(gen2_1_25dc.machine.S12 < "
        "0.0) then sqrt(gen2_1_25dc.machine.S10 / (1.2 * gen2_1_25dc.machine.S12)) else 0.0)";
    const char* kRatio =
        "(if not (noEvent(gen2_1_25dc.machine.S10 > 0.0) or noEvent(gen2_1_25dc.machine.S10 < "
        "0.0)) or noEvent(((gen2_1_25dc.machine.R_a * ($kvsCSE[122] + $kvsCSE[121]) + "
        "gen2_1_25dc.machine.Xpp * ($kvsCSE[120] + $kvsCSE[119])) ^ 2 + "
        "(gen2_1_25dc.machine.R_a [...]";
    const Case cases[] = {
        {"no impedance", gen2([this] {
             P("gen2_1_25dc.machine.R_a") = 0.0;
             P("gen2_1_25dc.machine.Xpp") = 0.0;
         }),
         -1, "gen2_1_25dc.machine.EFD0", true,
         "gen2_1_25dc.machine.v_0 * $kvsCSE[117] * gen2_1_25dc.machine.Xpp + "
         "gen2_1_25dc.machine.v_0 * $kvsCSE[118] * gen2_1_25dc.machine.R_a",
         kDz},
        {"no machine base", gen2([this] { P("gen2_1_25dc.machine.M_b") = 0.0; }), -1,
         "gen2_1_25dc.machine.EFD0", true,
         "gen2_1_25dc.machine.v_0 * (gen2_1_25dc.machine.Q_0 * $kvsCSE[117] + "
         "gen2_1_25dc.machine.P_0 * $kvsCSE[118])",
         "gen2_1_25dc.machine.M_b * ((gen2_1_25dc.machine.v_0 * $kvsCSE[117]) ^ 2 + "
         "(gen2_1_25dc.machine.v_0 * $kvsCSE[118]) ^ 2)"},
        {"opposite saturation factors", gen2([this] { P("gen2_1_25dc.machine.S12") = -0.38; }), 267,
         "gen2_1_25dc.machine.EFD0", false, kRoot, nullptr},
        // ... also before a zero Xd - Xl.
        {"opposite factors and Xd = Xl", gen2([this] {
             P("gen2_1_25dc.machine.S12") = -0.38;
             P("gen2_1_25dc.machine.Xl") = 1.8;
         }),
         267, "gen2_1_25dc.machine.EFD0", false, kRoot, nullptr},
        {"coefficient exactly 1", gen2([this] { P("gen2_1_25dc.machine.S10") = 0.456; }), 267,
         "gen2_1_25dc.machine.EFD0", true, "0.2", kOffset},
        {"Xd = Xl", gen2([this] { P("gen2_1_25dc.machine.Xl") = 1.8; }), 267,
         "gen2_1_25dc.machine.EFD0", true, kRatio,
         "gen2_1_25dc.machine.Xd - gen2_1_25dc.machine.Xl"},
        {"Xd = Xl without saturation", gen2([this] {
             P("gen2_1_25dc.machine.Xl") = 1.8;
             P("gen2_1_25dc.machine.S10") = 0.0;
         }),
         267, "gen2_1_25dc.machine.EFD0", true, kRatio,
         "gen2_1_25dc.machine.Xd - gen2_1_25dc.machine.Xl"},
        {"gen1 Xd = Xl",
         [this] {
             example("gen1_1_25d4");
             P("gen1_1_25d4.machine.Xl") = 1.8;
         },
         270, "gen1_1_25d4.machine.EFD0", true,
         "(if not (noEvent(gen1_1_25d4.machine.S10 > 0.0) or noEvent(gen1_1_25d4.machine.S10 < "
         "0.0)) or noEvent(((gen1_1_25d4.machine.R_a * ($kvsCSE[141] + $kvsCSE[140]) + "
         "gen1_1_25d4.machine.Xpp * ($kvsCSE[139] + $kvsCSE[138])) ^ 2 + "
         "(gen1_1_25d4.machine.R_a [...]",
         "gen1_1_25d4.machine.Xd - gen1_1_25d4.machine.Xl"},
        {"gen3 without impedance",
         [this] {
             P("gen3_1_25e5.machine.R_a") = 0.0;
             P("gen3_1_25e5.machine.Xpp") = 0.0;
         },
         -1, "gen3_1_25e5.machine.EFD0", true,
         "gen3_1_25e5.machine.v_0 * ($kvsCSE[14] * gen3_1_25e5.machine.R_a - $kvsCSE[13] * "
         "gen3_1_25e5.machine.Xpp)",
         "gen3_1_25e5.machine.Xpp ^ 2 + gen3_1_25e5.machine.R_a ^ 2"},
        {"gen3 without voltage", [this] { P("gen3_1_25e5.machine.v_0") = 0.0; }, 269,
         "gen3_1_25e5.machine.EFD0", true,
         "gen3_1_25e5.machine.v_0 * (gen3_1_25e5.machine.P_0 * $kvsCSE[14] - "
         "gen3_1_25e5.machine.Q_0 * $kvsCSE[13])",
         "gen3_1_25e5.machine.M_b * ((gen3_1_25e5.machine.v_0 * $kvsCSE[14]) ^ 2 + "
         "(gen3_1_25e5.machine.v_0 * $kvsCSE[13]) ^ 2)"},
        {"gen6 without voltage", [this] { P("gen6_1_25ed.machine.v_0") = 0.0; }, 272,
         "gen6_1_25ed.machine.EFD0", true,
         "gen6_1_25ed.machine.v_0 * (gen6_1_25ed.machine.P_0 * $kvsCSE[31] - "
         "gen6_1_25ed.machine.Q_0 * $kvsCSE[30])",
         "gen6_1_25ed.machine.M_b * ((gen6_1_25ed.machine.v_0 * $kvsCSE[31]) ^ 2 + "
         "(gen6_1_25ed.machine.v_0 * $kvsCSE[30]) ^ 2)"},
        {"gen8 without machine base", [this] { P("gen8_1_25f5.machine.M_b") = 0.0; }, 273,
         "gen8_1_25f5.machine.EFD0", true,
         "gen8_1_25f5.machine.v_0 * (gen8_1_25f5.machine.P_0 * $kvsCSE[48] - "
         "gen8_1_25f5.machine.Q_0 * $kvsCSE[47])",
         "gen8_1_25f5.machine.M_b * ((gen8_1_25f5.machine.v_0 * $kvsCSE[48]) ^ 2 + "
         "(gen8_1_25f5.machine.v_0 * $kvsCSE[47]) ^ 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        sim->time = 0.75;
        A(c.output) = -7.0;
        A("BUS14_2571.angle") = -7.0;  // written after every generator block
        const MemoryState pools = getMemoryState();
        const auto failure = failingRun();
        ASSERT_NE(failure, nullptr);
        EXPECT_TRUE(samePools(pools));
        EXPECT_EQ(A(c.output), -7.0);
        EXPECT_EQ(A("BUS14_2571.angle"), -7.0);
        if (c.block < 0) {
            EXPECT_EQ(failure->block, NO_LOCATION);
            EXPECT_EQ(failure->timeKind, 0);
        } else {
            EXPECT_EQ(failure->block, static_cast<size_t>(c.block));
            EXPECT_EQ(failure->partition, -2);
            EXPECT_EQ(failure->timeKind, 2);
            EXPECT_EQ(failure->time, 0.75);
        }
        if (c.division) {
            auto* d = dynamic_cast<DivisionByZeroSimulationException*>(failure.get());
            ASSERT_NE(d, nullptr) << failure->message();
            EXPECT_STREQ(d->numeratorText, c.first);
            EXPECT_STREQ(d->denominatorText, c.second);
        } else {
            auto* d = dynamic_cast<InvalidDomainSimulationException*>(failure.get());
            ASSERT_NE(d, nullptr) << failure->message();
            EXPECT_STREQ(d->functionName, "sqrt");
            EXPECT_STREQ(d->text, c.first);
        }
        restoreParameters();
    }
}

// A failure in the common subexpressions leaves the ones before it new and
// the later ones as they were.
TEST_F(GeneratorOutputs, ACommonSubexpressionFailureKeepsTheTermsBeforeIt) {
    example("gen2_1_25dc");
    P("gen2_1_25dc.machine.M_b") = 0.0;
    const int s = section("gen2_1_25dc");
    for (int k = s; k < s + 6; ++k) cse(k) = -3.0;
    ASSERT_NE(failingRun(), nullptr);
    EXPECT_EQ(cse(s), std::sin(0.1));
    EXPECT_EQ(cse(s + 1), std::cos(0.1));
    EXPECT_NE(cse(s + 2), -3.0);
    for (int k = s + 3; k < s + 6; ++k) EXPECT_EQ(cse(k), -3.0) << k;
}

}  // namespace
