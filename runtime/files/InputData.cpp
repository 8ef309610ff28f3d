/*
 * Loads time series for model inputs from a MAT or text file and evaluates them at a given time by
 * linear interpolation. readInputData fetches the file's bytes, and the reader chosen by the
 * extension fills a trajectory per input in one state that the functions here share. Doubled times
 * then become time events, and the accessor set on the simulation data leads later queries to that
 * state. Inputs from one matrix or text block share a time column. A fatal problem is logged and
 * thrown as InputDataFileError, which readInputDataFile turns into the end of the process.
 */
#include "runtime/files/InputData.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/equations/TimeEvents.h"
#include "runtime/files/MatFile.h"
#include "runtime/files/ResultFile.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/files/TextDataFile.h"
#include "runtime/files/WholeFile.h"

using matfile::CharMatrix;
using matfile::DoubleMatrix;
using matfile::MatFile;
using matfile::Matrix;

namespace {

// One set of input data serves the whole process, and a new load replaces it. The trajectories are
// indexed by model input; an input that the file lacks keeps a default entry.
struct InputDataState {
    std::string fileName;
    bool read = false;  // a file was read completely
    std::vector<InputTrajectory> trajectories;
};

InputDataState state;

void logError(const SimulationData* sim, const std::string& text) {
    logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0.0, "%s", text.c_str());
}

[[noreturn]] void fail(const SimulationData* sim, const std::string& text) {
    logError(sim, text);
    throw InputDataFileError();
}

// A stream that reads the bytes of a file read before (they outlive it);
// null when none could be made.
FILE* streamOver(const std::string& bytes) {
    return fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
}

// Gives an empty string where the name table or its entry is null, so that callers can build a
// std::string from the result.
const char* inputName(const SimulationData* sim, int i) {
    return sim->inputNames != nullptr && sim->inputNames[i] != nullptr ? sim->inputNames[i] : "";
}

std::set<std::string> allInputNames(const SimulationData* sim) {
    std::set<std::string> names;
    for (int i = 0; i < sim->nInputs; ++i) names.insert(inputName(sim, i));
    return names;
}

