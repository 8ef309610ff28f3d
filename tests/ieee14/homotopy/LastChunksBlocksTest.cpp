// The block routines of the last homotopy chunks, each run as its block in a
// chunk's frame: the unscaled transfer-function states of gen2, the limiter
// assertions, the start values with their lower-bound checks, the bus
// voltage magnitude and the display angles.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "Kernel/c_runtime/SimulationExceptions.h"
#include "model/ieee14/src/homotopy/ControllerStages.h"
#include "model/ieee14/src/homotopy/HomotopyStages.h"
#include "tests/ieee14/homotopy/LastChunksFixture.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace ieee14;
using namespace ieee14::tables;
using namespace ieee14::homotopy;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// An own fixture name keeps these tests in one suite and gives the more specific fixtures below a
// common base.
class HomotopyBlocks : public LastChunksFixture {};

// ---------------------------------------------------------------------------
// Unscaled states of gen2's transfer functions
// ---------------------------------------------------------------------------

struct TransferFunction {
    // Names one transfer function by the number of its block and the indices of the quantities the
    // block reads and writes. Holding indices instead of values lets solve() work on either
    // function through var().
    int block;
    ParameterIndex a1, a2;
    StateIndex xScaled;
    AlgebraicIndex x;
};
const TransferFunction kGovernorLeadLag = {878, param::gen2_1_25dc_governor_imLeadLag_TF_a_1,
                                           param::gen2_1_25dc_governor_imLeadLag_TF_a_2,
                                           state::gen2_1_25dc_governor_imLeadLag_TF_x_scaled_1,
                                           alg::gen2_1_25dc_governor_imLeadLag_TF_x_1};
const TransferFunction kWashout3 = {888, param::gen2_1_25dc_pss_derivativeLag3_TF_a_1,
                                    param::gen2_1_25dc_pss_derivativeLag3_TF_a_2,
                                    state::gen2_1_25dc_pss_derivativeLag3_TF_x_scaled_1,
                                    alg::gen2_1_25dc_pss_derivativeLag3_TF_x_1};

class UnscaledStates : public HomotopyBlocks {
protected:
    // Writes all inputs anew, runs the block and returns the unknown. Coefficients therefore do
    // not carry over from one call to the next; what can carry over is the scale decision kept by
    // the block itself.
    double solve(const TransferFunction& f, double a1, double a2, double xScaled) {
        var(f.a1) = a1;
        var(f.a2) = a2;
        var(f.xScaled) = xScaled;
        // NaN equals nothing, so a block that failed to write x would be caught by any EXPECT_EQ
        // on the result.
        var(f.x) = nan;
        runRow(homotopy_unscaled_states, rowAt(homotopy_unscaled_states, f.block),
               unscaledStateBlock);
        return var(f.x);
    }
};

// x[1] = x_scaled[1] / scale, the scale a[2] only when it is not negligible.
TEST_F(UnscaledStates, TheStateIsDividedByA2OnlyWhenItCounts) {
    initialising();
    struct Case {
        double a1, a2, scale;
    };
    // With a[1] = 1 the limit for a[2] is about 1.11e-14: 1e-14 falls below it and gives scale 1,
    // 2e-14 lies above and is used. A negative a[2] is never above the limit. For 2e154 the square
    // exceeds the range of double, the root becomes infinite and the scale is 1. Comparisons with
    // NaN are false, so {1, NaN} still yields a finite state.
    const Case cases[] = {
        {1.0, 0.0, 1.0},   {1.0, -2.0, 1.0},    {0.0, 0.0, 1.0},   {0.0, 3.0, 3.0}, {2.0, 0.5, 0.5},
        {1.0, 1e-14, 1.0}, {1.0, 2e-14, 2e-14}, {0.0, 2e154, 1.0},  // the squares overflow
        {nan, 2.0, 1.0},   {1.0, nan, 1.0},
    };
    // The same cases run on both functions, which shows that each row carries its own
    // coefficients, state and unknown.
    for (const TransferFunction& f : {kGovernorLeadLag, kWashout3}) {
        for (const Case& c : cases) {
            EXPECT_EQ(solve(f, c.a1, c.a2, 0.75), 0.75 / c.scale)
                << f.block << ": a = {" << c.a1 << ", " << c.a2 << "}";
        }
    }
}

