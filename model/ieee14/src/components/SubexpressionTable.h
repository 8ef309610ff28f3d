// The common subexpressions that a network system reads as constants,
// computed by the chunk of its mixed block before the block: the
// constant-power terms of the loads, the winding ratios and phase-shift terms
// of the two-winding transformers, cosines and sines of angles and the
// saturation exponents of the reduced generators.
//
// A table of them (one row per element, in the order of evaluation) has the
// columns element, op, x, y, z, source, memory, memory1, num, den and, for
// the transformer rows, cw, t, vnom, vb, text_a, text_c, text_b (winding 2)
// and t1, vnom1, vb1, text_a1, text_c1, text_b1 (winding 1):
//   load      S_p.x * a.x / v_0 (x, y, z; checked, texts num / den)
//   cos, sin  of a parameter or state (x)
//   exponent  $kvsCSE[source] / ln 1.2
//   ratio     |winding-2 ratio| (relation memory `memory`)
//   shifted   $kvsCSE[source] * r1 / r2 (checked, texts num / den; winding 2
//             with `memory`, winding 1 with `memory1`; both memories are
//             refreshed first, winding 1's before winding 2's, then r2 is
//             computed before r1)
// Winding ratio (the two-winding transformers' rule, TwoWindingTransformers.h):
// t when CW is 1; t * (VB if |VNOM| < 2^-53 else VNOM) / VB (texts a / b)
// when CW is 3; t / VB (texts c / b) otherwise.
//
// Each table owns its relation memories of |VNOM| < 2^-53: false at program
// start, refreshed only while the model is initialised or an event is
// handled, and only for a winding code of 3. The elements are unguarded: a
// failing division leaves without time and location, the elements before it
// keep their new values.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "Kernel/c_runtime/CheckedMath.h"
#include "model/ieee14/src/components/TwoWindingTransformers.h"
#include "model/ieee14/src/functions/ModelConstants.h"
#include "model/ieee14/src/initial/TableOps.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14::network_subexpressions {

enum class Op { load, cosine, sine, exponent, ratio, shifted, unknown };

inline constexpr OpName<Op> kOpNames[] = {{"load", Op::load},   {"cos", Op::cosine},
                                          {"sin", Op::sine},    {"exponent", Op::exponent},
                                          {"ratio", Op::ratio}, {"shifted", Op::shifted}};

// The operations of a table's rows, resolved at compile time.
template <std::size_t Count, class Row, std::size_t N>
constexpr std::array<Op, Count> opsOf(const Row (&rows)[N]) {
    return opsOfRows<Count>(rows, kOpNames, Op::unknown);
}

// Every op known and every transformer row with its memories (memory, and
// memory1 for a phase shift).
template <class Row, std::size_t N, std::size_t Count>
constexpr bool tableIsSound(const Row (&rows)[N], const std::array<Op, Count>& ops) {
    for (std::size_t k = 0; k < Count; ++k) {
        const Row& r = rows[k];
        if (ops[k] == Op::unknown) return false;
        if ((ops[k] == Op::ratio || ops[k] == Op::shifted) && r.memory < 0) return false;
        if (ops[k] == Op::shifted && r.memory1 < 0) return false;
    }
    return true;
}

// The number of relation memories of a table: one past the highest that a
// transformer row names.
template <class Row, std::size_t N, std::size_t Count>
constexpr std::size_t memoryCountOf(const Row (&rows)[N], const std::array<Op, Count>& ops) {
    int count = 0;
    for (std::size_t k = 0; k < Count; ++k) {
        const Row& r = rows[k];
        if (ops[k] == Op::ratio || ops[k] == Op::shifted) count = std::max(count, r.memory + 1);
        if (ops[k] == Op::shifted) count = std::max(count, r.memory1 + 1);
    }
    return static_cast<std::size_t>(count);
}

// The windings of a transformer row.
template <class Row>
Winding secondWinding(const Row& r) {
    return {r.cw, r.t, r.vnom, r.vb, r.text_a, r.text_c, r.text_b};
}
template <class Row>
Winding firstWinding(const Row& r) {
    return {r.cw, r.t1, r.vnom1, r.vb1, r.text_a1, r.text_c1, r.text_b1};
}

template <class Row>
double valueOf(const Row& r, Op op, bool* memories) {
    switch (op) {
        case Op::load: {
            const double dividend = var(r.x) * var(r.y);
            return checkedDivision(&dividend, r.num, &var(r.z), r.den);
        }
        case Op::cosine: return std::cos(var(r.x));
        case Op::sine: return std::sin(var(r.x));
        case Op::exponent: return cse(r.source) / kLog12;
        case Op::ratio: {
            const Winding w = secondWinding(r);
            return std::fabs(windingRatio(w, memories[r.memory]));
        }
        case Op::shifted: {
            const Winding w1 = firstWinding(r);
            const Winding w2 = secondWinding(r);
            refreshHeldRatio(memories[r.memory1], w1);
            refreshHeldRatio(memories[r.memory], w2);
            const double r2 = heldWindingRatio(memories[r.memory], w2);
            const double r1 = heldWindingRatio(memories[r.memory1], w1);
            const double dividend = cse(r.source) * r1;
            return checkedDivision(&dividend, r.num, &r2, r.den);
        }
        case Op::unknown: break;
    }
    return 0.0;
}

// The first Count rows of a table (an instance table, by reference) with the
// relation memories they name; evaluate() writes the elements in row order.
template <const auto& Rows, std::size_t Count>
struct SubexpressionTable {
    static constexpr std::array<Op, Count> ops = opsOf<Count>(Rows);
    static_assert(tableIsSound(Rows, ops), "unknown op or relation memory in the table");

    inline static std::array<bool, memoryCountOf(Rows, ops)> memories = {};

    static void evaluate() {
        for (std::size_t k = 0; k < Count; ++k)
            cse(Rows[k].element) = valueOf(Rows[k], ops[k], memories.data());
    }
};

}  // namespace ieee14::network_subexpressions
