// The colouring of the model's Jacobian: which states share one evaluation
// of functionODE and which matrix entries each evaluation fills.
//
// Built at compile time from data/tables/jacobian_colours.csv (the states of
// every colour, in colour order) and data/tables/jacobian_pattern.csv (the
// pattern entries of every colour, rows ascending), and checked there: every
// state belongs to exactly one colour, every pattern column is a state of its
// colour, no row occurs twice within a colour, and every state has its
// diagonal entry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "InstanceTables.h"
#include "ModelVariables.h"

namespace ieee14 {

constexpr std::size_t kJacobianColourCount =
    tables::jacobian_colours_count == 0
        ? 0
        : static_cast<std::size_t>(
              tables::jacobian_colours[tables::jacobian_colours_count - 1].colour) +
              1;
constexpr std::size_t kJacobianPatternCount = tables::jacobian_pattern_count;

struct JacobianColoring {
    // Colour c holds states[colourStart[c]] to states[colourStart[c + 1] - 1].
    std::array<int64_t, kJacobianColourCount + 1> colourStart;
    std::array<int64_t, kStateCount> states;
    // Colour c has the pattern entries patternStart[c] to patternStart[c + 1] - 1.
    std::array<int64_t, kJacobianColourCount + 1> patternStart;
    std::array<int64_t, kJacobianPatternCount> patternRow;     // the derivative
    std::array<int64_t, kJacobianPatternCount> patternColumn;  // the state
};

namespace detail {

constexpr JacobianColoring buildJacobianColoring() {
    JacobianColoring g{};
    for (std::size_t k = 0; k < tables::jacobian_colours_count; ++k) {
        const auto& row = tables::jacobian_colours[k];
        g.states[k] = row.state.i;
        g.colourStart[static_cast<std::size_t>(row.colour) + 1] = static_cast<int64_t>(k) + 1;
    }
    for (std::size_t k = 0; k < tables::jacobian_pattern_count; ++k) {
        const auto& row = tables::jacobian_pattern[k];
        g.patternRow[k] = row.row.i;
        g.patternColumn[k] = row.column.i;
        g.patternStart[static_cast<std::size_t>(row.colour) + 1] = static_cast<int64_t>(k) + 1;
    }
    return g;
}

// The colour of every state; -1 for a state without one, -2 for a state in
// two colours or a table out of colour order.
constexpr std::array<int, kStateCount> stateColours() {
    std::array<int, kStateCount> colour{};
    for (auto& c : colour) c = -1;
    int previous = 0;
    for (std::size_t k = 0; k < tables::jacobian_colours_count; ++k) {
        const auto& row = tables::jacobian_colours[k];
        const bool inOrder = row.colour == previous || row.colour == previous + 1;
        previous = row.colour;
        const int s = row.state.i;
        if (s < 0 || s >= kStateCount) continue;
        colour[static_cast<std::size_t>(s)] =
            (colour[static_cast<std::size_t>(s)] == -1 && inOrder) ? row.colour : -2;
    }
    return colour;
}

constexpr bool coloringIsConsistent() {
    if (tables::jacobian_colours_count != static_cast<std::size_t>(kStateCount)) return false;
    if (tables::jacobian_colours[0].colour != 0) return false;
    const auto colour = stateColours();
    for (int c : colour) {
        if (c < 0) return false;
    }
    std::array<bool, kStateCount> diagonal{};
    int previousColour = 0;
    int previousRow = -1;
    for (std::size_t k = 0; k < tables::jacobian_pattern_count; ++k) {
        const auto& e = tables::jacobian_pattern[k];
        if (e.colour != previousColour && e.colour != previousColour + 1) return false;
        if (e.colour != previousColour) previousRow = -1;
        previousColour = e.colour;
        if (e.row.i < 0 || e.row.i >= kStateCount || e.column.i < 0 || e.column.i >= kStateCount)
            return false;
        if (colour[static_cast<std::size_t>(e.column.i)] != e.colour) return false;
        if (e.row.i <= previousRow) return false;  // rows ascending, none twice
        previousRow = e.row.i;
        if (e.row.i == e.column.i) diagonal[static_cast<std::size_t>(e.row.i)] = true;
    }
    if (static_cast<std::size_t>(previousColour) + 1 != kJacobianColourCount) return false;
    for (bool d : diagonal) {
        if (!d) return false;
    }
    return true;
}

}  // namespace detail

static_assert(detail::coloringIsConsistent(),
              "the Jacobian colouring tables break a rule of the colouring");

inline constexpr JacobianColoring kJacobianColoring = detail::buildJacobianColoring();

}  // namespace ieee14
