// Array records as the model code uses them: creation from the pools,
// element access, subscript checks and indexing with index specifications.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Kernel/c_runtime/BaseArray.h"
#include "KernelMathTestSupport.h"

namespace {

// Checks array records under a snapshot of the memory pools that is taken before each test and put
// back after it. Most tests start from the same 3 x 4 matrix, whose values spell out their own row
// and column, so a wrongly addressed element shows up in the failure text. Several tests also
// compare the pool state around a call, which pins down how much memory it keeps.
class BaseArrayTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = getMemoryState(); }
    void TearDown() override { restoreMemoryState(saved_); }
    MemoryState saved_{};
};

// A 3 x 4 matrix with element (i, j) = 10 * (i + 1) + (j + 1).
BaseArray matrix3x4() {
    // Elements go in row by row: (1, 2) counted from 0 lands at 1 * 4 + 2 = 6 and holds 23. Both
    // local arrays may go out of use on return because creation copies them.
    static const size_t sizes[2] = {3, 4};
    double values[12];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) values[i * 4 + j] = 10 * (i + 1) + (j + 1);
    BaseArray a{};
    createRealArray(&a, 2, sizes, values);
    return a;
}

TEST_F(BaseArrayTest, CreatedRowTakesItsSizesAndElementsFromThePoolsUntilTheGuardEnds) {
    MemoryState before = getMemoryState();
    {
        // Restores the pools when the block ends, so row and copy refer to released memory after
        // the closing brace and must not be used there.
        MemoryStateGuard guard;
        const size_t sizes[2] = {1, 18};
        double values[18];
        for (int k = 0; k < 18; ++k) values[k] = k * 0.5;
        BaseArray row{};
        createRealArray(&row, 2, sizes, values);
        EXPECT_EQ(row.ndims, 2u);
        EXPECT_NE(row.dim_size, sizes);  // copied, not borrowed
        EXPECT_EQ(row.dim_size[1], 18u);
        // Two sizes and 18 elements are drawn from separate pools; nothing else may be taken from
        // either.
        EXPECT_EQ(currentMemoryState.size, before.size + 2);
        EXPECT_EQ(currentMemoryState.real, before.real + 18);
        for (size_t j = 0; j < 18; ++j) EXPECT_EQ(realArrayGet2(&row, 0, j), j * 0.5);

        BaseArray copy{};
        // Allocation sets the shape and reserves storage; the elements arrive with the separate
        // copy call, which needs a destination that already has room.
        allocRealArray(&copy, 2, sizes);
        copyRealArrayData(&row, &copy);
        EXPECT_EQ(realArrayGet2(&copy, 0, 17), 8.5);
        void* rowData = row.data;
        void* copyData = copy.data;
        // Exchanges what the records point to and moves no elements, so each record ends up with
        // the other's data address.
        swapArrays(&row, &copy);
        EXPECT_EQ(row.data, copyData);
        EXPECT_EQ(copy.data, rowData);
    }
    // Compares the whole state byte by byte, which covers all pool counters at once.
    EXPECT_EQ(std::memcmp(&before, &currentMemoryState, sizeof before), 0);
}

TEST_F(BaseArrayTest, WrappedArrayUsesTheGivenStorageWithoutCopying) {
    size_t sizes[2] = {2, 2};
    double data[4] = {1, 2, 3, 4};
    BaseArray a{};
    MemoryState before = getMemoryState();
    // Takes no pool memory: the record points straight at sizes and data, so both must stay alive
    // as long as the record is used.
    wrapRealArray(&a, 2, sizes, data);
    EXPECT_EQ(std::memcmp(&before, &currentMemoryState, sizeof before), 0);
    EXPECT_EQ(a.data, data);
    EXPECT_EQ(a.dim_size, sizes);
    EXPECT_EQ(realArrayGet2(&a, 1, 0), 3);
    // Index 2 is element (1, 0), as 1 * 2 + 0 = 2. Seeing the 7 through the record proves that the
    // storage is shared.
    data[2] = 7;
    EXPECT_EQ(realArrayGet2(&a, 1, 0), 7);
}

