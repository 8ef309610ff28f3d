#include "runtime/files/WholeFile.h"

bool readWholeFile(FILE* file, std::string* text) {
    text->clear();
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text->append(buffer, n);
    return std::ferror(file) == 0;
}
