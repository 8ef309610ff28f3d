/*
 * Tests MatFile on small version 4 MAT files in a temporary directory, along with text matrices,
 * UTF-8 and UTF-16 conversion and the block reader. Access goes by position: first_matrix,
 * next_matrix or find_matrix puts the file at a matrix, and queries and readers work on that one.
 * Sequential writing has its own state: begin or continue, append columns, then end or close.
 * Errors are compared by text through errorOf, and several tests compare the file's bytes to show
 * that a refused operation changed nothing.
 */
#include "runtime/files/MatFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tests/matfile/TestFiles.h"

using namespace matfile;
using namespace matfile_test;

namespace {

class MatFileTest : public ::testing::Test {
protected:
    TempDir dir;
    // Members are initialized in declaration order, so dir must stay above path, which is built
    // from it.
    std::string path = dir.file("m.mat");
};

TEST_F(MatFileTest, WritesAndReadsEveryElementTypeBothWays) {
    const double d[6] = {1, 2, 3, 4, 5, 6};  // 2 x 3, column-major
    const int n[3] = {7, -8, 9};
    // Column-major too: the columns are ax, by and cz, so the rows read abc and xyz.
    const char text[6] = {'a', 'x', 'b', 'y', 'c', 'z'};
    {
        MatFile f(path);
        f.open(MatFile::kCreate);
        f.write_matrix("d", 2, 3, d);
        f.write_int_matrix("ints", 3, 1, n);
        f.write_char_matrix("t", 2, 3, text);
        // A 5 x 0 matrix has no elements, so no data pointer is needed; its row count is still
        // stored.
        f.write_matrix("empty", 5, 0, nullptr);
        f.close();
    }
    MatFile f(path);
    f.open(MatFile::kRead);

    ASSERT_TRUE(f.find_matrix("d"));
    EXPECT_EQ(f.matrix_type(), kKindDouble);
    EXPECT_EQ(f.matrix_rows(), 2);
    EXPECT_EQ(f.matrix_cols(), 3);
    std::unique_ptr<DoubleMatrix> m(f.readDoubleMatrix(false));
    EXPECT_EQ(m->name, "d");
    EXPECT_EQ(m->rows, 2);
    EXPECT_EQ(m->cols, 3);
    EXPECT_EQ(m->at(1, 2), 6);
    EXPECT_EQ(m->at(0, 1), 3);
    // The read left the file at the matrix: it can be read again, transposed.
    std::unique_ptr<DoubleMatrix> t(f.readDoubleMatrix(true));
    EXPECT_TRUE(t->transposed);
    EXPECT_EQ(t->rows, 3);
    EXPECT_EQ(t->cols, 2);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(t->at(j, i), m->at(i, j));
    double col[3];
    // Column 1 of the transposed matrix is row 1 of the written one: 2, 4, 6. The column of m
    // below fills only two places of the buffer.
    t->copy_column(1, col);
    EXPECT_EQ(col[0], 2);
    EXPECT_EQ(col[2], 6);
    m->copy_column(2, col);
    EXPECT_EQ(col[0], 5);
    EXPECT_EQ(col[1], 6);

    ASSERT_TRUE(f.find_matrix("ints"));
    EXPECT_EQ(f.matrix_type(), kKindInt32);
    // A refused read keeps the position, so readIntMatrix can follow without another search.
    EXPECT_EQ("Matrix type mismatch", errorOf([&] { delete f.readDoubleMatrix(false); }));
    std::unique_ptr<Matrix<int>> im(f.readIntMatrix(false));
    EXPECT_EQ(im->at(1, 0), -8);

    ASSERT_TRUE(f.find_matrix("t"));
    EXPECT_EQ(f.matrix_type(), kKindText);
    std::unique_ptr<CharMatrix> cm(f.readCharMatrix(false));
    EXPECT_EQ(cm->row_string(0), "abc");
    EXPECT_EQ(cm->row_string(1), "xyz");
    EXPECT_EQ(cm->column_string(2), "cz");

    ASSERT_TRUE(f.find_matrix("empty"));
    EXPECT_EQ(f.matrix_cols(), 0);
    std::unique_ptr<DoubleMatrix> e(f.readDoubleMatrix(false));
    EXPECT_EQ(e->rows, 5);
    EXPECT_EQ(e->cols, 0);
    EXPECT_FALSE(f.next_matrix());  // the file ends exactly after it
    EXPECT_FALSE(f.find_matrix("d2"));
    // After a failed search there is no current matrix, so queries and next_matrix both throw.
    EXPECT_EQ("File not positioned at a matrix", errorOf([&] { f.matrix_rows(); }));
    EXPECT_EQ("File not positioned at a matrix", errorOf([&] { f.next_matrix(); }));
}

// The header is five 32-bit fields (type, rows, columns, imaginary flag, name length), then the
// name with its NUL. Here that is 20 + 3 bytes, and 16 bytes of data make 39. Comparing raw bytes
// catches a mistake that writer and reader share.
TEST_F(MatFileTest, HeaderBytesAreTheVersion4Layout) {
    MatFile f(path);
    f.open(MatFile::kCreate);
    const double v[2] = {1.5, -2.0};
    f.write_matrix("ab", 1, 2, v);
    f.close();
    std::vector<uint8_t> expect;
    putHeader(expect, 0, 1, 2, 0, "ab");
    putDouble(expect, 1.5);
    putDouble(expect, -2.0);
    EXPECT_EQ(readBytes(path), expect);
}

TEST_F(MatFileTest, OverwritesInPlaceOnlyWithTheSameHeader) {
    const double a[4] = {1, 2, 3, 4};
    const double b[4] = {5, 6, 7, 8};
    {
        MatFile f(path);
        f.open(MatFile::kCreate);
        f.write_matrix("x", 2, 2, a);
        f.write_matrix("y", 1, 1, a);
        f.close();
    }
    std::vector<uint8_t> before = readBytes(path);
    MatFile f(path);
    f.open(MatFile::kUpdate);
    ASSERT_TRUE(f.find_matrix("x"));
    // 1 x 4 needs the same 32 data bytes as 2 x 2, so the refusal rests on the header alone, and
    // it must come before anything is written.
    EXPECT_EQ("Header mismatch", errorOf([&] { f.write_matrix("x", 1, 4, b); }));
    f.close();
    EXPECT_EQ(readBytes(path), before);

    f.open(MatFile::kUpdate);
    ASSERT_TRUE(f.find_matrix("x"));
    f.write_matrix("x", 2, 2, b);
    ASSERT_TRUE(f.find_matrix("x"));
    std::unique_ptr<DoubleMatrix> m(f.readDoubleMatrix(false));
    EXPECT_EQ(m->at(1, 1), 8);
    ASSERT_TRUE(f.find_matrix("y"));  // the following matrix is intact
    std::unique_ptr<DoubleMatrix> y(f.readDoubleMatrix(false));
    EXPECT_EQ(y->at(0, 0), 1);
    f.close();
    EXPECT_EQ(readBytes(path).size(), before.size());
}

// Every malformed header ends with the library's error, never a crash, a
// huge allocation or an endless walk.
TEST_F(MatFileTest, RefusesMalformedHeaders) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* error;
    };
    // The name is m with its NUL, 2 bytes, but namelen is written as given and may disagree with
    // it. No data follows.
    auto header = [](int32_t type, int32_t mrows, int32_t ncols, int32_t imagf, int32_t namelen) {
        std::vector<uint8_t> b;
        putHeader(b, type, mrows, ncols, imagf, "m", namelen);
        return b;
    };
    std::vector<uint8_t> bigEndian = header(0, 1, 1, 0, 2);
    bigEndian[3] = 0x0A;  // a float header written big-endian reads as 0x0A000000
    std::vector<uint8_t> cutName = header(0, 0, 0, 0, 10);
    std::vector<uint8_t> noNul = header(0, 0, 0, 0, 2);
    noNul[21] = 'z';  // name field without a NUL: the whole field is the name
    // Several rows also lack the data for their one element, so the expected texts fix the order
    // of the checks: header fields first, data length last. With both sizes 0x7fffffff the data
    // would take about 2^65 bytes, more than a 64-bit size can hold, and must still be reported as
    // beyond the file.
    std::vector<Case> cases = {
        {"big-endian type", bigEndian, "Big-endian mat files not supported"},
        {"negative type", header(-1, 1, 1, 0, 2), "Big-endian mat files not supported"},
        {"negative columns", header(0, 1, -1, 0, 2), "Invalid matrix header"},
        {"negative rows", header(0, -3, 1, 0, 2), "Invalid matrix header"},
        {"empty name length", header(0, 1, 1, 0, 0), "Invalid matrix header"},
        {"imaginary part", header(0, 1, 1, 1, 2), "Unsupported matrix type"},
        {"name cut short", cutName, "Corrupt matrix header"},
        {"name length beyond the file", header(0, 0, 0, 0, 0x7fffffff), "Corrupt matrix header"},
        {"data beyond the file", header(0, 0x7fffffff, 0x7fffffff, 0, 2), "Corrupt matrix header"},
        {"one element missing", header(20, 1, 1, 0, 2), "Corrupt matrix header"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(path, c.bytes);
        // The file opened, and a stream over its bytes (which has no
        // descriptor to tell their length).
        for (const bool inMemory : {false, true}) {
            SCOPED_TRACE(inMemory ? "in memory" : "file");
            MatFile f(path);
            // fmemopen reads c.bytes in place, so the vector must stay alive and unchanged while f
            // uses it.
            if (inMemory)
                f.open_stream(fmemopen(c.bytes.data(), c.bytes.size(), "r"));
            else
                f.open(MatFile::kRead);
            EXPECT_EQ(c.error, errorOf([&] { f.first_matrix(); }));
            // A refused header leaves no current matrix, so not even its name can be asked for.
            EXPECT_EQ("File not positioned at a matrix", errorOf([&] { f.matrix_name(); }));
        }
    }

    writeBytes(path, noNul);
    MatFile f(path);
    f.open(MatFile::kRead);
    ASSERT_TRUE(f.first_matrix());
    EXPECT_EQ(f.matrix_name(), "mz");

    // An unknown type code is accepted by the header reader; skipping it is not.
    writeBytes(path, header(1, 0, 0, 0, 2));
    f.open(MatFile::kRead);
    ASSERT_TRUE(f.first_matrix());
    EXPECT_EQ("Unsupported matrix type", errorOf([&] { f.matrix_type(); }));
    // An unknown type has no element size, so the start of the next matrix cannot be computed.
    EXPECT_EQ("Unsupported matrix type", errorOf([&] { f.next_matrix(); }));
}