TEST_F(BaseArrayTest, CountingAnArrayWithoutDimensionsIsAnInternalError) {
    BaseArray empty{};
    // arrayElementCount insists on at least one dimension and ends the run otherwise, whereas
    // shapeElementCount below returns 1, the product of no sizes.
    TerminateSimulationException e = expectTermination([&] { arrayElementCount(&empty); });
    EXPECT_EQ(e.code, 101);
    EXPECT_EQ(e.message,
              "Internal error: Requesting number of entries in base array with no dimensions.\n");
    e = expectTermination([&] {
        const size_t none[1] = {0};
        // Creation with zero dimensions is refused with the same code, before the null element
        // pointer could matter.
        createRealArray(&empty, 0, none, nullptr);
    });
    EXPECT_EQ(e.code, 101);
    EXPECT_EQ(shapeElementCount(&empty), 1u);
}

// One row of the subscript table: a call to make and the full text it must end the run with.
struct SubscriptCase {
    const char* what;
    std::function<void()> check;
    const char* message;  // null: the check passes
};

// The checks generated code runs before element access. Subscripts arrive
// 0-based; one that is 0 or negative in the model arrives as a huge unsigned
// value and is shown as the signed 1-based subscript.
TEST_F(BaseArrayTest, SubscriptChecksEndTheRunWithCode49AndThePreciseMessage) {
    BaseArray a = matrix3x4();
    size_t sizes1x18[2] = {1, 18};
    double row[18] = {};
    BaseArray r{};
    wrapRealArray(&r, 2, sizes1x18, row);
    // The checks report the subscript plus one. The largest size_t plus one wraps to 0, and the
    // value cast from -3 becomes -2.
    const size_t zero = static_cast<size_t>(-1);    // subscript 0
    const size_t minus2 = static_cast<size_t>(-3);  // subscript -2
    const char* expr = "A[i, j]";
    // Subscripts are checked from the first on, so with 3 and 9 both out of range the message
    // names the first. The case with 2147483647 is shown as 2147483648, which a 32-bit int could
    // not hold.
    const SubscriptCase cases[] = {
        {"inside", [&] { checkArraySubscripts2(&a, 2, 3, "A", expr); }, nullptr},
        {"second 0", [&] { checkArraySubscripts2(&a, 0, zero, "A", expr); },
         "A: Second subscript out of range (non-positive): 0 when evaluating: A[i, j]\n"},
        {"second 5 of 4", [&] { checkArraySubscripts2(&a, 0, 4, "A", expr); },
         "A: Second subscript out of range for array dimension with size 4: 5 when evaluating: "
         "A[i, j]\n"},
        {"first -2", [&] { checkArraySubscripts2(&a, minus2, 0, "A", expr); },
         "A: First subscript out of range (non-positive): -2 when evaluating: A[i, j]\n"},
        {"first 4 of 3, second bad too", [&] { checkArraySubscripts2(&a, 3, 9, "A", expr); },
         "A: First subscript out of range for array dimension with size 3: 4 when evaluating: "
         "A[i, j]\n"},
        {"row 1x18, column 19", [&] { checkArraySubscripts2(&r, 0, 18, "row", "row[1, e]"); },
         "row: Second subscript out of range for array dimension with size 18: 19 when evaluating: "
         "row[1, e]\n"},
        {"row 1x18, column 0", [&] { checkArraySubscripts2(&r, 0, zero, "row", "row[1, e]"); },
         "row: Second subscript out of range (non-positive): 0 when evaluating: row[1, e]\n"},
        {"largest size-form subscript", [&] { checkSubscript1(5, 2147483647u, "v", "v[k]"); },
         "v: Subscript out of range for array dimension with size 5: 2147483648 when evaluating: "
         "v[k]\n"},
        {"one subscript 0", [&] { checkArraySubscripts1(&r, zero, "v", "v[k]"); },
         "v: Subscript out of range (non-positive): 0 when evaluating: v[k]\n"},
        {"third of three",
         [&] {
             // This form takes the plain list of sizes instead of an array record. The value 2 is
             // subscript 3, one past the last.
             const size_t s[3] = {2, 2, 2};
             checkSubscripts3(s, 1, 1, 2, "T", "T[a, b, c]");
         },
         "T: Third subscript out of range for array dimension with size 2: 3 when evaluating: "
         "T[a, b, c]\n"},
        {"fourth of four",
         [&] {
             const size_t s[4] = {2, 2, 2, 2};
             checkSubscripts4(s, 0, 0, 0, zero, "Q", "Q[a, b, c, d]");
         },
         "Q: Fourth subscript out of range (non-positive): 0 when evaluating: Q[a, b, c, d]\n"},
        {"N form numbers from 0",
         [&] {
             // The N form numbers subscripts from 0, so "number 1" is the second one; its value 4
             // is still shown 1-based, as 5.
             const size_t subs[2] = {1, 4};
             checkArraySubscriptsN(&a, subs, "A", expr);
         },
         "A: Subscript number 1 out of range for array dimension with size 4: 5 when evaluating: "
         "A[i, j]\n"},
        {"N form non-positive",
         [&] {
             const size_t subs[2] = {minus2, 0};
             checkArraySubscriptsN(&a, subs, "A", expr);
         },
         "A: Subscript number 0 out of range (non-positive): -2 when evaluating: A[i, j]\n"},
    };
    for (const SubscriptCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The continue is needed: comparing a string with a null message below would be undefined.
        if (c.message == nullptr) {
            EXPECT_NO_THROW(c.check());
            continue;
        }
        TerminateSimulationException e = expectTermination(c.check);
        EXPECT_EQ(e.code, 49);
        EXPECT_EQ(e.message, c.message);
    }
}

