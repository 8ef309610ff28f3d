// The model's small functions: the wye load's coefficients, the exciter limit
// initialisation and the continuous angle.
#include <cinttypes>
#include <cmath>

#include "Kernel/c_runtime/BaseArray.h"
#include "Kernel/c_runtime/CheckedMath.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "model/ieee14/src/functions/ModelConstants.h"
#include "model/ieee14/src/functions/ModelFunctions.h"

namespace ieee14 {

// Screens the load model type, builds the load's coefficient row, fills in exciter limits given as
// zero, and shifts an angle by whole turns towards a reference. The functions keep no state. The
// coefficient function runs the type check before allocating, so a refusal leaves no row behind.
void wyeLoad_3Ph1_checkModelType(int64_t ModelType) {
    if (ModelType != 0 && ModelType != 1)
        raiseTerminateFormat(kInvalidSelectorCode,
                             "wyeLoad_3Ph1: unknown load model type %" PRId64
                             " (0 constant power, 1 ZIP)",
                             ModelType);
}

BaseArray wyeLoad_3Ph1_Coefficients(BaseArray coefficients, int64_t ModelType) {
    wyeLoad_3Ph1_checkModelType(ModelType);
    BaseArray result;
    allocRealMatrix(&result, 1, 3);
    double* out = realArrayData(&result);
    for (size_t k = 0; k < 3; ++k) out[k] = ModelType == 0 ? 1.0 : realArrayData(&coefficients)[k];
    return result;
}

ExciterLimits exciter_limits_init(double V_RMAX, double V_RMIN, double K_E, double E_2,
                                  double S_EE_2, double Efd0, double SE_Efd0) {
    ExciterLimits limits = {0.0, 0.0, 0.0};
    if (V_RMAX != 0.0)
        limits.VRMAX = V_RMAX;
    else if (K_E <= 0.0)
        limits.VRMAX = E_2 * S_EE_2;
    else if (K_E > 0.0)
        limits.VRMAX = K_E + S_EE_2;
    // Needs VRMAX settled first. With V_RMAX = K_E = 0, E_2 = 4, S_EE_2 = 0.5, Efd0 = 2 and
    // SE_Efd0 = 0.05, VRMAX is 2 and KE is 2 / 20 - 0.05 = 0.05.
    if (K_E != 0.0) {
        limits.KE = K_E;
    } else {
        const double denominator = 10.0 * Efd0;
        limits.KE = checkedDivision(&limits.VRMAX, "V_RMAX", &denominator, "10.0 * Efd0") - SE_Efd0;
    }
    // A zero V_RMAX also discards V_RMIN.
    limits.VRMIN = V_RMAX != 0.0 ? V_RMIN : -limits.VRMAX;
    return limits;
}

double Modelica_Math_atan3(double u1, double u2, double y0) {
    const double phi = std::atan2(u1, u2);
    if (y0 == 0.0) return phi;
    // Rounds (y0 - phi) / 2 pi to the nearest integer: phi = -3, y0 = 3.2 gives floor(1.487) = 1,
    // hence 3.283.
    const int64_t n = floorToInteger((-kInverseTwoPi * phi + 0.5) + kInverseTwoPi * y0);
    return phi + kTwoPi * static_cast<double>(n);
}

}  // namespace ieee14
