// Statements of a homotopy chunk that stand between two of its blocks, outside
// both blocks' failure scopes (the bus angles that several blocks share): each
// belongs to the block it follows and runs after it, whatever the run flags.
#pragma once

#include <array>
#include <cstddef>

#include "model/ieee14/src/components/EquationBlocks.h"
#include "model/ieee14/src/setup/ChunkFrame.h"

namespace ieee14::homotopy {

// For each position of the schedule, the row of the statement that follows
// its block, or -1: row i follows the block rows[i].*after (the variant's
// number). Rows after blocks of other chunks are left out. Evaluated at
// compile time, it does not compile when two statements follow one block.
template <std::size_t Count, class Row, std::size_t N>
constexpr std::array<int, Count> statementsAfter(const BlockSchedule<Count>& schedule,
                                                 const Row (&rows)[N], std::size_t count,
                                                 int Row::*after) {
    std::array<int, Count> at{};
    for (int& a : at) a = -1;
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t k = 0; k < Count; ++k) {
            if (schedule.blocks[k].block != rows[i].*after) continue;
            if (at[k] >= 0) throw "two statements follow one block";
            at[k] = static_cast<int>(i);
        }
    }
    return at;
}

// Runs the chunk: its blocks in order under the chunk's memory-pool guard,
// each in the frame's block handler, and after a block the statement that
// follows it (statement(row)).
template <std::size_t Count>
bool runChunkWithStatements(const BlockSchedule<Count>& schedule,
                            const std::array<int, Count>& after,
                            void (*statement)(std::size_t row)) {
    return runChunk([&] {
        for (std::size_t k = 0; k < Count; ++k) {
            const ScheduledBlock& b = schedule.blocks[k];
            runBlock(PARTITION_INIT, b.block, [&] { b.run(b.row); });
            if (after[k] >= 0) statement(static_cast<std::size_t>(after[k]));
        }
    });
}

}  // namespace ieee14::homotopy
