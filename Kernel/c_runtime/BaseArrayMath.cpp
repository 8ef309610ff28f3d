// Array constructors, arithmetic, reductions, layout conversions for external
// functions, printing and the regularised stream mixing rule.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "Kernel/c_runtime/BaseArray.h"
#include "Kernel/c_runtime/BaseArrayDetail.h"
#include "Kernel/c_runtime/CheckedMath.h"
#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/SimulationExceptions.h"

using namespace basearray_detail;

// ---------------------------------------------------------------------------
// Ranges and linspace
// ---------------------------------------------------------------------------

void realRangeArray(double start, double stop, double step, BaseArray* result) {
    // A step pointing away from stop gives a vector of length 0, as in 5:1:1 with step 1. A zero
    // step matches neither half of the test and falls through to the next check.
    if ((step > 0 && start > stop) || (step < 0 && start < stop)) {
        allocRealVector(result, 0);
        return;
    }
    // Two negated comparisons catch a NaN step as well as zero; a test for equality with 0 would
    // let NaN through.
    if (!(step > 0) && !(step < 0))
        raiseTerminateFormat(EXIT_INVALID_DOMAIN, "Range step must be non-zero: %g : %g : %g\n",
                             start, step, stop);
    // e is roughly the gap between neighbouring doubles at the larger end of the range. A step
    // below it could not move a value to the next one: near 1e16, e is about 2.2, so a step of 1
    // is refused.
    double e = std::fmax(std::fabs(start), std::fabs(stop)) * 0x1p-52;
    if (e > std::fabs(step))
        raiseTerminateFormat(EXIT_INVALID_DOMAIN,
                             "Range step is too small to representable: %g : %g : %g\n", start,
                             step, stop);
    // f is the number of steps as a real number. Rounding can leave it just under a whole number:
    // for 0 to 0.3 in steps of 0.1 it is 2.9999999999999996, and truncating that alone would lose
    // the last element.
    double f = (stop - start) / step;
    size_t count;
    bool lastIsStop = false;
    // The bound is 2^64, since converting a larger double to uint64_t is undefined. The negated
    // form also sends a NaN f, for instance from a NaN start, into this branch.
    if (!(f + 0.5 < 18446744073709551616.0)) {
        count = SIZE_MAX;  // cannot be held; the allocation below reports it
    } else {
        uint64_t h = static_cast<uint64_t>(f + 0.5);
        // h is the nearest whole number of steps. If h steps land within 3 * e of stop, stop
        // counts as reached. For 0 to 0.3 by 0.1, h is 3 and the miss is about 5.6e-17, so there
        // are four elements.
        if (std::fabs(static_cast<double>(h) * step + start - stop) < 3 * e) {
            count = h + 1;
            lastIsStop = true;
        } else {
            // Here stop lies between two grid points, so the steps are truncated and one is added
            // for start. From 0 to 1 by 0.3, f is 3.33 and the elements are 0, 0.3, 0.6 and 0.9.
            count = static_cast<size_t>(f) + 1;
        }
    }
    allocRealVector(result, count);
    double* out = realArrayData(result);
    // Elements are computed from start and the index, not by repeated addition, so rounding errors
    // do not build up along the vector.
    for (size_t i = 0; i < count; ++i) out[i] = start + static_cast<double>(i) * step;
    // The computed last value can differ from stop in its final bits, such as 0.30000000000000004
    // for 0.3, so stop is stored exactly.
    if (lastIsStop && count > 0) out[count - 1] = stop;
}

void integerRangeArray(int64_t start, int64_t stop, int64_t step, BaseArray* result) {
    // An empty range is recognised before the count is computed: the truncating
    // quotient alone would give one element for 3:2:2 or 1:2:0.
    if (step == 0)
        raiseTerminateFormat(EXIT_INVALID_DOMAIN,
                             "Range step must be non-zero: %lld : %lld : %lld\n",
                             static_cast<long long>(start), static_cast<long long>(step),
                             static_cast<long long>(stop));
    // Past this test the distance from start to stop has the same sign as step or is zero, which
    // the unsigned subtraction below relies on.
    if ((step > 0 && start > stop) || (step < 0 && start < stop)) {
        allocIntegerVector(result, 0);
        return;
    }
    // Same sign of (stop - start) and step here; work on magnitudes.
    uint64_t span = step > 0 ? static_cast<uint64_t>(stop) - static_cast<uint64_t>(start)
                             : static_cast<uint64_t>(start) - static_cast<uint64_t>(stop);
    // Negating in unsigned arithmetic also works for the most negative step, whose magnitude 2^63
    // does not fit in int64_t.
    uint64_t stride =
        step > 0 ? static_cast<uint64_t>(step) : uint64_t(0) - static_cast<uint64_t>(step);
    // For 1 to 10 by 3 the span is 9 and the quotient 3, which gives the four elements 1, 4, 7 and
    // 10.
    uint64_t quotient = span / stride;
    // Stepping by 1 over the full int64_t range makes the quotient UINT64_MAX, and adding one
    // would wrap the count to 0. SIZE_MAX requests an impossible size instead of an empty vector.
    size_t count = quotient == UINT64_MAX ? SIZE_MAX : static_cast<size_t>(quotient + 1);
    allocIntegerVector(result, count);
    int64_t* out = integerArrayData(result);
    // The running value is unsigned because the loop adds step once more after the last element.
    // When the range ends near INT64_MAX that addition may wrap, which would be undefined for a
    // signed type.
    uint64_t value = static_cast<uint64_t>(start);
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<int64_t>(value);
        value += static_cast<uint64_t>(step);
    }
}

// The array must already have its shape and storage; its element count decides how far the range
// runs, so there is no stop value. Arrays with several dimensions are filled in storage order.
void fillRealRange(BaseArray* a, double start, double step) {
    size_t n = arrayElementCount(a);
    for (size_t i = 0; i < n; ++i) realArrayData(a)[i] = start + static_cast<double>(i) * step;
}

void fillIntegerRange(BaseArray* a, int64_t start, int64_t step) {
    size_t n = arrayElementCount(a);
    for (size_t i = 0; i < n; ++i) integerArrayData(a)[i] = start + static_cast<int64_t>(i) * step;
}

// Writes n evenly spaced values with both ends included. The result must already have room for n
// elements, as n is not compared with its size. With n equal to 0 nothing is written.
void realLinspace(double x1, double x2, size_t n, BaseArray* result) {
    double* out = realArrayData(result);
    // A single point would make the divisor n - 1 zero, so x1 is stored directly and x2 is
    // ignored.
    if (n == 1) {
        out[0] = x1;
        return;
    }
    // From 0 to 1 with n = 5 the divisor is 4 and the values are 0, 0.25, 0.5, 0.75 and 1.
    // Multiplying before dividing keeps the fraction i / (n - 1) from being rounded first.
    for (size_t i = 0; i < n; ++i)
        out[i] = x1 + static_cast<double>(i) * (x2 - x1) / static_cast<double>(n - 1);
}

