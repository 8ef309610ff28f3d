/*
 * Checks the fixed-size memory pools, in which an allocation advances a counter in
 * currentMemoryState and memory is given back by moving that counter down again. One table
 * describes the pools, so the capacity and overflow tests run the same steps on each. The
 * remaining tests cover how consecutive allocations lie in storage, the buffers behind string
 * slots, zeroed and null-returning variants, and the printed summary. Copies of the counters,
 * taken by hand or by a guard, are what the restore tests compare.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "Kernel/c_runtime/MemoryPool.h"
#include "KernelMathTestSupport.h"

namespace {

// Every test leaves the pools as it found them.
class MemoryPoolTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = getMemoryState(); }
    // Needed because some tests fill a pool to its last element or reset the counters to zero
    // without a guard of their own.
    void TearDown() override { restoreMemoryState(saved_); }
    MemoryState saved_{};
};

struct PoolCase {
    const char* messageName;
    size_t capacity;
    // A pointer to member, so that one loop can read the counter belonging to whichever pool the
    // row describes.
    size_t MemoryState::*counter;
    std::function<void*(size_t)> allocate;
};

// The size quoted is the count requested, not the space left, and the text ends with a newline.
std::string exhaustionMessage(const char* name, size_t n, size_t capacity) {
    return "Failed to allocate " + std::string(name) + " memory of size " + std::to_string(n) +
           " from heap of fixed size " + std::to_string(capacity) + ".\n";
}

// Capacities are written as plain numbers, so resizing a pool means changing its row as well. The
// lambdas only turn each typed pointer into void*. Filling the String pool also takes 5000 * 3000
// = 15000000 characters, which fits into the 20000000 of the character pool, so from empty pools
// the slots run out first.
const PoolCase kPools[] = {
    {"Real", 10000000, &MemoryState::real, [](size_t n) -> void* { return allocRealMemory(n); }},
    {"Integer", 1000000, &MemoryState::integer,
     [](size_t n) -> void* { return allocIntegerMemory(n); }},
    {"String", 5000, &MemoryState::string, [](size_t n) -> void* { return allocStringMemory(n); }},
    {"Boolean", 1000000, &MemoryState::boolean,
     [](size_t n) -> void* { return allocBooleanMemory(n); }},
    {"Ternary", 100000, &MemoryState::ternary,
     [](size_t n) -> void* { return allocTernaryMemory(n); }},
    {"size", 1000000, &MemoryState::size, [](size_t n) -> void* { return allocSizeMemory(n); }},
    {"index", 1000000, &MemoryState::index, [](size_t n) -> void* { return allocIndexMemory(n); }},
    {"String character", 20000000, &MemoryState::character,
     [](size_t n) -> void* { return allocCharMemory(n); }},
    {"record", 1000000, &MemoryState::record,
     [](size_t n) -> void* { return allocRecordMemory(n); }},
    {"extern \"C\" Integer", 100000, &MemoryState::ext_c_integer,
     [](size_t n) -> void* { return allocExtCIntegerMemory(n); }},
    {"extern \"FORTRAN 77\" Integer", 100000, &MemoryState::f2c_integer,
     [](size_t n) -> void* { return allocF2cIntegerMemory(n); }},
};

// Each pool fills exactly to its capacity; the next element ends the run with
// code 102 and the pool's message, leaving the counter where it was.
TEST_F(MemoryPoolTest, EveryPoolFillsToCapacityThenFailsWithItsMessage) {
    for (const PoolCase& pool : kPools) {
        SCOPED_TRACE(pool.messageName);
        // Gives back what this row took before the next one starts; the String row, for one, also
        // uses up characters that a later row counts on.
        MemoryStateGuard guard;
        // Subtracted from the capacity below, so the test does not assume that the pool starts out
        // empty.
        size_t used = currentMemoryState.*pool.counter;
        pool.allocate(pool.capacity - used);
        EXPECT_EQ(currentMemoryState.*pool.counter, pool.capacity);

        TerminateSimulationException e = expectTermination([&] { pool.allocate(1); });
        EXPECT_EQ(e.code, 102);
        EXPECT_EQ(e.message, exhaustionMessage(pool.messageName, 1, pool.capacity));
        EXPECT_EQ(currentMemoryState.*pool.counter, pool.capacity);
    }
}

// A count near the largest size_t would wrap the counter back into range;
// it must fail like any other oversized request.
TEST_F(MemoryPoolTest, CountThatWrapsTheCounterFails) {
    for (const PoolCase& pool : kPools) {
        SCOPED_TRACE(pool.messageName);
        MemoryStateGuard guard;
        pool.allocate(3);
        MemoryState before = getMemoryState();
        // With 3 elements in use, adding SIZE_MAX - 1 wraps around to 1, which is below every
        // capacity. A check on the sum alone would let the request through.
        size_t huge = SIZE_MAX - 1;
        TerminateSimulationException e = expectTermination([&] { pool.allocate(huge); });
        EXPECT_EQ(e.code, 102);
        EXPECT_EQ(e.message, exhaustionMessage(pool.messageName, huge, pool.capacity));
        EXPECT_EQ(currentMemoryState.*pool.counter, before.*pool.counter);
    }
}

TEST_F(MemoryPoolTest, AllocationsAreConsecutiveAndZeroCountTakesNothing) {
    double* a = allocRealMemory(4);
    // A count of zero returns the current position without moving it, so this pointer equals the
    // one from the next allocation.
    double* b = allocRealMemory(0);
    double* c = allocRealMemory(2);
    EXPECT_EQ(b, a + 4);
    EXPECT_EQ(c, a + 4);
    EXPECT_EQ(currentMemoryState.real, saved_.real + 6);
    // Takes back the two newest elements, so the next allocation starts where c did.
    releaseRealMemory(2);
    EXPECT_EQ(allocRealMemory(1), c);
}

TEST_F(MemoryPoolTest, StringSlotsOwnSeparateBuffersFromTheCharPool) {
    char** slots = allocStringMemory(2);
    EXPECT_EQ(currentMemoryState.string, saved_.string + 2);
    EXPECT_EQ(currentMemoryState.character, saved_.character + 6000);
    // Each slot comes with 3000 characters of its own, so two slots advance the character counter
    // by 6000 and their buffers start 3000 apart.
    EXPECT_EQ(slots[1] - slots[0], 3000);
    // The buffers are usable in full.
    std::memset(slots[0], 'x', 3000);
    // Filling the second buffer must not reach back into the first, whose last character is read
    // next.
    std::memset(slots[1], 'y', 3000);
    EXPECT_EQ(slots[0][2999], 'x');

    // Fewer than 3000 characters left: the next slot fails with the char
    // pool's message for 3000 characters.
    allocCharMemory(kCharPoolCapacity - currentMemoryState.character - 2999);
    TerminateSimulationException e = expectTermination([] { allocStringMemory(1); });
    EXPECT_EQ(e.code, 102);
    EXPECT_EQ(e.message, exhaustionMessage("String character", 3000, 20000000));
}

TEST_F(MemoryPoolTest, ZeroedAllocationsClearReusedStorage) {
    {
        // Dirties the storage and then releases it, so the zeroed allocations below get the same
        // elements again. Without this step they might find zeros that were there anyway.
        MemoryStateGuard guard;
        std::memset(allocRealMemory(8), 0xff, 8 * sizeof(double));
        std::memset(allocIntegerMemory(8), 0xff, 8 * sizeof(int64_t));
        std::memset(allocBooleanMemory(8), 0xff, 8);
        std::memset(allocTernaryMemory(8), 0x7f, 8);
    }
    double* r = allocZeroedRealMemory(8);
    int64_t* i = allocZeroedIntegerMemory(8);
    unsigned char* b = allocZeroedBooleanMemory(8);
    signed char* t = allocZeroedTernaryMemory(8);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(r[k], 0.0);
        EXPECT_EQ(i[k], 0);
        EXPECT_EQ(b[k], 0);
        EXPECT_EQ(t[k], 0);
    }
}

TEST_F(MemoryPoolTest, CharAllocationOrNullReportsExhaustionWithoutEndingTheRun) {
    size_t left = kCharPoolCapacity - currentMemoryState.character;
    MemoryState before = getMemoryState();
    EXPECT_EQ(allocCharMemoryOrNull(left + 1), nullptr);
    // Added to a counter that is not zero, SIZE_MAX would wrap to one less than before and look
    // like a fit.
    EXPECT_EQ(allocCharMemoryOrNull(SIZE_MAX), nullptr);
    // Both refusals must leave the counter alone; only then is the remaining space still the exact
    // fit requested next.
    EXPECT_EQ(currentMemoryState.character, before.character);
    EXPECT_NE(allocCharMemoryOrNull(left), nullptr);
    EXPECT_EQ(currentMemoryState.character, kCharPoolCapacity);
}

MemoryState touchThreePools() {
    allocRealMemory(10);
    allocSizeMemory(2);
    allocCharMemory(7);
    return getMemoryState();
}

// Compares the records byte by byte, so no counter has to be named here. This relies on
// MemoryState having no padding bytes.
bool sameCounters(const MemoryState& a, const MemoryState& b) {
    return std::memcmp(&a, &b, sizeof(MemoryState)) == 0;
}

// A guarded block leaves every counter as it found it, whether it ends
// normally, by a recoverable exception (pointer) or by a termination.
TEST_F(MemoryPoolTest, GuardRestoresCountersOnEveryExit) {
    MemoryState before = getMemoryState();
    {
        MemoryStateGuard guard;
        MemoryState inside = touchThreePools();
        // Proves that the counters did move; otherwise the restore check after the block would
        // hold even if the guard did nothing.
        EXPECT_FALSE(sameCounters(inside, before));
    }
    EXPECT_TRUE(sameCounters(getMemoryState(), before));

    try {
        MemoryStateGuard guard;
        touchThreePools();
        // Thrown as a pointer to the base type, the type the handler names. The guard is destroyed
        // while the stack unwinds, before the handler runs, and the handler then frees the object.
        throw static_cast<RecoverableSimulationException*>(
            new DivisionByZeroSimulationException(1, "a", 0, "b"));
    } catch (RecoverableSimulationException* e) {
        delete e;
    }
    EXPECT_TRUE(sameCounters(getMemoryState(), before));

    try {
        MemoryStateGuard guard;
        touchThreePools();
        // Ten elements are already taken, so a request for the full capacity cannot fit.
        allocRealMemory(kRealPoolCapacity);  // exhausts the pool: code 102
    } catch (const TerminateSimulationException& e) {
        EXPECT_EQ(e.code, 102);
    }
    EXPECT_TRUE(sameCounters(getMemoryState(), before));
}

TEST_F(MemoryPoolTest, NestedGuardsAndOlderStatesRestoreInOrder) {
    MemoryState outerStart = getMemoryState();
    // Lives until the end of the test, so it restores once more after the explicit restore below,
    // to the same counters.
    MemoryStateGuard outer;
    allocIntegerMemory(5);
    MemoryState afterFive = getMemoryState();
    {
        MemoryStateGuard inner;
        allocIntegerMemory(3);
        EXPECT_EQ(currentMemoryState.integer, afterFive.integer + 3);
    }
    // The inner guard gave back only its own 3 elements; the 5 taken before it remain.
    EXPECT_TRUE(sameCounters(getMemoryState(), afterFive));
    // Restoring an older copy frees more.
    restoreMemoryState(outerStart);
    EXPECT_TRUE(sameCounters(getMemoryState(), outerStart));
}

TEST_F(MemoryPoolTest, PrintMemoryStateListsTenCountersWithoutTheSizePool) {
    MemoryState zero{};
    // Starts from zero so that the printed numbers are exactly the counts requested below.
    restoreMemoryState(zero);
    allocRealMemory(1);
    allocIntegerMemory(2);
    allocStringMemory(1);  // also 3000 characters
    allocBooleanMemory(4);
    allocTernaryMemory(5);
    // This count must not show up anywhere in the output.
    allocSizeMemory(99);
    allocIndexMemory(6);
    allocRecordMemory(7);
    allocExtCIntegerMemory(8);
    allocF2cIntegerMemory(9);
    testing::internal::CaptureStdout();
    printMemoryState();
    std::string out = testing::internal::GetCapturedStdout();
    // The whole text is compared, including its order, which has the record line before the index
    // line. Distinct counts from 6 to 9 for the last four pools would reveal two swapped counters.
    EXPECT_EQ(out, "=== Current state ===\n"
                   "real index: 1\n"
                   "integer index: 2\n"
                   "string index: 1\n"
                   "boolean: 4\n"
                   "ternary: 5\n"
                   "char: 3000\n"
                   "record index: 7\n"
                   "index index: 6\n"
                   "ext_c_integer index: 8\n"
                   "f2c_integer index: 9\n");
}

}  // namespace
