// Reading a whole input file for its parser. Expat scans an unfinished token
// again on every call, so a document handed over in small pieces takes time
// quadratic in the length of its longest token; the runtime's readers
// therefore read the whole file first and hand it over at once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

// Closes a stream held by a std::unique_ptr<FILE, FileCloser>.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// What became of reading a named input file.
enum class InputFileOutcome {
    kRead,        // text holds the whole file
    kMissing,     // it did not open (or its descriptor could not be looked at)
    kNotRegular,  // a FIFO, a device, a directory: not read
    kTooLarge,    // beyond the bound when it was opened: not read
    kGrown,       // it grew beyond the bound while it was read
    kReadError,   // a read failed: text holds what was read before
};

struct InputFileRead {
    InputFileOutcome outcome = InputFileOutcome::kMissing;
    // The size of the file opened (regular files only).
    int64_t sizeWhenOpened = 0;
    // kGrown: the size it has grown to, or at least the bytes read into
    // text, for a file that tells no larger size.
    int64_t sizeReached = 0;
    std::string text;
};

// The bound of a file that has none of its own: what it held when it was
// opened.
inline constexpr int64_t kSizeWhenOpened = -1;

// Reads the file named `utf8Name` whole, with no more than `largest` bytes
// (or kSizeWhenOpened). The open does not wait (a FIFO without a writer
// would block it for ever), and what is looked at is the file opened,
// whatever the name is made to point at meanwhile: only a regular file is
// read, and one beyond the bound is not. The read stops one byte beyond the
// bound, so that a file that grows while it is read (or a device file that
// says it holds nothing) is not followed without end. The file is closed
// again when this returns.
InputFileRead readInputFile(const std::string& utf8Name, int64_t largest);

// Hands text to parse(data, length, isFinal) in as few pieces as an int
// length allows (1 GiB each), the last one final. Stops at the first piece
// that parse refuses (returns false); true when every piece was taken.
template <typename Parse>
bool feedWholeDocument(const std::string& text, Parse parse) {
    constexpr size_t piece = size_t(1) << 30;
    size_t at = 0;
    do {
        const size_t n = std::min(piece, text.size() - at);
        const bool last = at + n == text.size();
        if (!parse(text.data() + at, static_cast<int>(n), last)) return false;
        at += n;
    } while (at < text.size());
    return true;
}
