// Block routines of the output equations.
#include "model/ieee14/src/output/OutputStages.h"

#include "InstanceTables.h"
#include "Kernel/c_runtime/CheckedMath.h"
#include "Kernel/c_runtime/EquationPartition.h"
#include "model/ieee14/src/components/EquationBlocks.h"
#include "model/ieee14/src/components/FullGenerators.h"
#include "model/ieee14/src/components/LimiterAssertions.h"
#include "model/ieee14/src/components/NetworkQuantities.h"
#include "model/ieee14/src/components/ReducedGenerators.h"
#include "model/ieee14/src/components/TransferStates.h"
#include "model/ieee14/src/functions/CheckedValues.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14::output {

using namespace tables;

// ---------------------------------------------------------------------------
// Generators' initial values
// ---------------------------------------------------------------------------

void fullGeneratorOperatingPointStatement(std::size_t i) {
    // Runs as the statement before the row's field voltage block and prepares the terms in g.cse,
    // which both block routines below are handed as well.
    const output_full_generators_row& g = output_full_generators[i];
    fullGeneratorOperatingPoint(g, g.cse);
}

void fullGeneratorFieldVoltageBlock(std::size_t i) {
    const output_full_generators_row& g = output_full_generators[i];
    var(g.EFD0) = fullGeneratorFieldVoltage(g, g.cse);
}

// No statement of its own is scheduled before this block; it relies on the one attached to the
// same row's field voltage block, which therefore has to come earlier.
void fullGeneratorMechanicalPowerBlock(std::size_t i) {
    const output_full_generators_row& g = output_full_generators[i];
    var(g.PMECH0) = fullGeneratorMechanicalPower(g, g.cse);
}

// VT / (R_a + j Xpp) from cos and sin of angle_0 in their slots: imaginary
// part first, v_0 outside the bracket.
void reducedGeneratorImpedanceStatement(std::size_t i) {
    const output_reduced_generators_row& g = output_reduced_generators[i];
    const double c = cse(g.cosSlot), s = cse(g.sinSlot);
    const double V = var(g.v_0), Ra = var(g.R_a), Xpp = var(g.Xpp);
    // Multiplying by the conjugate R_a - j Xpp makes the denominator the real number Xpp² + R_a²,
    // which is zero only if both vanish (or their squares underflow); hence the checked division.
    // With V = 1, angle 0, R_a = 0 and Xpp = 0.2, Dz is 0.04, the imaginary part -0.2 / 0.04 = -5
    // and the real part 0.
    const double Dz = Xpp * Xpp + Ra * Ra;
    cse(g.yiSlot) = checkedQuotient(V * (s * Ra - c * Xpp), g.yi_num, Dz, g.dz);
    cse(g.yrSlot) = checkedQuotient(V * (s * Xpp + c * Ra), g.yr_num, Dz, g.dz);
}

// The armature current is formed in the block, imaginary part first; the
// impedance terms come from their slots.
void reducedGeneratorFieldVoltageBlock(std::size_t i) {
    // The yi and yr slots are filled by reducedGeneratorImpedanceStatement, which the schedule
    // runs just before this block; run alone, the block would use whatever the slots held last.
    const output_reduced_generators_row& g = output_reduced_generators[i];
    const double c = cse(g.cosSlot), s = cse(g.sinSlot);
    const double ii = reducedArmatureCurrentIm(g, c, s);
    const double ir = reducedArmatureCurrentRe(g, c, s);
    // The terms are matched by position, with the imaginary part before the real one in both
    // pairs; as they are all plain numbers, a swapped pair would still compile.
    var(g.EFD0) = reducedFieldVoltage(g, ReducedFieldTerms{c, s, cse(g.cosDeltaSlot),
                                                           cse(g.sinDeltaSlot), cse(g.logSlot), ii,
                                                           cse(g.yiSlot), ir, cse(g.yrSlot)});
}

// ---------------------------------------------------------------------------
// Limiter assertions
// ---------------------------------------------------------------------------

void limiterAssertionBlock(std::size_t i) {
    const output_limiter_assertions_row& r = output_limiter_assertions[i];
    // The upper limit is passed before the lower one.
    assertLimiterLimits(PARTITION_ODE, r.block, var(r.uMax), var(r.uMin));
}

// ---------------------------------------------------------------------------
// Loads
// ---------------------------------------------------------------------------

void loadAngleBlock(std::size_t i) {
    const output_load_powers_row& r = output_load_powers[i];
    // The angle is not computed here but copied, so its slot must have been filled before this
    // block runs.
    var(r.angle) = cse(r.slot);
}

// ---------------------------------------------------------------------------
// Machine terminals
// ---------------------------------------------------------------------------

void machineVoltageAngleBlock(std::size_t i) {
    const output_machine_terminals_row& m = output_machine_terminals[i];
    var(m.anglev) = cse(m.slot);
}

// ---------------------------------------------------------------------------
// Transfer-function states
// ---------------------------------------------------------------------------

void unscaledStateBlock(std::size_t i) {
    // One flag per row, false at program start and kept between calls, so what is noted for one
    // state does not affect another.
    static bool scaled[output_unscaled_states_count];
    solveUnscaledState(output_unscaled_states[i], scaled[i], [i] {
        // Built for the whole table when the lambda is first called, then shared by all rows;
        // being static, it also keeps the returned pointer valid after the lambda ends.
        static auto descriptors = odeDescriptors(output_unscaled_states);
        return &descriptors[i];
    });
}

}  // namespace ieee14::output
