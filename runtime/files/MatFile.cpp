/*
 * Moves one stdio stream through a MAT file and keeps a record of the matrix it stands at. Reading
 * a header fills that record and leaves the stream on the first data byte, the position from which
 * data is then read, skipped or overwritten. Writing a matrix drops the record, so a walk must
 * start again at the first matrix. The column-by-column write has a state of its own: it writes
 * through the stream's descriptor, patches the header in place and then moves the stream back to
 * the end of the file. File names pass through UTF-16 and back before they are opened, which
 * filters out malformed ones.
 */
#include "runtime/files/MatFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>

// ---------------------------------------------------------------------------
// UTF-8 / UTF-16

namespace {

// Decodes one UTF-8 sequence at s; returns its length, or 0 when it is not a
// valid, shortest-form encoding of a scalar value.
size_t decodeUtf8(const unsigned char* s, char32_t& cp) {
    unsigned char c = s[0];
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    size_t len;
    char32_t min;
    // The lead byte gives the length, its own payload bits and the smallest value that needs that
    // length. For E2 82 AC the payload is 2, and the loop below turns it into 0x82 and then
    // 0x20AC.
    if ((c & 0xE0) == 0xC0) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    for (size_t k = 1; k < len; ++k) {
        if ((s[k] & 0xC0) != 0x80) return 0;  // also stops at the terminating NUL
        cp = (cp << 6) | (s[k] & 0x3F);
    }
    // Rejects overlong forms, values beyond Unicode and surrogates. C0 80, for instance, decodes
    // to 0, which is below the minimum of 0x80 for two bytes.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

char16_t* utf8ToWide(const char* text) {
    size_t n = std::strlen(text);
    // A UTF-8 text never needs more UTF-16 units than it has bytes.
    char16_t* out = new char16_t[n + 1]();
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    size_t o = 0;
    for (size_t i = 0; i < n;) {
        char32_t cp;
        size_t len = decodeUtf8(s + i, cp);
        if (len == 0) {
            // Units converted before the bad byte are wiped as well, so the caller sees an empty
            // text and not a shortened name that might match another file.
            std::memset(out, 0, (n + 1) * sizeof(char16_t));
            return out;
        }
        i += len;
        if (cp >= 0x10000) {
            // Splits the value into a surrogate pair. U+1F600 leaves 0xF600, whose upper ten bits
            // give D83D and lower ten bits DE00; four bytes have become two units.
            cp -= 0x10000;
            out[o++] = static_cast<char16_t>(0xD800 + (cp >> 10));
            out[o++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out[o++] = static_cast<char16_t>(cp);
        }
    }
    return out;
}

char* wideToUtf8(const char16_t* text) {
    std::string out;
    for (const char16_t* p = text; *p; ++p) {
        char32_t cp = *p;
        // p[1] can be read because *p is not the terminator; at the end of the text it is the
        // terminating zero, which is no low surrogate.
        if (cp >= 0xD800 && cp <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // an unpaired surrogate becomes the replacement character
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // The array is zero-initialised one byte longer than the text, so the copy needs no separate
    // terminator.
    char* result = new char[out.size() + 1]();
    std::memcpy(result, out.data(), out.size());
    return result;
}

// The name is taken up to its first NUL, since the conversion works on a C string. The array form
// of unique_ptr matches the new[] in both converters.
std::string fileOpenPath(const std::string& utf8Name) {
    std::unique_ptr<char16_t[]> wide(utf8ToWide(utf8Name.c_str()));
    std::unique_ptr<char[]> path(wideToUtf8(wide.get()));
    return path.get();
}

namespace matfile {

namespace {

// Largest type code a little-endian file can hold; anything above it is a
// big-endian header read in the wrong byte order.
constexpr uint32_t kMaxTypeCode = 4052;

// Holds a column of up to 32768 doubles.
constexpr size_t kStreamBufferSize = 256 * 1024;

// The cast to unsigned char is needed because isspace is undefined for negative char values, which
// bytes above 0x7F can be.
std::string trimTrailingSpace(std::string s) {
    size_t end = s.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
    s.resize(end);
    return s;
}

// Without a NUL within the n characters the whole range is taken, so a text that fills its row or
// column needs no terminator.
std::string cutAtNul(const char* p, size_t n) {
    const void* nul = std::memchr(p, '\0', n);
    return std::string(p, nul ? static_cast<const char*>(nul) - p : n);
}

// The same for n characters `stride` apart.
std::string cutAtNul(const char* p, int32_t n, size_t stride) {
    std::string s;
    for (int32_t k = 0; k < n; ++k) {
        const char c = p[static_cast<size_t>(k) * stride];
        if (c == '\0') break;
        s += c;
    }
    return s;
}

// Both factors are widened before multiplying: 65536 x 65536 overflows int32_t but not a 64-bit
// size_t. Negative dimensions are refused first, as the cast would turn them into huge counts.
size_t elementCount(int32_t rows, int32_t cols) {
    if (rows < 0 || cols < 0) throw MATFileError("Invalid matrix header");
    return static_cast<size_t>(rows) * static_cast<size_t>(cols);
}

// Reads errno, so it has to run before another library call can change it.
std::string systemErrorText() {
    return std::strerror(errno);
}

// The size of one element of a type this reader knows; 0 for any other type.
int32_t knownElementSize(int32_t type) {
    switch (type) {
        case kTypeDouble: return 8;
        case kTypeFloat: return 4;
        case kTypeInt32: return 4;
        case kTypeInt16: return 2;
        case kTypeText: return 1;
        default: return 0;
    }
}

}  // namespace

int32_t elementSize(int32_t type) {
    const int32_t size = knownElementSize(type);
    if (size == 0) throw MATFileError("Unsupported matrix type");
    return size;
}

// The underlying fseeko also clears the stream's end-of-file mark, so a walk that ran to the end
// can be started again.
int seekFile(FILE* stream, int64_t offset, int origin) {
    if (origin != 0 && origin != 1) return -1;
    return fseeko(stream, static_cast<off_t>(offset), origin == 0 ? SEEK_SET : SEEK_CUR) == 0 ? 0
                                                                                              : -1;
}

int64_t tellFile(FILE* stream) {
    off_t pos = ftello(stream);
    return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

namespace {

// The length of the file a stream reads, or -1. A stream over bytes in
// memory has no descriptor and tells it by its end.
int64_t streamLength(FILE* stream) {
    struct stat st;
    const int fd = fileno(stream);
    if (fd >= 0) return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    // Measuring by seeking moves the stream, so the old position is restored before returning. If
    // that fails the result is -1, even though the length was found.
    const int64_t at = tellFile(stream);
    if (at < 0 || fseeko(stream, 0, SEEK_END) != 0) return -1;
    const int64_t end = tellFile(stream);
    return seekFile(stream, at, 0) == 0 ? end : -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Matrix

template <typename T>
Matrix<T>::Matrix(std::string name_, int32_t rows_, int32_t cols_, bool transposed_, T* data_)
    : data(data_ ? data_ : new T[elementCount(rows_, cols_)]), rows(rows_), cols(cols_),
      transposed(transposed_), name(std::move(name_)) {}

// An untransposed column is contiguous and is copied in one piece; a transposed one is gathered in
// steps of cols. With 3 rows and 2 columns, transposed column 1 is data[1], data[3], data[5].
template <typename T>
void Matrix<T>::copy_column(int32_t j, T* out) const {
    if (!transposed) {
        std::memcpy(out, data + static_cast<size_t>(j) * rows,
                    sizeof(T) * static_cast<size_t>(rows));
    } else {
        for (int32_t i = 0; i < rows; ++i) out[i] = data[static_cast<size_t>(i) * cols + j];
    }
}

// The member definitions are in this source file, so an element type used elsewhere must be
// instantiated here or it will not link.
template class Matrix<int>;
template class Matrix<double>;
template class Matrix<char>;

std::string CharMatrix::row_string(int32_t i) const {
    return trimTrailingSpace(row_text(i));
}

// In column-major order the characters of a row lie `rows` apart: with 2 rows and 3 columns, row 1
// is data[1], data[3], data[5]. Transposed, the row is contiguous. The index is not checked
// against the dimensions.
std::string CharMatrix::row_text(int32_t i) const {
    if (!transposed) return cutAtNul(data + i, cols, static_cast<size_t>(rows));
    return cutAtNul(data + static_cast<size_t>(i) * cols, static_cast<size_t>(cols));
}

// The mirror image of row_text: contiguous when untransposed, in steps of cols when transposed.
// Trailing blanks are kept.
std::string CharMatrix::column_string(int32_t j) const {
    if (!transposed)
        return cutAtNul(data + static_cast<size_t>(j) * rows, static_cast<size_t>(rows));
    return cutAtNul(data + j, rows, static_cast<size_t>(cols));
}

// With 4 columns, "ab" is stored as a, b, NUL, NUL, while "abcdef" becomes "abcd" with no
// terminator. Readers must therefore stop at the column count, as row_text does.
void CharMatrix::set_row(int32_t i, const std::string& text) {
    size_t n = text.size() < static_cast<size_t>(cols) ? text.size() : static_cast<size_t>(cols);
    for (int32_t j = 0; j < cols; ++j) at(i, j) = static_cast<size_t>(j) < n ? text[j] : '\0';
}

// ---------------------------------------------------------------------------
// MatFile

MatFile::MatFile(const std::string& fileName)
    : fileName_(fileName), wideName_(utf8ToWide(fileName.c_str())) {}

// A failure to close goes unreported here; call close() first to learn of it. The stream is closed
// in the body because buffer_, which it may still flush from, is released only after the body
// ends.
MatFile::~MatFile() {
    if (stream_) std::fclose(stream_);
    delete[] wideName_;
}

std::string MatFile::open_path() const {
    std::unique_ptr<char[]> path(wideToUtf8(wideName_));
    return path.get();
}

// The mode indexes the table: read an existing file, create or empty one, or update an existing
// one without emptying it. The previous stream is closed first, so a failed open leaves the object
// closed.
void MatFile::open(int mode) {
    static const char* const modes[] = {"rb", "wb+", "rb+"};
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    drop_header();
    sequential_.reset();
    std::string path = open_path();
    FILE* stream = nullptr;
    // The range test comes first so that short-circuiting keeps an invalid mode from indexing the
    // table.
    if (mode < 0 || mode > 2 || path.empty() || !(stream = std::fopen(path.c_str(), modes[mode])))
        throw MATFileError("Failed to open file: " + fileName_);
    open_stream(stream, mode);
}

// Takes ownership of the stream and closes any earlier one. The stream should not have been read
// or written yet when the mode is not kRead, because setvbuf has to come before other operations
// on it.
void MatFile::open_stream(FILE* stream, int mode) {
    if (stream_) std::fclose(stream_);
    stream_ = stream;
    drop_header();
    sequential_.reset();
    // When writing, a buffer that holds a whole column of a large model lets
    // each column leave in one write.
    if (mode != kRead) {
        // One buffer serves successive streams; the earlier stream was closed above, so two never
        // use it at once.
        if (!buffer_) buffer_.reset(new char[kStreamBufferSize]);
        setvbuf(stream_, buffer_.get(), _IOFBF, kStreamBufferSize);
    }
}

// Does nothing more than clear the state when no stream is open.
void MatFile::close() {
    sequential_.reset();
    drop_header();
    if (!stream_) return;
    FILE* s = stream_;
    // Cleared before fclose, which gives up the stream even when it reports an error; otherwise
    // the destructor would close it a second time.
    stream_ = nullptr;
    if (std::fclose(s) != 0) throw MATFileError("Failed to close file: " + fileName_);
}

// The header, its position and the name describe one matrix and are dropped together, whenever the
// stream is about to leave that matrix.
void MatFile::drop_header() {
    header_.reset();
    headerPosition_ = -1;
    matrixName_.clear();
}

const MatrixHeader& MatFile::current_header() const {
    if (!header_) throw MATFileError("File not positioned at a matrix");
    return *header_;
}

// Returns false for an empty file, since read_header then meets the end at once.
bool MatFile::first_matrix() {
    if (!stream_ || seekFile(stream_, 0, 0) != 0) throw MATFileError("Could go to first matrix");
    return read_header();
}

// Needs the stream at the first data byte, where read_header leaves it and the read methods return
// it. A 3 x 2 matrix of doubles is skipped by moving 48 bytes. The reference h is dead once
// read_header runs, because that drops the header.
bool MatFile::next_matrix() {
    const MatrixHeader& h = current_header();
    int64_t pos = tellFile(stream_);
    // read_header has checked that the data lies inside the file, so the sum
    // cannot overflow.
    int64_t next = pos + static_cast<int64_t>(elementSize(h.type)) * h.mrows * h.ncols;
    if (pos < 0 || seekFile(stream_, next, 0) != 0) throw MATFileError("Could go to next matrix");
    return read_header();
}

// On success the stream stands at the first data byte. False means the end of the file.
bool MatFile::read_header() {
    drop_header();
    if (!stream_) throw MATFileError("File not positioned at a matrix");
    int64_t pos = tellFile(stream_);
    MatrixHeader h;
    size_t got = std::fread(&h, 1, sizeof h, stream_);
    // Fewer than 20 bytes before the end also count as the end, so a short remainder of an
    // interrupted column write does not stop a walk with an error.
    if (got < sizeof h) {
        if (std::feof(stream_)) return false;
        throw MATFileError("Corrupt matrix header");
    }
    // The unsigned cast makes negative codes fail too. A code of 10 stored big-endian would read
    // back as 167772160.
    if (static_cast<uint32_t>(h.type) > kMaxTypeCode)
        throw MATFileError("Big-endian mat files not supported");
    if (h.ncols < 0 || h.namelen < 1 || h.mrows < 0) throw MATFileError("Invalid matrix header");
    if (h.imagf != 0) throw MATFileError("Unsupported matrix type");

    // The header is outside input: the name and the data must lie inside the
    // file before anything is allocated for them or skipped over.
    const int64_t size = streamLength(stream_);
    // When the length or the position is unknown, the limit becomes so large that the checks below
    // do not reject on size; short reads are still caught.
    int64_t remaining =
        (size >= 0 && pos >= 0) ? size - pos - static_cast<int64_t>(sizeof h) : INT64_MAX;
    if (h.namelen > remaining) throw MATFileError("Corrupt matrix header");
    remaining -= h.namelen;
    // Another type is accepted here; skipping or reading it reports the type.
    int32_t esize = knownElementSize(h.type);
    if (esize > 0) {
        uint64_t elements =
            static_cast<uint64_t>(h.mrows) * static_cast<uint64_t>(h.ncols);  // < 2^62
        // Dividing the room avoids a product in bytes that could overflow. With 2000 bytes left,
        // 250 doubles fit, so a 100 x 3 matrix is rejected.
        if (elements > static_cast<uint64_t>(remaining) / static_cast<uint64_t>(esize))
            throw MATFileError("Corrupt matrix header");
    }

    std::string name(static_cast<size_t>(h.namelen), '\0');
    if (std::fread(&name[0], 1, name.size(), stream_) < name.size())
        throw MATFileError("Corrupt matrix header");
    // The header keeps the stored namelen even when the name is cut here, and data_start relies on
    // that stored length.
    name.resize(std::strlen(name.c_str()));  // the name ends at its first NUL

    // The record is set only after the checks and the name have succeeded, so an exception leaves
    // no matrix current.
    header_ = h;
    headerPosition_ = pos;
    matrixName_ = std::move(name);
    return true;
}

// Scans from the start of the file and compares names exactly; among equal names the first wins.
// After true the matrix is current, after false none is. An unsupported type met on the way
// throws, as its data cannot be skipped.
bool MatFile::find_matrix(const std::string& name) {
    for (bool found = first_matrix(); found; found = next_matrix()) {
        if (matrixName_ == name) return true;
    }
    return false;
}

const std::string& MatFile::matrix_name() const {
    // Called only for its exception when no matrix is current.
    current_header();
    return matrixName_;
}

int32_t MatFile::matrix_rows() const {
    return current_header().mrows;
}

int32_t MatFile::matrix_cols() const {
    return current_header().ncols;
}

MatrixKind MatFile::matrix_type() const {
    switch (current_header().type) {
        case kTypeDouble: return kKindDouble;
        case kTypeFloat: return kKindFloat;
        case kTypeInt16: return kKindInt16;
        case kTypeInt32: return kKindInt32;
        case kTypeText: return kKindText;
        default: throw MATFileError("Unsupported matrix type");
    }
}

// Transposing swaps the dimensions and leaves the elements in file order: a stored 3 x 2 matrix
// becomes 2 x 3 in row-major order over the same bytes. The caller owns the result.
template <typename T, typename M>
M* MatFile::read_typed(bool transposed, const char* failure) {
    const MatrixHeader& h = current_header();
    // The stored type must match exactly; values are not converted.
    if (h.type != typeCode<T>()) throw MATFileError("Matrix type mismatch");
    int32_t rows = transposed ? h.ncols : h.mrows;
    int32_t cols = transposed ? h.mrows : h.ncols;
    std::unique_ptr<M> m(new M(matrixName_, rows, cols, transposed));
    size_t n = elementCount(h.mrows, h.ncols);
    int64_t start = tellFile(stream_);
    // Returning to the start of the data lets the same matrix be read again and lets next_matrix
    // compute its skip.
    if (start < 0 || std::fread(m->data, sizeof(T), n, stream_) < n ||
        seekFile(stream_, start, 0) != 0)
        throw MATFileError(failure);
    return m.release();
}

Matrix<int>* MatFile::readIntMatrix(bool transposed) {
    return read_typed<int, Matrix<int>>(transposed, "Failed to read matrix data");
}

Matrix<double>* MatFile::readDoubleMatrix(bool transposed) {
    return read_typed<double, Matrix<double>>(transposed, "Failed to read matrix data");
}

CharMatrix* MatFile::readCharMatrix(bool transposed) {
    return read_typed<char, CharMatrix>(transposed, "Unable to read matrix data");
}

// Has two modes. With no matrix current, header and name are written at the stream's position;
// with one current, its data is overwritten in place, which requires an equal header so that the
// following matrices keep their positions.
template <typename T>
void MatFile::write_typed(const std::string& name, int32_t mrows, int32_t ncols, const T* data) {
    size_t n = elementCount(mrows, ncols);
    MatrixHeader h{typeCode<T>(), mrows, ncols, 0, static_cast<int32_t>(name.size() + 1)};
    if (!stream_) throw MATFileError("Failed to write matrix header");
    // A seek is required between reading and writing on the same stream.
    seekFile(stream_, 0, 1);
    if (!header_) {
        write_header(h, name);
    } else if (*header_ != h) {
        throw MATFileError("Header mismatch");
    }
    drop_header();
    // An empty matrix consists of header and name alone, so data is not touched. The flush brings
    // a write error to light here and not at some later call.
    if (n > 0 && (std::fwrite(data, sizeof(T), n, stream_) < n || std::fflush(stream_) != 0))
        throw MATFileError("Failed to write matrix " + name + " to file " + fileName_ + ": " +
                           systemErrorText());
}

void MatFile::write_matrix(const std::string& name, int32_t mrows, int32_t ncols,
                           const double* data) {
    write_typed(name, mrows, ncols, data);
}

void MatFile::write_int_matrix(const std::string& name, int32_t mrows, int32_t ncols,
                               const int* data) {
    write_typed(name, mrows, ncols, data);
}

void MatFile::write_char_matrix(const std::string& name, int32_t mrows, int32_t ncols,
                                const char* data) {
    write_typed(name, mrows, ncols, data);
}

// Sets namelen in the caller's header, counting the terminating NUL that is written with the name.
void MatFile::write_header(MatrixHeader& header, const std::string& name) {
    header.namelen = static_cast<int32_t>(name.size() + 1);
    if (!stream_ || std::fwrite(&header, sizeof header, 1, stream_) != 1 ||
        std::fwrite(name.c_str(), 1, name.size() + 1, stream_) != name.size() + 1 ||
        std::fflush(stream_) != 0)
        throw MATFileError("Failed to write matrix header");
}

// Starts a matrix with zero columns at the current position, which is remembered so that
// append_column can raise the column count there.
template <typename T>
void MatFile::begin_sequential_write(const std::string& name, int32_t mrows) {
    if (sequential_) throw MATFileError("File already initialized for sequential write");
    if (mrows < 0) throw MATFileError("Invalid matrix header");
    MatrixHeader h{typeCode<T>(), mrows, 0, 0, static_cast<int32_t>(name.size() + 1)};
    int64_t pos = -1;
    // The seek by zero allows writing to follow reading on this stream, and shows whether the
    // stream can be positioned at all.
    if (stream_ && seekFile(stream_, 0, 1) == 0) pos = tellFile(stream_);
    if (pos < 0) throw MATFileError("Unable to initialize file for sequential write");
    drop_header();
    sequential_ = SequentialWriteState{h.type, mrows, 0, pos};
    write_header(h, name);
}

template <typename T>
void MatFile::check_sequential_continuation(const std::string& name, int32_t mrows) {
    if (sequential_) throw MATFileError("File already initialized for sequential write");
    if (!find_matrix(name)) throw MATFileError("Matrix " + name + " does not exist");
    const MatrixHeader h = *header_;
    if (h.mrows != mrows) throw MATFileError("Inconsistent number of rows in " + name + " matrix");
    if (h.type != typeCode<T>())
        throw MATFileError("Inconsistent data type for " + name + " matrix");
    if (headerPosition_ < 0) throw MATFileError("Unable to initialize file for sequential write");
    // New columns follow the data, so the matrix must be the last one. Bytes
    // after its data of at most one column are what an interrupted column
    // write left behind (continue_sequential_write cuts them off), unless they
    // begin with the header of a matrix that lies whole within them. Anything
    // else is another matrix that appending would overwrite.
    int64_t columnBytes = static_cast<int64_t>(sizeof(T)) * mrows;
    // For 3 rows of doubles, 2 columns, a namelen of 5 and the header at 0, the data runs from 25
    // to 73. A file of 83 bytes has a tail of 10, less than a column of 24 and too short for a
    // header, and is accepted.
    int64_t end = data_start() + columnBytes * h.ncols;
    const int64_t tail = file_size() - end;
    if (tail > columnBytes || holds_matrix_at(end, tail))
        throw MATFileError("Matrix " + name + " is not the last matrix of the file");
}

// Reads with pread, so the stream stays where it is. Unreadable or implausible bytes count as no
// matrix.
bool MatFile::holds_matrix_at(int64_t position, int64_t length) const {
    MatrixHeader h{};
    if (length < static_cast<int64_t>(sizeof h) ||
        pread(fileno(stream_), &h, sizeof h, static_cast<off_t>(position)) !=
            static_cast<ssize_t>(sizeof h))
        return false;
    const int64_t esize = knownElementSize(h.type);
    if (esize == 0) return false;
    if (h.mrows < 0 || h.ncols < 0 || h.imagf != 0 || h.namelen < 1) return false;
    // A length of 60 with a namelen of 4 leaves room for 36 bytes, or 4 doubles: a 2 x 2 matrix
    // fits, a 2 x 3 does not.
    const int64_t room = length - static_cast<int64_t>(sizeof h) - h.namelen;
    // mrows * ncols < 2^62: the product cannot overflow.
    return room >= 0 && static_cast<int64_t>(h.mrows) * h.ncols <= room / esize;
}

// Runs the check first, so the file is left alone if the matrix cannot be continued. Afterwards
// the stream stands behind the last complete column and appending goes on from the stored column
// count.
template <typename T>
void MatFile::continue_sequential_write(const std::string& name, int32_t mrows) {
    check_sequential_continuation<T>(name, mrows);
    // Copied, because drop_header below destroys the original.
    const MatrixHeader h = *header_;
    int64_t columnBytes = static_cast<int64_t>(sizeof(T)) * mrows;
    int64_t end = data_start() + columnBytes * h.ncols;
    int64_t size = file_size();
    if (size > end &&
        (std::fflush(stream_) != 0 || ftruncate(fileno(stream_), static_cast<off_t>(end)) != 0))
        throw MATFileError("Failed to write file " + fileName_ + ": " + systemErrorText());

    SequentialWriteState state{h.type, h.mrows, h.ncols, headerPosition_};
    if (seekFile(stream_, end, 0) != 0) throw MATFileError("Could not go to next matrix");
    seekFile(stream_, 0, 1);
    drop_header();
    sequential_ = state;
}

// Expects mrows values of the type the write was begun with. The flush empties the stream's buffer
// so that the descriptor's offset and the stream's position agree before the direct writes.
template <typename T>
void MatFile::append_column(const T* values) {
    if (!sequential_) throw MATFileError("Not initialized for sequential write");
    if (typeCode<T>() != sequential_->type) throw MATFileError("Matrix type mismatch");
    if (sequential_->ncols == INT32_MAX) {
        // No system call has failed here; errno is set so that the message names a reason.
        errno = EFBIG;
        throw MATFileError("Failed to write file " + fileName_ + ": " + systemErrorText());
    }
    // The column goes to the file before the header counts it, so the header
    // never claims data that is not in the file; it is written past the
    // stream's buffer, and a column that could not be written whole (a full
    // disk, a file-size limit) is cut off again, so that the file ends with
    // its last complete column.
    const int fd = fileno(stream_);
    int64_t end = -1;
    if (std::fflush(stream_) != 0 || (end = tellFile(stream_)) < 0)
        throw MATFileError("Failed to write file " + fileName_ + ": " + systemErrorText());
    const char* bytes = reinterpret_cast<const char*>(values);
    size_t left = static_cast<size_t>(sequential_->mrows) * sizeof(T);
    // write may accept only part of the column, so the loop carries on with the rest; a call
    // interrupted by a signal before it wrote anything is repeated.
    while (left > 0) {
        const ssize_t written = write(fd, bytes, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // The error is saved because the clean-up calls may overwrite errno; a write that
            // accepts nothing without an error is reported as a full disk.
            const int failure = written < 0 ? errno : ENOSPC;
            // ftruncate does not move the descriptor's offset, so it is set back separately;
            // otherwise a later write would leave a gap.
            if (ftruncate(fd, static_cast<off_t>(end)) == 0)
                lseek(fd, static_cast<off_t>(end), SEEK_SET);
            errno = failure;
            throw MATFileError("Failed to write file " + fileName_ + ": " + systemErrorText());
        }
        bytes += written;
        left -= static_cast<size_t>(written);
    }
    ++sequential_->ncols;
    update_sequential_header();
}

void MatFile::update_sequential_header() {
    if (!sequential_ || !stream_) throw MATFileError("Unable to write matrix header");
    const SequentialWriteState& s = *sequential_;
    // The twelve bytes are type, mrows and ncols, copied straight from the state, so these must
    // stay its first three fields in this order.
    static_assert(offsetof(SequentialWriteState, ncols) == 8, "state layout must match the header");
    // Everything buffered goes out first; the twelve bytes are then written in
    // place without moving the stream, which stays at the end of the data.
    int fd = fileno(stream_);
    if (std::fflush(stream_) != 0 || pwrite(fd, &s, 12, static_cast<off_t>(s.headerPosition)) != 12)
        throw MATFileError("Unable to write matrix header");
    struct stat st;
    if (fstat(fd, &st) != 0) throw MATFileError("Unable to write matrix header");
    int64_t end = static_cast<int64_t>(st.st_size);
    // The direct writes in append_column moved the descriptor without the stream's knowledge.
    // Seeking to the real end brings the two together, which the next append_column relies on when
    // it asks for its starting position.
    if (tellFile(stream_) != end && seekFile(stream_, end, 0) != 0)
        throw MATFileError("Unable to write matrix header");
}

// The state is cleared only after the header has been written, so after a failure the sequential
// write is still active.
void MatFile::end_sequential_write() {
    if (!sequential_) throw MATFileError("File not initialized for sequential write");
    update_sequential_header();
    sequential_.reset();
}

// As with Matrix, the templates are defined here, so only double and float can be used by other
// sources.
template void MatFile::begin_sequential_write<double>(const std::string&, int32_t);
template void MatFile::begin_sequential_write<float>(const std::string&, int32_t);
template void MatFile::continue_sequential_write<double>(const std::string&, int32_t);
template void MatFile::continue_sequential_write<float>(const std::string&, int32_t);
template void MatFile::check_sequential_continuation<double>(const std::string&, int32_t);
template void MatFile::check_sequential_continuation<float>(const std::string&, int32_t);
template void MatFile::append_column<double>(const double*);
template void MatFile::append_column<float>(const float*);

int64_t MatFile::file_size() const {
    struct stat st;
    if (stream_) {
        // Flushing first makes fstat count bytes still in the stream's buffer. Without an open
        // stream the size is looked up by name.
        if (std::fflush(stream_) != 0 || fstat(fileno(stream_), &st) != 0)
            throw MATFileError("Failed to determine file size.");
    } else if (stat(open_path().c_str(), &st) != 0) {
        throw MATFileError("Failed to determine file size.");
    }
    return static_cast<int64_t>(st.st_size);
}

// The new stream has a position of its own and starts where the main one stands, or at 0 when none
// is open. The caller must close it.
FILE* MatFile::open_reader() const {
    std::string path = open_path();
    FILE* reader = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (!reader) throw MATFileError("Failed to open file: " + fileName_);
    int64_t pos = stream_ ? tellFile(stream_) : 0;
    if (pos < 0 || seekFile(reader, pos, 0) != 0) {
        std::fclose(reader);
        throw MATFileError("Failed to open file: " + fileName_);
    }
    return reader;
}

// ---------------------------------------------------------------------------

void listMatrices(const std::string& fileName) {
    // Errors are printed and not passed on, so matrices listed before a damaged or unsupported one
    // remain in the output.
    MatFile file(fileName);
    try {
        file.open(MatFile::kRead);
        if (!file.first_matrix()) {
            std::cout << "Failed to go to first matrix" << std::endl;
        } else {
            do {
                std::cout << "Matrix: " << file.matrix_name() << std::endl;
                std::cout << "Type: " << static_cast<unsigned>(file.matrix_type()) << std::endl;
                std::cout << "Rows: " << static_cast<uint32_t>(file.matrix_rows()) << std::endl;
                std::cout << "Cols: " << static_cast<uint32_t>(file.matrix_cols()) << std::endl;
            } while (file.next_matrix());
        }
    } catch (const MATFileError& e) {
        std::cout << e.what() << std::endl;
    }
    file.close();
}

// Seeks from the start of the file on each call, so calls may come in any order, but the stream is
// left behind the values read.
void DataBlockReader::read_doubles(int64_t offset, size_t n, double* out) const {
    if (!stream || seekFile(stream, dataOffset + offset, 0) != 0 ||
        std::fread(out, sizeof(double), n, stream) < n)
        throw MATFileError("Failed to read data");
}

// The offset counts stored bytes, four per float, although the output holds doubles. Values are
// widened through a small buffer: 600 of them arrive in chunks of 256, 256 and 88.
void DataBlockReader::read_floats(int64_t offset, size_t n, double* out) const {
    if (!stream || seekFile(stream, dataOffset + offset, 0) != 0)
        throw MATFileError("Failed to read data");
    float buffer[256];
    for (size_t done = 0; done < n;) {
        size_t chunk = n - done < 256 ? n - done : 256;
        if (std::fread(buffer, sizeof(float), chunk, stream) < chunk)
            throw MATFileError("Failed to read data");
        for (size_t k = 0; k < chunk; ++k) out[done + k] = buffer[k];
        done += chunk;
    }
}

}  // namespace matfile