// The spacing is worked out in double and only the finished value is converted. Converting the
// step first would lose its fraction and shift the later elements.
void integerLinspace(double x1, double x2, size_t n, BaseArray* result) {
    int64_t* out = integerArrayData(result);
    if (n == 1) {
        out[0] = truncateToInteger(x1);
        return;
    }
    for (size_t i = 0; i < n; ++i)
        out[i] =
            truncateToInteger(x1 + static_cast<double>(i) * (x2 - x1) / static_cast<double>(n - 1));
}

// ---------------------------------------------------------------------------
// Array constructor, concatenation, promote
// ---------------------------------------------------------------------------

namespace {

// Stacks n arrays along a new first dimension: three arrays of shape 2 x 4 become one of shape 3 x
// 2 x 4. Shape and element count come from the first array alone, so the others must match it.
template <typename T>
void arrayConstructor(BaseArray* dst, size_t n, const BaseArray* arrays) {
    // internalError does not return, so the first array is not read when there is none.
    if (n == 0) internalError("Internal error: Array constructor called without elements.\n");
    const BaseArray* first = &arrays[0];
    size_t* sizes = allocSizeMemory(first->ndims + 1);
    sizes[0] = n;
    for (size_t d = 0; d < first->ndims; ++d) sizes[d + 1] = first->dim_size[d];
    dst->ndims = first->ndims + 1;
    dst->dim_size = sizes;
    size_t each = shapeElementCount(first);
    dst->data = allocElements<T>(n * each);
    T* out = elements<T>(dst);
    // In row-major order the source arrays lie one after another, so source i is one block
    // starting at i * each. Empty sources are skipped so that memcpy is not handed their data
    // pointers.
    for (size_t i = 0; i < n; ++i)
        if (each > 0) std::memcpy(out + i * each, arrays[i].data, each * sizeof(T));
}

// The two allocators here are plain functions so that they can be passed as an
// ArrayElementAllocator. catArrays works on bytes and does not know the element type, so its
// caller picks the pool.
void* allocRealElements(size_t n) {
    return allocRealMemory(n);
}
void* allocIntegerElements(size_t n) {
    return allocIntegerMemory(n);
}

}  // namespace

void realArrayConstructor(BaseArray* dst, size_t n, const BaseArray* arrays) {
    arrayConstructor<double>(dst, n, arrays);
}
void integerArrayConstructor(BaseArray* dst, size_t n, const BaseArray* arrays) {
    arrayConstructor<int64_t>(dst, n, arrays);
}

// Joins arrays along dimension k, counted from 1. The other sizes are taken from the first array
// and must agree in the rest. Joining a 2 x 2 and a 2 x 3 array with k = 2 gives 2 x 5: for each
// of the two rows, two elements are copied from the first array and then three from the second.
void catArrays(size_t k, BaseArray* dst, size_t n, const BaseArray* arrays, size_t elementWidth,
               ArrayElementAllocator allocate) {
    // The n == 0 test comes first so that arrays[0] is not read from an empty list.
    if (n == 0 || k < 1 || k > arrays[0].ndims)
        internalError(
            "Internal error: Concatenation along dimension %zu of %zu arrays is invalid.\n", k, n);
    const BaseArray* first = &arrays[0];
    size_t ndims = first->ndims;
    size_t dim = k - 1;
    size_t* sizes = copySizeVector(ndims, first->dim_size);
    // The copied size already contains the first array's share, so it is cleared before the sum,
    // which counts that array again.
    sizes[dim] = 0;
    for (size_t i = 0; i < n; ++i) sizes[dim] += arrays[i].dim_size[dim];
    dst->ndims = ndims;
    dst->dim_size = sizes;
    // outer counts the index combinations of the dimensions before k. With k = 1 it stays 1 and
    // the arrays are copied whole, one after another.
    size_t outer = 1;
    for (size_t d = 0; d < dim; ++d) outer *= sizes[d];
    dst->data = allocate(shapeElementCount(dst));
    char* out = static_cast<char*>(dst->data);
    for (size_t o = 0; o < outer; ++o) {
        for (size_t i = 0; i < n; ++i) {
            // inner is the contiguous run one array supplies per outer index: its size along k
            // times the sizes after it. It differs between arrays when their sizes along k differ.
            size_t inner = 1;
            for (size_t d = dim; d < ndims; ++d) inner *= arrays[i].dim_size[d];
            size_t bytes = inner * elementWidth;
            if (bytes > 0)
                std::memcpy(out, static_cast<const char*>(arrays[i].data) + o * bytes, bytes);
            // The output position moves by the bytes just copied, so the next array's slice
            // follows directly, across outer steps too.
            out += bytes;
        }
    }
}

void catRealArrays(size_t k, BaseArray* dst, size_t n, const BaseArray* arrays) {
    catArrays(k, dst, n, arrays, sizeof(double), allocRealElements);
}
void catIntegerArrays(size_t k, BaseArray* dst, size_t n, const BaseArray* arrays) {
    catArrays(k, dst, n, arrays, sizeof(int64_t), allocIntegerElements);
}

namespace {

// Gives dst a promoted shape and a copy of the elements in unchanged order. The count comes from
// the new shape and is also used to read src, so promotion must leave the number of elements as it
// was.
template <typename T>
void promoteAlloc(const BaseArray* src, size_t k, BaseArray* dst) {
    BaseArray shape;
    promoteArrayShape(src, k, &shape);
    dst->ndims = shape.ndims;
    // dst takes over the size vector built for the local shape, so nothing has to be copied or
    // released here.
    dst->dim_size = shape.dim_size;
    size_t n = shapeElementCount(dst);
    dst->data = allocElements<T>(n);
    if (n > 0) std::memcpy(dst->data, src->data, n * sizeof(T));
}

}  // namespace

void promoteRealArrayAlloc(const BaseArray* src, size_t k, BaseArray* dst) {
    promoteAlloc<double>(src, k, dst);
}
void promoteIntegerArrayAlloc(const BaseArray* src, size_t k, BaseArray* dst) {
    promoteAlloc<int64_t>(src, k, dst);
}

// ---------------------------------------------------------------------------
// Matrix constructors
// ---------------------------------------------------------------------------

namespace {

// dst must already be a square matrix with storage; its first size serves for both rows and
// columns.
template <typename T>
void identity(BaseArray* dst) {
    size_t n = dst->dim_size[0];
    T* out = elements<T>(dst);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) out[i * n + j] = (i == j) ? T(1) : T(0);
}

// Puts the n elements of v on the diagonal of an n x n matrix and zeros elsewhere: {1, 2} becomes
// 1, 0, 0, 2. dst must hold n * n elements and must not share storage with v.
template <typename T>
void diagonal(const BaseArray* v, BaseArray* dst) {
    size_t n = arrayElementCount(v);
    const T* in = elements<T>(v);
    T* out = elements<T>(dst);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) out[i * n + j] = (i == j) ? in[i] : T(0);
}

