// The Jacobian pattern of a network's residual function, derived at compile
// time from its program and what each equation reads (NetworkReads.h): a torn
// variable depends on the iteration variables its equation reads, directly or
// through earlier torn variables; a residual on those of everything it reads.
// The network system hands the pattern to its solvers, which then form the
// difference Jacobian by coloured groups of columns (the same values as the
// dense differences, since no residual reads an iteration variable outside
// its pattern). The analysis also finds what would break that: an equation
// reading a torn variable before the step that computes it, and a torn
// variable no later equation reads (whose dependence no residual would cover).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/ieee14/src/components/NetworkProgram.h"
#include "model/ieee14/src/components/NetworkReads.h"
#include "runtime/equations/NonlinearSystem.h"

namespace ieee14::network {

// A set of iteration variables (columns).
template <std::size_t N>
struct ColumnSet {
    std::uint64_t words[(N + 63) / 64] = {};

    constexpr void insert(std::size_t k) { words[k / 64] |= std::uint64_t(1) << (k % 64); }
    constexpr bool contains(std::size_t k) const { return (words[k / 64] >> (k % 64) & 1u) != 0; }
    constexpr void add(const ColumnSet& other) {
        for (std::size_t w = 0; w < sizeof(words) / sizeof(words[0]); ++w)
            words[w] |= other.words[w];
    }
};

template <std::size_t Torn, std::size_t Iterations>
struct NetworkDependence {
    std::array<ColumnSet<Iterations>, Torn> torn{};
    std::array<ColumnSet<Iterations>, Iterations> residuals{};
    // The first equation (torn position, or Torn + residual index) that reads
    // a torn variable of its own or a later step; -1 for none.
    int staleRead = -1;
    // The first torn position whose variable no later equation reads; -1 for
    // none.
    int unread = -1;
};

namespace detail {

template <std::size_t Iterations>
struct Analysis {
    std::array<ColumnSet<Iterations>, kVariableKeyCount> dependence{};
    std::array<int, kVariableKeyCount> computedBy{};  // torn position + 1, 0 for none
    std::array<bool, kVariableKeyCount> read{};
};

template <std::size_t Iterations>
struct Collect {
    Analysis<Iterations>& analysis;
    ColumnSet<Iterations>& into;
    int equation;
    bool& stale;

    constexpr void operator()(int key) {
        if (key < 0) return;
        into.add(analysis.dependence[static_cast<std::size_t>(key)]);
        analysis.read[static_cast<std::size_t>(key)] = true;
        if (analysis.computedBy[static_cast<std::size_t>(key)] > equation) stale = true;
    }
};

}  // namespace detail

// The dependence of the program's equations over the table set Net.
// continuousKey(position) is the key of the variable of a continuous position
// (torn positions first, then the iteration variables); ownReads(step, emit)
// gives the reads of the network's own operations (false for none).
template <class Net, std::size_t Torn, std::size_t Iterations, class Key, class OwnReads>
constexpr NetworkDependence<Torn, Iterations> networkDependence(
    const Program<Torn, Iterations>& program, Key continuousKey, OwnReads ownReads) {
    NetworkDependence<Torn, Iterations> d{};
    detail::Analysis<Iterations> a{};
    for (std::size_t k = 0; k < Iterations; ++k)
        a.dependence[static_cast<std::size_t>(continuousKey(Torn + k))].insert(k);
    for (std::size_t i = 0; i < Torn; ++i)
        a.computedBy[static_cast<std::size_t>(continuousKey(i))] = static_cast<int>(i) + 1;
    for (std::size_t i = 0; i < Torn; ++i) {
        bool stale = false;
        detail::Collect<Iterations> collect{a, d.torn[i], static_cast<int>(i), stale};
        if (!NetworkReads<Net>::tornStep(program.torn[i], collect))
            ownReads(program.torn[i], collect);
        if (stale && d.staleRead < 0) d.staleRead = static_cast<int>(i);
        a.dependence[static_cast<std::size_t>(continuousKey(i))] = d.torn[i];
    }
    for (std::size_t k = 0; k < Iterations; ++k) {
        bool stale = false;
        detail::Collect<Iterations> collect{a, d.residuals[k], static_cast<int>(Torn + k), stale};
        if (!NetworkReads<Net>::residual(program.residuals[k], collect))
            ownReads(program.residuals[k], collect);
        if (stale && d.staleRead < 0) d.staleRead = static_cast<int>(Torn + k);
    }
    for (std::size_t i = 0; i < Torn && d.unread < 0; ++i) {
        if (!a.read[static_cast<std::size_t>(continuousKey(i))]) d.unread = static_cast<int>(i);
    }
    return d;
}

// The pattern by columns (JacobianColoring's form): the residuals that
// depend on each iteration variable, ascending.
template <std::size_t Torn, std::size_t Iterations>
struct NetworkPattern {
    std::vector<std::size_t> columnStart;
    std::vector<std::size_t> rows;

    explicit NetworkPattern(const NetworkDependence<Torn, Iterations>& d) : columnStart(1, 0) {
        for (std::size_t j = 0; j < Iterations; ++j) {
            for (std::size_t k = 0; k < Iterations; ++k) {
                if (d.residuals[k].contains(j)) rows.push_back(k);
            }
            columnStart.push_back(rows.size());
        }
    }
};

// Hands the pattern of d to the system's solvers.
template <std::size_t Torn, std::size_t Iterations>
void useNetworkSparsity(NonlinearSystem& system, const NetworkDependence<Torn, Iterations>& d) {
    const NetworkPattern<Torn, Iterations> pattern(d);
    system.set_jacobian_sparsity(pattern.columnStart.data(), pattern.rows.data());
}

}  // namespace ieee14::network
