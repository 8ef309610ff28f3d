// Where the initial network's branch of the stored operating point ends, in
// the terms of the settings: the values there of the parameters that the
// settings change. Along the branch a value that keeps its sign moves by one
// factor a step and one that changes its sign (or starts or ends at 0) by
// one amount, so that the share of the way the branch came says little by
// itself; the values at its end always exist.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ieee14::network {

// A parameter that the settings change, where the branch ends: its index,
// its stored value and its value there; scaled where it moved by one factor
// a step, else by one amount.
struct ChangedValue {
    int parameter = -1;
    double stored = 0.0, end = 0.0;
    bool scaled = false;
};

// The text "at F times the stored values of the N changed parameters" where
// every one of N > 1 values moved by one factor and came to the same one
// (within rounding); else "at NAME = VALUE (F times its stored value), NAME =
// VALUE, ..." with the factor of each scaled one, at most `limit` of them
// and then how many more there are; "before the settings' values" where
// there are none. Names by parameter index (null: "parameter[i]"), numbers
// to six significant digits.
std::string branchEndValues(const std::vector<ChangedValue>& changed, const char* const* names,
                            std::size_t limit = 4);

}  // namespace ieee14::network
