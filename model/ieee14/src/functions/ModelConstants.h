// The numbers that the model's equations, functions and bindings share,
// each written once.
#pragma once

namespace ieee14 {

// The model's small number, 2^-53. A time constant, nominal voltage or
// difference whose magnitude is below it counts as vanishing; the
// three-phase line adds it to its conductances.
inline constexpr double kSmall = 0x1p-53;  // 1.1102230246251565e-16

// The doubles nearest to 2 pi and to 1 / (2 pi).
inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kInverseTwoPi = 0.15915494309189535;

// The double nearest to ln 1.2, the ratio of the flux magnitudes of the two
// points of a machine's exponential saturation.
inline constexpr double kLog12 = 0.1823215567939546;
static_assert(kLog12 == 0x1.7565011e49675p-3, "ln 1.2");

// 1 / (2 ln 1.2) as evaluated in double arithmetic: the squared flux
// magnitude raised to this times ln(S12/S10) is the flux magnitude raised to
// ln(S12/S10) / ln 1.2. (The model's text writes it 2.74240747387354.)
inline constexpr double kHalfInverseLog12 = 2.742407473873539;

// The least series impedance |R + jX| of a network element, per unit. Far
// below a bus tie's 1e-6, the smallest branch a network holds, the network
// solve no longer tells the element's current from rounding: line10_11_1267a
// at R = 0, X = 1e-12 had not passed 2 s of the default run after 90 s (from
// X = 1e-9 at the tolerance 1e-12), line7_9_1265c at X = 1e-12 ended with 0
// on a wrong trajectory, and transformer_MT1 at X = 1e-10 had not passed
// 0.03 s after 90 s. A smaller one is refused as a zero one is.
inline constexpr double kLeastSeriesImpedance = 1e-8;

}  // namespace ieee14
