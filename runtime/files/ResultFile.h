// The result file of a run: one MAT version 4 file holding, in this order,
// "Aclass" (class header), "name", "description", "dataInfo" (where each
// variable is stored), "data_1" (time-invariant values at start and end) and
// "data_2" (one column per time point, written column by column so the file
// is complete after every point). A later run of the same model can append to
// it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/files/MatFile.h"

// Errors of the result-file writer (the MAT library's own come through as
// matfile::MATFileError).
class KorvaneFileError : public Exception {
public:
    explicit KorvaneFileError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

class ResultFile {
public:
    enum StorageType { kDouble = 0, kFloat = 1 };
    enum OpenMode { kNew = 1, kAppend = 2 };

    ResultFile(const std::string& fileName, int storageType, bool timeDifferences);
    ~ResultFile();
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    // nVar: variables including "Time"; n1: columns of the parameter matrix
    // including time; n2: values per time point including time; nCompare:
    // parameter columns after time that must match when appending. An
    // append opens the file and checks its class header; a new file is
    // created only by write_header.
    void open(const std::string& modelIdentity, uint64_t nVar, uint64_t n1, uint64_t n2,
              uint64_t nCompare, int mode);
    // Called once per variable in file order, "Time" first.
    void add_variable(const std::string& name, const std::string& description);

    // nVar x 4, transposed: at(j, k) is entry k of variable j.
    matfile::Matrix<int>& data_info();
    // 2 x n1, transposed: row 0 the start values, row 1 the end values.
    matfile::DoubleMatrix& parameters();

    // Writes (a new file: creates, in the place of any file at the path
    // once it is written whole) or checks and updates (an append)
    // everything up to "data_1" and starts "data_2".
    void write_header();
    void append_row(const double* values);
    // Writes the parameter matrix over "data_1"; nothing before the header.
    void rewrite_parameters();
    void close();

    // The file's size; 0 for a new file before its header.
    int64_t file_size() const { return mode_ == kNew && !headerWritten_ ? 0 : file_.file_size(); }
    bool sequential_write_active() const { return file_.sequential_write_active(); }

    uint64_t variable_count() const { return nVar_; }
    uint64_t row_size() const { return n2_; }
    const std::vector<std::string>& names() const { return names_; }

private:
    void write_new_header();
    void write_append_header();
    void check_class_header();

    int storageType_;
    std::vector<std::string> names_;
    std::vector<std::string> descriptions_;
    std::unique_ptr<matfile::Matrix<int>> dataInfo_;
    std::unique_ptr<matfile::DoubleMatrix> parameters_;
    matfile::MatFile file_;
    std::string modelIdentity_;
    uint64_t nVar_ = 0;
    uint64_t n1_ = 0;
    uint64_t nCompare_ = 0;
    uint64_t n2_ = 0;
    uint64_t longestName_ = 0;
    uint64_t longestDescription_ = 0;
    int mode_ = kNew;
    bool headerWritten_ = false;
    std::vector<float> floatBuffer_;
    bool timeDifferences_;
};

// Whether a result file's class header ("Aclass") says that the time column
// of its trajectories holds differences: version "1.2" with the "timeDiff"
// row. A version "1.2" header without that row holds absolute times.
bool classHeaderHasTimeDifferences(const matfile::CharMatrix& aclass);

// The greatest strlen over count NUL-terminated texts (0 for none).
size_t maxTextLength(const char* const* texts, size_t count);
