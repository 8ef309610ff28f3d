/*
 * Writes result files through ResultFile and reads them back, through MatFile or as raw bytes, to
 * pin down the stored layout, the rules for appending and the error texts. openFile turns a Layout
 * into an opened file with its names, storage table and parameters filled in but no header yet;
 * writeRun carries on from there through the header, the rows, the final parameter rewrite and the
 * close. That order matters, since the parameter rewrite ends the writing of rows. Appending goes
 * the same way on an existing file, often with a changed Layout.
 */
#include "runtime/files/ResultFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>

#include "tests/matfile/TestFiles.h"

using namespace matfile_test;
using matfile::CharMatrix;
using matfile::DoubleMatrix;
using matfile::MatFile;

namespace {

// A small result layout: Time, two trajectories (one negated alias of the
// other) and two parameters, of which the first is compared when appending.
struct Layout {
    std::string model = "pkg.model";
    bool timeDiff = false;
    int storage = ResultFile::kDouble;
    double p1 = 2.5;  // compared
    double c1 = 7.0;  // taken over from the file when appending
    // Start time, held in column 0 of the parameter matrix. A continued run may bring a different
    // one, as column 0 is not among the compared values.
    double start = 0.0;
};

// Stops short of write_header so that a test can still alter the tables or close the file without
// a header. With kAppend some mismatches already throw here, so callers that expect an error wrap
// this call as well.
std::unique_ptr<ResultFile> openFile(const std::string& path, const Layout& l, int mode) {
    std::unique_ptr<ResultFile> f(new ResultFile(path, l.storage, l.timeDiff));
    f->open(l.model, 5, 3, 3, 1, mode);
    const char* names[] = {"Time", "x", "minus_x", "p", "c"};
    const char* descriptions[] = {"Time [s]", "position", "", "a parameter", ""};
    // Each row names a matrix (1 for data_1, 2 for data_2) and a column counted from 1. x is {2,
    // 2}, so it is the second value of a row; minus_x is {2, -2}, the same column with its sign
    // turned, and takes no storage of its own. p is {1, 2}, which is index 1 of the parameter
    // matrix below.
    const int info[5][4] = {
        {0, 1, 0, 0}, {2, 2, 0, -1}, {2, -2, 0, -1}, {1, 2, 0, -1}, {1, 3, 0, -1}};
    for (int j = 0; j < 5; ++j) {
        f->add_variable(names[j], descriptions[j]);
        for (int k = 0; k < 4; ++k) f->data_info().at(j, k) = info[j][k];
    }
    DoubleMatrix& p = f->parameters();
    // Row 0 holds the values at the start and row 1 those at the stop. The stop time is not known
    // yet, so both rows begin alike and writeRun puts the last time into row 1.
    p.at(0, 0) = p.at(1, 0) = l.start;
    p.at(0, 1) = p.at(1, 1) = l.p1;
    p.at(0, 2) = p.at(1, 2) = l.c1;
    return f;
}

// Performs a whole run, from opening to closing. Errors thrown by ResultFile pass through to the
// caller, which the tests on damaged files rely on.
void writeRun(const std::string& path, const Layout& l, int mode,
              const std::vector<double>& times) {
    std::unique_ptr<ResultFile> f = openFile(path, l, mode);
    f->write_header();
    EXPECT_TRUE(f->sequential_write_active());
    for (double t : times) {
        // One value for each stored column: Time, x and a third that no name in the storage table
        // refers to.
        double row[3] = {t, std::sin(t), 0.125};
        f->append_row(row);
    }
    // The stop time has to be in the matrix before rewrite_parameters writes it out. With no
    // points the run has no last time, and the start time stands in, which also avoids calling
    // back() on an empty vector.
    f->parameters().at(1, 0) = times.empty() ? l.start : times.back();
    f->rewrite_parameters();
    EXPECT_FALSE(f->sequential_write_active());
    f->close();
}

class MatFileResultFile : public ::testing::Test {
protected:
    TempDir dir;
    // Must stay below dir, because members are initialised in declaration order and this one uses
    // it.
    std::string path = dir.file("r.mat");
};

TEST_F(MatFileResultFile, ClassHeaderBytesOfANewFile) {
    ResultFile f(path, ResultFile::kDouble, false);
    f.open("ieee14_package.ieee14", 1, 1, 1, 0, ResultFile::kNew);
    f.add_variable("Time", "Time [s]");
    // Gives the row {0, 1, 0, 0}, the same entry openFile uses for Time.
    for (int k = 0; k < 4; ++k) f.data_info().at(0, k) = k == 1 ? 1 : 0;
    f.parameters().at(0, 0) = f.parameters().at(1, 0) = 0;
    f.write_header();
    double t = 0.5;
    f.append_row(&t);
    f.rewrite_parameters();
    f.close();

    std::vector<uint8_t> b = readBytes(path);
    const uint8_t head[] = {0x33, 0, 0, 0, 4, 0, 0,   0,   0x15, 0,   0,   0,   0, 0,
                            0,    0, 7, 0, 0, 0, 'A', 'c', 'l',  'a', 's', 's', 0};
    // 84 is four rows of 21 characters, the length of "ieee14_package.ieee14", the longest of the
    // four texts. The check is fatal because the iterators below would otherwise run past the end
    // of the vector.
    ASSERT_GE(b.size(), sizeof head + 84);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + sizeof head),
              std::vector<uint8_t>(head, head + sizeof head));
    // Column-major: the first characters of the four rows come first.
    EXPECT_EQ(std::string(b.begin() + 27, b.begin() + 31), std::string("A1ib"));
    // The second characters of "Atrajectory", "1.1", the model name and "binTrans" are 't', '.',
    // 'e' and 'i'.
    EXPECT_EQ(std::string(b.begin() + 31, b.begin() + 35), std::string("t.ei"));

    // Only "Time" stored: nVar 1, a 1 x 2 data_1 and a one-row data_2.
    MatFile m(path);
    m.open(MatFile::kRead);
    ASSERT_TRUE(m.find_matrix("data_1"));
    // The file holds the parameter matrix turned round: one row for each parameter, with start and
    // stop as the two columns, whereas parameters() has start and stop as rows.
    EXPECT_EQ(m.matrix_rows(), 1);
    EXPECT_EQ(m.matrix_cols(), 2);
    ASSERT_TRUE(m.find_matrix("data_2"));
    EXPECT_EQ(m.matrix_rows(), 1);
    EXPECT_EQ(m.matrix_cols(), 1);
    ASSERT_TRUE(m.find_matrix("Aclass"));
    std::unique_ptr<CharMatrix> cls(m.readCharMatrix(false));
    EXPECT_EQ(cls->row_string(0), "Atrajectory");
    EXPECT_EQ(cls->row_string(1), "1.1");
    EXPECT_EQ(cls->row_string(2), "ieee14_package.ieee14");
    EXPECT_EQ(cls->row_string(3), "binTrans");
}