template <typename T>
void diagonalAlloc(const BaseArray* v, BaseArray* dst) {
    size_t n = arrayElementCount(v);
    const size_t sizes[2] = {n, n};
    allocArray<T>(dst, 2, sizes);
    diagonal<T>(v, dst);
}

// Mirrors the upper triangle into the lower one and ignores the lower values of a square matrix a.
// {1, 2, 9, 4} becomes {1, 2, 2, 4}: element (1, 0) is read from (0, 1). Elements on or above the
// diagonal keep their value, so dst may be a itself.
template <typename T>
void symmetric(const BaseArray* a, BaseArray* dst) {
    size_t n = a->dim_size[0];
    size_t c = a->dim_size[1];
    const T* in = elements<T>(a);
    T* out = elements<T>(dst);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < c; ++j) out[i * c + j] = i <= j ? in[i * c + j] : in[j * c + i];
}

// Element (i, j) is v[i] * w[j], so n and m elements give n x m. dst needs that storage beforehand
// and must not overlap v or w, which are read throughout the loops.
template <typename T>
void outerProduct(const BaseArray* v, const BaseArray* w, BaseArray* dst) {
    size_t n = arrayElementCount(v);
    size_t m = arrayElementCount(w);
    const T* a = elements<T>(v);
    const T* b = elements<T>(w);
    T* out = elements<T>(dst);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < m; ++j) out[i * m + j] = a[i] * b[j];
}

// Both inputs need at least three elements; the lengths are not checked. For (1, 0, 0) and (0, 1,
// 0) the result is (0, 0, 1).
template <typename T>
void cross(const BaseArray* xa, const BaseArray* ya, BaseArray* dst) {
    const T* x = elements<T>(xa);
    const T* y = elements<T>(ya);
    // The three results are held in locals until all reads are done, so dst may be the same array
    // as x or y.
    T r0 = x[1] * y[2] - x[2] * y[1];
    T r1 = x[2] * y[0] - x[0] * y[2];
    T r2 = x[0] * y[1] - x[1] * y[0];
    T* out = elements<T>(dst);
    out[0] = r0;
    out[1] = r1;
    out[2] = r2;
}

// Builds the 3 x 3 matrix whose product with a vector y equals the cross product of x and y. The
// first row (0, -x3, x2) yields x2 * y3 - x3 * y2, the same as r0 in cross.
template <typename T>
void skew(const BaseArray* xa, BaseArray* dst) {
    const T* x = elements<T>(xa);
    // The inputs are copied to locals first, so writing to dst cannot change a value still to be
    // read.
    T x1 = x[0], x2 = x[1], x3 = x[2];
    T* out = elements<T>(dst);
    out[0] = 0;
    out[1] = -x3;
    out[2] = x2;
    out[3] = x3;
    out[4] = 0;
    out[5] = -x1;
    out[6] = -x2;
    out[7] = x1;
    out[8] = 0;
}

}  // namespace

void realIdentity(BaseArray* dst) {
    identity<double>(dst);
}
void integerIdentity(BaseArray* dst) {
    identity<int64_t>(dst);
}
void realDiagonal(const BaseArray* v, BaseArray* dst) {
    diagonal<double>(v, dst);
}
void integerDiagonal(const BaseArray* v, BaseArray* dst) {
    diagonal<int64_t>(v, dst);
}
void realDiagonalAlloc(const BaseArray* v, BaseArray* dst) {
    diagonalAlloc<double>(v, dst);
}
void integerDiagonalAlloc(const BaseArray* v, BaseArray* dst) {
    diagonalAlloc<int64_t>(v, dst);
}
void realSymmetric(const BaseArray* a, BaseArray* dst) {
    symmetric<double>(a, dst);
}
void integerSymmetric(const BaseArray* a, BaseArray* dst) {
    symmetric<int64_t>(a, dst);
}
void realSymmetricAlloc(const BaseArray* a, BaseArray* dst) {
    allocLike<double>(a, dst);
    symmetric<double>(a, dst);
}
void integerSymmetricAlloc(const BaseArray* a, BaseArray* dst) {
    allocLike<int64_t>(a, dst);
    symmetric<int64_t>(a, dst);
}
void realOuterProduct(const BaseArray* v, const BaseArray* w, BaseArray* dst) {
    outerProduct<double>(v, w, dst);
}
void integerOuterProduct(const BaseArray* v, const BaseArray* w, BaseArray* dst) {
    outerProduct<int64_t>(v, w, dst);
}
void realCross(const BaseArray* x, const BaseArray* y, BaseArray* dst) {
    cross<double>(x, y, dst);
}
void integerCross(const BaseArray* x, const BaseArray* y, BaseArray* dst) {
    cross<int64_t>(x, y, dst);
}
void realSkew(const BaseArray* x, BaseArray* dst) {
    skew<double>(x, dst);
}
void integerSkew(const BaseArray* x, BaseArray* dst) {
    skew<int64_t>(x, dst);
}

// ---------------------------------------------------------------------------
// Elementwise arithmetic
// ---------------------------------------------------------------------------

namespace {

// The element count comes from a alone; b and dst must hold at least as many elements. Position i
// depends only on position i of the operands, so dst may be a or b.
template <typename T, typename Op>
void elementwise(const BaseArray* a, const BaseArray* b, BaseArray* dst, Op op) {
    size_t n = arrayElementCount(a);
    const T* x = elements<T>(a);
    const T* y = elements<T>(b);
    T* out = elements<T>(dst);
    for (size_t i = 0; i < n; ++i) out[i] = op(x[i], y[i]);
}

// The scalar, if there is one, is captured inside op. dst may be a itself, which the negation
// functions use.
template <typename T, typename Op>
void withScalar(const BaseArray* a, BaseArray* dst, Op op) {
    size_t n = arrayElementCount(a);
    const T* x = elements<T>(a);
    T* out = elements<T>(dst);
    for (size_t i = 0; i < n; ++i) out[i] = op(x[i]);
}

}  // namespace

// Defines a function that writes to an existing dst and an Alloc variant that creates dst first.
// expr must use the names x and y, the lambda's parameters. For the Alloc variant dst must not be
// an operand, because allocLike replaces its data pointer before the operands are read.
#define GRIDSIM_ELEMENTWISE(name, T, expr)                                     \
    void name(const BaseArray* a, const BaseArray* b, BaseArray* dst) {        \
        elementwise<T>(a, b, dst, [](T x, T y) { return expr; });              \
    }                                                                          \
    void name##Alloc(const BaseArray* a, const BaseArray* b, BaseArray* dst) { \
        allocLike<T>(a, dst);                                                  \
        name(a, b, dst);                                                       \
    }

