// Pieces of the entry points that the tests reach on their own.
#pragma once

namespace ieee14 {

// The fourteen state resets of functionODE, in table order: a condition that
// rises (isRisingEdge of its pre and current value) sets its state to the
// limit parameter and sets statesReinitialized. Only in event mode.
void applyStateResets();

}  // namespace ieee14
