/*
 * Hands out consecutive elements from static arrays by moving one counter per array, so an
 * allocation costs a bounds test and an addition. The typed allocators pass through one shared
 * template that tests the room, and a request that does not fit ends in an exception. Strings draw
 * on two pools at once, with pointer slots in one and their characters in another. Blocks have no
 * headers, so memory comes back only by lowering counters, which requires last-in, first-out order
 * within each pool.
 */
#include "Kernel/c_runtime/MemoryPool.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/SimulationExceptions.h"

// All zero means every pool is empty. The initialisers follow the field order of MemoryState.
MemoryState currentMemoryState = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

namespace {

// The storage of the pools: static, never given back.
double realPool[kRealPoolCapacity];
int64_t integerPool[kIntegerPoolCapacity];
// Slots filled by allocStringMemory point into charPool, so they stay usable only while the
// character counter covers their buffers.
char* stringPool[kStringPoolCapacity];
unsigned char booleanPool[kBooleanPoolCapacity];
signed char ternaryPool[kTernaryPoolCapacity];
size_t sizePool[kSizePoolCapacity];
size_t* indexPool[kIndexPoolCapacity];
char charPool[kCharPoolCapacity];
RecordUnit recordPool[kRecordPoolCapacity];
int32_t extCIntegerPool[kExtCIntegerPoolCapacity];
int32_t f2cIntegerPool[kF2cIntegerPoolCapacity];

// Kept out of line so that the formatting code does not grow each inlined bump. The text is copied
// into a std::string before the throw, since buffer ends with this call.
[[noreturn]] __attribute__((noinline, cold)) void poolExhausted(const char* poolName, size_t n,
                                                                size_t capacity) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer,
                  "Failed to allocate %s memory of size %zu from heap of fixed size %zu.\n",
                  poolName, n, capacity);
    throw TerminateSimulationException(std::string(buffer), EXIT_OUT_OF_MEMORY);
}

// True when n more elements fit behind counter c in a pool of the capacity;
// the first test catches a wrapped sum.
inline bool fits(size_t c, size_t n, size_t capacity) {
    // Unsigned addition wraps exactly when the sum is below n: with c = 5 and n = SIZE_MAX, e is 4
    // and the request is refused. A request that ends exactly at the capacity passes.
    size_t e = c + n;
    return !(e < n || e > capacity);
}

template <typename T>
inline T* bump(T* pool, size_t& counter, size_t n, size_t capacity, const char* poolName) {
    // Must precede the addition so that a refused request leaves the counter as it was. With
    // counter 10 and n = 4 the caller gets pool + 10 and the counter becomes 14; n = 0 moves
    // nothing.
    if (!fits(counter, n, capacity)) poolExhausted(poolName, n, capacity);
    T* result = pool + counter;
    counter += n;
    return result;
}

}  // namespace

double* allocRealMemory(size_t n) {
    return bump(realPool, currentMemoryState.real, n, kRealPoolCapacity, "Real");
}

int64_t* allocIntegerMemory(size_t n) {
    return bump(integerPool, currentMemoryState.integer, n, kIntegerPoolCapacity, "Integer");
}

char** allocStringMemory(size_t n) {
    char** slots = bump(stringPool, currentMemoryState.string, n, kStringPoolCapacity, "String");
    // Each slot costs 3000 characters as well as one pointer: n = 2 raises the string counter by 2
    // and the character counter by 6000. Filling all 5000 slots would take 15,000,000 of the
    // 20,000,000 characters.
    for (size_t i = 0; i < n; ++i) slots[i] = allocCharMemory(kStringSlotLength);
    return slots;
}

unsigned char* allocBooleanMemory(size_t n) {
    return bump(booleanPool, currentMemoryState.boolean, n, kBooleanPoolCapacity, "Boolean");
}

signed char* allocTernaryMemory(size_t n) {
    return bump(ternaryPool, currentMemoryState.ternary, n, kTernaryPoolCapacity, "Ternary");
}

size_t* allocSizeMemory(size_t n) {
    return bump(sizePool, currentMemoryState.size, n, kSizePoolCapacity, "size");
}