TEST_F(MatFileResultFile, MatricesInOrderWithTextColumnsAndStoredLayout) {
    writeRun(path, Layout(), ResultFile::kNew, {0.0, 0.5, 1.0});
    MatFile m(path);
    m.open(MatFile::kRead);
    const char* order[] = {"Aclass", "name", "description", "dataInfo", "data_1", "data_2"};
    ASSERT_TRUE(m.first_matrix());
    for (const char* n : order) {
        // The name is compared before moving on, so the loop checks the order in the file, which
        // find_matrix would not show.
        EXPECT_EQ(m.matrix_name(), n);
        m.next_matrix();
    }
    ASSERT_TRUE(m.find_matrix("name"));
    EXPECT_EQ(m.matrix_rows(), 7);  // longest name "minus_x"
    EXPECT_EQ(m.matrix_cols(), 5);
    std::unique_ptr<CharMatrix> names(m.readCharMatrix(false));
    EXPECT_EQ(names->column_string(0), "Time");
    EXPECT_EQ(names->column_string(2), "minus_x");  // exactly as long as the column: no NUL
    EXPECT_EQ(names->column_string(4), "c");
    ASSERT_TRUE(m.find_matrix("dataInfo"));
    std::unique_ptr<matfile::Matrix<int>> info(m.readIntMatrix(false));
    EXPECT_EQ(info->rows, 4);
    // One column for each variable here, so (1, 2) is the second entry of minus_x: column 2 of
    // data_2, negated.
    EXPECT_EQ(info->at(1, 2), -2);
    EXPECT_EQ(info->at(3, 1), -1);
    ASSERT_TRUE(m.find_matrix("data_1"));
    std::unique_ptr<DoubleMatrix> d1(m.readDoubleMatrix(false));
    EXPECT_EQ(d1->at(0, 1), 1.0);  // stop time in the second column
    EXPECT_EQ(d1->at(1, 0), 2.5);
    ASSERT_TRUE(m.find_matrix("data_2"));
    std::unique_ptr<DoubleMatrix> d2(m.readDoubleMatrix(false));
    ASSERT_EQ(d2->cols, 3);
    EXPECT_EQ(d2->at(0, 1), 0.5);
    // Row 1 is x and column 2 the third point, t = 1.0. Exact equality holds because doubles are
    // stored unrounded.
    EXPECT_EQ(d2->at(1, 2), std::sin(1.0));
}