TEST_F(BaseArrayTest, LongNamesInSubscriptMessagesAreCutNotOverrun) {
    // The name alone is longer than the message may become, so what follows it, including the
    // subscript and the expression, is cut away.
    std::string longName(6000, 'n');
    BaseArray a = matrix3x4();
    TerminateSimulationException e =
        expectTermination([&] { checkArraySubscripts2(&a, 7, 0, longName.c_str(), "x"); });
    EXPECT_EQ(e.code, 49);
    // The message stops at 4095 characters, and the next check shows that its beginning is what
    // survives.
    EXPECT_EQ(e.message.size(), 4095u);
    EXPECT_EQ(e.message.substr(0, 10), std::string(10, 'n'));
}

TEST_F(BaseArrayTest, EnumerationValuesFromExternalFunctionsAreRangeChecked) {
    // The highest value is itself allowed: 3 of 3 passes and 4 of 3 does not.
    EXPECT_NO_THROW(checkEnumerationValue(3, 3, "f", "E"));
    TerminateSimulationException e =
        expectTermination([] { checkEnumerationValue(4, 3, "extFun", "Colors"); });
    EXPECT_EQ(e.code, 49);
    EXPECT_EQ(e.message,
              "External function extFun returned value out of range for enumeration Colors: 4\n");
    // Valid values start at 1, so the 0 in the middle ends the run even though its neighbours fit
    // the limit of 2.
    const int32_t values[3] = {1, 0, 2};
    BaseArray out{};
    allocIntegerVector(&out, 3);
    // The array form checks elements while unpacking them and reports the value at fault. The
    // contents of out are not examined after the failure.
    e = expectTermination([&] { unpackEnumerationArray(values, &out, 2, "g", "T"); });
    EXPECT_EQ(e.message, "External function g returned value out of range for enumeration T: 0\n");
}

