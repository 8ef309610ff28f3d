// Tolerance and bitwise comparison of doubles, path joining, and Gaussian
// elimination with full pivoting that prefers the leading columns.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// Relative comparison: equal, or |a - b| < 4 * eps * max(|a|, |b|) + 2^-1019
// (two numbers this close to zero compare equal even with eps = 0). A NaN
// operand compares unequal to everything. Inline: the model's time and
// relation checks call it several times per network residual.
inline bool almostEqual(double a, double b, double eps) {
    if (a == b) return true;
    const double scale = std::fmax(std::fabs(a), std::fabs(b));
    return std::fabs(a - b) < 4.0 * eps * scale + 0x1p-1019;
}

// Whether the n values at a and b are the same bit for bit (a NaN equals
// itself, 0 differs from -0).
inline bool sameBits(const double* a, const double* b, size_t n) {
    return n == 0 || std::memcmp(a, b, n * sizeof(double)) == 0;
}

// directory + "/" + fileName; no separator is added after the directory "/".
std::string joinPath(const char* directory, std::string fileName);

// Gaussian elimination with full pivoting on the column-major nRows x nCols
// matrix A, preferring all but the last nTail columns. Row and column
// exchanges are recorded in rowIndex and colIndex. Returns 0, or -1 when the
// matrix does not have full row rank.
int pivotFull(double* A, int64_t nRows, int64_t nCols, int64_t nTail, int64_t* rowIndex,
              int64_t* colIndex);

// The element of largest magnitude in rows firstRow..nRows-1 of columns
// firstCol..endCol-1 (first one wins among equals); -1 with both positions -1
// when there is none.
double findPivotElement(const double* A, int64_t firstRow, int64_t firstCol, int64_t nRows,
                        int64_t endCol, int64_t* pivotRow, int64_t* pivotCol);

// Exchanges columns i and pivotCol, then rows i and pivotRow.
void swapPivotRowColumn(double* A, int64_t i, int64_t pivotRow, int64_t pivotCol, int64_t nRows,
                        int64_t nCols);
