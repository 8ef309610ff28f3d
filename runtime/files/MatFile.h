// Reader and writer of MAT files of version 4 (little endian).
//
// A file is a plain sequence of matrices; each one is a 20-byte header, a
// NUL-terminated name and the element data in column-major order. A MatFile
// walks the matrices from the start, reads one into a Matrix, writes a matrix
// at the current position or over an existing one of the same shape, and
// writes one matrix column by column (the sequential write) while keeping its
// header current, so the file is a complete MAT file after every column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "The MAT file library writes the host's byte order and needs a little-endian host"
#endif

// Base of the runtime's file-format errors (the MAT library, the result file).
// They are thrown by value and are not simulation exceptions.
class Exception : public std::exception {
public:
    const char* what() const noexcept override { return "An exception occurred"; }
};

// UTF-8 <-> UTF-16 conversion for file names. Both return a new[]-allocated,
// NUL-terminated array that the caller releases with delete[].
// utf8ToWide gives an empty text when the input is not valid UTF-8;
// wideToUtf8 writes U+FFFD for an unpaired surrogate.
char16_t* utf8ToWide(const char* text);
char* wideToUtf8(const char16_t* text);
// The name through which a file given by its UTF-8 name is opened: the name
// converted to UTF-16 and back, so that a name that is not valid UTF-8
// becomes empty and opens nothing.
std::string fileOpenPath(const std::string& utf8Name);

namespace matfile {

class MATFileError : public Exception {
public:
    explicit MATFileError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Type codes of the header's first field.
enum : int32_t {
    kTypeDouble = 0,
    kTypeFloat = 10,
    kTypeInt32 = 20,
    kTypeInt16 = 30,
    kTypeText = 51,
};

// Element kind as reported by MatFile::matrix_type.
enum MatrixKind : int32_t {
    kKindDouble = 0,
    kKindFloat = 1,
    kKindInt16 = 2,
    kKindInt32 = 3,
    kKindText = 5,
};

// Size in bytes of one element of a type code; "Unsupported matrix type" for
// codes without one.
int32_t elementSize(int32_t type);

// Type code of an element type; "Unsupported matrix type" for other types.
template <typename T>
int32_t typeCode() {
    throw MATFileError("Unsupported matrix type");
}
template <>
inline int32_t typeCode<char>() {
    return kTypeText;
}
template <>
inline int32_t typeCode<int>() {
    return kTypeInt32;
}
template <>
inline int32_t typeCode<double>() {
    return kTypeDouble;
}
template <>
inline int32_t typeCode<float>() {
    return kTypeFloat;
}

// The header exactly as it stands in the file.
struct MatrixHeader {
    int32_t type;
    int32_t mrows;
    int32_t ncols;
    int32_t imagf;
    int32_t namelen;

    bool operator==(const MatrixHeader& o) const {
        return type == o.type && mrows == o.mrows && ncols == o.ncols && imagf == o.imagf &&
               namelen == o.namelen;
    }
    bool operator!=(const MatrixHeader& o) const { return !(*this == o); }
};
static_assert(sizeof(MatrixHeader) == 20, "MAT header must be 20 bytes");

// State of a column-by-column write. The first three fields have the layout
// of the header's first three and are what is rewritten after each column.
struct SequentialWriteState {
    int32_t type;
    int32_t mrows;
    int32_t ncols;
    int64_t headerPosition;
};

// A dense matrix. Untransposed, `data` is column-major (element (i, j) at
// j * rows + i); transposed, it is row-major (element (i, j) at i * cols + j).
// Writing a matrix writes its array, so a transposed matrix is stored as its
// transpose.
template <typename T>
class Matrix {
public:
    // Takes over `data` (new[]-allocated); allocates rows x cols uninitialised
    // elements when it is null.
    Matrix(std::string name, int32_t rows, int32_t cols, bool transposed = false,
           T* data = nullptr);
    virtual ~Matrix() { delete[] data; }
    Matrix(const Matrix&) = delete;
    Matrix& operator=(const Matrix&) = delete;

    T& at(int32_t i, int32_t j) {
        return transposed ? data[static_cast<size_t>(i) * cols + j]
                          : data[static_cast<size_t>(j) * rows + i];
    }
    const T& at(int32_t i, int32_t j) const { return const_cast<Matrix*>(this)->at(i, j); }

    // Copies the `rows` values of column j into out.
    void copy_column(int32_t j, T* out) const;

