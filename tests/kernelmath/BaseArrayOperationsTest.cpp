// Array constructors, arithmetic, reductions, layouts, printing and stream
// mixing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Kernel/c_runtime/BaseArray.h"
#include "KernelMathTestSupport.h"

namespace {

// Runs every test between a snapshot of the array memory pools and a reset to it, so test bodies
// create arrays freely and release none of them. The helpers below build array records from
// literal values and copy shapes and elements back out as vectors for comparison. Calls that must
// end the run go through expectTermination, which hands back the exception so that its code and
// message can be checked. An array must not outlive its test, because the memory behind it is
// handed back in TearDown.
class ArrayOperationsTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = getMemoryState(); }
    void TearDown() override { restoreMemoryState(saved_); }
    MemoryState saved_{};
};

// Relies on createRealArray copying both sizes and values, because the two by-value vectors are
// destroyed on return. Values are in row-major order, and their count must equal the product of
// the sizes, since only a bare pointer is passed on.
BaseArray realArray(std::vector<size_t> sizes, std::vector<double> values) {
    BaseArray a{};
    createRealArray(&a, sizes.size(), sizes.data(), values.data());
    return a;
}

// Integer twin of realArray, with the same demand that the values match the product of the sizes.
BaseArray integerArray(std::vector<size_t> sizes, std::vector<int64_t> values) {
    BaseArray a{};
    createIntegerArray(&a, sizes.size(), sizes.data(), values.data());
    return a;
}

// Reads the elements as one contiguous block in storage order. A zeroed record without dimensions
// counts as one element, so pass only arrays that have been given a shape and data.
std::vector<double> realElements(const BaseArray& a) {
    size_t n = shapeElementCount(&a);
    return std::vector<double>(realArrayData(&a), realArrayData(&a) + n);
}

std::vector<int64_t> integerElements(const BaseArray& a) {
    size_t n = shapeElementCount(&a);
    return std::vector<int64_t>(integerArrayData(&a), integerArrayData(&a) + n);
}

// Copies ndims entries, so comparing the result checks the number of dimensions as well as their
// sizes.
std::vector<size_t> shapeOf(const BaseArray& a) {
    return std::vector<size_t>(a.dim_size, a.dim_size + a.ndims);
}

TEST_F(ArrayOperationsTest, RealRanges) {
    BaseArray r{};
    // The arguments are start, stop, step, while the messages further down print start : step :
    // stop. From 1 to 2 in steps of 0.1 there are ten steps and therefore eleven elements.
    realRangeArray(1, 2, 0.1, &r);
    ASSERT_EQ(shapeOf(r), std::vector<size_t>{11});
    EXPECT_EQ(realArrayGet1(&r, 10), 2.0);  // exactly the stop value
    EXPECT_DOUBLE_EQ(realArrayGet1(&r, 3), 1.3);

    // The elements are 1, 1.3, 1.6 and 1.9; the next one, 2.2, would pass the stop value, so the
    // range ends short of 2.
    realRangeArray(1, 2, 0.3, &r);
    ASSERT_EQ(shapeOf(r), std::vector<size_t>{4});
    EXPECT_NEAR(realArrayGet1(&r, 3), 1.9, 1e-15);

    // A step that leads away from the stop value gives a valid one-dimensional array of size 0,
    // not an error.
    realRangeArray(2, 1, 1, &r);
    EXPECT_EQ(shapeOf(r), std::vector<size_t>{0});
    realRangeArray(1, 2, -1, &r);
    EXPECT_EQ(shapeOf(r), std::vector<size_t>{0});
    realRangeArray(3, 1, -1, &r);
    EXPECT_EQ(realElements(r), (std::vector<double>{3, 2, 1}));

    // Fields follow the printed order start, step, stop. NaN is reported like a zero step. At 1e17
    // neighbouring doubles lie 16 apart, so adding 1 gives 1e17 again and the range could not
    // advance.
    struct Bad {
        double start, step, stop;
        const char* message;
    } bad[] = {
        {1, 0, 2, "Range step must be non-zero: 1 : 0 : 2\n"},
        {1, std::numeric_limits<double>::quiet_NaN(), 2,
         "Range step must be non-zero: 1 : nan : 2\n"},
        {1e17, 1, 2e17, "Range step is too small to representable: 1e+17 : 1 : 2e+17\n"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.message);
        // The stop value goes before the step here, the reverse of the field order in Bad.
        TerminateSimulationException e =
            expectTermination([&] { realRangeArray(b.start, b.stop, b.step, &r); });
        EXPECT_EQ(e.code, 43);
        EXPECT_EQ(e.message, b.message);
    }
}

