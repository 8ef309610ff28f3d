// The first output chunk as a whole: every output against the model's
// equation written out by names, the bus-angle common subexpressions it
// leaves for the next chunk, the range it writes, failures through the entry
// point, and the memory pools.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/ieee14/output/OutputFixture.h"

namespace {

using namespace ieee14;

struct Bus {
    const char* name;
    int slot;  // -1: bus 7, no common subexpression
};
// The buses in the chunk's order with their angle slots.
const Bus kBuses[] = {{"BUS2_24c6", 146},  {"BUS3_24d4", 147},  {"BUS4_24e2", 148},
                      {"BUS5_24f0", 149},  {"BUS6_24fe", 150},  {"BUS1_24aa", 151},
                      {"BUS7_2512", -1},   {"BUS8_2520", 152},  {"BUS9_252e", 153},
                      {"BUS10_253c", 154}, {"BUS11_254a", 155}, {"BUS12_2557", 156},
                      {"BUS13_2564", 157}, {"BUS14_2571", 158}};

struct Line {
    const char* name;
    const char* from;
    const char* to;
    bool allFour;  // false: only P12 is in this chunk
};
const Line kLines[] = {{"line12_13_12684", "BUS12_2557", "BUS13_2564", true},
                       {"line9_14_12670", "BUS9_252e", "BUS14_2571", true},
                       {"line2_3_1260c", "BUS2_24c6", "BUS3_24d4", true},
                       {"line1_5_12602", "BUS1_24aa", "BUS5_24f0", true},
                       {"line10_11_1267a", "BUS10_253c", "BUS11_254a", true},
                       {"line4_5_12634", "BUS4_24e2", "BUS5_24f0", true},
                       {"line6_12_12648", "BUS6_24fe", "BUS12_2557", false}};

struct Load {
    const char* name;
    const char* bus;
};
const Load kLoads[] = {{"CL4_1_258a", "BUS4_24e2"},   {"CL14_1_25c2", "BUS14_2571"},
                       {"CL9_1_259f", "BUS9_252e"},   {"CL2_1_257c", "BUS2_24c6"},
                       {"CL12_1_25b4", "BUS12_2557"}, {"CL11_1_25ad", "BUS11_254a"},
                       {"CL6_1_2598", "BUS6_24fe"}};

const char* const kTransferFunctions[] = {
    "gen2_1_25dc.pss.derivativeLag1.TF", "gen2_1_25dc.pss.derivativeLag.TF",
    "gen2_1_25dc.pss.Leadlag1.TF",       "gen2_1_25dc.pss.Leadlag2.TF",
    "gen2_1_25dc.pss.Leadlag3.TF",       "gen2_1_25dc.pss.derivativeLag2.TF",
    "gen2_1_25dc.pss.derivativeLag3.TF", "gen2_1_25dc.governor.imLeadLag.TF"};

class OutputChunk : public OutputFixture {
protected:
    // Every value the chunk reads from the network and the states set to a
    // value of its own, the voltages in all four quadrants.
    void distinctInputs() {
        double next = 0.1;
        auto own = [&] { return next += 0.0173; };
        int k = 0;
        for (const Bus& b : kBuses) {
            const std::string n = b.name;
            A(n + ".p.vr") = (k % 3 == 0 ? -1.0 : 1.0) * (0.8 + own());
            A(n + ".p.vi") = (k % 2 == 0 ? -1.0 : 1.0) * own();
            ++k;
        }
        for (const Line& l : kLines) {
            const std::string n = l.name;
            for (const char* pin : {".p.ir", ".p.ii", ".n.ir", ".n.ii"}) A(n + pin) = own() - 0.9;
            P(n + ".S_b") = 1.0e8 * own();
        }
        for (const Load& l : kLoads) {
            A(std::string(l.name) + ".p.ir") = own();
            A(std::string(l.name) + ".p.ii") = -own();
        }
        A("gen2_1_25dc.p.ir") = -own();
        A("gen2_1_25dc.p.ii") = own() - 0.5;
        for (const char* tf : kTransferFunctions) {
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
    for (const Bus& b : kBuses) {
        A(std::string(b.name) + ".angle") = mark;
        A(std::string(b.name) + ".angleDisplay") = mark;
    }
    for (const Line& l : kLines)
        for (const char* f : {".P12", ".P21", ".Q12", ".Q21"}) A(l.name + std::string(f)) = mark;
    for (int slot = 146; slot <= 158; ++slot) cse(slot) = mark;
    initialising();  // the transfer functions' conditions follow their coefficients
    ASSERT_TRUE(run());

    auto angleOf = [&](const std::string& bus) {
        return std::atan2(A(bus + ".p.vi"), A(bus + ".p.vr"));
    };
    for (const Bus& b : kBuses) {
        SCOPED_TRACE(b.name);
        const std::string n = b.name;
        EXPECT_EQ(A(n + ".angle"), angleOf(n));
        EXPECT_EQ(A(n + ".angleDisplay"), 57.29577951308232 * angleOf(n));
        if (b.slot >= 0) {
            EXPECT_EQ(cse(b.slot), angleOf(n));
        }
    }
    // No slot holds bus 7's angle.
    for (int slot = 146; slot <= 158; ++slot) EXPECT_NE(cse(slot), angleOf("BUS7_2512")) << slot;

    for (const Line& l : kLines) {
        SCOPED_TRACE(l.name);
        const std::string n = l.name, a = l.from, b = l.to;
        const double Sb = P(n + ".S_b");
        EXPECT_EQ(A(n + ".P12"),
                  (A(a + ".p.vr") * A(n + ".p.ir") + A(a + ".p.vi") * A(n + ".p.ii")) * Sb);
        if (!l.allFour) {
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
    for (const Load& l : kLoads) {
        SCOPED_TRACE(l.name);
        const std::string n = l.name, b = l.bus;
        EXPECT_EQ(A(n + ".P"), A(n + ".p.ir") * A(b + ".p.vr") + A(n + ".p.ii") * A(b + ".p.vi"));
        EXPECT_EQ(A(n + ".Q"), A(n + ".p.ir") * A(b + ".p.vi") - A(n + ".p.ii") * A(b + ".p.vr"));
        EXPECT_EQ(A(n + ".angle"), A(b + ".angle"));
    }
    const double ir = A("gen2_1_25dc.p.ir"), ii = A("gen2_1_25dc.p.ii");
    EXPECT_EQ(A("gen2_1_25dc.machine.Q"), ii * A("BUS2_24c6.p.vr") - ir * A("BUS2_24c6.p.vi"));
    EXPECT_EQ(A("gen2_1_25dc.machine.anglev"), A("BUS2_24c6.angle"));
    EXPECT_EQ(A("gen2_1_25dc.machine.I"), std::sqrt(ii * ii + ir * ir));
    EXPECT_EQ(A("gen2_1_25dc.machine.anglei"), std::atan2(ii, ir));
    for (const char* tf : kTransferFunctions) {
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
