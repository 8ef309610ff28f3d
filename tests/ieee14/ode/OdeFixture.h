// A model instance with its bound parameters and captured log messages, for
// the tests of the continuous equations.
#pragma once

#include "ModelVariables.h"
#include "model/ieee14/src/setup/ModelAccess.h"
#include "tests/ieee14/support/BoundModelFixture.h"
#include "tests/ieee14/support/RecoverableFailure.h"

class OdeFixture : public BoundModelFixture {
protected:
    // An algebraic index of the equations' tables, which count in gridsim;
    // in gridsim-base every algebraic from 322 up is 24 lower.
    static int variantAlgebraic(int gridsimIndex) {
        return ieee14::kHasThreePhaseBus || gridsimIndex < 322 ? gridsimIndex : gridsimIndex - 24;
    }
};