// A[2, {1, 3}], A[:, 4] and A[{3, 1}, :] of the 3 x 4 matrix.
TEST_F(BaseArrayTest, IndexingSelectsTheSpecifiedElementsAndFreesItsScratchSpace) {
    BaseArray a = matrix3x4();
    // Index vectors hold 1-based positions, unlike the subscripts passed to the element access
    // functions.
    size_t two[1] = {2};
    size_t oneThree[2] = {1, 3};
    size_t four[1] = {4};
    size_t threeOne[2] = {3, 1};

    // Type letters: S picks one index and drops the dimension, A picks the listed indices in their
    // order, and W takes the whole dimension and needs no vector. That is why "SA" gives one
    // dimension and "AW" gives two.
    struct Case {
        const char* what;
        size_t counts[2];
        size_t* vectors[2];
        const char* types;
        size_t resultDims;
        std::vector<size_t> resultSizes;
        std::vector<double> elements;
    } cases[] = {
        {"A[2, {1,3}]", {1, 2}, {two, oneThree}, "SA", 1, {2}, {21, 23}},
        {"A[:, 4]", {3, 1}, {nullptr, four}, "WS", 1, {3}, {14, 24, 34}},
        {"A[{3,1}, :]",
         {2, 4},
         {threeOne, nullptr},
         "AW",
         2,
         {2, 4},
         {31, 32, 33, 34, 11, 12, 13, 14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IndexSpec spec{};
        createIndexSpec(&spec, 2, c.counts, c.vectors, c.types);
        // Indexing should start from a spec that fits the array, so a mismatch stops the test
        // here.
        ASSERT_TRUE(checkIndexSpec(&spec, &a));
        // Taken after the spec is built, so that any memory the spec uses does not enter the
        // comparison.
        MemoryState before = getMemoryState();
        BaseArray r{};
        indexRealArrayAlloc(&a, &spec, &r);
        // Only the result's sizes and elements stay allocated.
        EXPECT_EQ(currentMemoryState.size, before.size + c.resultDims);
        EXPECT_EQ(currentMemoryState.real, before.real + c.elements.size());
        // Must hold before the loop below, which reads that many entries from both lists of sizes.
        ASSERT_EQ(r.ndims, c.resultDims);
        for (size_t d = 0; d < r.ndims; ++d) EXPECT_EQ(r.dim_size[d], c.resultSizes[d]);
        std::vector<double> got(realArrayData(&r), realArrayData(&r) + c.elements.size());
        EXPECT_EQ(got, c.elements);

        // The raw-data form gives the same elements.
        BaseArray raw{};
        // Takes the element pointer, the dimension count and the sizes separately in place of a
        // record; the spec is the same.
        simpleIndexRealArrayAlloc(realArrayData(&a), 2, a.dim_size, &spec, &raw);
        std::vector<double> rawGot(realArrayData(&raw), realArrayData(&raw) + c.elements.size());
        EXPECT_EQ(rawGot, c.elements);
    }
}

TEST_F(BaseArrayTest, IndexedAssignmentWritesThroughTheSpec) {
    BaseArray a = matrix3x4();
    size_t rows[2] = {3, 1};
    IndexSpec spec{};
    // For a whole dimension the count can be 0 here; the number of columns comes from the array.
    const size_t counts[2] = {2, 0};
    size_t* vectors[2] = {rows, nullptr};
    createIndexSpec(&spec, 2, counts, vectors, "AW");
    const size_t srcSizes[2] = {2, 4};
    // The first four values go to row 3 and the other four to row 1, following the order of the
    // index vector.
    const double srcValues[8] = {-1, -2, -3, -4, -5, -6, -7, -8};
    BaseArray src{};
    createRealArray(&src, 2, srcSizes, srcValues);
    MemoryState before = getMemoryState();
    // The source comes first, then the destination. The pool state must be the same afterwards, so
    // scratch memory has been returned.
    indexedAssignRealArray(&src, &a, &spec);
    EXPECT_EQ(std::memcmp(&before, &currentMemoryState, sizeof before), 0);
    EXPECT_EQ(realArrayGet2(&a, 2, 0), -1);
    EXPECT_EQ(realArrayGet2(&a, 2, 3), -4);
    EXPECT_EQ(realArrayGet2(&a, 0, 0), -5);
    // Row 2 is not in the index vector and keeps its original 22.
    EXPECT_EQ(realArrayGet2(&a, 1, 1), 22);  // untouched row

    // Raw destination data: column 2 := {7, 8, 9}.
    double data[12] = {};
    // With four columns, column 2 occupies offsets 1, 5 and 9, one step of 4 per row.
    size_t col[1] = {2};
    IndexSpec colSpec{};
    const size_t colCounts[2] = {0, 0};
    size_t* colVectors[2] = {nullptr, col};
    createIndexSpec(&colSpec, 2, colCounts, colVectors, "WS");
    const double column[3] = {7, 8, 9};
    BaseArray c{};
    const size_t three = 3;
    createRealArray(&c, 1, &three, column);
    // The destination has no record of its own, so the dimension count and the sizes are borrowed
    // from a.
    indexedAssignRealData(&c, data, 2, a.dim_size, &colSpec);
    EXPECT_EQ(data[1], 7);
    EXPECT_EQ(data[5], 8);
    EXPECT_EQ(data[9], 9);
    EXPECT_EQ(data[0] + data[2] + data[3], 0);
}

// A[{}, :] selects no element: nothing is read into the empty result and an
// assignment through the index spec writes nothing, with or without a vector.
TEST_F(BaseArrayTest, EmptyIndexVectorSelectsNothing) {
    BaseArray a = matrix3x4();
    size_t unused[1] = {2};
    // The count decides, not the pointer: a null vector and a real vector with count 0 must both
    // select nothing.
    for (size_t* vector : {static_cast<size_t*>(nullptr), unused}) {
        SCOPED_TRACE(vector == nullptr ? "no vector" : "vector of count 0");
        IndexSpec spec{};
        const size_t counts[2] = {0, 0};
        size_t* vectors[2] = {vector, nullptr};
        createIndexSpec(&spec, 2, counts, vectors, "AW");
        BaseArray r{};
        indexRealArrayAlloc(&a, &spec, &r);
        // An empty selection keeps its dimension with size 0, so the result is 0 x 4 and not a
        // vector.
        ASSERT_EQ(r.ndims, 2u);
        EXPECT_EQ(r.dim_size[0], 0u);
        EXPECT_EQ(r.dim_size[1], 4u);

        const size_t emptySizes[2] = {0, 4};
        // A 0 x 4 array has no elements, so this one double just gives the record an address; a
        // stray first write would replace the -99.
        double sentinel[1] = {-99};
        BaseArray into{};
        wrapRealArray(&into, 2, emptySizes, sentinel);
        indexRealArray(&a, &spec, &into);
        EXPECT_EQ(sentinel[0], -99);

        // Now the empty array is the source. The loop then compares all twelve elements of a with
        // their original values.
        indexedAssignRealArray(&into, &a, &spec);
        for (size_t i = 0; i < 3; ++i)
            for (size_t j = 0; j < 4; ++j)
                EXPECT_EQ(realArrayGet2(&a, i, j), 10.0 * (i + 1) + (j + 1));
    }
}

// A scalar entry selects its one index even when its stored count is not 1:
// the result is filled once and nothing is written past it.
TEST_F(BaseArrayTest, ScalarEntrySelectsOneIndexWhateverItsCount) {
    BaseArray a = matrix3x4();
    // The second entry, 3, is a decoy: with count 2, a selection that followed the count would
    // take row 3 as well.
    size_t rowIndex[2] = {2, 3};
    for (size_t count : {0, 1, 2}) {
        SCOPED_TRACE(count);
        IndexSpec spec{};
        const size_t counts[2] = {count, 0};
        size_t* vectors[2] = {rowIndex, nullptr};
        createIndexSpec(&spec, 2, counts, vectors, "SW");
        // The first four slots receive the row. The -99 values directly behind them reveal a write
        // that runs on.
        double out[8] = {0, 0, 0, 0, -99, -99, -99, -99};
        const size_t four = 4;
        BaseArray row{};
        // Wrapping puts the result inside out, with the guard values next to it; an allocated
        // result would have no such neighbours.
        wrapRealArray(&row, 1, &four, out);
        indexRealArray(&a, &spec, &row);
        EXPECT_EQ(std::vector<double>(out, out + 8),
                  (std::vector<double>{21, 22, 23, 24, -99, -99, -99, -99}));
    }
}

TEST_F(BaseArrayTest, IndexSpecChecksReportOnStandardError) {
    BaseArray a = matrix3x4();
    // Zero is invalid because index specs count from 1.
    size_t bad[1] = {0};
    size_t vec[3] = {1, 4, 2};
    // The rows cover a wrong dimension count, a scalar index of 0 and a vector entry beyond its
    // dimension. Positions in the messages count from 0, while the index values shown are 1-based.
    struct Case {
        size_t ndims;
        size_t counts[2];
        size_t* vectors[2];
        const char* types;
        const char* message;
    } cases[] = {
        {1,
         {1, 0},
         {vec, nullptr},
         "S",
         "index spec dimensions and array dimensions do not agree 1 != 2\n"},
        {2,
         {1, 1},
         {bad, vec},
         "SS",
         "scalar s->index[0][0] == 0 incorrect, a->dim_size[0] == 3\n"},
        {2, {1, 3}, {vec, vec}, "SA", "array s->index[1][1] == 4 incorrect, a->dim_size[1] == 4\n"},
    };
    // vec[1] == 4 is valid for the 4 columns; make it fail with 5.
    size_t vec5[3] = {1, 5, 2};
    cases[2].vectors[1] = vec5;
    cases[2].message = "array s->index[1][1] == 5 incorrect, a->dim_size[1] == 4\n";
    // Failures are reported by a false return and a line on standard error; the run is not ended,
    // so the same array can serve all cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        IndexSpec spec{};
        createIndexSpec(&spec, c.ndims, c.counts, c.vectors, c.types);
        // Capturing starts after the spec is created, so the comparison sees just what the check
        // itself prints.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(checkIndexSpec(&spec, &a));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }

    // checkIndexSpecVectors looks at pointers and counts without an array. It rejects a null
    // vector with a non-zero count even for type W, a combination that checkIndexSpec accepts in
    // the "A[:, 4]" case above.
    IndexSpec missing{};
    const size_t counts[2] = {1, 3};
    size_t* vectors[2] = {vec, nullptr};
    createIndexSpec(&missing, 2, counts, vectors, "SW");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(checkIndexSpecVectors(&missing));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "index[1] == 0, size == 3\n");
    // A null spec is answered with false instead of being dereferenced.
    EXPECT_FALSE(checkIndexSpecVectors(nullptr));
}

TEST_F(BaseArrayTest, PrintedIndexSpecShowsEachKindOfSubscript) {
    size_t two[1] = {2};
    size_t vec[3] = {1, 3, 4};
    IndexSpec spec{};
    // X is not a known type letter. The spec can still be created and printed, and the letter
    // appears inside the text in place of a subscript.
    const size_t counts[4] = {1, 3, 0, 0};
    size_t* vectors[4] = {two, vec, nullptr, nullptr};
    createIndexSpec(&spec, 4, counts, vectors, "SAWX");
    testing::internal::CaptureStdout();
    printIndexSpec(&spec);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[2, {1,3,4}, :, INVALID TYPE X.]");

    // Sizes are printed from their low 32 bits, so 2^32 + 5 appears as 5.
    const size_t sizes[3] = {3, (size_t(1) << 32) + 5, 7};
    testing::internal::CaptureStdout();
    printSizeVector(3, sizes);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "{3,5,7}");
}

