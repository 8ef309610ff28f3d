// First-order lags K / (T s + 1) at the initial point, where the state enters
// through the output's start value y_start. The time-constant tests are
// cached conditions of the calling block (static storage, false at program
// start; refreshed only while the model initialises or an event is handled).
#pragma once

#include "model/ieee14/src/components/ControlBlocks.h"
#include "model/ieee14/src/components/EquationBlocks.h"
#include "model/ieee14/src/setup/ModelAccess.h"
#include "runtime/equations/LinearSystem.h"

namespace ieee14 {

// The state equation a der(state) = K input - y_start solved for der(state),
// a = 1000.0 while the cached signed test T < 2^-53 holds, else T.
inline void lagStartDerivative(bool& replaced, ScalarLinearEquation& descriptor, double T, double K,
                               double input, double yStart, double& derivative) {
    const bool replace = cachedCondition(replaced, [&] { return replacedLagTimeConstant(T); });
    solveScalarLinearEquation(&descriptor, lagCoefficient(replace, T), &derivative,
                              K * input - yStart, modelSimData);
}

// The output before limits: K input while the cached |T| <= 2^-53 holds, else
// y_start.
inline double lagStartOutput(bool& direct, double T, double K, double input, double yStart) {
    const bool through = cachedCondition(direct, [&] { return vanishingLagTimeConstant(T); });
    return through ? K * input : yStart;
}

}  // namespace ieee14
