/*
 * Replaces the C allocation functions with ones that count a call and pass it on to glibc's
 * __libc_ functions; calling malloc there instead would recurse without end. The switch and the
 * total are atomics shared by the whole process, so while counting is on the allocations of other
 * threads count too. Calls to free are passed on uncounted.
 */
#include "tests/support/AllocationCounter.h"

#include <atomic>
#include <cstddef>

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

}  // namespace

void setAllocationCounting(bool on) {
    counting = on;
}
long countedAllocations() {
    return allocations.load();
}
void resetAllocationCount() {
    allocations = 0;
}

#if GRIDSIM_COUNTS_ALLOCATIONS
namespace {

void countOne() {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
}

}  // namespace

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) noexcept {
    countOne();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
    countOne();
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) noexcept {
    // Counts once per call, whether or not the block moves.
    countOne();
    return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) noexcept {
    countOne();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    countOne();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}
void* aligned_alloc(size_t alignment, size_t size) noexcept {
    countOne();
    return __libc_memalign(alignment, size);
}
void free(void* p) noexcept {
    __libc_free(p);
}
}
#endif
