// The block routines of the first homotopy chunk, each evaluated on its own:
// the stated values of the washouts, lags, electrical power, transfer-function
// states, state equations and outputs, the lead-lag chain worked backwards,
// and the reduced generator's machine.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/ieee14/src/homotopy/HomotopyStages.h"
#include "tests/ieee14/functions/FunctionTestSupport.h"
#include "tests/ieee14/homotopy/HomotopyFixture.h"

namespace {

using namespace ieee14;
using namespace ieee14::tables;
namespace hs = ieee14::homotopy;

constexpr double inf = std::numeric_limits<double>::infinity();
// NaN compares unequal to everything, itself included, so a result that must be NaN is tested with
// std::isnan, while finite results can go through EXPECT_EQ.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

class Stages : public HomotopyFixture {
protected:
    // The base SetUp comes first because initialising() works on the fixture it prepares. A test
    // that needs another mode changes sim->discreteMode itself afterwards, as the event-mode loops
    // below do.
    void SetUp() override {
        HomotopyFixture::SetUp();
        initialising();
    }
};

// ---------------------------------------------------------------------------
// Washouts and lags
// ---------------------------------------------------------------------------

TEST_F(Stages, WashoutsPassTheirInputOnlyForAVanishingTimeConstant) {
    // Rows are looked up by the block number stored in the table rather than by a fixed position,
    // so reordering a table does not silently point a test at another generator's quantities.
    const std::size_t lag = rowOf(homotopy_derivative_lags, homotopy_derivative_lags_count,
                                  &homotopy_derivative_lags_row::block, 368);
    const std::size_t simple = rowOf(homotopy_simple_lags, homotopy_simple_lags_count,
                                     &homotopy_simple_lags_row::block, 371);
    // Both blocks run with the same T but are judged separately, because the washout and the lag
    // switch over at different limits.
    struct Case {
        double T;
        bool washoutPasses, lagPasses;
    };
    // At 2^-53 the lag still counts T as vanished while the washout already does not, and at 2^-52
    // both take the start value. A negative T passes the input in both, so the tests compare the
    // signed value and not its magnitude. NaN fails the comparison and lands on the start value.
    const Case cases[] = {{0x1p-53, false, true}, {0.0, true, true},       {-0.0, true, true},
                          {-1e-20, true, true},   {0x1p-52, false, false}, {nan, false, false}};
    // The four possible results 0.75, -2.0, 1.5 and -4.0 are all different, so each expectation
    // identifies the branch taken as well as the block. If the washout applied its K, the passed
    // value would be 7 * 0.75 = 5.25.
    var(alg::gen1_1_25d4_pss_derivativeLag_u) = 0.75;
    var(param::gen1_1_25d4_pss_derivativeLag_TF_y_start) = -2.0;
    var(param::gen1_1_25d4_pss_derivativeLag_K) = 7.0;  // not applied
    var(alg::gen1_1_25d4_pss_derivativeLag1_y) = 0.5;
    var(param::gen1_1_25d4_pss_SimpleLag1_K) = 3.0;
    var(param::gen1_1_25d4_pss_SimpleLag1_y_start) = -4.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.T);
        var(param::gen1_1_25d4_pss_derivativeLag_T) = c.T;
        var(param::gen1_1_25d4_pss_SimpleLag1_T) = c.T;
        hs::derivativeLagBlock(lag);
        hs::lagBlock(simple);
        EXPECT_EQ(var(alg::gen1_1_25d4_pss_derivativeLag_y), c.washoutPasses ? 0.75 : -2.0);
        // The lag applies its gain when it passes the input: 3 * 0.5 = 1.5. The start value is
        // stored as it is, without K.
        EXPECT_EQ(var(alg::gen1_1_25d4_pss_SimpleLag1_y), c.lagPasses ? 1.5 : -4.0);
    }
}

TEST_F(Stages, ALagsStartValueCountsOnlyInEventModeAndNeverSurvivesItsOutputBlock) {
    const std::size_t simple = rowOf(homotopy_simple_lags, homotopy_simple_lags_count,
                                     &homotopy_simple_lags_row::block, 427);
    var(param::gen2_1_25dc_pss_SimpleLag2_y_start) = 2.0;
    // With T = 0 the output block passes K * input = 2 * 0.25 = 0.5, which differs from both the
    // start value 2.0 and the marker 9.0.
    var(param::gen2_1_25dc_pss_SimpleLag2_T) = 0.0;
    var(param::gen2_1_25dc_pss_SimpleLag2_K) = 2.0;
    var(alg::gen2_1_25dc_pss_derivativeLag3_y) = 0.25;
    for (int eventMode : {1, 0}) {
        sim->discreteMode = eventMode;
        // The marker is written again in each pass. Without that, the 0.5 left by the first pass
        // would make it unclear whether the start block wrote outside event mode.
        var(alg::gen2_1_25dc_pss_SimpleLag2_y) = 9.0;
        hs::lagStartBlock(simple);
        EXPECT_EQ(var(alg::gen2_1_25dc_pss_SimpleLag2_y), eventMode ? 2.0 : 9.0);
        // The output block writes in both modes, so a start value set just before it is replaced
        // within the same evaluation. The order start block, then output block is what makes this
        // true.
        hs::lagBlock(simple);
        EXPECT_EQ(var(alg::gen2_1_25dc_pss_SimpleLag2_y), 0.5);
    }
}

