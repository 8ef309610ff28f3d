/*
 * Writes a simulation run's variable table, parameters and trajectory to a MAT file, or continues
 * the file of an earlier run. A caller first calls open, which allocates the two matrices, then
 * registers the variables and fills the matrices, and only then calls write_header, which puts all
 * of it on disk and starts the trajectory. After that, append_row adds one column per time point,
 * and rewrite_parameters stores the final parameter values before close. The mode given to open
 * decides whether write_header creates a file or checks the existing one against this run.
 * Mismatches are thrown as KorvaneFileError.
 */
#include "runtime/files/ResultFile.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sstream>

#include "runtime/files/FileReplacement.h"

using matfile::CharMatrix;
using matfile::DoubleMatrix;
using matfile::MatFile;
using matfile::Matrix;

namespace {

// These strings become rows of "Aclass", and an append compares the stored rows with them, so
// changing the storage format or the time tag affects whether existing files can still be
// continued.
const char* const kClassName = "Atrajectory";
const char* const kStorageFormat = "binTrans";
const char* const kTimeDiffTag = "timeDiff";
const char* const kVersionAbsolute = "1.1";
const char* const kVersionTimeDiff = "1.2";

// Matrix dimensions are signed 32-bit, so a larger count is refused here instead of being
// narrowed: 2147483647 passes, 2147483648 throws.
int32_t toDimension(uint64_t n) {
    if (n > static_cast<uint64_t>(INT32_MAX))
        throw KorvaneFileError("Too many values for a result file matrix");
    return static_cast<int32_t>(n);
}

// A transposed text matrix with one string per row, each NUL-padded to the
// longest; written as one string per column.
void writeTextColumns(MatFile& file, const std::string& name, const std::vector<std::string>& texts,
                      uint64_t longest) {
    // Width and count swap places between memory and file: three names of at most 8 characters
    // fill a transposed matrix of 3 rows by 8 columns, written as 8 rows by 3 columns.
    int32_t width = toDimension(longest);
    int32_t count = toDimension(texts.size());
    CharMatrix m(name, count, width, true);
    for (int32_t j = 0; j < count; ++j) m.set_row(j, texts[j]);
    file.write_char_matrix(name, width, count, m.data);
}

}  // namespace

bool classHeaderHasTimeDifferences(const CharMatrix& aclass) {
    // The row count is tested first because row 4, the fifth, is absent from a header with
    // absolute times.
    return aclass.rows >= 5 && aclass.row_string(1) == kVersionTimeDiff &&
           aclass.row_string(4) == kTimeDiffTag;
}

// The length excludes the terminating NUL, and each of the count pointers must be non-null because
// strlen reads through it.
size_t maxTextLength(const char* const* texts, size_t count) {
    size_t longest = 0;
    for (size_t i = 0; i < count; ++i) {
        size_t n = std::strlen(texts[i]);
        if (n > longest) longest = n;
    }
    return longest;
}

ResultFile::ResultFile(const std::string& fileName, int storageType, bool timeDifferences)
    : storageType_(storageType), file_(fileName), timeDifferences_(timeDifferences) {}

ResultFile::~ResultFile() = default;

void ResultFile::open(const std::string& modelIdentity, uint64_t nVar, uint64_t n1, uint64_t n2,
                      uint64_t nCompare, int mode) {
    // n1 is known to be at least 1 before 1 is subtracted, so the unsigned difference cannot wrap.
    // Column 0 holds the time, so with n1 = 5 at most 4 columns can be compared.
    if (nVar < 1 || n1 < 1 || n2 < 1 || nCompare > n1 - 1 || (mode != kNew && mode != kAppend))
        throw KorvaneFileError("Invalid result file layout");
    modelIdentity_ = modelIdentity;
    nVar_ = nVar;
    n1_ = n1;
    n2_ = n2;
    nCompare_ = nCompare;
    mode_ = mode;
    parameters_.reset(new DoubleMatrix("data_1", 2, toDimension(n1), true));
    dataInfo_.reset(new Matrix<int>("dataInfo", toDimension(nVar), 4, true));
    if (storageType_ == kFloat) floatBuffer_.assign(static_cast<size_t>(toDimension(n2)), 0.0f);
    headerWritten_ = false;
    // A new file is created by its header: until then a file of an earlier
    // run at the same path stays as it was, so that a run that never starts
    // leaves it alone.
    if (mode == kAppend) {
        file_.open(MatFile::kUpdate);
        check_class_header();
    }
}

