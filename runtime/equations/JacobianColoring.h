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
