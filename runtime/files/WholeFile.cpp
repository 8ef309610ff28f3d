#include "runtime/files/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "runtime/files/MatFile.h"

namespace {

using File = std::unique_ptr<FILE, FileCloser>;

// Opens a named file without waiting and tells what was opened. Only for a
// regular file is *file set (an ordinary blocking stream) and *size (its
// size at the open).
InputFileOutcome openRegular(const std::string& utf8Name, File* file, int64_t* size) {
    const int fd = ::open(fileOpenPath(utf8Name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return InputFileOutcome::kMissing;
    auto refuse = [fd](InputFileOutcome outcome) {
        ::close(fd);
        return outcome;
    };
    struct stat status {};
    if (::fstat(fd, &status) != 0) return refuse(InputFileOutcome::kMissing);
    if (!S_ISREG(status.st_mode)) return refuse(InputFileOutcome::kNotRegular);
    // Reads of a regular file do not wait anyway; the stream is left an
    // ordinary one.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return refuse(InputFileOutcome::kMissing);
    FILE* stream = ::fdopen(fd, "r");
    if (stream == nullptr) return refuse(InputFileOutcome::kMissing);
    file->reset(stream);
    *size = static_cast<int64_t>(status.st_size);
    return InputFileOutcome::kRead;
}

// Reads what is left of `file` into *text, but no more than one byte beyond
// `largest`: kGrown when that byte came.
InputFileOutcome readAtMost(FILE* file, size_t largest, std::string* text) {
    text->clear();
    char buffer[1 << 16];
    while (true) {
        // Near the bound only one byte beyond it is asked for: whether it
        // comes tells whether the file holds more.
        const size_t room = largest - text->size();
        const size_t wanted = room < sizeof buffer ? room + 1 : sizeof buffer;
        const size_t n = std::fread(buffer, 1, wanted, file);
        if (n == 0) break;
        text->append(buffer, n);
        if (n > room) return InputFileOutcome::kGrown;
    }
    return std::ferror(file) == 0 ? InputFileOutcome::kRead : InputFileOutcome::kReadError;
}

}  // namespace

InputFileRead readInputFile(const std::string& utf8Name, int64_t largest) {
    InputFileRead read;
    File file;
    read.outcome = openRegular(utf8Name, &file, &read.sizeWhenOpened);
    if (read.outcome != InputFileOutcome::kRead) return read;
    if (largest == kSizeWhenOpened) largest = read.sizeWhenOpened;
    if (read.sizeWhenOpened > largest) {
        read.outcome = InputFileOutcome::kTooLarge;
        return read;
    }
    read.outcome = readAtMost(file.get(), static_cast<size_t>(largest), &read.text);
    if (read.outcome == InputFileOutcome::kGrown) {
        struct stat status {};
        const int64_t now = ::fstat(fileno(file.get()), &status) == 0 ? status.st_size : 0;
        read.sizeReached = std::max(now, static_cast<int64_t>(read.text.size()));
    }
    return read;
}
