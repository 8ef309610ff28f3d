// The three-phase line line_3Ph1 between the transformer's secondary pins and
// the wye load wyeLoad_3Ph1, and the wye load itself.
//
// The line is a pi section with the complex 3x3 series admittance Gser + j
// Bser and the half shunt admittance Gsht + j Bsht at each end. Its element
// rows (phase, other: 1 A, 2 B, 3 C, row by row) have the fields Gser, Bser,
// Bsht (param) and Gsht (double). The phase rows (1 A, 2 B, 3 C) have
//   in_r, in_i               the line's input voltage of the phase (alg)
//   vr, vi, ir, ii           the load's phase voltage and current (alg)
//   trafo_ir, trafo_ii       the transformer's secondary current (alg)
//   V, V2, Coef, CoefInEffect, P, Q   the load's magnitude, its square, ZIP
//                            factor, factor in effect and powers (alg)
//   P_set, Q_set, A_p, B_p, C_p, S_p, ModelType   the load's parameters
//   magnitude_text, factor_text, P_text, Q_text, S_p_text   texts
//
// The currents computed from the line are minus the line's currents at the
// pin that the current's own pin is connected to: the load's at the output
// end, the transformer's at the input end.
#pragma once

#include <cstddef>

#include "Kernel/c_runtime/BaseArray.h"
#include "Kernel/c_runtime/CheckedMath.h"
#include "model/ieee14/src/components/NetworkQuantities.h"
#include "model/ieee14/src/functions/ModelFunctions.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14 {

// The line's current equations over its element and phase rows.
template <class Element, class Phase>
class ThreePhaseLine {
public:
    ThreePhaseLine(const Element* elements, const Phase* phases)
        : elements_(elements), phases_(phases) {}

    // Minus the line's output-end current of phase p, real (load.ir) or
    // imaginary (load.ii) part. Every sum runs from left to right.
    double loadCurrent(int p, bool imaginary) const {
        if (!imaginary)
            return -(Bser(p, 3) * inI(3) + Bser(p, 2) * inI(2) + Bser(p, 1) * inI(1) +
                     negTotalB(p, 3) * outI(3) + totalG(p, 3) * outR(3) +
                     negTotalB(p, 2) * outI(2) + totalG(p, 2) * outR(2) + totalG(p, 1) * outR(1) +
                     negTotalB(p, 1) * outI(1) - Gser(p, 3) * inR(3) - Gser(p, 2) * inR(2) -
                     Gser(p, 1) * inR(1));
        return -(totalG(p, 3) * outI(3) + totalB(p, 3) * outR(3) + totalG(p, 2) * outI(2) +
                 totalB(p, 2) * outR(2) + totalB(p, 1) * outR(1) + totalG(p, 1) * outI(1) -
                 Gser(p, 3) * inI(3) - Bser(p, 3) * inR(3) - Gser(p, 2) * inI(2) -
                 Bser(p, 2) * inR(2) - Bser(p, 1) * inR(1) - Gser(p, 1) * inI(1));
    }

    // Minus the line's input-end current of phase p, real (transformer ir) or
    // imaginary (transformer ii) part.
    double transformerCurrent(int p, bool imaginary) const {
        if (!imaginary)
            return -(negTotalB(p, 3) * inI(3) + totalG(p, 3) * inR(3) + negTotalB(p, 2) * inI(2) +
                     totalG(p, 2) * inR(2) + totalG(p, 1) * inR(1) + negTotalB(p, 1) * inI(1) +
                     Bser(p, 3) * outI(3) + Bser(p, 2) * outI(2) + Bser(p, 1) * outI(1) -
                     Gser(p, 3) * outR(3) - Gser(p, 2) * outR(2) - Gser(p, 1) * outR(1));
        return -(totalG(p, 3) * inI(3) + totalB(p, 3) * inR(3) + totalG(p, 2) * inI(2) +
                 totalB(p, 2) * inR(2) + totalB(p, 1) * inR(1) + totalG(p, 1) * inI(1) -
                 Gser(p, 1) * outI(1) - Bser(p, 1) * outR(1) - Bser(p, 2) * outR(2) -
                 Gser(p, 2) * outI(2) - Bser(p, 3) * outR(3) - Gser(p, 3) * outI(3));
    }

