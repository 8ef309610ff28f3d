// Array records of generated code and the operations on them.
//
// A BaseArray is {ndims, dim_size, data}: row-major elements (the last
// subscript varies fastest). Real arrays hold doubles from the Real pool,
// Integer arrays signed 64-bit integers from the Integer pool; dimension sizes
// live in the size pool. Every operation takes its storage from the fixed
// memory pools, so the MemoryStateGuard of the calling block frees it all.
//
// Destinations come in three kinds: an existing destination (shape and
// storage set; only elements are written), an allocated destination (names
// ending in Alloc or beginning with create/alloc: the operation sets shape and
// storage), and raw data (an element pointer with explicit sizes).
// Subscripts of the access operations are 0-based; indices inside an
// IndexSpec and subscripts shown in messages are 1-based.
//
// Unless stated, operations do not check shapes: callers pass operands of
// matching shapes. Failures end the run with TerminateSimulationException:
// 49 subscript or enumeration value out of range, 43 bad range step or
// negative matrix power, 101 internal errors, 102 exhausted pools.
#ifndef GRIDSIM_KERNEL_C_RUNTIME_BASEARRAY_H
#define GRIDSIM_KERNEL_C_RUNTIME_BASEARRAY_H

#include <cstddef>
#include <cstdint>

struct BaseArray {
    size_t ndims;
    size_t* dim_size;
    void* data;
};

// Description of an indexed access A[e1, ..., en].
//   'S': scalar subscript, index[d] holds one 1-based index; the dimension
//        vanishes from the result.
//   'A': index vector, index[d] holds dim_size[d] 1-based indices.
//   'W': whole dimension (colon); no index vector needed.
struct IndexSpec {
    size_t ndims;
    size_t* dim_size;
    char* index_type;
    size_t** index;
};

inline double* realArrayData(const BaseArray* a) {
    return static_cast<double*>(a->data);
}
inline int64_t* integerArrayData(const BaseArray* a) {
    return static_cast<int64_t*>(a->data);
}

// ---------------------------------------------------------------------------
// Counting and shape
// ---------------------------------------------------------------------------

// Product of the sizes; code 101 for an array without dimensions.
size_t arrayElementCount(const BaseArray* a);
size_t realArrayElementCount(const BaseArray* a);
// Product of the sizes, 1 for no dimensions.
size_t shapeElementCount(const BaseArray* a);
// Size of dimension i, 1-based.
size_t arrayDimSize(const BaseArray* a, size_t i);
size_t arrayNdims(const BaseArray* a);
bool arrayHasShape(const BaseArray* a);
// Equal ndims and sizes; otherwise prints the first difference to stderr.
bool sameArrayShape(const BaseArray* a, const BaseArray* b);
bool allDimsOne(const BaseArray* a);
// ndims and a copy of the sizes (size pool); data untouched.
void setArrayShape(BaseArray* a, size_t ndims, const size_t* sizes);
void setVectorShape(BaseArray* a, void* data, size_t n);
void setMatrixShape(BaseArray* a, void* data, size_t rows, size_t columns);
// dst gets a copy of src's shape (size pool); dst's data is untouched.
void cloneArrayShape(const BaseArray* src, BaseArray* dst);
void cloneRealArrayShape(const BaseArray* src, BaseArray* dst);
void cloneIntegerArrayShape(const BaseArray* src, BaseArray* dst);
// dst gets src's sizes in reverse order.
void reverseArrayShape(const BaseArray* src, BaseArray* dst);
void reverseIntegerArrayShape(const BaseArray* src, BaseArray* dst);
// dst gets src's sizes followed by k sizes of 1, over src's data.
void promoteArrayShape(const BaseArray* src, size_t k, BaseArray* dst);
// One-dimensional view of all elements of src (same data); code 101 for no
// dimensions.
void flattenArray(const BaseArray* src, BaseArray* dst);
void flattenIntegerArray(const BaseArray* src, BaseArray* dst);
// Result shape of indexing an array of the given sizes with spec: one
// dimension per 'A' (its count) or 'W' (the array's size) entry.
void indexSpecResultShape(BaseArray* result, const IndexSpec* spec, const size_t* arraySizes);
void swapArrays(BaseArray* a, BaseArray* b);
// Copy of n sizes in the size pool.
size_t* copySizeVector(size_t n, const size_t* sizes);
// The elements of an Integer array as a size vector (size pool).
size_t* arrayAsSizeVector(const BaseArray* a);
// dst := the dimension sizes of a, as an allocated one-dimensional Integer
// array.
void integerSizeArray(const BaseArray* a, BaseArray* dst);
inline size_t sizeOrOne(size_t n) {
    return n == 0 ? 1 : n;
}

