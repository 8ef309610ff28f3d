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

constexpr OpName<Op> kOpNames[] = {{"copy", Op::copy},  {"negate", Op::negate}, {"zero", Op::zero},
                                    {"cos", Op::cosine}, {"sin", Op::sine},       {"magnitude", Op::magnitude}};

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

const init_assignments_row* firstAssignmentFrom(int block) {
    const init_assignments_row* row = init_assignments;
    const init_assignments_row* end = init_assignments + init_assignments_count;
    while (row != end && row->block < block) ++row;
    return row;
}

template <class Row, std::size_t N>
const Row* rowOfBlock(const Row (&rows)[N], std::size_t count, int block) {
    for (std::size_t k = 0; k < count && k < N; ++k) {
        if (rows[k].block == block) return &rows[k];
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
    const init_assignments_row* row = firstAssignmentFrom(first);
    const init_assignments_row* end = init_assignments + init_assignments_count;
    for (int block = first; block <= last; ++block) {
        if (const auto* g = rowOfBlock(tables::init_reduced_generators,
                                       tables::init_reduced_generators_count, block)) {
            reducedGeneratorOperatingPoint(*g);
            runInitBlock(block, [g] { reducedGeneratorFieldVoltage(*g); });
        } else if (const auto* g = rowOfBlock(tables::init_full_generators,
                                              tables::init_full_generators_count, block)) {
            fullGeneratorOperatingPoint(*g);
            runInitBlock(block, [g] { fullGeneratorFieldVoltage(*g); });
        }
        for (; row != end && row->block == block; ++row) runInitialAssignment(*row);
    }
}

}  // namespace ieee14