TEST_F(ArrayOperationsTest, IntegerRangesAreEmptyWhenTheStepPointsAway) {
    // The last case ends exactly at INT64_MAX: stepping once more from there would overflow, so
    // the element count has to be settled without computing that next value. 2:1:2 covers a range
    // whose start is already its stop.
    struct Case {
        int64_t start, step, stop;
        std::vector<int64_t> elements;
    } cases[] = {
        {1, 2, 6, {1, 3, 5}},
        {6, -2, 1, {6, 4, 2}},
        {2, 1, 2, {2}},
        {5, 1, 1, {}},
        {5, -1, 6, {}},
        {3, 2, 2, {}},
        {1, 2, 0, {}},
        {1, -2, 2, {}},
        {INT64_MAX - 2, 2, INT64_MAX, {INT64_MAX - 2, INT64_MAX}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ":" + std::to_string(c.step) + ":" +
                     std::to_string(c.stop));
        BaseArray r{};
        // As with the real version, stop is passed before step. An empty expectation requires one
        // dimension of size 0.
        integerRangeArray(c.start, c.stop, c.step, &r);
        EXPECT_EQ(shapeOf(r), std::vector<size_t>{c.elements.size()});
        EXPECT_EQ(integerElements(r), c.elements);
    }
    BaseArray r{};
    // A zero step is refused even though 1 to 5 is otherwise a sensible range; no element count
    // exists for it.
    TerminateSimulationException e = expectTermination([&] { integerRangeArray(1, 5, 0, &r); });
    EXPECT_EQ(e.code, 43);
    EXPECT_EQ(e.message, "Range step must be non-zero: 1 : 0 : 5\n");
}

TEST_F(ArrayOperationsTest, MatrixPowers) {
    BaseArray a = realArray({2, 2}, {1, 2, 3, 4});
    BaseArray r{};
    // Exponent 0 yields the identity matrix and exponent 1 a plain copy, so neither shows whether
    // the multiplication is right.
    powRealMatrixAlloc(&a, 0, &r);
    EXPECT_EQ(realElements(r), (std::vector<double>{1, 0, 0, 1}));
    powRealMatrixAlloc(&a, 1, &r);
    EXPECT_EQ(realElements(r), (std::vector<double>{1, 2, 3, 4}));

    // A^3 = [[37, 54], [81, 118]]; the temporary is given back so the result
    // is the last allocation.
    MemoryState before = getMemoryState();
    // By hand, A^2 = [[7, 10], [15, 22]]; multiplying by A again gives 7*1 + 10*3 = 37 as the
    // first element.
    powRealMatrixAlloc(&a, 3, &r);
    EXPECT_EQ(realElements(r), (std::vector<double>{37, 54, 81, 118}));
    // Four more reals are in use, exactly one 2 x 2 result, so no intermediate product is still
    // held.
    EXPECT_EQ(currentMemoryState.real, before.real + 4);
    // A request for zero elements returns the current top of the real pool, which must be the
    // address just behind the result.
    EXPECT_EQ(static_cast<double*>(r.data) + 4, allocRealMemory(0));

    // Powers of this matrix hold Fibonacci numbers: the tenth is [[F11, F10], [F10, F9]] = [[89,
    // 55], [55, 34]].
    BaseArray ia = integerArray({2, 2}, {1, 1, 1, 0});
    BaseArray ir{};
    powIntegerMatrixAlloc(&ia, 10, &ir);
    EXPECT_EQ(integerElements(ir), (std::vector<int64_t>{89, 55, 55, 34}));

    TerminateSimulationException e = expectTermination([&] { powRealMatrixAlloc(&a, -1, &r); });
    EXPECT_EQ(e.code, 43);
    EXPECT_EQ(e.message, "Compute negative matrix power: -1.\n");
}