// ---------------------------------------------------------------------------
// Allocation and creation
// ---------------------------------------------------------------------------

void allocRealArray(BaseArray* a, size_t ndims, const size_t* sizes);
void allocIntegerArray(BaseArray* a, size_t ndims, const size_t* sizes);
void allocRealVector(BaseArray* a, size_t n);
void allocIntegerVector(BaseArray* a, size_t n);
void allocRealMatrix(BaseArray* a, size_t rows, size_t columns);
void allocIntegerMatrix(BaseArray* a, size_t rows, size_t columns);
// Storage for an array whose shape is set.
void allocRealArrayData(BaseArray* a);
void allocIntegerArrayData(BaseArray* a);
// Gives the array's storage back (release of its element count); it must be
// the last allocation of its pool.
void freeRealArrayData(BaseArray* a);
void freeIntegerArrayData(BaseArray* a);
// The record set to the given ndims, sizes and data; nothing is copied.
void wrapRealArray(BaseArray* a, size_t ndims, const size_t* sizes, double* data);
void wrapIntegerArray(BaseArray* a, size_t ndims, const size_t* sizes, int64_t* data);
// Shape copied, storage allocated, the values copied in (row-major).
void createRealArray(BaseArray* a, size_t ndims, const size_t* sizes, const double* values);
void createIntegerArray(BaseArray* a, size_t ndims, const size_t* sizes, const int64_t* values);
// Integer array from Real values, each truncated toward zero.
void createIntegerArrayFromReal(BaseArray* a, size_t ndims, const size_t* sizes,
                                const double* values);
// Shape copied, data pointer taken over.
void createRealArrayOnData(BaseArray* a, size_t ndims, const size_t* sizes, double* data);
// One-element array holding a value (the Integer form truncates).
void realScalarArray(BaseArray* a, double value);
void integerScalarArray(BaseArray* a, double value);
double realArrayScalar(const BaseArray* a);
int64_t integerArrayScalar(const BaseArray* a);

// ---------------------------------------------------------------------------
// Element access (0-based, unchecked)
// ---------------------------------------------------------------------------

inline double realArrayGet1(const BaseArray* a, size_t i) {
    return realArrayData(a)[i];
}
inline double realArrayGet2(const BaseArray* a, size_t i, size_t j) {
    return realArrayData(a)[i * a->dim_size[1] + j];
}
inline double realArrayGet3(const BaseArray* a, size_t i, size_t j, size_t k) {
    return realArrayData(a)[(i * a->dim_size[1] + j) * a->dim_size[2] + k];
}
inline double realArrayGet4(const BaseArray* a, size_t i, size_t j, size_t k, size_t l) {
    return realArrayData(a)[((i * a->dim_size[1] + j) * a->dim_size[2] + k) * a->dim_size[3] + l];
}
inline int64_t integerArrayGet1(const BaseArray* a, size_t i) {
    return integerArrayData(a)[i];
}
inline int64_t integerArrayGet2(const BaseArray* a, size_t i, size_t j) {
    return integerArrayData(a)[i * a->dim_size[1] + j];
}
inline int64_t integerArrayGet3(const BaseArray* a, size_t i, size_t j, size_t k) {
    return integerArrayData(a)[(i * a->dim_size[1] + j) * a->dim_size[2] + k];
}
inline int64_t integerArrayGet4(const BaseArray* a, size_t i, size_t j, size_t k, size_t l) {
    return integerArrayData(
        a)[((i * a->dim_size[1] + j) * a->dim_size[2] + k) * a->dim_size[3] + l];
}

