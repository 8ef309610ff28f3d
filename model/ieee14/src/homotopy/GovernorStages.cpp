// Block routines of the full generators' speed governors at the initial
// point: the power reference from the machine's operating point, the speed
// reference and the machine's rotor-angle derivative; and the first-order
// transfer function's state from its output's start value, and the lead-lags'
// outputs at their start.
#include <cmath>

#include "InstanceTables.h"
#include "Kernel/c_runtime/CheckedMath.h"
#include "model/ieee14/src/components/ControlBlocks.h"
#include "model/ieee14/src/components/EquationBlocks.h"
#include "model/ieee14/src/functions/ModelFunctions.h"
#include "model/ieee14/src/functions/QuadraticSaturation.h"
#include "model/ieee14/src/homotopy/HomotopyStages.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14::homotopy {

using namespace tables;

// P0 := R_a (i_d^2 + i_q^2) + P_0 / M_b. The model writes the rotor angle out
// four times, each time with the saturation in it; every occurrence has the
// same inputs and value, so it is formed once, the checked operations that can
// fail in the order of their first occurrence: the saturation's, the factor
// K, the angle's quotient, i_d, i_q, P_0 / M_b.
void powerReferenceBlock(std::size_t i) {
    const homotopy_governor_references_row& r = homotopy_governor_references[i];
    if (!discreteMode()) return;
    const double sinAngle = cse(r.cseSinAngle);
    const double cosAngle = cse(r.cseCosAngle);
    const double currentRe = cse(r.cseCurrentRe);
    const double currentIm = cse(r.cseCurrentIm);
    const double half = 0.5;

    // The armature current I: magnitude and angle.
    const double currentSquares = currentIm * currentIm + currentRe * currentRe;
    const double current = checkedPow(&currentSquares, r.currentSquaresText, &half, r.halfText);
    const double currentAngle = Modelica_Math_atan3(currentIm, currentRe, 0.0);

    // The sub-transient flux (R_a + j Xpp) (I + V / (R_a + j Xpp)).
    const double Ra = var(r.R_a);
    const double Xpp = var(r.Xpp);
    const double a = currentRe + cse(r.cseVoltageRe);
    const double b = currentIm + cse(r.cseVoltageIm);
    const double fluxRe = Ra * a - Xpp * b;
    const double fluxIm = Ra * b + Xpp * a;
    const double fluxSquares = fluxIm * fluxIm + fluxRe * fluxRe;
    const double flux = checkedPow(&fluxSquares, r.fluxSquaresText, &half, r.halfText);
    const double fluxAngle = Modelica_Math_atan3(fluxIm, fluxRe, 0.0);
    const double angleDifference = fluxAngle - currentAngle;

    // The machine's saturation at the flux and the factor of the rotor angle.
    const double saturation = machineQuadraticSaturation(
        flux, var(r.S10), var(r.S12),
        {{r.saturationNumeratorText, r.saturationDenominatorText, r.saturationRootText},
         r.saturationOffsetText,
         r.saturationShiftedText,
         r.saturationValueText,
         r.fluxText});
    const double factorNumerator = (var(r.Xq) - var(r.Xl)) * saturation;
    const double factorDenominator = var(r.Xd) - var(r.Xl);
    const double factor = checkedDivision(&factorNumerator, r.factorNumeratorText,
                                          &factorDenominator, r.factorDenominatorText);

    // The rotor angle.
    const double c = (Xpp - var(r.Xq)) * current;
    const double angleNumerator = c * std::cos(angleDifference);
    const double angleDenominator = c * std::sin(angleDifference) - flux * (1.0 + factor);
    const double t = checkedDivision(&angleNumerator, r.angleNumeratorText, &angleDenominator,
                                     r.angleDenominatorText);
    const double delta = std::atan(t) + fluxAngle;

    // The current in the rotor's frame.
    const double P0 = var(r.P_0);
    const double Q0 = var(r.Q_0);
    const double v0 = var(r.v_0);
    const double p = Q0 * sinAngle + P0 * cosAngle;
    const double w = P0 * sinAngle - Q0 * cosAngle;
    const double vs = v0 * sinAngle;
    const double vc = v0 * cosAngle;
    const double denominator = (vs * vs + vc * vc) * var(r.M_b);
    const double sinDelta = std::sin(delta);
    const double cosDelta = std::cos(delta);
    const double dNumerator = (sinDelta * p - w * cosDelta) * v0;
    const double id = checkedDivision(&dNumerator, r.dCurrentNumeratorText, &denominator,
                                      r.currentDenominatorText);
    const double qNumerator = (p * cosDelta + w * sinDelta) * v0;
    const double iq = checkedDivision(&qNumerator, r.qCurrentNumeratorText, &denominator,
                                      r.currentDenominatorText);
    const double loss = Ra * (id * id + iq * iq);
    const double electrical =
        checkedDivision(&var(r.P_0), r.powerNumeratorText, &var(r.M_b), r.powerDenominatorText);
    var(r.P0) = loss + electrical;
}

void speedReferenceBlock(std::size_t i) {
    const homotopy_governors_row& r = homotopy_governors[i];
    if (discreteMode()) var(r.P_REF) = var(r.P0) * var(r.R);
}

void governorAngleBlock(std::size_t i) {
    const homotopy_governors_row& r = homotopy_governors[i];
    der(r.delta) = (kTwoPi * var(r.fn)) * var(r.speed);
}

// (a[2] b[1] / a[1] - b[2]) x_scaled = a_end (b[1] input / a[1] - y_start).
void transferStartStateBlock(std::size_t i) {
    static bool scaled[homotopy_transfer_start_states_count];
    static auto descriptors = initDescriptors(homotopy_transfer_start_states);
    const homotopy_transfer_start_states_row& r = homotopy_transfer_start_states[i];
    const double a1 = var(r.a1), a2 = var(r.a2), b1 = var(r.b1);
    const bool scale =
        cachedCondition(scaled[i], [&] { return transferStateScaled(a1, a2, r.sqrtText); });
    const double aEnd = transferScale(scale, a2);
    const double input = b1 * var(r.input);
    const double q1 = checkedDivision(&input, r.inputNumeratorText, &a1, r.a1Text);
    const double rhs = aEnd * (q1 - var(r.yStart));
    const double ratio = a2 * b1;
    const double q2 = checkedDivision(&ratio, r.ratioNumeratorText, &a1, r.a1Text);
    solveScalarLinearEquation(&descriptors[i], q2 - var(r.b2), &var(r.xScaled), rhs, modelSimData);
}

void leadLagStartOutputBlock(std::size_t i) {
    static bool direct[homotopy_lead_lag_starts_count];
    const homotopy_lead_lag_starts_row& r = homotopy_lead_lag_starts[i];
    const bool through =
        cachedCondition(direct[i], [&] { return vanishingTimeConstant(var(r.T1) - var(r.T2)); });
    var(r.output) = through ? var(r.K) * var(r.input) : var(r.yStart);
}

}  // namespace ieee14::homotopy
