// The generators' operating points and the initial field voltages of their
// exciters, from the power-flow data of each machine.
//
// Every expression keeps the grouping of the model's equations (the terminal
// current, the current behind the sub-transient impedance and the flux are
// formed in several arrangements that differ in the last bits) and the order
// of the checked operations, so that the first failing one is the one
// reported. An operation that the model repeats with the same operands is
// evaluated once: it gives the same value and cannot fail where the first
// evaluation passed.
#include <cmath>

#include "InstanceTables.h"
#include "Kernel/c_runtime/CheckedMath.h"
#include "model/ieee14/src/components/FullGenerators.h"
#include "model/ieee14/src/components/ReducedGenerators.h"
#include "model/ieee14/src/functions/CheckedValues.h"
#include "model/ieee14/src/functions/ModelFunctions.h"
#include "model/ieee14/src/initial/InitialBlocks.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14 {

using namespace reduced_generator;

// $kvsCSE[cse] and [cse+1]: the saturation ratio and its logarithm; [cse+4]
// to [cse+7]: cos and sin of angle_0 and of delta0.
void reducedGeneratorOperatingPoint(const tables::init_reduced_generators_row& g) {
    const int a = g.cse;
    reducedGeneratorOperatingPoint(g, ReducedGeneratorSlots{a, a + 1, a + 4, a + 5, a + 6, a + 7});
}

void reducedGeneratorFieldVoltage(const tables::init_reduced_generators_row& g) {
    if (!discreteMode()) return;
    const double c = cse(g.cse + 4);
    const double s = cse(g.cse + 5);
    const double V = var(g.v_0), Ra = var(g.R_a), Xpp = var(g.Xpp);
    const double Dz = Xpp * Xpp + Ra * Ra;
    const double ii = reducedArmatureCurrentIm(g, c, s);
    const double yi = checkedQuotient((s * Ra - c * Xpp) * V, g.blk_yi_num, Dz, g.dz);
    const double ir = reducedArmatureCurrentRe(g, c, s);
    const double yr = checkedQuotient((s * Xpp + c * Ra) * V, g.blk_yr_num, Dz, g.dz);
    var(g.Efd0) = reducedFieldVoltage(
        g, ReducedFieldTerms{c, s, cse(g.cse + 6), cse(g.cse + 7), cse(g.cse + 1), ii, yi, ir, yr});
}

void fullGeneratorOperatingPoint(const tables::init_full_generators_row& g) {
    fullGeneratorOperatingPoint(g, g.cse);
}

void fullGeneratorFieldVoltage(const tables::init_full_generators_row& g) {
    if (!discreteMode()) return;
    var(g.Efd0) = fullGeneratorFieldVoltage(g, g.cse);
}

}  // namespace ieee14