GRIDSIM_ELEMENTWISE(addRealArrays, double, x + y)
GRIDSIM_ELEMENTWISE(addIntegerArrays, int64_t, x + y)
GRIDSIM_ELEMENTWISE(subRealArrays, double, x - y)
GRIDSIM_ELEMENTWISE(subIntegerArrays, int64_t, x - y)
GRIDSIM_ELEMENTWISE(mulRealArrays, double, x* y)

#undef GRIDSIM_ELEMENTWISE

void mulIntegerArrays(const BaseArray* a, const BaseArray* b, BaseArray* dst) {
    elementwise<int64_t>(a, b, dst, [](int64_t x, int64_t y) { return x * y; });
}

// Writes into a plain buffer supplied by the caller, which must have room for as many doubles as a
// has elements.
void subRealArraysToData(const BaseArray* a, const BaseArray* b, double* out) {
    size_t n = arrayElementCount(a);
    const double* x = realArrayData(a);
    const double* y = realArrayData(b);
    for (size_t i = 0; i < n; ++i) out[i] = x[i] - y[i];
}

void divRealArrays(const BaseArray* a, const BaseArray* b, BaseArray* dst) {
    size_t na = arrayElementCount(a);
    size_t nb = arrayElementCount(b);
    size_t nd = arrayElementCount(dst);
    // Only element counts are compared, not shapes, so a 2 x 3 matrix and a vector of six elements
    // pass.
    if (na != nb || na != nd)
        internalError(
            "Internal error: Element-wise division of arrays with different numbers of elements "
            "(%zu, %zu, %zu).\n",
            na, nb, nd);
    // A zero divisor raises no error here; under IEEE arithmetic it gives an infinity or NaN.
    elementwise<double>(a, b, dst, [](double x, double y) { return x / y; });
}

void divRealArraysAlloc(const BaseArray* a, const BaseArray* b, BaseArray* dst) {
    // Storage must come first, since divRealArrays checks the element count of dst.
    allocLike<double>(a, dst);
    divRealArrays(a, b, dst);
}

void negateRealArray(BaseArray* a) {
    withScalar<double>(a, a, [](double x) { return -x; });
}
void negateIntegerArray(BaseArray* a) {
    withScalar<int64_t>(a, a, [](int64_t x) { return -x; });
}

// This macro and the next differ in where the scalar stands in the parameter list. Inside expr the
// names are s for the scalar and x for the element, and their order matters for division and
// powers.
#define GRIDSIM_SCALAR_FIRST(name, T, expr)                     \
    void name(T s, const BaseArray* a, BaseArray* dst) {        \
        withScalar<T>(a, dst, [s](T x) { return expr; });       \
    }                                                           \
    void name##Alloc(T s, const BaseArray* a, BaseArray* dst) { \
        allocLike<T>(a, dst);                                   \
        name(s, a, dst);                                        \
    }
#define GRIDSIM_SCALAR_LAST(name, T, expr)                      \
    void name(const BaseArray* a, T s, BaseArray* dst) {        \
        withScalar<T>(a, dst, [s](T x) { return expr; });       \
    }                                                           \
    void name##Alloc(const BaseArray* a, T s, BaseArray* dst) { \
        allocLike<T>(a, dst);                                   \
        name(a, s, dst);                                        \
    }

GRIDSIM_SCALAR_FIRST(addScalarRealArray, double, s + x)
GRIDSIM_SCALAR_FIRST(addScalarIntegerArray, int64_t, s + x)
GRIDSIM_SCALAR_FIRST(mulScalarRealArray, double, s* x)
GRIDSIM_SCALAR_FIRST(mulScalarIntegerArray, int64_t, s* x)
GRIDSIM_SCALAR_LAST(mulRealArrayScalar, double, x* s)
GRIDSIM_SCALAR_LAST(mulIntegerArrayScalar, int64_t, x* s)
GRIDSIM_SCALAR_LAST(divRealArrayScalar, double, x / s)
GRIDSIM_SCALAR_LAST(powRealArrayScalar, double, std::pow(x, s))

#undef GRIDSIM_SCALAR_FIRST
#undef GRIDSIM_SCALAR_LAST

void divIntegerArrayScalar(const BaseArray* a, int64_t s, BaseArray* dst) {
    // The test runs before the loop, so a zero divisor ends the call even for an empty array. In
    // the Alloc variant dst has already been allocated by then.
    if (s == 0)
        throw TerminateSimulationException("Division by zero in element-wise Integer division.\n",
                                           EXIT_DIVISION_BY_ZERO);
    // x / -1 is computed as a wrapping negation so that the most negative value
    // cannot trap.
    withScalar<int64_t>(a, dst, [s](int64_t x) {
        // For x = -2^63 and s = -1 the unsigned difference is 2^63, which converts back to -2^63.
        // Other divisors truncate toward zero, so -7 / 2 gives -3.
        return s == -1 ? static_cast<int64_t>(uint64_t(0) - static_cast<uint64_t>(x)) : x / s;
    });
}

void divIntegerArrayScalarAlloc(const BaseArray* a, int64_t s, BaseArray* dst) {
    allocLike<int64_t>(a, dst);
    divIntegerArrayScalar(a, s, dst);
}

// ---------------------------------------------------------------------------
// Products
// ---------------------------------------------------------------------------

double realScalarProduct(const BaseArray* a, const BaseArray* b) {
    // The length is taken from a, so b needs at least as many elements. Empty vectors give 0.
    size_t n = arrayElementCount(a);
    const double* x = realArrayData(a);
    const double* y = realArrayData(b);
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += x[i] * y[i];
    return sum;
}

