// The iteration of a mixed block of the model over its solve and discrete
// update, with callbacks that count what the block asks of them.
#include <gtest/gtest.h>

#include <vector>

#include "Kernel/c_runtime/EquationPartition.h"
#include "model/ieee14/src/components/MixedBlock.h"
#include "tests/ieee14/support/ModelFixture.h"

namespace {

using namespace ieee14;

class MixedBlock : public ModelFixture {
protected:
    // A block with one continuous and one discrete value. The solve records
    // its modes; the update sets the discrete value from `settled`, or
    // toggles it on every call while the block does not settle.
    void run(bool settles) {
        settles_ = settles;
        solve = [this](double* x, double*, int64_t mode) {
            modes.push_back(mode);
            x[0] += 1.0;
            return 0;
        };
        update = [this](double*, double* d) {
            ++updates;
            d[0] = settles_ ? 1.0 : (toggle = !toggle) ? 1.0 : 0.0;
        };
        static const DiscreteRelations relations{[](size_t) { return -1; },
                                                [](size_t) { return "d"; }};
        solveMixedBlock(1, 1, x, d, solve, update, PARTITION_INIT, 165, hold, relations);
    }
    int count(int64_t mode) const {
        int n = 0;
        for (int64_t m : modes) n += m == mode;
        return n;
    }

    double x[1] = {0.0};
    double d[1] = {0.0};
    std::vector<int64_t> modes;
    int updates = 0;
    bool toggle = false;
    bool settles_ = true;
    MixedSolve solve;
    MixedUpdate update;
    MixedEventHold hold;
};

TEST_F(MixedBlock, OutsideEventModeOneFullSolveAndNoUpdate) {
    sim->discreteMode = 0;
    run(true);
    EXPECT_EQ(modes, std::vector<int64_t>{-1});
    EXPECT_EQ(updates, 0);
    EXPECT_EQ(sim->mixedNotConverged, 0);
}

TEST_F(MixedBlock, SettlingAtOnceEndsWithOneFullSolve) {
    sim->discreteMode = 1;
    run(true);
    EXPECT_EQ(modes, (std::vector<int64_t>{1, -1}));
    EXPECT_EQ(sim->mixedNotConverged, 0);
    EXPECT_EQ(sim->initPartition.blockFlags[165], 0);
}

TEST_F(MixedBlock, NeverSettlingMarksTheBlockAfterThirteenPasses) {
    sim->discreteMode = 1;
    sim->initPartition.blockFlags[165] = 0x11;
    run(false);
    EXPECT_EQ(count(1), 13 * 50);
    EXPECT_EQ(count(-1), 13);
    EXPECT_EQ(sim->mixedNotConverged, 1);
    EXPECT_EQ(sim->initPartition.blockFlags[165], 0x11 | BLOCK_FLAG_NOT_CONVERGED);
}

}  // namespace