TEST_F(Stages, TheSumWeighsBothChannels) {
    const std::size_t sum =
        rowOf(homotopy_sums, homotopy_sums_count, &homotopy_sums_row::block, 380);
    var(param::gen1_1_25d4_pss_add_k1) = 0.1;
    var(param::gen1_1_25d4_pss_add_k2) = 0.2;
    var(alg::gen1_1_25d4_pss_SimpleLag1_y) = 0.3;
    var(alg::gen1_1_25d4_pss_SimpleLag2_y) = 0.7;
    hs::sumBlock(sum);
    // The expectation is spelled as the same two products and one sum, because EXPECT_EQ allows no
    // rounding difference. Regrouping the arithmetic in the block could change the last bit and
    // fail here.
    EXPECT_EQ(var(alg::gen1_1_25d4_pss_add_y), 0.1 * 0.3 + 0.2 * 0.7);
    // A zero weight does not remove its channel: 0.0 * inf is NaN and spreads to the sum. Skipping
    // the product for k2 = 0 would give a finite 0.03 instead.
    var(param::gen1_1_25d4_pss_add_k2) = 0.0;
    var(alg::gen1_1_25d4_pss_SimpleLag2_y) = inf;
    hs::sumBlock(sum);
    EXPECT_TRUE(std::isnan(var(alg::gen1_1_25d4_pss_add_y)));
}

// ---------------------------------------------------------------------------
// Electrical power and the second stabiliser input
// ---------------------------------------------------------------------------

TEST_F(Stages, TerminalPowerGivesTheSecondStabiliserInput) {
    const std::size_t g = rowOf(homotopy_generator_power, homotopy_generator_power_count,
                                &homotopy_generator_power_row::block, 373);
    // The power is the negated sum of the products of current and voltage parts: -(-0.5 * 1.0 +
    // 0.1 * 0.0) = 0.5. The start value comes from the parameters instead, 3e8 / 100e6 = 3.0, so
    // the two blocks cannot be mistaken for each other.
    var(alg::gen1_1_25d4_p_ir) = -0.5;
    var(alg::gen1_1_25d4_p_ii) = 0.1;
    var(alg::BUS1_24aa_p_vr) = 1.0;
    var(alg::BUS1_24aa_p_vi) = 0.0;
    var(param::gen1_1_25d4_machine_S_b) = 100e6;
    var(param::gen1_1_25d4_machine_M_b) = 50e6;
    var(param::gen1_1_25d4_machine_P_0) = 3e8;
    hs::electricalPowerStartBlock(g);
    EXPECT_EQ(var(alg::gen1_1_25d4_machine_P), 3.0);
    hs::terminalPowerBlock(g);
    EXPECT_EQ(var(alg::gen1_1_25d4_machine_P), 0.5);  // not P_0 / S_b
    // This block reads the P that terminalPowerBlock has just written, so it has to come after it:
    // 0.5 * 100e6 / 50e6 = 1.0. Run straight after the start block it would give 3.0 * 2 = 6.0.
    hs::secondInputBlock(g);
    EXPECT_EQ(var(param::gen1_1_25d4_pss_V_S20), 1.0);

    // gen2 reads its own terminal quantities.
    const std::size_t g2 = rowOf(homotopy_generator_power, homotopy_generator_power_count,
                                 &homotopy_generator_power_row::block, 421);
    // Here both products count: -(-0.25 * 1.0 + -0.5 * 0.5) = 0.5. gen1's inputs are still set, so
    // a row that mixed the two generators would give another number.
    var(alg::gen2_1_25dc_p_ir) = -0.25;
    var(alg::gen2_1_25dc_p_ii) = -0.5;
    var(alg::BUS2_24c6_p_vr) = 1.0;
    var(alg::BUS2_24c6_p_vi) = 0.5;
    hs::terminalPowerBlock(g2);
    EXPECT_EQ(var(alg::gen2_1_25dc_machine_P), 0.5);
}

