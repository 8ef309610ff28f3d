// Internal helpers shared by the array operation sources; not for generated
// code. Each operation family is written once as a template over the element
// type and instantiated for Real (double) and Integer (int64_t) elements.
#ifndef GRIDSIM_KERNEL_C_RUNTIME_BASEARRAYDETAIL_H
#define GRIDSIM_KERNEL_C_RUNTIME_BASEARRAYDETAIL_H

#include <cstddef>
#include <cstdint>

#include "Kernel/c_runtime/BaseArray.h"
#include "Kernel/c_runtime/MemoryPool.h"

namespace basearray_detail {

template <typename T>
inline T* elements(const BaseArray* a) {
    return static_cast<T*>(a->data);
}

// Storage of n elements from the pool of the element type.
template <typename T>
T* allocElements(size_t n);
template <>
inline double* allocElements<double>(size_t n) {
    return allocRealMemory(n);
}
template <>
inline int64_t* allocElements<int64_t>(size_t n) {
    return allocIntegerMemory(n);
}

template <typename T>
void releaseElements(size_t n);
template <>
inline void releaseElements<double>(size_t n) {
    releaseRealMemory(n);
}
template <>
inline void releaseElements<int64_t>(size_t n) {
    releaseIntegerMemory(n);
}

// a gets ndims and a copy of the sizes, then storage for its elements.
template <typename T>
inline void allocArray(BaseArray* a, size_t ndims, const size_t* sizes) {
    setArrayShape(a, ndims, sizes);
    a->data = allocElements<T>(arrayElementCount(a));
}

// dst gets src's shape and fresh storage (contents not set).
template <typename T>
inline void allocLike(const BaseArray* src, BaseArray* dst) {
    allocArray<T>(dst, src->ndims, src->dim_size);
}

// Ends the run with code 101 and the formatted message.
[[noreturn]] void internalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace basearray_detail

#endif
