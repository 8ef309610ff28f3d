// The values that the chunks of continuous-simulation blocks 114 to 212 and
// 213 to 266 read from the network system and the chunks before them, set to
// distinct values, with the cached conditions refreshed (event flag set).
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "InstanceTables.h"
#include "ModelVariables.h"
#include "model/ieee14/src/setup/Chunks.h"
#include "model/ieee14/src/setup/ModelAccess.h"
#include "tests/ieee14/ode/OdeFixture.h"
#include "tests/ieee14/support/RecoverableFailure.h"

class DerivativeChunksFixture : public OdeFixture {
protected:
    void SetUp() override {
        OdeFixture::SetUp();
        excite();
        eventHandling();  // the cached conditions follow the parameters
    }

    static bool runFirst() { return ieee14::functionODE_blocks_114_212(); }
    static bool runSecond() { return ieee14::functionODE_blocks_213_266(); }
    // Both chunks, in the order of functionODE.
    static bool run() { return runFirst() && runSecond(); }

    // Whether a block is one of these two chunks'.
    static bool inChunks(int block) {
        return block >= ieee14::odeBlockNumber(114) && block <= ieee14::odeBlockNumber(266);
    }

    // Every state and every algebraic variable distinct and not zero; the
    // machines and exciters of the chunks excited (the exciters' outputs
    // above their saturation knees, the machines' air-gap fluxes above
    // theirs).
    void excite() {
        using namespace ieee14;
        for (int k = 0; k < kStateCount; ++k) sim->states[k] = 0.05 + 0.0123 * k;
        for (int k = 0; k < kAlgebraicCount; ++k) sim->algebraics[k] = 0.2 + 0.00071 * k;
        exciteGenerators(inChunks);
    }
};
