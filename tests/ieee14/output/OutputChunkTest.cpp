// The first output chunk as a whole: every output against the model's
// equation written out by names, the bus-angle common subexpressions it
// leaves for the next chunk, the range it writes, failures through the entry
// point, and the memory pools.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/ieee14/output/OutputFixture.h"
#include "tests/ieee14/output/OutputInstances.h"
#include "tests/ieee14/support/ModelNames.h"

namespace {

using namespace ieee14;
using namespace output_instances;

// Whether a block (the variant's number) is one of the chunk's.
bool inChunk(int block) {
    return block >= odeBlockNumber(267) && block <= odeBlockNumber(365);
}

// The buses whose angles the chunk computes, in its order, with the slots
// that hold their angles for later blocks (-1: none).
struct Bus {
    std::string name;
    int slot;
};
std::vector<Bus> angleBusesOf(const ModelNames& names) {
    std::vector<Bus> out;
    for (const auto& r : tables::output_bus_angles) {
        if (inChunk(r.angleBlock)) out.push_back({names.prefixOf(r.angle, ".angle"), r.slot});
    }
    return out;
}

class OutputChunk : public OutputFixture {
protected:
    void SetUp() override {
        OutputFixture::SetUp();
        names = std::make_unique<ModelNames>(*sim);
        buses = angleBusesOf(*names);
        lines = linesOf(*names, inChunk);
        loads = loadsOf(*names, inChunk);
        generators = generatorsOf(*names, inChunk);
        for (const Transfer& t : transfersOf(*names, inChunk)) transfers.push_back(t.path);
    }

    std::unique_ptr<ModelNames> names;
    std::vector<Bus> buses;
    std::vector<Line> lines;
    std::vector<Load> loads;
    std::vector<Generator> generators;
    std::vector<std::string> transfers;