double integerScalarProduct(const BaseArray* a, const BaseArray* b) {
    size_t n = arrayElementCount(a);
    const int64_t* x = integerArrayData(a);
    const int64_t* y = integerArrayData(b);
    double sum = 0;
    // Both factors are converted before multiplying, so a large product cannot overflow int64_t.
    // In exchange, results beyond 2^53 may be rounded.
    for (size_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * static_cast<double>(y[i]);
    return sum;
}

namespace {

// The result sizes are read from c, so c must have its shape and storage before the call. c must
// not overlap a or b, because its elements are written while the operands are still needed.
template <typename T>
void matrixProduct(const BaseArray* a, const BaseArray* b, BaseArray* c) {
    size_t rows = c->dim_size[0];
    size_t columns = c->dim_size[1];
    size_t inner = a->dim_size[1];
    const T* x = elements<T>(a);
    const T* y = elements<T>(b);
    T* out = elements<T>(c);
    for (size_t i = 0; i < rows; ++i) {
        for (size_t j = 0; j < columns; ++j) {
            T sum = 0;
            // Both matrices are row-major: k walks along row i of a and down column j of b, whose
            // row length is columns. If inner is 0 the sum stays 0 and c is filled with zeros.
            for (size_t k = 0; k < inner; ++k) sum += x[i * inner + k] * y[k * columns + j];
            out[i * columns + j] = sum;
        }
    }
}

// ya must have one element per row of a and must be separate from xa, since xa is read again for
// each row.
template <typename T>
void matrixVector(const BaseArray* a, const BaseArray* xa, BaseArray* ya) {
    size_t rows = a->dim_size[0];
    size_t columns = a->dim_size[1];
    const T* m = elements<T>(a);
    const T* x = elements<T>(xa);
    T* y = elements<T>(ya);
    for (size_t i = 0; i < rows; ++i) {
        T sum = 0;
        for (size_t j = 0; j < columns; ++j) sum += m[i * columns + j] * x[j];
        y[i] = sum;
    }
}

// The row count is taken from the length of xa, not from b, so the two must agree. ya gets one
// element per column of b and must not share storage with xa.
template <typename T>
void vectorMatrix(const BaseArray* xa, const BaseArray* b, BaseArray* ya) {
    size_t rows = arrayElementCount(xa);
    size_t columns = b->dim_size[1];
    const T* m = elements<T>(b);
    const T* x = elements<T>(xa);
    T* y = elements<T>(ya);
    for (size_t j = 0; j < columns; ++j) {
        T sum = 0;
        for (size_t k = 0; k < rows; ++k) sum += x[k] * m[k * columns + j];
        y[j] = sum;
    }
}

// The numbers of dimensions select the kernel and the result's shape: a vector of 3 times a 3 x 4
// matrix gives a vector of 4, and 2 x 3 times 3 x 4 gives 2 x 4. Inner sizes are not compared
// here.
template <typename T>
void productAlloc(const BaseArray* a, const BaseArray* b, BaseArray* dst) {
    if (a->ndims == 1 && b->ndims == 2) {
        size_t n = b->dim_size[1];
        // Passing the address of a local is fine because the shape is copied into dst.
        allocArray<T>(dst, 1, &n);
        vectorMatrix<T>(a, b, dst);
    } else if (a->ndims == 2 && b->ndims == 1) {
        size_t n = a->dim_size[0];
        allocArray<T>(dst, 1, &n);
        matrixVector<T>(a, b, dst);
    } else if (a->ndims == 2 && b->ndims == 2) {
        const size_t sizes[2] = {a->dim_size[0], b->dim_size[1]};
        allocArray<T>(dst, 2, sizes);
        matrixProduct<T>(a, b, dst);
    } else {
        // No product is defined for these shapes; continuing would leave the
        // result unset.
        throw TerminateSimulationException("Invalid size of matrix\n", EXIT_INTERNAL_ERROR);
    }
}

// Raises a square matrix to the power n with n - 1 multiplications. result must already have the
// shape of a, and for n of 2 or more it must not share storage with a, which is read in each
// product.
template <typename T>
void matrixPower(const BaseArray* a, int64_t n, BaseArray* result) {
    if (n < 0)
        raiseTerminateFormat(EXIT_INVALID_DOMAIN, "Compute negative matrix power: %lld.\n",
                             static_cast<long long>(n));
    // Power zero does not read a; the identity takes its size from result.
    if (n == 0) {
        identity<T>(result);
        return;
    }
    size_t count = arrayElementCount(a);
    if (n == 1) {
        if (count > 0) std::memcpy(result->data, a->data, count * sizeof(T));
        return;
    }
    // t holds the running power. It borrows the size vector of a and owns only its elements, so
    // the elements are what is released at the end.
    BaseArray t;
    t.ndims = a->ndims;
    t.dim_size = a->dim_size;
    t.data = allocElements<T>(count);
    if (count > 0) std::memcpy(t.data, a->data, count * sizeof(T));
    // For n = 3, the first pass stores a * a in result and copies it to t; the second stores a *
    // t, the cube, and the loop ends.
    for (int64_t p = 1; p < n; ++p) {
        matrixProduct<T>(a, &t, result);
        // The copy is needed because matrixProduct must not write to one of its operands: the next
        // pass reads t while it overwrites result.
        if (count > 0) std::memcpy(t.data, result->data, count * sizeof(T));
    }
    // The release is given a count and no pointer, so it has to match the count allocated for t
    // above.
    releaseElements<T>(count);
}

template <typename T>
void matrixPowerAlloc(const BaseArray* a, int64_t n, BaseArray* result) {
    // The exponent is checked here as well as in matrixPower so that a negative one is reported
    // before result is allocated.
    if (n < 0)
        raiseTerminateFormat(EXIT_INVALID_DOMAIN, "Compute negative matrix power: %lld.\n",
                             static_cast<long long>(n));
    allocLike<T>(a, result);
    matrixPower<T>(a, n, result);
}

}  // namespace

void mulRealMatrixProduct(const BaseArray* a, const BaseArray* b, BaseArray* c) {
    matrixProduct<double>(a, b, c);
}
void mulIntegerMatrixProduct(const BaseArray* a, const BaseArray* b, BaseArray* c) {
    matrixProduct<int64_t>(a, b, c);
}
void mulRealMatrixVector(const BaseArray* a, const BaseArray* x, BaseArray* y) {
    matrixVector<double>(a, x, y);
}
void mulIntegerMatrixVector(const BaseArray* a, const BaseArray* x, BaseArray* y) {
    matrixVector<int64_t>(a, x, y);
}
void mulRealVectorMatrix(const BaseArray* x, const BaseArray* b, BaseArray* y) {
    vectorMatrix<double>(x, b, y);
}
void mulIntegerVectorMatrix(const BaseArray* x, const BaseArray* b, BaseArray* y) {
    vectorMatrix<int64_t>(x, b, y);
}
void realArrayProductAlloc(const BaseArray* a, const BaseArray* b, BaseArray* dst) {
    productAlloc<double>(a, b, dst);
}
void integerArrayProductAlloc(const BaseArray* a, const BaseArray* b, BaseArray* dst) {
    productAlloc<int64_t>(a, b, dst);
}
void powRealMatrix(const BaseArray* a, int64_t n, BaseArray* result) {
    matrixPower<double>(a, n, result);
}
void powRealMatrixAlloc(const BaseArray* a, int64_t n, BaseArray* result) {
    matrixPowerAlloc<double>(a, n, result);
}
void powIntegerMatrix(const BaseArray* a, int64_t n, BaseArray* result) {
    matrixPower<int64_t>(a, n, result);
}
void powIntegerMatrixAlloc(const BaseArray* a, int64_t n, BaseArray* result) {
    matrixPowerAlloc<int64_t>(a, n, result);
}

// ---------------------------------------------------------------------------
// Reductions
// ---------------------------------------------------------------------------

namespace {

// The first extreme element wins: only a strict comparison replaces it.
template <typename T, typename Better>
double extreme(const BaseArray* a, Better better) {
    size_t n = arrayElementCount(a);
    // An empty array gives 0 for both minimum and maximum, since there is no first element to
    // start from.
    if (n == 0) return 0;
    const T* e = elements<T>(a);
    T best = e[0];
    // Comparisons run in the element type, so large Integers are compared exactly and only the
    // winner is converted to double. For Real elements a NaN after the first position is passed
    // over, because a comparison with NaN is false.
    for (size_t i = 1; i < n; ++i)
        if (better(e[i], best)) best = e[i];
    return static_cast<double>(best);
}

template <typename T>
double sum(const BaseArray* a) {
    size_t n = arrayElementCount(a);
    const T* e = elements<T>(a);
    // The total is kept in double for Integer arrays too, so it cannot wrap but may round beyond
    // 2^53. An empty array sums to 0.
    double s = 0;
    for (size_t i = 0; i < n; ++i) s += static_cast<double>(e[i]);
    return s;
}

template <typename T>
double product(const BaseArray* a) {
    size_t n = arrayElementCount(a);
    const T* e = elements<T>(a);
    // Starting from 1 makes the product of an empty array 1.
    double p = 1;
    for (size_t i = 0; i < n; ++i) p *= static_cast<double>(e[i]);
    return p;
}

}  // namespace

double minRealArray(const BaseArray* a) {
    return extreme<double>(a, [](double x, double best) { return x < best; });
}
double maxRealArray(const BaseArray* a) {
    return extreme<double>(a, [](double x, double best) { return x > best; });
}
double sumRealArray(const BaseArray* a) {
    return sum<double>(a);
}
double productRealArray(const BaseArray* a) {
    return product<double>(a);
}
double minIntegerArray(const BaseArray* a) {
    return extreme<int64_t>(a, [](int64_t x, int64_t best) { return x < best; });
}
double maxIntegerArray(const BaseArray* a) {
    return extreme<int64_t>(a, [](int64_t x, int64_t best) { return x > best; });
}
double sumIntegerArray(const BaseArray* a) {
    return sum<int64_t>(a);
}
double productIntegerArray(const BaseArray* a) {
    return product<int64_t>(a);
}

// ---------------------------------------------------------------------------
// Layouts of external functions
// ---------------------------------------------------------------------------

namespace {

// Because this does not return, the callers need no fallback after it, and the allocating
// functions call it before they reserve storage.
[[noreturn]] void unsupportedLayout(size_t ndims) {
    internalError(
        "Internal error: Conversion from row major to column major order is not implemented for "
        "arrays with %zu dimensions.\n",
        ndims);
}

// Row-major elements of an r x c array (or a vector) to column-major order:
// element (i, j) goes to j * r + i.
template <typename In, typename Out>
void rowToColumn(const In* in, size_t ndims, const size_t* sizes, Out* out) {
    if (ndims == 1) {
        for (size_t i = 0; i < sizes[0]; ++i) out[i] = static_cast<Out>(in[i]);
    } else if (ndims == 2) {
        size_t r = sizes[0], c = sizes[1];
        // A 2 x 3 array {1, 2, 3, 4, 5, 6} becomes {1, 4, 2, 5, 3, 6}. Input and output must be
        // separate buffers, since elements move to places that have not been read yet.
        for (size_t i = 0; i < r; ++i)
            for (size_t j = 0; j < c; ++j) out[j * r + i] = static_cast<Out>(in[i * c + j]);
    } else {
        unsupportedLayout(ndims);
    }
}

// The inverse: column-major elements of an r x c array back to row-major.
template <typename In, typename Out>
void columnToRow(const In* in, size_t ndims, const size_t* sizes, Out* out) {
    // sizes are those of the row-major result, as in rowToColumn, not reversed ones. {1, 4, 2, 5,
    // 3, 6} with sizes 2 and 3 goes back to {1, 2, 3, 4, 5, 6}.
    if (ndims == 1) {
        for (size_t i = 0; i < sizes[0]; ++i) out[i] = static_cast<Out>(in[i]);
    } else if (ndims == 2) {
        size_t r = sizes[0], c = sizes[1];
        for (size_t i = 0; i < r; ++i)
            for (size_t j = 0; j < c; ++j) out[i * c + j] = static_cast<Out>(in[j * r + i]);
    } else {
        unsupportedLayout(ndims);
    }
}

// Low 32 bits of a 64-bit Integer.
inline int32_t low32(int64_t v) {
    // Upper bits are dropped without a range check: 2^32 + 5 becomes 5, and 3000000000 becomes
    // -1294967296.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

}  // namespace

void realRowToColumnMajor(const BaseArray* src, double* out) {
    rowToColumn(realArrayData(src), src->ndims, src->dim_size, out);
}
void integerRowToColumnMajor(const BaseArray* src, int64_t* out) {
    rowToColumn(integerArrayData(src), src->ndims, src->dim_size, out);
}
// Only the elements of dst are written; its shape is left alone and its storage must already be
// there.
void toColumnMajorRealArray(const BaseArray* src, BaseArray* dst) {
    realRowToColumnMajor(src, realArrayData(dst));
}
void toColumnMajorRealArrayAlloc(const BaseArray* src, BaseArray* dst) {
    // More than two dimensions are refused before anything is allocated. An array with zero
    // dimensions passes this test and is stopped by rowToColumn.
    if (src->ndims > 2) unsupportedLayout(src->ndims);
    allocLike<double>(src, dst);
    toColumnMajorRealArray(src, dst);
}
void toColumnMajorIntegerArray(const BaseArray* src, BaseArray* dst) {
    integerRowToColumnMajor(src, integerArrayData(dst));
}
// dst gets the sizes in reverse order along with the column-major elements. Read as row-major, it
// is therefore the transpose: a 2 x 3 source gives a 3 x 2 array.
void toColumnMajorReversedRealArrayAlloc(const BaseArray* src, BaseArray* dst) {
    if (src->ndims > 2) unsupportedLayout(src->ndims);
    reverseArrayShape(src, dst);
    dst->data = allocRealMemory(arrayElementCount(dst));
    // The conversion is driven by the shape of src; using the reversed sizes of dst would mix up
    // the elements.
    realRowToColumnMajor(src, realArrayData(dst));
}
void toColumnMajorReversedIntegerArrayAlloc(const BaseArray* src, BaseArray* dst) {
    if (src->ndims > 2) unsupportedLayout(src->ndims);
    reverseArrayShape(src, dst);
    dst->data = allocIntegerMemory(arrayElementCount(dst));
    integerRowToColumnMajor(src, integerArrayData(dst));
}
// The sizes are read from src, which therefore carries the logical row and column counts although
// its elements are in column-major order.
void fromColumnMajorRealArray(const BaseArray* src, BaseArray* dst) {
    columnToRow(realArrayData(src), src->ndims, src->dim_size, realArrayData(dst));
}
void fromColumnMajorRealArrayAlloc(const BaseArray* src, BaseArray* dst) {
    if (src->ndims > 2) unsupportedLayout(src->ndims);
    allocLike<double>(src, dst);
    fromColumnMajorRealArray(src, dst);
}

// Narrows the elements without reordering them, so it does not matter how many dimensions src has.
// out needs room for its full element count.
void packIntegerArray(const BaseArray* src, int32_t* out) {
    size_t n = arrayElementCount(src);
    const int64_t* in = integerArrayData(src);
    for (size_t i = 0; i < n; ++i) out[i] = low32(in[i]);
}

// The count comes from dst, so its shape and storage must be set first and in must supply that
// many values. Widening keeps the sign.
void unpackIntegerArray(const int32_t* in, BaseArray* dst) {
    size_t n = arrayElementCount(dst);
    int64_t* out = integerArrayData(dst);
    for (size_t i = 0; i < n; ++i) out[i] = in[i];
}

void unpackEnumerationArray(const int32_t* in, BaseArray* dst, int64_t count,
                            const char* functionName, const char* typeName) {
    size_t n = arrayElementCount(dst);
    int64_t* out = integerArrayData(dst);
    for (size_t i = 0; i < n; ++i) {
        // The check comes before the store, so a value it rejects by ending the call does not
        // reach dst, though earlier elements are already written.
        checkEnumerationValue(in[i], count, functionName, typeName);
        out[i] = in[i];
    }
}

// Returns a new buffer with one int32_t per element of src, drawn from the allocator for external
// integer data. The dimension check comes first so that a refused array reserves nothing.
int32_t* packIntegerArrayColumnMajor(const BaseArray* src) {
    if (src->ndims > 2) unsupportedLayout(src->ndims);
    int32_t* out = allocF2cIntegerMemory(arrayElementCount(src));
    integerToIntColumnMajor(integerArrayData(src), src->ndims, src->dim_size, out);
    return out;
}

// Uses the same index mapping as rowToColumn but narrows through low32, so that Integer values are
// cut to 32 bits in one place.
void integerToIntColumnMajor(const int64_t* in, size_t ndims, const size_t* sizes, int32_t* out) {
    if (ndims == 1) {
        for (size_t i = 0; i < sizes[0]; ++i) out[i] = low32(in[i]);
    } else if (ndims == 2) {
        size_t r = sizes[0], c = sizes[1];
        for (size_t i = 0; i < r; ++i)
            for (size_t j = 0; j < c; ++j) out[j * r + i] = low32(in[i * c + j]);
    } else {
        unsupportedLayout(ndims);
    }
}

// The shape of dst says how to read the incoming buffer, so it must be set, with storage, before
// the call.
void unpackIntegerArrayColumnMajor(const int32_t* in, BaseArray* dst) {
    intColumnMajorToInteger(in, dst->ndims, dst->dim_size, integerArrayData(dst));
}

void unpackIntegerArrayColumnMajorAlloc(const int32_t* in, size_t ndims, const size_t* sizes,
                                        BaseArray* dst) {
    // ndims is tested before dst is touched, so an unsupported shape leaves dst without new
    // storage.
    if (ndims > 2) unsupportedLayout(ndims);
    allocIntegerArray(dst, ndims, sizes);
    unpackIntegerArrayColumnMajor(in, dst);
}

// Here the conversion widens int32_t to int64_t, which loses nothing, so the general template
// serves and low32 is not needed.
void intColumnMajorToInteger(const int32_t* in, size_t ndims, const size_t* sizes, int64_t* out) {
    columnToRow(in, ndims, sizes, out);
}

// ---------------------------------------------------------------------------
// Printing
// ---------------------------------------------------------------------------

namespace {

// Overloads on the element type let the print templates serve both Real and Integer arrays. This
// pair prints Real in exponent form; the plain pair below uses fixed notation.
inline void printElement(double v) {
    std::printf("%e", v);
}
inline void printElement(int64_t v) {
    // int64_t may be long or long long depending on the platform, so the cast is what makes %lld
    // correct.
    std::printf("%lld", static_cast<long long>(v));
}
inline void printPlainElement(double v) {
    std::printf("%f", v);
}
inline void printPlainElement(int64_t v) {
    std::printf("%lld", static_cast<long long>(v));
}

// Vectors and matrices are printed in full with tabs between elements. For other numbers of
// dimensions only a line with that number appears, without elements.
template <typename T>
void printWithHeading(const BaseArray* a) {
    const T* e = elements<T>(a);
    if (a->ndims == 1) {
        size_t n = a->dim_size[0];
        std::printf("%zu vector:\n", n);
        for (size_t i = 0; i < n; ++i) {
            if (i > 0) std::printf("\t");
            printElement(e[i]);
        }
        std::printf("\n");
    } else if (a->ndims == 2) {
        size_t r = a->dim_size[0], c = a->dim_size[1];
        std::printf("%zu X %zu matrix:\n", r, c);
        for (size_t i = 0; i < r; ++i) {
            for (size_t j = 0; j < c; ++j) {
                if (j > 0) std::printf("\t");
                printElement(e[i * c + j]);
            }
            std::printf("\n");
        }
    } else {
        std::printf("array with %zu dimensions\n", a->ndims);
    }
}

// A vector as one line; otherwise blocks of the first two sizes, each as
// dim_size[1] lines of dim_size[0] consecutive elements.
template <typename T>
void printPlain(const BaseArray* a) {
    const T* e = elements<T>(a);
    if (a->ndims == 0) return;
    if (a->ndims == 1) {
        for (size_t i = 0; i < a->dim_size[0]; ++i) {
            if (i > 0) std::printf(", ");
            printPlainElement(e[i]);
        }
        std::printf("\n");
        return;
    }
    // For sizes 2, 3, 2 there are 2 elements per line, 3 lines per block and 12 elements in total,
    // so two blocks are printed with a separator between them.
    size_t perLine = a->dim_size[0];
    size_t lines = a->dim_size[1];
    size_t block = perLine * lines;
    size_t total = arrayElementCount(a);
    // If one of the first two sizes is 0 the block is empty, and the test avoids dividing by zero.
    size_t blocks = block == 0 ? 0 : total / block;
    size_t k = 0;
    for (size_t b = 0; b < blocks; ++b) {
        if (b > 0) std::printf("\n=================\n");
        for (size_t l = 0; l < lines; ++l) {
            for (size_t i = 0; i < perLine; ++i) {
                if (i > 0) std::printf(", ");
                // k runs on through lines and blocks, so elements appear in storage order.
                printPlainElement(e[k++]);
            }
            std::printf("\n");
        }
    }
}

}  // namespace

void printRealArray(const BaseArray* a) {
    printWithHeading<double>(a);
}
void printIntegerArray(const BaseArray* a) {
    printWithHeading<int64_t>(a);
}
void printRealArrayPlain(const BaseArray* a) {
    printPlain<double>(a);
}
void printIntegerArrayPlain(const BaseArray* a) {
    printPlain<int64_t>(a);
}

// ---------------------------------------------------------------------------
// Regularised stream mixing
// ---------------------------------------------------------------------------

double streamRegularizationFactor(double s, double eps) {
    // The two early returns also cover eps = 0: a positive s leaves here and the rest leave at the
    // next test, so the division below is not reached.
    if (s > eps) return 1.0;
    if (s <= 0) return 0.0;
    double x = s / eps;
    // The cubic 3x^2 - 2x^3 runs from 0 at s = 0 to 1 at s = eps with zero slope at both ends, so
    // it joins the constant parts smoothly. Halfway, at x = 0.5, it gives 0.5.
    return (3 - 2 * x) * x * x;
}

// Time derivative of streamRegularizationFactor by the chain rule, zero where that factor is
// constant. Note the argument order: eps comes before s here. With eps = 1 and s = 0.5 the result
// is 1.5 * ds.
double streamRegularizationFactorDerivative(double eps, double s, double ds) {
    if (s > eps || s <= 0) return 0.0;
    return (eps - s) * 6 * s * ds / (eps * eps * eps);
}

// Blends the positive part of x with eps: alpha = 1 gives max(x, 0), alpha = 0 gives eps. Hence a
// weight stays above zero when flow vanishes, as long as eps is positive.
double positiveMaxRegularized(double alpha, double x, double eps) {
    return std::fmax(x, 0.0) * alpha + (1 - alpha) * eps;
}

double positiveMaxRegularizedDerivative(double alpha, double x, double eps, double dalpha) {
    (void)alpha;
    // This is just the part of the derivative caused by a changing alpha. The part from a changing
    // x is added by streamMixingDerivative as alpha * dx.
    return dalpha * (std::fmax(x, 0.0) - eps);
}

namespace {

// Flow into the mixing volume of connector j of set 1 (-m1) or set 2 (m2).
inline double inflow(double m, bool firstSet) {
    // The two sets use opposite sign conventions; after this step a positive value means inflow
    // for both, so the loops can treat them alike.
    return firstSet ? -m : m;
}

// s = sum of max(-m1, 0) + sum of max(m2, 0), and the same for the
// derivatives (with the Heaviside step of the flows).
double mixingInflow(const BaseArray* m1, const BaseArray* m2) {
    double s = 0;
    size_t n1 = arrayElementCount(m1), n2 = arrayElementCount(m2);
    for (size_t j = 0; j < n1; ++j) s += std::fmax(inflow(realArrayData(m1)[j], true), 0.0);
    for (size_t k = 0; k < n2; ++k) s += std::fmax(inflow(realArrayData(m2)[k], false), 0.0);
    return s;
}

}  // namespace

// Weighted mean of h, with the regularised inflows as weights. Take one connector per set, nominal
// flows 1, h of 100 and 50. With m1 = -2 and m2 = 0 the weights are 2 and 0 and the result is 100;
// with no flow both weights are 1e-6 and the result is 75.
double streamMixing(const BaseArray* m1, const BaseArray* m2, const BaseArray* h1,
                    const BaseArray* h2, const BaseArray* nominal1, const BaseArray* nominal2) {
    double s = mixingInflow(m1, m2);
    double numerator = 0, denominator = 0;
    const BaseArray* m[2] = {m1, m2};
    const BaseArray* h[2] = {h1, h2};
    const BaseArray* nominal[2] = {nominal1, nominal2};
    for (int set = 0; set < 2; ++set) {
        size_t n = arrayElementCount(m[set]);
        for (size_t j = 0; j < n; ++j) {
            double eps = realArrayData(nominal[set])[j] * 1e-6;
            // s is the total over both sets, while eps is scaled by each connector's own nominal
            // flow, so alpha can differ between connectors when the total is small.
            double alpha = streamRegularizationFactor(s, eps);
            double w =
                positiveMaxRegularized(alpha, inflow(realArrayData(m[set])[j], set == 0), eps);
            numerator += w * realArrayData(h[set])[j];
            denominator += w;
        }
    }
    // With positive nominal flows the denominator stays positive even when nothing flows in,
    // because the weights then fall back to eps.
    return numerator / denominator;
}

// Derivative of streamMixing when flows and h values change at the rates dm and dh. The weights
// are built by the same formulas, so a change to the weighting there must be made here too.
double streamMixingDerivative(const BaseArray* m1, const BaseArray* m2, const BaseArray* h1,
                              const BaseArray* h2, const BaseArray* nominal1,
                              const BaseArray* nominal2, const BaseArray* dm1, const BaseArray* dm2,
                              const BaseArray* dh1, const BaseArray* dh2) {
    double s = mixingInflow(m1, m2);
    const BaseArray* m[2] = {m1, m2};
    const BaseArray* dm[2] = {dm1, dm2};
    const BaseArray* h[2] = {h1, h2};
    const BaseArray* dh[2] = {dh1, dh2};
    const BaseArray* nominal[2] = {nominal1, nominal2};
    // ds: derivative of the inflow sum, counting connectors with positive inflow.
    double ds = 0;
    for (int set = 0; set < 2; ++set) {
        size_t n = arrayElementCount(m[set]);
        for (size_t j = 0; j < n; ++j)
            if (inflow(realArrayData(m[set])[j], set == 0) > 0)
                ds += inflow(realArrayData(dm[set])[j], set == 0);
    }
    // result = N / D; its derivative (dN * D - N * dD) / D^2.
    double numerator = 0, denominator = 0, dNumerator = 0, dDenominator = 0;
    for (int set = 0; set < 2; ++set) {
        size_t n = arrayElementCount(m[set]);
        for (size_t j = 0; j < n; ++j) {
            double eps = realArrayData(nominal[set])[j] * 1e-6;
            double x = inflow(realArrayData(m[set])[j], set == 0);
            // max(x, 0) is flat for outflow, so the flow's rate counts only while x is positive;
            // at exactly zero the derivative is taken as 0.
            double dx = x > 0 ? inflow(realArrayData(dm[set])[j], set == 0) : 0.0;
            double alpha = streamRegularizationFactor(s, eps);
            double dalpha = streamRegularizationFactorDerivative(eps, s, ds);
            double w = positiveMaxRegularized(alpha, x, eps);
            // Product rule for w: the first term follows alpha, the second the flow itself. Far
            // above eps dalpha is 0 and alpha is 1, which leaves dw = dx.
            double dw = positiveMaxRegularizedDerivative(alpha, x, eps, dalpha) + alpha * dx;
            double hv = realArrayData(h[set])[j];
            double dhv = realArrayData(dh[set])[j];
            numerator += w * hv;
            denominator += w;
            dNumerator += dw * hv + w * dhv;
            dDenominator += dw;
        }
    }
    // Quotient rule. With one connector at inflow 2, constant flow, h = 100 and dh = 10, and the
    // other at weight 0, this is (20 * 2 - 200 * 0) / 4 = 10, so the result follows h.
    return (dNumerator * denominator - numerator * dDenominator) / (denominator * denominator);
}
