// The colouring of the model's Jacobian against the colours and the pattern
// of the model (state indices), and the empty analytic Jacobian.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "model/ieee14/src/setup/ColoredJacobian.h"

namespace {

using namespace ieee14;

// The entry count sums the pattern rows of all states in the colour: colour 11 holds states 41 and
// 14 with three rows each, so 6. The states are compared in order, so a reordering within a colour
// fails too.
struct ColourRow {
    int colour;
    std::vector<int> states;
    int entries;
};

// Colour: its states in table order and its number of pattern entries.
const ColourRow kColours[] = {
    {0, {83, 74, 73, 64, 63, 54, 49, 42, 31, 27, 22, 15, 4, 0}, 37},
    {1, {75, 65, 55, 50, 44, 32, 28, 23, 17, 5, 1}, 37},
    {2, {76, 66, 56, 38, 29, 11, 2}, 40},
    {3, {77, 67, 57, 45, 30, 18, 3}, 20},
    {4, {6}, 1},
    {5, {7}, 1},
    {6, {8}, 1},
    {7, {9}, 1},
    {8, {10}, 1},
    {9, {52, 48, 39, 25, 21, 12}, 16},
    {10, {53, 40, 26, 13}, 12},
    {11, {41, 14}, 6},
    {12, {43, 16}, 18},
    {13, {46, 19}, 22},
    {14, {47, 20}, 20},
    {15, {51, 24}, 12},
    {16, {33}, 1},
    {17, {34}, 1},
    {18, {35}, 1},
    {19, {36}, 1},
    {20, {37}, 1},
    {21, {58}, 1},
    {22, {59}, 1},
    {23, {60}, 1},
    {24, {61}, 1},
    {25, {62}, 1},
    {26, {68}, 1},
    {27, {69}, 1},
    {28, {70}, 1},
    {29, {71}, 1},
    {30, {72}, 1},
    {31, {78}, 1},
    {32, {79}, 1},
    {33, {80}, 1},
    {34, {81}, 1},
    {35, {82}, 1},
};

// The pattern, "column: rows" per state.
const char* const kPattern[] = {
    "0: 0 2 3",
    "1: 1 2 3",
    "2: 1 2 3 7",
    "3: 2 3",
    "4: 4 11",
    "5: 4 5 11",
    "6: 6",
    "7: 7",
    "8: 8",
    "9: 9",
    "10: 10",
    "11: 4 5 10 11 15 17 18 21 25 26",
    "12: 2 3 12 13 14",
    "13: 2 3 13 14",
    "14: 2 3 14",
    "15: 15 21 25 26",
    "16: 2 3 12 13 14 16 21 25 26",
    "17: 15 17 18 21 25 26",
    "18: 15 18 21 25 26",
    "19: 2 3 12 13 14 16 19 20 21 25 26",
    "20: 2 3 12 13 14 16 20 21 25 26",
    "21: 21 22",
    "22: 22 23",
    "23: 23 24",
    "24: 2 3 12 13 14 24",
    "25: 25",
    "26: 21 26",
    "27: 27 29 30",
    "28: 28 29 30",
    "29: 28 29 30 34",
    "30: 29 30",
    "31: 31 38",
    "32: 31 32 38",
    "33: 33",
    "34: 34",
    "35: 35",
    "36: 36",
    "37: 37",
    "38: 31 32 37 38 42 44 45 48 52 53",
    "39: 29 30 39 40 41",
    "40: 29 30 40 41",
    "41: 29 30 41",
    "42: 42 48 52 53",
    "43: 29 30 39 40 41 43 48 52 53",
    "44: 42 44 45 48 52 53",
    "45: 42 45 48 52 53",
    "46: 29 30 39 40 41 43 46 47 48 52 53",
    "47: 29 30 39 40 41 43 47 48 52 53",
    "48: 48 49",
    "49: 49 50",
    "50: 50 51",
    "51: 29 30 39 40 41 51",
    "52: 52",
    "53: 48 53",
    "54: 54 56 57",
    "55: 55 56 57",
    "56: 55 56 57 59",
    "57: 56 57",
    "58: 58",
    "59: 59",
    "60: 60",
    "61: 61",
    "62: 62",
    "63: 62 63",
    "64: 64 66 67",
    "65: 65 66 67",
    "66: 65 66 67 69",
    "67: 66 67",
    "68: 68",
    "69: 69",
    "70: 70",
    "71: 71",
    "72: 72",
    "73: 72 73",
    "74: 74 76 77",
    "75: 75 76 77",
    "76: 75 76 77 79",
    "77: 76 77",
    "78: 78",
    "79: 79",
    "80: 80",
    "81: 81",
    "82: 82",
    "83: 82 83",
};

// Colour c owns the half-open range colourStart[c] to colourStart[c + 1] of the states, and
// patternStart bounds its pattern entries in the same way. Both offset arrays therefore need one
// element more than there are colours.
TEST(JacobianColoring, TheColoursHoldTheModelsStatesInTableOrder) {
    const JacobianColoring& g = kJacobianColoring;
    ASSERT_EQ(kJacobianColourCount, 36u);
    ASSERT_EQ(kJacobianPatternCount, 265u);
    // Index 36 is the end of the last colour, 35, so it must equal the full length: 84 states,
    // each in one colour, and 265 pattern entries.
    EXPECT_EQ(g.colourStart[36], 84);
    EXPECT_EQ(g.patternStart[36], 265);
    for (const ColourRow& row : kColours) {
        SCOPED_TRACE(row.colour);
        const auto c = static_cast<std::size_t>(row.colour);
        std::vector<int> states;
        for (int64_t k = g.colourStart[c]; k < g.colourStart[c + 1]; ++k) {
            states.push_back(static_cast<int>(g.states[static_cast<std::size_t>(k)]));
        }
        EXPECT_EQ(states, row.states);
        EXPECT_EQ(g.patternStart[c + 1] - g.patternStart[c], row.entries);
    }
}

// Both sides become sets of (row, column) pairs, so the order of the table entries is free while a
// wrong, absent or repeated one fails. A repeat would shrink the set built from 265 table entries
// below the 265 expected pairs.
TEST(JacobianColoring, ThePatternIsTheModels) {
    std::set<std::pair<int, int>> expected;  // (row, column)
    for (const char* text : kPattern) {
        std::istringstream in(text);
        int column = 0;
        char colon = 0;
        in >> column >> colon;
        for (int row; in >> row;) expected.insert({row, column});
    }
    // Guards the expected text itself: a row typed twice within a column would vanish in the set
    // and leave fewer than 265 pairs.
    ASSERT_EQ(expected.size(), 265u);
    const JacobianColoring& g = kJacobianColoring;
    std::set<std::pair<int, int>> tables;
    for (std::size_t e = 0; e < kJacobianPatternCount; ++e) {
        tables.insert({static_cast<int>(g.patternRow[e]), static_cast<int>(g.patternColumn[e])});
    }
    EXPECT_EQ(tables, expected);
}

// Nothing resets this counter, so a further test that uses the setter must first set it to zero.
int setterCalls = 0;
void countingSetter(void*, int, int, double) {
    ++setterCalls;
}

// Emptiness shows in two ways: the setter is not called, and the matrix keeps its first and last
// values, which rules out writes there that bypass the setter.
TEST(JacobianColoring, TheAnalyticJacobianIsEmpty) {
    double matrix[4] = {1.0, 2.0, 3.0, 4.0};
    analytic_jacobian(matrix, countingSetter, 10);
    EXPECT_EQ(setterCalls, 0);
    EXPECT_EQ(matrix[0], 1.0);
    EXPECT_EQ(matrix[3], 4.0);
    EXPECT_EQ(analytic_jacobian_available, 0);
    EXPECT_EQ(colored_jacobian_available, 1);
}

}  // namespace
