// Array records: shape, allocation, element access, subscript checks, index
// specifications, copying and filling.
#include "Kernel/c_runtime/BaseArray.h"
#include "Kernel/c_runtime/ExitCodes.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "Kernel/c_runtime/BaseArrayDetail.h"
#include "Kernel/c_runtime/CheckedMath.h"
#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/SimulationExceptions.h"

using namespace basearray_detail;

namespace basearray_detail {

// Formats a printf-style message and ends the run through the exception with EXIT_INTERNAL_ERROR.
// vsnprintf cuts the text at 4095 characters plus terminator, and the std::string copy keeps the
// message alive once the stack buffer is gone.
void internalError(const char* format, ...) {
    char buffer[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    throw TerminateSimulationException(std::string(buffer), EXIT_INTERNAL_ERROR);
}

}  // namespace basearray_detail

// ---------------------------------------------------------------------------
// Counting and shape
// ---------------------------------------------------------------------------

size_t arrayElementCount(const BaseArray* a) {
    // The empty product would be 1, so a record with ndims 0 would pass for a one-element array.
    // Ending the run here also covers the many operations below that take their loop bound from
    // this count. shapeElementCount is the form that accepts ndims 0.
    if (a->ndims == 0)
        throw TerminateSimulationException(
            "Internal error: Requesting number of entries in base array with no dimensions.\n",
            EXIT_INTERNAL_ERROR);
    size_t n = 1;
    // One size of 0 makes the whole count 0, which callers treat as a valid empty array: {2,3,4}
    // gives 24, {2,0,4} gives 0.
    for (size_t d = 0; d < a->ndims; ++d) n *= a->dim_size[d];
    return n;
}

size_t realArrayElementCount(const BaseArray* a) {
    return arrayElementCount(a);
}

// Needed where no dimensions means a single element, as in allocIndexedResult when scalar
// subscripts remove all dimensions. arrayElementCount would end the run there.
size_t shapeElementCount(const BaseArray* a) {
    size_t n = 1;
    for (size_t d = 0; d < a->ndims; ++d) n *= a->dim_size[d];
    return n;
}

size_t arrayDimSize(const BaseArray* a, size_t i) {
    // i counts from 1, unlike the element subscripts of this code, and is not checked; i = 0 would
    // wrap around in size_t.
    return a->dim_size[i - 1];
}

size_t arrayNdims(const BaseArray* a) {
    return a->ndims;
}

// Looks only at the size pointer, not at ndims, so a record must have dim_size nulled before its
// shape is set for this test to mean anything.
bool arrayHasShape(const BaseArray* a) {
    return a->dim_size != nullptr;
}

bool sameArrayShape(const BaseArray* a, const BaseArray* b) {
    // The rank is compared first because the loop below indexes both size vectors up to a->ndims.
    // Mismatches return false rather than ending the run, so the caller decides what follows.
    if (a->ndims != b->ndims) {
        std::fprintf(stderr, "a->ndims != b->ndims, %zu != %zu\n", a->ndims, b->ndims);
        return false;
    }
    for (size_t d = 0; d < a->ndims; ++d) {
        if (a->dim_size[d] != b->dim_size[d]) {
            std::fprintf(stderr, "a->dim_size[%zu] != b->dim_size[%zu], %zu != %zu\n", d, d,
                         a->dim_size[d], b->dim_size[d]);
            return false;
        }
    }
    return true;
}

// An array with no dimensions also gives true, since the loop finds no size that differs from 1.
bool allDimsOne(const BaseArray* a) {
    for (size_t d = 0; d < a->ndims; ++d)
        if (a->dim_size[d] != 1) return false;
    return true;
}

size_t* copySizeVector(size_t n, const size_t* sizes) {
    size_t* copy = allocSizeMemory(n);
    for (size_t d = 0; d < n; ++d) copy[d] = sizes[d];
    return copy;
}

void setArrayShape(BaseArray* a, size_t ndims, const size_t* sizes) {
    // The copy is made before either field changes, so sizes may point at a's own dim_size. The
    // old size vector is not released here; it stays in the pool until the pool state is restored.
    a->dim_size = copySizeVector(ndims, sizes);
    a->ndims = ndims;
}

void setVectorShape(BaseArray* a, void* data, size_t n) {
    // The address of the parameter n can be passed because setArrayShape copies the value; storing
    // the pointer itself would leave dim_size dangling after the return.
    setArrayShape(a, 1, &n);
    a->data = data;
}

void setMatrixShape(BaseArray* a, void* data, size_t rows, size_t columns) {
    const size_t sizes[2] = {rows, columns};
    setArrayShape(a, 2, sizes);
    a->data = data;
}

void cloneArrayShape(const BaseArray* src, BaseArray* dst) {
    setArrayShape(dst, src->ndims, src->dim_size);
}
void cloneRealArrayShape(const BaseArray* src, BaseArray* dst) {
    cloneArrayShape(src, dst);
}
void cloneIntegerArrayShape(const BaseArray* src, BaseArray* dst) {
    cloneArrayShape(src, dst);
}

// Sizes {2,3,4} become {4,3,2}. Only the shape is set: dst->data is left alone and no elements are
// reordered. The new vector is filled before dst changes, so src and dst may be the same record.
void reverseArrayShape(const BaseArray* src, BaseArray* dst) {
    size_t n = src->ndims;
    size_t* sizes = allocSizeMemory(n);
    for (size_t d = 0; d < n; ++d) sizes[d] = src->dim_size[n - 1 - d];
    dst->ndims = n;
    dst->dim_size = sizes;
}
void reverseIntegerArrayShape(const BaseArray* src, BaseArray* dst) {
    reverseArrayShape(src, dst);
}

// Trailing sizes of 1 change neither the element count nor any row-major offset, which is why dst
// can share src's data: {2,3} with k = 2 becomes {2,3,1,1}, still 6 elements in the same order.
// Writes through dst therefore show up in src.
void promoteArrayShape(const BaseArray* src, size_t k, BaseArray* dst) {
    size_t n = src->ndims;
    size_t* sizes = allocSizeMemory(n + k);
    for (size_t d = 0; d < n; ++d) sizes[d] = src->dim_size[d];
    for (size_t d = n; d < n + k; ++d) sizes[d] = 1;
    dst->ndims = n + k;
    dst->dim_size = sizes;
    dst->data = src->data;
}

void flattenArray(const BaseArray* src, BaseArray* dst) {
    size_t n = arrayElementCount(src);
    setVectorShape(dst, src->data, n);
}
void flattenIntegerArray(const BaseArray* src, BaseArray* dst) {
    flattenArray(src, dst);
}

// Scalar subscripts add nothing, so 'S','A','W' gives 2. Two passes over the spec are needed
// because indexSpecResultShape must know this count before it allocates the size vector.
size_t indexSpecResultDims(const IndexSpec* spec) {
    size_t n = 0;
    for (size_t d = 0; d < spec->ndims; ++d)
        if (spec->index_type[d] == 'A' || spec->index_type[d] == 'W') ++n;
    return n;
}

// For an array of sizes {4,5,6} and a spec of 'S', 'A' with 2 indices, and 'W', the result is
// {2,6}. r moves only on kept dimensions while d walks the spec, so r ends equal to n.
// result->data is not set.
void indexSpecResultShape(BaseArray* result, const IndexSpec* spec, const size_t* arraySizes) {
    size_t n = indexSpecResultDims(spec);
    size_t* sizes = allocSizeMemory(n);
    size_t r = 0;
    for (size_t d = 0; d < spec->ndims; ++d) {
        if (spec->index_type[d] == 'A')
            sizes[r++] = spec->dim_size[d];
        else if (spec->index_type[d] == 'W')
            sizes[r++] = arraySizes[d];
    }
    result->ndims = n;
    result->dim_size = sizes;
}

// Only the three fields of each record are exchanged and no element moves. Pointers taken earlier
// into the data stay usable but then belong to the other record.
void swapArrays(BaseArray* a, BaseArray* b) {
    BaseArray t = *a;
    *a = *b;
    *b = t;
}

size_t* arrayAsSizeVector(const BaseArray* a) {
    size_t n = arrayElementCount(a);
    size_t* v = allocSizeMemory(n);
    const int64_t* e = integerArrayData(a);
    // The cast does not check the sign: a negative element would turn into a huge size, so the
    // elements must be nonnegative.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<size_t>(e[i]);
    return v;
}

void integerSizeArray(const BaseArray* a, BaseArray* dst) {
    // The allocation replaces dst's shape before a's sizes are read, so dst must be a different
    // record from a.
    allocIntegerVector(dst, a->ndims);
    for (size_t d = 0; d < a->ndims; ++d)
        integerArrayData(dst)[d] = static_cast<int64_t>(a->dim_size[d]);
}

// ---------------------------------------------------------------------------
// Allocation and creation
// ---------------------------------------------------------------------------

void allocRealArray(BaseArray* a, size_t ndims, const size_t* sizes) {
    allocArray<double>(a, ndims, sizes);
}
void allocIntegerArray(BaseArray* a, size_t ndims, const size_t* sizes) {
    allocArray<int64_t>(a, ndims, sizes);
}
void allocRealVector(BaseArray* a, size_t n) {
    allocArray<double>(a, 1, &n);
}
void allocIntegerVector(BaseArray* a, size_t n) {
    allocArray<int64_t>(a, 1, &n);
}
void allocRealMatrix(BaseArray* a, size_t rows, size_t columns) {
    const size_t sizes[2] = {rows, columns};
    allocArray<double>(a, 2, sizes);
}
void allocIntegerMatrix(BaseArray* a, size_t rows, size_t columns) {
    const size_t sizes[2] = {rows, columns};
    allocArray<int64_t>(a, 2, sizes);
}
// The shape must already be set: the count comes from it, and a record without dimensions ends the
// run. Any earlier data pointer is overwritten.
void allocRealArrayData(BaseArray* a) {
    a->data = allocRealMemory(arrayElementCount(a));
}
void allocIntegerArrayData(BaseArray* a) {
    a->data = allocIntegerMemory(arrayElementCount(a));
}
void freeRealArrayData(BaseArray* a) {
    // The amount given back is recomputed from the current shape, so the shape must not have
    // changed since the storage was allocated. a->data keeps its old value and must not be used
    // afterwards.
    releaseRealMemory(arrayElementCount(a));
}
void freeIntegerArrayData(BaseArray* a) {
    releaseIntegerMemory(arrayElementCount(a));
}

void wrapRealArray(BaseArray* a, size_t ndims, const size_t* sizes, double* data) {
    a->ndims = ndims;
    // The record borrows the caller's size vector, so that vector must live as long as the record
    // is used. The const_cast only fits the field type; setArrayShape replaces the pointer instead
    // of writing through it.
    a->dim_size = const_cast<size_t*>(sizes);
    a->data = data;
}
void wrapIntegerArray(BaseArray* a, size_t ndims, const size_t* sizes, int64_t* data) {
    a->ndims = ndims;
    a->dim_size = const_cast<size_t*>(sizes);
    a->data = data;
}

namespace {

template <typename T>
void createArray(BaseArray* a, size_t ndims, const size_t* sizes, const T* values) {
    allocArray<T>(a, ndims, sizes);
    size_t n = arrayElementCount(a);
    // The guard keeps memcpy from being called for an empty array, where values may be null;
    // memcpy requires valid pointers even for zero bytes.
    if (n > 0) std::memcpy(a->data, values, n * sizeof(T));
}

}  // namespace

void createRealArray(BaseArray* a, size_t ndims, const size_t* sizes, const double* values) {
    createArray(a, ndims, sizes, values);
}
void createIntegerArray(BaseArray* a, size_t ndims, const size_t* sizes, const int64_t* values) {
    createArray(a, ndims, sizes, values);
}
// Needs its own loop instead of createArray because each element is converted: 2.9 is stored as 2
// and -2.9 as -2.
void createIntegerArrayFromReal(BaseArray* a, size_t ndims, const size_t* sizes,
                                const double* values) {
    allocArray<int64_t>(a, ndims, sizes);
    size_t n = arrayElementCount(a);
    for (size_t i = 0; i < n; ++i) integerArrayData(a)[i] = truncateToInteger(values[i]);
}
// Only the sizes are copied. The elements stay where the caller put them, so data must hold the
// product of the sizes and outlive the record, and writes through either name reach the same
// storage.
void createRealArrayOnData(BaseArray* a, size_t ndims, const size_t* sizes, double* data) {
    setArrayShape(a, ndims, sizes);
    a->data = data;
}

void realScalarArray(BaseArray* a, double value) {
    allocRealVector(a, 1);
    realArrayData(a)[0] = value;
}
void integerScalarArray(BaseArray* a, double value) {
    allocIntegerVector(a, 1);
    integerArrayData(a)[0] = truncateToInteger(value);
}
// Reads the first element whatever the shape, so it fits any array with at least one element; an
// empty array has nothing to read here.
double realArrayScalar(const BaseArray* a) {
    return realArrayData(a)[0];
}
int64_t integerArrayScalar(const BaseArray* a) {
    return integerArrayData(a)[0];
}

// ---------------------------------------------------------------------------
// Element access
// ---------------------------------------------------------------------------

size_t rowMajorOffset(size_t ndims, const size_t* sizes, const size_t* subscripts) {
    size_t offset = 0;
    // Horner's scheme: each step scales the offset so far by the size of the next dimension. With
    // sizes {2,3,4} and subscripts {1,2,3} the offset runs 1, 1*3+2 = 5, 5*4+3 = 23, the last of
    // 24 elements. The first size only ever multiplies 0, so it has no effect on the result.
    // Nothing is range checked.
    for (size_t d = 0; d < ndims; ++d) offset = offset * sizes[d] + subscripts[d];
    return offset;
}

// The same walk for 1-based subscripts: {2,3,4} in an array of sizes {2,3,4} gives offset 23.
// Passing 0-based subscripts here would shift the position in each dimension.
size_t rowMajorOffset1(size_t ndims, const size_t* sizes, const size_t* subscripts) {
    size_t offset = 0;
    for (size_t d = 0; d < ndims; ++d) offset = offset * sizes[d] + (subscripts[d] - 1);
    return offset;
}

double* realArrayElementPtr(const BaseArray* a, const size_t* subscripts) {
    return realArrayData(a) + rowMajorOffset(a->ndims, a->dim_size, subscripts);
}
int64_t* integerArrayElementPtr(const BaseArray* a, const size_t* subscripts) {
    return integerArrayData(a) + rowMajorOffset(a->ndims, a->dim_size, subscripts);
}
double* realDataElementPtr(double* data, size_t ndims, const size_t* sizes,
                           const size_t* subscripts) {
    return data + rowMajorOffset(ndims, sizes, subscripts);
}
int64_t* integerDataElementPtr(int64_t* data, size_t ndims, const size_t* sizes,
                               const size_t* subscripts) {
    return data + rowMajorOffset(ndims, sizes, subscripts);
}
double* rowMajorDataPtr(double* data, size_t ndims, const size_t* sizes, const size_t* indices) {
    return data + rowMajorOffset1(ndims, sizes, indices);
}
int64_t* integerRowMajorDataPtr(int64_t* data, size_t ndims, const size_t* sizes,
                                const size_t* indices) {
    return data + rowMajorOffset1(ndims, sizes, indices);
}

namespace {

// Position in dimension d that counter c selects through the index spec.
inline size_t specPosition(const IndexSpec* spec, size_t d, size_t c) {
    // Index vectors hold 1-based positions, so 1 is subtracted. Without a vector the counter
    // already is the 0-based position, which is how a whole dimension is walked. The choice
    // depends on the vector pointer and not on the type letter.
    return spec->index[d] != nullptr ? spec->index[d][c] - 1 : c;
}

}  // namespace

// With array sizes {4,5}, a scalar index 3 in the first dimension and a colon in the second,
// counters {0,2} give (3-1)*5 + 2 = 12. arraySizes needs spec->ndims entries.
size_t indexSpecOffset(const size_t* counters, const IndexSpec* spec, const size_t* arraySizes) {
    size_t offset = 0;
    for (size_t d = 0; d < spec->ndims; ++d)
        offset = offset * arraySizes[d] + specPosition(spec, d, counters[d]);
    return offset;
}

size_t indexSpecOffsetBySpec(const size_t* counters, const IndexSpec* spec) {
    // Correct only for storage laid out with the spec's own counts. With counts {2,3}, no index
    // vectors and counters {1,2}, the offset is 1*3 + 2 = 5.
    return indexSpecOffset(counters, spec, spec->dim_size);
}

// Uses counter 0 throughout, so a scalar entry gives its index, an index vector its first index,
// and a colon position 0. An index vector must therefore not be empty, and spec->ndims must match
// a->ndims.
double realArrayGetIndexed(const BaseArray* a, const IndexSpec* spec) {
    size_t offset = 0;
    for (size_t d = 0; d < spec->ndims; ++d)
        offset = offset * a->dim_size[d] + specPosition(spec, d, 0);
    return realArrayData(a)[offset];
}

int64_t integerArrayGetIndexed(const BaseArray* a, const IndexSpec* spec) {
    size_t offset = 0;
    for (size_t d = 0; d < spec->ndims; ++d)
        offset = offset * a->dim_size[d] + specPosition(spec, d, 0);
    return integerArrayData(a)[offset];
}

// ---------------------------------------------------------------------------
// Subscript checks
// ---------------------------------------------------------------------------

namespace {

// Kept out of line and marked cold so that the 4096-byte buffer and the formatting stay out of the
// inlined checks. noreturn tells the compiler that control never comes back, and the format
// attribute has it check the arguments against the format.
[[noreturn]] __attribute__((format(printf, 1, 2), cold, noinline)) void subscriptError(
    const char* format, ...) {
    char buffer[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    throw TerminateSimulationException(std::string(buffer), EXIT_SUBSCRIPT_OUT_OF_RANGE);
}

// A 0-based subscript of 2^31 or more is how a 1-based subscript of 0 or less
// arrives; it is shown as the signed 1-based value.
constexpr size_t kNonPositiveThreshold = 2147483647u;

// label is "Subscript" or "First subscript" ... "Fourth subscript".
inline void checkOne(const char* label, size_t size, size_t i, const char* name,
                     const char* expression) {
    // One unsigned comparison covers both ends of the range, because a 1-based subscript of 0 or
    // less has wrapped to a huge value. For a dimension of size 0 no subscript passes.
    if (i < size) return;
    // Only selects the wording, since the subscript is already known to be bad. With a 64-bit
    // size_t, a source subscript of -3 arrives as 2^64 - 4; adding 1 and casting to signed shows
    // -3. Subscript 7 on size 5 arrives as 6 and takes the other message, shown as 7.
    if (i > kNonPositiveThreshold)
        subscriptError("%s: %s out of range (non-positive): %lld when evaluating: %s\n", name,
                       label, static_cast<long long>(i + 1), expression);
    subscriptError(
        "%s: %s out of range for array dimension with size %zu: %zu when evaluating: %s\n", name,
        label, size, i + 1, expression);
}

const char* const kOrdinalLabels[4] = {"First subscript", "Second subscript", "Third subscript",
                                       "Fourth subscript"};

}  // namespace

void checkSubscript1(size_t size, size_t i, const char* name, const char* expression) {
    checkOne("Subscript", size, i, name, expression);
}

// The checks run from left to right and the first failure throws, so when both subscripts are bad
// only the first is reported.
void checkSubscripts2(const size_t* sizes, size_t i, size_t j, const char* name,
                      const char* expression) {
    checkOne(kOrdinalLabels[0], sizes[0], i, name, expression);
    checkOne(kOrdinalLabels[1], sizes[1], j, name, expression);
}

void checkSubscripts3(const size_t* sizes, size_t i, size_t j, size_t k, const char* name,
                      const char* expression) {
    checkOne(kOrdinalLabels[0], sizes[0], i, name, expression);
    checkOne(kOrdinalLabels[1], sizes[1], j, name, expression);
    checkOne(kOrdinalLabels[2], sizes[2], k, name, expression);
}

void checkSubscripts4(const size_t* sizes, size_t i, size_t j, size_t k, size_t l, const char* name,
                      const char* expression) {
    checkOne(kOrdinalLabels[0], sizes[0], i, name, expression);
    checkOne(kOrdinalLabels[1], sizes[1], j, name, expression);
    checkOne(kOrdinalLabels[2], sizes[2], k, name, expression);
    checkOne(kOrdinalLabels[3], sizes[3], l, name, expression);
}

// Uses the first size only, so the array must have at least one dimension; the rank itself is not
// compared. The forms for 3 and 4 subscripts rely on the rank in the same way.
void checkArraySubscripts1(const BaseArray* a, size_t i, const char* name, const char* expression) {
    checkSubscript1(a->dim_size[0], i, name, expression);
}
void checkArraySubscripts3(const BaseArray* a, size_t i, size_t j, size_t k, const char* name,
                           const char* expression) {
    checkSubscripts3(a->dim_size, i, j, k, name, expression);
}
void checkArraySubscripts4(const BaseArray* a, size_t i, size_t j, size_t k, size_t l,
                           const char* name, const char* expression) {
    checkSubscripts4(a->dim_size, i, j, k, l, name, expression);
}

// Handles any rank, so the message gives the dimension number d, counted from 0, instead of an
// ordinal word: a bad second subscript is reported as number 1. The subscript value is still shown
// 1-based.
void checkArraySubscriptsN(const BaseArray* a, const size_t* subscripts, const char* name,
                           const char* expression) {
    for (size_t d = 0; d < a->ndims; ++d) {
        size_t i = subscripts[d];
        size_t size = a->dim_size[d];
        if (i < size) continue;
        if (i > kNonPositiveThreshold)
            subscriptError(
                "%s: Subscript number %zu out of range (non-positive): %lld when evaluating: %s\n",
                name, d, static_cast<long long>(i + 1), expression);
        subscriptError(
            "%s: Subscript number %zu out of range for array dimension with size %zu: %zu when "
            "evaluating: %s\n",
            name, d, size, i + 1, expression);
    }
}

void checkEnumerationValue(int64_t value, int64_t count, const char* functionName,
                           const char* typeName) {
    // Enumeration values start at 1, so 0 is refused, and a count of 0 refuses all values.
    if (value >= 1 && value <= count) return;
    subscriptError("External function %s returned value out of range for enumeration %s: %d\n",
                   functionName, typeName, static_cast<int>(value));
}

// ---------------------------------------------------------------------------
// Index specifications
// ---------------------------------------------------------------------------

bool checkIndexSpec(const IndexSpec* spec, const BaseArray* a) {
    bool ok = true;
    if (spec->ndims != a->ndims) {
        std::fprintf(stderr, "index spec dimensions and array dimensions do not agree %zu != %zu\n",
                     spec->ndims, a->ndims);
        ok = false;
    }
    // ok is part of the loop condition for two reasons: a rank mismatch skips the loop, so
    // a->dim_size is not read past its end, and the first bad dimension stops the check, giving
    // one message per call.
    for (size_t d = 0; ok && d < spec->ndims; ++d) {
        const size_t* v = spec->index[d];
        if (v == nullptr) continue;
        size_t size = a->dim_size[d];
        if (spec->index_type[d] == 'S') {
            if (v[0] == 0 || v[0] > size) {
                std::fprintf(stderr,
                             "scalar s->index[%zu][0] == %zu incorrect, a->dim_size[%zu] == %zu\n",
                             d, v[0], d, size);
                ok = false;
            }
        } else if (spec->index_type[d] == 'A') {
            // An index vector with count 0 passes, as it selects nothing. Zero is tested
            // separately because the indices are 1-based and unsigned, so it is the only value
            // below the range.
            for (size_t k = 0; k < spec->dim_size[d]; ++k) {
                if (v[k] == 0 || v[k] > size) {
                    std::fprintf(
                        stderr,
                        "array s->index[%zu][%zu] == %zu incorrect, a->dim_size[%zu] == %zu\n", d,
                        k, v[k], d, size);
                    ok = false;
                    break;
                }
            }
        }
    }
    if (!ok) std::fflush(stderr);
    return ok;
}

bool checkIndexSpecVectors(const IndexSpec* spec) {
    // The null test on spec comes first because the other tests read through it.
    if (spec == nullptr || spec->dim_size == nullptr || spec->index_type == nullptr ||
        spec->index == nullptr)
        return false;
    for (size_t d = 0; d < spec->ndims; ++d) {
        if (spec->index[d] == nullptr && spec->dim_size[d] != 1) {
            std::fprintf(stderr, "index[%zu] == 0, size == %zu\n", d, spec->dim_size[d]);
            return false;
        }
    }
    return true;
}

void createIndexSpec(IndexSpec* spec, size_t ndims, const size_t* counts, size_t* const* vectors,
                     const char* types) {
    spec->ndims = ndims;
    spec->dim_size = copySizeVector(ndims, counts);
    spec->index = allocIndexMemory(ndims);
    // The vector pointers are stored, not the indices they point to, so the index vectors must
    // live as long as the spec. With vectors null each entry starts as null, ready for
    // allocIndexSpecVectors.
    for (size_t d = 0; d < ndims; ++d) spec->index[d] = vectors != nullptr ? vectors[d] : nullptr;
    // One extra char holds the terminator, so the letters can also be read as a C string. types
    // must supply ndims letters.
    spec->index_type = allocCharMemory(ndims + 1);
    for (size_t d = 0; d < ndims; ++d) spec->index_type[d] = types[d];
    spec->index_type[ndims] = '\0';
}

// Only reserves room for the indices; they must be written before the spec is used to index. A
// count of 0 leaves a null vector, which indexSpecBounds recognises for 'A' entries before the
// pointer matters.
void allocIndexSpecVectors(IndexSpec* spec) {
    for (size_t d = 0; d < spec->ndims; ++d)
        spec->index[d] = spec->dim_size[d] > 0 ? allocSizeMemory(spec->dim_size[d]) : nullptr;
}

void indexSpecBounds(const IndexSpec* spec, const size_t* arraySizes, size_t* bounds) {
    for (size_t d = 0; d < spec->ndims; ++d) {
        // This test must come first. A null vector would otherwise fall through to the array's
        // size and select the whole dimension, and a non-null one would be raised to a bound of 1.
        if (spec->index_type[d] == 'A' && spec->dim_size[d] == 0)
            bounds[d] = 0;  // an empty index vector selects nothing
        else if (spec->index_type[d] == 'S')
            bounds[d] = 1;  // one index, whatever count the caller stored
        else if (spec->index[d] != nullptr)
            bounds[d] = spec->dim_size[d] > 0 ? spec->dim_size[d] : 1;
        else
            bounds[d] = arraySizes[d];
    }
}

// With bounds {2,3}, counters {0,2} overflow in the last place, reset it and carry to {1,0},
// returning false. From {1,2} both places wrap and the result is true, with the counters back at
// {0,0}. A bound of 0 behaves like 1 here, so callers must rule out empty dimensions beforehand.
bool nextIndexCombination(size_t ndims, size_t* counters, const size_t* bounds) {
    // d is unsigned, so it is tested before being decremented; a condition of d >= 0 would never
    // end the loop.
    for (size_t d = ndims; d-- > 0;) {
        if (++counters[d] < bounds[d]) return false;
        counters[d] = 0;
    }
    return true;
}

// An index vector {1,3}, a scalar 2 and a colon print as [{1,3}, 2, :]. The index vectors of 'A'
// and 'S' entries are read without a null test, except that an 'A' entry of count 0 reads none.
void printIndexSpec(const IndexSpec* spec) {
    std::printf("[");
    for (size_t d = 0; d < spec->ndims; ++d) {
        if (d > 0) std::printf(", ");
        switch (spec->index_type[d]) {
            case 'A':
                std::printf("{");
                for (size_t k = 0; k < spec->dim_size[d]; ++k)
                    std::printf(k == 0 ? "%zu" : ",%zu", spec->index[d][k]);
                std::printf("}");
                break;
            case 'S': std::printf("%zu", spec->index[d][0]); break;
            case 'W': std::printf(":"); break;
            default: std::printf("INVALID TYPE %c.", spec->index_type[d]); break;
        }
    }
    std::printf("]");
    std::fflush(stdout);
}

void printSizeVector(size_t n, const size_t* sizes) {
    std::printf("{");
    for (size_t d = 0; d < n; ++d)
        std::printf(d == 0 ? "%lu" : ",%lu",
                    static_cast<unsigned long>(static_cast<uint32_t>(sizes[d])));
    std::printf("}");
}

namespace {

// Visits the index combinations of spec over an array of the given sizes and
// calls visit(offsetInIndexedArray, sequenceNumber) for each. Scratch space is
// taken from the size pool and given back before returning.
template <typename Visit>
void forEachIndexed(size_t ndims, const size_t* sizes, const IndexSpec* spec, Visit visit) {
    // The state is taken before the scratch vectors so that restoring it releases exactly what
    // follows. Result storage must already be allocated at this point, or the restore would
    // release it too. ndims must equal spec->ndims, since indexSpecBounds fills spec->ndims
    // bounds.
    MemoryState saved = getMemoryState();
    size_t* bounds = allocSizeMemory(ndims);
    size_t* counters = allocSizeMemory(ndims);
    indexSpecBounds(spec, sizes, bounds);
    bool empty = false;
    for (size_t d = 0; d < ndims; ++d) {
        counters[d] = 0;
        if (bounds[d] == 0) empty = true;
    }
    // The do loop visits a combination before testing for the end, so an empty selection has to be
    // caught here. With ndims 0 nothing is empty and the body runs once at offset 0, the single
    // element.
    if (!empty) {
        size_t sequence = 0;
        do {
            size_t offset = 0;
            for (size_t d = 0; d < ndims; ++d)
                offset = offset * sizes[d] + specPosition(spec, d, counters[d]);
            visit(offset, sequence++);
        } while (!nextIndexCombination(ndims, counters, bounds));
    }
    restoreMemoryState(saved);
}

// dst is filled densely in visiting order, last dimension fastest, which is its own row-major
// order. Its shape is not consulted, so it must have room for the product of the bounds. dst must
// not share storage with data, because elements written early could be read again later.
template <typename T>
void gatherIndexed(const T* data, size_t ndims, const size_t* sizes, const IndexSpec* spec,
                   BaseArray* dst) {
    T* out = elements<T>(dst);
    forEachIndexed(ndims, sizes, spec, [&](size_t offset, size_t k) { out[k] = data[offset]; });
}

// Sets shape and storage only. shapeElementCount is used because a spec made of scalars alone
// gives a result with no dimensions that still needs one element. This must run before
// gatherIndexed, both to provide the output and to keep it below the scratch space that is
// released.
template <typename T>
void allocIndexedResult(size_t ndims, const size_t* sizes, const IndexSpec* spec, BaseArray* dst) {
    (void)ndims;
    indexSpecResultShape(dst, spec, sizes);
    dst->data = allocElements<T>(shapeElementCount(dst));
}

// The mirror of gatherIndexed: src is read densely while the spec picks the targets, and elements
// not selected keep their values. When an index occurs twice the later one wins: indices {2,2}
// leave in[1] in element 2. src needs as many elements as the spec selects.
template <typename T>
void scatterIndexed(const BaseArray* src, T* data, size_t ndims, const size_t* sizes,
                    const IndexSpec* spec) {
    const T* in = elements<T>(src);
    forEachIndexed(ndims, sizes, spec, [&](size_t offset, size_t k) { data[offset] = in[k]; });
}

}  // namespace

void indexRealArray(const BaseArray* src, const IndexSpec* spec, BaseArray* dst) {
    gatherIndexed(realArrayData(src), src->ndims, src->dim_size, spec, dst);
}
void indexIntegerArray(const BaseArray* src, const IndexSpec* spec, BaseArray* dst) {
    gatherIndexed(integerArrayData(src), src->ndims, src->dim_size, spec, dst);
}
// dst's shape and data are replaced before src is read, so the two must be different records.
void indexRealArrayAlloc(const BaseArray* src, const IndexSpec* spec, BaseArray* dst) {
    allocIndexedResult<double>(src->ndims, src->dim_size, spec, dst);
    indexRealArray(src, spec, dst);
}
void indexIntegerArrayAlloc(const BaseArray* src, const IndexSpec* spec, BaseArray* dst) {
    allocIndexedResult<int64_t>(src->ndims, src->dim_size, spec, dst);
    indexIntegerArray(src, spec, dst);
}
void simpleIndexRealArray(const double* data, size_t ndims, const size_t* sizes,
                          const IndexSpec* spec, BaseArray* dst) {
    gatherIndexed(data, ndims, sizes, spec, dst);
}
void simpleIndexIntegerArray(const int64_t* data, size_t ndims, const size_t* sizes,
                             const IndexSpec* spec, BaseArray* dst) {
    gatherIndexed(data, ndims, sizes, spec, dst);
}
void simpleIndexRealArrayAlloc(const double* data, size_t ndims, const size_t* sizes,
                               const IndexSpec* spec, BaseArray* dst) {
    allocIndexedResult<double>(ndims, sizes, spec, dst);
    gatherIndexed(data, ndims, sizes, spec, dst);
}
void simpleIndexIntegerArrayAlloc(const int64_t* data, size_t ndims, const size_t* sizes,
                                  const IndexSpec* spec, BaseArray* dst) {
    allocIndexedResult<int64_t>(ndims, sizes, spec, dst);
    gatherIndexed(data, ndims, sizes, spec, dst);
}
void indexedAssignRealArray(const BaseArray* src, BaseArray* dst, const IndexSpec* spec) {
    scatterIndexed(src, realArrayData(dst), dst->ndims, dst->dim_size, spec);
}
void indexedAssignIntegerArray(const BaseArray* src, BaseArray* dst, const IndexSpec* spec) {
    scatterIndexed(src, integerArrayData(dst), dst->ndims, dst->dim_size, spec);
}
void indexedAssignRealData(const BaseArray* src, double* data, size_t ndims, const size_t* sizes,
                           const IndexSpec* spec) {
    scatterIndexed(src, data, ndims, sizes, spec);
}
void indexedAssignIntegerData(const BaseArray* src, int64_t* data, size_t ndims,
                              const size_t* sizes, const IndexSpec* spec) {
    scatterIndexed(src, data, ndims, sizes, spec);
}

// ---------------------------------------------------------------------------
// Copying and filling
// ---------------------------------------------------------------------------

namespace {

template <typename T>
void copyData(const BaseArray* src, BaseArray* dst) {
    size_t n = arrayElementCount(src);
    // memmove allows the two storages to overlap, for instance when dst is a view on src's data.
    // dst's own count is not checked.
    if (n > 0) std::memmove(dst->data, src->data, n * sizeof(T));
}

template <typename T>
void copyArray(const BaseArray* src, BaseArray* dst) {
    // The tests for a missing shape come first because arrayElementCount ends the run for ndims 0.
    // A destination that is large enough keeps its shape and storage: copying 6 elements into an
    // array of 10 writes the first 6 and leaves the other 4.
    if (dst->dim_size == nullptr || dst->ndims == 0 ||
        arrayElementCount(dst) < arrayElementCount(src))
        allocLike<T>(src, dst);
    copyData<T>(src, dst);
}

// Allocates without looking at dst's old shape, so the copy gets storage of its own and later
// writes to one array do not reach the other. dst must not be src, whose fields would be replaced
// before the copy.
template <typename T>
void cloneArray(const BaseArray* src, BaseArray* dst) {
    allocLike<T>(src, dst);
    copyData<T>(src, dst);
}

template <typename T>
void storeSubArray(BaseArray* dst, size_t k, const BaseArray* src) {
    size_t n = arrayElementCount(src);
    // The position is derived from src's count, so the subarrays stored into one dst must have
    // equal counts. With 4 elements each, k = 2 writes elements 8 to 11. dst needs at least (k +
    // 1) * n elements, and src must not overlap the target, as memcpy is used.
    if (n > 0) std::memcpy(elements<T>(dst) + k * n, src->data, n * sizeof(T));
}

template <typename T>
void fillArray(BaseArray* a, T value) {
    size_t n = arrayElementCount(a);
    T* e = elements<T>(a);
    for (size_t i = 0; i < n; ++i) e[i] = value;
}

template <typename T>
void fillFromArray(BaseArray* dst, const BaseArray* src) {
    size_t n = arrayElementCount(dst);
    size_t m = arrayElementCount(src);
    // Guards the remainder below against division by zero; an empty src leaves dst unchanged.
    if (m == 0) return;
    T* out = elements<T>(dst);
    const T* in = elements<T>(src);
    // Five elements filled from {1,2} become 1,2,1,2,1. If src is the longer one, only its first n
    // elements are used.
    for (size_t i = 0; i < n; ++i) out[i] = in[i % m];
}

}  // namespace

void copyRealArrayElement1(const BaseArray* src, BaseArray* dst, size_t i) {
    realArrayData(dst)[i] = realArrayData(src)[i];
}
// Each side computes its offset with its own column count, so the matrices may differ in width:
// element (1,2) is at offset 5 in a 2x3 source and at 7 in a 2x5 destination.
void copyRealArrayElement2(const BaseArray* src, BaseArray* dst, size_t i, size_t j) {
    *realArrayElementPtr2(dst, i, j) = realArrayGet2(src, i, j);
}
void copyIntegerArrayElement1(const BaseArray* src, BaseArray* dst, size_t i) {
    integerArrayData(dst)[i] = integerArrayData(src)[i];
}
void copyIntegerArrayElement2(const BaseArray* src, BaseArray* dst, size_t i, size_t j) {
    *integerArrayElementPtr2(dst, i, j) = integerArrayGet2(src, i, j);
}
void copyRealArrayData(const BaseArray* src, BaseArray* dst) {
    copyData<double>(src, dst);
}
void copyIntegerArrayData(const BaseArray* src, BaseArray* dst) {
    copyData<int64_t>(src, dst);
}
void copyRealArray(const BaseArray* src, BaseArray* dst) {
    copyArray<double>(src, dst);
}
void copyIntegerArray(const BaseArray* src, BaseArray* dst) {
    copyArray<int64_t>(src, dst);
}
void cloneRealArray(const BaseArray* src, BaseArray* dst) {
    cloneArray<double>(src, dst);
}
void cloneIntegerArray(const BaseArray* src, BaseArray* dst) {
    cloneArray<int64_t>(src, dst);
}
// Writes the elements in row-major order without their shape, so the receiver has to know the
// count. out must not overlap src's data.
void copyRealArrayOut(const BaseArray* src, double* out) {
    size_t n = arrayElementCount(src);
    if (n > 0) std::memcpy(out, src->data, n * sizeof(double));
}
void storeRealSubArray(BaseArray* dst, size_t k, const BaseArray* src) {
    storeSubArray<double>(dst, k, src);
}
void storeIntegerSubArray(BaseArray* dst, size_t k, const BaseArray* src) {
    storeSubArray<int64_t>(dst, k, src);
}
void fillRealArray(BaseArray* a, double value) {
    fillArray<double>(a, value);
}
void fillIntegerArray(BaseArray* a, int64_t value) {
    fillArray<int64_t>(a, value);
}
void fillRealArrayFromArray(BaseArray* dst, const BaseArray* src) {
    fillFromArray<double>(dst, src);
}
void fillIntegerArrayFromArray(BaseArray* dst, const BaseArray* src) {
    fillFromArray<int64_t>(dst, src);
}
// The count comes from src, so dst must hold at least as many elements. Integers beyond 2^53 in
// magnitude may be rounded, as a double cannot represent all of them.
void castIntegerArrayToReal(const BaseArray* src, BaseArray* dst) {
    size_t n = arrayElementCount(src);
    for (size_t i = 0; i < n; ++i)
        realArrayData(dst)[i] = static_cast<double>(integerArrayData(src)[i]);
}
void castIntegerArrayToRealAlloc(const BaseArray* src, BaseArray* dst) {
    allocLike<double>(src, dst);
    castIntegerArrayToReal(src, dst);
}