TEST_F(MatFileTest, FileEndingInsideAHeaderHasNoFurtherMatrix) {
    std::vector<uint8_t> b;
    putHeader(b, 0, 1, 1, 0, "a");
    putDouble(b, 3.0);
    b.insert(b.end(), {1, 2, 3, 4, 5, 6, 7});  // 7 bytes of a next header
    writeBytes(path, b);
    MatFile f(path);
    f.open(MatFile::kRead);
    ASSERT_TRUE(f.first_matrix());
    // Seven bytes are fewer than the 20 of the fixed header, so the walk ends as at a normal end
    // of file. The searches below pass over the same tail without an error.
    EXPECT_FALSE(f.next_matrix());
    EXPECT_TRUE(f.find_matrix("a"));
    EXPECT_FALSE(f.find_matrix("b"));
}

// The column count sits in the header, ahead of the data, so append_column has to update two
// places in the file before it returns.
TEST_F(MatFileTest, SequentialWriteKeepsTheFileCompleteAfterEveryColumn) {
    const int rows = 3;
    MatFile w(path);
    w.open(MatFile::kCreate);
    const double p[2] = {1, 2};
    w.write_matrix("params", 2, 1, p);
    w.begin_sequential_write<double>("traj", rows);
    EXPECT_TRUE(w.sequential_write_active());
    EXPECT_EQ("File already initialized for sequential write",
              errorOf([&] { w.begin_sequential_write<double>("traj", rows); }));
    // The type given to begin_sequential_write fixes the column type. The refused column must
    // leave no bytes behind, which the size check in the first round confirms.
    EXPECT_EQ("Matrix type mismatch", errorOf([&] {
                  float x[3] = {0, 0, 0};
                  w.append_column(x);
              }));
    for (int k = 1; k <= 4; ++k) {
        double col[rows] = {double(k), 10.0 * k, 100.0 * k};
        w.append_column(col);
        // A second reader sees a complete file with k columns right away.
        MatFile r(path);
        // w is still open, so r sees only what append_column has already passed on from w's
        // buffers.
        r.open(MatFile::kRead);
        ASSERT_TRUE(r.find_matrix("traj"));
        EXPECT_EQ(r.matrix_cols(), k);
        std::unique_ptr<DoubleMatrix> m(r.readDoubleMatrix(false));
        EXPECT_EQ(m->at(2, k - 1), 100.0 * k);
        EXPECT_FALSE(r.next_matrix());
        // params takes 43 bytes, the header and name of traj 25, and a column 24: 92 bytes after
        // the first round, 164 after the fourth.
        EXPECT_EQ(w.file_size(), 20 + 7 + 16 + 20 + 5 + 8 * rows * k);
    }
    w.end_sequential_write();
    EXPECT_FALSE(w.sequential_write_active());
    EXPECT_EQ("File not initialized for sequential write",
              errorOf([&] { w.end_sequential_write(); }));
    EXPECT_EQ("Not initialized for sequential write", errorOf([&] {
                  double x[3] = {0, 0, 0};
                  w.append_column(x);
              }));
    w.close();

    // Continuing appends after the stored columns; the checks come first.
    w.open(MatFile::kUpdate);
    // These refusals must leave no write state behind, because the valid call after them uses the
    // same object.
    EXPECT_EQ("Matrix nothing does not exist",
              errorOf([&] { w.continue_sequential_write<double>("nothing", rows); }));
    EXPECT_EQ("Inconsistent number of rows in traj matrix",
              errorOf([&] { w.continue_sequential_write<double>("traj", 2); }));
    EXPECT_EQ("Inconsistent data type for traj matrix",
              errorOf([&] { w.continue_sequential_write<float>("traj", rows); }));
    w.continue_sequential_write<double>("traj", rows);
    double col[rows] = {5, 50, 500};
    w.append_column(col);
    w.close();  // closing drops the write state; the header is already current

    MatFile r(path);
    r.open(MatFile::kRead);
    ASSERT_TRUE(r.find_matrix("traj"));
    // Read transposed, a trajectory has one row per appended column, so m->at(k, 0) is the first
    // value of column k. The fifth row shows that closing without an end lost nothing.
    std::unique_ptr<DoubleMatrix> m(r.readDoubleMatrix(true));
    ASSERT_EQ(m->rows, 5);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(m->at(k, 0), k + 1);
    ASSERT_TRUE(r.find_matrix("params"));
    std::unique_ptr<DoubleMatrix> pm(r.readDoubleMatrix(false));
    EXPECT_EQ(pm->at(1, 0), 2);
}

