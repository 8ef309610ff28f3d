/*
 * Runs the dynamic state selection functions against hand-built state sets hooked into the
 * simulation data. Pivoting proposes a selection in newSelected and raises selectionChanged.
 * Applying uses up that flag and turns the proposal into a 0/1 matrix, while copying hands a
 * pending proposal to another set. The tests read the results straight from the arrays that the
 * sets point to.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "Kernel/c_runtime/BaseArray.h"
#include "runtime/equations/StateSelection.h"
#include "tests/loop/LoopTestSupport.h"

namespace {

// One state set: two of the candidates a, b, c act as states, a and b at
// the start.
class StateSelectionTest : public ModelInstanceTest {
protected:
    void SetUp() override {
        ModelInstanceTest::SetUp();
        set = StateSet{2, 3, 0, names, values, selected, newSelected};
        sets[0] = &set;
        sim->stateSets = sets;
        sim->nStateSets = 1;
        setVerbosity(LOG_VERBOSE, LOG_DYNAMIC_STATE_SELECTION);
    }
    // The set and its pointer array are fixture members, so the simulation data drops them before
    // the base class tears down.
    void TearDown() override {
        sim->stateSets = nullptr;
        sim->nStateSets = 0;
        ModelInstanceTest::TearDown();
    }

    // Passes A as one row over three candidates; taking it by value gives the call its own
    // writable buffer. False means either an unchanged selection or a failed pivot.
    bool pivot(std::vector<double> A) {
        return selectStatesByPivoting(sim, 0, A.data(), 1, 3, candidates, 3);
    }

    const char* names[3] = {"a", "b", "c"};
    double values[3] = {0.0, 0.0, 0.0};
    int64_t selected[2] = {0, 1};
    // -1 is no candidate index, so an entry that was never written stands out.
    int64_t newSelected[2] = {-1, -1};
    const int64_t candidates[3] = {0, 1, 2};
    StateSet set{};
    StateSet* sets[1] = {nullptr};
};

TEST_F(StateSelectionTest, StartOfRunLogsTheSelectionOfEverySet) {
    selectDynamicStatesAtStart(sim);
    EXPECT_EQ(log, "Dynamic state set no. 0 selection at start {a, b}.\n");
    log.clear();
    sim->nStateSets = 0;
    selectDynamicStatesAtStart(sim);
    EXPECT_TRUE(log.empty());
}

TEST_F(StateSelectionTest, PivotingKeepsTheUnpivotedCandidatesAsStates) {
    // The pivot falls on a: b and c become the states.
    EXPECT_TRUE(pivot({1.0, 0.0, 0.0}));
    EXPECT_EQ(set.selectionChanged, 1);
    EXPECT_EQ(newSelected[0], 1);
    EXPECT_EQ(newSelected[1], 2);

    // The pivot falls on c: a and b stay, nothing changes.
    set.selectionChanged = 0;
    // The comparison is with selected, still {0, 1} because the first proposal was never applied.
    EXPECT_FALSE(pivot({0.0, 0.0, 5.0}));
    EXPECT_EQ(set.selectionChanged, 0);
}

TEST_F(StateSelectionTest, PivotingFailureIsSilentAtTheStartOnly) {
    sim->time = 0.0;
    // An all-zero row offers no pivot element.
    EXPECT_FALSE(pivot({0.0, 0.0, 0.0}));
    EXPECT_FALSE(logged("Failed to pivot"));
    sim->time = 1.0;
    EXPECT_FALSE(pivot({0.0, 0.0, 0.0}));
    EXPECT_EQ(loggedCount("Failed to pivot system for dynamic state selection."), 1u);
    EXPECT_EQ(selected[0], 0);
    EXPECT_EQ(selected[1], 1);
}

TEST_F(StateSelectionTest, ApplyingAChangeBuildsTheSelectionMatrix) {
    BaseArray A{};
    EXPECT_FALSE(applyStateSelection(sim, 0, &A));  // no change pending
    set.selectionChanged = 1;
    newSelected[0] = 0;
    newSelected[1] = 2;
    ASSERT_TRUE(applyStateSelection(sim, 0, &A));
    EXPECT_EQ(set.selectionChanged, 0);
    // Row i has its 1 in column newSelected[i]: {0, 2} gives ones at (0, 0) and (1, 2).
    const double expected[2][3] = {{1, 0, 0}, {0, 0, 1}};
    for (size_t i = 0; i < 2; ++i)
        for (size_t j = 0; j < 3; ++j) EXPECT_EQ(realArrayGet2(&A, i, j), expected[i][j]);
    EXPECT_TRUE(logged("Dynamic state set no. 0 changed to {a, c}."));

    BaseArray row{};
    const double* r = stateSelectionRow(&row, 0, 2);
    EXPECT_EQ(r[0], 0.0);
    EXPECT_EQ(r[1], 0.0);
    EXPECT_EQ(r[2], 1.0);
}

TEST_F(StateSelectionTest, CopyAndPointerLookup) {
    int64_t otherSelected[2] = {0, 1};
    int64_t otherNew[2] = {-1, -1};
    StateSet other{2, 3, 0, names, values, otherSelected, otherNew};
    StateSet* two[2] = {&set, &other};
    sim->stateSets = two;
    sim->nStateSets = 2;
    copyStateSelection(sim, 0, 1);  // nothing pending: nothing copied
    EXPECT_EQ(other.selectionChanged, 0);
    set.selectionChanged = 1;
    newSelected[0] = 1;
    newSelected[1] = 2;
    copyStateSelection(sim, 0, 1);
    EXPECT_EQ(other.selectionChanged, 1);
    EXPECT_EQ(otherNew[1], 2);
    // two and other are locals, so the fixture's own array goes back before they leave scope.
    sim->stateSets = sets;
    sim->nStateSets = 1;

    int x = 0, y = 0, z = 0;
    const void* pointers[2] = {&x, &y};
    // All three ints hold 0, so only a comparison of addresses can give 1 here.
    EXPECT_EQ(indexOfPointer(&y, pointers, 2), 1);
    EXPECT_EQ(indexOfPointer(&z, pointers, 2), -1);
}

}  // namespace
