// Interpolation tables for generated code: time tables (a function of time
// with extrapolation and time events), 1D tables (several output columns of
// one input) and 2D tables (one output of two inputs).
//
// Generated code creates a table once with initTimeTable, initTable1d or
// initTable2d and keeps the returned ID (-1 when the table could not be
// created; every value of ID -1 is 0.0), then asks for values by ID. The data
// is given inline (table or file name "NoName") or read from a ".mat" or a
// ".txt" file (the "#1" format of TextDataFile.h) in the model's directory.
// Every table interpolates linearly.
//
// Tables live in three process-wide registries until freeAllTables; an ID is
// the table's position in the registry of its kind. Simulation thread only;
// nothing is locked.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "runtime/files/TextDataFile.h"

class InterpolationTable {
public:
    virtual ~InterpolationTable();

    std::string fileName;
    std::string tableName;
    int interpolation;         // stored, not consulted
    const double* sourceData;  // the caller's data address (for reuse)
    std::vector<double> data;  // rows x cols, row-major; empty without data
    int rows;
    int cols;

    // Element (row, column); outside the data 0.0, with a message while the
    // outputs of an accepted point are evaluated.
    double element(int row, int column) const;

protected:
    // Takes the data inline or from the file; throws when they cannot be
    // taken.
    InterpolationTable(const char* tableName, const char* fileName, int interpolation,
                       const double* data, int rows, int cols);
};

// Column 0 holds the times (they may repeat: a jump), the other columns the
// values.
class InterpolationTableTime : public InterpolationTable {
public:
    double offset;      // start time, subtracted before the lookup
    int extrapolation;  // 0 hold the end values, 1 linear, 2 periodic; other: 0.0

    InterpolationTableTime(double startTime, int interpolation, int extrapolation,
                           const char* tableName, const char* fileName, const double* data,
                           int rows, int cols);

    // Value of the 0-based column at time x.
    double value(double x, int column) const;

private:
    double extrapolate(double x, double b, int column, bool upper) const;
    // The value at table time b (x - offset, or where a periodic table moved
    // it) inside the table, at the actual time x.
    double inside(double x, double b, int column) const;
    // The first row whose time is at least b, or rows.
    int first_row_at_or_after(double b) const;
    void schedule_periodic_events(double x) const;
    double time_at(int row) const { return element(row, 0); }
    double period() const { return time_at(rows - 1) - time_at(0); }

    bool ordered_ = false;  // times non-decreasing
};

// Column 0 holds the strictly increasing grid of the input.
class InterpolationTable1d : public InterpolationTable {
public:
    InterpolationTable1d(int interpolation, const char* tableName, const char* fileName,
                         const double* data, int rows, int cols);
    double value(double u, int column) const;
};

// Column 0 from row 1 holds the grid of the first input, row 0 from column 1
// that of the second; element (0, 0) is not used.
class InterpolationTable2d : public InterpolationTable {
public:
    InterpolationTable2d(int interpolation, const char* tableName, const char* fileName,
                         const double* data, int rows, int cols);
    double value(double u1, double u2) const;
};

// Reads a table's data from a file into the table's data, rows and cols.
class FileReader {
public:
    FileReader(std::string fileName, std::string tableName, std::vector<double>& data, int& rows,
               int& cols)
        : fileName(std::move(fileName)), tableName(std::move(tableName)), data(data), rows(rows),
          cols(cols) {}
    virtual ~FileReader();
    // False after logging why.
    virtual bool read() = 0;

protected:
    std::string fileName;
    std::string tableName;
    std::vector<double>& data;
    int& rows;
    int& cols;
};

class MatlabFileReader : public FileReader {
public:
    using FileReader::FileReader;
    bool read() override;
};

class TextFileReader : public FileReader {
public:
    using FileReader::FileReader;
    ~TextFileReader() override;
    bool read() override;

private:
    bool read_header();
    bool find_table();
    bool read_data();
    // The next non-empty line; false at the end of the file.
    bool next_line();

    std::string line_number() const;

    FILE* file_ = nullptr;
    std::unique_ptr<TextDataLines> lines_;
    std::string line_;
};

// Creation; the table's ID, or -1. A table of the same name, file name and
// data address is created once and its ID returned again. The time argument
// of initTimeTable is not used; startTime becomes the table's offset.
int initTimeTable(double time, double startTime, int interpolation, int extrapolation,
                  const char* tableName, const char* fileName, const double* data, int rows,
                  int cols);
int initTable1d(int interpolation, const char* tableName, const char* fileName, const double* data,
                int rows, int cols);
int initTable2d(int interpolation, const char* tableName, const char* fileName, const double* data,
                int rows, int cols);

// Values by ID; `column` is 1-based (column 1 of a time table is the time
// itself). ID -1 gives 0.0 silently, any other invalid ID 0.0 with a message
// while the outputs of an accepted point are evaluated.
double simTableTimeIpo(int tableID, int column, double time);
// The last and the first time as stored (without the offset); 0.0 without
// data or for an invalid ID (-1 included).
double simTableTimeTmax(int tableID);
double simTableTimeTmin(int tableID);
double simTableIpo1(int tableID, int column, double u);
double simTableIpo2(int tableID, double u1, double u2);

// Deletes every table and empties the registries; the keys whose creation
// failed stay failed.
void freeAllTables();

// ((x - x0) * (y1 - y0)) / (x1 - x0) + y0.
double linearInterpolate(double x, double x0, double x1, double y0, double y1);