// Outside event handling and initialisation the scale decided last is kept,
// even when a[2] has changed since; a stale zero coefficient then fails with
// the descriptor's location.
TEST_F(UnscaledStates, TheScaleDecidedLastIsKeptOutsideInitialisation) {
    initialising();
    // This solve, made while initialising, decides for a[2] as the scale: 2 / 4 = 0.5. The steps
    // after flagsClear() depend on that decision, so their order matters.
    EXPECT_EQ(solve(kGovernorLeadLag, 1.0, 4.0, 2.0), 0.5);
    flagsClear();
    // What is kept is the choice of a[2], not its value. The new coefficient 8 is used, giving 2 /
    // 8 = 0.25 rather than the 0.5 of the old one.
    EXPECT_EQ(solve(kGovernorLeadLag, 1.0, 8.0, 2.0), 0.25);  // a[2] still scales
    sim->time = 0.5;
    // The kept choice now yields the coefficient 0 with the right-hand side 2, which has no
    // solution. A fresh decision would have fallen to the scale 1.0.
    auto failure = failureOf([&] { solve(kGovernorLeadLag, 1.0, 0.0, 2.0); });
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->error_code(), 41);
    EXPECT_EQ(failure->partition, -3);
    EXPECT_EQ(failure->block, static_cast<std::size_t>(variantBlock(878)));
    auto* indeterminate =
        dynamic_cast<IndeterminateScalarLinearSystemSimulationException*>(failure.get());
    ASSERT_NE(indeterminate, nullptr);
    EXPECT_STREQ(indeterminate->unknownName, "gen2_1_25dc.governor.imLeadLag.TF.x[1]");
    EXPECT_STREQ(indeterminate->rhsText, "gen2_1_25dc.governor.imLeadLag.TF.x_scaled[1]");
    // The coefficient text spells out the whole condition, so the message shows why a[2] was a
    // candidate for the scale at all.
    EXPECT_STREQ(indeterminate->coefficientText,
                 "if gen2_1_25dc.governor.imLeadLag.TF.a[2] > 1.11022302462516e-14 * "
                 "sqrt(gen2_1_25dc.governor.imLeadLag.TF.a[1] ^ 2 + "
                 "gen2_1_25dc.governor.imLeadLag.TF.a[2] ^ 2) then "
                 "gen2_1_25dc.governor.imLeadLag.TF.a[2] else 1.0");
    // The event handling decides anew.
    sim->inEventHandling = 1;
    // With a[2] = 0 the condition is now false, the scale becomes 1.0 and x = 2 / 1 = 2.
    EXPECT_EQ(solve(kGovernorLeadLag, 1.0, 0.0, 2.0), 2.0);
}