TEST_F(ArrayOperationsTest, ProductsByShape) {
    BaseArray v2 = realArray({2}, {1, 2});
    BaseArray v3 = realArray({3}, {1, 0, -1});
    BaseArray m23 = realArray({2, 3}, {1, 2, 3, 4, 5, 6});
    BaseArray m32 = realArray({3, 2}, {1, 2, 3, 4, 5, 6});
    BaseArray r{};
    // A vector on the left acts as a row: 1*1 + 2*4 = 9 is the first of three results, one for
    // each matrix column.
    realArrayProductAlloc(&v2, &m23, &r);
    EXPECT_EQ(shapeOf(r), std::vector<size_t>{3});
    EXPECT_EQ(realElements(r), (std::vector<double>{9, 12, 15}));
    // A vector on the right acts as a column: 1*1 + 2*0 + 3*(-1) = -2, and the second row gives 4
    // - 6 = -2.
    realArrayProductAlloc(&m23, &v3, &r);
    EXPECT_EQ(realElements(r), (std::vector<double>{-2, -2}));
    // Inner sizes 3 and 3 cancel, leaving 2 x 2; the first element is 1*1 + 2*3 + 3*5 = 22.
    realArrayProductAlloc(&m23, &m32, &r);
    EXPECT_EQ(shapeOf(r), (std::vector<size_t>{2, 2}));
    EXPECT_EQ(realElements(r), (std::vector<double>{22, 28, 49, 64}));
    EXPECT_EQ(realScalarProduct(&v3, &v3), 2);

    BaseArray iv = integerArray({2}, {1, 2});
    BaseArray im = integerArray({2, 3}, {1, 2, 3, 4, 5, 6});
    BaseArray ir{};
    integerArrayProductAlloc(&iv, &im, &ir);
    EXPECT_EQ(integerElements(ir), (std::vector<int64_t>{9, 12, 15}));

    // Two vectors have no matrix product: the run ends instead of leaving the
    // result unset.
    for (auto* product : {realArrayProductAlloc, integerArrayProductAlloc}) {
        // The same real vectors go to the integer product too; what is expected to end the run is
        // the pair of shapes, not the element values.
        TerminateSimulationException e = expectTermination([&] { product(&v2, &v3, &r); });
        EXPECT_EQ(e.code, 101);
        EXPECT_EQ(e.message, "Invalid size of matrix\n");
    }
}