// Runs while an append is being opened, so a file of another model, storage format or time
// convention is refused before anything is written to it.
void ResultFile::check_class_header() {
    if (!file_.find_matrix("Aclass"))
        throw KorvaneFileError("Unable to read result file header (Aclass)");
    std::unique_ptr<CharMatrix> cls(file_.readCharMatrix(false));
    if (cls->rows < 4) throw KorvaneFileError("Unable to read result file header (Aclass)");
    if (cls->row_string(2) != modelIdentity_)
        throw KorvaneFileError("The result file is not for this model");
    if (cls->row_string(3) != kStorageFormat) throw KorvaneFileError("Incompatible storage format");
    if (classHeaderHasTimeDifferences(*cls) != timeDifferences_)
        throw KorvaneFileError("Incompatible time storage format");
}

void ResultFile::add_variable(const std::string& name, const std::string& description) {
    names_.push_back(name);
    descriptions_.push_back(description);
    // The longest lengths are tracked as variables arrive, since they set the widths of the text
    // matrices in the header.
    if (name.size() > longestName_) longestName_ = name.size();
    if (description.size() > longestDescription_) longestDescription_ = description.size();
}

Matrix<int>& ResultFile::data_info() {
    if (!dataInfo_)
        throw KorvaneFileError("Attempt to access data info matrix before opening the file.");
    return *dataInfo_;
}

DoubleMatrix& ResultFile::parameters() {
    if (!parameters_)
        throw KorvaneFileError("Attempt to access parameter matrix before opening the file.");
    return *parameters_;
}

void ResultFile::write_header() {
    // Both accessors are called only for their check: they throw if open has not allocated the
    // matrices.
    data_info();
    parameters();
    if (mode_ == kNew)
        write_new_header();
    else
        write_append_header();
    headerWritten_ = true;
}

// The row order here must match the indices that check_class_header and
// classHeaderHasTimeDifferences read: version 1, model 2, format 3, time tag 4.
void ResultFile::write_new_header() {
    std::vector<std::string> rows = {kClassName,
                                     timeDifferences_ ? kVersionTimeDiff : kVersionAbsolute,
                                     modelIdentity_, kStorageFormat};
    if (timeDifferences_) rows.push_back(kTimeDiffTag);
    // Checked before the replacement file is opened, so a wrong count leaves the path untouched.
    if (names_.size() != nVar_ || descriptions_.size() != nVar_)
        throw KorvaneFileError("Wrong number of variable names/descriptions.");
    // The header goes to a new file that takes the path's place once it is
    // whole: a header that cannot be written whole (a full disk, a file-size
    // limit) leaves a file of an earlier run as it was. The rows then go to
    // the file at the path.
    FileReplacement replacement(file_.file_name());
    FILE* stream = replacement.open();
    if (stream == nullptr) throw matfile::MATFileError("Failed to open file: " + file_.file_name());
    file_.open_stream(stream, MatFile::kCreate);
    size_t width = 0;
    for (const std::string& r : rows) width = r.size() > width ? r.size() : width;
    CharMatrix cls("Aclass", static_cast<int32_t>(rows.size()), toDimension(width), false);
    for (size_t i = 0; i < rows.size(); ++i) cls.set_row(static_cast<int32_t>(i), rows[i]);
    file_.write_char_matrix("Aclass", cls.rows, cls.cols, cls.data);

    writeTextColumns(file_, "name", names_, longestName_);
    writeTextColumns(file_, "description", descriptions_, longestDescription_);

    file_.write_int_matrix("dataInfo", 4, dataInfo_->rows, dataInfo_->data);
    file_.write_matrix("data_1", parameters_->cols, 2, parameters_->data);
    // The element type chosen here must agree with the one append_row passes. The trajectory is
    // started before the commit, so the file that takes the path's place already contains its
    // beginning.
    if (storageType_ == kFloat)
        file_.begin_sequential_write<float>("data_2", toDimension(n2_));
    else
        file_.begin_sequential_write<double>("data_2", toDimension(n2_));
    if (!replacement.commit(stream))
        throw matfile::MATFileError("Failed to write file " + file_.file_name() + ": " +
                                    std::strerror(errno));
}