TEST_F(MatFileResultFile, SinglePrecisionRoundsEveryValue) {
    Layout l;
    l.storage = ResultFile::kFloat;
    writeRun(path, l, ResultFile::kNew, {0.1, 0.2});
    MatFile m(path);
    m.open(MatFile::kRead);
    ASSERT_TRUE(m.find_matrix("data_2"));
    EXPECT_EQ(m.matrix_type(), matfile::kKindFloat);
    // Reads the raw floats, as a conversion to double would hide how they are stored. The caller
    // closes the returned stream.
    FILE* r = m.open_reader();
    float v[6];
    ASSERT_EQ(std::fread(v, sizeof(float), 6, r), 6u);
    std::fclose(r);
    // Two points of three values lie one after the other, so v[3] is the time of the second point
    // and v[4] its x.
    EXPECT_EQ(v[3], 0.2f);
    EXPECT_EQ(v[4], static_cast<float>(std::sin(0.2)));
    ASSERT_TRUE(m.find_matrix("data_1"));
    EXPECT_EQ(m.matrix_type(), matfile::kKindDouble);  // the parameter matrix stays double
}

TEST_F(MatFileResultFile, AppendAddsColumnsAndKeepsTheFirstRun) {
    Layout first;
    first.c1 = 7.0;
    writeRun(path, first, ResultFile::kNew, {0.0, 1.0});
    Layout second = first;
    second.start = 1.0;
    second.c1 = 99.0;  // after the compared columns: the file's value is kept
    writeRun(path, second, ResultFile::kAppend, {1.0, 2.0, 3.0});

    MatFile m(path);
    m.open(MatFile::kRead);
    ASSERT_TRUE(m.find_matrix("data_2"));
    std::unique_ptr<DoubleMatrix> d2(m.readDoubleMatrix(false));
    // Two points of the first run and three of the second. The shared time 1.0 is kept twice, and
    // the last time, 3.0, is at index 4.
    ASSERT_EQ(d2->cols, 5);
    EXPECT_EQ(d2->at(0, 4), 3.0);
    ASSERT_TRUE(m.find_matrix("data_1"));
    std::unique_ptr<DoubleMatrix> d1(m.readDoubleMatrix(false));
    EXPECT_EQ(d1->at(0, 0), 0.0);  // start time of the first run
    EXPECT_EQ(d1->at(0, 1), 3.0);  // stop time of the second
    // The second run's start time of 1.0 is dropped, while its stop time replaces the one of the
    // first run.
    EXPECT_EQ(d1->at(2, 0), 7.0);
    EXPECT_EQ(d1->at(2, 1), 7.0);
}

