// The values that the chunk of continuous-simulation blocks 15 to 113 reads
// from the network system and the chunks before it, set to distinct non-zero
// values, with the cached conditions refreshed (event flag set).
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "InstanceTables.h"
#include "ModelVariables.h"
#include "model/ieee14/src/setup/Chunks.h"
#include "model/ieee14/src/setup/ModelAccess.h"
#include "tests/ieee14/ode/OdeFixture.h"
#include "tests/ieee14/support/RecoverableFailure.h"

class SignalChunkFixture : public OdeFixture {
protected:
    void SetUp() override {
        OdeFixture::SetUp();
        excite();
        eventHandling();  // the cached conditions follow the parameters
    }

    static bool run() { return ieee14::functionODE_blocks_15_113(); }

    // Whether a block is one of this chunk's (the block routines' tables hold
    // the rows of the later chunks too).
    static bool inChunk(int block) {
        return block >= ieee14::odeBlockNumber(15) && block <= ieee14::odeBlockNumber(113);
    }

    // The states and the network's values, each distinct and not zero, and
    // the machines and exciters of the chunk excited.
    void excite() {
        using namespace ieee14;
        for (int k = 0; k < kStateCount; ++k) sim->states[k] = 0.05 + 0.0123 * k;
        const double bus[][2] = {{1.06, 0.0}, {1.045, -0.087}, {1.01, -0.222}, {1.09, -0.23}};
        const AlgebraicIndex vr[] = {alg::BUS1_24aa_p_vr, alg::BUS2_24c6_p_vr, alg::BUS3_24d4_p_vr,
                                     alg::BUS8_2520_p_vr};
        const AlgebraicIndex vi[] = {alg::BUS1_24aa_p_vi, alg::BUS2_24c6_p_vi, alg::BUS3_24d4_p_vi,
                                     alg::BUS8_2520_p_vi};
        for (int b = 0; b < 4; ++b) {
            var(vr[b]) = bus[b][0];
            var(vi[b]) = bus[b][1];
        }
        var(alg::BUS2_24c6_v) = std::hypot(bus[1][0], bus[1][1]);
        var(alg::BUS3_24d4_v) = std::hypot(bus[2][0], bus[2][1]);
        var(alg::gen1_1_25d4_p_ir) = -2.3;
        var(alg::gen1_1_25d4_p_ii) = 0.17;
        var(alg::gen2_1_25dc_p_ir) = -0.4;
        var(alg::gen2_1_25dc_p_ii) = -0.42;
        exciteGenerators(inChunk);
    }
};