TEST_F(BaseArrayTest, OdometerAdvancesLastDimensionFirst) {
    const size_t bounds[2] = {2, 3};
    size_t counters[2] = {0, 0};
    std::vector<std::pair<size_t, size_t>> seen;
    // The first combination is recorded before the first advance, hence do-while. The call returns
    // zero while combinations remain and non-zero once the counters have run through all 2 * 3 =
    // 6. Bounds are exclusive.
    do {
        seen.emplace_back(counters[0], counters[1]);
    } while (!nextIndexCombination(2, counters, bounds));
    std::vector<std::pair<size_t, size_t>> expected = {{0, 0}, {0, 1}, {0, 2},
                                                       {1, 0}, {1, 1}, {1, 2}};
    EXPECT_EQ(seen, expected);
}

TEST_F(BaseArrayTest, ShapeComparisonNamesTheFirstDifference) {
    BaseArray a = matrix3x4();
    BaseArray b{};
    // Agrees with a in the number of dimensions and rows, so the comparison must reach the second
    // size to find 4 against 5.
    allocRealMatrix(&b, 3, 5);
    BaseArray v{};
    allocRealVector(&v, 3);
    EXPECT_TRUE(sameArrayShape(&a, &a));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sameArrayShape(&a, &b));
    // The dimension counts are compared before the sizes: v also has 3 as its first size, yet the
    // message names ndims.
    EXPECT_FALSE(sameArrayShape(&a, &v));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "a->dim_size[1] != b->dim_size[1], 4 != 5\na->ndims != b->ndims, 2 != 1\n");
}

