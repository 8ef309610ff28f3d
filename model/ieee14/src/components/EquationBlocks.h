// Patterns of the equation blocks that repeat over instance tables:
// - cached parameter conditions, refreshed only while parameters may change,
//   among them the scale of a transfer function's state;
// - the scalar-linear-equation descriptors of a table, one per row;
// - the schedule of a chunk: the blocks that the rows of several tables
//   contribute, in ascending block order, checked at compile time to be every
//   block of the chunk once.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "model/ieee14/src/components/ControlBlocks.h"
#include "model/ieee14/src/setup/ModelAccess.h"
#include "runtime/equations/LinearSystem.h"

namespace ieee14 {

// ---------------------------------------------------------------------------
// Cached parameter conditions
// ---------------------------------------------------------------------------

// A condition over parameters, kept in `stored` (static storage of its block,
// false at program start): evaluated and stored while an event is handled or
// the model initialises, otherwise the stored outcome. The outcome is stored
// only once the condition has been evaluated, so a failing evaluation leaves
// the stored one.
template <class Condition>
inline bool cachedCondition(bool& stored, Condition&& condition) {
    if (inEventHandling() || initialPhase()) {
        const bool outcome = condition();
        stored = outcome;
    }
    return stored;
}

// The scale of the state of the transfer function of row r (columns a1, a2
// and sqrtText, the texts of its root): a[2] or 1.0 by the block's cached
// condition `scaled` (transferStateScaled).
template <class Row>
inline double cachedTransferScale(bool& scaled, const Row& r) {
    const bool scaledNow = cachedCondition(
        scaled, [&] { return transferStateScaled(var(r.a1), var(r.a2), r.sqrtText); });
    return transferScale(scaledNow, var(r.a2));
}

// ---------------------------------------------------------------------------
// Dropped divisions by zero
// ---------------------------------------------------------------------------

// Runs body; a division by zero that leaves it is dropped (its exception
// object freed; what the failing division queued stays), any other failure
// passes on. Checked operations throw their failures typed as
// RecoverableSimulationException*, so the type is told apart here.
template <class Body>
inline void droppingDivisionByZero(Body&& body) {
    try {
        body();
    } catch (RecoverableSimulationException* e) {
        if (dynamic_cast<DivisionByZeroSimulationException*>(e) == nullptr) throw;
        delete e;
    }
}

// ---------------------------------------------------------------------------
// Scalar linear equation descriptors
// ---------------------------------------------------------------------------

namespace detail {
template <class Make, std::size_t... I>
std::array<ScalarLinearEquation, sizeof...(I)> makeDescriptors(Make& make,
                                                               std::index_sequence<I...>) {
    return {{make(I)...}};
}
}  // namespace detail

// The descriptors of the N rows of a table: make(i) builds row i's. Keep the
// result in a function-local static (built once, thread-safely, on first use).
template <std::size_t N, class Make>
std::array<ScalarLinearEquation, N> makeDescriptors(Make make) {
    return detail::makeDescriptors(make, std::make_index_sequence<N>{});
}

// The descriptors of the blocks of `partition` in a table, one per row, from
// the row's three texts and block number (the variant's).
template <class Row, std::size_t N>
std::array<ScalarLinearEquation, N> partitionDescriptors(int partition, const Row (&rows)[N],
                                                         const char* Row::*coefficientText,
                                                         const char* Row::*unknownName,
                                                         const char* Row::*rhsText,
                                                         int Row::*block) {
    return makeDescriptors<N>([&](std::size_t i) {
        const Row& r = rows[i];
        return ScalarLinearEquation(r.*coefficientText, r.*unknownName, r.*rhsText, partition,
                                    static_cast<std::size_t>(r.*block));
    });
}

// The descriptors of the initialisation blocks of a table.
template <class Row, std::size_t N>
std::array<ScalarLinearEquation, N> initDescriptors(const Row (&rows)[N],
                                                    const char* Row::*coefficientText,
                                                    const char* Row::*unknownName,
                                                    const char* Row::*rhsText, int Row::*block) {
    return partitionDescriptors(PARTITION_INIT, rows, coefficientText, unknownName, rhsText, block);
}

// The same for a table whose columns are named coefficientText, unknownText,
// rhsText and block.
template <class Row, std::size_t N>
std::array<ScalarLinearEquation, N> initDescriptors(const Row (&rows)[N]) {
    return initDescriptors(rows, &Row::coefficientText, &Row::unknownText, &Row::rhsText,
                           &Row::block);
}

// The descriptors of the continuous-simulation blocks of a table.
template <class Row, std::size_t N>
std::array<ScalarLinearEquation, N> odeDescriptors(const Row (&rows)[N],
                                                   const char* Row::*coefficientText,
                                                   const char* Row::*unknownName,
                                                   const char* Row::*rhsText, int Row::*block) {
    return partitionDescriptors(PARTITION_ODE, rows, coefficientText, unknownName, rhsText, block);
}

// The same for a table whose columns are named coefficientText, unknownText,
// rhsText and block.
template <class Row, std::size_t N>
std::array<ScalarLinearEquation, N> odeDescriptors(const Row (&rows)[N]) {
    return odeDescriptors(rows, &Row::coefficientText, &Row::unknownText, &Row::rhsText,
                          &Row::block);
}

// ---------------------------------------------------------------------------
// Chunk schedules
// ---------------------------------------------------------------------------

// One block of a chunk: its number in the variant, the routine of its type
// and the row of that type's table it evaluates.
struct ScheduledBlock {
    int block;
    void (*run)(std::size_t row);
    std::size_t row;
};

// The blocks that the `count` rows of one table contribute: row i is block
// rows[i].*block, evaluated by run(i). A row whose block lies outside the
// chunk (another chunk's, or -1 where the variant has none) is left out.
template <class Row>
struct TableBlocks {
    const Row* rows;
    std::size_t count;
    int Row::*block;
    void (*run)(std::size_t row);
};

template <class Row, std::size_t N>
constexpr TableBlocks<Row> blocksOf(const Row (&rows)[N], std::size_t count, int Row::*block,
                                    void (*run)(std::size_t)) {
    return {rows, count, block, run};
}

template <std::size_t Count>
struct BlockSchedule {
    ScheduledBlock blocks[Count];
    constexpr const ScheduledBlock* begin() const { return blocks; }
    constexpr const ScheduledBlock* end() const { return blocks + Count; }
};

// The schedule of the Count blocks first..last (the variant's numbers) from
// the given tables, in ascending order. Evaluated at compile time, it does
// not compile unless the tables give each of these blocks exactly once.
template <std::size_t Count, class... Tables>
constexpr BlockSchedule<Count> makeSchedule(int first, int last, Tables... tables) {
    if (last - first + 1 != static_cast<int>(Count)) throw "the chunk's range is not Count blocks";
    BlockSchedule<Count> schedule{};
    std::size_t n = 0;
    auto add = [&](auto table) {
        for (std::size_t i = 0; i < table.count; ++i) {
            const int block = table.rows[i].*table.block;
            if (block < first || block > last) continue;
            if (n == Count) throw "a block of the chunk is given twice";
            schedule.blocks[n++] = ScheduledBlock{block, table.run, i};
        }
    };
    (add(tables), ...);
    if (n != Count) throw "a block of the chunk is missing";
    for (std::size_t i = 1; i < Count; ++i) {
        for (std::size_t j = i; j > 0 && schedule.blocks[j - 1].block > schedule.blocks[j].block;
             --j) {
            const ScheduledBlock swapped = schedule.blocks[j];
            schedule.blocks[j] = schedule.blocks[j - 1];
            schedule.blocks[j - 1] = swapped;
        }
    }
    for (std::size_t i = 0; i < Count; ++i) {
        if (schedule.blocks[i].block != first + static_cast<int>(i))
            throw "a block of the chunk is given twice";
    }
    return schedule;
}

// The statements that stand right before blocks of a schedule, outside every
// block (common subexpressions that the block is the first to read): for each
// position of the schedule the statement to run before its block, run null
// where there is none. Each table gives statement rows[i] before the block
// rows[i].*block (blocksOf with that column and the statement's routine);
// rows before blocks of other chunks are left out. Evaluated at compile time,
// it does not compile when two statements stand before one block.
template <std::size_t Count, class... Tables>
constexpr std::array<ScheduledBlock, Count> statementsBefore(const BlockSchedule<Count>& schedule,
                                                             Tables... tables) {
    std::array<ScheduledBlock, Count> before{};
    for (ScheduledBlock& s : before) s = ScheduledBlock{-1, nullptr, 0};
    auto add = [&](auto table) {
        for (std::size_t i = 0; i < table.count; ++i) {
            for (std::size_t k = 0; k < Count; ++k) {
                if (schedule.blocks[k].block != table.rows[i].*table.block) continue;
                if (before[k].run != nullptr) throw "two statements stand before one block";
                before[k] = ScheduledBlock{schedule.blocks[k].block, table.run, i};
            }
        }
    };
    (add(tables), ...);
    return before;
}

}  // namespace ieee14
