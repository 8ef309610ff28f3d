// Block routines of the homotopy equations for the controllers' discrete
// conditions and filter states: the when-conditions of the lags with output
// limits and the unscaled states of first-order transfer functions from their
// scaled states.
//
// Each routine evaluates one block: row `row` of its instance table
// (data/tables/homotopy_*.csv), whose block column names the block. Cached
// relations and descriptors are kept per row, in static storage.
#pragma once

#include <cstddef>

namespace ieee14::homotopy {

// homotopy_when_conditions
void whenConditionBlock(std::size_t row);
// homotopy_unscaled_states
void unscaledStateBlock(std::size_t row);

}  // namespace ieee14::homotopy
