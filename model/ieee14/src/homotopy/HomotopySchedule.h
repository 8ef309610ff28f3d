// The frame of a homotopy chunk over its schedule (EquationBlocks.h): the
// blocks that the instance tables give, in ascending order, each in the
// frame's block handler of the initialisation partition.
#pragma once

#include <cstddef>

#include "InstanceTables.h"
#include "model/ieee14/src/components/EquationBlocks.h"
#include "model/ieee14/src/homotopy/HomotopyStages.h"
#include "model/ieee14/src/setup/ChunkFrame.h"

// The blocks of column `column` of the table homotopy_<table>, each evaluated
// by `routine` (a block routine of HomotopyStages.h).
#define HOMOTOPY_BLOCKS(table, column, routine)                                         \
    ::ieee14::blocksOf(                                                                 \
        ::ieee14::tables::homotopy_##table, ::ieee14::tables::homotopy_##table##_count, \
        &::ieee14::tables::homotopy_##table##_row::column, ::ieee14::homotopy::routine)

namespace ieee14::homotopy {

// The schedule of the homotopy chunk of the gridsim blocks first..last: every
// block once, from the given HOMOTOPY_BLOCKS.
template <std::size_t Count, class... Tables>
constexpr BlockSchedule<Count> chunkSchedule(int first, int last, Tables... tables) {
    return makeSchedule<Count>(initBlockNumber(first), initBlockNumber(last), tables...);
}

// Runs the chunk: its blocks in order under the chunk's memory-pool guard.
template <std::size_t Count>
bool runChunkSchedule(const BlockSchedule<Count>& schedule) {
    return runChunk([&] {
        for (const ScheduledBlock& b : schedule) {
            runBlock(PARTITION_INIT, b.block, [&] { b.run(b.row); });
        }
    });
}

}  // namespace ieee14::homotopy
