// The iteration of a mixed block of the model over its solve and discrete
// update, with callbacks that count what the block asks of them.
#include <gtest/gtest.h>

#include <vector>

#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "model/ieee14/src/components/MixedBlock.h"
#include "tests/ieee14/support/ModelFixture.h"

namespace {

using namespace ieee14;

class MixedBlock : public ModelFixture {
protected:
    // A block with one continuous and one discrete value. The solve records
    // its modes; the update sets the discrete value from `settled`, or
    // toggles it on every call while the block does not settle.
    void run(bool settles, const DiscreteRelations& relations = namedOnly()) {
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
        solveMixedBlock(1, 1, x, d, solve, update, PARTITION_INIT, 165, hold, relations);
    }
    // The discrete value named "d", without a zero crossing.
    static const DiscreteRelations& namedOnly() {
        static const DiscreteRelations relations{[](size_t) { return -1; },
                                                [](size_t) { return "d"; }};
        return relations;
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

// Inside an event iteration a pass that switches the value tells the
// iteration's record by which relation (here the model's zero crossing 2),
// which names the value if it keeps changing from pass to pass; a pass that
// leaves it as it was tells nothing.
TEST_F(MixedBlock, APassThatSwitchesTellsTheEventIterationByWhichRelation) {
    static const DiscreteRelations relations{[](size_t) { return 2; },
                                            [](size_t) { return "d"; }};
    for (const double start : {0.0, 1.0}) {
        SCOPED_TRACE(start);
        UnsettledRelations record;
        sim->unsettledRelations = &record;
        sim->discreteMode = 1;
        sim->inEventHandling = 1;
        d[0] = start;
        run(true, relations);
        record.unsettled_variable("d");
        EXPECT_EQ(record.unsettled_names(), start == 0.0 ? zero_crossing_description(2) : "d");
        sim->unsettledRelations = nullptr;
    }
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
