// The sparsity of the square Jacobian of a nonlinear system and a grouping of
// its columns into structurally orthogonal groups: no two columns of a group
// have an entry in the same row, so that one residual evaluation with all
// columns of a group perturbed together gives every one of their columns.
//
// A forward difference of a residual row that does not depend on a column is
// exactly (f_i - f_i) / h, whatever else is perturbed with it, and a row that
// depends on one column of a group sees only that column's perturbation: the
// grouped differences are the dense differences bit for bit, provided that
// the residual reads no variable of the system outside the pattern.
#pragma once

#include <cstddef>
#include <vector>

class JacobianColoring {
public:
    // The pattern by columns: the rows of column j are
    // rows[columnStart[j]] .. rows[columnStart[j + 1] - 1], each below n, no
    // row twice in a column; columnStart has n + 1 entries, from 0. A
    // malformed pattern ends the run (code 101).
    JacobianColoring(size_t n, const size_t* columnStart, const size_t* rows);

    size_t size() const { return n_; }
    size_t nonzeros() const { return rows_.size(); }
    size_t group_count() const { return groupStart_.size() - 1; }

    // The columns of group g, ascending.
    const size_t* group_begin(size_t g) const { return groupColumns_.data() + groupStart_[g]; }
    const size_t* group_end(size_t g) const { return groupColumns_.data() + groupStart_[g + 1]; }
    // The rows of column j, ascending.
    const size_t* rows_begin(size_t j) const { return rows_.data() + columnStart_[j]; }
    const size_t* rows_end(size_t j) const { return rows_.data() + columnStart_[j + 1]; }
    // The group of column j.
    size_t group_of(size_t j) const { return groupOf_[j]; }

private:
    size_t n_;
    std::vector<size_t> columnStart_;
    std::vector<size_t> rows_;
    std::vector<size_t> groupStart_;
    std::vector<size_t> groupColumns_;
    std::vector<size_t> groupOf_;
};

// Forward differences by the groups of a colouring, or column by column
// without one (n columns): for each group, perturb(j) for each of its
// columns, then one evaluate(). Where that fails, restore(j) for each column
// and false; otherwise quotient(j) and then restore(j) for each column, in
// ascending order. True when every group's evaluation succeeded. The caller
// gives the step (perturb) and the quotient; restore puts a column's value
// back as it was before its perturbation.
template <typename Perturb, typename Evaluate, typename Quotient, typename Restore>
bool groupedDifferences(const JacobianColoring* coloring, std::size_t n, Perturb&& perturb,
                        Evaluate&& evaluate, Quotient&& quotient, Restore&& restore) {
    const std::size_t groups = coloring != nullptr ? coloring->group_count() : n;
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t single[] = {g};
        const std::size_t* begin = coloring != nullptr ? coloring->group_begin(g) : single;
        const std::size_t* end = coloring != nullptr ? coloring->group_end(g) : single + 1;
        for (const std::size_t* j = begin; j != end; ++j) perturb(*j);
        if (!evaluate()) {
            for (const std::size_t* j = begin; j != end; ++j) restore(*j);
            return false;
        }
        for (const std::size_t* j = begin; j != end; ++j) {
            quotient(*j);
            restore(*j);
        }
    }
    return true;
}

// Calls row(i) for every row i of column j in the colouring's pattern, or for
// every row below n without a colouring.
template <typename Row>
void forEachRowOf(const JacobianColoring* coloring, std::size_t n, std::size_t j, Row&& row) {
    if (coloring == nullptr) {
        for (std::size_t i = 0; i < n; ++i) row(i);
        return;
    }
    for (const std::size_t* r = coloring->rows_begin(j); r != coloring->rows_end(j); ++r) row(*r);
}