// Row-major offset of 0-based subscripts / of 1-based subscripts.
size_t rowMajorOffset(size_t ndims, const size_t* sizes, const size_t* subscripts);
size_t rowMajorOffset1(size_t ndims, const size_t* sizes, const size_t* subscripts);

// Address of an element by ndims 0-based subscripts.
double* realArrayElementPtr(const BaseArray* a, const size_t* subscripts);
int64_t* integerArrayElementPtr(const BaseArray* a, const size_t* subscripts);
inline double* realArrayElementPtr1(const BaseArray* a, size_t i) {
    return realArrayData(a) + i;
}
inline double* realArrayElementPtr2(const BaseArray* a, size_t i, size_t j) {
    return realArrayData(a) + i * a->dim_size[1] + j;
}
inline int64_t* integerArrayElementPtr1(const BaseArray* a, size_t i) {
    return integerArrayData(a) + i;
}
inline int64_t* integerArrayElementPtr2(const BaseArray* a, size_t i, size_t j) {
    return integerArrayData(a) + i * a->dim_size[1] + j;
}
// The same on raw data with explicit sizes.
double* realDataElementPtr(double* data, size_t ndims, const size_t* sizes,
                           const size_t* subscripts);
int64_t* integerDataElementPtr(int64_t* data, size_t ndims, const size_t* sizes,
                               const size_t* subscripts);
inline double* realDataElementPtr1(double* data, size_t i) {
    return data + i;
}
inline double* realDataElementPtr2(double* data, const size_t* sizes, size_t i, size_t j) {
    return data + i * sizes[1] + j;
}
inline int64_t* integerDataElementPtr1(int64_t* data, size_t i) {
    return data + i;
}
inline int64_t* integerDataElementPtr2(int64_t* data, const size_t* sizes, size_t i, size_t j) {
    return data + i * sizes[1] + j;
}
inline double realDataGet1(const double* data, size_t i) {
    return data[i];
}
inline double realDataGet2(const double* data, const size_t* sizes, size_t i, size_t j) {
    return data[i * sizes[1] + j];
}
inline double realDataGet3(const double* data, const size_t* sizes, size_t i, size_t j, size_t k) {
    return data[(i * sizes[1] + j) * sizes[2] + k];
}
inline double realDataGet4(const double* data, const size_t* sizes, size_t i, size_t j, size_t k,
                           size_t l) {
    return data[((i * sizes[1] + j) * sizes[2] + k) * sizes[3] + l];
}
inline void realArraySet1(BaseArray* a, size_t i, double v) {
    realArrayData(a)[i] = v;
}
inline void realArraySet2(BaseArray* a, size_t i, size_t j, double v) {
    realArrayData(a)[i * a->dim_size[1] + j] = v;
}
inline void integerArraySet1(BaseArray* a, size_t i, int64_t v) {
    integerArrayData(a)[i] = v;
}
inline void integerArraySet2(BaseArray* a, size_t i, size_t j, int64_t v) {
    integerArrayData(a)[i * a->dim_size[1] + j] = v;
}
// The element at the first index of every dimension of the index spec.
double realArrayGetIndexed(const BaseArray* a, const IndexSpec* spec);
int64_t integerArrayGetIndexed(const BaseArray* a, const IndexSpec* spec);
// Address of a 1-based index combination in raw row-major data.
double* rowMajorDataPtr(double* data, size_t ndims, const size_t* sizes, const size_t* indices);
int64_t* integerRowMajorDataPtr(int64_t* data, size_t ndims, const size_t* sizes,
                                const size_t* indices);
