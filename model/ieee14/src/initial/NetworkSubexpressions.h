// The common subexpressions of the initial network, which the chunk of mixed
// block 165 computes before the block and the residuals of its torn system
// read: the constant-power terms of the loads, the winding ratios and
// phase-shift terms of the two-winding transformers, the cosine and sine of
// the generators' rotor angles and the saturation exponents of the reduced
// generators. Unguarded and outside every block: a failing division leaves
// without time and location.
#pragma once

namespace ieee14 {

// Writes the elements of init_network_subexpressions.csv, in its order.
void initialNetworkCommonSubexpressions();

}  // namespace ieee14
