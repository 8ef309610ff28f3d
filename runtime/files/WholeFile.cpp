#include "runtime/files/WholeFile.h"

#include <sys/stat.h>

#include "runtime/files/MatFile.h"

bool readWholeFile(FILE* file, std::string* text) {
    text->clear();
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text->append(buffer, n);
    return std::ferror(file) == 0;
}

InputFileKind inputFileKind(const std::string& utf8Name, int64_t* size) {
    struct stat status {};
    if (::stat(fileOpenPath(utf8Name).c_str(), &status) != 0) return InputFileKind::kMissing;
    if (!S_ISREG(status.st_mode)) return InputFileKind::kNotRegular;
    if (size != nullptr) *size = static_cast<int64_t>(status.st_size);
    return InputFileKind::kRegular;
}
