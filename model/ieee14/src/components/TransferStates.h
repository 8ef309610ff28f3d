// The unscaled state of a first-order transfer function a[1] s + a[2], which
// the homotopy part of the initialisation and the output equations solve from
// the integrated scaled state: scale * x[1] = x_scaled[1], the scale a[2]
// while a[2] > 100 * 2^-53 * sqrt(a[1]^2 + a[2]^2), else 1.0.
#pragma once

#include "model/ieee14/src/components/ControlBlocks.h"
#include "model/ieee14/src/components/EquationBlocks.h"
#include "model/ieee14/src/setup/ModelAccess.h"
#include "runtime/equations/LinearSystem.h"

namespace ieee14 {

// Solves the equation of row r (columns a1, a2, xScaled, x, sqrtText). The
// scale's condition is the block's cached one, `scaled` (refreshed while an
// event is handled or the model initialises, its root checked); descriptor()
// gives the block's descriptor, asked for once the condition is settled. The
// coefficient reads a[2] anew, so a kept true condition applies the current
// a[2].
template <class Row, class Descriptor>
void solveUnscaledState(const Row& r, bool& scaled, Descriptor&& descriptor) {
    const bool scale = cachedCondition(
        scaled, [&] { return transferStateScaled(var(r.a1), var(r.a2), r.sqrtText); });
    solveScalarLinearEquation(descriptor(), transferScale(scale, var(r.a2)), &var(r.x),
                              var(r.xScaled), modelSimData);
}

}  // namespace ieee14
