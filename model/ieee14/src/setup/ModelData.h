// The model's data record: creation, release and the constant algebraic
// variables.
#pragma once

// Writes 0.0 into every time-invariant algebraic variable; always true.
// bound_parameters calls it before any binding.
bool constant_equations();