std::string joined(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

std::string missingInputsText(const std::set<std::string>& missing) {
    return "The simulation data input file " + state.fileName +
           " does not specify trajectories for the following input variables: " + joined(missing);
}

void warn(const SimulationData* sim, const std::string& text) {
    logMessage(sim->sink, LOG_WARNING, LOG_GENERAL, LOG_NO_TIME, 0.0, "%s", text.c_str());
}

// Direction and order of a complete time column.
std::shared_ptr<const InputTimeColumn> finishColumn(std::vector<double> times) {
    auto column = std::make_shared<InputTimeColumn>();
    column->times = std::move(times);
    const std::vector<double>& t = column->times;
    // A column counts as falling unless its last time exceeds its first, so equal ends, or a NaN
    // at either end, land on this side too.
    column->nonIncreasing = !t.empty() && !(t.back() > t.front());
    // Only an ordered column may be searched by bisection in interpolateInput. One step against
    // the direction, or a NaN, clears the flag: 0, 2, 1, 3 is rising but not ordered. Equal
    // neighbours are allowed, since they mark a jump.
    bool ordered = true;
    for (size_t k = 1; k < t.size() && ordered; ++k)
        ordered = column->nonIncreasing ? t[k] <= t[k - 1] : t[k - 1] <= t[k];
    column->ordered = ordered;
    return column;
}

// ---------------------------------------------------------------------------
// MAT files

struct MatHeader {
    // Row i of names and row i of dataInfo describe the same variable; row 0 is time.
    std::unique_ptr<CharMatrix> names;
    std::unique_ptr<Matrix<int>> dataInfo;
    bool transposed = false;
    bool timeDifferences = false;
};

// Reads one header matrix with `read`; false after its message when it is
// absent or unreadable.
template <typename Read>
bool readHeaderMatrix(const SimulationData* sim, MatFile& file, const char* matrix, Read read) {
    // A std::exception and a false result from `read` end alike: one message naming the matrix,
    // and false for the caller.
    try {
        if (file.find_matrix(matrix) && read()) return true;
    } catch (const std::exception&) {}
    logError(sim, std::string("Reading matrix ") + matrix + " from file " + state.fileName);
    return false;
}

// Aclass has to be read first, because its fourth row tells whether the other two matrices are
// stored transposed. The names come before dataInfo because the row check compares the two.
bool readInputMatHeader(const SimulationData* sim, MatFile& file, MatHeader& header) {
    if (!readHeaderMatrix(sim, file, "Aclass", [&] {
            std::unique_ptr<CharMatrix> aclass(file.readCharMatrix(false));
            header.transposed = aclass->rows > 3 && aclass->row_string(3) == "binTrans";
            header.timeDifferences = classHeaderHasTimeDifferences(*aclass);
            return true;
        }))
        return false;
    if (!readHeaderMatrix(sim, file, "name", [&] {
            header.names.reset(file.readCharMatrix(header.transposed));
            return true;
        }))
        return false;
    // dataInfo needs a row for every name (time's row at least) and the
    // matrix and column entries.
    return readHeaderMatrix(sim, file, "dataInfo", [&] {
        header.dataInfo.reset(file.readIntMatrix(header.transposed));
        const Matrix<int>& info = *header.dataInfo;
        return info.rows >= std::max(1, header.names->rows) && info.cols >= 2;
    });
}

// Copies the column that a dataInfo entry names (1-based, negative for a
// negated alias); false when it names no column of the matrix.
bool copySignedColumn(const DoubleMatrix& m, int entry, std::vector<double>& out) {
    // Widened to 64 bits first, so that even the smallest int has an absolute value. Entry 3
    // copies the column with index 2; entry -3 copies the same column with its signs flipped.
    const int64_t code = entry;
    if (code == 0 || std::llabs(code) > m.cols) return false;
    out.resize(static_cast<size_t>(m.rows));
    m.copy_column(static_cast<int32_t>(std::llabs(code) - 1), out.data());
    if (code < 0)
        for (double& v : out) v = -v;
    return true;
}

// One data matrix that inputs are read from.
struct DataMatrix {
    // The time column stays null until readMat meets the first input of this matrix. timeSource is
    // then that input's index, and later inputs of the matrix reuse both.
    std::unique_ptr<DoubleMatrix> matrix;
    bool unreadable = false;
    std::shared_ptr<const InputTimeColumn> times;
    int timeSource = -1;
};

// The matrices named in `names`, each read at its first occurrence in one
// pass over the file. A matrix that cannot be read, and every matrix not
// reached when the walk itself fails, is marked unreadable.
std::map<std::string, DataMatrix> readDataMatrices(MatFile& file,
                                                   const std::set<std::string>& names,
                                                   bool* walkFailed) {
    std::map<std::string, DataMatrix> found;
    *walkFailed = false;
    try {
        for (bool more = !names.empty() && file.first_matrix(); more; more = file.next_matrix()) {
            const std::string& name = file.matrix_name();
            // A later matrix of the same name is passed over, even when the first one could not be
            // read.
            if (names.count(name) == 0 || found.count(name) != 0) continue;
            DataMatrix& m = found[name];
            try {
                // A failure here counts against this matrix alone and the walk goes on, whereas a
                // failure to step through the file ends the walk and sets *walkFailed.
                m.matrix.reset(file.readDoubleMatrix(true));
            } catch (const std::exception&) {
                m.unreadable = true;
            }
            if (found.size() == names.size()) break;
        }
    } catch (const std::exception&) {
        *walkFailed = true;
    }
    return found;
}

// An input variable of the file that names a model input.
struct MatInput {
    // Here valueEntry is the signed, 1-based column that copySignedColumn expects.
    int input;
    std::string matrix;
    int valueEntry;
};

// Goes over the names first to collect which input comes from which matrix, and copies columns
// only afterwards, so that the file's data matrices are walked once however many inputs there are.
void readMat(SimulationData* sim, MatFile& file) {
    const std::string& name = state.fileName;
    MatHeader header;
    if (!readInputMatHeader(sim, file, header)) throw InputDataFileError();
    const Matrix<int>& info = *header.dataInfo;
    // Time has a column in each data matrix that is used and belongs to no single one, so its
    // matrix number has to be 0.
    if (info.at(0, 0) != 0)
        fail(sim, "Element (0,0) in matrix dataInfo(0,0) is not 0 in file: " + name);

    resetInputTrajectories(sim->nInputs);
    std::set<std::string> missing = allInputNames(sim);
    std::vector<MatInput> inputs;
    std::set<std::string> matrixNames;
    for (int32_t i = 1; i < header.names->rows; ++i) {
        const std::string variable = header.names->row_text(i);
        missing.erase(variable);
        const int input = findInputVariableIndex(sim, variable);
        if (input < 0) continue;
        // A row with the entries 2 and -5 makes the input the negated fifth column of "data_2".
        inputs.push_back({input, "data_" + std::to_string(info.at(i, 0)), info.at(i, 1)});
        matrixNames.insert(inputs.back().matrix);
    }

    bool walkFailed = false;
    std::map<std::string, DataMatrix> matrices = readDataMatrices(file, matrixNames, &walkFailed);
    for (const MatInput& in : inputs) {
        auto it = matrices.find(in.matrix);
        // A matrix is known to be absent only if the walk was not cut short; after a failed walk,
        // one that was not found is reported as unreadable instead.
        if (it == matrices.end() && !walkFailed)
            fail(sim, "When reading file " + name + ", matrix does not exist: " + in.matrix);
        const std::string unreadable = "Failed to read matrix " + in.matrix + " in file: " + name;
        if (it == matrices.end() || it->second.unreadable) fail(sim, unreadable);
        DataMatrix& m = it->second;
        if (!m.times) {
            // The first input of a matrix brings its time column.
            std::vector<double> times;
            // The column entry of the time row holds for every matrix. Where steps are stored, the
            // running sum below restores the times: 0, 0.5, 0.5 becomes 0, 0.5, 1.
            if (!copySignedColumn(*m.matrix, info.at(0, 1), times)) fail(sim, unreadable);
            // The trajectories of a result file may store the steps between
            // times instead of the times.
            if (header.timeDifferences && in.matrix == "data_2")
                for (size_t k = 1; k < times.size(); ++k) times[k] += times[k - 1];
            m.times = finishColumn(std::move(times));
            m.timeSource = in.input;
        }
        InputTrajectory& t = state.trajectories[static_cast<size_t>(in.input)];
        if (!copySignedColumn(*m.matrix, in.valueEntry, t.values)) fail(sim, unreadable);
        t.pointCount = m.matrix->rows;
        t.times = m.times;
        t.timeSource = m.timeSource;
    }
    if (!missing.empty()) warn(sim, missingInputsText(missing));
}

// ---------------------------------------------------------------------------
// Text files

class TextInputReader {
public:
    TextInputReader(SimulationData* sim, FILE* stream) : sim_(sim), lines_(stream, true) {}

    void read() {
        const std::string& name = state.fileName;
        resetInputTrajectories(sim_->nInputs);
        // Blocks take their inputs out of this set as they are read, and whatever is left at the
        // end goes into the warning.
        missing_ = allInputNames(sim_);
        if (!next_line())
            fail(sim_, "Unexpected end of file, at line " + line_number() + " in file: " + name);
        if (line_ != "#1")
            fail(sim_, "Reading line " + line_number() + " in file " + name +
                           ". Expected: \"#1\", found: \"" + line_ + "\"");
        while (next_line()) {
            TextBlockHeader header;
            const int fields = parseTextBlockHeader(line_, header);
            if (fields >= 1 && header.type != "double") {
                // The blocks read so far stay in effect.
                logError(sim_, "Reading matrix header at line " + line_number() + " in file " +
                                   name + ". Unsupported variable type found: \"" + header.type +
                                   "\", supported types are: double.");
                return;
            }
            if (fields < 4 || header.rows < 0)
                fail(sim_, "Reading line " + line_number() + " in file " + name +
                               ". Expected matrix header, found: \"" + line_ + "\"");
            available_.push_back(header.name);
            // The erase succeeds only for an input name not met before. A second block of that
            // name therefore goes to read_array, which skips its rows unless the model has inputs
            // that start with the name and a bracket, so the first block stays in effect.
            if (missing_.erase(header.name) != 0)
                read_single(header);
            else
                read_array(header);
        }
        if (!missing_.empty()) {
            std::string availableText;
            for (const std::string& n : available_)
                availableText += (availableText.empty() ? "" : ", ") + n;
            warn(sim_,
                 missingInputsText(missing_) + " (Available variables: " + availableText + ")");
        }
    }

private:
    std::string line_number() const { return std::to_string(lines_.line_number()); }

    // The next non-empty line; false at the end of the file.
    bool next_line() {
        TextDataLines::Result r = lines_.next(line_);
        // A last line without its newline is refused rather than read, since it may have been cut
        // off in the middle of a number.
        if (r == TextDataLines::kNoNewline)
            fail(sim_, "Expected newline at end of line, at line " + line_number() +
                           " in file: " + state.fileName);
        return r == TextDataLines::kLine;
    }

    void next_data_line() {
        if (!next_line())
            fail(sim_, "Unexpected end of file, at line " + line_number() +
                           " in file: " + state.fileName);
    }

    void read_number(size_t* position, double* value) {
        if (!readTextNumber(line_, position, value))
            fail(sim_, "Incomplete data at line " + line_number() + " in file: " + state.fileName);
    }

    // A block of one input: time and value from each line.
    void read_single(const TextBlockHeader& header) {
        const int input = findInputVariableIndex(sim_, header.name);
        std::vector<double> times, values;
        // Two numbers are taken from each line, whatever column count the header gives.
        for (int r = 0; r < header.rows; ++r) {
            next_data_line();
            size_t p = 0;
            double t, v;
            read_number(&p, &t);
            read_number(&p, &v);
            times.push_back(t);
            values.push_back(v);
        }
        if (input >= 0) assign(input, finishColumn(std::move(times)), {std::move(values)});
    }

    // A block of the elements name[1] ... name[columns - 1] of an array
    // input: the time and one value per element on each line. They fill
    // consecutive inputs from the first element on, as far as the inputs go.
    void read_array(const TextBlockHeader& header) {
        drop_elements_from_missing(header.name, header.columns - 1);
        const int first = findInputVariableIndex(sim_, header.name + "[");
        if (first < 0 || header.columns < 2) {
            // The rows of a block that no input uses are still consumed, because the next line
            // read has to be the next block's header.
            for (int r = 0; r < header.rows; ++r) next_data_line();
            return;
        }
        // The column count includes time. With 4 columns there are 3 elements; if the first is
        // input 8 of 10, only inputs 8 and 9 are filled. Storage is sized by that limit, not by
        // the count in the file.
        const int64_t elements = header.columns - 1;
        const size_t filled =
            static_cast<size_t>(std::min<int64_t>(elements, sim_->nInputs - first));
        std::vector<double> times;
        std::vector<std::vector<double>> values(filled);
        for (int r = 0; r < header.rows; ++r) {
            next_data_line();
            size_t p = 0;
            double v;
            read_number(&p, &v);
            times.push_back(v);
            for (int64_t k = 0; k < elements; ++k) {
                // Elements past the last input are parsed as well and then dropped, so a line that
                // ends too early is refused there too.
                read_number(&p, &v);
                if (static_cast<size_t>(k) < filled) values[static_cast<size_t>(k)].push_back(v);
            }
        }
        assign(first, finishColumn(std::move(times)), std::move(values));
    }

    // Removes name[1] ... name[count] from the missing inputs, looking only
    // at the inputs (the count comes from the file and may be huge).
    void drop_elements_from_missing(const std::string& name, int64_t count) {
        const std::string prefix = name + "[";
        for (auto it = missing_.begin(); it != missing_.end();) {
            const std::string& m = *it;
            // At least one character has to stand between the brackets, and a leading zero rules a
            // name out, so neither "u[]" nor "u[01]" counts as an element.
            bool element = m.size() > prefix.size() + 1 &&
                           m.compare(0, prefix.size(), prefix) == 0 && m.back() == ']' &&
                           m[prefix.size()] != '0';
            int64_t k = 0;
            for (size_t p = prefix.size(); element && p + 1 < m.size(); ++p) {
                // Testing k before it grows stops the loop soon after k passes count, however many
                // digits the name has. With count 3, "u[2]" is erased, while "u[12]" reaches k =
                // 12 and stays missing.
                element = m[p] >= '0' && m[p] <= '9' && k <= count;
                k = k * 10 + (m[p] - '0');
            }
            it = element && k >= 1 && k <= count ? missing_.erase(it) : std::next(it);
        }
    }

    // Gives inputs first, first + 1, ... the values, all with one time column.
    void assign(int first, std::shared_ptr<const InputTimeColumn> times,
                std::vector<std::vector<double>> values) {
        // All these inputs point to the same column object, which lets addInputTimeEvents visit it
        // once. The caller keeps first + values.size() within the number of inputs.
        for (size_t k = 0; k < values.size(); ++k) {
            InputTrajectory& t = state.trajectories[static_cast<size_t>(first) + k];
            t.pointCount = static_cast<int>(values[k].size());
            t.values = std::move(values[k]);
            t.times = times;
            t.timeSource = first;
        }
    }

    SimulationData* sim_;
    TextDataLines lines_;
    std::string line_;
    std::set<std::string> missing_;
    std::vector<std::string> available_;
};

}  // namespace

