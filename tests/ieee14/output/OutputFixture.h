// The point that the output equations read: the bound parameters and the
// operating-point terms that the continuous equations' first chunk stores
// from them, with the network's values set by each test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "InstanceTables.h"
#include "ModelVariables.h"
#include "model/ieee14/src/setup/Chunks.h"
#include "model/ieee14/src/setup/ModelAccess.h"
#include "tests/ieee14/support/BoundModelFixture.h"
#include "tests/ieee14/support/RecoverableFailure.h"

class OutputFixture : public BoundModelFixture {
protected:
    void SetUp() override {
        BoundModelFixture::SetUp();
        ASSERT_TRUE(ieee14::functionODE_blocks_0_12());
        flagsClear();
        bound.assign(sim->parameters, sim->parameters + sim->nParameters);
    }

    // The bound parameters back, with the first chunk's terms from them.
    void restoreParameters() {
        std::copy(bound.begin(), bound.end(), sim->parameters);
        ASSERT_TRUE(ieee14::functionODE_blocks_0_12());
    }

    static bool run() { return ieee14::functionDAE_output_blocks_267_365(); }

    // The failure of a run of the chunk, null when it succeeds.
    static std::unique_ptr<RecoverableSimulationException> failingRun() {
        return failureOf([] { run(); });
    }

    std::vector<double> bound;
    static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
};