TEST_F(MatFileTest, ContinuingCutsAnUnfinishedColumnAndRefusesAMatrixBehind) {
    {
        MatFile w(path);
        w.open(MatFile::kCreate);
        w.begin_sequential_write<float>("traj", 2);
        float c[2] = {1, 2};
        w.append_column(c);
        w.close();
    }
    // What a writer killed in the middle of a column leaves behind.
    std::vector<uint8_t> b = readBytes(path);
    // The file has 20 + 5 + 8 = 33 bytes, and these three are less than a column of 8. If they
    // stayed, the next column would start at byte 36 instead of 33.
    b.insert(b.end(), {0xAA, 0xBB, 0xCC});
    writeBytes(path, b);
    {
        MatFile w(path);
        w.open(MatFile::kUpdate);
        w.continue_sequential_write<float>("traj", 2);
        float c[2] = {3, 4};
        w.append_column(c);
        w.end_sequential_write();
        w.close();
    }
    MatFile r(path);
    r.open(MatFile::kRead);
    ASSERT_TRUE(r.find_matrix("traj"));
    EXPECT_EQ(r.matrix_type(), kKindFloat);
    EXPECT_EQ(r.matrix_cols(), 2);
    EXPECT_FALSE(r.next_matrix());
    r.close();

    // A matrix after the trajectory would be overwritten by new columns.
    {
        MatFile w(path);
        w.open(MatFile::kUpdate);
        // The failed search leaves the file at its end, where write_matrix then adds the new
        // matrix.
        ASSERT_FALSE(w.find_matrix("after"));
        const double big[8] = {};
        w.write_matrix("after", 8, 1, big);
        w.close();
    }
    std::vector<uint8_t> before = readBytes(path);
    MatFile w(path);
    w.open(MatFile::kUpdate);
    EXPECT_EQ("Matrix traj is not the last matrix of the file",
              errorOf([&] { w.continue_sequential_write<float>("traj", 2); }));
    // The refusal comes before anything is cut or written and leaves no state that append_column
    // could use.
    EXPECT_FALSE(w.sequential_write_active());
    w.close();
    EXPECT_EQ(readBytes(path), before);
}