// ---------------------------------------------------------------------------

void resetInputTrajectories(int n) {
    // Entries are replaced, not just resized, so no points or remembered event time of an earlier
    // load survive. A negative count gives an empty list.
    state.trajectories.assign(static_cast<size_t>(std::max(n, 0)), InputTrajectory{});
}

const std::vector<InputTrajectory>& inputTrajectories() {
    return state.trajectories;
}

const std::string& inputDataFileName() {
    return state.fileName;
}

// A name that ends in '[' asks for the first input that starts with it and goes on after it; any
// other name has to match in full. "u[" finds "u[1]", but "u" does not. Among equal names the
// lowest index wins.
int findInputVariableIndex(const SimulationData* sim, const std::string& name) {
    const bool arrayStart = !name.empty() && name.back() == '[';
    for (int i = 0; i < sim->nInputs; ++i) {
        const char* candidate = inputName(sim, i);
        if (arrayStart ? std::strlen(candidate) > name.size() &&
                             std::strncmp(candidate, name.c_str(), name.size()) == 0
                       : name == candidate)
            return i;
    }
    return -1;
}

// Messages take the file's name from the shared state, so state.fileName has to be set before this
// is called.
void readInputDataMatFile(SimulationData* sim, const std::string& bytes) {
    FILE* stream = streamOver(bytes);
    if (stream == nullptr) fail(sim, "Failed to open file: " + state.fileName);
    MatFile file(state.fileName);
    file.open_stream(stream);
    readMat(sim, file);
    try {
        file.close();
    } catch (const std::exception&) {
        // Nothing was written; the data read stands.
    }
}

