#include "runtime/files/FileReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "runtime/files/MatFile.h"

namespace {

// Symbolic links followed at the most, as the kernel follows them.
constexpr int kMostLinks = 40;

// The directory part of a path with its slash ("" for a name alone).
std::string directoryPrefix(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The path that opening `path` writes to: its last component's symbolic
// links followed, relative ones from their own directory (the directories on
// the way are the file system's to follow). False with errno set.
bool followLinks(const std::string& path, std::string* out) {
    std::string current = path;
    for (int links = 0; links <= kMostLinks; ++links) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0) {
            if (errno != ENOENT) return false;
            *out = current;
            return true;
        }
        if (!S_ISLNK(status.st_mode)) {
            *out = current;
            return true;
        }
        std::string link(static_cast<size_t>(status.st_size) + 1, '\0');
        ssize_t n = 0;
        while ((n = ::readlink(current.c_str(), &link[0], link.size())) ==
               static_cast<ssize_t>(link.size()))
            link.resize(link.size() * 2);  // the link grew since lstat
        if (n < 0) return false;
        link.resize(static_cast<size_t>(n));
        current = !link.empty() && link[0] == '/' ? link : directoryPrefix(current) + link;
    }
    errno = ELOOP;
    return false;
}

// Whether `file` may be renamed over in its directory: not when the
// directory has the sticky bit and neither it nor the file is this
// process's (an administrator may).
bool mayReplace(const std::string& directory, const struct stat& file) {
    const uid_t self = ::geteuid();
    if (self == 0 || file.st_uid == self) return true;
    struct stat status {};
    if (::stat(directory.empty() ? "." : directory.c_str(), &status) != 0) return true;
    return (status.st_mode & S_ISVTX) == 0 || status.st_uid == self;
}

// Failures to make a file beside the target after which the target is
// written in place, as opening it would be.
bool writesInPlaceAfter(int error) {
    return error == EACCES || error == EPERM || error == ENAMETOOLONG;
}

std::atomic<unsigned> temporaryCount{0};

// Gives a new file the owner and group of the one it replaces as far as this
// process may (an administrator the owner, a member the group); otherwise it
// is this process's, as any file it creates.
void keepOwner(int fd, const struct stat& file) {
    if (::fchown(fd, file.st_uid, file.st_gid) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), file.st_gid) != 0)
        return;  // neither: the file stays this process's
}

// Makes a new file beside `target` under a name of its own (in `*name`) and
// opens it for writing and reading; null with errno set. A new file has the
// mode of one that opening `target` creates; one that replaces a file
// (`existing`) opens no wider than that before it takes its mode.
FILE* createBeside(const std::string& target, const struct stat* existing, std::string* name) {
    const std::string prefix = target + "." + std::to_string(::getpid()) + "-";
    std::string candidate;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        candidate = prefix + std::to_string(temporaryCount.fetch_add(1)) + ".part";
        fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                    existing != nullptr ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) return nullptr;
    }
    if (fd < 0) return nullptr;
    if (existing != nullptr) keepOwner(fd, *existing);
    FILE* stream = nullptr;
    if ((existing == nullptr || ::fchmod(fd, existing->st_mode & 0777) == 0) &&
        (stream = ::fdopen(fd, "w+b")) != nullptr) {
        *name = candidate;
        return stream;
    }
    const int error = errno;
    ::close(fd);
    ::unlink(candidate.c_str());
    errno = error;
    return nullptr;
}

}  // namespace

FileReplacement::FileReplacement(const std::string& utf8Name) : name_(utf8Name) {}

FileReplacement::~FileReplacement() {
    if (temporary_.empty()) return;
    const int error = errno;
    ::unlink(temporary_.c_str());
    errno = error;
}

FILE* FileReplacement::open() {
    const std::string path = fileOpenPath(name_);
    if (path.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    if (!followLinks(path, &target_)) return nullptr;
    struct stat existing {};
    const bool exists = ::stat(target_.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) return nullptr;
    bool inPlace = exists && !S_ISREG(existing.st_mode);
    if (exists && !inPlace) {
        // Only a file that opening it for writing would write is replaced.
        const int fd = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        ::close(fd);
        inPlace = !mayReplace(directoryPrefix(target_), existing);
    }
    if (!inPlace) {
        FILE* stream = createBeside(target_, exists ? &existing : nullptr, &temporary_);
        if (stream != nullptr || !writesInPlaceAfter(errno)) return stream;
    }
    return std::fopen(target_.c_str(), "wb+");
}

bool FileReplacement::commit(FILE* stream) {
    if (stream != nullptr && std::fflush(stream) != 0) return false;
    if (temporary_.empty()) return true;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return false;
    temporary_.clear();
    return true;
}