// A file closed before its header was written (a run that never started)
// leaves the path as it was, new or appended to; the header of a new file
// then replaces what was there.
TEST_F(MatFileResultFile, AFileClosedBeforeItsHeaderLeavesThePathAlone) {
    writeRun(path, Layout(), ResultFile::kNew, {0.0, 1.0});
    const std::vector<uint8_t> earlier = readBytes(path);
    for (const int mode : {ResultFile::kNew, ResultFile::kAppend}) {
        SCOPED_TRACE(mode);
        std::unique_ptr<ResultFile> f = openFile(path, Layout(), mode);
        if (mode == ResultFile::kNew) {
            // A new file counts as empty even while the bytes of the earlier run are still at the
            // path.
            EXPECT_EQ(f->file_size(), 0);
        }
        f->parameters().at(1, 0) = 5.0;
        // Without a header the rewrite has to leave the path alone too, although a changed value
        // is waiting in the matrix.
        f->rewrite_parameters();
        f->close();
        EXPECT_EQ(readBytes(path), earlier);
    }
    writeRun(path, Layout(), ResultFile::kNew, {0.0});
    EXPECT_NE(readBytes(path), earlier);
    // One point instead of two makes the file shorter, so a leftover tail of the earlier run would
    // show up here.
    EXPECT_LT(readBytes(path).size(), earlier.size());
}