// Row-major offset, in an array of the given sizes, of the element that the
// iteration counters select through spec (index vectors mapped, 'W'
// dimensions taken as they are). The BySpec form uses the index spec's counts as
// the sizes.
size_t indexSpecOffset(const size_t* counters, const IndexSpec* spec, const size_t* arraySizes);
size_t indexSpecOffsetBySpec(const size_t* counters, const IndexSpec* spec);

// ---------------------------------------------------------------------------
// Subscript checks (code 49). Subscripts 0-based; messages show them 1-based.
// ---------------------------------------------------------------------------

void checkSubscript1(size_t size, size_t i, const char* name, const char* expression);
void checkSubscripts2(const size_t* sizes, size_t i, size_t j, const char* name,
                      const char* expression);
void checkSubscripts3(const size_t* sizes, size_t i, size_t j, size_t k, const char* name,
                      const char* expression);
void checkSubscripts4(const size_t* sizes, size_t i, size_t j, size_t k, size_t l, const char* name,
                      const char* expression);
void checkArraySubscripts1(const BaseArray* a, size_t i, const char* name, const char* expression);
// The form generated code calls before every element access: the in-range
// test is inline, the report out of line.
inline void checkArraySubscripts2(const BaseArray* a, size_t i, size_t j, const char* name,
                                  const char* expression) {
    if (__builtin_expect(i < a->dim_size[0] && j < a->dim_size[1], 1)) return;
    checkSubscripts2(a->dim_size, i, j, name, expression);
}
void checkArraySubscripts3(const BaseArray* a, size_t i, size_t j, size_t k, const char* name,
                           const char* expression);
void checkArraySubscripts4(const BaseArray* a, size_t i, size_t j, size_t k, size_t l,
                           const char* name, const char* expression);
// ndims subscripts of a; the messages number the subscript from 0.
void checkArraySubscriptsN(const BaseArray* a, const size_t* subscripts, const char* name,
                           const char* expression);
// An enumeration value returned by external function functionName must lie
// in 1..count; code 49 otherwise.
void checkEnumerationValue(int64_t value, int64_t count, const char* functionName,
                           const char* typeName);

// ---------------------------------------------------------------------------
// Index specifications
// ---------------------------------------------------------------------------

// True when spec fits a; otherwise writes the reason to stderr and returns
// false.
bool checkIndexSpec(const IndexSpec* spec, const BaseArray* a);
// False for a missing spec or fields, and for a dimension without index vector
// whose count is not 1.
bool checkIndexSpecVectors(const IndexSpec* spec);
// spec := ndims, counts (size pool), the vector pointers (index pool) and type
// letters (char pool). vectors and types may hold null / are copied.
void createIndexSpec(IndexSpec* spec, size_t ndims, const size_t* counts, size_t* const* vectors,
                     const char* types);
// Index vectors from the index spec's counts (size pool); count 0 gives no vector.
void allocIndexSpecVectors(IndexSpec* spec);
size_t indexSpecResultDims(const IndexSpec* spec);
// Iteration bound per dimension: the count where an index vector exists
// (at least 1), else the array's size; an 'S' entry always gives 1 and an
// 'A' entry of count 0 gives 0 (it selects nothing).
void indexSpecBounds(const IndexSpec* spec, const size_t* arraySizes, size_t* bounds);
// Advances counters like an odometer, last dimension fastest; true once the
// first dimension wraps (the iteration is done).
bool nextIndexCombination(size_t ndims, size_t* counters, const size_t* bounds);
void printIndexSpec(const IndexSpec* spec);
void printSizeVector(size_t n, const size_t* sizes);

// dst = src[spec] into an existing / allocated destination.
void indexRealArray(const BaseArray* src, const IndexSpec* spec, BaseArray* dst);
void indexIntegerArray(const BaseArray* src, const IndexSpec* spec, BaseArray* dst);
void indexRealArrayAlloc(const BaseArray* src, const IndexSpec* spec, BaseArray* dst);
void indexIntegerArrayAlloc(const BaseArray* src, const IndexSpec* spec, BaseArray* dst);
// dst = raw data (with sizes)[spec].
void simpleIndexRealArray(const double* data, size_t ndims, const size_t* sizes,
                          const IndexSpec* spec, BaseArray* dst);
