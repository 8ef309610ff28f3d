// Fixed-size memory pools for temporaries of generated code and of the
// runtime's array and string services.
//
// Eleven bump allocators over static storage, one per element type. The
// whole allocation state is eleven counters (MemoryState); saving them before
// a block and restoring them afterwards frees everything the block took, in
// constant time. Exhausting a pool throws TerminateSimulationException with
// code 102. The pools are process-wide and take no lock: only the thread that
// runs the simulation uses them.
#ifndef GRIDSIM_KERNEL_C_RUNTIME_MEMORYPOOL_H
#define GRIDSIM_KERNEL_C_RUNTIME_MEMORYPOOL_H

#include <cstddef>
#include <cstdint>

// Number of elements in use per pool, counted from the start of the pool, in
// the fixed pool order.
struct MemoryState {
    size_t real;
    size_t integer;
    size_t string;
    size_t boolean;
    size_t ternary;
    size_t size;
    size_t index;
    size_t character;
    size_t record;
    size_t ext_c_integer;
    size_t f2c_integer;
};

// Capacities in elements.
constexpr size_t kRealPoolCapacity = 10000000;
constexpr size_t kIntegerPoolCapacity = 1000000;
constexpr size_t kStringPoolCapacity = 5000;
constexpr size_t kBooleanPoolCapacity = 1000000;
constexpr size_t kTernaryPoolCapacity = 100000;
constexpr size_t kSizePoolCapacity = 1000000;
constexpr size_t kIndexPoolCapacity = 1000000;
constexpr size_t kCharPoolCapacity = 20000000;
constexpr size_t kRecordPoolCapacity = 1000000;
constexpr size_t kExtCIntegerPoolCapacity = 100000;
constexpr size_t kF2cIntegerPoolCapacity = 100000;

// Characters behind every slot that allocStringMemory hands out.
constexpr size_t kStringSlotLength = 3000;

// One 8-byte unit of the record pool.
typedef uint64_t RecordUnit;

// The live counters. Use getMemoryState/restoreMemoryState or a
// MemoryStateGuard rather than writing them directly.
extern MemoryState currentMemoryState;

// Allocation: n consecutive elements, not initialised. A request that would
// pass the capacity (or wrap the counter) throws TerminateSimulationException
// code 102 and leaves the counter unchanged.
double* allocRealMemory(size_t n);
int64_t* allocIntegerMemory(size_t n);
char** allocStringMemory(size_t n);  // each slot points to its own 3000-char buffer
unsigned char* allocBooleanMemory(size_t n);
signed char* allocTernaryMemory(size_t n);
size_t* allocSizeMemory(size_t n);
size_t** allocIndexMemory(size_t n);
char* allocCharMemory(size_t n);
RecordUnit* allocRecordMemory(size_t n);
int32_t* allocExtCIntegerMemory(size_t n);
int32_t* allocF2cIntegerMemory(size_t n);

// Zero-filled allocation (0.0, 0, false, unknown).
double* allocZeroedRealMemory(size_t n);
int64_t* allocZeroedIntegerMemory(size_t n);
unsigned char* allocZeroedBooleanMemory(size_t n);
signed char* allocZeroedTernaryMemory(size_t n);

// As allocCharMemory, but null (and no change) when the pool cannot give n
// characters.
char* allocCharMemoryOrNull(size_t n);

// Release: lower the counter by n without any check. The caller gives back
// exactly the last n elements it took from that pool. releaseStringMemory
// does not give back the slots' character buffers.
void releaseRealMemory(size_t n);
void releaseIntegerMemory(size_t n);
void releaseStringMemory(size_t n);
void releaseBooleanMemory(size_t n);
void releaseTernaryMemory(size_t n);
void releaseSizeMemory(size_t n);
void releaseIndexMemory(size_t n);
void releaseCharMemory(size_t n);
void releaseRecordMemory(size_t n);
void releaseExtCIntegerMemory(size_t n);
void releaseF2cIntegerMemory(size_t n);

inline MemoryState getMemoryState() {
    return currentMemoryState;
}

// Sets the counters from a saved copy, freeing everything allocated since the
// copy was taken (restoring an older copy frees more).
inline void restoreMemoryState(const MemoryState& state) {
    currentMemoryState = state;
}

// Writes the counters (all but the size pool's) to standard output.
void printMemoryState();

// Scope guard: saves the counters on construction and writes them back on
// destruction, on normal exit and while an exception passes.
class MemoryStateGuard {
public:
    MemoryStateGuard() : saved_(currentMemoryState) {}
    ~MemoryStateGuard() { currentMemoryState = saved_; }
    MemoryStateGuard(const MemoryStateGuard&) = delete;
    MemoryStateGuard& operator=(const MemoryStateGuard&) = delete;

private:
    MemoryState saved_;
};

#endif