TEST_F(MatFileResultFile, AppendRefusesAnIncompatibleFileAndLeavesItAlone) {
    writeRun(path, Layout(), ResultFile::kNew, {0.0, 1.0});
    const std::vector<uint8_t> original = readBytes(path);
    // One way to make the append fail. change edits the Layout before the file is opened,
    // changeFile edits the opened file before its header is written, and a null function means no
    // edit.
    struct Case {
        const char* what;
        std::function<void(Layout&)> change;
        std::function<void(ResultFile&)> changeFile;
        std::string error;
    };
    std::vector<Case> cases = {
        {"other model", [](Layout& l) { l.model = "pkg.other"; }, nullptr,
         "The result file is not for this model"},
        {"time differences", [](Layout& l) { l.timeDiff = true; }, nullptr,
         "Incompatible time storage format"},
        {"changed parameter", [](Layout& l) { l.p1 = 3.0; }, nullptr,
         "Inconsistent parameter matrix at position 1 p old value (2.5) differs from new value (3)"},
        {"NaN parameter", [](Layout& l) { l.p1 = NAN; }, nullptr,
         "Inconsistent parameter matrix at position 1 p old value (2.5) differs from new value (nan)"},
        {"changed storage table", nullptr, [](ResultFile& f) { f.data_info().at(2, 1) = 2; },
         "Inconsistent result file head (dataInfo)"},
        {"float storage", [](Layout& l) { l.storage = ResultFile::kFloat; }, nullptr,
         "Inconsistent data type for data_2 matrix"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layout l;
        if (c.change) c.change(l);
        // The error may come from openFile or from write_header, so both run inside the lambda.
        // The exception also destroys the ResultFile, so the bytes below are compared after its
        // destructor has run.
        EXPECT_EQ(c.error, errorOf([&] {
                      std::unique_ptr<ResultFile> f = openFile(path, l, ResultFile::kAppend);
                      if (c.changeFile) c.changeFile(*f);
                      f->write_header();
                  }));
        EXPECT_EQ(readBytes(path), original);
    }

    // Asks for four variables where the file has five. No names are added, so the differing count
    // has to be reported ahead of the missing names.
    EXPECT_EQ("Inconsistent number of result variables", errorOf([&] {
                  ResultFile f(path, ResultFile::kDouble, false);
                  f.open("pkg.model", 4, 3, 3, 1, ResultFile::kAppend);
                  f.write_header();
              }));
    EXPECT_EQ("Unable to read result file header (Aclass)", errorOf([&] {
                  std::string empty = dir.file("empty.mat");
                  writeBytes(empty, {});
                  ResultFile f(empty, ResultFile::kDouble, false);
                  // An existing file of zero bytes is an error when appending, already in open,
                  // and is not taken as a fresh start.
                  f.open("pkg.model", 1, 1, 1, 0, ResultFile::kAppend);
              }));
    EXPECT_EQ(readBytes(path), original);
}

TEST_F(MatFileResultFile, TimeDifferencesAreMarkedAndChecked) {
    Layout l;
    l.timeDiff = true;
    writeRun(path, l, ResultFile::kNew, {0.0, 0.5});
    MatFile m(path);
    m.open(MatFile::kRead);
    ASSERT_TRUE(m.find_matrix("Aclass"));
    std::unique_ptr<CharMatrix> cls(m.readCharMatrix(false));
    // The mark for time differences is a fifth row, next to the version text "1.2" in place of
    // "1.1".
    ASSERT_EQ(cls->rows, 5);
    EXPECT_EQ(cls->row_string(1), "1.2");
    EXPECT_EQ(cls->row_string(4), "timeDiff");
    m.close();
    // openFile does not write a header, so the refusal has to come before that stage.
    EXPECT_EQ("Incompatible time storage format",
              errorOf([&] { openFile(path, Layout(), ResultFile::kAppend); }));
}

// Appending to a damaged result file ends with a file error or works; it
// never crashes (also run under the sanitizers).
TEST_F(MatFileResultFile, AppendingToDamagedFilesFailsCleanly) {
    writeRun(path, Layout(), ResultFile::kNew, {0.0, 0.5, 1.0});
    const std::vector<uint8_t> good = readBytes(path);
    std::string bad = dir.file("bad.mat");
    // A fixed seed repeats the same damage in every test run, so a failing round can be
    // reproduced.
    std::mt19937 rng(7);
    int appended = 0;
    for (int round = 0; round < 1500; ++round) {
        std::vector<uint8_t> b = good;
        if (round < 200) {
            // The first 200 rounds cut the file off, from length 0 in round 0 through half the
            // file in round 100 to just under its full size.
            b.resize(good.size() * round / 200);
        } else {
            // The later rounds overwrite one to three bytes at random places and keep the length.
            for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k)
                b[rng() % b.size()] = static_cast<uint8_t>(rng());
        }
        writeBytes(bad, b);
        // Only the file layer's Exception is accepted; an exception of another type ends the test
        // as a failure.
        try {
            writeRun(bad, Layout(), ResultFile::kAppend, {2.0});
            ++appended;
        } catch (const Exception&) {}
    }
    EXPECT_GT(appended, 0);  // damage inside the data leaves the file appendable
}

TEST(MatFileResultErrors, AccessBeforeOpenAndMissingNames) {
    TempDir dir;
    ResultFile f(dir.file("x.mat"), ResultFile::kDouble, false);
    EXPECT_EQ("Attempt to access data info matrix before opening the file.",
              errorOf([&] { f.data_info(); }));
    EXPECT_EQ("Attempt to access parameter matrix before opening the file.",
              errorOf([&] { f.parameters(); }));
    // Announces two variables but adds one name, which write_header has to notice.
    f.open("m", 2, 1, 1, 0, ResultFile::kNew);
    f.add_variable("Time", "");
    EXPECT_EQ("Wrong number of variable names/descriptions.", errorOf([&] { f.write_header(); }));
    const char* texts[] = {"ab", "", "abcd"};
    EXPECT_EQ(maxTextLength(texts, 3), 4u);
    // With a count of zero the result is 0, whatever the array holds.
    EXPECT_EQ(maxTextLength(texts, 0), 0u);
}

}  // namespace
