/*
 * Splits a text data file into non-empty lines and scans block headers and numbers out of them. A
 * caller opens the stream, takes lines from a TextDataLines and passes each to the header scan or,
 * repeatedly, to the number scan. The scan helpers move a position past what matched and leave it
 * alone when nothing did. The stream is not closed here; that is left to its opener.
 */
#include "runtime/files/TextDataFile.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "runtime/files/MatFile.h"

TextDataLines::Result TextDataLines::read_physical(std::string& line) {
    line.clear();
    ++lineNumber_;
    if (strict_) {
        int c;
        while ((c = std::getc(stream_)) != EOF && c != '\n') {
            line += static_cast<char>(c);
            // Longer than the limit even after a dropped carriage return.
            if (line.size() > kTextDataLineLimit + 1) return kNoNewline;
        }
        // Text cut off by the end of the file is reported as such; only an empty remainder is the
        // plain end.
        if (c == EOF) return line.empty() ? kEndOfFile : kNoNewline;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line.size() > kTextDataLineLimit ? kNoNewline : kLine;
    }
    int c = EOF;
    // The size test comes before getc, so at the limit no further character is taken from the
    // stream.
    while (line.size() < kTextDataLineLimit && (c = std::getc(stream_)) != EOF && c != '\n' &&
           c != '\r')
        line += static_cast<char>(c);
    if (line.size() == kTextDataLineLimit) {
        // The rest of a long line follows as a line of its own; a line end
        // right after the limit still ends this one.
        c = std::getc(stream_);
        if (c != '\n' && c != '\r' && c != EOF) {
            std::ungetc(c, stream_);
            return kLine;
        }
    }
    // A lone carriage return ends a line too; the character after it is pushed back unless it is
    // the newline of a pair.
    if (c == '\r') {
        int next = std::getc(stream_);
        if (next != '\n' && next != EOF) std::ungetc(next, stream_);
    }
    if (c == EOF && line.empty()) return kEndOfFile;
    return kLine;
}

TextDataLines::Result TextDataLines::next(std::string& line) {
    while (true) {
        Result r = read_physical(line);
        if (r != kLine || !line.empty()) return r;
    }
}

namespace {

// "%d": leading white space, a sign and digits, within the range of int.
bool scanInt(const std::string& text, size_t* position, int* value) {
    const char* start = text.c_str() + *position;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(start, &end, 10);
    // Where long is wider than int, 3000000000 converts without ERANGE, so the int range is tested
    // as well.
    if (end == start || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    *value = static_cast<int>(v);
    *position += static_cast<size_t>(end - start);
    return true;
}

// "%Nc[set]" style run: at most `limit` characters for which `accept` holds;
// false when there is none.
template <typename Accept>
bool scanRun(const std::string& text, size_t* position, size_t limit, Accept accept,
             std::string* out) {
    // The run below also ends at a NUL that accept would let through, as strtol and strtod do.
    size_t p = *position;
    while (p < text.size() && p - *position < limit && text[p] != '\0' && accept(text[p])) ++p;
    if (p == *position) return false;
    if (out != nullptr) out->assign(text, *position, p - *position);
    *position = p;
    return true;
}

constexpr size_t kHeaderFieldLimit = 127;
constexpr size_t kUnlimited = static_cast<size_t>(-1);

}  // namespace

// "double u(3,2)" yields "double", "u", 3 and 2, hence 4. A type word of 130 characters gives 1:
// the run takes 127 and the blank expected next is missing. Fields not reached keep their earlier
// values.
int parseTextBlockHeader(const std::string& line, TextBlockHeader& header) {
    size_t p = 0;
    if (!scanRun(
            line, &p, kHeaderFieldLimit, [](char c) { return c != ' '; }, &header.type))
        return 0;
    if (!scanRun(
            line, &p, kUnlimited, [](char c) { return c == ' '; }, nullptr))
        return 1;
    if (!scanRun(
            line, &p, kHeaderFieldLimit, [](char c) { return c != '(' && c != ' '; }, &header.name))
        return 1;
    if (!scanRun(
            line, &p, kUnlimited, [](char c) { return c == '(' || c == ' '; }, nullptr))
        return 2;
    if (!scanInt(line, &p, &header.rows)) return 2;
    if (!scanRun(
            line, &p, kUnlimited, [](char c) { return c == ',' || c == ' '; }, nullptr))
        return 3;
    if (!scanInt(line, &p, &header.columns)) return 3;
    return 4;
}

bool readTextNumber(const std::string& line, size_t* position, double* value) {
    if (*position >= line.size()) return false;
    const char* start = line.c_str() + *position;
    char* end = nullptr;
    double v = std::strtod(start, &end);
    // Nothing but white space or no number was left; *position stays, so "1 2 " yields two numbers
    // and then false.
    if (end == start) return false;
    *value = v;
    *position += static_cast<size_t>(end - start);
    return true;
}

FILE* openTextDataFile(const std::string& fileName) {
    std::unique_ptr<char16_t[]> wide(utf8ToWide(fileName.c_str()));
    std::unique_ptr<char[]> path(wideToUtf8(wide.get()));
    if (path[0] == '\0') return nullptr;
    return std::fopen(path.get(), "r");
}
