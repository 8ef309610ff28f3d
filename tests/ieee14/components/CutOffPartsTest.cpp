// The parts of a network that draw power but that no source feeds.
#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "model/ieee14/src/components/CutOffParts.h"

using namespace ieee14::network;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A source at node 0; the demands of the other nodes; the branches.
PartGraph graph(std::vector<double> demand, std::vector<PartGraph::Branch> branches,
                std::vector<std::size_t> sources = {0}) {
    PartGraph g;
    g.demand = demand;
    g.source.assign(demand.size(), false);
    for (std::size_t s : sources) g.source[s] = true;
    g.branches = branches;
    return g;
}

TEST(CutOffParts, APartIsCutOffWhereItsTiesCarryLessThanTheShareOfItsDemand) {
    // Node 0 is the source; 1 and 2 draw 0.1 and 0.05 pu and are joined by a
    // line, 1 is tied to the source; 5 % of their demand is 0.0075 pu.
    const auto tied = [](double tie) {
        return graph({0.0, 0.1, 0.05}, {{0, 1, tie}, {1, 2, 5.0}});
    };
    const struct Case {
        const char* what;
        PartGraph g;
        std::vector<std::vector<std::size_t>> parts;
    } cases[] = {
        {"a line", tied(5.0), {}},
        {"a line opened by X = 1e6", tied(1e-6), {{1, 2}}},
        {"just below the share", tied(0.0074), {{1, 2}}},
        {"just above the share", tied(0.0076), {}},
        {"a source in the part", graph({0.0, 0.1, 0.05}, {{0, 1, 1e-6}, {1, 2, 5.0}}, {0, 2}), {}},
        {"no demand in the part", graph({1.0, 0.0, 0.0}, {{0, 1, 1e-6}, {1, 2, 5.0}}), {}},
        {"a NaN tie", tied(kNaN), {}},
        // Nodes 1 and 2 are joined by a branch that carries more than 5 % of
        // the demand of either, but nothing feeds the two together.
        {"two nodes cut off together",
         graph({0.0, 0.1, 0.05}, {{0, 1, 1e-6}, {1, 2, 0.006}}),
         {{1, 2}}},
        // Two parts, each tied to the source alone; a strong line between
        // the source and node 3 takes it out.
        {"two parts",
         graph({0.0, 0.1, 0.05, 1.0}, {{0, 1, 1e-6}, {0, 2, 1e-6}, {0, 3, 5.0}}),
         {{1}, {2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<CutOffPart> parts = cutOffParts(c.g);
        ASSERT_EQ(parts.size(), c.parts.size());
        for (std::size_t k = 0; k < parts.size(); ++k) EXPECT_EQ(parts[k].nodes, c.parts[k]);
    }
}

TEST(CutOffParts, APartComesWithItsTiesTheirAdmittanceAndItsDemand) {
    // Nodes 1 and 2 are tied by branches 0 and 2 to the two sources; branch
    // 1 joins them, branch 3 joins the sources.
    const PartGraph g = graph({0.0, 0.1, 0.05, 0.0},
                              {{0, 1, 1e-6}, {1, 2, 5.0}, {2, 3, 2e-6}, {0, 3, 5.0}}, {0, 3});
    const std::vector<CutOffPart> parts = cutOffParts(g);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].nodes, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(parts[0].ties, (std::vector<std::size_t>{0, 2}));
    EXPECT_DOUBLE_EQ(parts[0].tieAdmittance, 3e-6);
    EXPECT_DOUBLE_EQ(parts[0].demand, 0.15);
}

}  // namespace
