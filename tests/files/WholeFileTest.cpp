// Reading a named input file whole: what is looked at is the file opened,
// the open never waits, only a regular file within its bound is read, and a
// read stops one byte beyond the bound. Every reader of the runtime's input
// files tells its own message and code from what this returns.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "runtime/files/WholeFile.h"
#include "tests/support/AddressSpaceLimit.h"
#include "tests/support/FifoWithoutWriter.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t kPiece = 65536;  // what the read asks for at a time

// How many descriptors the process holds open.
int openDescriptors() {
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return -1;
    int n = 0;
    while (readdir(fds) != nullptr) ++n;
    closedir(fds);
    return n;
}

const char* outcomeName(InputFileOutcome outcome) {
    switch (outcome) {
        case InputFileOutcome::kRead: return "read";
        case InputFileOutcome::kMissing: return "missing";
        case InputFileOutcome::kNotRegular: return "not regular";
        case InputFileOutcome::kTooLarge: return "too large";
        case InputFileOutcome::kGrown: return "grown";
        case InputFileOutcome::kReadError: return "read error";
    }
    return "?";
}

// Reads a file and tells what came of it in one line: the outcome, the size
// at the open, the bytes read, the size a grown file told, and whether the
// file was left open. Each read has its limit: a FIFO's open that waited for
// a writer would wait for ever.
std::string readAndDescribe(const std::string& path, int64_t largest, std::string* text) {
    const int before = openDescriptors();
    InputFileRead read = withoutWriter(path, [&] { return readInputFile(path, largest); });
    const bool leftOpen = openDescriptors() != before;
    if (text != nullptr) *text = std::move(read.text);
    return std::string(outcomeName(read.outcome)) + ", " + std::to_string(read.sizeWhenOpened) +
           " at the open, " + std::to_string(text != nullptr ? text->size() : read.text.size()) +
           " read, " + std::to_string(read.sizeReached) + " reached" +
           (leftOpen ? ", left open" : "");
}

class WholeFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.path().empty()); }

    // A file of `bytes` bytes, each its position modulo 251, so that a
    // piece read twice or left out shows.
    std::string write(const std::string& name, size_t bytes) {
        const std::string path = dir.path() + "/" + name;
        std::string text(bytes, '\0');
        for (size_t i = 0; i < bytes; ++i) text[i] = static_cast<char>(i % 251);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    TemporaryDirectory dir{"whole_file_"};
};

// Files that tell their size at the open, and what is no regular file.
// Bounds below, at and across the pieces the read takes; a file without a
// bound of its own is read as far as it reached when it was opened.
TEST_F(WholeFileTest, WhatEachKindOfFileGives) {
    const std::string small = write("small.sim", 7);
    const std::string empty = write("empty.sim", 0);
    const std::string piece = write("piece.sim", kPiece);
    const std::string beyond = write("beyond.sim", kPiece + 1);
    const std::string pieces = write("pieces.mat", 200000);
    const std::string link = dir.path() + "/link.sim";
    ASSERT_EQ(symlink(small.c_str(), link.c_str()), 0);
    const std::string fifo = dir.path() + "/fifo.sim";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* what;
        std::string path;
        int64_t largest;
        std::string expected;
    } cases[] = {
        {"regular", small, kMiB, "read, 7 at the open, 7 read, 0 reached"},
        {"regular through a link", link, kMiB, "read, 7 at the open, 7 read, 0 reached"},
        {"regular, bound as opened", small, kSizeWhenOpened,
         "read, 7 at the open, 7 read, 0 reached"},
        {"empty", empty, kMiB, "read, 0 at the open, 0 read, 0 reached"},
        {"empty, bound as opened", empty, kSizeWhenOpened,
         "read, 0 at the open, 0 read, 0 reached"},
        {"at the bound", piece, kPiece, "read, 65536 at the open, 65536 read, 0 reached"},
        {"one byte beyond the bound", beyond, kPiece,
         "too large, 65537 at the open, 0 read, 0 reached"},
        {"beyond a bound of nothing", small, 0, "too large, 7 at the open, 0 read, 0 reached"},
        {"several pieces, bound as opened", pieces, kSizeWhenOpened,
         "read, 200000 at the open, 200000 read, 0 reached"},
        {"missing", dir.path() + "/missing.sim", kMiB, "missing, 0 at the open, 0 read, 0 reached"},
        {"directory", dir.path(), kMiB, "not regular, 0 at the open, 0 read, 0 reached"},
        {"FIFO without a writer", fifo, kMiB, "not regular, 0 at the open, 0 read, 0 reached"},
        {"device that ends", "/dev/null", kMiB, "not regular, 0 at the open, 0 read, 0 reached"},
        {"device without end", "/dev/zero", kMiB,
         "not regular, 0 at the open, 0 read, 0 reached"},
        {"device without end, bound as opened", "/dev/zero", kSizeWhenOpened,
         "not regular, 0 at the open, 0 read, 0 reached"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readAndDescribe(c.path, c.largest, nullptr), c.expected)
            << c.what << ": " << c.path << ", bound " << c.largest;

    // What is read is the file's own bytes, in order.
    std::ifstream original(pieces, std::ios::binary);
    const std::string expected{std::istreambuf_iterator<char>(original),
                               std::istreambuf_iterator<char>()};
    std::string text;
    readAndDescribe(pieces, kSizeWhenOpened, &text);
    EXPECT_TRUE(text == expected);
}

// Regular files of the kernel that say they hold nothing. One that has an
// end is read to it within a fixed bound (as a file that grows within its
// bound is), but has grown beyond what it held when it was opened; one that
// reads on for hundreds of gigabytes grows beyond any bound and is read to
// one byte beyond it; one whose read fails gives the read error. Each is
// read in a child held to 2 GiB, so that a read that missed its bound ends
// there instead of taking the machine's memory. (The children make no
// file: they end with exit, which would leave a temporary directory behind.)
TEST(WholeFile, FilesThatGrowWhileTheyAreReadStopOneByteBeyondTheBound) {
    if (access("/proc/self/pagemap", R_OK) != 0 || access("/proc/self/mem", R_OK) != 0)
        GTEST_SKIP() << "no /proc/self/pagemap or /proc/self/mem to read";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string status = "/proc/self/status", endless = "/proc/self/pagemap";
    const struct {
        std::string path;
        int64_t largest;
        const char* expected;  // a pattern
    } cases[] = {
        {status, kMiB, "^read, 0 at the open, [1-9][0-9]* read, 0 reached$"},
        {status, kSizeWhenOpened, "^grown, 0 at the open, 1 read, 1 reached$"},
        {endless, kSizeWhenOpened, "^grown, 0 at the open, 1 read, 1 reached$"},
        {endless, kPiece - 1, "^grown, 0 at the open, 65536 read, 65536 reached$"},
        {endless, kPiece, "^grown, 0 at the open, 65537 read, 65537 reached$"},
        {endless, 200000, "^grown, 0 at the open, 200001 read, 200001 reached$"},
        {endless, 16 * kMiB, "^grown, 0 at the open, 16777217 read, 16777217 reached$"},
        // Address 0 of the process is not mapped: the first read fails.
        {"/proc/self/mem", kMiB, "^read error, 0 at the open, 0 read, 0 reached$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + ", bound " + std::to_string(c.largest));
        EXPECT_EXIT(
            {
                limitAddressSpaceTo2GiB();
                std::fputs(readAndDescribe(c.path, c.largest, nullptr).c_str(), stderr);
                std::exit(0);
            },
            testing::ExitedWithCode(0), c.expected);
    }
}

}  // namespace
