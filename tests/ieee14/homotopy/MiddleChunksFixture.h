// The fourth and fifth chunks of the homotopy equations over a model instance
// with its bound parameters (HomotopyFixture): the chunks and the variant's
// block numbers; variables by their names through the model fixture.
#pragma once

#include "ModelVariables.h"
#include "VariableTables.h"
#include "model/ieee14/src/setup/Chunks.h"
#include "tests/ieee14/homotopy/HomotopyFixture.h"

class MiddleChunks : public HomotopyFixture {
protected:
    static bool first() { return ieee14::homotopy_equations_blocks_665_763(); }
    static bool second() { return ieee14::homotopy_equations_blocks_764_862(); }
    static bool both() { return first() && second(); }

    // The variant's number of a gridsim block of the two chunks, written out
    // independently of the block map: 18 lower in gridsim-base up to 826,
    // 30 lower from 839 (827-838 are gridsim's only).
    static int variantBlock(int gridsimBlock) {
        if (ieee14::kHasThreePhaseBus) return gridsimBlock;
        return gridsimBlock <= 826 ? gridsimBlock - 18 : gridsimBlock - 30;
    }
};