    // Every value the chunk reads from the network and the states set to a
    // value of its own, the voltages in all four quadrants.
    void distinctInputs() {
        double next = 0.1;
        auto own = [&] { return next += 0.0173; };
        int k = 0;
        for (const Bus& b : buses) {
            const std::string n = b.name;
            A(n + ".p.vr") = (k % 3 == 0 ? -1.0 : 1.0) * (0.8 + own());
            A(n + ".p.vi") = (k % 2 == 0 ? -1.0 : 1.0) * own();
            ++k;
        }
        for (const Line& l : lines) {
            const std::string n = l.name;
            for (const char* pin : {".p.ir", ".p.ii", ".n.ir", ".n.ii"}) A(n + pin) = own() - 0.9;
            P(n + ".S_b") = 1.0e8 * own();
        }
        for (const Load& l : loads) {
            A(std::string(l.name) + ".p.ir") = own();
            A(std::string(l.name) + ".p.ii") = -own();
        }
        for (const Generator& g : generators) {
            A(g.name + ".p.ir") = -own();
            A(g.name + ".p.ii") = own() - 0.5;
        }
        for (const std::string& tf : transfers) {
            const std::string n = tf;
            P(n + ".a[1]") = own();
            P(n + ".a[2]") = 1.0 + own();
            S(n + ".x_scaled[1]") = own() - 0.7;
        }
    }
};

TEST_F(OutputChunk, ARunReturnsTrueKeepsThePoolsAndAllocatesNothing) {
    initialising();
    expectCleanRuns(run);
    sim->evaluatingOutputs = 1;  // the limiter assertions check at accepted steps
    expectCleanRuns(run);
    sim->evaluatingOutputs = 0;
}

TEST_F(OutputChunk, EveryOutputFollowsItsEquationByName) {
    distinctInputs();
    // Prefilled, so an output that is not written shows; line6_12's other
    // three flows belong to the next chunk.
    const double mark = -99.0;
    for (const Bus& b : buses) {
        A(std::string(b.name) + ".angle") = mark;
        A(std::string(b.name) + ".angleDisplay") = mark;
    }
    for (const Line& l : lines)
        for (const char* f : {".P12", ".P21", ".Q12", ".Q21"}) A(l.name + std::string(f)) = mark;
    for (const auto& r : tables::output_angle_slots) cse(r.slot) = mark;
    initialising();  // the transfer functions' conditions follow their coefficients
    ASSERT_TRUE(run());

    auto angleOf = [&](const std::string& bus) {
        return std::atan2(A(bus + ".p.vi"), A(bus + ".p.vr"));
    };
    for (const Bus& b : buses) {
        SCOPED_TRACE(b.name);
        const std::string n = b.name;
        EXPECT_EQ(A(n + ".angle"), angleOf(n));
        EXPECT_EQ(A(n + ".angleDisplay"), 57.29577951308232 * angleOf(n));
        EXPECT_EQ(b.slot, slotOf(*names, n));
        if (b.slot >= 0) {
            EXPECT_EQ(cse(b.slot), angleOf(n));
        }
    }
    // No slot holds the angle of a bus without one.
    for (const Bus& b : buses) {
        if (b.slot >= 0) continue;
        EXPECT_EQ(slotOf(*names, b.name), -1) << b.name;
        for (const auto& r : tables::output_angle_slots)
            EXPECT_NE(cse(r.slot), angleOf(b.name)) << r.slot;
    }

    for (const Line& l : lines) {
        SCOPED_TRACE(l.name);
        const std::string n = l.name, a = l.p, b = l.n;
        const double Sb = P(n + ".S_b");
        EXPECT_EQ(A(n + ".P12"),
                  (A(a + ".p.vr") * A(n + ".p.ir") + A(a + ".p.vi") * A(n + ".p.ii")) * Sb);
        if (!l.q21) {
            for (const char* f : {".P21", ".Q12", ".Q21"}) EXPECT_EQ(A(n + f), mark) << f;
            continue;
        }
        EXPECT_EQ(A(n + ".P21"),
                  (A(b + ".p.vr") * (-1.0) * A(n + ".n.ir") - A(b + ".p.vi") * A(n + ".n.ii")) *
                      Sb);
        EXPECT_EQ(A(n + ".Q12"),
                  (A(a + ".p.vi") * A(n + ".p.ir") - A(a + ".p.vr") * A(n + ".p.ii")) * Sb);
        EXPECT_EQ(A(n + ".Q21"),
                  (A(b + ".p.vr") * A(n + ".n.ii") - A(b + ".p.vi") * A(n + ".n.ir")) * Sb);
    }
    for (const Load& l : loads) {
        SCOPED_TRACE(l.name);
        const std::string n = l.name, b = l.bus;
        EXPECT_EQ(A(n + ".P"), A(n + ".p.ir") * A(b + ".p.vr") + A(n + ".p.ii") * A(b + ".p.vi"));
        EXPECT_EQ(A(n + ".Q"), A(n + ".p.ir") * A(b + ".p.vi") - A(n + ".p.ii") * A(b + ".p.vr"));
        EXPECT_EQ(A(n + ".angle"), A(b + ".angle"));
    }
    ASSERT_FALSE(generators.empty());
    for (const Generator& g : generators) {
        SCOPED_TRACE(g.name);
        const std::string m = g.name + ".machine.", b = g.bus;
        const double ir = A(g.name + ".p.ir"), ii = A(g.name + ".p.ii");
        EXPECT_EQ(A(m + "Q"), ii * A(b + ".p.vr") - ir * A(b + ".p.vi"));
        EXPECT_EQ(A(m + "anglev"), A(b + ".angle"));
        EXPECT_EQ(A(m + "I"), std::sqrt(ii * ii + ir * ir));
        EXPECT_EQ(A(m + "anglei"), std::atan2(ii, ir));
    }
    for (const std::string& tf : transfers) {
        SCOPED_TRACE(tf);
        const std::string n = tf;
        EXPECT_EQ(A(n + ".x[1]"), S(n + ".x_scaled[1]") / P(n + ".a[2]"));
    }
}

// A failure in a block and one in a common subexpression, through the entry
// point: the block's stamp (the same number in both programs), or none, and
// the entry point's name; the pools as before.
TEST_F(OutputChunk, FailuresLeaveTheEntryPointStampedWithItsName) {
    struct Case {
        const char* name;
        const char* parameter;
        double value;
        size_t block;
    };
    const Case cases[] = {{"Xd = Xl", "gen2_1_25dc.machine.Xl", 1.8, 267},
                          {"no machine base", "gen2_1_25dc.machine.M_b", 0.0, NO_LOCATION},
                          {"gen3 without voltage", "gen3_1_25e5.machine.v_0", 0.0, 269}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        P("gen2_1_25dc.machine.Xd") = 1.8;
        P(c.parameter) = c.value;
        sim->time = 2.5;
        const MemoryState pools = getMemoryState();
        const auto failure = failureOf([] { functionDAE_output(); });
        ASSERT_NE(failure, nullptr);
        EXPECT_STREQ(failure->failingFunction, "functionDAE_output");
        EXPECT_EQ(failure->block, c.block);
        if (c.block != NO_LOCATION) {
            EXPECT_EQ(failure->partition, -2);
            EXPECT_EQ(failure->timeKind, 2);
            EXPECT_EQ(failure->time, 2.5);
            EXPECT_EQ(failure->message().rfind("[ode:" + std::to_string(c.block) + "] ", 0), 0u)
                << failure->message();
        } else {
            EXPECT_EQ(failure->timeKind, 0);
        }
        EXPECT_TRUE(samePools(pools));
        restoreParameters();
    }
}

}  // namespace
