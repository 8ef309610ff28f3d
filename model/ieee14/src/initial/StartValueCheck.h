// The lower-bound check that follows the start value of a bounded algebraic
// variable in an initialisation block (with the run's "CheckMinMax" option):
// a value below the variable's minimum is reported as a min/max violation
// under the check's text ("$START." and the variable's name), stamped with the
// time of the check; the upper bound is passed but not compared.
#pragma once

#include "ModelVariables.h"
#include "VariableTables.h"
#include "model/ieee14/src/components/AlgebraicViolations.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14 {

inline void checkStartValue(AlgebraicIndex v, const char* text) {
    if (modelSimData->checkMinMax == 0) return;
    const double value = var(v);
    const double minimum = variable_tables::algebraicsMin[v.i];
    // Nothing is allocated unless there is a violation to report.
    if (!(value < minimum)) return;
    AlgebraicViolations failure;
    failure.add(value, minimum, variable_tables::algebraicsMax[v.i], text);
    failure.throwFound();
}

}  // namespace ieee14
