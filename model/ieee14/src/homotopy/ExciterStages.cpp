// Block routines of the exciters at the initial point: the voltage
// transducer, the operating point (saturation at the field voltage, limits,
// regulator output, voltage reference), the limited lags (the regulator, and
// the governors' valve), the rotating exciter and the rate feedback. Lags and
// integrators enter through their start values; start values, sums and
// products are rows of the shared tables (homotopy_start_assignments,
// homotopy_sums, homotopy_three_input_sums, homotopy_products).
#include "InstanceTables.h"
#include "Kernel/c_runtime/CheckedMath.h"
#include "model/ieee14/src/components/ControlBlocks.h"
#include "model/ieee14/src/components/EquationBlocks.h"
#include "model/ieee14/src/components/InitialLags.h"
#include "model/ieee14/src/functions/ModelFunctions.h"
#include "model/ieee14/src/functions/QuadraticSaturation.h"
#include "model/ieee14/src/homotopy/HomotopyStages.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14::homotopy {

using namespace tables;

namespace {

// The exciter saturation at u through (E1, S1) and (E2, S2) with the texts of
// a row that has the columns of a saturation site.
template <class Row>
double saturationAt(const Row& r, double u, double E1, double S1, double E2, double S2) {
    return exciterQuadraticSaturation(
        u, E1, S1, E2, S2,
        {{r.shapeNumeratorText, r.shapeDenominatorText, r.shapeRootText},
         r.kneeNumeratorText,
         r.shiftedShapeText,
         r.shiftedShapeText,
         r.pointDifferenceText,
         r.valueNumeratorText,
         r.valueDenominatorText});
}

}  // namespace

// ---------------------------------------------------------------------------
// Voltage transducer
// ---------------------------------------------------------------------------

void transducerOutputBlock(std::size_t i) {
    static bool direct[homotopy_exciter_transducers_count];
    const homotopy_exciter_transducers_row& r = homotopy_exciter_transducers[i];
    var(r.output) = lagStartOutput(direct[i], var(r.T), var(r.K), var(r.ECOMP0), var(r.yStart));
}

void transducerDerivativeBlock(std::size_t i) {
    using Row = homotopy_exciter_transducers_row;
    static bool replaced[homotopy_exciter_transducers_count];
    static auto descriptors =
        initDescriptors(homotopy_exciter_transducers, &Row::coefficientText, &Row::unknownText,
                        &Row::rhsText, &Row::derivativeBlock);
    const Row& r = homotopy_exciter_transducers[i];
    lagStartDerivative(replaced[i], descriptors[i], var(r.T), var(r.K), var(r.ECOMP0),
                       var(r.yStart), der(r.state));
}

// ---------------------------------------------------------------------------
// Operating point
// ---------------------------------------------------------------------------

void fieldSaturationBlock(std::size_t i) {
    const homotopy_exciter_operating_points_row& r = homotopy_exciter_operating_points[i];
    if (!discreteMode()) return;
    var(r.SE_Efd0) =
        saturationAt(r, var(r.Efd0), var(r.E_1), var(r.S_EE_1), var(r.E_2), var(r.S_EE_2));
}

void exciterLimitsBlock(std::size_t i) {
    const homotopy_exciter_operating_points_row& r = homotopy_exciter_operating_points[i];
    if (!discreteMode()) return;
    const ExciterLimits limits =
        exciter_limits_init(var(r.V_RMAX), var(r.V_RMIN), var(r.K_E), var(r.E_2), var(r.S_EE_2),
                            var(r.Efd0), var(r.SE_Efd0));
    var(r.VRMAX0) = limits.VRMAX;
    var(r.VRMIN0) = limits.VRMIN;
    var(r.KE0) = limits.KE;
}

void regulatorStartBlock(std::size_t i) {
    const homotopy_exciter_operating_points_row& r = homotopy_exciter_operating_points[i];
    if (discreteMode()) var(r.VR0) = var(r.Efd0) * (var(r.KE0) + var(r.SE_Efd0));
}

void voltageReferenceBlock(std::size_t i) {
    const homotopy_exciter_operating_points_row& r = homotopy_exciter_operating_points[i];
    if (!discreteMode()) return;
    var(r.V_REF) = var(r.ECOMP0) + checkedDivision(&var(r.VR0), r.referenceNumeratorText,
                                                   &var(r.K_A), r.referenceDenominatorText);
}

// ---------------------------------------------------------------------------
// Lags with output limits
// ---------------------------------------------------------------------------

void limitedLagDerivativeBlock(std::size_t i) {
    using Row = homotopy_limited_lags_row;
    static bool replaced[homotopy_limited_lags_count];
    static auto descriptors =
        initDescriptors(homotopy_limited_lags, &Row::coefficientText, &Row::unknownText,
                        &Row::rhsText, &Row::derivativeBlock);
    const Row& r = homotopy_limited_lags[i];
    lagStartDerivative(replaced[i], descriptors[i], var(r.T), var(r.K), var(r.input), var(r.yStart),
                       der(r.state));
}

void limitedLagOutputBlock(std::size_t i) {
    static bool direct[homotopy_limited_lags_count];
    const homotopy_limited_lags_row& r = homotopy_limited_lags[i];
    const double v = lagStartOutput(direct[i], var(r.T), var(r.K), var(r.input), var(r.yStart));
    var(r.output) = lagOutputLimited(v, var(r.outMax), var(r.outMin));
}

// ---------------------------------------------------------------------------
// Rotating exciter
// ---------------------------------------------------------------------------

void rotatingSaturationBlock(std::size_t i) {
    const homotopy_rotating_exciters_row& r = homotopy_rotating_exciters[i];
    var(r.VE_OUT) = saturationAt(r, var(r.yStart), var(r.E1), var(r.SE1), var(r.E2), var(r.SE2));
}

void integratorInputBlock(std::size_t i) {
    const homotopy_rotating_exciters_row& r = homotopy_rotating_exciters[i];
    var(r.feedback_y) = var(r.regulatorOutput) - var(r.Sum_y);
}

void integratorDerivativeBlock(std::size_t i) {
    const homotopy_rotating_exciters_row& r = homotopy_rotating_exciters[i];
    der(r.sISO_y) = var(r.sISO_k) * var(r.feedback_y);
}

// ---------------------------------------------------------------------------
// Rate feedback
// ---------------------------------------------------------------------------

void rateFeedbackStateBlock(std::size_t i) {
    // The state at which the output k (input - x) / T is y_start: the factor
    // is -1/k, a constant of the equation (the gain parameter is not read).
    const homotopy_rate_feedbacks_row& r = homotopy_rate_feedbacks[i];
    var(r.x) = var(r.input) + (r.factor * var(r.yStart)) * var(r.T);
}

void rateFeedbackDerivativeBlock(std::size_t i) {
    using Row = homotopy_rate_feedbacks_row;
    static auto descriptors =
        initDescriptors(homotopy_rate_feedbacks, &Row::coefficientText, &Row::unknownText,
                        &Row::rhsText, &Row::derivativeBlock);
    const Row& r = homotopy_rate_feedbacks[i];
    solveScalarLinearEquation(&descriptors[i], var(r.T), &der(r.x), var(r.input) - var(r.x),
                              modelSimData);
}

}  // namespace ieee14::homotopy
