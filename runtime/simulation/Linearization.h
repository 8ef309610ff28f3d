// The linearisation mode (-i) and the initial-values mode: both initialise
// the model at the start, optionally apply a custom initialisation, and
// write one result to the output file (the command line's result file name)
// instead of simulating: the matrices of x' = A x + B u, y = C x + D u by
// forward differences, or the initial values of the model's variables; as
// MAT matrices or as one expression of a symbolic computation language (text
// output).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "runtime/files/MatFile.h"

struct SimulationData;
struct SimulationSettings;

// A named matrix that exists only when both dimensions are non-zero.
class NamedDoubleMatrix {
public:
    // A 1 x n vector.
    NamedDoubleMatrix(const std::string& name, int64_t n);
    // A rows x columns matrix, zero-filled. A failed allocation throws
    // TerminateSimulationException (102).
    NamedDoubleMatrix(const std::string& name, int64_t rows, int64_t columns);
    ~NamedDoubleMatrix();
    NamedDoubleMatrix(const NamedDoubleMatrix&) = delete;
    NamedDoubleMatrix& operator=(const NamedDoubleMatrix&) = delete;

    double& at(int64_t i, int64_t j) {
        return matrix->at(static_cast<int32_t>(i), static_cast<int32_t>(j));
    }
    // Element (0, i) := values[i] for every column.
    void fill(const double* values);
    // Writes the matrix (when it exists) under its name.
    void write(matfile::MatFile& file) const;
    // "{{a, b}, {c, d}}"; one "{}" per row when there is no storage.
    void write_text(std::ostream& out) const;
    // "{{"name", value}, ...}" of a vector; "{}" without storage.
    void write_named_text(std::ostream& out, const char* const* names) const;

    matfile::DoubleMatrix* matrix = nullptr;  // owned; null with a zero dimension
    int64_t rows;
    int64_t columns;
};

// Deletes the owned matrix, if any.
void deleteDoubleMatrix(NamedDoubleMatrix& m);

// The number x as an exact expression of the text form: its decimal text
// with 32 significant digits, turned into an exact number and evaluated.
std::string exactNumberText(double x);

// The linearisation, written to outputFile (with a custom initialisation but
// no file: the default custom-initialisation file, written there instead);
// h is the absolute difference step. Returns 0, 1 after
// an Exception during the differences, 12 for a step that is no positive
// finite number, 101 (after naming them) for a point or matrix elements that
// are not finite, which writes nothing, 103 when the output file cannot be
// written, or the code of the exception that ended the mode.
int linearize(SimulationData* sim, const std::string& outputFile, double h, bool textOutput,
              bool customInitialization, const std::string& customInitializationFile);

// The initial values, written to outputFile as the linearisation is:
// returns 0, the code of the exception that ended the
// initialisation (the values are written in any case), or 103.
int computeInitialValues(SimulationData* sim, const std::string& outputFile, bool textOutput,
                         bool customInitialization, const std::string& customInitializationFile,
                         SimulationSettings* settings);
