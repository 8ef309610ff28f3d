// The parts of a network that draw power but that no source feeds.
//
// The model cannot switch a line: a line is opened by a large series
// impedance (X = 1e6 per unit), which still ties its buses by an admittance
// of about 1e-6. A part of the network without a generator whose ties to the
// rest are that weak keeps only a trace of voltage: its loads' low-voltage
// characteristics fall to 0 with the voltage, so that it settles where the
// little current that its ties carry meets them, a small fraction of a
// percent of its nominal voltage. There its equations (its loads' power
// balances, whose terms are all as small) hold within the solves' tolerance
// for any voltage between 0 and that trace, and at 0 itself, where the
// loads' currents are left free: the solves return rounding dust that
// differs from one tolerance and method to the next, and fail where it
// turns subnormal.
//
// Such a part counts as cut off from every source, and is refused, when the
// current that all its ties together carry with 1 pu across them, the sum of
// their series admittances 1 / |R + jX|, is less than kCutOffShare of the
// current that its loads draw at their nominal voltage (the magnitude of
// their demand there, per unit). That share alone sets where the part
// settles: bus 11 cut off with its load at 1 to 30 times its own, the ties'
// reactances moved with it, settled at 0.20 % of its nominal voltage with a
// share of 2 %, 0.34 % with 3 %, 0.49 % with 4 %, 0.74 % with 5.5 % and
// 1.0 % with 7 % (DASSL at 1e-6 and 1e-10 alike). With 1 % each of those
// runs, with 2 % one in four, ended on rounding dust instead, as did bus 11
// with its own load at 0.5 % (ties at X = 1e4), buses 10 and 11 at 0.014 %
// (X = 1e5) and bus 12 at 0.032 % (X = 1e5); with 3 % and more none did.
// Some parts below the share still held their root (bus 11 at 0.57 %, X =
// 9e3); they are refused with the rest, at well under 1 % of their voltage.
//
// The test is on the values alone, before any solve, so that it is the same
// at every tolerance and with every method. Header only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

namespace ieee14::network {

// The share of a part's demand below which the admittance of its ties
// leaves it cut off.
inline constexpr double kCutOffShare = 0.05;

// A network as the test sees it: its nodes (the buses), whether a source
// feeds each and the demand of its loads at their nominal voltage (per unit,
// 0 for none), and its branches with their series admittances (per unit).
struct PartGraph {
    struct Branch {
        std::size_t a, b;
        double admittance;
    };
    std::vector<bool> source;
    std::vector<double> demand;
    std::vector<Branch> branches;
};

// A part cut off from every source: its nodes and its ties (the branches with
// one end in it), each in ascending order, the sum of the ties' admittances
// and the part's demand.
struct CutOffPart {
    std::vector<std::size_t> nodes;
    std::vector<std::size_t> ties;
    double tieAdmittance = 0.0;
    double demand = 0.0;
};

namespace detail {

// The representative of a node in a union-find forest.
inline std::size_t root(std::vector<std::size_t>& parent, std::size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
}

// The sum of the admittances of the branches with exactly one end among the
// nodes marked, and of the demand of those nodes (a NaN demand counts 0).
inline void cutOf(const PartGraph& g, const std::vector<bool>& in, double& ties, double& demand) {
    ties = 0.0;
    demand = 0.0;
    for (const PartGraph::Branch& b : g.branches)
        if (in[b.a] != in[b.b]) ties += b.admittance;
    for (std::size_t k = 0; k < in.size(); ++k)
        if (in[k] && g.demand[k] > 0.0) demand += g.demand[k];
}

}  // namespace detail

// The most pieces without a source whose unions cutOffParts tests (the
// model's networks hold at most nine buses without a generator).
inline constexpr std::size_t kMaxPieces = 16;

// The parts of the graph cut off from every source, in the order of their
// first nodes. A part is cut off when it holds no source, draws power, and
// its ties' admittance is less than `share` of its demand; the parts
// returned are the connected pieces of the union of all such sets of nodes.
//
// No branch of admittance `share` times the whole graph's demand or more is a
// tie of such a set, so each one is a union of the pieces that the other
// branches join; every union of the pieces without a source is tested, or,
// beyond kMaxPieces of them, each piece alone. A NaN admittance joins its
// ends and fails every test it enters.
inline std::vector<CutOffPart> cutOffParts(const PartGraph& g, double share = kCutOffShare) {
    const std::size_t n = g.source.size();
    double total = 0.0;
    for (double d : g.demand)
        if (d > 0.0) total += d;
    const double joining = share * total;

    std::vector<std::size_t> parent(n);
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    for (const PartGraph::Branch& b : g.branches)
        if (!(b.admittance < joining))
            parent[detail::root(parent, b.a)] = detail::root(parent, b.b);
    std::vector<bool> fed(n, false);
    for (std::size_t k = 0; k < n; ++k)
        if (g.source[k]) fed[detail::root(parent, k)] = true;
    std::vector<std::size_t> pieces;
    for (std::size_t k = 0; k < n; ++k)
        if (detail::root(parent, k) == k && !fed[k]) pieces.push_back(k);

    std::vector<bool> cutOff(n, false), in(n, false);
    const auto test = [&](std::uint64_t mask) {
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t r = detail::root(parent, k);
            bool member = false;
            for (std::size_t p = 0; p < pieces.size(); ++p)
                member = member || ((mask >> p) & 1u && pieces[p] == r);
            in[k] = member;
        }
        double ties = 0.0, demand = 0.0;
        detail::cutOf(g, in, ties, demand);
        if (demand > 0.0 && ties < share * demand)
            for (std::size_t k = 0; k < n; ++k) cutOff[k] = cutOff[k] || in[k];
    };
    if (pieces.size() <= kMaxPieces) {
        for (std::uint64_t mask = 1; mask < (std::uint64_t{1} << pieces.size()); ++mask) test(mask);
    } else {
        for (std::size_t p = 0; p < pieces.size(); ++p) test(std::uint64_t{1} << p);
    }

    // The connected pieces of what is cut off, over every branch.
    std::vector<std::size_t> group(n);
    std::iota(group.begin(), group.end(), std::size_t{0});
    for (const PartGraph::Branch& b : g.branches)
        if (cutOff[b.a] && cutOff[b.b]) group[detail::root(group, b.a)] = detail::root(group, b.b);
    std::vector<CutOffPart> parts;
    std::vector<bool> done(n, false);
    for (std::size_t k = 0; k < n; ++k) {
        if (!cutOff[k] || done[detail::root(group, k)]) continue;
        const std::size_t r = detail::root(group, k);
        done[r] = true;
        CutOffPart part;
        for (std::size_t m = 0; m < n; ++m) {
            in[m] = cutOff[m] && detail::root(group, m) == r;
            if (in[m]) part.nodes.push_back(m);
        }
        for (std::size_t b = 0; b < g.branches.size(); ++b)
            if (in[g.branches[b].a] != in[g.branches[b].b]) part.ties.push_back(b);
        detail::cutOf(g, in, part.tieAdmittance, part.demand);
        parts.push_back(part);
    }
    return parts;
}

}  // namespace ieee14::network