TEST_F(ArrayOperationsTest, ElementwiseAndScalarArithmetic) {
    BaseArray a = realArray({2, 2}, {1, 2, 3, 4});
    BaseArray b = realArray({2, 2}, {4, 3, 2, 1});
    BaseArray r{};
    // Each run writes into the shared r, so its elements must be checked before the next case
    // replaces them. The lambdas capture a, b and r by reference and need them alive and
    // unchanged.
    struct Case {
        const char* what;
        std::function<void()> run;
        std::vector<double> elements;
    } cases[] = {
        {"a + b", [&] { addRealArraysAlloc(&a, &b, &r); }, {5, 5, 5, 5}},
        {"a - b", [&] { subRealArraysAlloc(&a, &b, &r); }, {-3, -1, 1, 3}},
        {"a .* b", [&] { mulRealArraysAlloc(&a, &b, &r); }, {4, 6, 6, 4}},
        {"a ./ b", [&] { divRealArraysAlloc(&a, &b, &r); }, {0.25, 2.0 / 3, 1.5, 4}},
        {"2 + a", [&] { addScalarRealArrayAlloc(2, &a, &r); }, {3, 4, 5, 6}},
        {"2 * a", [&] { mulScalarRealArrayAlloc(2, &a, &r); }, {2, 4, 6, 8}},
        {"a * 3", [&] { mulRealArrayScalarAlloc(&a, 3, &r); }, {3, 6, 9, 12}},
        {"a / 2", [&] { divRealArrayScalarAlloc(&a, 2, &r); }, {0.5, 1, 1.5, 2}},
        {"a .^ 2", [&] { powRealArrayScalarAlloc(&a, 2, &r); }, {1, 4, 9, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.run();
        EXPECT_EQ(shapeOf(r), (std::vector<size_t>{2, 2}));
        // Compares doubles exactly. That works because the expected values are exact or, like 2.0
        // / 3, come from the same single division.
        EXPECT_EQ(realElements(r), c.elements);
    }
    double out[4];
    // Writes into a plain buffer without a record, so the caller must supply room for all four
    // elements. The last one is 4 - 1 = 3.
    subRealArraysToData(&a, &b, out);
    EXPECT_EQ(out[3], 3);
    // Negates in place, which is why it follows the table: the cases above expect the original
    // values of a.
    negateRealArray(&a);
    EXPECT_EQ(realElements(a), (std::vector<double>{-1, -2, -3, -4}));

    BaseArray i = integerArray({3}, {-7, 7, 9});
    BaseArray ir{};
    // Integer division truncates toward zero: -7 / 2 gives -3, where rounding down would give -4.
    divIntegerArrayScalarAlloc(&i, 2, &ir);
    EXPECT_EQ(integerElements(ir), (std::vector<int64_t>{-3, 3, 4}));
    BaseArray extreme = integerArray({2}, {INT64_MIN, 5});
    // The true quotient, 2^63, is one more than INT64_MAX, and plain C++ division of this pair is
    // undefined, so the divisor -1 needs its own treatment.
    divIntegerArrayScalarAlloc(&extreme, -1, &ir);
    EXPECT_EQ(integerElements(ir), (std::vector<int64_t>{INT64_MIN, -5}));  // wraps, no trap
    TerminateSimulationException e =
        expectTermination([&] { divIntegerArrayScalarAlloc(&i, 0, &ir); });
    // Division by zero has its own code, 42, distinct from the 43 used for bad range steps and
    // negative matrix powers.
    EXPECT_EQ(e.code, 42);
}

TEST_F(ArrayOperationsTest, ElementwiseDivisionOfDifferentCountsEndsTheRun) {
    BaseArray a = realArray({3}, {1, 2, 3});
    BaseArray b = realArray({2}, {1, 2});
    BaseArray r{};
    // The destination matches the first operand, so the shorter second operand is the sole cause
    // of the error. The message lists the three counts: 3 and 2 for the operands, 3 for the
    // result.
    allocRealVector(&r, 3);
    TerminateSimulationException e = expectTermination([&] { divRealArrays(&a, &b, &r); });
    EXPECT_EQ(e.code, 101);
    EXPECT_NE(e.message.find("different numbers of elements (3, 2, 3)"), std::string::npos);
}

TEST_F(ArrayOperationsTest, MatrixConstructors) {
    BaseArray a = realArray({2, 2}, {1, 2, 3, 4});
    BaseArray r{};
    // The upper triangle is mirrored into the lower one: the 2 replaces the 3, which does not
    // appear in the result.
    realSymmetricAlloc(&a, &r);
    EXPECT_EQ(realElements(r), (std::vector<double>{1, 2, 2, 4}));

    BaseArray v = realArray({3}, {1, 2, 3});
    BaseArray w = realArray({2}, {10, 20});
    realDiagonalAlloc(&v, &r);
    EXPECT_EQ(realElements(r), (std::vector<double>{1, 0, 0, 0, 2, 0, 0, 0, 3}));
    // Fills the existing r without naming a size, so it depends on the 3 x 3 shape left by
    // realDiagonalAlloc just before.
    realIdentity(&r);
    EXPECT_EQ(realElements(r), (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    // Builds the matrix whose product with a vector y equals the cross product of v and y; its
    // first row is 0, -v3, v2. It also reuses the 3 x 3 storage of r.
    realSkew(&v, &r);
    EXPECT_EQ(realElements(r), (std::vector<double>{0, -3, 2, 3, 0, -1, -2, 1, 0}));

    BaseArray outer{};
    // realOuterProduct does not allocate, so the 3 x 2 shape has to exist first. Element (i, j) is
    // v[i] * w[j], which makes the last one 3 * 20 = 60.
    allocRealMatrix(&outer, 3, 2);
    realOuterProduct(&v, &w, &outer);
    EXPECT_EQ(realElements(outer), (std::vector<double>{10, 20, 20, 40, 30, 60}));

    BaseArray y = realArray({3}, {4, 5, 6});
    BaseArray c{};
    allocRealVector(&c, 3);
    // The components are 2*6 - 3*5 = -3, 3*4 - 1*6 = 6 and 1*5 - 2*4 = -3.
    realCross(&v, &y, &c);
    EXPECT_EQ(realElements(c), (std::vector<double>{-3, 6, -3}));
    // All three components must be computed before the first is stored, or later ones would read
    // overwritten input. After this call v no longer holds 1, 2, 3.
    realCross(&v, &y, &v);  // the result may overwrite an operand
    EXPECT_EQ(realElements(v), (std::vector<double>{-3, 6, -3}));

    BaseArray ia = integerArray({2, 2}, {1, 2, 3, 4});
    BaseArray ir{};
    integerSymmetricAlloc(&ia, &ir);
    EXPECT_EQ(integerElements(ir), (std::vector<int64_t>{1, 2, 2, 4}));
}

TEST_F(ArrayOperationsTest, ConstructorAndConcatenation) {
    BaseArray rows[2] = {realArray({2}, {1, 2}), realArray({2}, {3, 4})};
    BaseArray m{};
    // Stacks equally shaped parts along a new leading dimension, so two vectors of length 2 become
    // a 2 x 2 matrix with the parts as rows.
    realArrayConstructor(&m, 2, rows);
    EXPECT_EQ(shapeOf(m), (std::vector<size_t>{2, 2}));
    EXPECT_EQ(realElements(m), (std::vector<double>{1, 2, 3, 4}));

    BaseArray parts1[2] = {realArray({2, 2}, {1, 2, 3, 4}), realArray({1, 2}, {5, 6})};
    BaseArray c{};
    // The dimension number is 1-based. Joining along the first adds the row counts, 2 + 1 = 3, and
    // the elements simply follow one another.
    catRealArrays(1, &c, 2, parts1);
    EXPECT_EQ(shapeOf(c), (std::vector<size_t>{3, 2}));
    EXPECT_EQ(realElements(c), (std::vector<double>{1, 2, 3, 4, 5, 6}));

    BaseArray parts2[2] = {realArray({2, 1}, {1, 2}), realArray({2, 2}, {3, 4, 5, 6})};
    // Joining along the second dimension interleaves the parts row by row: 1 then 3, 4 for the
    // first row, 2 then 5, 6 for the second.
    catRealArrays(2, &c, 2, parts2);
    EXPECT_EQ(shapeOf(c), (std::vector<size_t>{2, 3}));
    EXPECT_EQ(realElements(c), (std::vector<double>{1, 3, 4, 2, 5, 6}));

    BaseArray iparts[2] = {integerArray({1}, {7}), integerArray({2}, {8, 9})};
    BaseArray ic{};
    catIntegerArrays(1, &ic, 2, iparts);
    EXPECT_EQ(integerElements(ic), (std::vector<int64_t>{7, 8, 9}));

    // The parts have two dimensions, so there is no third one to join along.
    TerminateSimulationException e = expectTermination([&] { catRealArrays(3, &c, 2, parts2); });
    EXPECT_EQ(e.code, 101);

    BaseArray p{};
    // The argument 2 is the number of dimensions to add, not the final count; they are appended
    // with size 1 and leave the elements as they were.
    promoteRealArrayAlloc(&rows[0], 2, &p);
    EXPECT_EQ(shapeOf(p), (std::vector<size_t>{2, 1, 1}));
    EXPECT_EQ(realElements(p), (std::vector<double>{1, 2}));
}

TEST_F(ArrayOperationsTest, Reductions) {
    // Reductions of an empty array have defined results: 0 for minimum, maximum and sum, and 1,
    // the neutral factor, for the product.
    BaseArray empty = realArray({0}, {});
    EXPECT_EQ(minRealArray(&empty), 0);
    EXPECT_EQ(maxRealArray(&empty), 0);
    EXPECT_EQ(sumRealArray(&empty), 0);
    EXPECT_EQ(productRealArray(&empty), 1);
    BaseArray a = realArray({3}, {2, 3, 4});
    EXPECT_EQ(productRealArray(&a), 24);
    EXPECT_EQ(sumRealArray(&a), 9);
    // The first of equal extremes wins: +0 before -0 stays +0.
    BaseArray zeros = realArray({2}, {0.0, -0.0});
    // Tests the sign bit because 0.0 == -0.0 is true, so an ordinary comparison could not tell
    // which zero was returned.
    EXPECT_FALSE(std::signbit(minRealArray(&zeros)));

    BaseArray i = integerArray({2, 2}, {5, -3, 8, 1});
    EXPECT_EQ(minIntegerArray(&i), -3);
    EXPECT_EQ(maxIntegerArray(&i), 8);
    EXPECT_EQ(sumIntegerArray(&i), 11);
    EXPECT_EQ(productIntegerArray(&i), -120);
    BaseArray big = integerArray({2}, {INT64_MAX, INT64_MAX});
    // An int64_t sum would overflow here. The literal rounds to 2^63 as a double, so the expected
    // total is 2^64.
    EXPECT_DOUBLE_EQ(sumIntegerArray(&big), 2.0 * 9223372036854775807.0);  // accumulated in double
}

TEST_F(ArrayOperationsTest, ColumnMajorLayoutsForExternalFunctions) {
    BaseArray a = realArray({2, 3}, {1, 2, 3, 4, 5, 6});
    BaseArray cm{};
    // The shape stays 2 x 3 while the elements are stored column by column: (1, 4), (2, 5), (3,
    // 6). Row-major element access on cm would therefore pick the wrong elements.
    toColumnMajorRealArrayAlloc(&a, &cm);
    EXPECT_EQ(shapeOf(cm), (std::vector<size_t>{2, 3}));
    EXPECT_EQ(realElements(cm), (std::vector<double>{1, 4, 2, 5, 3, 6}));
    BaseArray back{};
    fromColumnMajorRealArrayAlloc(&cm, &back);
    EXPECT_EQ(realElements(back), realElements(a));
    BaseArray rev{};
    // Stores the same element sequence but reverses the sizes to 3 x 2, so read in row-major order
    // the result is the transpose.
    toColumnMajorReversedRealArrayAlloc(&a, &rev);
    EXPECT_EQ(shapeOf(rev), (std::vector<size_t>{3, 2}));
    EXPECT_EQ(realElements(rev), (std::vector<double>{1, 4, 2, 5, 3, 6}));

    // The first value does not fit into 32 bits, and the negative ones show whether the sign
    // survives a round trip through int32_t.
    BaseArray ints = integerArray({2, 2}, {(int64_t(1) << 32) + 7, -1, 3, -4});
    int32_t packed[4];
    packIntegerArray(&ints, packed);
    EXPECT_EQ(packed[0], 7);  // low 32 bits kept
    EXPECT_EQ(packed[1], -1);
    BaseArray unpacked{};
    allocIntegerMatrix(&unpacked, 2, 2);
    unpackIntegerArray(packed, &unpacked);
    EXPECT_EQ(integerElements(unpacked), (std::vector<int64_t>{7, -1, 3, -4}));  // sign-extended

    MemoryState before = getMemoryState();
    // The buffer comes from the f2c_integer pool, one entry per element, and goes back with the
    // pool state. The matrix [[7, -1], [3, -4]] is read down its columns.
    int32_t* column = packIntegerArrayColumnMajor(&ints);
    EXPECT_EQ(currentMemoryState.f2c_integer, before.f2c_integer + 4);
    EXPECT_EQ(std::vector<int32_t>(column, column + 4), (std::vector<int32_t>{7, 3, -1, -4}));
    BaseArray rowMajor{};
    // The raw buffer carries no shape, so the dimension count and sizes are taken from the
    // original array to restore row-major order.
    unpackIntegerArrayColumnMajorAlloc(column, 2, ints.dim_size, &rowMajor);
    EXPECT_EQ(integerElements(rowMajor), (std::vector<int64_t>{7, -1, 3, -4}));

    // The layout conversion is limited here to fewer dimensions: three end the run, and the
    // message reports the count.
    BaseArray cube = realArray({2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8});
    TerminateSimulationException e =
        expectTermination([&] { toColumnMajorRealArrayAlloc(&cube, &cm); });
    EXPECT_EQ(e.code, 101);
    EXPECT_NE(e.message.find("row major to column major"), std::string::npos);
    EXPECT_NE(e.message.find(" 3 dimensions"), std::string::npos);
}

TEST_F(ArrayOperationsTest, CopyingGrowsASmallerDestination) {
    BaseArray src = realArray({2, 2}, {1, 2, 3, 4});
    BaseArray small = realArray({1}, {9});
    void* oldData = small.data;
    // One element of room is too little for four, so the record is pointed at new storage rather
    // than written past its end.
    copyRealArray(&src, &small);
    EXPECT_NE(small.data, oldData);
    EXPECT_EQ(shapeOf(small), (std::vector<size_t>{2, 2}));
    EXPECT_EQ(realElements(small), (std::vector<double>{1, 2, 3, 4}));

    BaseArray filled{};
    allocRealVector(&filled, 5);
    BaseArray pattern = realArray({2}, {1, 2});
    // The pattern repeats from its start until the destination is full; the last repetition may be
    // cut off, as here after the 1.
    fillRealArrayFromArray(&filled, &pattern);
    EXPECT_EQ(realElements(filled), (std::vector<double>{1, 2, 1, 2, 1}));

    BaseArray table{};
    allocRealMatrix(&table, 2, 2);
    // The position is 0-based, so 1 means the second row. Row 0 is given no values in this test
    // and is not compared.
    storeRealSubArray(&table, 1, &pattern);
    EXPECT_EQ(realArrayGet2(&table, 1, 0), 1);
    EXPECT_EQ(realArrayGet2(&table, 1, 1), 2);

    BaseArray ints = integerArray({3}, {1, -2, 3});
    BaseArray reals{};
    castIntegerArrayToRealAlloc(&ints, &reals);
    EXPECT_EQ(realElements(reals), (std::vector<double>{1, -2, 3}));
    BaseArray sizes{};
    // Produces a vector with one entry per dimension of table, here its two sizes.
    integerSizeArray(&table, &sizes);
    EXPECT_EQ(integerElements(sizes), (std::vector<int64_t>{2, 2}));
}

TEST_F(ArrayOperationsTest, Linspace) {
    BaseArray r{};
    allocRealVector(&r, 5);
    // Five points leave four gaps of 0.25. These values are exact in binary, so the vectors can be
    // compared for equality.
    realLinspace(0, 1, 5, &r);
    EXPECT_EQ(realElements(r), (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
    BaseArray i{};
    allocIntegerVector(&i, 3);
    integerLinspace(-1, 2, 3, &i);
    EXPECT_EQ(integerElements(i), (std::vector<int64_t>{-1, 0, 2}));  // -1, 0.5, 2 truncated
}

TEST_F(ArrayOperationsTest, Printing) {
    BaseArray v = realArray({2}, {1.5, -2});
    BaseArray m = integerArray({2, 3}, {1, 2, 3, 4, 5, 6});
    BaseArray cube = integerArray({2, 1, 2}, {1, 2, 3, 4});
    // One capture covers three calls, so the order of the output is checked too. With more than
    // two dimensions just a heading is printed, without elements.
    testing::internal::CaptureStdout();
    printRealArray(&v);
    printIntegerArray(&m);
    printIntegerArray(&cube);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "2 vector:\n1.500000e+00\t-2.000000e+00\n"
                                                      "2 X 3 matrix:\n1\t2\t3\n4\t5\t6\n"
                                                      "array with 3 dimensions\n");

    // Plain form: lines of dim_size[0] elements, dim_size[1] lines per block.
    testing::internal::CaptureStdout();
    printRealArrayPlain(&v);
    // The 2 x 3 matrix comes out as three lines of two: elements are taken in storage order, and
    // the line length is the first size, not the column count.
    printIntegerArrayPlain(&m);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1.500000, -2.000000\n"
                                                      "1, 2\n3, 4\n5, 6\n");
    // One element per line and two lines per block; the second block is set off by an empty line
    // and a row of equals signs.
    BaseArray blocks = integerArray({1, 2, 2}, {1, 2, 3, 4});
    testing::internal::CaptureStdout();
    printIntegerArrayPlain(&blocks);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1\n2\n\n=================\n3\n4\n");
}

TEST_F(ArrayOperationsTest, StreamMixing) {
    // The two sides use opposite signs: inflow is negative in m1 and positive in m2.
    BaseArray m1 = realArray({1}, {-1});  // flows in (1)
    BaseArray h1 = realArray({1}, {10});
    BaseArray n1 = realArray({1}, {1});
    BaseArray m2 = realArray({2}, {3, -2});  // 3 flows in, 2 flows out
    BaseArray h2 = realArray({2}, {20, 99});
    BaseArray n2 = realArray({2}, {1, 1});
    // Outflowing connectors get (almost) no weight: (1*10 + 3*20) / 4.
    EXPECT_DOUBLE_EQ(streamMixing(&m1, &m2, &h1, &h2, &n1, &n2), 17.5);

    // The factor rises from 0 at zero to 1 at the threshold, given as the second argument, and
    // stays at 1 beyond it.
    EXPECT_EQ(streamRegularizationFactor(2, 1), 1);
    EXPECT_EQ(streamRegularizationFactor(0, 1), 0);
    EXPECT_DOUBLE_EQ(streamRegularizationFactor(0.5, 1), 0.5);
    // Here the threshold comes first, then the value and its rate of change. The result fits the
    // curve x^2 * (3 - 2x), whose slope at 0.5 is 1.5, times the rate 2. Past the threshold the
    // factor is constant, so its derivative is 0.
    EXPECT_DOUBLE_EQ(streamRegularizationFactorDerivative(1, 0.5, 2), 3.0);
    EXPECT_EQ(streamRegularizationFactorDerivative(1, 2, 2), 0);
    // Blends 4 and 1 with weight 0.5 each: 2 + 0.5 = 2.5.
    EXPECT_DOUBLE_EQ(positiveMaxRegularized(0.5, 4, 1), 2.5);

    // The time derivative matches a central difference, also inside the
    // regularised region (tiny flows).
    for (double scale : {1.0, 1e-7}) {
        SCOPED_TRACE(scale);
        // Flows and their rates shrink together, so their relative change in time is the same at
        // both scales. Counting just the inflows, the derivative works out by hand at 0.125.
        double f1 = -1 * scale, f2 = 3 * scale, f3 = -2 * scale;
        double d1 = 0.3 * scale, d2 = -0.7 * scale, d3 = 0.2 * scale;
        double e1 = 1.5, e2 = -0.5, e3 = 2;
        // Evaluates the mixing with every flow and carried value moved linearly to time t. At t =
        // 0 the carried values equal h1 and h2, which the analytic call uses. Its temporary arrays
        // stay in the pools until TearDown.
        auto at = [&](double t) {
            BaseArray a1 = realArray({1}, {f1 + d1 * t});
            BaseArray b1 = realArray({1}, {10 + e1 * t});
            BaseArray a2 = realArray({2}, {f2 + d2 * t, f3 + d3 * t});
            BaseArray b2 = realArray({2}, {20 + e2 * t, 99 + e3 * t});
            return streamMixing(&a1, &a2, &b1, &b2, &n1, &n2);
        };
        BaseArray a1 = realArray({1}, {f1});
        BaseArray a2 = realArray({2}, {f2, f3});
        BaseArray da1 = realArray({1}, {d1});
        BaseArray da2 = realArray({2}, {d2, d3});
        BaseArray dh1 = realArray({1}, {e1});
        BaseArray dh2 = realArray({2}, {e2, e3});
        double analytic =
            streamMixingDerivative(&a1, &a2, &h1, &h2, &n1, &n2, &da1, &da2, &dh1, &dh2);
        double h = 1e-4;
        // The error of a central difference shrinks with h squared, and 1e-4 keeps both that and
        // the rounding error well below the tolerance. The absolute part of the tolerance matters
        // when the derivative is near zero.
        double numeric = (at(h) - at(-h)) / (2 * h);
        EXPECT_NEAR(analytic, numeric, 1e-6 * std::fabs(numeric) + 1e-6);
    }
}

}  // namespace