size_t** allocIndexMemory(size_t n) {
    return bump(indexPool, currentMemoryState.index, n, kIndexPoolCapacity, "index");
}

char* allocCharMemory(size_t n) {
    return bump(charPool, currentMemoryState.character, n, kCharPoolCapacity, "String character");
}

RecordUnit* allocRecordMemory(size_t n) {
    return bump(recordPool, currentMemoryState.record, n, kRecordPoolCapacity, "record");
}

int32_t* allocExtCIntegerMemory(size_t n) {
    return bump(extCIntegerPool, currentMemoryState.ext_c_integer, n, kExtCIntegerPoolCapacity,
                "extern \"C\" Integer");
}

int32_t* allocF2cIntegerMemory(size_t n) {
    return bump(f2cIntegerPool, currentMemoryState.f2c_integer, n, kF2cIntegerPoolCapacity,
                "extern \"FORTRAN 77\" Integer");
}

double* allocZeroedRealMemory(size_t n) {
    double* p = allocRealMemory(n);
    // Needed although static storage starts at zero, because elements reused after a release still
    // hold their old values.
    for (size_t i = 0; i < n; ++i) p[i] = 0.0;
    return p;
}

int64_t* allocZeroedIntegerMemory(size_t n) {
    int64_t* p = allocIntegerMemory(n);
    for (size_t i = 0; i < n; ++i) p[i] = 0;
    return p;
}

unsigned char* allocZeroedBooleanMemory(size_t n) {
    unsigned char* p = allocBooleanMemory(n);
    if (n > 0) std::memset(p, 0, n);
    return p;
}

signed char* allocZeroedTernaryMemory(size_t n) {
    signed char* p = allocTernaryMemory(n);
    if (n > 0) std::memset(p, 0, n);
    return p;
}

char* allocCharMemoryOrNull(size_t n) {
    // Testing first turns exhaustion into null; the same test inside allocCharMemory then cannot
    // fail, as the counter has not moved in between.
    if (!fits(currentMemoryState.character, n, kCharPoolCapacity)) return nullptr;
    return allocCharMemory(n);
}

void releaseRealMemory(size_t n) {
    // n must not exceed the elements in use. With 3 in use, releasing 5 wraps the unsigned
    // counter, and fits then refuses every request until the counter is restored.
    currentMemoryState.real -= n;
}
void releaseIntegerMemory(size_t n) {
    currentMemoryState.integer -= n;
}
void releaseStringMemory(size_t n) {
    // After an allocStringMemory(2), this lowers only the slot count; the 6000 characters stay
    // taken until releaseCharMemory or a restored state frees them.
    currentMemoryState.string -= n;
}
void releaseBooleanMemory(size_t n) {
    currentMemoryState.boolean -= n;
}
void releaseTernaryMemory(size_t n) {
    currentMemoryState.ternary -= n;
}
void releaseSizeMemory(size_t n) {
    currentMemoryState.size -= n;
}
void releaseIndexMemory(size_t n) {
    currentMemoryState.index -= n;
}
void releaseCharMemory(size_t n) {
    currentMemoryState.character -= n;
}
void releaseRecordMemory(size_t n) {
    currentMemoryState.record -= n;
}
void releaseExtCIntegerMemory(size_t n) {
    currentMemoryState.ext_c_integer -= n;
}
void releaseF2cIntegerMemory(size_t n) {
    currentMemoryState.f2c_integer -= n;
}

void printMemoryState() {
    // A reference is enough here, as nothing below allocates. The figures are elements in use at
    // this moment, not bytes and not a peak.
    const MemoryState& s = currentMemoryState;
    std::printf("=== Current state ===\n");
    std::printf("real index: %zu\n", s.real);
    std::printf("integer index: %zu\n", s.integer);
    std::printf("string index: %zu\n", s.string);
    std::printf("boolean: %zu\n", s.boolean);
    std::printf("ternary: %zu\n", s.ternary);
    std::printf("char: %zu\n", s.character);
    std::printf("record index: %zu\n", s.record);
    std::printf("index index: %zu\n", s.index);
    std::printf("ext_c_integer index: %zu\n", s.ext_c_integer);
    std::printf("f2c_integer index: %zu\n", s.f2c_integer);
}
