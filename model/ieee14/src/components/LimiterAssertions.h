// The assertion that a limiter's limits are consistent (uMax >= uMin), which
// the homotopy part of the initialisation and the output equations check for
// the stabilisers' limiters.
#pragma once

#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14 {

// Throws the model's failed assertion for block `block` of `partition`:
// context "Modelica.Blocks.Nonlinear.Limiter", message "Limiter: Limits must
// be consistent. However, uMax (=<uMax>) < uMin (=<uMin>)" with each number
// printed to six significant digits. The message is built in the character
// pool (given back by the enclosing chunk's guard); the failure keeps its own
// copy.
[[noreturn]] void inconsistentLimiterLimits(int partition, int block, double uMax, double uMin);

// At an accepted step or in event mode (the accepted-step flag tested
// first), fails unless uMax >= uMin: inconsistent limits and a limit that is
// not a number fail, equal limits pass. Otherwise checks nothing.
inline void assertLimiterLimits(int partition, int block, double uMax, double uMin) {
    if (!evaluatingOutputs() && !discreteMode()) return;
    if (uMax >= uMin) return;
    inconsistentLimiterLimits(partition, block, uMax, uMin);
}

}  // namespace ieee14
