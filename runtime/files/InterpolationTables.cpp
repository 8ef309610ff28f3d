/*
 * Builds lookup tables from caller arrays or files and evaluates them by linear interpolation. The
 * init functions go through createTable, which returns an existing table, refuses a key that
 * failed before, or runs a constructor that loads the data, checks the grid and throws if either
 * fails. The simTable functions turn an ID back into a table and call its value method, which
 * finds the bracketing rows with firstAtLeast and reads cells through the bounds-checked element.
 * Time tables also depend on the current simulation data: its event phase picks the side of a
 * jump, and evaluating a periodic table can queue further time events.
 */
#include "runtime/files/InterpolationTables.h"

#include <climits>
#include <cmath>
#include <exception>
#include <tuple>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/NumericUtilities.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/TimeEvents.h"
#include "runtime/files/MatFile.h"

namespace {

const char* const kInlineData = "NoName";

// The text exceptions of table construction ("Read Error", "Data error").
class TableError : public std::exception {
public:
    // Keeps the pointer and not a copy, so the text must outlive the exception; the throws below
    // pass string literals.
    explicit TableError(const char* text) : text_(text) {}
    const char* what() const noexcept override { return text_; }

private:
    const char* text_;
};

// Works without a current simulation too: the sink is then null and the time 0.0. The text goes
// through "%s" so that a percent sign in a file or table name is not taken as a format.
void tableError(const std::string& text) {
    const SimulationData* sim = currentSimulationData;
    logMessage(sim != nullptr ? sim->sink : nullptr, LOG_ERROR, LOG_GENERAL, LOG_STARRED_TIME,
               sim != nullptr ? sim->time : 0.0, "%s", text.c_str());
}

// True implies that currentSimulationData is not null; element relies on this when it logs.
bool evaluatingOutputs() {
    return currentSimulationData != nullptr && currentSimulationData->evaluatingOutputs;
}

// A std::string must not be built from a null pointer, so null becomes the empty name.
std::string textOf(const char* text) {
    return text != nullptr ? text : "";
}

// The first index in [lo, hi) whose key is at least x, or hi. With
// `ascending` the keys are sorted and contain no NaN.
template <typename Key>
int firstAtLeast(int lo, int hi, double x, bool ascending, Key key) {
    // NaN compares false with every key, so the binary search would end at lo; returning hi lets
    // callers see it as past the end.
    if (std::isnan(x)) return hi;
    // Unsorted keys rule out bisection, so they are scanned in order. The negated comparison also
    // steps over NaN keys.
    if (!ascending) {
        while (lo < hi && !(x <= key(lo))) ++lo;
        return lo;
    }
    // Finds the first of several equal keys, which the jump handling needs. With keys 0, 1, 1, 2
    // and x = 1, mid is 2, 1 and 0 in turn, and the result is 1.
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (key(mid) < x)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The interpolation line through (x0, y0) and (x1, y1) at x.
double line(double x, double x0, double x1, double y0, double y1) {
    // Needs x0 and x1 to differ. Callers get this from strictly increasing grids, or from a search
    // that leaves the lower time below x.
    return ((y1 - y0) * (x - x0)) / (x1 - x0) + y0;
}

// Identifies a creation request. The data pointer is compared as an address; the numbers behind it
// are not looked at.
struct TableKey {
    std::string tableName;
    std::string fileName;
    const double* data;
    bool operator==(const TableKey& o) const {
        return std::tie(tableName, fileName, data) == std::tie(o.tableName, o.fileName, o.data);
    }
};

// IDs are positions here, so tables are only appended, and removed all at once. The unique_ptr
// keeps a table's address fixed when the vector grows.
std::vector<std::unique_ptr<InterpolationTableTime>> timeTables;
std::vector<std::unique_ptr<InterpolationTable1d>> tables1d;
std::vector<std::unique_ptr<InterpolationTable2d>> tables2d;
std::vector<TableKey> failedTableKeys;

// The key leaves out start time, extrapolation and dimensions: a second request with the same
// names and address gets the table as first built, whatever its other arguments. `make` runs at
// most once, and only when neither list knows the key.
template <typename Table, typename Make>
int createTable(std::vector<std::unique_ptr<Table>>& registry, const char* tableName,
                const char* fileName, const double* data, Make make) {
    TableKey key{textOf(tableName), textOf(fileName), data};
    for (const TableKey& failed : failedTableKeys)
        if (failed == key) return -1;
    for (size_t i = 0; i < registry.size(); ++i) {
        const Table& t = *registry[i];
        if (t.tableName == key.tableName && t.fileName == key.fileName && t.sourceData == data)
            return static_cast<int>(i);
    }
    try {
        registry.push_back(std::unique_ptr<Table>(make()));
    } catch (const TerminateSimulationException&) {
        // This handler has to come before the catch-all, which would turn the end of the run into
        // a mere -1.
        throw;  // ends the run; a later run tries again
    } catch (...) {
        // Remembering the key makes a repeated request return -1 at once, without reading the file
        // and logging the error again.
        failedTableKeys.push_back(std::move(key));
        return -1;
    }
    return static_cast<int>(registry.size() - 1);
}

template <typename Table>
Table* tableById(const std::vector<std::unique_ptr<Table>>& registry, int id) {
    // The sign is tested before the cast, since a negative ID would become a huge unsigned index.
    return id >= 0 && static_cast<size_t>(id) < registry.size()
               ? registry[static_cast<size_t>(id)].get()
               : nullptr;
}

void invalidTableId(const char* function, size_t tables, int id) {
    if (!evaluatingOutputs()) return;
    tableError(std::string("In ") + function + ", invalid table ID (" + std::to_string(tables) +
               " tables allocated): " + std::to_string(id));
}

// The 0-based column of a public 1-based one.
int zeroBased(int column) {
    // INT_MIN - 1 would overflow. The -1 returned instead lies outside the data, so element
    // answers 0.0.
    return column > INT_MIN ? column - 1 : -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tables

InterpolationTable::InterpolationTable(const char* tableName_, const char* fileName_,
                                       int interpolation_, const double* data_, int rows_,
                                       int cols_)
    : fileName(textOf(fileName_)), tableName(textOf(tableName_)), interpolation(interpolation_),
      sourceData(data_), rows(rows_), cols(cols_) {
    // The marker in either name is enough. The numbers are copied, so the table does not read the
    // caller's array again; sourceData stays behind for comparing keys.
    if (tableName == kInlineData || fileName == kInlineData) {
        // Empty dimensions are not an error here and leave a table without data. A time or 1D
        // table then yields 0.0, while the 2D and periodic constructors reject it.
        if (rows <= 0 || cols <= 0) {
            rows = cols = 0;
            return;
        }
        if (data_ == nullptr) throw TableError("Read Error");
        // Multiplying as size_t keeps a large rows * cols from overflowing int.
        data.assign(data_, data_ + static_cast<size_t>(rows) * static_cast<size_t>(cols));
        return;
    }
    // Five characters are the least that leave a name before the extension, so a bare ".mat"
    // counts as unsupported. The comparison is case-sensitive.
    const std::string extension = fileName.size() >= 5 ? fileName.substr(fileName.size() - 4) : "";
    const std::string path = joinPath(modelDirectory, fileName);
    if (extension == ".mat") {
        if (!MatlabFileReader(path, tableName, data, rows, cols).read())
            throw TableError("Read Error");
    } else if (extension == ".txt") {
        if (!TextFileReader(path, tableName, data, rows, cols).read())
            throw TableError("Read Error");
    } else if (extension == ".csv") {
        tableError("Reading interpolation data from a CSV file is not implemented yet.");
        throw TableError("Read Error");
    } else {
        // A table without its data would give 0.0 everywhere as if it were
        // valid: the run ends instead.
        const SimulationData* sim = currentSimulationData;
        // Not a TableError: createTable lets this type pass, so the run stops and the key is not
        // recorded as failed.
        throw TerminateSimulationException(
            sim != nullptr ? sim->time : 0.0,
            "Unsupported file extension. File name must end with .mat, .txt, or .csv. Specified "
            "file name was " +
                fileName,
            EXIT_UNUSABLE_INPUT_FILE);
    }
}

InterpolationTable::~InterpolationTable() = default;

double InterpolationTable::element(int row, int column) const {
    // Negative indices are ruled out before the casts. The comparison with data.size() also covers
    // dimensions that are set while the data is shorter.
    if (row < 0 || row >= rows || column < 0 || column >= cols ||
        static_cast<size_t>(row) * static_cast<size_t>(cols) + static_cast<size_t>(column) >=
            data.size()) {
        if (evaluatingOutputs()) {
            const SimulationData* sim = currentSimulationData;
            logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, LOG_TIME, sim->time,
                       "Indexing out of data with data of size [%d, %d]: %d, %d", rows, cols, row,
                       column);
        }
        return 0.0;
    }
    return data[static_cast<size_t>(row) * static_cast<size_t>(cols) + static_cast<size_t>(column)];
}

InterpolationTableTime::InterpolationTableTime(double startTime, int interpolation_,
                                               int extrapolation_, const char* tableName_,
                                               const char* fileName_, const double* data_,
                                               int rows_, int cols_)
    : InterpolationTable(tableName_, fileName_, interpolation_, data_, rows_, cols_),
      offset(startTime), extrapolation(extrapolation_) {
    // A NaN time makes the comparison false and so selects the linear scan. Unordered times are
    // accepted, unlike in the 1D and 2D tables.
    ordered_ = true;
    for (int r = 1; r < rows && ordered_; ++r) ordered_ = time_at(r - 1) <= time_at(r);
    if (extrapolation == 2) {
        // Periodic continuation needs a finite period.
        const double p = rows >= 2 && !data.empty() ? period() : 0.0;
        // Written as a negation so that a NaN period fails as well. Past this point a periodic
        // table has at least two rows, which extrapolate and inside rely on.
        if (!(p > 0.0) || !std::isfinite(p)) {
            tableError("Periodic extrapolation needs a last time greater than the first in "
                       "interpolation table " +
                       tableName + ".");
            throw TableError("Data error");
        }
        const SimulationData* sim = currentSimulationData;
        schedule_periodic_events(sim != nullptr && sim->numericSettings != nullptr
                                     ? sim->numericSettings->startTime
                                     : 0.0);
        // Jumps of a periodic table recur, so schedule_periodic_events has queued them already,
        // shifted by whole periods.
        return;
    }
    // Two equal neighbouring times mark a jump. Times 0, 1, 1, 2 with offset 10 ask for an event
    // at 11.
    for (int r = 1; r < rows; ++r)
        if (time_at(r) == time_at(r - 1)) addTimeEventIfAhead(time_at(r) + offset);
}

int InterpolationTableTime::first_row_at_or_after(double b) const {
    return firstAtLeast(0, rows, b, ordered_, [this](int r) { return time_at(r); });
}

// Picks between the table and its continuation. A time equal to the first or last row counts as
// inside; NaN gives i == rows and takes the upper branch. The single-row case must leave early
// because the code after it reads two rows.
double InterpolationTableTime::value(double x, int column) const {
    if (data.empty() || rows <= 0) return 0.0;
    if (rows == 1) return element(0, column);
    const double b = x - offset;
    const int i = first_row_at_or_after(b);
    if (i == rows) return extrapolate(x, b, column, true);
    if (i == 0 && b < time_at(0)) return extrapolate(x, b, column, false);
    return inside(x, b, column);
}

// Needs at least two rows. b selects the rows, while x is the real simulation time and is used for
// scheduling, since b may have been moved by whole periods.
double InterpolationTableTime::inside(double x, double b, int column) const {
    const SimulationData* sim = currentSimulationData;
    const bool handling = sim != nullptr && sim->inEventHandling;
    const int phase = sim != nullptr ? sim->eventPhase : 0;
    const bool periodic = extrapolation == 2;
    int i = first_row_at_or_after(b);
    if (i == rows) i = rows - 1;  // b is NaN
    auto v = [this, column](int r) { return element(r, column); };

    // The first row answers directly unless an event is being handled at a point where two values
    // compete: a jump in the first two rows, or the seam of a periodic table.
    if (i == 0 && b == time_at(0) && (!handling || (!periodic && time_at(1) != time_at(0))))
        return v(0);
    // First and last row are the same instant of the cycle. A negative phase still sees the old
    // period's last row; from phase 0 on the new period's first row holds, and the events that
    // follow are queued.
    if (periodic && handling && b == time_at(i) && (i == 0 || i == rows - 1)) {
        // The end of a period.
        if (phase >= 0) {
            schedule_periodic_events(x);
            return v(0);
        }
        return v(rows - 1);
    }
    // i is the first of the equal rows, so row i holds the value before the jump and row i + 1 the
    // one after it.
    if (handling && b == time_at(i) && i + 1 < rows && time_at(i + 1) == time_at(i))
        return phase >= 0 ? v(i + 1) : v(i);
    // Keeps the line below from reading row -1.
    if (i == 0) return v(0);
    // Row i - 1 lies strictly below b, so the divisor is not zero even next to a jump. With times
    // 0, 1, 1, 2 and values 0, 5, 8, 9, b = 1 uses rows 0 and 1 and gives 5, the value before the
    // jump; b = 1.5 uses rows 2 and 3 and gives 8.5.
    return line(b, time_at(i - 1), time_at(i), v(i - 1), v(i));
}

double InterpolationTableTime::extrapolate(double x, double b, int column, bool upper) const {
    const int last = rows - 1;
    switch (extrapolation) {
        case 0: return element(upper ? last : 0, column);
        case 1:
            // Continues the line through the two outermost rows on that side.
            return upper ? line(b, time_at(last - 1), time_at(last), element(last - 1, column),
                                element(last, column))
                         : line(b, time_at(0), time_at(1), element(0, column), element(1, column));
        case 2: {
            // Move b into the table by whole periods.
            const double first = time_at(0);
            const double p = period();
            // fmod takes the sign of its first argument, so the remainder is added to the first
            // time above the table and to the last time below it. With times from 1 to 4, p is 3:
            // b = 9 leaves 2 and moves to 3, b = -1 leaves -2 and moves to 2. A remainder of 0
            // lands on the end nearer to b.
            const double r = std::fmod(b - first, p);
            const double moved = upper ? (r == 0.0 ? time_at(last) : first + r)
                                       : (r == 0.0 ? first : time_at(last) + r);
            // On a seam both end rows fit. The run's start time takes the first row and its stop
            // time the last, whatever the event phase, so a run that stops on a seam ends with the
            // finished period's value.
            if (moved == first || moved == time_at(last)) {
                const SimulationData* sim = currentSimulationData;
                const NumericSettings* ns = sim != nullptr ? sim->numericSettings : nullptr;
                if (ns != nullptr && x == ns->startTime) return element(0, column);
                if (ns != nullptr && ns->hasStopTime && x == ns->stopTime)
                    return element(last, column);
            }
            return inside(x, moved, column);
        }
        default: return 0.0;
    }
}

// Queues the next two period ends and the jumps of the following period. With times 0, 1, 1, 2 and
// offset 0, x = 0 gives k = 0 and asks for 2, 4, 3 and 1; the call at x = 2 gives k = 1 and asks
// for 4, 6 and 5. Jump 3 was thus queued one period ahead.
void InterpolationTableTime::schedule_periodic_events(double x) const {
    const double p = period();
    const double k = std::trunc((x - offset) / p);
    const double next = (k + 1.0) * p + offset;
    addTimeEventIfAhead(next);
    addTimeEventIfAhead(next + p);
    double previous = -99999.0;
    for (int r = 0; r < rows; ++r) {
        const double m = time_at(r) + offset;
        if (m == previous) {
            addTimeEventIfAhead((k + 1.0) * p + m);
            // While x has not passed the offset, no earlier call has covered the jumps of the
            // current period, so they are added here.
            if (offset >= x) addTimeEventIfAhead(k * p + m);
        }
        previous = m;
    }
}

InterpolationTable1d::InterpolationTable1d(int interpolation_, const char* tableName_,
                                           const char* fileName_, const double* data_, int rows_,
                                           int cols_)
    : InterpolationTable(tableName_, fileName_, interpolation_, data_, rows_, cols_) {
    for (int r = 1; r < rows; ++r) {
        // The negation rejects equal and NaN grid values alike. Strict growth is what keeps the
        // divisor in value from being zero.
        if (!(element(r, 0) > element(r - 1, 0))) {
            tableError("The grid values (first column) are not strict monotonically increasing in "
                       "interpolation table " +
                       tableName + ".");
            throw TableError("Data error");
        }
    }
}

double InterpolationTable1d::value(double u, int column) const {
    if (data.empty() || rows <= 0) return 0.0;
    if (rows == 1) return element(0, column);
    // Starting at row 1 guarantees a row i - 1. An input below the grid therefore gets i = 1 and
    // continues the first interval.
    int i = firstAtLeast(1, rows, u, true, [this](int r) { return element(r, 0); });
    // For example, grid 0, 1, 2 with values 0, 10, 15 and u = 5 uses the last two rows and gives
    // 30. A NaN input also comes here and yields NaN.
    if (i == rows) i = rows - 1;  // above the grid: the last interval goes on
    return line(u, element(i - 1, 0), element(i, 0), element(i - 1, column), element(i, column));
}

InterpolationTable2d::InterpolationTable2d(int interpolation_, const char* tableName_,
                                           const char* fileName_, const double* data_, int rows_,
                                           int cols_)
    : InterpolationTable(tableName_, fileName_, interpolation_, data_, rows_, cols_) {
    bool increasing = true;
    // Both loops begin at 2 because the grids begin at index 1; cell (0, 0) takes no part in the
    // comparison.
    for (int r = 2; r < rows && increasing; ++r) increasing = element(r, 0) > element(r - 1, 0);
    for (int c = 2; c < cols && increasing; ++c) increasing = element(0, c) > element(0, c - 1);
    if (!increasing) {
        tableError("The grid values (first column and first row) are not strict monotonically "
                   "increasing in interpolation table " +
                   tableName + ".");
        throw TableError("Data error");
    }
    // One grid value in each direction is the minimum, so value may read element(1, 1) unchecked.
    if (rows <= 1 || cols <= 1) {
        tableError("Insufficient data in interpolation table " + tableName + ".");
        throw TableError("Data error");
    }
}

// Interpolates along u1 in the two columns around u2, then between the two results. With both
// grids 0, 1, value rows (0, 10) and (20, 30), u1 = 0.5 and u2 = 0.25, the columns give 10 and 20
// and the result is 12.5.
double InterpolationTable2d::value(double u1, double u2) const {
    if (data.empty()) return 0.0;
    if (rows == 2 && cols == 2) return element(1, 1);
    // Outside a grid its first or last interval goes on; a single grid value
    // leaves the table constant in that input.
    int i = firstAtLeast(2, rows, u1, true, [this](int r) { return element(r, 0); });
    if (i == rows) i = rows - 1;
    // With two rows there is no second grid value to draw a line to, so i is not used and u1 has
    // no effect.
    auto alongFirst = [&](int c) {
        if (rows == 2) return element(1, c);
        return line(u1, element(i - 1, 0), element(i, 0), element(i - 1, c), element(i, c));
    };
    if (cols == 2) return alongFirst(1);
    int j = firstAtLeast(2, cols, u2, true, [this](int c) { return element(0, c); });
    if (j == cols) j = cols - 1;
    const double r = alongFirst(j - 1);
    const double g = alongFirst(j);
    return ((u2 - element(0, j - 1)) * (g - r)) / (element(0, j) - element(0, j - 1)) + r;
}

// ---------------------------------------------------------------------------
// File readers

FileReader::~FileReader() = default;

// The table's data, rows and cols are references and are written directly. After a false return
// they may be partly filled; the table constructor then throws, so no such table is registered.
bool MatlabFileReader::read() {
    using matfile::MatFile;
    MatFile file(fileName);
    try {
        file.open(MatFile::kRead);
        if (!file.find_matrix(tableName)) {
            tableError("Reading matrix " + tableName + " in file " + fileName +
                       ". Unexpected error.");
            return false;
        }
    } catch (const Exception& e) {
        tableError("Failed to read table " + tableName + " from file " + fileName + ": " +
                   e.what());
        return false;
    }
    bool isDouble = false;
    try {
        isDouble = file.matrix_type() == matfile::kKindDouble;
    } catch (const Exception&) {
        // A type code the library does not know is not double either.
    }
    if (!isDouble) {
        tableError("Reading header for matrix " + tableName + " in file " + fileName +
                   ". Matrix is not of type double.");
        return false;
    }
    try {
        std::unique_ptr<matfile::DoubleMatrix> m(file.readDoubleMatrix(false));
        // The matrix is copied cell by cell through at(r, c) to give the row-major layout that
        // element indexes.
        rows = m->rows;
        cols = m->cols;
        data.resize(static_cast<size_t>(rows) * static_cast<size_t>(cols));
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) data[static_cast<size_t>(r) * cols + c] = m->at(r, c);
    } catch (const Exception&) {
        tableError("Reading matrix " + tableName + " in file " + fileName + ". Unexpected error.");
        return false;
    }
    try {
        file.close();
    } catch (const Exception&) {
        // Read-only: nothing can be lost.
    }
    return true;
}

TextFileReader::~TextFileReader() {
    // Closes the file if read was left by an exception; after a normal return file_ is already
    // null.
    if (file_ != nullptr) std::fclose(file_);
}

// Needs lines_, which read creates once the file is open.
std::string TextFileReader::line_number() const {
    return std::to_string(lines_->line_number());
}

bool TextFileReader::next_line() {
    return lines_->next(line_) == TextDataLines::kLine;
}

bool TextFileReader::read() {
    file_ = openTextDataFile(fileName);
    if (file_ == nullptr) {
        tableError("Failed to open file " + fileName + ".");
        return false;
    }
    lines_.reset(new TextDataLines(file_, false));
    // The three steps consume one stream and must run in this order: find_table stops just after
    // the matching header, where read_data expects the first row. A failed step skips the rest,
    // and the file is closed either way.
    const bool ok = read_header() && find_table() && read_data();
    std::fclose(file_);
    // Prevents a second fclose in the destructor.
    file_ = nullptr;
    return ok;
}

bool TextFileReader::read_header() {
    if (!next_line()) {
        tableError("Reading line " + line_number() + " in file " + fileName +
                   ". Unexpected end of file.");
        return false;
    }
    if (line_ != "#1") {
        tableError("Reading line " + line_number() + " in file " + fileName +
                   ". Expected: \"#1\", found: \"" + line_ + "\".");
        return false;
    }
    return true;
}

// Walks from block header to block header until the name matches. A malformed header or a type
// other than double ends the search even in a block before the wanted one, since the reader could
// not go on reliably.
bool TextFileReader::find_table() {
    while (true) {
        if (!next_line()) {
            tableError("Reading file " + fileName + ". No table with name " + tableName +
                       " found in file. Unexpected end of file.");
            return false;
        }
        TextBlockHeader header;
        const int fields = parseTextBlockHeader(line_, header);
        if (fields >= 1 && header.type != "double") {
            tableError("Reading line " + line_number() + " in file " + fileName +
                       ". Unsupported type (" + header.type +
                       "), in table header. Supported types are: double.");
            return false;
        }
        const bool found = fields == 4 && header.name == tableName;
        // Negative sizes are refused just for the wanted table; in another block they merely mean
        // that no lines are skipped.
        if (fields < 4 || (found && (header.rows < 0 || header.columns < 0))) {
            tableError("Reading line " + line_number() + " in file " + fileName +
                       ". Expected table header, found: \"" + line_ + "\".");
            return false;
        }
        rows = header.rows;
        cols = header.columns;
        if (found) return true;
        // Skips the rows of a foreign block unparsed, so its row count has to be right for the
        // next header to be found.
        for (int r = 0; r < header.rows; ++r) {
            if (!next_line()) {
                tableError("Reading file " + fileName + ". Unexpected end of file.");
                return false;
            }
        }
    }
}

bool TextFileReader::read_data() {
    data.clear();
    for (int r = 0; r < rows; ++r) {
        if (!next_line()) {
            tableError("Reading file " + fileName +
                       ". Unexpected end of file. Missing one or more rows of data.");
            return false;
        }
        // Each row starts on a new line at position 0. Numbers beyond the cols-th are ignored, and
        // a short line is an error and is not continued on the next one.
        size_t p = 0;
        for (int c = 0; c < cols; ++c) {
            double v;
            if (!readTextNumber(line_, &p, &v)) {
                tableError("Reading line " + line_number() + " in file " + fileName +
                           ". Incomplete data for table " + tableName +
                           ". Missing one or more columns of data.");
                return false;
            }
            data.push_back(v);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// The interface of generated code

int initTimeTable(double, double startTime, int interpolation, int extrapolation,
                  const char* tableName, const char* fileName, const double* data, int rows,
                  int cols) {
    // The lambda captures by reference, which is fine because createTable calls it before
    // returning or not at all.
    return createTable(timeTables, tableName, fileName, data, [&] {
        return new InterpolationTableTime(startTime, interpolation, extrapolation, tableName,
                                          fileName, data, rows, cols);
    });
}

int initTable1d(int interpolation, const char* tableName, const char* fileName, const double* data,
                int rows, int cols) {
    return createTable(tables1d, tableName, fileName, data, [&] {
        return new InterpolationTable1d(interpolation, tableName, fileName, data, rows, cols);
    });
}

int initTable2d(int interpolation, const char* tableName, const char* fileName, const double* data,
                int rows, int cols) {
    return createTable(tables2d, tableName, fileName, data, [&] {
        return new InterpolationTable2d(interpolation, tableName, fileName, data, rows, cols);
    });
}

double simTableTimeIpo(int tableID, int column, double time) {
    if (const InterpolationTableTime* t = tableById(timeTables, tableID))
        return t->value(time, zeroBased(column));
    // -1 was reported when creation failed, so the lookups stay quiet about it.
    if (tableID != -1) invalidTableId("simTableTimeIpo", timeTables.size(), tableID);
    return 0.0;
}

double simTableTimeTmax(int tableID) {
    const InterpolationTableTime* t = tableById(timeTables, tableID);
    if (t == nullptr) {
        // Unlike the value lookups, this also logs for ID -1.
        invalidTableId("simTableTimeTmax", timeTables.size(), tableID);
        return 0.0;
    }
    return t->data.empty() || t->rows <= 0 ? 0.0 : t->element(t->rows - 1, 0);
}

double simTableTimeTmin(int tableID) {
    const InterpolationTableTime* t = tableById(timeTables, tableID);
    if (t == nullptr) {
        invalidTableId("simTableTimeTmin", timeTables.size(), tableID);
        return 0.0;
    }
    return t->data.empty() || t->rows <= 0 ? 0.0 : t->element(0, 0);
}

double simTableIpo1(int tableID, int column, double u) {
    if (const InterpolationTable1d* t = tableById(tables1d, tableID))
        return t->value(u, zeroBased(column));
    if (tableID != -1) invalidTableId("simTableIpo1", tables1d.size(), tableID);
    return 0.0;
}

double simTableIpo2(int tableID, double u1, double u2) {
    if (const InterpolationTable2d* t = tableById(tables2d, tableID)) return t->value(u1, u2);
    if (tableID != -1) invalidTableId("simTableIpo2", tables2d.size(), tableID);
    return 0.0;
}

// IDs handed out earlier are void afterwards: the next table created of a kind gets ID 0 again.
void freeAllTables() {
    timeTables.clear();
    tables1d.clear();
    tables2d.clear();
}

// Needs x0 and x1 to differ. With x = 1 between 0 and 2 and values 10 and 20 it gives 15; x
// outside the interval continues the line.
double linearInterpolate(double x, double x0, double x1, double y0, double y1) {
    return ((x - x0) * (y1 - y0)) / (x1 - x0) + y0;
}
