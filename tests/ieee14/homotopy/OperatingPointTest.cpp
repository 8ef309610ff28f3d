// The chunk as a whole: the rest point it gives a consistent operating point,
// the memory pools and heap on both paths, the event-mode equations, the
// stamping of failures and the descriptors of its scalar linear equations.
#include <limits>

#include "tests/ieee14/homotopy/OperatingPointFixture.h"
#include "tests/support/AllocationCounter.h"

namespace {

const std::string kExcited[] = {"gen8_1_25f5", "gen6_1_25ed"};

TEST_F(OperatingPoint, AConsistentOperatingPointIsARestPointOfTheControllers) {
    ASSERT_TRUE(run());
    for (const std::string& gen : kExcited) {
        SCOPED_TRACE(gen);
        const std::string x = gen + ".exciter.";
        const double efd0 = P(x + "Efd0");
        const double vr0 = P(x + "VR0");
        EXPECT_EQ(vr0, efd0 * (P(x + "KE0") + P(x + "SE_Efd0")));
        EXPECT_EQ(P(x + "VoltageReference.k"), P(x + "ECOMP0") + vr0 / P(x + "K_A"));
        EXPECT_EQ(A(x + "DiffV1.y"), 0.0);
        EXPECT_EQ(A(x + "sum3.y"), A(x + "DiffV.y"));
        // The rotating exciter's saturation is the exciter's own at Efd0.
        EXPECT_EQ(A(x + "rotatingExciter.se1.VE_OUT"), P(x + "SE_Efd0"));
        EXPECT_NEAR(A(x + "rotatingExciter.Sum.y"), vr0, 1e-14);
        EXPECT_EQ(A(x + "simpleLagLim.y"), vr0);
        EXPECT_EQ(S(x + "derivativeLag.x"), efd0);
        EXPECT_EQ(Der(x + "TransducerDelay.state"), 0.0);
        EXPECT_NEAR(Der(x + "simpleLagLim.state"), 0.0, 1e-12);  // rounding / T_A
        EXPECT_NEAR(Der(x + "rotatingExciter.sISO.y"), 0.0, 1e-13);
        EXPECT_EQ(Der(x + "derivativeLag.x"), 0.0);
    }
    const std::string g = "gen1_1_25d4.governor.";
    EXPECT_NEAR(Der(g + "simpleLagLim.state"), 0.0, 1e-15);
    EXPECT_NEAR(Der(g + "imLeadLag.TF.x_scaled[1]"), 0.0, 1e-15);
    EXPECT_EQ(A(g + "simpleLagLim.y"), P(g + "P0"));
    EXPECT_EQ(A(g + "PMECH"), P(g + "P0"));
    EXPECT_EQ(Der("gen1_1_25d4.machine.delta"), 0.0);
}

TEST_F(OperatingPoint, TheChunkLeavesThePoolsAndTheHeapAsItFoundThem) {
    expectPoolsAndHeapKept("gen8_1_25f5.exciter.K_A");
}

TEST_F(OperatingPoint, AFailureStopsTheChunkAndIsStampedWithItsBlock) {
    // Block 471 fails (gen8's saturation at Efd0, a zero E_2 under a non-zero
    // S_EE_2); what later blocks store stays as it was.
    P("gen8_1_25f5.exciter.E_2") = 0.0;
    P("gen8_1_25f5.exciter.VRMAX0") = -7.0;
    A("gen8_1_25f5.exciter.DiffV.y") = -7.0;
    A("gen1_1_25d4.pss.Leadlag3.y") = -7.0;
    P("gen8_1_25f5.exciter.TransducerDelay.y_start") = -7.0;
    sim->time = 0.75;
    auto e = failure();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->error_code(), 42);
    expectStamp(*e, 471);
    const std::string location =
        "[init:" + std::to_string(ieee14::initBlockNumber(471)) + "] Division by zero, (";
    EXPECT_EQ(e->message().rfind(location, 0), 0u) << e->message();
    EXPECT_EQ(P("gen8_1_25f5.exciter.TransducerDelay.y_start"), 1.02);  // block 468 ran
    EXPECT_EQ(P("gen8_1_25f5.exciter.VRMAX0"), -7.0);
    EXPECT_EQ(A("gen8_1_25f5.exciter.DiffV.y"), -7.0);
    EXPECT_EQ(A("gen1_1_25d4.pss.Leadlag3.y"), -7.0);
}