TEST_F(MatFileTest, OnlyATailThatCannotBeAMatrixIsCutOnContinuing) {
    // A trajectory of ten doubles per column: 80 bytes a column.
    constexpr int rows = 10;
    // Writes traj with one column, then reopens the file for update and lets tail add what should
    // stand behind it.
    auto trajectoryWithTail = [&](const std::function<void(MatFile&)>& tail) {
        {
            MatFile w(path);
            w.open(MatFile::kCreate);
            w.begin_sequential_write<double>("traj", rows);
            double c[rows] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
            w.append_column(c);
            w.end_sequential_write();
            w.close();
        }
        MatFile w(path);
        w.open(MatFile::kUpdate);
        tail(w);
        w.close();
    };
    auto columns = [&] {
        MatFile r(path);
        r.open(MatFile::kRead);
        EXPECT_TRUE(r.find_matrix("traj"));
        const int n = r.matrix_cols();
        EXPECT_FALSE(r.next_matrix());
        return n;
    };

    // One whole column that the header does not count yet (a writer killed
    // between the column and its header): cut off, the new one follows.
    trajectoryWithTail([](MatFile&) {});
    {
        std::vector<uint8_t> b = readBytes(path);
        // Read as a header, 11 and 12 give type 0, rows 0x40260000, columns 0 and an imaginary
        // flag of 0x40280000, which is no valid matrix. So the tail can be cut although it is long
        // enough to hold a header.
        const double uncounted[rows] = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(uncounted);
        b.insert(b.end(), raw, raw + sizeof uncounted);
        writeBytes(path, b);
        MatFile w(path);
        w.open(MatFile::kUpdate);
        w.continue_sequential_write<double>("traj", rows);
        double c[rows] = {};
        w.append_column(c);
        w.end_sequential_write();
        w.close();
        EXPECT_EQ(columns(), 2);
        EXPECT_EQ(readBytes(path).size(), b.size());  // 80 bytes cut, 80 written
    }

    // A small matrix behind the trajectory, shorter than a column: kept, and
    // the continuation refused.
    trajectoryWithTail([](MatFile& w) {
        ASSERT_FALSE(w.find_matrix("none"));
        const double one = 42;
        // This matrix takes 20 + 2 + 8 = 30 bytes, less than the 80 of a column, so length alone
        // cannot tell it from an unfinished column.
        w.write_matrix("x", 1, 1, &one);
    });
    const std::vector<uint8_t> before = readBytes(path);
    MatFile w(path);
    w.open(MatFile::kUpdate);
    EXPECT_EQ("Matrix traj is not the last matrix of the file",
              errorOf([&] { w.continue_sequential_write<double>("traj", rows); }));
    w.close();
    EXPECT_EQ(readBytes(path), before);
}

