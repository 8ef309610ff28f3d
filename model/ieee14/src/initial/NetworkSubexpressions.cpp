// The common subexpressions of the initial network over the table
// init_network_subexpressions, in its order.
#include "model/ieee14/src/initial/NetworkSubexpressions.h"

#include <array>
#include <cmath>
#include <cstddef>

#include "InstanceTables.h"
#include "Kernel/c_runtime/CheckedMath.h"
#include "model/ieee14/src/initial/TableOps.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14 {
namespace {

using tables::init_network_subexpressions;
using tables::init_network_subexpressions_count;
using Row = tables::init_network_subexpressions_row;

enum class Op { load, cosine, sine, exponent, ratio, shifted, unknown };

constexpr OpName<Op> kOpNames[] = {{"load", Op::load},         {"cos", Op::cosine},    {"sin", Op::sine},
                                    {"exponent", Op::exponent}, {"ratio", Op::ratio}, {"shifted", Op::shifted}};

constexpr std::size_t kMemoryCount = 8;

constexpr std::array<Op, init_network_subexpressions_count> kOps =
    opsOfRows<init_network_subexpressions_count>(init_network_subexpressions, kOpNames, Op::unknown);

constexpr bool inMemories(int m) { return m >= 0 && static_cast<std::size_t>(m) < kMemoryCount; }

constexpr bool tableIsSound() {
    for (std::size_t k = 0; k < init_network_subexpressions_count; ++k) {
        const Row& r = init_network_subexpressions[k];
        if (kOps[k] == Op::unknown) return false;
        if ((kOps[k] == Op::ratio || kOps[k] == Op::shifted) && !inMemories(r.memory)) return false;
        if (kOps[k] == Op::shifted && !inMemories(r.memory1)) return false;
    }
    return true;
}
static_assert(tableIsSound(), "init_network_subexpressions.csv: unknown op or relation memory");

// The double nearest to ln 1.2.
constexpr double kLog12 = 0.1823215567939546;
static_assert(kLog12 == 0x1.7565011e49675p-3, "ln 1.2");

// The relation memories of abs(VNOMk) < 2^-53: false at program start,
// refreshed only while the model is initialised or an event is handled.
bool relationMemory[kMemoryCount] = {};

// One transformer winding: CW, its ratio t, nominal and base voltage and the
// texts of the ratio's division.
struct Winding {
    ParameterIndex cw, t, vnom, vb;
    const char* textA;  // dividend when CW is 3
    const char* textC;  // dividend otherwise
    const char* textB;  // divisor
};

Winding secondWinding(const Row& r) { return {r.cw, r.t, r.vnom, r.vb, r.text_a, r.text_c, r.text_b}; }
Winding firstWinding(const Row& r) { return {r.cw, r.t1, r.vnom1, r.vb1, r.text_a1, r.text_c1, r.text_b1}; }

void refresh(int memory, const Winding& w) {
    const double cw = var(w.cw);
    if (cw == 1.0) return;
    if (cw == 3.0 && (inEventHandling() || initialPhase())) {
        relationMemory[memory] = std::fabs(var(w.vnom)) < 1.1102230246251565e-16;
    }
}

double windingRatio(int memory, const Winding& w) {
    const double cw = var(w.cw);
    if (cw == 1.0) return var(w.t);
    if (cw == 3.0) {
        const double base = var(w.vb);
        const double dividend = var(w.t) * (relationMemory[memory] ? base : var(w.vnom));
        return checkedDivision(&dividend, w.textA, &base, w.textB);
    }
    return checkedDivision(&var(w.t), w.textC, &var(w.vb), w.textB);
}

double valueOf(const Row& r, Op op) {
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
            refresh(r.memory, w);
            return std::fabs(windingRatio(r.memory, w));
        }
        case Op::shifted: {
            const Winding w1 = firstWinding(r);
            const Winding w2 = secondWinding(r);
            refresh(r.memory1, w1);
            refresh(r.memory, w2);
            const double r2 = windingRatio(r.memory, w2);
            const double r1 = windingRatio(r.memory1, w1);
            const double dividend = cse(r.source) * r1;
            return checkedDivision(&dividend, r.num, &r2, r.den);
        }
        case Op::unknown: break;
    }
    return 0.0;
}

}  // namespace

void initialNetworkCommonSubexpressions() {
    for (std::size_t k = 0; k < init_network_subexpressions_count; ++k) {
        const Row& r = init_network_subexpressions[k];
        cse(r.element) = valueOf(r, kOps[k]);
    }
}

}  // namespace ieee14