void simpleIndexIntegerArray(const int64_t* data, size_t ndims, const size_t* sizes,
                             const IndexSpec* spec, BaseArray* dst);
void simpleIndexRealArrayAlloc(const double* data, size_t ndims, const size_t* sizes,
                               const IndexSpec* spec, BaseArray* dst);
void simpleIndexIntegerArrayAlloc(const int64_t* data, size_t ndims, const size_t* sizes,
                                  const IndexSpec* spec, BaseArray* dst);
// dst[spec] = src.
void indexedAssignRealArray(const BaseArray* src, BaseArray* dst, const IndexSpec* spec);
void indexedAssignIntegerArray(const BaseArray* src, BaseArray* dst, const IndexSpec* spec);
// raw dst data (with sizes)[spec] = src's elements in storage order; every
// 'W' dimension counts as 1..size.
void indexedAssignRealData(const BaseArray* src, double* data, size_t ndims, const size_t* sizes,
                           const IndexSpec* spec);
void indexedAssignIntegerData(const BaseArray* src, int64_t* data, size_t ndims,
                              const size_t* sizes, const IndexSpec* spec);

// ---------------------------------------------------------------------------
// Copying and filling
// ---------------------------------------------------------------------------

void copyRealArrayElement1(const BaseArray* src, BaseArray* dst, size_t i);
void copyRealArrayElement2(const BaseArray* src, BaseArray* dst, size_t i, size_t j);
void copyIntegerArrayElement1(const BaseArray* src, BaseArray* dst, size_t i);
void copyIntegerArrayElement2(const BaseArray* src, BaseArray* dst, size_t i, size_t j);
// All elements of src into dst's storage, which holds at least as many.
void copyRealArrayData(const BaseArray* src, BaseArray* dst);
void copyIntegerArrayData(const BaseArray* src, BaseArray* dst);
// Copy; a destination with fewer elements (or no shape) first gets src's
// shape and new storage.
void copyRealArray(const BaseArray* src, BaseArray* dst);
void copyIntegerArray(const BaseArray* src, BaseArray* dst);
// dst := new array with src's shape and a copy of its data.
void cloneRealArray(const BaseArray* src, BaseArray* dst);
void cloneIntegerArray(const BaseArray* src, BaseArray* dst);
void copyRealArrayOut(const BaseArray* src, double* out);
// All elements of src at position k * count(src) of dst (the k-th row).
void storeRealSubArray(BaseArray* dst, size_t k, const BaseArray* src);
void storeIntegerSubArray(BaseArray* dst, size_t k, const BaseArray* src);
void fillRealArray(BaseArray* a, double value);
void fillIntegerArray(BaseArray* a, int64_t value);
// dst filled by repeating src's elements.
void fillRealArrayFromArray(BaseArray* dst, const BaseArray* src);
void fillIntegerArrayFromArray(BaseArray* dst, const BaseArray* src);
void castIntegerArrayToReal(const BaseArray* src, BaseArray* dst);
void castIntegerArrayToRealAlloc(const BaseArray* src, BaseArray* dst);

// ---------------------------------------------------------------------------
// Constructors
// ---------------------------------------------------------------------------

