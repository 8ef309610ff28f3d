// The text data format shared by input-variable data files and interpolation
// table files:
//
//   #1
//   double name(rows,columns)
//   <rows lines of numbers separated by white space>
//   double other(rows,columns)
//   ...
//
// Empty lines are skipped everywhere and counted for line numbers, which
// start at 1. A block header is a type word, blanks, the block name, blanks
// or "(", the row count, commas or blanks and the column count; the rest of
// the header line is ignored ("double u(3,2)", "double u (3, 2) # note" and
// "double u 3 2" are all headers).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Longest line content the format allows.
constexpr size_t kTextDataLineLimit = 1023;

// Reads the non-empty lines of an open file.
class TextDataLines {
public:
    enum Result { kLine, kEndOfFile, kNoNewline };

    // With strictEndOfLine, a line longer than kTextDataLineLimit or a last
    // line without a newline gives kNoNewline. Without it, a longer line is
    // handed out in chunks of kTextDataLineLimit characters and a last line
    // may lack its newline. A carriage return before the newline is dropped
    // in both forms.
    TextDataLines(FILE* stream, bool strictEndOfLine) : stream_(stream), strict_(strictEndOfLine) {}

    // The next non-empty line, without its line end.
    Result next(std::string& line);

    // The number of the line last read; after kEndOfFile the number of the
    // line that was looked for.
    int line_number() const { return lineNumber_; }

private:
    Result read_physical(std::string& line);

    FILE* stream_;
    bool strict_;
    int lineNumber_ = 0;
};

// The fields of a block header in the order they are scanned.
struct TextBlockHeader {
    std::string type;
    std::string name;
    int rows = 0;
    int columns = 0;
};

// Scans a header line; returns how many of the four fields it yielded
// (0 to 4), stopping at the first that does not match. Counts outside the
// range of int do not match.
int parseTextBlockHeader(const std::string& line, TextBlockHeader& header);

// Reads the next number of a data line at *position ("%lf" rules: leading
// white space skipped); false when none starts there.
bool readTextNumber(const std::string& line, size_t* position, double* value);

// Opens a text data file for reading through the UTF-16 form of its name, as
// the MAT library opens its files (a name that is not valid UTF-8 opens
// nothing); null when it cannot be opened.
FILE* openTextDataFile(const std::string& fileName);
