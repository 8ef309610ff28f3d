// A model instance with its bound parameters, for the tests of the homotopy
// equations: lambda and the rows of the instance tables by block number (run
// flags, messages, pools: BoundModelFixture).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "InstanceTables.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "ModelVariables.h"
#include "model/ieee14/src/setup/ModelAccess.h"
#include "tests/ieee14/support/BoundModelFixture.h"
#include "tests/ieee14/support/RecoverableFailure.h"

class HomotopyFixture : public BoundModelFixture {
protected:
    double& lambda() { return sim->homotopyValues[0]; }

    // The variant's number of a gridsim block of the homotopy part (18 lower
    // in gridsim-base), written out independently of the block map.
    static int variantBlock(int gridsimBlock) {
        return ieee14::kHasThreePhaseBus ? gridsimBlock : gridsimBlock - 18;
    }
};

// The row of a table whose column `block` is the variant's number of the
// gridsim block; fails the test when there is none.
template <class Row, std::size_t N>
std::size_t rowOf(const Row (&rows)[N], std::size_t count, int Row::*block, int gridsimBlock) {
    for (std::size_t i = 0; i < count; ++i) {
        if (rows[i].*block == ieee14::initBlockNumber(gridsimBlock)) return i;
    }
    ADD_FAILURE() << "no row of block " << gridsimBlock;
    return 0;
}