void ResultFile::write_append_header() {
    if (!file_.find_matrix("dataInfo"))
        throw KorvaneFileError("Unable to read result file header (dataInfo)");
    std::unique_ptr<Matrix<int>> oldInfo(file_.readIntMatrix(true));
    // Equal shapes are required first, so that the entry loop stays within both matrices.
    if (oldInfo->rows != dataInfo_->rows || oldInfo->cols != dataInfo_->cols)
        throw KorvaneFileError("Inconsistent number of result variables");
    for (int32_t j = 0; j < oldInfo->rows; ++j)
        for (int32_t k = 0; k < 4; ++k)
            if (oldInfo->at(j, k) != dataInfo_->at(j, k))
                throw KorvaneFileError("Inconsistent result file head (dataInfo)");

    if (!file_.find_matrix("data_1"))
        throw KorvaneFileError("Unable to read parameter matrix (data_1)");
    std::unique_ptr<DoubleMatrix> oldParams(file_.readDoubleMatrix(true));
    DoubleMatrix& params = *parameters_;
    if (oldParams->cols != params.cols || oldParams->rows != 2)
        throw KorvaneFileError("Inconsistent number of parameters in result file");

    // The file keeps the start time of its first run.
    params.at(0, 0) = oldParams->at(0, 0);
    // Only start values, row 0, are compared; the end values of these columns come from this run.
    // With nCompare 3 and 6 columns, columns 1 to 3 must match, and 4 and 5 are taken from the
    // file below.
    for (int32_t k = 1; k <= static_cast<int32_t>(nCompare_); ++k) {
        double oldValue = oldParams->at(0, k);
        double newValue = params.at(0, k);
        if (oldValue == newValue) continue;  // a NaN on either side differs
        std::ostringstream msg;
        msg << "Inconsistent parameter matrix at position " << k << " ";
        // Names every variable stored in the differing column, as several may share one. Entry 1
        // of dataInfo counts columns from 1, so k = 2 matches the value 3.
        for (int32_t j = 0; j < dataInfo_->rows; ++j)
            if (dataInfo_->at(j, 0) == 1 && dataInfo_->at(j, 1) == k + 1 &&
                static_cast<size_t>(j) < names_.size())
                msg << names_[j] << " ";
        msg << "old value (" << oldValue << ") differs from new value (" << newValue << ")";
        throw KorvaneFileError(msg.str());
    }
    // Columns after the compared ones (first condition estimates of the
    // initialisation) are those of the first run.
    for (int32_t k = static_cast<int32_t>(nCompare_) + 1; k < params.cols; ++k) {
        params.at(0, k) = oldParams->at(0, k);
        params.at(1, k) = oldParams->at(1, k);
    }

    // The trajectory matrix must take the new points before anything is
    // written, so a refused append leaves the file as it was.
    if (storageType_ == kFloat)
        file_.check_sequential_continuation<float>("data_2", toDimension(n2_));
    else
        file_.check_sequential_continuation<double>("data_2", toDimension(n2_));

    // The matrix is located again because reading and checking came in between. Its column count
    // was found equal above, so the new values take exactly the old ones' place ahead of "data_2".
    if (!file_.find_matrix("data_1"))
        throw KorvaneFileError("Unable to read parameter matrix (data_1)");
    file_.write_matrix("data_1", params.cols, 2, params.data);
    if (storageType_ == kFloat)
        file_.continue_sequential_write<float>("data_2", toDimension(n2_));
    else
        file_.continue_sequential_write<double>("data_2", toDimension(n2_));
}

// values must hold at least n2 numbers, time included. In float storage they are narrowed through
// a buffer that open sized once, so no row allocates memory.
void ResultFile::append_row(const double* values) {
    if (storageType_ == kFloat) {
        for (size_t i = 0; i < floatBuffer_.size(); ++i)
            floatBuffer_[i] = static_cast<float>(values[i]);
        file_.append_column(floatBuffer_.data());
    } else {
        file_.append_column(values);
    }
}

// Before open this throws, through parameters(); between open and write_header it returns without
// touching the file.
void ResultFile::rewrite_parameters() {
    DoubleMatrix& params = parameters();
    // A file whose header was never written holds nothing of this run.
    if (!headerWritten_) return;
    // The trajectory is ended before the file is repositioned to "data_1", and it is not started
    // again here, so this belongs after the last row.
    if (file_.sequential_write_active()) file_.end_sequential_write();
    if (!file_.find_matrix("data_1"))
        throw KorvaneFileError("Unable to read parameter matrix (data_1)");
    file_.write_matrix("data_1", params.cols, 2, params.data);
}

// Releasing the matrices makes data_info and parameters throw until open is called again, so
// references obtained from them must not be used after this.
void ResultFile::close() {
    dataInfo_.reset();
    parameters_.reset();
    file_.close();
}
