// The start values that the model takes from parameters.
#pragma once

namespace ieee14::bindings {

// Writes every state and algebraic variable of the start-value table whose
// useEquation flag is set, in the table's order: first the alias variables
// (into their own slots), then the stored ones.
void assignStartValues();

}  // namespace ieee14::bindings