TEST_F(Stages, AZeroSystemBaseWarnsOnceAndFailsAtTheTolerance) {
    const std::size_t g = rowOf(homotopy_generator_power, homotopy_generator_power_count,
                                &homotopy_generator_power_row::startBlock, 372);
    // The report is given once per run of non-unique solves, so the test starts from a solve with
    // a proper coefficient to have a known starting state.
    hs::electricalPowerStartBlock(g);  // a unique solve first
    // Negative zero has to be treated like zero, since the two compare equal.
    var(param::gen1_1_25d4_machine_S_b) = -0.0;
    var(param::gen1_1_25d4_machine_P_0) = 0.0;
    // The old value is put in by hand because it is both the expected result and part of the
    // warning text, which ends in 0.125.
    var(alg::gen1_1_25d4_machine_P) = 0.125;
    sim->time = 0.5;
    const std::string warning =
        "[init:" + std::to_string(variantBlock(372)) +
        "] No unique solution when solving for $START.gen1_1_25d4.machine.P in linear equation "
        "gen1_1_25d4.machine.S_b * $START.gen1_1_25d4.machine.P = gen1_1_25d4.machine.P_0.  "
        "Using old value: 0.125";
    // Three solves in a row, the third with a small non-zero right-hand side, must add a single
    // warning. An equation solved again and again would otherwise flood the log.
    hs::electricalPowerStartBlock(g);
    hs::electricalPowerStartBlock(g);
    var(param::gen1_1_25d4_machine_P_0) = 5e-9;  // still below the tolerance
    hs::electricalPowerStartBlock(g);
    EXPECT_EQ(logged(warning), 1u);
    EXPECT_EQ(var(alg::gen1_1_25d4_machine_P), 0.125);

    // A solve with coefficient 1.0 is unique again and re-arms the warning. It also stores 5e-9 in
    // P, so P has to go back to 0.125 before the next attempt or the second warning would carry a
    // different text and not be counted.
    var(param::gen1_1_25d4_machine_S_b) = 1.0;
    hs::electricalPowerStartBlock(g);
    var(param::gen1_1_25d4_machine_S_b) = 0.0;
    var(param::gen1_1_25d4_machine_P_0) = 0.0;
    var(alg::gen1_1_25d4_machine_P) = 0.125;
    hs::electricalPowerStartBlock(g);
    EXPECT_EQ(logged(warning), 2u);

    // The tolerance itself is already outside the accepted range: 5e-9 keeps the old value, while
    // 1e-8 over a zero coefficient throws. This pins the comparison as strict.
    var(param::gen1_1_25d4_machine_P_0) = 1e-8;  // exactly the tolerance
    auto e = failureOf([&] { hs::electricalPowerStartBlock(g); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->error_code(), 41);
    EXPECT_EQ(e->partition, PARTITION_INIT);
    EXPECT_EQ(e->block, static_cast<std::size_t>(variantBlock(372)));
    // The exception carries the simulation time of the attempt, which was set to 0.5 further up so
    // that a default of zero would be noticed.
    EXPECT_EQ(e->time, 0.5);
    EXPECT_NE(e->message().find("Solving for $START.gen1_1_25d4.machine.P in linear equation "
                                "gen1_1_25d4.machine.S_b * $START.gen1_1_25d4.machine.P = "
                                "gen1_1_25d4.machine.P_0 failed; equation has infinite "
                                "solution."),
              std::string::npos)
        << e->message();

    // A NaN coefficient is not zero: the quotient is stored without a report.
    var(param::gen1_1_25d4_machine_S_b) = nan;
    // P_0 is still 1e-8 here, the value that failed with a zero coefficient. With NaN the block
    // goes on to divide, so the outcome depends on the coefficient being compared with zero and
    // not on the size of the right-hand side.
    hs::electricalPowerStartBlock(g);
    EXPECT_TRUE(std::isnan(var(alg::gen1_1_25d4_machine_P)));
}

TEST_F(Stages, AtVerboseTheFailureOfTheSecondInputListsItsOperands) {
    // The operand list is looked for in the message itself, so the verbosity has to be raised
    // before the exception is produced.
    setVerbosity(LOG_VERBOSE, LOG_LINEAR_SYSTEM);
    const std::size_t g = rowOf(homotopy_generator_power, homotopy_generator_power_count,
                                &homotopy_generator_power_row::inputBlock, 422);
    // The equation is M_b * V_S20 = P * S_b. With M_b = 0 the right-hand side is 0.5 * 100e6 =
    // 5e+07, far from zero, so no old value can stand for a solution and the solve must fail.
    var(param::gen2_1_25dc_machine_M_b) = 0.0;
    var(alg::gen2_1_25dc_machine_P) = 0.5;
    var(param::gen2_1_25dc_machine_S_b) = 100e6;
    var(param::gen2_1_25dc_pss_V_S20) = 0.75;
    auto e = failureOf([&] { hs::secondInputBlock(g); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->block, static_cast<std::size_t>(variantBlock(422)));
    // V_S20 still holds the 0.75 set before the call: a failed solve throws without writing its
    // unknown.
    EXPECT_EQ(var(param::gen2_1_25dc_pss_V_S20), 0.75);
    EXPECT_NE(e->message().find("<a> = gen2_1_25dc.machine.M_b = 0"), std::string::npos)
        << e->message();
    EXPECT_NE(e->message().find("<b> = gen2_1_25dc.machine.P * gen2_1_25dc.machine.S_b = 5e+07"),
              std::string::npos)
        << e->message();
}

// ---------------------------------------------------------------------------
// Transfer functions
// ---------------------------------------------------------------------------

TEST_F(Stages, TransferStatesTakeTheirStartValueInEventModeAndTheScale) {
    const std::size_t t = rowOf(homotopy_transfer_states, homotopy_transfer_states_count,
                                &homotopy_transfer_states_row::startBlock, 381);
    // The scale is a[2] when it exceeds a tiny fraction of the length of (a[1], a[2]), and 1.0
    // otherwise. Here 2.0 is well above that limit, so x_scaled = 1.5 * 2.0 = 3.0.
    var(param::gen1_1_25d4_pss_rampTrackingFilter_TF1_5_a_1) = 1.0;
    var(param::gen1_1_25d4_pss_rampTrackingFilter_TF1_5_a_2) = 2.0;
    var(param::gen1_1_25d4_pss_rampTrackingFilter_TF1_5_x_start_1) = 1.5;
    // References are taken once because both passes and the final check read the same two
    // variables after each run.
    double& x = var(alg::gen1_1_25d4_pss_rampTrackingFilter_TF1_5_x_1);
    double& xScaled = var(state::gen1_1_25d4_pss_rampTrackingFilter_TF1_5_x_scaled_1);
    x = -0.0;
    // Mode 0 has to come first. The start block then leaves the -0.0 alone, and the later pass
    // with mode 1 overwrites it with 1.5; in the other order the negative zero would be gone
    // before it was tested.
    for (int eventMode : {0, 1}) {
        sim->discreteMode = eventMode;
        hs::transferStartBlock(t);
        hs::transferIdentityBlock(t);
        hs::transferScaledStateBlock(t);
        if (eventMode) {
            EXPECT_EQ(x, 1.5);
            EXPECT_EQ(xScaled, 3.0);
        } else {
            // Since -0.0 == 0.0 holds, a plain comparison could not tell whether the sign was
            // lost, so signbit is tested as well. Multiplying by the scale 2.0 keeps the sign too.
            EXPECT_TRUE(x == 0.0 && std::signbit(x));  // kept bit for bit
            EXPECT_TRUE(xScaled == 0.0 && std::signbit(xScaled));
        }
    }
    // The limit is compared with a[2] itself and not with its magnitude, so -2.0 falls to the
    // scale 1.0 and x_scaled becomes 1.5 rather than -3.0.
    var(param::gen1_1_25d4_pss_rampTrackingFilter_TF1_5_a_2) = -2.0;
    hs::transferScaledStateBlock(t);
    EXPECT_EQ(xScaled, 1.5);
}

TEST_F(Stages, StateEquationsAreSolvedForTheDerivative) {
    const std::size_t d = rowOf(homotopy_transfer_derivatives, homotopy_transfer_derivatives_count,
                                &homotopy_transfer_derivatives_row::block, 411);
    // TF1[1] of gen1 is driven by TF2[1].y.
    var(param::gen1_1_25d4_pss_rampTrackingFilter_TF1_1_a_1) = 0.5;
    var(param::gen1_1_25d4_pss_rampTrackingFilter_TF1_1_a_2) = 2.0;
    var(alg::gen1_1_25d4_pss_rampTrackingFilter_TF2_1_y) = 3.0;
    var(state::gen1_1_25d4_pss_rampTrackingFilter_TF1_1_x_scaled_1) = 1.0;
    hs::transferDerivativeBlock(d);
    EXPECT_EQ(der(state::gen1_1_25d4_pss_rampTrackingFilter_TF1_1_x_scaled_1),
              8.0);  // (6 - 2) / 0.5

    // a[1] = 0 with a zero right-hand side keeps the derivative and warns
    // with the block's texts.
    var(param::gen1_1_25d4_pss_rampTrackingFilter_TF1_1_a_1) = 0.0;
    var(param::gen1_1_25d4_pss_rampTrackingFilter_TF1_1_a_2) = 1.0;
    var(state::gen1_1_25d4_pss_rampTrackingFilter_TF1_1_x_scaled_1) = 3.0;
    hs::transferDerivativeBlock(d);
    EXPECT_EQ(der(state::gen1_1_25d4_pss_rampTrackingFilter_TF1_1_x_scaled_1), 8.0);
    const std::string S = "gen1_1_25d4.pss.rampTrackingFilter.TF1[1]";
    const std::string warning =
        "[init:" + std::to_string(variantBlock(411)) +
        "] No unique solution when solving for der(" + S + ".x_scaled[1]) in linear equation " + S +
        ".a[1] * der(" + S + ".x_scaled[1]) = (if " + S + ".a[2] > 1.11022302462516e-14 * sqrt(" +
        S + ".a[1] ^ 2 + " + S + ".a[2] ^ 2) then " + S +
        ".a[2] else 1.0) * [...].  Using old value: 8";
    // The last message is printed when the count is wrong. The empty case is handled first because
    // back() on an empty container is undefined.
    EXPECT_EQ(logged(warning), 1u) << (messages.empty() ? "" : messages.back());
    // ... and fails with a right-hand side at the tolerance.
    var(state::gen1_1_25d4_pss_rampTrackingFilter_TF1_1_x_scaled_1) = 2.0;
    auto e = failureOf([&] { hs::transferDerivativeBlock(d); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->block, static_cast<std::size_t>(variantBlock(411)));
}

TEST_F(Stages, TransferOutputsInTheirThreeForms) {
    // Output form: scale * y = b[1] * x_scaled.
    const std::size_t out = rowOf(homotopy_transfer_outputs, homotopy_transfer_outputs_count,
                                  &homotopy_transfer_outputs_row::block, 443);
    // The scale is a[2] = 2, so y = 3 * 4 / 2 = 6. With a[2] = 0 further down the scale becomes
    // 1.0 and the same product gives 12, without any division by zero.
    var(param::gen2_1_25dc_pss_rampTrackingFilter_TF1_3_a_1) = 1.0;
    var(param::gen2_1_25dc_pss_rampTrackingFilter_TF1_3_a_2) = 2.0;
    var(param::gen2_1_25dc_pss_rampTrackingFilter_TF1_3_b_1) = 3.0;
    var(state::gen2_1_25dc_pss_rampTrackingFilter_TF1_3_x_scaled_1) = 4.0;
    hs::transferOutputBlock(out);
    EXPECT_EQ(var(alg::gen2_1_25dc_pss_rampTrackingFilter_TF1_3_y), 6.0);
    var(param::gen2_1_25dc_pss_rampTrackingFilter_TF1_3_a_2) = 0.0;
    hs::transferOutputBlock(out);
    EXPECT_EQ(var(alg::gen2_1_25dc_pss_rampTrackingFilter_TF1_3_y), 12.0);

    // Backward form: b[1] * x_scaled = scale * y, for the last stage.
    const std::size_t back =
        rowOf(homotopy_transfer_state_solves, homotopy_transfer_state_solves_count,
              &homotopy_transfer_state_solves_row::block, 391);
    // Solved the other way round, x_scaled = 2 * 3 / 4 = 1.5. The block reads the filter's output
    // y, so that value has to be set before the state can be worked out.
    var(param::gen1_1_25d4_pss_rampTrackingFilter_TF1_4_a_1) = 1.0;
    var(param::gen1_1_25d4_pss_rampTrackingFilter_TF1_4_a_2) = 2.0;
    var(param::gen1_1_25d4_pss_rampTrackingFilter_TF1_4_b_1) = 4.0;
    var(alg::gen1_1_25d4_pss_rampTrackingFilter_y) = 3.0;
    hs::transferStateSolveBlock(back);
    EXPECT_EQ(var(state::gen1_1_25d4_pss_rampTrackingFilter_TF1_4_x_scaled_1), 1.5);
    // With b[1] = 0 the equation says nothing about x_scaled. A zero y keeps the 1.5, while y = 1
    // gives the right-hand side 2 * 1 = 2 and the solve fails.
    var(param::gen1_1_25d4_pss_rampTrackingFilter_TF1_4_b_1) = 0.0;
    var(alg::gen1_1_25d4_pss_rampTrackingFilter_y) = 0.0;
    hs::transferStateSolveBlock(back);
    EXPECT_EQ(var(state::gen1_1_25d4_pss_rampTrackingFilter_TF1_4_x_scaled_1), 1.5);
    var(alg::gen1_1_25d4_pss_rampTrackingFilter_y) = 1.0;
    auto e = failureOf([&] { hs::transferStateSolveBlock(back); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->error_code(), 41);
    EXPECT_EQ(e->block, static_cast<std::size_t>(variantBlock(391)));
    EXPECT_NE(e->message().find("Solving for gen1_1_25d4.pss.rampTrackingFilter.TF1[4].x_scaled[1]"
                                " in linear equation gen1_1_25d4.pss.rampTrackingFilter.TF1[4].b[1]"
                                " * "),
              std::string::npos)
        << e->message();

    // Explicit form of the stage with the numerator b[1] s + b[2].
    const std::size_t lead = rowOf(homotopy_lead_lag_outputs, homotopy_lead_lag_outputs_count,
                                   &homotopy_lead_lag_outputs_row::block, 410);
    // y = (b[2] - b[1] * a[2] / a[1]) * x_scaled / scale + b[1] / a[1] * u. With these numbers
    // that is (4 - 3 * 2 / 1) * 6 / 2 + 3 * 5 = -6 + 15 = 9.
    var(param::gen1_1_25d4_pss_rampTrackingFilter_TF2_1_a_1) = 1.0;
    var(param::gen1_1_25d4_pss_rampTrackingFilter_TF2_1_a_2) = 2.0;
    var(param::gen1_1_25d4_pss_rampTrackingFilter_TF2_1_b_1) = 3.0;
    var(param::gen1_1_25d4_pss_rampTrackingFilter_TF2_1_b_2) = 4.0;
    var(alg::gen1_1_25d4_pss_add_y) = 5.0;
    var(state::gen1_1_25d4_pss_rampTrackingFilter_TF2_1_x_scaled_1) = 6.0;
    hs::leadLagOutputBlock(lead);
    EXPECT_EQ(var(alg::gen1_1_25d4_pss_rampTrackingFilter_TF2_1_y), 9.0);
    var(param::gen1_1_25d4_pss_rampTrackingFilter_TF2_1_b_1) = 0.0;
    hs::leadLagOutputBlock(lead);
    EXPECT_EQ(var(alg::gen1_1_25d4_pss_rampTrackingFilter_TF2_1_y), 12.0);  // (6 * 4) / 2
    var(param::gen1_1_25d4_pss_rampTrackingFilter_TF2_1_a_1) = nan;
    hs::leadLagOutputBlock(lead);
    EXPECT_TRUE(std::isnan(var(alg::gen1_1_25d4_pss_rampTrackingFilter_TF2_1_y)));
    // Unlike the linear solves, this form divides outright. b[1] is still 0, so the numerator a[2]
    // * b[1] is zero as well, yet the division throws instead of keeping an old value. Negative
    // zero counts as zero here too.
    var(param::gen1_1_25d4_pss_rampTrackingFilter_TF2_1_a_1) = -0.0;
    var(alg::gen1_1_25d4_pss_rampTrackingFilter_TF2_1_y) = 0.5;
    const std::string S = "gen1_1_25d4.pss.rampTrackingFilter.TF2[1]";
    expectDivisionByZero([&] { hs::leadLagOutputBlock(lead); }, S + ".a[2] * " + S + ".b[1]",
                         S + ".a[1]");
    // The exception leaves before y is assigned, so the 0.5 written just before the call survives.
    EXPECT_EQ(var(alg::gen1_1_25d4_pss_rampTrackingFilter_TF2_1_y), 0.5);
}

TEST_F(Stages, TheLeadLagChainIsWorkedBackwardsFromTheStartValue) {
    // These are block numbers, not row positions; runChain looks each up in its own table.
    const int lead = 388, gain = 389, sum = 390;
    // The first step solves the lead-lag output equation for its input. The state contributes (4 -
    // 3 * 2 / 1) * 0.5 / 2 = -0.5, so the input must supply 1 + 0.5 = 1.5, and dividing by b[1] /
    // a[1] = 3 gives gain.y = 0.5.
    var(param::gen1_1_25d4_pss_Leadlag1_TF_a_1) = 1.0;
    var(param::gen1_1_25d4_pss_Leadlag1_TF_a_2) = 2.0;
    var(param::gen1_1_25d4_pss_Leadlag1_TF_b_1) = 3.0;
    var(param::gen1_1_25d4_pss_Leadlag1_TF_b_2) = 4.0;
    var(param::gen1_1_25d4_pss_Leadlag1_TF_y_start) = 1.0;
    var(state::gen1_1_25d4_pss_Leadlag1_TF_x_scaled_1) = 0.5;
    var(param::gen1_1_25d4_pss_gain_k) = 2.0;
    var(param::gen1_1_25d4_pss_add1_k1) = 1.0;
    var(param::gen1_1_25d4_pss_add1_k2) = -1.0;
    var(alg::gen1_1_25d4_pss_SimpleLag2_y) = 0.25;
    // Each step reads the unknown found by the one before: gain.y, then add1.y, then the filter's
    // y. The order runs against the signal flow and must be kept, because a swapped step would
    // work from a stale value.
    auto runChain = [&] {
        hs::leadLagInputBlock(rowOf(homotopy_lead_lag_inputs, homotopy_lead_lag_inputs_count,
                                    &homotopy_lead_lag_inputs_row::block, lead));
        hs::gainInputBlock(rowOf(homotopy_gain_inputs, homotopy_gain_inputs_count,
                                 &homotopy_gain_inputs_row::block, gain));
        hs::sumInputBlock(rowOf(homotopy_sum_inputs, homotopy_sum_inputs_count,
                                &homotopy_sum_inputs_row::block, sum));
    };
    runChain();
    // From gain.y = 0.5 follow add1.y = 0.5 / 2 = 0.25 and, with the weights 1 and -1, the filter
    // output 0.25 + 0.25 = 0.5.
    EXPECT_EQ(var(alg::gen1_1_25d4_pss_gain_y), 0.5);
    EXPECT_EQ(var(alg::gen1_1_25d4_pss_add1_y), 0.25);
    EXPECT_EQ(var(alg::gen1_1_25d4_pss_rampTrackingFilter_y), 0.5);

    // Scale 1.0 for a[2] = 0: gain.y = (a[1] (y_start - x_scaled b[2])) / b[1].
    var(param::gen1_1_25d4_pss_Leadlag1_TF_a_2) = 0.0;
    runChain();
    EXPECT_EQ(var(alg::gen1_1_25d4_pss_gain_y), (1.0 * (1.0 - 0.5 * 4.0)) / 3.0);

    // A zero gain with a zero output keeps add1.y; the sum works from it.
    var(param::gen1_1_25d4_pss_Leadlag1_TF_y_start) = 0.0;
    var(state::gen1_1_25d4_pss_Leadlag1_TF_x_scaled_1) = 0.0;
    var(param::gen1_1_25d4_pss_gain_k) = 0.0;
    var(alg::gen1_1_25d4_pss_add1_y) = 0.125;
    runChain();
    EXPECT_EQ(var(alg::gen1_1_25d4_pss_gain_y), 0.0);
    EXPECT_EQ(var(alg::gen1_1_25d4_pss_add1_y), 0.125);
    EXPECT_EQ(var(alg::gen1_1_25d4_pss_rampTrackingFilter_y), 0.125 + 0.25);

    // A zero a[1] fails in the first division, before gain.y is written.
    var(param::gen1_1_25d4_pss_Leadlag1_TF_a_1) = 0.0;
    // The marker differs from the 0.0 of the previous run, so a write before the failing division
    // would show.
    var(alg::gen1_1_25d4_pss_gain_y) = 0.75;
    const std::string L = "gen1_1_25d4.pss.Leadlag1.TF";
    expectDivisionByZero([&] { runChain(); }, L + ".a[2] * " + L + ".b[1]", L + ".a[1]");
    EXPECT_EQ(var(alg::gen1_1_25d4_pss_gain_y), 0.75);
}

// ---------------------------------------------------------------------------
// The reduced generator's machine
// ---------------------------------------------------------------------------

class ReducedMachine : public Stages {
protected:
    // Stages::SetUp has to run first, since operatingPoint() writes into the variables the fixture
    // prepares. Tests that change the operating point call operatingPoint() again rather than undo
    // single values.
    void SetUp() override {
        Stages::SetUp();
        operatingPoint();
    }
    // Voltage and rotor angle 0, P_0 50, Q_0 0, v_0 1, M_b 100, R_a 0.01.
    void operatingPoint() {
        setMachineAngles(homotopy_reduced_machines[kRow], 0.0, 0.0);
        var(param::gen8_1_25f5_machine_P_0) = 50.0;
        var(param::gen8_1_25f5_machine_Q_0) = 0.0;
        var(param::gen8_1_25f5_machine_v_0) = 1.0;
        var(param::gen8_1_25f5_machine_M_b) = 100.0;
        var(param::gen8_1_25f5_machine_R_a) = 0.01;
        // pm0 is deliberately unlike the computed power 0.5025, so that a start value cannot pass
        // for a result of the equation.
        var(param::gen8_1_25f5_machine_pm0) = 0.375;
    }
    static constexpr std::size_t kRow = 0;  // gen8_1_25f5
};

TEST_F(ReducedMachine, SpeedAngleMechanicalPowerAndTorque) {
    // The tests name gen8's variables directly but pass kRow to the blocks. If the table's first
    // row belonged to another machine, they would write one machine and read another, so this
    // stops the test at once.
    ASSERT_EQ(homotopy_reduced_machines[kRow].w.i, state::gen8_1_25f5_machine_w.i);
    var(param::gen8_1_25f5_machine_w0) = 0.01;
    var(param::gen8_1_25f5_machine_fn) = 60.0;
    hs::machineSpeedBlock(rowOf(homotopy_machine_speeds, homotopy_machine_speeds_count,
                                &homotopy_machine_speeds_row::block, 461));
    // The rotor angle equation uses the speed that machineSpeedBlock has just written, so that
    // block comes first: 2 * pi * 60 * 0.01 = 3.7699...
    hs::rotorAngleDerivativeBlock(kRow);
    EXPECT_EQ(var(state::gen8_1_25f5_machine_w), 0.01);
    EXPECT_EQ(der(state::gen8_1_25f5_machine_delta), 3.7699111843077517);

    for (int eventMode : {1, 0}) {
        sim->discreteMode = eventMode;
        var(alg::gen8_1_25f5_machine_PMECH) = 9.0;
        hs::mechanicalPowerStartBlock(kRow);
        EXPECT_EQ(var(alg::gen8_1_25f5_machine_PMECH), eventMode ? 0.375 : 9.0);
        hs::mechanicalPowerBlock(kRow);
        // PMECH is P_0 / M_b plus the loss in R_a: 50 / 100 + 0.01 * (50 / 100)^2 = 0.5025, at
        // voltage 1 and no reactive power.
        EXPECT_EQ(var(alg::gen8_1_25f5_machine_PMECH), 0.5025);

        // The torque is PSId * iq - PSIq * id = 1.0 * 0.75 - 0.25 * 0.5 = 0.625.
        var(alg::gen8_1_25f5_machine_PSId) = 1.0;
        var(alg::gen8_1_25f5_machine_iq) = 0.75;
        var(alg::gen8_1_25f5_machine_PSIq) = 0.25;
        var(alg::gen8_1_25f5_machine_id) = 0.5;
        hs::electricalTorqueStartBlock(kRow);
        // Te is not reset between the passes. In the second one the start block writes nothing, so
        // the 0.625 seen here is what the torque equation left in the first pass.
        EXPECT_EQ(var(alg::gen8_1_25f5_machine_Te), eventMode ? 0.375 : 0.625);
        hs::electricalTorqueBlock(kRow);
        EXPECT_EQ(var(alg::gen8_1_25f5_machine_Te), 0.625);
    }
}

TEST_F(ReducedMachine, TheMechanicalPowerDependsOnTheAnglesOnlyThroughRounding) {
    var(param::gen8_1_25f5_machine_Q_0) = 20.0;
    var(param::gen8_1_25f5_machine_v_0) = 1.05;
    // This is the closed form without angles: R_a times the squared per-unit current, plus P_0 /
    // M_b = 0.5. The factor 1e4 is M_b squared.
    const double expected = 0.01 * ((50.0 * 50.0 + 20.0 * 20.0) / (1.05 * 1.05 * 1e4)) + 0.5;
    for (double voltageAngle : {0.0, 0.3, -1.2}) {
        for (double rotorAngle : {0.0, 0.9, 2.5}) {
            setMachineAngles(homotopy_reduced_machines[kRow], voltageAngle, rotorAngle);
            hs::mechanicalPowerBlock(kRow);
            // The block works through the angles, so its rounding varies with them and an exact
            // comparison would fail. The bound is about nine units in the last place for values
            // between 0.5 and 1.
            EXPECT_NEAR(var(alg::gen8_1_25f5_machine_PMECH), expected, 1e-15);
        }
    }
}

TEST_F(ReducedMachine, AZeroDenominatorFailsButTheLastDivisionIsDropped) {
    const std::string m = "gen8_1_25f5.machine.";
    const std::string denominator =
        m + "M_b * ((" + m + "v_0 * $kvsCSE[16]) ^ 2 + (" + m + "v_0 * $kvsCSE[15]) ^ 2)";
    for (const char* zero : {"M_b", "v_0"}) {
        SCOPED_TRACE(zero);
        // Restoring the full operating point in each pass leaves exactly one of the two factors at
        // zero. Otherwise the M_b of the first pass would still be zero when v_0 is tested.
        operatingPoint();
        if (std::string(zero) == "M_b")
            var(param::gen8_1_25f5_machine_M_b) = 0.0;
        else
            var(param::gen8_1_25f5_machine_v_0) = 0.0;
        var(alg::gen8_1_25f5_machine_PMECH) = 9.0;
        auto e = failureOf([&] { hs::mechanicalPowerBlock(kRow); });
        // A failure of another type, or none, gives a null pointer here, so the assertion after it
        // covers both cases before the texts are read.
        auto* d = dynamic_cast<DivisionByZeroSimulationException*>(e.get());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(std::string(d->denominatorText), denominator);
        EXPECT_EQ(std::string(d->numeratorText),
                  m + "v_0 * ($kvsCSE[18] * (" + m + "Q_0 * $kvsCSE[16] + " + m +
                      "P_0 * $kvsCSE[15]) - (" + m + "P_0 * $kvsCSE[16] - " + m +
                      "Q_0 * $kvsCSE[15]) * $kvsCSE[17])");
        EXPECT_EQ(var(alg::gen8_1_25f5_machine_PMECH), 9.0);
    }
    operatingPoint();
    // M_b = 0 with an infinite voltage: the quotients are NaN and the division
    // by M_b fails inside the block, which keeps PMECH and ends normally; the
    // failure's message stays queued.
    setVerbosity(LOG_DEBUG, LOG_GENERAL);
    // Zero times an infinite voltage term is NaN, which is not equal to zero, so the first
    // divisions are not stopped. That is how the block gets as far as P_0 / M_b.
    var(param::gen8_1_25f5_machine_M_b) = 0.0;
    var(param::gen8_1_25f5_machine_v_0) = inf;
    var(alg::gen8_1_25f5_machine_PMECH) = 9.0;
    EXPECT_EQ(failureOf([&] { hs::mechanicalPowerBlock(kRow); }), nullptr);
    EXPECT_EQ(var(alg::gen8_1_25f5_machine_PMECH), 9.0);
    const std::vector<std::string> pending = pendingTexts();
    ASSERT_FALSE(pending.empty());
    EXPECT_NE(pending.back().find("Division by zero, (gen8_1_25f5.machine.P_0) / "
                                  "(gen8_1_25f5.machine.M_b)"),
              std::string::npos)
        << pending.back();
}

}  // namespace
