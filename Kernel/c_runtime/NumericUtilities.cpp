#include "Kernel/c_runtime/NumericUtilities.h"

#include <cmath>
#include <utility>

namespace {

inline double& at(double* A, int64_t nRows, int64_t r, int64_t c) {
    return A[c * nRows + r];
}

}  // namespace

std::string joinPath(const char* directory, std::string fileName) {
    std::string result(directory != nullptr ? directory : "");
    if (result != "/") {
        result += '/';
    }
    result += fileName;
    return result;
}

double findPivotElement(const double* A, int64_t firstRow, int64_t firstCol, int64_t nRows,
                        int64_t endCol, int64_t* pivotRow, int64_t* pivotCol) {
    double best = -1.0;
    *pivotRow = -1;
    *pivotCol = -1;
    for (int64_t c = firstCol; c < endCol; ++c) {
        for (int64_t r = firstRow; r < nRows; ++r) {
            const double magnitude = std::fabs(A[c * nRows + r]);
            // Zero and NaN are never chosen; among equals the first wins.
            if (magnitude > 0.0 && magnitude > best) {
                best = magnitude;
                *pivotRow = r;
                *pivotCol = c;
            }
        }
    }
    return best;
}

void swapPivotRowColumn(double* A, int64_t i, int64_t pivotRow, int64_t pivotCol, int64_t nRows,
                        int64_t nCols) {
    if (pivotCol != i) {
        for (int64_t r = 0; r < nRows; ++r) {
            std::swap(at(A, nRows, r, i), at(A, nRows, r, pivotCol));
        }
    }
    if (pivotRow != i) {
        for (int64_t c = 0; c < nCols; ++c) {
            std::swap(at(A, nRows, i, c), at(A, nRows, pivotRow, c));
        }
    }
}

int pivotFull(double* A, int64_t nRows, int64_t nCols, int64_t nTail, int64_t* rowIndex,
              int64_t* colIndex) {
    if (nRows <= 0) {
        return 0;
    }
    if (nTail < 0) {
        nTail = 0;
    } else if (nTail > nCols) {
        nTail = nCols;
    }
    bool tailOpened = false;
    for (int64_t i = 0; i < nRows; ++i) {
        int64_t pivotRow = -1;
        int64_t pivotCol = -1;
        double magnitude;
        if (!tailOpened) {
            magnitude = findPivotElement(A, i, i, nRows, nCols - nTail, &pivotRow, &pivotCol);
            if (pivotRow < 0) {
                magnitude =
                    findPivotElement(A, i, nCols - nTail, nRows, nCols, &pivotRow, &pivotCol);
                tailOpened = true;
                if (pivotRow < 0) {
                    return -1;
                }
            }
        } else {
            magnitude = findPivotElement(A, i, i, nRows, nCols, &pivotRow, &pivotCol);
            if (pivotRow < 0) {
                return -1;
            }
        }
        if (magnitude > 1.125 * std::fabs(at(A, nRows, i, i))) {
            swapPivotRowColumn(A, i, pivotRow, pivotCol, nRows, nCols);
            std::swap(rowIndex[i], rowIndex[pivotRow]);
            std::swap(colIndex[i], colIndex[pivotCol]);
        }
        const double pivot = at(A, nRows, i, i);
        if (pivot == 0.0) {
            return -1;
        }
        const double scale = -1.0 / pivot;
        for (int64_t j = i + 1; j < nRows; ++j) {
            at(A, nRows, j, i) = at(A, nRows, j, i) * scale;
        }
        for (int64_t c = i + 1; c < nCols; ++c) {
            for (int64_t j = i + 1; j < nRows; ++j) {
                at(A, nRows, j, c) = at(A, nRows, j, c) + at(A, nRows, j, i) * at(A, nRows, i, c);
            }
        }
    }
    return 0;
}