TEST(MatFileErrors, OpenAndCloseFailuresNameTheFile) {
    TempDir dir;
    std::string missing = dir.file("missing.mat");
    MatFile f(missing);
    // Neither reading nor updating creates a missing file, and the unknown mode 7 ends with the
    // same message.
    EXPECT_EQ("Failed to open file: " + missing, errorOf([&] { f.open(MatFile::kRead); }));
    EXPECT_EQ("Failed to open file: " + missing, errorOf([&] { f.open(MatFile::kUpdate); }));
    EXPECT_EQ("Failed to open file: " + missing, errorOf([&] { f.open(7); }));
    EXPECT_NO_THROW(f.close());
    EXPECT_FALSE(f.is_open());
    // A name that is not valid UTF-8 has no UTF-16 form and opens nothing.
    std::string bad = dir.file("bad\xff.mat");
    MatFile g(bad);
    // kCreate needs no existing file, so only the name can be the reason for this failure.
    EXPECT_EQ("Failed to open file: " + bad, errorOf([&] { g.open(MatFile::kCreate); }));
}

// set_row cuts text that is too long and fills a short row with NUL. row_string drops blanks and
// tabs at the end, column_string keeps them. m is transposed and u is not, so both layouts are
// covered.
TEST(MatFileText, CharMatrixRowsAndColumns) {
    CharMatrix m("t", 3, 4, true);
    m.set_row(0, "abc");
    m.set_row(1, "toolong");
    m.set_row(2, "ab  ");
    EXPECT_EQ(m.row_string(0), "abc");
    EXPECT_EQ(m.row_string(1), "tool");
    EXPECT_EQ(m.row_string(2), "ab");
    EXPECT_EQ(m.at(0, 3), '\0');
    EXPECT_EQ(m.column_string(0), "ata");
    EXPECT_EQ(m.column_string(2), "co ");  // columns keep their blanks
    EXPECT_EQ(m.column_string(3), "");     // row 0 ends the column with a NUL
    CharMatrix u("u", 2, 3, false);
    u.set_row(0, "x\t ");
    u.set_row(1, "yzw");
    EXPECT_EQ(u.row_string(0), "x");
    EXPECT_EQ(u.row_string(1), "yzw");
    EXPECT_EQ(u.column_string(1), "\tz");
}

