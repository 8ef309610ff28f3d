/*
 * Validates a sparsity pattern given by columns and groups the columns so that no two in a group
 * share a row. The constructor copies and sorts the pattern, derives from it which columns
 * conflict, and colours that conflict graph greedily in three orders. The colouring with the
 * fewest colours becomes the groups, stored as one column list with a start offset per group.
 * Validation has to come first, because the later steps use the row numbers and offsets as indices
 * without checking them.
 */
#include "runtime/equations/JacobianColoring.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/SimulationExceptions.h"

namespace {

// Columns that share a row with column j, for every j (each list ascending,
// without j itself).
std::vector<std::vector<size_t>> columnNeighbours(size_t n, const std::vector<size_t>& start,
                                                  const std::vector<size_t>& rows) {
    // The pattern transposed: two columns conflict exactly when they appear together in one of
    // these lists.
    std::vector<std::vector<size_t>> columnsOfRow(n);
    for (size_t j = 0; j < n; ++j) {
        for (size_t k = start[j]; k < start[j + 1]; ++k) columnsOfRow[rows[k]].push_back(j);
    }
    std::vector<std::vector<size_t>> neighbours(n);
    // seen[other] == j means that other is already listed for column j. Stamping with j spares
    // clearing the array per column, and the initial n matches no column.
    std::vector<size_t> seen(n, n);
    for (size_t j = 0; j < n; ++j) {
        seen[j] = j;
        for (size_t k = start[j]; k < start[j + 1]; ++k) {
            for (size_t other : columnsOfRow[rows[k]]) {
                if (seen[other] == j) continue;
                seen[other] = j;
                neighbours[j].push_back(other);
            }
        }
        std::sort(neighbours[j].begin(), neighbours[j].end());
    }
    return neighbours;
}

// Greedy colouring in the given order: every column takes the smallest colour
// that none of its neighbours has. Returns the number of colours.
size_t greedyColours(const std::vector<std::vector<size_t>>& neighbours,
                     const std::vector<size_t>& order, std::vector<size_t>& colour) {
    const size_t n = neighbours.size();
    const size_t none = n;
    colour.assign(n, none);
    // A stamp array again: colour c is taken for column j while forbiddenFor[c] == j. A column has
    // at most n - 1 neighbours, so a free colour below n exists and the search below ends inside
    // the array.
    std::vector<size_t> forbiddenFor(n + 1, none);
    size_t count = 0;
    for (size_t j : order) {
        for (size_t other : neighbours[j]) {
            if (colour[other] != none) forbiddenFor[colour[other]] = j;
        }
        // With neighbours coloured 0 and 2, the search stops at 1.
        size_t c = 0;
        while (forbiddenFor[c] == j) ++c;
        colour[j] = c;
        count = std::max(count, c + 1);
    }
    return count;
}

// Columns by descending number of neighbours (ties by index).
std::vector<size_t> largestFirst(const std::vector<std::vector<size_t>>& neighbours) {
    std::vector<size_t> order(neighbours.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return neighbours[a].size() > neighbours[b].size();
    });
    return order;
}

// The reverse of repeatedly taking away a column with the fewest neighbours
// left.
std::vector<size_t> smallestLast(const std::vector<std::vector<size_t>>& neighbours) {
    const size_t n = neighbours.size();
    std::vector<size_t> degree(n);
    for (size_t j = 0; j < n; ++j) degree[j] = neighbours[j].size();
    std::vector<bool> removed(n, false);
    std::vector<size_t> order(n);
    // The order is filled from its end, so the column removed first is coloured last. Each round
    // scans all columns, which makes the work grow at least with n squared.
    for (size_t k = n; k > 0; --k) {
        size_t best = n;
        for (size_t j = 0; j < n; ++j) {
            // The strict comparison gives ties to the lowest index; best == n means that no
            // candidate has been found yet.
            if (!removed[j] && (best == n || degree[j] < degree[best])) best = j;
        }
        removed[best] = true;
        order[k - 1] = best;
        for (size_t other : neighbours[best]) {
            if (!removed[other]) --degree[other];
        }
    }
    return order;
}

[[noreturn]] void refusePattern(const char* reason) {
    throw TerminateSimulationException(
        std::string("Malformed Jacobian sparsity pattern of a nonlinear system: ") + reason,
        EXIT_INTERNAL_ERROR);
}

}  // namespace

JacobianColoring::JacobianColoring(size_t n, const size_t* columnStart, const size_t* rows)
    : n_(n), columnStart_(columnStart, columnStart + n + 1) {
    if (columnStart_[0] != 0) refusePattern("the first column does not start at 0.");
    // Offsets must not decrease, since columnStart_[n] is then the largest one and serves as the
    // length of rows, and each pair of offsets bounds a valid range for the sort.
    for (size_t j = 0; j < n; ++j) {
        if (columnStart_[j + 1] < columnStart_[j]) refusePattern("column starts decrease.");
    }
    rows_.assign(rows, rows + columnStart_[n]);
    for (size_t j = 0; j < n; ++j) {
        // Sorting puts equal rows side by side, so that comparing with the previous entry finds
        // every duplicate.
        std::sort(rows_.begin() + columnStart_[j], rows_.begin() + columnStart_[j + 1]);
        for (size_t k = columnStart_[j]; k < columnStart_[j + 1]; ++k) {
            if (rows_[k] >= n) refusePattern("a row is out of range.");
            if (k > columnStart_[j] && rows_[k] == rows_[k - 1])
                refusePattern("a row occurs twice in a column.");
        }
    }

    // The fewest colours of a few greedy orders; the natural order first, so
    // that a tie keeps it.
    const std::vector<std::vector<size_t>> neighbours = columnNeighbours(n, columnStart_, rows_);
    std::vector<size_t> natural(n);
    std::iota(natural.begin(), natural.end(), size_t(0));
    std::vector<size_t> best;
    // For a tridiagonal pattern with n = 4 the natural order gives colours 0, 1, 2, 0: three
    // groups, with columns 0 and 3 together.
    size_t bestCount = greedyColours(neighbours, natural, best);
    for (const std::vector<size_t>& order : {largestFirst(neighbours), smallestLast(neighbours)}) {
        std::vector<size_t> colour;
        const size_t count = greedyColours(neighbours, order, colour);
        if (count < bestCount) {
            bestCount = count;
            best.swap(colour);
        }
    }

    groupOf_ = best;
    // A counting sort by group: groupOf_ {0, 1, 0} gives counts {0, 2, 1}, starts {0, 2, 3} and
    // columns {0, 2, 1}. Taking the columns by ascending j keeps each group ascending. For n = 0 a
    // single start remains and there are no groups.
    groupStart_.assign(bestCount + 1, 0);
    for (size_t j = 0; j < n; ++j) ++groupStart_[groupOf_[j] + 1];
    for (size_t g = 0; g < bestCount; ++g) groupStart_[g + 1] += groupStart_[g];
    groupColumns_.assign(n, 0);
    std::vector<size_t> next(groupStart_.begin(), groupStart_.end() - 1);
    for (size_t j = 0; j < n; ++j) groupColumns_[next[groupOf_[j]]++] = j;
}
