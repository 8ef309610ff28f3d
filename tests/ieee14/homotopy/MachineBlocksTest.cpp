// The machines' blocks of the chunk: gen6's initial point (speed, rotor-angle
// derivative, mechanical power with its swallowed division), the electrical
// torques and the three swing equations.
#include <cmath>
#include <limits>

#include "tests/ieee14/homotopy/OperatingPointFixture.h"

namespace {

const std::string kGen6 = "gen6_1_25ed.machine.";
const std::string kGen8 = "gen8_1_25f5.machine.";
const std::string kGen1 = "gen1_1_25d4.machine.";

TEST_F(OperatingPoint, Gen6StartsAtItsInitialSpeed) {
    P(kGen6 + "w0") = 0.01;
    P(kGen6 + "fn") = 60.0;
    ASSERT_TRUE(run());
    EXPECT_EQ(S(kGen6 + "w"), 0.01);
    EXPECT_EQ(Der(kGen6 + "delta"), 3.7699111843077517);
}

TEST_F(OperatingPoint, Gen6sMechanicalPowerIsItsElectricalPowerPlusTheArmatureLoss) {
    // Zero voltage and rotor angles, 50 W on a 100 VA base.
    setMachineAngles(reducedMachine("gen6_1_25ed"), 0.0, 0.0);
    P(kGen6 + "P_0") = 50.0;
    P(kGen6 + "Q_0") = 0.0;
    P(kGen6 + "v_0") = 1.0;
    P(kGen6 + "M_b") = 100.0;
    P(kGen6 + "R_a") = 0.01;
    ASSERT_TRUE(run());
    EXPECT_EQ(A(kGen6 + "PMECH"), 0.5025);  // not pm0, although in event mode

    // Other angles change only the rounding: the loss is R_a |I|^2.
    for (double rotor : {0.3, 1.1, -2.0}) {
        setMachineAngles(reducedMachine("gen6_1_25ed"), -0.7, rotor);
        P(kGen6 + "Q_0") = 20.0;
        P(kGen6 + "v_0") = 1.05;
        ASSERT_TRUE(run());
        const double current2 = (50.0 * 50.0 + 20.0 * 20.0) / (1.05 * 1.05 * 100.0 * 100.0);
        EXPECT_NEAR(A(kGen6 + "PMECH"), 0.01 * current2 + 0.5, 1e-15) << rotor;
    }
}

TEST_F(OperatingPoint, TheTorqueIsTheFluxTimesTheCurrentInBothAxes) {
    for (int eventMode : {1, 0}) {
        sim->discreteMode = eventMode;
        for (const std::string& m : {kGen6, kGen1}) {
            A(m + "PSId") = 1.0;
            A(m + "iq") = 0.75;
            A(m + "PSIq") = 0.25;
            A(m + "id") = 0.5;
        }
        ASSERT_TRUE(run());
        EXPECT_EQ(A(kGen6 + "Te"), 0.625);
        EXPECT_EQ(A(kGen1 + "Te"), 0.625);
    }
}

TEST_F(OperatingPoint, TheSwingEquationTurnsTheNetPowerIntoATorque) {
    P(kGen8 + "H") = 5.0;
    P(kGen8 + "D") = 2.0;
    S(kGen8 + "w") = 0.01;
    A(kGen8 + "PMECH") = 0.8;
    A(kGen8 + "Te") = 0.8;
    ASSERT_TRUE(run());
    EXPECT_EQ(Der(kGen8 + "w"), -0.0027722772277227747);
    S(kGen8 + "w") = 0.0;
    ASSERT_TRUE(run());
    EXPECT_EQ(Der(kGen8 + "w"), 0.0);

    // gen6's reads its own power and torque at the speed block 497 set.
    P(kGen6 + "w0") = 0.01;
    P(kGen6 + "D") = 2.0;
    ASSERT_TRUE(run());
    const double w = 0.01;
    EXPECT_EQ(Der(kGen6 + "w"), 0.5 *
                                    ((A(kGen6 + "PMECH") - 2.0 * w) / (1.0 + w) - A(kGen6 + "Te")) /
                                    P(kGen6 + "H"));
}

TEST_F(OperatingPoint, Gen1sSwingEquationReadsTheGovernorsPowerAndTheInitialSpeed) {
    P("gen1_1_25d4.pss.V_S10") = 0.002;
    ASSERT_TRUE(run());
    const double derivative = Der(kGen1 + "w");
    const double expected =
        0.5 *
        ((A("gen1_1_25d4.governor.PMECH") - P(kGen1 + "D") * 0.002) / 1.002 - A(kGen1 + "Te")) /
        P(kGen1 + "H");
    EXPECT_EQ(derivative, expected);
    // Neither the machine's own speed state nor its PMECH enter.
    S(kGen1 + "w") = 0.3;
    A(kGen1 + "PMECH") = 7.0;
    ASSERT_TRUE(run());
    EXPECT_EQ(Der(kGen1 + "w"), derivative);
    P("gen1_1_25d4.pss.V_S10") = 0.0;
    ASSERT_TRUE(run());
    EXPECT_NE(Der(kGen1 + "w"), derivative);
}

TEST_F(OperatingPoint, MachineBlocksFailWithTheirTextsAndBlock) {
    const DivisionFailure cases[] = {
        {"gen8_1_25f5.machine.w", -1.0, 467,
         "gen8_1_25f5.machine.PMECH - gen8_1_25f5.machine.D * gen8_1_25f5.machine.w",
         "1.0 + gen8_1_25f5.machine.w"},
        {"gen6_1_25ed.machine.w0", -1.0, 503,
         "gen6_1_25ed.machine.PMECH - gen6_1_25ed.machine.D * gen6_1_25ed.machine.w",
         "1.0 + gen6_1_25ed.machine.w"},
        {"gen1_1_25d4.pss.V_S10", -1.0, 552,
         "gen1_1_25d4.governor.PMECH - gen1_1_25d4.machine.D * gen1_1_25d4.pss.V_S10",
         "1.0 + gen1_1_25d4.pss.V_S10"},
        {"gen6_1_25ed.machine.M_b", 0.0, 500,
         "gen6_1_25ed.machine.v_0 * ($kvsCSE[37] * (gen6_1_25ed.machine.Q_0 * $kvsCSE[35] + "
         "gen6_1_25ed.machine.P_0 * $kvsCSE[34]) - (gen6_1_25ed.machine.P_0 * $kvsCSE[35] - "
         "gen6_1_25ed.machine.Q_0 * $kvsCSE[34]) * $kvsCSE[36])",
         "gen6_1_25ed.machine.M_b * ((gen6_1_25ed.machine.v_0 * $kvsCSE[35]) ^ 2 + "
         "(gen6_1_25ed.machine.v_0 * $kvsCSE[34]) ^ 2)"},
        {"gen6_1_25ed.machine.v_0", 0.0, 500, nullptr, nullptr},
    };
    for (const DivisionFailure& c : cases) {
        expectFailureOf(c);
        if (c.block == 500) {  // block 499 stored the start value, block 500 nothing
            EXPECT_EQ(A(kGen6 + "PMECH"), P(kGen6 + "pm0"));
        }
    }
}

TEST_F(OperatingPoint, AZeroBasePowerBehindAnUndefinedCurrentIsDroppedInBlock500) {
    P(kGen6 + "M_b") = 0.0;
    P(kGen6 + "v_0") = std::numeric_limits<double>::infinity();
    A(kGen6 + "Te") = -3.0;
    A("gen1_1_25d4.pss.Leadlag3.y") = -3.0;
    ASSERT_TRUE(run());
    EXPECT_EQ(A(kGen6 + "PMECH"), P(kGen6 + "pm0"));
    EXPECT_NE(A(kGen6 + "Te"), -3.0);  // the blocks after 500 ran
    EXPECT_NE(A("gen1_1_25d4.pss.Leadlag3.y"), -3.0);

    // Outside event mode the power keeps what it held.
    sim->discreteMode = 0;
    A(kGen6 + "PMECH") = 0.125;
    ASSERT_TRUE(run());
    EXPECT_EQ(A(kGen6 + "PMECH"), 0.125);

    // An undefined voltage with a base power passes on into the power.
    sim->discreteMode = 1;
    P(kGen6 + "M_b") = 1e8;
    P(kGen6 + "v_0") = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(run());
    EXPECT_TRUE(std::isnan(A(kGen6 + "PMECH")));
}

}  // namespace