TEST(MatFileText, Utf8AndUtf16Conversion) {
    struct Case {
        const char* utf8;
        std::u16string utf16;
    };
    // The rows cover sequences of one to four bytes. The last, U+1F600, needs two UTF-16 units,
    // D83D and DE00.
    const Case cases[] = {
        {"", u""},
        {"plain.mat", u"plain.mat"},
        {"\xc3\xa9t\xc3\xa9", u"\u00e9t\u00e9"},
        {"\xe2\x82\xac", u"\u20ac"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<char16_t[]> w(utf8ToWide(c.utf8));
        EXPECT_EQ(std::u16string(w.get()), c.utf16) << c.utf8;
        std::unique_ptr<char[]> back(wideToUtf8(w.get()));
        EXPECT_STREQ(back.get(), c.utf8);
    }
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    std::unique_ptr<char[]> replaced(wideToUtf8(lone));
    // A surrogate without its partner becomes U+FFFD, bytes ef bf bd, and the text around it
    // stays. The literal is split because b is a hex digit and would join the escape before it.
    EXPECT_STREQ(replaced.get(), "a\xef\xbf\xbd"
                                 "b");
    // In order: a byte UTF-8 never uses, a sequence cut short, an overlong slash, the surrogate
    // U+D800, a value above U+10FFFF and a stray continuation byte. Valid letters before the bad
    // byte are dropped too, unlike in the other direction.
    const char* invalid[] = {"\xff",         "ab\xc3",           "\xc0\xaf",
                             "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80"};
    for (const char* s : invalid) {
        std::unique_ptr<char16_t[]> w(utf8ToWide(s));
        EXPECT_EQ(w[0], 0) << "invalid input gives an empty text";
    }
}

TEST_F(MatFileTest, ListsMatricesAndReadsDataBlocks) {
    {
        MatFile f(path);
        f.open(MatFile::kCreate);
        const double d[3] = {1.25, 2.5, 3.75};
        f.write_matrix("first", 3, 1, d);
        f.begin_sequential_write<float>("second", 2);
        float c[2] = {0.5f, 1.5f};
        f.append_column(c);
        f.append_column(c);
        f.end_sequential_write();
        f.close();
    }
    testing::internal::CaptureStdout();
    listMatrices(path);
    // Type is the kind, not the code in the header: the float matrix prints 1 although the file
    // stores 10 for it.
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "Matrix: first\nType: 0\nRows: 3\nCols: 1\nMatrix: second\nType: 1\nRows: 2\nCols: 2\n");

    writeBytes(dir.file("empty.mat"), {});
    testing::internal::CaptureStdout();
    listMatrices(dir.file("empty.mat"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to go to first matrix\n");

    std::vector<uint8_t> junk;
    putHeader(junk, 0, -1, 1, 0, "j");
    writeBytes(dir.file("junk.mat"), junk);
    testing::internal::CaptureStdout();
    // listMatrices prints the error text instead of throwing it, so its caller sees no exception
    // here.
    listMatrices(dir.file("junk.mat"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid matrix header\n");

    MatFile f(path);
    f.open(MatFile::kRead);
    ASSERT_TRUE(f.find_matrix("second"));
    // A separate handle, standing at the first data byte of the current matrix; the caller has to
    // close it.
    FILE* reader = f.open_reader();
    DataBlockReader block{reader, tellFile(reader)};
    double out[3];
    // The first argument is a byte offset into the block: skipping 4 bytes leaves out the first of
    // the floats 0.5, 1.5, 0.5, 1.5.
    block.read_floats(4, 3, out);
    EXPECT_EQ(out[0], 1.5);
    EXPECT_EQ(out[1], 0.5);
    EXPECT_EQ(out[2], 1.5);
    // Offset 8 plus 12 bytes reaches 20, past the 16 data bytes that end the file.
    EXPECT_EQ("Failed to read data", errorOf([&] { block.read_floats(8, 3, out); }));
    ASSERT_TRUE(f.find_matrix("first"));
    // This matrix comes first in the file, so its data follows 20 header and 6 name bytes. Both
    // blocks share one handle, and a read goes to its own offset wherever the failed read left it.
    DataBlockReader first{reader, 20 + 6};
    first.read_doubles(8, 2, out);
    EXPECT_EQ(out[0], 2.5);
    EXPECT_EQ(out[1], 3.75);
    std::fclose(reader);
}

}  // namespace
