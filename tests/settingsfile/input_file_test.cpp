// Opening and reading an input file: what is checked is the file that was
// opened, the open never waits, and a read stops one byte beyond its bound.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>

#include "runtime/files/WholeFile.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

class InputFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.path().empty()); }

    std::string write(const std::string& name, size_t bytes) {
        const std::string path = dir.path() + "/" + name;
        std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
        return path;
    }

    TemporaryDirectory dir{"input_file_"};
};

// A FIFO without a writer used to block the open of a settings file for
// ever (after a look at its name had found a regular file there): the open
// returns at once and the FIFO is refused. Should the open wait after all,
// a writer lets it go after 10 s (an open takes microseconds), so that the
// test fails instead of hanging.
TEST_F(InputFile, AFifoIsRefusedWithoutWaitingForAWriter) {
    const std::string fifo = dir.path() + "/settings.sim";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto opening = std::async(std::launch::async, [&] {
        FILE* file = nullptr;
        int64_t size = -1;
        const InputFileKind kind = openInputFile(fifo, &file, &size);
        if (file != nullptr) std::fclose(file);
        return std::pair{kind, file != nullptr};
    });
    if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) close(writer);
        ADD_FAILURE() << "the open of a FIFO waits for a writer";
    }
    const auto [kind, opened] = opening.get();
    EXPECT_EQ(kind, InputFileKind::kNotRegular);
    EXPECT_FALSE(opened);
}

// What the open tells of regular files, of names that do not open and of
// other kinds of files.
TEST_F(InputFile, TheOpenTellsWhatWasOpened) {
    const std::string file = write("a.sim", 7);
    const std::string link = dir.path() + "/link.sim";
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    const struct {
        std::string path;
        InputFileKind kind;
        int64_t size;
    } cases[] = {
        {file, InputFileKind::kRegular, 7},
        {link, InputFileKind::kRegular, 7},
        {dir.path() + "/missing.sim", InputFileKind::kMissing, -1},
        {dir.path(), InputFileKind::kNotRegular, -1},
        {"/dev/null", InputFileKind::kNotRegular, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        FILE* stream = nullptr;
        int64_t size = -1;
        EXPECT_EQ(openInputFile(c.path, &stream, &size), c.kind);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(stream != nullptr, c.kind == InputFileKind::kRegular);
        if (stream == nullptr) continue;
        // The stream reads as an ordinary one.
        EXPECT_EQ(fcntl(fileno(stream), F_GETFL) & O_NONBLOCK, 0);
        std::string text;
        EXPECT_TRUE(readWholeFile(stream, &text));
        EXPECT_EQ(text, std::string(7, 'x'));
        std::fclose(stream);
    }
}

// A file read with a bound: its size at the open, then what it has become
// by the read (it grows or shrinks in between). Beyond the bound the read
// stops with one byte more than the bound, whatever follows. The bounds lie
// below, at and across the reader's 64 KiB pieces.
TEST_F(InputFile, AReadStopsOneByteBeyondItsBound) {
    const struct {
        size_t atOpen;
        size_t atRead;
        size_t largest;
        BoundedRead result;
    } cases[] = {
        {0, 0, 100, BoundedRead::kRead},
        {100, 100, 100, BoundedRead::kRead},
        {101, 101, 100, BoundedRead::kTooLarge},
        {10, 5000, 100, BoundedRead::kTooLarge},
        {5000, 10, 100, BoundedRead::kRead},
        {65536, 65536, 65536, BoundedRead::kRead},
        {65536, 65537, 65536, BoundedRead::kTooLarge},
        {200000, 200000, 200000, BoundedRead::kRead},
        {1000, 200001, 200000, BoundedRead::kTooLarge},
        {1000, 3 << 20, 200000, BoundedRead::kTooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.atOpen) + " bytes at the open, " +
                     std::to_string(c.atRead) + " at the read, bound " +
                     std::to_string(c.largest));
        const std::string path = write("grows.sim", c.atOpen);
        FILE* file = nullptr;
        int64_t size = -1;
        ASSERT_EQ(openInputFile(path, &file, &size), InputFileKind::kRegular);
        EXPECT_EQ(size, static_cast<int64_t>(c.atOpen));
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.atRead)), 0);
        std::string text;
        EXPECT_EQ(readAtMost(file, c.largest, &text), c.result);
        EXPECT_EQ(text.size(),
                  c.result == BoundedRead::kRead ? c.atRead : c.largest + 1);
        std::fclose(file);
    }
}

// A regular file that says it is empty and has no end when read: the read
// stops at its bound all the same.
TEST_F(InputFile, AFileWithoutEndIsReadToTheBound) {
    FILE* file = nullptr;
    int64_t size = -1;
    if (openInputFile("/proc/self/pagemap", &file, &size) != InputFileKind::kRegular)
        GTEST_SKIP() << "no /proc/self/pagemap to read";
    EXPECT_EQ(size, 0);
    std::string text;
    EXPECT_EQ(readAtMost(file, 1 << 20, &text), BoundedRead::kTooLarge);
    EXPECT_EQ(text.size(), (1u << 20) + 1);
    std::fclose(file);
}

}  // namespace