// Modelica start:step:stop, allocated. Code 43 for a zero/NaN or too small
// step (Real form) and a zero step (Integer form).
void realRangeArray(double start, double stop, double step, BaseArray* result);
void integerRangeArray(int64_t start, int64_t stop, int64_t step, BaseArray* result);
// Element i := start + i * step, existing array.
void fillRealRange(BaseArray* a, double start, double step);
void fillIntegerRange(BaseArray* a, int64_t start, int64_t step);
// linspace(x1, x2, n) into an existing array of n elements (n >= 2); the
// Integer form truncates toward zero.
void realLinspace(double x1, double x2, size_t n, BaseArray* result);
void integerLinspace(double x1, double x2, size_t n, BaseArray* result);
// {a1, ..., an}: n arrays of one shape give one array with a leading
// dimension n.
void realArrayConstructor(BaseArray* dst, size_t n, const BaseArray* arrays);
void integerArrayConstructor(BaseArray* dst, size_t n, const BaseArray* arrays);
// cat(k, a1, ..., an) with k 1-based; dst allocated.
typedef void* (*ArrayElementAllocator)(size_t n);
void catArrays(size_t k, BaseArray* dst, size_t n, const BaseArray* arrays, size_t elementWidth,
               ArrayElementAllocator allocate);
void catRealArrays(size_t k, BaseArray* dst, size_t n, const BaseArray* arrays);
void catIntegerArrays(size_t k, BaseArray* dst, size_t n, const BaseArray* arrays);
// promote(A, k): src's shape with k trailing dimensions of size 1 and a copy
// of its data.
void promoteRealArrayAlloc(const BaseArray* src, size_t k, BaseArray* dst);
void promoteIntegerArrayAlloc(const BaseArray* src, size_t k, BaseArray* dst);
// identity(n) into an existing n x n array.
void realIdentity(BaseArray* dst);
void integerIdentity(BaseArray* dst);
void realDiagonal(const BaseArray* v, BaseArray* dst);
void integerDiagonal(const BaseArray* v, BaseArray* dst);
void realDiagonalAlloc(const BaseArray* v, BaseArray* dst);
void integerDiagonalAlloc(const BaseArray* v, BaseArray* dst);
void realSymmetric(const BaseArray* a, BaseArray* dst);
void integerSymmetric(const BaseArray* a, BaseArray* dst);
void realSymmetricAlloc(const BaseArray* a, BaseArray* dst);
void integerSymmetricAlloc(const BaseArray* a, BaseArray* dst);
void realOuterProduct(const BaseArray* v, const BaseArray* w, BaseArray* dst);
void integerOuterProduct(const BaseArray* v, const BaseArray* w, BaseArray* dst);
void realCross(const BaseArray* x, const BaseArray* y, BaseArray* dst);
void integerCross(const BaseArray* x, const BaseArray* y, BaseArray* dst);
void realSkew(const BaseArray* x, BaseArray* dst);
void integerSkew(const BaseArray* x, BaseArray* dst);

// ---------------------------------------------------------------------------
// Arithmetic
// ---------------------------------------------------------------------------