// Its own process, so that the block runs for the first time: with both
// flags clear its condition was never evaluated and counts as false.
TEST_F(UnscaledStates, AFirstRunOutsideInitialisationDoesNotScale) {
    // The result leaves the child process as its exit code, because an expectation that fails in
    // the child would not be counted in the parent. Scaling by a[2] would give 2 / 4 = 0.5 and
    // exit code 1.
    EXPECT_EXIT(
        {
            flagsClear();
            const double x = solve(kWashout3, 1.0, 4.0, 2.0);
            std::exit(x == 2.0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The start chain of the two washouts under the stabiliser's inputs: in event
// mode V_S20 reaches x_start and TF.x_start[1], and x[1] holds it until the
// solve replaces it; outside event mode nothing of the chain moves.
TEST_F(UnscaledStates, TheWashoutStartsFollowTheStabilisersInputsInEventMode) {
    // Describes the path of one start value: where it enters, the two parameters it passes, the
    // state it ends in, and the first of the three consecutive blocks that move it.
    struct Chain {
        ParameterIndex input, xStart, tfStart;
        AlgebraicIndex x;
        int first;
    };
    const Chain chains[] = {
        {param::gen2_1_25dc_pss_V_S20, param::gen2_1_25dc_pss_derivativeLag2_x_start,
         param::gen2_1_25dc_pss_derivativeLag2_TF_x_start_1,
         alg::gen2_1_25dc_pss_derivativeLag2_TF_x_1, 889},
        {param::gen2_1_25dc_pss_V_S10, param::gen2_1_25dc_pss_derivativeLag_x_start,
         param::gen2_1_25dc_pss_derivativeLag_TF_x_start_1,
         alg::gen2_1_25dc_pss_derivativeLag_TF_x_1, 897},
    };
    for (bool eventMode : {true, false}) {
        for (const Chain& c : chains) {
            // Run for each chain because the previous pass may have cleared the event mode, which
            // is set explicitly right after it.
            initialising();
            sim->discreteMode = eventMode;
            // The four quantities start with four different values, so a copy from the wrong
            // source or a skipped one shows in the result.
            var(c.input) = 0.625;
            var(c.xStart) = -1.0;
            var(c.tfStart) = -2.0;
            var(c.x) = -3.0;
            // The blocks run in ascending order so that the input can travel the whole way in one
            // pass. In another order a later quantity could pick up -1.0 or -2.0 instead of 0.625.
            for (int block = c.first; block < c.first + 3; ++block) {
                runRow(homotopy_assignments, rowAt(homotopy_assignments, block), assignmentBlock);
            }
            EXPECT_EQ(var(c.xStart), eventMode ? 0.625 : -1.0) << c.first;
            EXPECT_EQ(var(c.tfStart), eventMode ? 0.625 : -2.0) << c.first;
            EXPECT_EQ(var(c.x), eventMode ? 0.625 : -3.0) << c.first;
        }
    }
}

// ---------------------------------------------------------------------------
// Limiter assertions
// ---------------------------------------------------------------------------

class LimiterAssertions : public HomotopyBlocks {
protected:
    // Sets the bounds through the indices in the table row, so each limiter is tested with its own
    // parameters, and returns the failure, or null when the assertion holds.
    std::unique_ptr<RecoverableSimulationException> assertAt(int block, double uMax, double uMin) {
        const std::size_t row = rowAt(homotopy_limiter_assertions, block);
        var(homotopy_limiter_assertions[row].uMax) = uMax;
        var(homotopy_limiter_assertions[row].uMin) = uMin;
        return failureOf([&] { runRow(homotopy_limiter_assertions, row, limiterAssertionBlock); });
    }
};

TEST_F(LimiterAssertions, InconsistentLimitsStopWithTheModelsMessage) {
    initialising();
    sim->time = 0.25;
    // Taken before the failing run to compare the pools afterwards. Building the message needs
    // memory, and a failure that kept some of it would add up over repeated attempts.
    const MemoryState before = getMemoryState();
    // The parameters are named directly here instead of being reached through the row, so the test
    // also ties block 981 to this limiter.
    var(param::gen1_1_25d4_pss_limiter2_uMax) = 0.05;
    var(param::gen1_1_25d4_pss_limiter2_uMin) = 0.1;
    auto failure = failureOf([&] {
        runRow(homotopy_limiter_assertions, rowAt(homotopy_limiter_assertions, 981),
               limiterAssertionBlock);
    });
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(samePools(before));  // the message texts went back with the chunk
    auto* assertion = dynamic_cast<AssertSimulationException*>(failure.get());
    ASSERT_NE(assertion, nullptr);
    EXPECT_EQ(assertion->error_code(), 30);
    EXPECT_EQ(assertion->partition, -3);
    EXPECT_EQ(assertion->block, static_cast<std::size_t>(variantBlock(981)));
    EXPECT_EQ(assertion->time, 0.25);
    EXPECT_STREQ(assertion->context, "Modelica.Blocks.Nonlinear.Limiter");
    // text is the model's own sentence; message() puts the block and the context in front of it.
    // Both are compared in full, so a change in either format is noticed.
    EXPECT_EQ(assertion->text,
              "Limiter: Limits must be consistent. However, uMax (=0.05) < uMin (=0.1)");
    EXPECT_EQ(assertion->message(),
              "[init:" + std::to_string(variantBlock(981)) +
                  "] In Modelica.Blocks.Nonlinear.Limiter: Limiter: Limits must be consistent. "
                  "However, uMax (=0.05) < uMin (=0.1)");
}

// Each limiter of the table, with the bounds the message shows at six digits.
TEST_F(LimiterAssertions, EveryLimiterIsAssertedWithItsOwnBounds) {
    initialising();
    struct Case {
        int block;
        double uMax, uMin;
        const char* shown;  // nullptr: the assertion holds
    };
    // The bounds are compared at full precision and only shown with six digits, so 1.0000001 and
    // 1.0000002 fail although both print as 1. NaN in either bound fails as well: the condition is
    // that uMax >= uMin holds, and rewriting it as a test for uMax < uMin would let NaN through.
    // Equal bounds hold, and zeros of either sign count as equal.
    const Case cases[] = {
        {982, -0.05, 0.00001, "uMax (=-0.05) < uMin (=1e-05)"},
        {983, 1.0000001, 1.0000002, "uMax (=1) < uMin (=1)"},
        {984, 1234567.0, 2e6, "uMax (=1.23457e+06) < uMin (=2e+06)"},
        {985, nan, 0.0, "uMax (=nan) < uMin (=0)"},
        {986, 0.0, nan, "uMax (=0) < uMin (=nan)"},
        {981, 0.5, 0.5, nullptr},
        {984, 0.0, -0.0, nullptr},
        {985, -0.0, 0.0, nullptr},
        {986, inf, -inf, nullptr},
    };
    for (const Case& c : cases) {
        auto failure = assertAt(c.block, c.uMax, c.uMin);
        if (c.shown == nullptr) {
            EXPECT_EQ(failure, nullptr) << c.block;
            // A holding assertion has no exception to inspect, and the assertion below would end
            // the test on the null pointer.
            continue;
        }
        ASSERT_NE(failure, nullptr) << c.block;
        EXPECT_EQ(failure->block, static_cast<std::size_t>(variantBlock(c.block)));
        const std::string text = static_cast<AssertSimulationException&>(*failure).text;
        EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    }
}

TEST_F(LimiterAssertions, TestedInEventModeOrAtAnAcceptedStepOnly) {
    flagsClear();
    // The bounds are inconsistent in this call too. It passes because with all flags clear the
    // condition is not evaluated.
    EXPECT_EQ(assertAt(981, 0.05, 0.1), nullptr);
    sim->evaluatingOutputs = 1;
    EXPECT_NE(assertAt(981, 0.05, 0.1), nullptr);
    // Cleared before the event mode is set, so that each of the two flags is shown to be enough by
    // itself.
    sim->evaluatingOutputs = 0;
    sim->discreteMode = 1;
    EXPECT_NE(assertAt(981, 0.05, 0.1), nullptr);
    // A holding assertion takes nothing from the pools and allocates nothing.
    const MemoryState before = getMemoryState();
#if GRIDSIM_COUNTS_ALLOCATIONS
    // discreteMode is still 1, so the condition really is evaluated here. The count includes
    // writing the bounds and the null result, none of which may allocate.
    EXPECT_EQ(allocationsOf([&] { EXPECT_EQ(assertAt(981, 0.1, 0.05), nullptr); }), 0);
#endif
    EXPECT_TRUE(samePools(before));
}

// ---------------------------------------------------------------------------
// Start values and their lower-bound checks
// ---------------------------------------------------------------------------

class StartValues : public HomotopyBlocks {
protected:
    // Runs one row of the assignment table in its frame and hands back the exception it ended
    // with, or null. The value and its check belong to the same block, so a single call covers
    // both.
    std::unique_ptr<RecoverableSimulationException> runBlockOf(int block) {
        return failureOf([&] {
            runRow(homotopy_assignments, rowAt(homotopy_assignments, block), assignmentBlock);
        });
    }
};

TEST_F(StartValues, ANegativeStartVoltageIsReportedUnderItsStartName) {
    initialising();
    sim->checkMinMax = 1;
    sim->time = 0.0;
    // Any value below the bound 0 will do; -0.25 is exact in binary, so it can be compared and
    // printed without rounding.
    var(param::BUS3_24d4_v_0) = -0.25;
    auto failure = runBlockOf(989);
    ASSERT_NE(failure, nullptr);
    // Because the assignment precedes the check, a caller that handles the exception finds the
    // offending value in the variable and not the one before it.
    EXPECT_EQ(var(alg::BUS3_24d4_v), -0.25);  // written before the check
    auto* violation = dynamic_cast<AlgebraicsMinMaxViolationSimulationException*>(failure.get());
    ASSERT_NE(violation, nullptr);
    EXPECT_EQ(violation->error_code(), 31);
    EXPECT_EQ(violation->partition, -3);
    EXPECT_EQ(violation->block, static_cast<std::size_t>(variantBlock(989)));
    EXPECT_TRUE(violation->atEvent);
    EXPECT_FALSE(violation->acceptedStep);
    ASSERT_EQ(violation->violations.size(), 1u);
    EXPECT_EQ(violation->violations[0].value, -0.25);
    EXPECT_EQ(violation->violations[0].min, 0.0);
    // DBL_MAX is the largest finite double, so the record describes a variable with no practical
    // upper limit.
    EXPECT_EQ(violation->violations[0].max, DBL_MAX);
    EXPECT_EQ(violation->message(), "Algebraic variable violations of min/max detected at event:\n"
                                    "Variable $START.BUS3_24d4.v is below its min boundary (0): "
                                    "$START.BUS3_24d4.v = <min> - 0.25");
}

// The checked blocks and their names; a value is a violation only when it is
// ordered below zero.
TEST_F(StartValues, OnlyValuesOrderedBelowZeroAreViolations) {
    initialising();
    sim->checkMinMax = 1;
    struct Checked {
        int block;
        ParameterIndex source;
        AlgebraicIndex target;
        const char* name;
    };
    // The first three blocks set start values and report under the $START name; the last three
    // assign the same three voltages in the ordinary way and report the plain name. The name is
    // thus the clue to which of the two blocks failed.
    const Checked checked[] = {
        {988, param::BUS2_24c6_v_0, alg::BUS2_24c6_v, "$START.BUS2_24c6.v"},
        {989, param::BUS3_24d4_v_0, alg::BUS3_24d4_v, "$START.BUS3_24d4.v"},
        {991, param::CL6_1_2598_v_0, alg::CL6_1_2598_v, "$START.CL6_1_2598.v"},
        {1026, param::gen6_1_25ed_exciter_ECOMP0, alg::CL6_1_2598_v, "CL6_1_2598.v"},
        {1059, param::gen3_1_25e5_exciter_ECOMP0, alg::BUS3_24d4_v, "BUS3_24d4.v"},
        {1072, param::gen2_1_25dc_exciter_ECOMP0, alg::BUS2_24c6_v, "BUS2_24c6.v"},
    };
    for (const Checked& c : checked) {
        // Negative zero equals zero and NaN is not ordered against it, so neither is below the
        // bound. A check written as !(v >= 0) would wrongly report NaN.
        for (double v : {0.0, -0.0, 1.0, inf, nan}) {
            var(c.source) = v;
            EXPECT_EQ(runBlockOf(c.block), nullptr) << c.block << " " << v;
        }
        // There is no tolerance: even -1e-300 is a violation.
        for (double v : {-1e-300, -0.1, -inf}) {
            var(c.source) = v;
            auto failure = runBlockOf(c.block);
            ASSERT_NE(failure, nullptr) << c.block << " " << v;
            EXPECT_EQ(failure->block, static_cast<std::size_t>(variantBlock(c.block)));
            // The cast to a reference throws std::bad_cast if the failure is of another type, so
            // no separate null check is needed.
            auto& violation = dynamic_cast<AlgebraicsMinMaxViolationSimulationException&>(*failure);
            ASSERT_EQ(violation.violations.size(), 1u);
            EXPECT_STREQ(violation.violations[0].name, c.name);
            EXPECT_EQ(violation.violations[0].value, v);
            EXPECT_EQ(var(c.target), v);
        }
    }
    // The unchecked voltages are copied whatever their sign.
    var(param::BUS1_24aa_v_0) = -0.5;
    var(param::BUS8_2520_v_0) = -0.5;
    var(param::gen8_1_25f5_exciter_ECOMP0) = -0.5;
    var(param::gen1_1_25d4_exciter_ECOMP0) = -0.5;
    // checkMinMax is still 1, so these blocks end normally because they carry no check, not
    // because checking is off.
    for (int block : {987, 990, 1016, 1039}) EXPECT_EQ(runBlockOf(block), nullptr) << block;
    EXPECT_EQ(var(alg::BUS1_24aa_v), -0.5);
    EXPECT_EQ(var(alg::BUS8_2520_v), -0.5);
}

TEST_F(StartValues, WithoutTheCheckOptionNothingIsTestedOrAllocated) {
    initialising();
    sim->checkMinMax = 0;
    // The value is negative on purpose: with the option set the same block would fail, as the
    // tests above show.
    var(param::BUS2_24c6_v_0) = -0.5;
#if GRIDSIM_COUNTS_ALLOCATIONS
    EXPECT_EQ(allocationsOf([&] { EXPECT_EQ(runBlockOf(988), nullptr); }), 0);
#else
    EXPECT_EQ(runBlockOf(988), nullptr);
#endif
    EXPECT_EQ(var(alg::BUS2_24c6_v), -0.5);
}

// Outside event mode the start blocks write nothing, but their checks test
// what the variables hold; the always blocks assign and test as usual.
TEST_F(StartValues, OutsideEventModeTheChecksTestTheHeldValues) {
    flagsClear();
    sim->checkMinMax = 1;
    // The source holds a valid 0.5 and the target an invalid -0.125. If the start block assigned
    // outside event mode, the check would pass, so the failure proves that it tests the held
    // value.
    var(param::BUS2_24c6_v_0) = 0.5;
    var(alg::BUS2_24c6_v) = -0.125;
    auto failure = runBlockOf(988);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(var(alg::BUS2_24c6_v), -0.125);
    auto& violation = dynamic_cast<AlgebraicsMinMaxViolationSimulationException&>(*failure);
    // With the flags clear the violation is not tied to an event, and the message says so with its
    // different wording.
    EXPECT_FALSE(violation.atEvent);
    EXPECT_STREQ(violation.violations[0].name, "$START.BUS2_24c6.v");
    EXPECT_NE(violation.message().find("during integration"), std::string::npos);

    var(param::gen2_1_25dc_exciter_ECOMP0) = 1.0;
    // This block writes in either mode. It replaces the -0.125 with 1.0 before its check, which
    // then finds nothing to report.
    EXPECT_EQ(runBlockOf(1072), nullptr);
    EXPECT_EQ(var(alg::BUS2_24c6_v), 1.0);
    // The states of the start blocks keep their values.
    var(param::gen8_1_25f5_exciter_TransducerDelay_y_start) = 0.75;
    var(state::gen8_1_25f5_exciter_TransducerDelay_state) = 0.5;
    // Returning null is not enough to show that nothing happened, since this block reports no
    // violation in either mode. The state is therefore read back, first held at 0.5 and then set
    // to 0.75 in event mode.
    EXPECT_EQ(runBlockOf(1006), nullptr);
    EXPECT_EQ(var(state::gen8_1_25f5_exciter_TransducerDelay_state), 0.5);
    sim->discreteMode = 1;
    EXPECT_EQ(runBlockOf(1006), nullptr);
    EXPECT_EQ(var(state::gen8_1_25f5_exciter_TransducerDelay_state), 0.75);
}

// ---------------------------------------------------------------------------
// Bus voltage magnitude and display angles
// ---------------------------------------------------------------------------

TEST_F(HomotopyBlocks, TheBusMagnitudeIsTheRootOfTheSquares) {
    struct Case {
        double vr, vi, v;
    };
    // The squares are formed directly: for 1e300 they exceed the range of double, so the result is
    // infinite although the true magnitude, about 1.41e300, could be stored. Replacing the root by
    // std::hypot would change that case. The pair (-3, -4) shows that signs drop out.
    const Case cases[] = {{1.0, 0.0, 1.0},   {0.0, 0.0, 0.0}, {3.0, 4.0, 5.0},
                          {-3.0, -4.0, 5.0}, {inf, 0.0, inf}, {1e300, 1e300, inf}};
    for (const Case& c : cases) {
        var(alg::BUS7_2512_p_vr) = c.vr;
        var(alg::BUS7_2512_p_vi) = c.vi;
        runRow(homotopy_bus_magnitudes, rowAt(homotopy_bus_magnitudes, 864), busMagnitudeBlock);
        EXPECT_EQ(var(alg::BUS7_2512_v), c.v) << c.vr << " + j" << c.vi;
    }
    // Kept out of the table because EXPECT_EQ can never succeed on NaN. vr is the finite 1e300 of
    // the last case.
    var(alg::BUS7_2512_p_vi) = nan;
    runRow(homotopy_bus_magnitudes, rowAt(homotopy_bus_magnitudes, 864), busMagnitudeBlock);
    EXPECT_TRUE(std::isnan(var(alg::BUS7_2512_v)));
}

// One multiplication by the double nearest to 180 / pi, bus by bus in the
// order 14, 13, ..., 7, 1, 6, ..., 2.
TEST_F(HomotopyBlocks, DisplayAnglesAreOneMultiplicationPerBus) {
    const AlgebraicIndex angles[14] = {
        alg::BUS14_2571_angle, alg::BUS13_2564_angle, alg::BUS12_2557_angle, alg::BUS11_254a_angle,
        alg::BUS10_253c_angle, alg::BUS9_252e_angle,  alg::BUS8_2520_angle,  alg::BUS7_2512_angle,
        alg::BUS1_24aa_angle,  alg::BUS6_24fe_angle,  alg::BUS5_24f0_angle,  alg::BUS4_24e2_angle,
        alg::BUS3_24d4_angle,  alg::BUS2_24c6_angle};
    // Must list the buses in the same order as angles, since entry k of both belongs to block 967
    // + k.
    const AlgebraicIndex displays[14] = {
        alg::BUS14_2571_angleDisplay, alg::BUS13_2564_angleDisplay, alg::BUS12_2557_angleDisplay,
        alg::BUS11_254a_angleDisplay, alg::BUS10_253c_angleDisplay, alg::BUS9_252e_angleDisplay,
        alg::BUS8_2520_angleDisplay,  alg::BUS7_2512_angleDisplay,  alg::BUS1_24aa_angleDisplay,
        alg::BUS6_24fe_angleDisplay,  alg::BUS5_24f0_angleDisplay,  alg::BUS4_24e2_angleDisplay,
        alg::BUS3_24d4_angleDisplay,  alg::BUS2_24c6_angleDisplay};
    // Every angle is set before the first block runs, each to a different value, so a row that
    // read another bus would give a visibly wrong result.
    for (int k = 0; k < 14; ++k) var(angles[k]) = -0.1 * (k + 1);
    for (int k = 0; k < 14; ++k) {
        runRow(homotopy_display_angles, rowAt(homotopy_display_angles, 967 + k), displayAngleBlock);
    }
    // The check waits until all fourteen blocks have run, so a block that wrote into another bus's
    // display would be caught too.
    for (int k = 0; k < 14; ++k) {
        // The product is formed exactly as in the block. Multiplying by 180 and then dividing by
        // pi rounds twice and could differ in the last bit, which EXPECT_EQ would reject.
        EXPECT_EQ(var(displays[k]), 57.29577951308232 * (-0.1 * (k + 1))) << k;
    }
    EXPECT_EQ(var(displays[0]), -5.729577951308233);
    struct Case {
        double angle, degrees;
    };
    // These angles are the nearest doubles to pi / 2 and pi, and the rounded product still comes
    // out as exactly 90 and 180 degrees. Block 980 is the last of the fourteen, 967 + 13, and
    // belongs to BUS2.
    for (const Case& c : {Case{1.5707963267948966, 90.0}, Case{M_PI, 180.0}, Case{-M_PI, -180.0}}) {
        var(alg::BUS2_24c6_angle) = c.angle;
        runRow(homotopy_display_angles, rowAt(homotopy_display_angles, 980), displayAngleBlock);
        EXPECT_EQ(var(alg::BUS2_24c6_angleDisplay), c.degrees);
    }
}

}  // namespace
