#include "runtime/files/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "runtime/files/MatFile.h"

bool readWholeFile(FILE* file, std::string* text) {
    return readAtMost(file, SIZE_MAX, text) == BoundedRead::kRead;
}

BoundedRead readAtMost(FILE* file, size_t largest, std::string* text) {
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
        if (n > room) return BoundedRead::kTooLarge;
    }
    return std::ferror(file) == 0 ? BoundedRead::kRead : BoundedRead::kError;
}

InputFileKind openInputFile(const std::string& utf8Name, FILE** file, int64_t* size) {
    *file = nullptr;
    const int fd = ::open(fileOpenPath(utf8Name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return InputFileKind::kMissing;
    // Closes the descriptor with the cause of the failure kept in errno.
    auto refuse = [fd](InputFileKind kind) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return kind;
    };
    struct stat status {};
    if (::fstat(fd, &status) != 0) return refuse(InputFileKind::kMissing);
    if (!S_ISREG(status.st_mode)) return refuse(InputFileKind::kNotRegular);
    // Reads of a regular file do not wait anyway; the stream is left an
    // ordinary one.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return refuse(InputFileKind::kMissing);
    FILE* stream = ::fdopen(fd, "r");
    if (stream == nullptr) return refuse(InputFileKind::kMissing);
    *file = stream;
    if (size != nullptr) *size = static_cast<int64_t>(status.st_size);
    return InputFileKind::kRegular;
}

int64_t sizeBeyondBound(FILE* file, const std::string& text) {
    struct stat status {};
    const int64_t now = ::fstat(fileno(file), &status) == 0 ? status.st_size : 0;
    return std::max(now, static_cast<int64_t>(text.size()));
}

InputFileRead readInputFile(const std::string& utf8Name, int64_t largest) {
    InputFileRead read;
    FILE* file = nullptr;
    const InputFileKind kind = openInputFile(utf8Name, &file, &read.sizeWhenOpened);
    if (kind != InputFileKind::kRegular) {
        read.sizeWhenOpened = 0;
        read.outcome =
            kind == InputFileKind::kMissing ? InputFileOutcome::kMissing : InputFileOutcome::kNotRegular;
        return read;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> closing(file, std::fclose);
    if (largest == kSizeWhenOpened) largest = read.sizeWhenOpened;
    if (read.sizeWhenOpened > largest) {
        read.outcome = InputFileOutcome::kTooLarge;
        return read;
    }
    const BoundedRead bounded = readAtMost(file, static_cast<size_t>(largest), &read.text);
    read.outcome = bounded == BoundedRead::kRead       ? InputFileOutcome::kRead
                   : bounded == BoundedRead::kTooLarge ? InputFileOutcome::kGrown
                                                       : InputFileOutcome::kReadError;
    if (read.outcome == InputFileOutcome::kGrown) read.sizeReached = sizeBeyondBound(file, read.text);
    return read;
}