void readInputDataTextFile(SimulationData* sim, const std::string& bytes) {
    // Owned here, so the stream is closed also when the reader throws.
    std::unique_ptr<FILE, FileCloser> stream(streamOver(bytes));
    if (!stream) fail(sim, "Failed to open file: " + state.fileName);
    TextInputReader(sim, stream.get()).read();
}

void addInputTimeEvents() {
    // Keyed by the column's address: inputs that share a column would otherwise register the same
    // events again.
    std::set<const InputTimeColumn*> done;
    for (const InputTrajectory& t : state.trajectories) {
        if (t.pointCount <= 1 || !t.times || !done.insert(t.times.get()).second) continue;
        const std::vector<double>& times = t.times->times;
        // Two equal neighbours mark a jump at that time. The times 0, 1, 1, 2 ask for one event,
        // at 1.
        for (size_t k = 1; k < times.size(); ++k)
            if (times[k - 1] == times[k]) addTimeEventIfAhead(times[k]);
    }
}

InputDataAccessor* createInputDataAccessor() {
    return new InputDataAccessor{hasDataInputForInputVariable, get_input_variable_value};
}

void readInputData(SimulationData* sim, const std::string& fileName) {
    if (fileName.empty()) return;
    state.fileName = fileName;
    // Cleared before anything can fail. A load that throws halfway leaves partly filled
    // trajectories, and with this flag false hasDataInputForInputVariable reports no data for
    // them.
    state.read = false;
    const size_t n = fileName.size();
    // The name needs at least one character before the extension, and the comparison is
    // case-sensitive: "a.mat" passes, ".mat" and "a.MAT" do not.
    const std::string extension = n > 4 ? fileName.substr(n - 4) : "";
    if (extension != ".mat" && extension != ".txt")
        fail(sim,
             "Unsupported file extension of simulation data input file (expected .mat or .txt): " +
                 fileName);
    // Only a regular file is read, and only as far as it reached when it was
    // opened: one that grows meanwhile is refused. A read error ends the
    // file, as it did when the readers read the file themselves.
    const InputFileRead read = readInputFile(fileName, kSizeWhenOpened);
    if (read.outcome == InputFileOutcome::kNotRegular)
        fail(sim, "Simulation data input file is not a regular file: " + fileName);
    logMessage(sim->sink, LOG_NORMAL, LOG_GENERAL, LOG_TIME, sim->time,
               "Reading input variable from file: %s", fileName.c_str());
    if (read.outcome == InputFileOutcome::kMissing) fail(sim, "Failed to open file: " + fileName);
    if (read.outcome == InputFileOutcome::kGrown)
        fail(sim, "Simulation data input file " + fileName + " holds more than the " +
                      std::to_string(read.sizeWhenOpened) + " bytes it held when it was opened.");
    const std::string& bytes = read.text;
    if (extension == ".mat")
        readInputDataMatFile(sim, bytes);
    else
        readInputDataTextFile(sim, bytes);
    // Reached also when the text reader stopped at an unsupported type, so the blocks before that
    // one are used.
    state.read = true;
    addInputTimeEvents();
    // The simulation data owns its accessor. The old one is deleted only after a successful load,
    // so a failed load leaves the pointer valid.
    delete sim->inputDataAccessor;
    sim->inputDataAccessor = createInputDataAccessor();
}

