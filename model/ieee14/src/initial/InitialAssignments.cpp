// The single-assignment blocks of the initialisation (copies, negations,
// zeros, bus voltage components, voltage magnitudes, start values with their
// checks) over the table init_assignments, and the order in which the chunks
// run them together with the generators' blocks.
#include <array>
#include <cmath>
#include <cstddef>

#include "InstanceTables.h"
#include "Kernel/c_runtime/CheckedMath.h"
#include "model/ieee14/src/initial/InitialBlocks.h"
#include "model/ieee14/src/initial/StartValueCheck.h"
#include "model/ieee14/src/initial/TableOps.h"
#include "model/ieee14/src/setup/ChunkFrame.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14 {
namespace {

using tables::init_assignments;
using tables::init_assignments_count;
using tables::init_assignments_row;

// The operation of an assignment row, from its op text.
enum class Op { copy, negate, zero, cosine, sine, magnitude, unknown };

constexpr OpName<Op> kOpNames[] = {{"copy", Op::copy}, {"negate", Op::negate},
                                   {"zero", Op::zero}, {"cos", Op::cosine},
                                   {"sin", Op::sine},  {"magnitude", Op::magnitude}};

constexpr std::array<Op, init_assignments_count> kOps =
    opsOfRows<init_assignments_count>(init_assignments, kOpNames, Op::unknown);

// Every op is known; a checked start value is an algebraic variable's.
constexpr bool tableIsSound() {
    for (std::size_t k = 0; k < init_assignments_count; ++k) {
        if (kOps[k] == Op::unknown) return false;
        if (init_assignments[k].check[0] != '\0' &&
            init_assignments[k].target.cls != VariableClass::algebraic) {
            return false;
        }
    }
    return true;
}
static_assert(tableIsSound(), "init_assignments.csv: unknown op or check of a non-algebraic");

double valueOf(const init_assignments_row& row, Op op) {
    switch (op) {
        case Op::copy: return var(row.source);
        // A sign flip, never a subtraction: 0.0 gives -0.0.
        case Op::negate: return -var(row.source);
        case Op::zero: return 0.0;
        case Op::cosine: return var(row.source) * std::cos(var(row.second));
        case Op::sine: return var(row.source) * std::sin(var(row.second));
        case Op::magnitude: {
            const double a = var(row.source) * var(row.source);
            const double b = var(row.second) * var(row.second);
            const double sum = a + b;
            return checkedSqrt(&sum, row.text);
        }
        case Op::unknown: break;
    }
    return 0.0;
}

// The assignment rows of this variant in the order of its own block numbers
// (rows of one block in table order). The table is in gridsim order; in
// gridsim-base the negations of the three-phase line's output currents come
// later in the partition than in gridsim, and the rows of blocks the variant
// lacks are left out.
struct AssignmentOrder {
    std::array<int, init_assignments_count> row{};    // table positions
    std::array<int, init_assignments_count> block{};  // their variant's numbers
    std::size_t count = 0;
};

constexpr AssignmentOrder assignmentOrder() {
    AssignmentOrder order;
    for (std::size_t k = 0; k < init_assignments_count; ++k) {
        const int block = initBlockNumber(init_assignments[k].block);
        if (block < 0) continue;
        std::size_t at = order.count++;
        for (; at > 0 && order.block[at - 1] > block; --at) {
            order.row[at] = order.row[at - 1];
            order.block[at] = order.block[at - 1];
        }
        order.row[at] = static_cast<int>(k);
        order.block[at] = block;
    }
    return order;
}

constexpr AssignmentOrder kOrder = assignmentOrder();

// The first position of kOrder whose block is at least `block`.
std::size_t firstAssignmentFrom(int block) {
    std::size_t k = 0;
    while (k < kOrder.count && kOrder.block[k] < block) ++k;
    return k;
}

// The generator of a table whose field-voltage block is the variant's `block`.
template <class Row, std::size_t N>
const Row* rowOfBlock(const Row (&rows)[N], std::size_t count, int block) {
    for (std::size_t k = 0; k < count && k < N; ++k) {
        if (initBlockNumber(rows[k].block) == block) return &rows[k];
    }
    return nullptr;
}

}  // namespace

void runInitialAssignment(const init_assignments_row& row) {
    const Op op = kOps[static_cast<std::size_t>(&row - init_assignments)];
    runInitBlock(row.block, [&] {
        if (!row.guarded || discreteMode()) var(row.target) = valueOf(row, op);
        if (row.check[0] != '\0') checkStartValue(AlgebraicIndex{row.target.i}, row.check);
    });
}

void runInitialBlocks(int first, int last) {
    std::size_t k = firstAssignmentFrom(first);
    for (int block = first; block <= last; ++block) {
        if (const auto* g = rowOfBlock(tables::init_reduced_generators,
                                       tables::init_reduced_generators_count, block)) {
            reducedGeneratorOperatingPoint(*g);
            runInitBlock(g->block, [g] { reducedGeneratorFieldVoltage(*g); });
        } else if (const auto* g = rowOfBlock(tables::init_full_generators,
                                              tables::init_full_generators_count, block)) {
            fullGeneratorOperatingPoint(*g);
            runInitBlock(g->block, [g] { fullGeneratorFieldVoltage(*g); });
        }
        for (; k < kOrder.count && kOrder.block[k] == block; ++k) {
            runInitialAssignment(init_assignments[kOrder.row[k]]);
        }
    }
}

}  // namespace ieee14