TEST_F(BaseArrayTest, ShapeHelpersAndAddressing) {
    BaseArray a = matrix3x4();
    BaseArray flat{};
    // Gives a one-dimensional view of 3 * 4 = 12 elements over the same data, so writes through
    // either record show in both.
    flattenArray(&a, &flat);
    EXPECT_EQ(flat.ndims, 1u);
    EXPECT_EQ(flat.dim_size[0], 12u);
    EXPECT_EQ(flat.data, a.data);
    BaseArray none{};
    // A record without dimensions has no element count to flatten to and ends the run.
    TerminateSimulationException e = expectTermination([&] { flattenArray(&none, &flat); });
    EXPECT_EQ(e.code, 101);

    BaseArray reversed{};
    // The test looks at the sizes alone, which swap from 3 x 4 to 4 x 3.
    reverseArrayShape(&a, &reversed);
    EXPECT_EQ(reversed.dim_size[0], 4u);
    EXPECT_EQ(reversed.dim_size[1], 3u);
    BaseArray promoted{};
    // Appends two dimensions of size 1, giving 3 x 4 x 1 x 1. The 3 and the 4 keep allDimsOne
    // false.
    promoteArrayShape(&a, 2, &promoted);
    EXPECT_EQ(promoted.ndims, 4u);
    EXPECT_EQ(promoted.dim_size[3], 1u);
    EXPECT_FALSE(allDimsOne(&promoted));
    BaseArray unit{};
    allocRealMatrix(&unit, 1, 1);
    EXPECT_TRUE(allDimsOne(&unit));
    // Dimension numbers are 1-based here, so 2 asks for the column count, which is dim_size[1].
    EXPECT_EQ(arrayDimSize(&a, 2), 4u);

    // Element (2, 3) 1-based is (1, 2) 0-based: 23.
    const size_t zeroBased[2] = {1, 2};
    const size_t oneBased[2] = {2, 3};
    // Both addressing styles must meet at offset 1 * 4 + 2 = 6. The 1-based form subtracts one
    // from each subscript first.
    EXPECT_EQ(*realArrayElementPtr(&a, zeroBased), 23);
    EXPECT_EQ(*rowMajorDataPtr(realArrayData(&a), 2, a.dim_size, oneBased), 23);
    EXPECT_EQ(rowMajorOffset1(2, a.dim_size, oneBased), rowMajorOffset(2, a.dim_size, zeroBased));

    const size_t cubeSizes[3] = {2, 3, 4};
    double cube[24];
    // Each element holds its own offset, so a value read back tells where the access went.
    for (int k = 0; k < 24; ++k) cube[k] = k;
    BaseArray c{};
    wrapRealArray(&c, 3, cubeSizes, cube);
    // The offset is 1 * 12 + 2 * 4 + 3 = 23, the last element. For (1, 0, 2) in the next check it
    // is 12 + 0 + 2 = 14.
    EXPECT_EQ(realArrayGet3(&c, 1, 2, 3), 23);
    EXPECT_EQ(realDataGet3(cube, cubeSizes, 1, 0, 2), 14);

    BaseArray ints{};
    // Conversion drops the fraction, so -1.7 becomes -1 and not -2. 1e300 is far outside int64_t,
    // where a plain C++ cast is undefined; the expected result is fixed at INT64_MIN.
    const double reals[3] = {-1.7, 2.9, 1e300};
    const size_t three = 3;
    createIntegerArrayFromReal(&ints, 1, &three, reals);
    EXPECT_EQ(integerArrayGet1(&ints, 0), -1);
    EXPECT_EQ(integerArrayGet1(&ints, 1), 2);
    EXPECT_EQ(integerArrayGet1(&ints, 2), INT64_MIN);
}

}  // namespace