void addRealArrays(const BaseArray* a, const BaseArray* b, BaseArray* dst);
void addRealArraysAlloc(const BaseArray* a, const BaseArray* b, BaseArray* dst);
void addIntegerArrays(const BaseArray* a, const BaseArray* b, BaseArray* dst);
void addIntegerArraysAlloc(const BaseArray* a, const BaseArray* b, BaseArray* dst);
void subRealArrays(const BaseArray* a, const BaseArray* b, BaseArray* dst);
void subRealArraysAlloc(const BaseArray* a, const BaseArray* b, BaseArray* dst);
void subRealArraysToData(const BaseArray* a, const BaseArray* b, double* out);
void subIntegerArrays(const BaseArray* a, const BaseArray* b, BaseArray* dst);
void subIntegerArraysAlloc(const BaseArray* a, const BaseArray* b, BaseArray* dst);
void mulRealArrays(const BaseArray* a, const BaseArray* b, BaseArray* dst);
void mulRealArraysAlloc(const BaseArray* a, const BaseArray* b, BaseArray* dst);
void mulIntegerArrays(const BaseArray* a, const BaseArray* b, BaseArray* dst);
// Elementwise division; differing element counts end the run (code 101).
void divRealArrays(const BaseArray* a, const BaseArray* b, BaseArray* dst);
void divRealArraysAlloc(const BaseArray* a, const BaseArray* b, BaseArray* dst);
void negateRealArray(BaseArray* a);
void negateIntegerArray(BaseArray* a);
void addScalarRealArray(double s, const BaseArray* a, BaseArray* dst);
void addScalarRealArrayAlloc(double s, const BaseArray* a, BaseArray* dst);
void addScalarIntegerArray(int64_t s, const BaseArray* a, BaseArray* dst);
void addScalarIntegerArrayAlloc(int64_t s, const BaseArray* a, BaseArray* dst);
void mulScalarRealArray(double s, const BaseArray* a, BaseArray* dst);
void mulScalarRealArrayAlloc(double s, const BaseArray* a, BaseArray* dst);
void mulRealArrayScalar(const BaseArray* a, double s, BaseArray* dst);
void mulRealArrayScalarAlloc(const BaseArray* a, double s, BaseArray* dst);
void mulScalarIntegerArray(int64_t s, const BaseArray* a, BaseArray* dst);
void mulScalarIntegerArrayAlloc(int64_t s, const BaseArray* a, BaseArray* dst);
void mulIntegerArrayScalar(const BaseArray* a, int64_t s, BaseArray* dst);
void mulIntegerArrayScalarAlloc(const BaseArray* a, int64_t s, BaseArray* dst);
void divRealArrayScalar(const BaseArray* a, double s, BaseArray* dst);
void divRealArrayScalarAlloc(const BaseArray* a, double s, BaseArray* dst);
// Truncating division; a zero divisor ends the run (code 42).
void divIntegerArrayScalar(const BaseArray* a, int64_t s, BaseArray* dst);
void divIntegerArrayScalarAlloc(const BaseArray* a, int64_t s, BaseArray* dst);
void powRealArrayScalar(const BaseArray* a, double s, BaseArray* dst);
void powRealArrayScalarAlloc(const BaseArray* a, double s, BaseArray* dst);
double realScalarProduct(const BaseArray* a, const BaseArray* b);
double integerScalarProduct(const BaseArray* a, const BaseArray* b);
// C = A * B into the caller's r x c result.
void mulRealMatrixProduct(const BaseArray* a, const BaseArray* b, BaseArray* c);
void mulIntegerMatrixProduct(const BaseArray* a, const BaseArray* b, BaseArray* c);
void mulRealMatrixVector(const BaseArray* a, const BaseArray* x, BaseArray* y);
void mulIntegerMatrixVector(const BaseArray* a, const BaseArray* x, BaseArray* y);
void mulRealVectorMatrix(const BaseArray* x, const BaseArray* b, BaseArray* y);
void mulIntegerVectorMatrix(const BaseArray* x, const BaseArray* b, BaseArray* y);
// Product by shape (vector*matrix, matrix*vector, matrix*matrix), allocated;
// any other pair of shapes ends the run (code 101, "Invalid size of matrix").
void realArrayProductAlloc(const BaseArray* a, const BaseArray* b, BaseArray* dst);
void integerArrayProductAlloc(const BaseArray* a, const BaseArray* b, BaseArray* dst);
// A^n for square A; n < 0 ends the run (code 43).
void powRealMatrix(const BaseArray* a, int64_t n, BaseArray* result);
void powRealMatrixAlloc(const BaseArray* a, int64_t n, BaseArray* result);
void powIntegerMatrix(const BaseArray* a, int64_t n, BaseArray* result);
void powIntegerMatrixAlloc(const BaseArray* a, int64_t n, BaseArray* result);

// ---------------------------------------------------------------------------
// Reductions (an empty array gives 0, or 1 for the product). The Integer
// forms accumulate and return in double.
// ---------------------------------------------------------------------------

double minRealArray(const BaseArray* a);
double maxRealArray(const BaseArray* a);
double sumRealArray(const BaseArray* a);
double productRealArray(const BaseArray* a);
double minIntegerArray(const BaseArray* a);
double maxIntegerArray(const BaseArray* a);
double sumIntegerArray(const BaseArray* a);
double productIntegerArray(const BaseArray* a);

