// Truncated and corrupted MAT files: every operation either works or throws
// the library's error; nothing crashes, hangs or allocates without bound
// (run under the sanitizers as well).
#include "runtime/files/MatFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "tests/matfile/TestFiles.h"

using namespace matfile;
using namespace matfile_test;

namespace {

std::vector<uint8_t> sampleFile(const std::string& path) {
    MatFile f(path);
    f.open(MatFile::kCreate);
    const char cls[8] = {'A', '1', 'm', 'b', 'x', '.', 'o', 'i'};
    f.write_char_matrix("Aclass", 4, 2, cls);
    const int info[8] = {0, 1, 0, 0, 2, 2, 0, -1};
    f.write_int_matrix("dataInfo", 4, 2, info);
    const double d1[4] = {0, 1, 0, 1};
    f.write_matrix("data_1", 2, 2, d1);
    f.begin_sequential_write<float>("data_2", 3);
    for (int k = 0; k < 4; ++k) {
        float c[3] = {float(k), 1.0f, -1.0f};
        f.append_column(c);
    }
    f.end_sequential_write();
    f.close();
    return readBytes(path);
}

// Walks every matrix and reads it with the reader of its kind. Returns the
// number of matrices read; throws MATFileError on a bad file.
int readEverything(const std::string& path) {
    MatFile f(path);
    f.open(MatFile::kRead);
    int count = 0;
    for (bool more = f.first_matrix(); more; more = f.next_matrix()) {
        switch (f.matrix_type()) {
            case kKindDouble: delete f.readDoubleMatrix(count % 2 == 0); break;
            case kKindInt32: delete f.readIntMatrix(false); break;
            case kKindText: delete f.readCharMatrix(true); break;
            default: break;
        }
        ++count;
    }
    f.find_matrix("data_2");
    f.close();
    return count;
}

// Outcome of reading one damaged file: matrices read, or the error text.
std::string outcome(const std::string& path) {
    try {
        return "ok " + std::to_string(readEverything(path));
    } catch (const MATFileError& e) {
        return e.what();
    }
}

bool isLibraryError(const std::string& text) {
    static const char* const known[] = {
        "Corrupt matrix header",   "Invalid matrix header", "Big-endian mat files not supported",
        "Unsupported matrix type", "Matrix type mismatch",
    };
    for (const char* k : known)
        if (text == k) return true;
    return text.rfind("ok ", 0) == 0;
}

TEST(MatFileFuzz, EveryTruncationEndsCleanly) {
    TempDir dir;
    std::string good = dir.file("good.mat");
    std::vector<uint8_t> bytes = sampleFile(good);
    ASSERT_EQ(outcome(good), "ok 4");
    std::string cut = dir.file("cut.mat");
    for (size_t n = 0; n < bytes.size(); ++n) {
        writeBytes(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + n));
        std::string r = outcome(cut);
        EXPECT_TRUE(isLibraryError(r)) << "length " << n << ": " << r;
        // A cut file never reads as all four matrices.
        EXPECT_NE(r, "ok 4") << "length " << n;
    }
}

TEST(MatFileFuzz, RandomBytesEndCleanly) {
    TempDir dir;
    std::string good = dir.file("good.mat");
    std::vector<uint8_t> bytes = sampleFile(good);
    std::string bad = dir.file("bad.mat");
    std::mt19937 rng(20261231);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> b = bytes;
        int flips = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < flips; ++k) {
            size_t at = rng() % b.size();
            // Half of the damage goes into the four headers, where it matters most.
            static const size_t headers[] = {0, 35, 96, 155};
            if (rng() % 2) at = headers[rng() % 4] + rng() % 20;
            b[at] = static_cast<uint8_t>(rng());
        }
        if (rng() % 4 == 0) b.resize(rng() % b.size());
        writeBytes(bad, b);
        std::string r = outcome(bad);
        ASSERT_TRUE(isLibraryError(r)) << "round " << round << ": " << r;
    }
    // Pure noise.
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> b(rng() % 200);
        for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
        writeBytes(bad, b);
        std::string r = outcome(bad);
        ASSERT_TRUE(isLibraryError(r)) << "noise round " << round << ": " << r;
    }
}

}  // namespace
