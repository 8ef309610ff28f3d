// The operation of an instance-table row, named by the text of its `op`
// column and turned into an enumeration at compile time, so that a row with
// an unknown name stops the build.
#pragma once

#include <array>
#include <cstddef>

namespace ieee14 {

template <class Op>
struct OpName {
    const char* text;
    Op op;
};

constexpr bool sameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The operation named `text`; `unknown` when no name matches.
template <class Op, std::size_t N>
constexpr Op opNamed(const char* text, const OpName<Op> (&names)[N], Op unknown) {
    for (const OpName<Op>& n : names) {
        if (sameText(text, n.text)) return n.op;
    }
    return unknown;
}

// The operations of the first Count rows of a table.
template <std::size_t Count, class Op, std::size_t N, class Row, std::size_t M>
constexpr std::array<Op, Count> opsOfRows(const Row (&rows)[M], const OpName<Op> (&names)[N],
                                          Op unknown) {
    std::array<Op, Count> ops{};
    for (std::size_t k = 0; k < Count && k < M; ++k) ops[k] = opNamed(rows[k].op, names, unknown);
    return ops;
}

}  // namespace ieee14