void readInputDataFile(SimulationData* sim, const SimulationSettings& settings) {
    // Callers of this function never see the exception: the message has been logged by then, and
    // the process exits with the code for an unusable input file.
    try {
        readInputData(sim, settings.inputVariableDataFile);
    } catch (const InputDataFileError&) {
        std::exit(EXIT_UNUSABLE_INPUT_FILE);
    }
}

// The index is tested before it is used, so any value may be passed. An input the file did not
// cover has a point count of 0 and gives false.
bool hasDataInputForInputVariable(SimulationData*, int index) {
    return state.read && index >= 0 && static_cast<size_t>(index) < state.trajectories.size() &&
           state.trajectories[static_cast<size_t>(index)].pointCount > 0;
}

double get_input_variable_value(SimulationData* sim, int index, double time) {
    // Both checks log an error and give 0.0, where interpolateInput gives the same 0.0 silently.
    // Asking hasDataInputForInputVariable first avoids the messages.
    if (index < 0 || static_cast<size_t>(index) >= state.trajectories.size()) {
        logError(sim, "Index out of bounds in getDataInputForInputVariable().");
        return 0.0;
    }
    if (state.trajectories[static_cast<size_t>(index)].pointCount < 1) {
        logError(
            sim,
            "No value available for variable with specified index in get_input_variable_value().");
        return 0.0;
    }
    return interpolateInput(sim, index, time);
}

