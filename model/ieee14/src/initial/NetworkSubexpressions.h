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

// The elements it writes, by what they hold.
namespace init_network_cse {
// S_p.x * a.x / v_0 of the constant loads (imaginary and real part).
inline constexpr int CL11_1_25ad_im = 91, CL11_1_25ad_re = 92;
inline constexpr int CL10_1_25a6_im = 93, CL10_1_25a6_re = 94;
inline constexpr int CL9_1_259f_im = 95, CL9_1_259f_re = 96;
inline constexpr int CL4_1_258a_re = 102, CL4_1_258a_im = 103;
inline constexpr int CL2_1_257c_im = 109, CL2_1_257c_re = 110;
inline constexpr int CL5_1_2591_re = 115, CL5_1_2591_im = 116;
inline constexpr int CL6_1_2598_im = 118, CL6_1_2598_re = 119;
inline constexpr int CL12_1_25b4_im = 125, CL12_1_25b4_re = 126;
inline constexpr int CL13_1_25bb_re = 127, CL13_1_25bb_im = 128;
inline constexpr int CL14_1_25c2_im = 129, CL14_1_25c2_re = 130;
inline constexpr int CL3_1_2583_im = 133, CL3_1_2583_re = 135;
// |winding-2 ratio| of the transformers.
inline constexpr int T490_1_26a8_ratio = 99, T470_1_2698_ratio = 106;
inline constexpr int T650_1_26b7_ratio = 124, T870_1_26c7_ratio = 140;
// cos and sin of the transformers' winding angle ANG1.
inline constexpr int T490_1_26a8_cos = 100, T490_1_26a8_sin = 101;
inline constexpr int T470_1_2698_cos = 107, T470_1_2698_sin = 108;
inline constexpr int T650_1_26b7_sin = 120, T650_1_26b7_cos = 121;
inline constexpr int T870_1_26c7_cos = 142, T870_1_26c7_sin = 143;
// sin(ANG1) r1 / r2 and cos(ANG1) r1 / r2 of T650_1_26b7.
inline constexpr int T650_1_26b7_shifted_sin = 122, T650_1_26b7_shifted_cos = 123;
// cos and sin of the rotor angles machine.delta.
inline constexpr int gen2_1_25dc_cos = 111, gen2_1_25dc_sin = 112;
inline constexpr int gen1_1_25d4_cos = 113, gen1_1_25d4_sin = 114;
inline constexpr int gen6_1_25ed_cos = 131, gen6_1_25ed_sin = 132;
inline constexpr int gen3_1_25e5_sin = 136, gen3_1_25e5_cos = 137;
inline constexpr int gen8_1_25f5_cos = 144, gen8_1_25f5_sin = 145;
// ln(S12 / S10) / ln 1.2: the exponents of the reduced generators' saturation.
inline constexpr int gen6_1_25ed_exponent = 117, gen3_1_25e5_exponent = 134;
inline constexpr int gen8_1_25f5_exponent = 141;
}  // namespace init_network_cse

}  // namespace ieee14
