#include "Kernel/c_runtime/StringServices.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/Platform.h"

const char* sandboxDirectory = nullptr;
std::string workingDirectoryPrefix;

namespace {

constexpr size_t FORMAT_BUFFER_SIZE = 48;
constexpr size_t VALUE_BUFFER_SIZE = 400;
constexpr size_t STRING_BUFFER_SIZE = 4000;

// "%" followed by the given format text.
void buildFormat(char* format, const char* text) {
    snprintf(format, FORMAT_BUFFER_SIZE, "%%%s", text != nullptr ? text : "");
}

// "%" followed by the given integer format text. A conversion without a
// length modifier gets "ll", so that the 64-bit value is printed whole.
void buildIntegerFormat(char* format, const char* text) {
    const std::string given = text != nullptr ? text : "";
    std::string built = "%" + given;
    const size_t n = given.size();
    if (n > 0 && std::strchr("diouxX", given[n - 1]) != nullptr &&
        (n == 1 || std::strchr("hlLqjzt", given[n - 2]) == nullptr)) {
        built.insert(built.size() - 1, "ll");
    }
    snprintf(format, FORMAT_BUFFER_SIZE, "%s", built.c_str());
}

void storeResult(char** out, const char* text) {
    std::memcpy(*out, text, std::strlen(text) + 1);
}

// Formats one value with a format built at run time. The formats come from
// the model's String() calls, so the compiler cannot check them.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#endif
template <size_t N, typename T>
void formatValue(char** out, const char* format, T value) {
    char buf[N];
    int n = snprintf(buf, N, format, value);
    if (n < 0) {
        buf[0] = '\0';
    }
    storeResult(out, buf);
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// 256-entry membership table of a character set.
struct CharacterSet {
    explicit CharacterSet(const char* set) {
        for (const unsigned char* c = reinterpret_cast<const unsigned char*>(set); *c != 0; ++c)
            member[*c] = true;
    }
    bool contains(char c) const { return member[static_cast<unsigned char>(c)]; }
    bool member[256] = {};
};

}  // namespace

void trimLeft(std::string& text, const char* set) {
    const CharacterSet members(set);
    size_t begin = 0;
    while (begin < text.size() && members.contains(text[begin])) ++begin;
    text.erase(0, begin);
}

void trimRight(std::string& text, const char* set) {
    const CharacterSet members(set);
    size_t end = text.size();
    while (end > 0 && members.contains(text[end - 1])) --end;
    text.erase(end);
}

void trim(std::string& text, const char* set) {
    trimRight(text, set);
    trimLeft(text, set);
}

bool inSandboxMode() {
    return sandboxDirectory != nullptr;
}

std::string checkSandboxFilename(const char* filename, const char* optionName) {
    if (!inSandboxMode()) return filename;
    for (const char* c = filename; *c != '\0'; ++c) {
        if (isDirectorySeparator(*c)) {
            printLog(LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0.0,
                     "Directory separator in filename (%s) is illegal in sandbox mode: %s",
                     optionName, filename);
            std::exit(EXIT_SANDBOX_VIOLATION);
        }
    }
    if (std::strchr(filename, ':') != nullptr) {
        printLog(LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0.0,
                 "Volume separator in filename (%s) is illegal in sandbox mode: %s", optionName,
                 filename);
        std::exit(EXIT_SANDBOX_VIOLATION);
    }
    return std::string(sandboxDirectory) + PLATFORM_PATH_SEPARATOR + filename;
}

std::string enforceSandboxFilename(const std::string& filename) {
    if (filename.empty() || isAbsolutePath(filename)) return filename;
    if (inSandboxMode()) {
        printLog(LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0.0,
                 "Failure to enforce sandbox restrictions for filename: %s", filename.c_str());
        std::exit(EXIT_INTERNAL_ERROR);
    }
    return workingDirectoryPrefix + filename;
}

bool isNonNull(const void* p) {
    return p != nullptr;
}

size_t textLength(const char* s) {
    return std::strlen(s);
}

const char* copyToPool(char** out, const char* s) {
    size_t n = std::strlen(s) + 1;
    *out = allocCharMemory(n);
    std::memcpy(*out, s, n);
    return *out + n;
}

void allocString(char** out, size_t length) {
    *out = allocCharMemory(length + 1);
}

void releaseString(char** s) {
    releaseCharMemory(std::strlen(*s) + 1);
}

void duplicateString(const char* s, char** out) {
    copyToPool(out, s);
}

void formatRealString(char** out, double x, const char* format) {
    char f[FORMAT_BUFFER_SIZE];
    buildFormat(f, format);
    formatValue<VALUE_BUFFER_SIZE>(out, f, x);
}

void formatIntegerString(char** out, int64_t i, const char* format) {
    char f[FORMAT_BUFFER_SIZE];
    buildIntegerFormat(f, format);
    formatValue<VALUE_BUFFER_SIZE>(out, f, static_cast<long long>(i));
}

void formatStringString(char** out, const char* s, const char* format) {
    char f[FORMAT_BUFFER_SIZE];
    buildFormat(f, format);
    formatValue<STRING_BUFFER_SIZE>(out, f, s);
}

void realToModelicaString(char** out, double x, int64_t minimumLength, bool leftJustified,
                          int64_t significantDigits) {
    char f[FORMAT_BUFFER_SIZE];
    snprintf(f, sizeof f, leftJustified ? "%%-%lld.%lldg" : "%%%lld.%lldg",
             static_cast<long long>(minimumLength), static_cast<long long>(significantDigits));
    formatValue<VALUE_BUFFER_SIZE>(out, f, x);
}

void integerToModelicaString(char** out, int64_t i, int64_t minimumLength, bool leftJustified) {
    char f[FORMAT_BUFFER_SIZE];
    snprintf(f, sizeof f, leftJustified ? "%%-%lldlld" : "%%%lldlld",
             static_cast<long long>(minimumLength));
    formatValue<VALUE_BUFFER_SIZE>(out, f, static_cast<long long>(i));
}

void booleanToModelicaString(char** out, bool b) {
    storeResult(out, b ? "true" : "false");
}

void stringToModelicaString(char** out, const char* s, int64_t minimumLength, bool leftJustified) {
    char f[FORMAT_BUFFER_SIZE];
    snprintf(f, sizeof f, leftJustified ? "%%-%llds" : "%%%llds",
             static_cast<long long>(minimumLength));
    formatValue<STRING_BUFFER_SIZE>(out, f, s);
}

void enumToModelicaString(char** out, size_t index, const char* const* names) {
    storeResult(out, names[index - 1]);
}

void concatStrings(char** out, const char* a, const char* b) {
    size_t la = std::strlen(a);
    size_t lb = std::strlen(b);
    std::memmove(*out + la, b, lb + 1);
    std::memmove(*out, a, la);
}

void copyString(char** out, const char* s) {
    std::memmove(*out, s, std::strlen(s) + 1);
}