    T* data;
    int32_t rows;
    int32_t cols;
    bool transposed;
    std::string name;
};

using DoubleMatrix = Matrix<double>;

// A matrix of characters whose rows (or columns) are strings.
class CharMatrix : public Matrix<char> {
public:
    CharMatrix(std::string name, int32_t rows, int32_t cols, bool transposed = false,
               char* data = nullptr)
        : Matrix<char>(std::move(name), rows, cols, transposed, data) {}

    // Row i cut at the first NUL, trailing white space removed.
    std::string row_string(int32_t i) const;
    // Row i cut at the first NUL, white space kept.
    std::string row_text(int32_t i) const;
    // Column j cut at the first NUL.
    std::string column_string(int32_t j) const;
    // Stores the first `cols` characters of text in row i, the rest NUL.
    void set_row(int32_t i, const std::string& text);
};

class MatFile {
public:
    enum OpenMode { kRead = 0, kCreate = 1, kUpdate = 2 };

    explicit MatFile(const std::string& fileName);
    ~MatFile();
    MatFile(const MatFile&) = delete;
    MatFile& operator=(const MatFile&) = delete;

    const std::string& file_name() const { return fileName_; }
    bool is_open() const { return stream_ != nullptr; }

    void open(int mode);
    // Works on a stream opened elsewhere as open(mode) would on the file:
    // one over bytes read before, say (fmemopen), or a new file that is to
    // take the file's place once written (kCreate). The MatFile closes it.
    void open_stream(FILE* stream, int mode = kRead);
    void close();

    bool first_matrix();
    bool next_matrix();
    bool read_header();
    bool find_matrix(const std::string& name);

    const std::string& matrix_name() const;
    int32_t matrix_rows() const;
    int32_t matrix_cols() const;
    MatrixKind matrix_type() const;

    Matrix<int>* readIntMatrix(bool transposed);
    Matrix<double>* readDoubleMatrix(bool transposed);
    CharMatrix* readCharMatrix(bool transposed);

    void write_matrix(const std::string& name, int32_t mrows, int32_t ncols, const double* data);
    void write_int_matrix(const std::string& name, int32_t mrows, int32_t ncols, const int* data);
    void write_char_matrix(const std::string& name, int32_t mrows, int32_t ncols, const char* data);
    void write_header(MatrixHeader& header, const std::string& name);

    // T is double or float.
    template <typename T>
    void begin_sequential_write(const std::string& name, int32_t mrows);
    template <typename T>
    void continue_sequential_write(const std::string& name, int32_t mrows);
    // Throws what continue_sequential_write would throw for these arguments
    // without changing the file; the file is then positioned at the matrix.
    template <typename T>
    void check_sequential_continuation(const std::string& name, int32_t mrows);
    template <typename T>
    void append_column(const T* values);
    void update_sequential_header();
    void end_sequential_write();
    bool sequential_write_active() const { return sequential_.has_value(); }

    int64_t file_size() const;
    // A second stream on the same file, for reading, at the current position.
    FILE* open_reader() const;

private:
    template <typename T>
    void write_typed(const std::string& name, int32_t mrows, int32_t ncols, const T* data);
    template <typename T, typename M>
    M* read_typed(bool transposed, const char* failure);
    const MatrixHeader& current_header() const;
    void drop_header();
    int64_t data_start() const { return headerPosition_ + 20 + header_->namelen; }
    // Whether the `length` bytes at `position` begin with the header of a
    // matrix whose name and data lie whole within them.
    bool holds_matrix_at(int64_t position, int64_t length) const;
    std::string open_path() const;

    std::string fileName_;
    char16_t* wideName_;
    FILE* stream_ = nullptr;
    std::optional<MatrixHeader> header_;
    int64_t headerPosition_ = -1;
    std::string matrixName_;
    std::optional<SequentialWriteState> sequential_;
    std::unique_ptr<char[]> buffer_;  // the stream's buffer; outlives every stream of this object
};

// 64-bit positioning; origin 0 from the start, 1 from the current position.
// 0 on success, -1 on failure.
int seekFile(FILE* stream, int64_t offset, int origin);
// The position, or -1.
int64_t tellFile(FILE* stream);

// Prints name, kind, rows and columns of every matrix of a file.
void listMatrices(const std::string& fileName);

// Reads parts of a matrix's data from an open stream; `offset` is in bytes
// from the first data byte.
struct DataBlockReader {
    FILE* stream;
    int64_t dataOffset;

    void read_doubles(int64_t offset, size_t n, double* out) const;
    void read_floats(int64_t offset, size_t n, double* out) const;
};

}  // namespace matfile
