// String services: Modelica strings from the character pool and the String()
// conversions for generated code, trimming of character sets for the
// runtime, and the process-wide sandbox switch with the file-name rules it
// imposes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Non-null only in sandbox mode; this program never sets it.
extern const char* sandboxDirectory;

// The working directory at start-up followed by '/'; empty until the
// simulation main has read it.
extern std::string workingDirectoryPrefix;

bool inSandboxMode();

// A file name given by option `optionName`: in sandbox mode one without
// directory or volume separators (else the process ends with 13), placed in
// the sandbox directory; unchanged otherwise.
std::string checkSandboxFilename(const char* filename, const char* optionName);
// An empty or absolute name unchanged; a relative one prefixed with the
// working directory at start-up (in sandbox mode the process ends with 101).
std::string enforceSandboxFilename(const std::string& filename);
bool isNonNull(const void* p);
size_t textLength(const char* s);

// *out := strlen(s) + 1 characters from the character pool, s copied into
// them. Returns the position after the copied terminator.
const char* copyToPool(char** out, const char* s);
// *out := length + 1 characters from the character pool.
void allocString(char** out, size_t length);
// Gives strlen(*s) + 1 characters back to the character pool.
void releaseString(char** s);
// *out := a pool copy of s.
void duplicateString(const char* s, char** out);

// Remove leading, trailing or both characters that belong to `set` (any
// byte values); a text made only of such characters becomes empty.
void trimLeft(std::string& text, const char* set);
void trimRight(std::string& text, const char* set);
void trim(std::string& text, const char* set);

// Modelica String(x, format=...): the printf format is "%" + format. The
// caller's buffer *out must hold the result.
void formatRealString(char** out, double x, const char* format);
void formatIntegerString(char** out, int64_t i, const char* format);
void formatStringString(char** out, const char* s, const char* format);

void realToModelicaString(char** out, double x, int64_t minimumLength, bool leftJustified,
                          int64_t significantDigits);
void integerToModelicaString(char** out, int64_t i, int64_t minimumLength, bool leftJustified);
void booleanToModelicaString(char** out, bool b);
void stringToModelicaString(char** out, const char* s, int64_t minimumLength, bool leftJustified);
// names[index - 1]: enumeration values are 1-based.
void enumToModelicaString(char** out, size_t index, const char* const* names);
void concatStrings(char** out, const char* a, const char* b);
void copyString(char** out, const char* s);