double interpolateInput(SimulationData* sim, int index, double x) {
    if (index < 0 || static_cast<size_t>(index) >= state.trajectories.size()) return 0.0;
    InputTrajectory& trajectory = state.trajectories[static_cast<size_t>(index)];
    if (trajectory.pointCount < 1 || !trajectory.times) return 0.0;
    const std::vector<double>& v = trajectory.values;
    const std::vector<double>& t = trajectory.times->times;
    // The smallest of the three sizes bounds every index below, in the values as well as in the
    // times.
    const int64_t n = static_cast<int64_t>(
        std::min({static_cast<size_t>(trajectory.pointCount), v.size(), t.size()}));
    if (n < 1) return 0.0;
    if (n == 1) return v[0];
    // Stepping by s moves forward in time in either kind of column: towards higher indices when
    // rising, towards lower ones when falling.
    const int s = trajectory.times->nonIncreasing ? -1 : 1;

    // s = +1: the first point at or after x, or n; s = -1: the last point at
    // or after x, or -1.
    int64_t d;
    if (std::isnan(x)) {
        // NaN compares false with every time, so this is the result a full scan would give; an end
        // value is returned for it.
        d = s > 0 ? n : -1;
    } else if (trajectory.times->ordered) {
        // In the falling column 2, 1, 0 with x = 0.5, two points are at or after x, so the
        // partition point is 2 and d is 1.
        d = s > 0 ? std::lower_bound(t.begin(), t.begin() + n, x) - t.begin()
                  : std::partition_point(t.begin(), t.begin() + n,
                                         [x](double ti) { return x <= ti; }) -
                        t.begin() - 1;
    } else if (s > 0) {
        d = 0;
        while (d < n && !(x <= t[d])) ++d;
    } else {
        d = n - 1;
        while (d >= 0 && !(x <= t[d])) --d;
    }

    bool atEnd = false;
    if (s > 0) {
        if (d == 0) atEnd = true;
        if (d == n) {
            // When the last time is doubled, d moves to the first point of the pair, so that the
            // event check below can compare it with its neighbour.
            d = t[n - 1] == t[n - 2] ? n - 2 : n - 1;
            atEnd = true;
        }
    } else {
        if (d == -1) {
            // In a falling column index 0 is the latest time, so x lies past the end and the first
            // value is held. The other branch is the start of the data, at or before the earliest
            // time.
            d = 0;
            atEnd = true;
        } else if (d == n - 1) {
            d = t[n - 1] == t[n - 2] ? n - 2 : n - 1;
            atEnd = true;
        }
    }

    const int64_t next = d + s;
    // At a doubled time v[d] is the value before the jump and v[next] the one after it. Without
    // event handling the code goes on below and gives the value before the jump.
    if (sim != nullptr && sim->inEventHandling && t[d] == x && next >= 0 && next < n &&
        t[next] == t[d]) {
        // The first call in discrete mode at x records the time, and from then on calls at the
        // same x during event handling get the value after the jump, in discrete mode or not.
        if (sim->discreteMode) trajectory.eventTime = x;
        return trajectory.eventTime == x ? v[next] : v[d];
    }
    if (atEnd) {
        // Past a doubled last time the value after the jump is held: times 0, 1, 1 with values 0,
        // 5, 7 give 7 at x = 2.
        if (s > 0 && d + 1 < n && t[d + 1] == t[d] && x > t[d]) return v[d + 1];
        return v[d];
    }
    // The point before x in time. The search guarantees that t[prev] is not at or after x while
    // t[d] is, so ordinary times never make the divisor zero. Times 0, 2 with values 10, 20 give
    // 10 * 0.5 / 2 + 10 = 12.5 at x = 0.5.
    const int64_t prev = d - s;
    return ((v[d] - v[prev]) * (x - t[prev])) / (t[d] - t[prev]) + v[prev];
}
