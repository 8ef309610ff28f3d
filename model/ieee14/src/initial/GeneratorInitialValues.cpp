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
#include "model/ieee14/src/components/ReducedGenerators.h"
#include "model/ieee14/src/functions/ModelFunctions.h"
#include "model/ieee14/src/functions/QuadraticSaturation.h"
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
    const double L = cse(g.cse + 1);
    const double c = cse(g.cse + 4);
    const double s = cse(g.cse + 5);
    const double cd = cse(g.cse + 6);
    const double sd = cse(g.cse + 7);
    const double V = var(g.v_0), P = var(g.P_0), Q = var(g.Q_0), Mb = var(g.M_b);
    const double Ra = var(g.R_a), Xpp = var(g.Xpp), Xd = var(g.Xd), S10 = var(g.S10);
    const double Dv = ((V * s) * (V * s) + (V * c) * (V * c)) * Mb;
    const double Dz = Xpp * Xpp + Ra * Ra;
    const double qi = quotient((P * s - Q * c) * V, g.it_im_num, Dv, g.dv);
    const double yi = quotient((s * Ra - c * Xpp) * V, g.blk_yi_num, Dz, g.dz);
    const double qr = quotient((Q * s + P * c) * V, g.it_re_num, Dv, g.dv);
    const double yr = quotient((s * Xpp + c * Ra) * V, g.blk_yr_num, Dz, g.dz);
    // Sub-transient flux, imaginary and real part.
    const double psiIm = Ra * (qi + yi) + Xpp * (qr + yr);
    const double psiRe = Ra * (qr + yr) - Xpp * (qi + yi);
    // (Xd - Xpp) id0, as one division over the common denominator.
    const double dAxisTerm = quotient(((sd * (Q * s + P * c) - (P * s - Q * c) * cd) * V) * (Xd - Xpp),
                                      g.blk_d_num, Dv, g.dv);
    const double psippd0 = psiRe * cd + psiIm * sd;
    const double sat = power(psiIm * psiIm + psiRe * psiRe, g.sat_base, kHalfInverseLog12 * L, g.sat_exp);
    var(g.Efd0) = dAxisTerm + psippd0 * (1.0 + S10 * sat);
}

void fullGeneratorOperatingPoint(const tables::init_full_generators_row& g) {
    const int k = g.cse;
    cse(k) = std::sin(var(g.angle_0));
    cse(k + 1) = std::cos(var(g.angle_0));
    const double s = cse(k);
    const double c = cse(k + 1);
    const double V = var(g.v_0), P = var(g.P_0), Q = var(g.Q_0), Mb = var(g.M_b);
    const double Ra = var(g.R_a), Xpp = var(g.Xpp);
    const double Dz = Xpp * Xpp + Ra * Ra;
    const double Dv = ((V * s) * (V * s) + (V * c) * (V * c)) * Mb;
    cse(k + 2) = quotient((s * V) * Xpp + (c * V) * Ra, g.yr_num, Dz, g.dz);
    cse(k + 3) = quotient((Q * s + P * c) * V, g.ir_num, Dv, g.dv);
    cse(k + 4) = quotient((s * V) * Ra - (c * V) * Xpp, g.yi_num, Dz, g.dz);
    cse(k + 5) = quotient((P * s - Q * c) * V, g.ii_num, Dv, g.dv);
}

void fullGeneratorFieldVoltage(const tables::init_full_generators_row& g) {
    if (!discreteMode()) return;
    const int k = g.cse;
    const double s = cse(k), c = cse(k + 1);
    const double yr = cse(k + 2), ir = cse(k + 3), yi = cse(k + 4), ii = cse(k + 5);
    const double V = var(g.v_0), P = var(g.P_0), Q = var(g.Q_0), Mb = var(g.M_b);
    const double Ra = var(g.R_a), Xpp = var(g.Xpp), Xd = var(g.Xd), Xq = var(g.Xq);
    const double Xl = var(g.Xl), S10 = var(g.S10), S12 = var(g.S12);
    // Sub-transient flux Zs (It + VT / Zs), its magnitude and angle.
    const double psiRe = Ra * (ir + yr) - Xpp * (ii + yi);
    const double psiIm = Ra * (ii + yi) + Xpp * (ir + yr);
    const double u = power(psiIm * psiIm + psiRe * psiRe, g.u_base, kHalf, "0.5");
    const double angPsi = Modelica_Math_atan3(psiIm, psiRe, 0.0);
    const double angIt = Modelica_Math_atan3(ii, ir, 0.0);
    const double phi = angPsi - angIt;
    const MachineSaturationTexts satTexts{{g.shape_num, g.shape_den, g.shape_root},
                                          g.offset_num, g.offset_den, g.value_num, g.value_den};
    const double dsat = machineQuadraticSaturation(u, S10, S12, satTexts);
    const double b = (Xpp - Xq) * power(ii * ii + ir * ir, g.abs_it_base, kHalf, "0.5");
    const double a = u * (1.0 + quotient((Xq - Xl) * dsat, g.a_num, Xd - Xl, g.a_den));
    const double delta0 =
        std::atan(quotient(b * std::cos(phi), g.delta_num, b * std::sin(phi) - a, g.delta_den)) + angPsi;
    const double sd = std::sin(delta0);
    const double cd = std::cos(delta0);
    // (Xd - Xpp) id0, formed from P_0 and Q_0 in one division.
    const double Dv = ((V * s) * (V * s) + (V * c) * (V * c)) * Mb;
    const double currentTerm =
        quotient(((sd * (Q * s + P * c) - (P * s - Q * c) * cd) * V) * (Xd - Xpp), g.ti_num, Dv, g.ti_den);
    // The flux term takes VT / Zs anew, with v_0 outside.
    const double Dz = Xpp * Xpp + Ra * Ra;
    const double yr2 = quotient((s * Xpp + c * Ra) * V, g.yr2_num, Dz, g.dz);
    const double yi2 = quotient((s * Ra - c * Xpp) * V, g.yi2_num, Dz, g.dz);
    const double psippd0 = (Ra * (ir + yr2) - Xpp * (ii + yi2)) * cd + (Ra * (ii + yi2) + Xpp * (ir + yr2)) * sd;
    var(g.Efd0) = currentTerm + psippd0 * (1.0 + dsat);
}

}  // namespace ieee14
