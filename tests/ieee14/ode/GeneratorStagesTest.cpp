// The generators' blocks of the continuous-simulation equations, through the
// chunk of blocks 15 to 113: the machines' saturation at the points that
// define it, the exciters' saturation at theirs, and the sound saturation
// rule where the model's own rule would fail.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/ieee14/ode/SignalChunkFixture.h"

namespace {

using namespace ieee14;
using namespace ieee14::tables;

using GeneratorStages = SignalChunkFixture;

// The d-axis field current of a machine row without its saturation term,
// in the block's grouping, so that XadIfd - unsaturated is that term.
double unsaturatedFieldCurrent(const ode_machine_outputs_row& r) {
    const double Xd = var(r.Xd), Xpd = var(r.Xpd), Xppd = var(r.Xppd), Xl = var(r.Xl);
    const double id = var(r.id);
    const double Nd = ((Xpd - Xppd) * ((var(r.Epq) + (Xl - Xpd) * id) - var(r.PSIkd))) * (Xd - Xpd);
    return ((0.0 + id * (Xd - Xpd)) + var(r.Epq)) + Nd / ((Xpd - Xl) * (Xpd - Xl));
}

// Both machines saturate through (1.0, S10) and (1.2, S12): the d-axis term
// is S PSIppd, the flux magnitude being PSIppd alone.
TEST_F(GeneratorStages, MachinesSaturateThroughTheirTwoPoints) {
    for (const ode_machine_outputs_row& r : ode_machine_outputs) {
        if (!inChunk(r.dBlock)) continue;
        SCOPED_TRACE(r.dBlock);
        var(r.PSIppq) = 0.0;
        for (double flux : {1.0, 1.2}) {
            var(r.PSIppd) = flux;
            ASSERT_TRUE(run());
            ASSERT_EQ(var(r.PSIpp), flux);
            const double S = flux == 1.0 ? var(r.S10) : var(r.S12);
            const double term = var(r.XadIfd) - unsaturatedFieldCurrent(r);
            EXPECT_NEAR(term, S * flux, 1e-14) << flux;
        }
        // Below the quadratic curve's knee, no saturation at all.
        var(r.PSIppd) = 0.5;
        ASSERT_TRUE(run());
        if (r.exponent < 0) {
            EXPECT_EQ(var(r.XadIfd), unsaturatedFieldCurrent(r));
        }
    }
}

// Generator 2's quadratic saturation: a zero S12 (or S10) switches it off,
// where the model's own rule divides by zero.
TEST_F(GeneratorStages, AZeroSaturationFactorSwitchesTheQuadraticSaturationOff) {
    const ode_machine_outputs_row& r = ode_machine_outputs[0];
    ASSERT_EQ(r.dBlock, 56);
    var(r.PSIppd) = 1.3;
    for (ParameterIndex zero : {r.S12, r.S10}) {
        var(r.S10) = 0.09;
        var(r.S12) = 0.38;
        var(zero) = 0.0;
        ASSERT_TRUE(run());
        EXPECT_EQ(var(r.XadIfd), unsaturatedFieldCurrent(r));
        const double Xq = var(r.Xq), Xpq = var(r.Xpq), Xppq = var(r.Xppq), Xl = var(r.Xl);
        const double iq = var(r.iq);
        const double Nq =
            ((Xpq - Xppq) * ((var(r.Epd) + (Xpq - Xl) * iq) - var(r.PSIkq))) * (Xq - Xpq);
        const double zeroTerm = ((Xq - Xl) * var(r.PSIppq)) * 0.0;
        EXPECT_EQ(var(r.XaqIlq),
                  ((var(r.Epd) + Nq / ((Xpq - Xl) * (Xpq - Xl))) + zeroTerm / (var(r.Xd) - Xl)) -
                      iq * (Xq - Xpq));
    }
}

// Each exciter's saturation factor passes through its own two points and is
// zero at and below the knee; a zero SE2 switches it off instead of failing.
TEST_F(GeneratorStages, ExcitersSaturateThroughTheirTwoPoints) {
    for (const ode_exciter_saturations_row& r : ode_exciter_saturations) {
        if (!inChunk(r.block)) continue;
        SCOPED_TRACE(r.block);
        for (bool second : {false, true}) {
            var(r.u) = second ? var(r.E2) : var(r.E1);
            ASSERT_TRUE(run());
            EXPECT_NEAR(var(r.output), second ? var(r.SE2) : var(r.SE1), 1e-14);
        }
        var(r.u) = 0.5;
        ASSERT_TRUE(run());
        EXPECT_EQ(var(r.output), 0.0);
        var(r.u) = var(r.E2);
        var(r.SE2) = 0.0;
        ASSERT_TRUE(run());
        EXPECT_EQ(var(r.output), 0.0);
    }
}

}  // namespace