TEST_F(OperatingPoint, OutsideEventModeTheEventModeEquationsStoreNothing) {
    // The parameters that 32 of the 33 event-mode blocks store (block 472 and
    // its twins store three each); block 499 is the machine's.
    std::vector<std::string> stored;
    const char* exciterOutputs[] = {"TransducerDelay.y_start",
                                    "SE_Efd0",
                                    "VRMAX0",
                                    "VRMIN0",
                                    "KE0",
                                    "VR0",
                                    "V_REF",
                                    "VoltageReference.k",
                                    "simpleLagLim.y_start",
                                    "rotatingExciter.K_E",
                                    "rotatingExciter.gain.k",
                                    "derivativeLag.x_start"};
    for (const std::string& gen : kExcited)
        for (const char* v : exciterOutputs) stored.push_back(gen + ".exciter." + v);
    for (int i = 0; i < 8; ++i)
        stored.push_back(std::string("gen1_1_25d4.exciter.") + exciterOutputs[i]);
    for (const char* v : {"P0", "P_REF", "REF.k", "simpleLagLim.y_start", "imLeadLag.y_start",
                          "imLeadLag.TF.y_start"})
        stored.push_back(std::string("gen1_1_25d4.governor.") + v);
    ASSERT_EQ(stored.size(), 38u);

    sim->discreteMode = 0;
    auto sentinel = [](size_t i) { return 0.5 + 0.01 * static_cast<double>(i); };
    for (size_t i = 0; i < stored.size(); ++i) P(stored[i]) = sentinel(i);
    // Data on which two of them would fail.
    P("gen8_1_25f5.exciter.K_A") = 0.0;
    P("gen1_1_25d4.machine.Xd") = P("gen1_1_25d4.machine.Xl");
    A("gen6_1_25ed.machine.PMECH") = -5.0;
    ASSERT_TRUE(run());
    for (size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(P(stored[i]), sentinel(i)) << stored[i];
    // The plain blocks still run: block 500 stores the power, block 489 the
    // regulator output from the kept start value.
    EXPECT_NE(A("gen6_1_25ed.machine.PMECH"), -5.0);
    EXPECT_EQ(A("gen8_1_25f5.exciter.simpleLagLim.y"),
              P("gen8_1_25f5.exciter.simpleLagLim.y_start"));
}

TEST_F(OperatingPoint, AZeroCoefficientWarnsOnceUntilTheNextRegularSolution) {
    // gen8's swing equation with H = 0 and a zero right-hand side.
    const std::string m = "gen8_1_25f5.machine.";
    P(m + "H") = 0.0;
    Der(m + "w") = 0.125;
    const std::string warning =
        "[init:" + std::to_string(ieee14::initBlockNumber(467)) +
        "] No unique solution when solving for der(gen8_1_25f5.machine.w) in linear equation "
        "gen8_1_25f5.machine.H * der(gen8_1_25f5.machine.w) = 0.5 * ((gen8_1_25f5.machine.PMECH"
        " - gen8_1_25f5.machine.D * gen8_1_25f5.machine.w) / (1.0 + gen8_1_25f5.machine.w) - "
        "gen8_1_25f5.machine.Te).  Using old value: 0.125";
    ASSERT_TRUE(run());
    ASSERT_TRUE(run());
    EXPECT_EQ(logged(warning), 1u);
    EXPECT_EQ(Der(m + "w"), 0.125);
    P(m + "H") = 5.0;
    ASSERT_TRUE(run());
    EXPECT_EQ(Der(m + "w"), 0.0);
    P(m + "H") = 0.0;
    Der(m + "w") = 0.125;
    ASSERT_TRUE(run());
    EXPECT_EQ(logged(warning), 2u);

    // With a non-zero right-hand side the equation has no solution: the
    // failure carries its block already.
    A(m + "PMECH") = 0.8;
    auto e = failure();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->error_code(), 41);
    expectStamp(*e, 467);
}

}  // namespace