    // The line's input-end real current of phase p less the transformer's
    // secondary current of that phase (zero when the transformer's current is
    // minus the line's).
    double inputCurrentResidual(int p) const {
        return Gser(p, 1) * outR(1) + Gser(p, 2) * outR(2) + Gser(p, 3) * outR(3) -
               Bser(p, 1) * outI(1) - Bser(p, 2) * outI(2) - Bser(p, 3) * outI(3) -
               negTotalB(p, 1) * inI(1) - totalG(p, 1) * inR(1) - totalG(p, 2) * inR(2) -
               negTotalB(p, 2) * inI(2) - totalG(p, 3) * inR(3) - negTotalB(p, 3) * inI(3) -
               var(phase(p).trafo_ir);
    }

private:
    const Element& element(int p, int k) const { return elements_[(p - 1) * 3 + (k - 1)]; }
    const Phase& phase(int k) const { return phases_[k - 1]; }
    double Gser(int p, int k) const { return var(element(p, k).Gser); }
    double Bser(int p, int k) const { return var(element(p, k).Bser); }
    // The pair's series plus shunt admittance: Gsht + Gser, Bser + Bsht, and
    // the negated susceptance -Bser - Bsht.
    double totalG(int p, int k) const { return element(p, k).Gsht + Gser(p, k); }
    double totalB(int p, int k) const { return Bser(p, k) + var(element(p, k).Bsht); }
    double negTotalB(int p, int k) const { return -Bser(p, k) - var(element(p, k).Bsht); }
    double inR(int k) const { return var(phase(k).in_r); }
    double inI(int k) const { return var(phase(k).in_i); }
    double outR(int k) const { return var(phase(k).vr); }
    double outI(int k) const { return var(phase(k).vi); }

    const Element* elements_;
    const Phase* phases_;
};

// The wye load's voltage magnitude of a phase (checked root), its square and
// its ZIP factor 0.01 (A_p + V B_p + V^2 C_p).
template <class Phase>
void wyeMagnitude(const Phase& phase) {
    var(phase.V) = phasorMagnitude(var(phase.vi), var(phase.vr), phase.magnitude_text);
}
template <class Phase>
void wyeMagnitudeSquared(const Phase& phase) {
    var(phase.V2) = var(phase.V) * var(phase.V);
}
template <class Phase>
void wyeZipFactor(const Phase& phase) {
    var(phase.Coef) =
        0.01 * ((var(phase.A_p) + var(phase.V) * var(phase.B_p)) + var(phase.V2) * var(phase.C_p));
}

// The factor in effect of phase k (1-based) of the three phase rows: the
// coefficient function is called anew on the three ZIP factors and its
// element k read after the subscript check.
template <class Phase>
void wyeFactorInEffect(const Phase* phases, int k) {
    const double factors[3] = {var(phases[0].Coef), var(phases[1].Coef), var(phases[2].Coef)};
    const std::size_t sizes[2] = {1, 3};
    BaseArray row;
    createRealArray(&row, 2, sizes, factors);
    const Phase& phase = phases[k - 1];
    const BaseArray result =
        wyeLoad_3Ph1_Coefficients(row, truncateToInteger(var(phase.ModelType)));
    const std::size_t column = static_cast<std::size_t>(k - 1);
    checkArraySubscripts2(&result, 0, column, kFunctionSubscriptPosition, phase.factor_text);
    var(phase.CoefInEffect) = realArrayGet2(&result, 0, column);
}

// The power form of the phase's active (reactive) power: the set power times
// the factor in effect over the phase base, checked.
template <class Phase>
double wyePowerForm(const Phase& phase, bool reactive) {
    const double product = var(reactive ? phase.Q_set : phase.P_set) * var(phase.CoefInEffect);
    return checkedDivision(&product, reactive ? phase.Q_text : phase.P_text, &var(phase.S_p),
                           phase.S_p_text);
}

// The current form: P = ir vr + ii vi, Q = ir vi - ii vr.
template <class Phase>
double wyeCurrentForm(const Phase& phase, bool reactive) {
    const Phasor v = {var(phase.vr), var(phase.vi)}, i = {var(phase.ir), var(phase.ii)};
    return reactive ? drawnReactivePower(v, i) : drawnActivePower(v, i);
}

// The residuals of the two forms: the power variable less the power form;
// P - ii vi - ir vr and Q + ii vr - ir vi.
template <class Phase>
double wyePowerFormResidual(const Phase& phase, bool reactive) {
    return var(reactive ? phase.Q : phase.P) - wyePowerForm(phase, reactive);
}
template <class Phase>
double wyeCurrentFormResidual(const Phase& phase, bool reactive) {
    const double vr = var(phase.vr), vi = var(phase.vi), ir = var(phase.ir), ii = var(phase.ii);
    if (reactive) return (var(phase.Q) + ii * vr) - ir * vi;
    return (var(phase.P) - ii * vi) - ir * vr;
}

}  // namespace ieee14