// ---------------------------------------------------------------------------
// Layouts of external functions: 32-bit ints for C, column-major for
// FORTRAN 77. One and two dimensions; more end the run (code 101).
// ---------------------------------------------------------------------------

void realRowToColumnMajor(const BaseArray* src, double* out);
void integerRowToColumnMajor(const BaseArray* src, int64_t* out);
void toColumnMajorRealArray(const BaseArray* src, BaseArray* dst);
void toColumnMajorRealArrayAlloc(const BaseArray* src, BaseArray* dst);
void toColumnMajorIntegerArray(const BaseArray* src, BaseArray* dst);
// dst gets src's sizes reversed and its elements in column-major order.
void toColumnMajorReversedRealArrayAlloc(const BaseArray* src, BaseArray* dst);
void toColumnMajorReversedIntegerArrayAlloc(const BaseArray* src, BaseArray* dst);
// src holds column-major storage under a row-major shape; dst receives the
// row-major elements.
void fromColumnMajorRealArray(const BaseArray* src, BaseArray* dst);
void fromColumnMajorRealArrayAlloc(const BaseArray* src, BaseArray* dst);
// Integer elements to 32-bit ints keeping their order (low 32 bits kept), and
// back (sign-extended).
void packIntegerArray(const BaseArray* src, int32_t* out);
void unpackIntegerArray(const int32_t* in, BaseArray* dst);
// 32-bit enumeration values into an Integer array, each checked against
// 1..count (code 49).
void unpackEnumerationArray(const int32_t* in, BaseArray* dst, int64_t count,
                            const char* functionName, const char* typeName);
// Column-major 32-bit copy, allocated from the FORTRAN integer pool.
int32_t* packIntegerArrayColumnMajor(const BaseArray* src);
void integerToIntColumnMajor(const int64_t* in, size_t ndims, const size_t* sizes, int32_t* out);
// Column-major 32-bit data back into a row-major Integer array.
void unpackIntegerArrayColumnMajor(const int32_t* in, BaseArray* dst);
void unpackIntegerArrayColumnMajorAlloc(const int32_t* in, size_t ndims, const size_t* sizes,
                                        BaseArray* dst);
void intColumnMajorToInteger(const int32_t* in, size_t ndims, const size_t* sizes, int64_t* out);

// ---------------------------------------------------------------------------
// Printing (standard output, diagnostics)
// ---------------------------------------------------------------------------

void printRealArray(const BaseArray* a);
void printIntegerArray(const BaseArray* a);
void printRealArrayPlain(const BaseArray* a);
void printIntegerArrayPlain(const BaseArray* a);

// ---------------------------------------------------------------------------
// Regularised mixing rule of stream connectors
// ---------------------------------------------------------------------------

// alpha(s, eps): 1 for s > eps, 0 for s <= 0, (3 - 2x) x^2 with x = s / eps
// between.
double streamRegularizationFactor(double s, double eps);
double streamRegularizationFactorDerivative(double eps, double s, double ds);
// max(x, 0) * alpha + (1 - alpha) * eps.
double positiveMaxRegularized(double alpha, double x, double eps);
// Change of positiveMaxRegularized through alpha alone: dalpha * (max(x, 0) -
// eps). streamMixingDerivative adds the term through x.
double positiveMaxRegularizedDerivative(double alpha, double x, double eps, double dalpha);
// Mixed stream value of connectors of set 1 (flows m1, values h1, nominal
// flows nominal1) and set 2 (m2, h2, nominal2).
double streamMixing(const BaseArray* m1, const BaseArray* m2, const BaseArray* h1,
                    const BaseArray* h2, const BaseArray* nominal1, const BaseArray* nominal2);
// Its time derivative, given the derivatives of the flows and stream values.
double streamMixingDerivative(const BaseArray* m1, const BaseArray* m2, const BaseArray* h1,
                              const BaseArray* h2, const BaseArray* nominal1,
                              const BaseArray* nominal2, const BaseArray* dm1, const BaseArray* dm2,
                              const BaseArray* dh1, const BaseArray* dh2);

#endif
