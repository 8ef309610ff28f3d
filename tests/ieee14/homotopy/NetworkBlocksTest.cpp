// The network quantities of the fourth and fifth homotopy chunks: line
// flows, voltage angles of buses and loads, the power of loads and shunt
// buses, the phases of the three-phase bus and the machines' terminal
// quantities, from the network solution the initialisation left.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "runtime/equations/LinearSystem.h"
#include "tests/ieee14/homotopy/MiddleChunksFixture.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace ieee14;
using namespace ieee14::tables;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.141592653589793;

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Keeps a variable's value and puts it back at the end of the scope.
class Kept {
public:
    explicit Kept(double& x) : x_(x), value_(x) {}
    ~Kept() { x_ = value_; }
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;

private:
    double& x_;
    double value_;
};

// The bus whose name begins with "BUS<n>_".
std::string busNamed(int n) {
    const std::string prefix = "BUS" + std::to_string(n) + "_";
    for (int i = 0; i < kAlgebraicCount; ++i) {
        const std::string name = variable_tables::algebraicsNames[i];
        if (name.rfind(prefix, 0) == 0) return name.substr(0, name.find('.'));
    }
    ADD_FAILURE() << "no bus " << n;
    return "";
}

// The machines of the two chunks with their buses (gen1's active power is an
// earlier chunk's; gen3's voltage angle is BUS3's, which the load CL3 stores
// in $kvsCSE[147]).
struct Machine {
    const char* name;
    int bus;
    bool hasActivePower;
};
const Machine kMachines[] = {{"gen8_1_25f5", 8, true},
                             {"gen6_1_25ed", 6, true},
                             {"gen1_1_25d4", 1, false},
                             {"gen3_1_25e5", 3, true}};

class NetworkBlocks : public MiddleChunks {
protected:
    void SetUp() override {
        MiddleChunks::SetUp();
        initialising();
    }
    double& machine(const Machine& m, const std::string& member) {
        return A(std::string(m.name) + ".machine." + member);
    }
    double& machineParameter(const Machine& m, const std::string& member) {
        return P(std::string(m.name) + ".machine." + member);
    }
    double& pin(const Machine& m, const char* part) {
        return A(std::string(m.name) + ".p." + part);
    }
    double& bus(int n, const char* part) { return A(busNamed(n) + ".p." + part); }
};

// A pin current of -1 at 1 + j0 with a system base twice the machine base:
// the Part's worked values for every machine.
TEST_F(NetworkBlocks, MachineTerminalQuantitiesOfAUnitCurrent) {
    for (const Machine& m : kMachines) {
        pin(m, "ir") = -1.0;
        pin(m, "ii") = 0.0;
        bus(m.bus, "vr") = 1.0;
        bus(m.bus, "vi") = 0.0;
        machineParameter(m, "S_b") = 100e6;
        machineParameter(m, "M_b") = 50e6;
        if (m.hasActivePower) machine(m, "PELEC") = 123.0;
    }
    ASSERT_TRUE(both());
    for (const Machine& m : kMachines) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(machine(m, "anglei"), kPi);
        EXPECT_EQ(machine(m, "I"), 1.0);
        EXPECT_TRUE(sameBits(machine(m, "anglev"), 0.0));
        EXPECT_TRUE(sameBits(machine(m, "Q"), 0.0));
        if (m.hasActivePower) {
            EXPECT_EQ(machine(m, "P"), 1.0);
            EXPECT_EQ(machine(m, "PELEC"), 2.0);
        }
    }
    for (int slot : {147, 149, 150, 153}) EXPECT_TRUE(sameBits(cse(slot), 0.0)) << slot;
}

TEST_F(NetworkBlocks, MachineTerminalQuantitiesFromTheNetworkSolution) {
    std::mt19937_64 random(8);
    std::uniform_real_distribution<double> value(-1.5, 1.5);
    for (const Machine& m : kMachines) {
        pin(m, "ir") = value(random);
        pin(m, "ii") = value(random);
        bus(m.bus, "vr") = value(random);
        bus(m.bus, "vi") = value(random);
        machineParameter(m, "M_b") = 1e8 * (1.0 + value(random) * 0.5);
    }
    ASSERT_TRUE(both());
    for (const Machine& m : kMachines) {
        SCOPED_TRACE(m.name);
        const double ir = pin(m, "ir"), ii = pin(m, "ii");
        const double vr = bus(m.bus, "vr"), vi = bus(m.bus, "vi");
        EXPECT_EQ(machine(m, "anglei"), std::atan2(ii, ir));
        EXPECT_EQ(machine(m, "I"), std::sqrt(ii * ii + ir * ir));
        EXPECT_EQ(machine(m, "anglev"), std::atan2(vi, vr));
        EXPECT_EQ(machine(m, "Q"), ii * vr - ir * vi);
        if (!m.hasActivePower) continue;
        const double P = (ir * -1.0) * vr - ii * vi;
        EXPECT_EQ(machine(m, "P"), P);
        EXPECT_EQ(machine(m, "PELEC"), P * machineParameter(m, "S_b") / machineParameter(m, "M_b"));
    }
}

TEST_F(NetworkBlocks, ZeroTerminalCurrentKeepsTheSignOfItsRealPart) {
    const Machine& gen1 = kMachines[2];
    pin(gen1, "ii") = 0.0;
    for (double ir : {+0.0, -0.0}) {
        pin(gen1, "ir") = ir;
        ASSERT_TRUE(both());
        EXPECT_TRUE(sameBits(machine(gen1, "I"), 0.0));
        EXPECT_TRUE(sameBits(machine(gen1, "anglei"), std::signbit(ir) ? kPi : 0.0)) << ir;
    }
}

// Start values matter only where the next block keeps them: M_b = 0 with a
// zero right-hand side leaves PELEC at p0 in event mode, and untouched
// outside it; the voltage angle's slot is set either way.
TEST_F(NetworkBlocks, StartValuesAreWrittenInEventModeOnly) {
    for (const Machine& m : kMachines) {
        if (!m.hasActivePower) continue;
        SCOPED_TRACE(m.name);
        pin(m, "ir") = 0.0;
        pin(m, "ii") = 0.0;
        machineParameter(m, "M_b") = 0.0;
        machineParameter(m, "p0") = 0.75;
        bus(m.bus, "vr") = 0.0;
        bus(m.bus, "vi") = 1.0;
        machine(m, "PELEC") = 5.0;
        sim->discreteMode = 0;
        ASSERT_TRUE(both());
        EXPECT_EQ(machine(m, "PELEC"), 5.0);
        EXPECT_EQ(machine(m, "anglev"), kPi / 2);
        sim->discreteMode = 1;
        ASSERT_TRUE(both());
        EXPECT_EQ(machine(m, "PELEC"), 0.75);
    }
}

// A zero base power with a right-hand side that is not negligible fails in
// the solving block, stamped with the variant's number; the block after it
// does not run.
TEST_F(NetworkBlocks, ADegenerateBasePowerFailsInItsSolvingBlock) {
    struct Case {
        int machine;
        const char* zero;       // S_b or M_b
        double Q_0, P_0;        // the right-hand sides of the start values
        int block;              // gridsim
        const char* untouched;  // the quantity of the block after it
    };
    const Case cases[] = {
        {0, "S_b", 1e6, 0.0, 751, "Q"}, {0, "S_b", 0.0, 1e6, 753, "P"},
        {0, "M_b", 0.0, 0.0, 756, ""},  {1, "S_b", 1e6, 0.0, 767, "Q"},
        {1, "S_b", 0.0, 1e6, 769, "P"}, {1, "M_b", 0.0, 0.0, 772, ""},
        {2, "S_b", 1e6, 0.0, 805, "Q"}, {3, "S_b", 1e6, 0.0, 855, "Q"},
        {3, "S_b", 0.0, 1e6, 857, "P"}, {3, "M_b", 0.0, 0.0, 860, ""},
    };
    for (const Case& c : cases) {
        const Machine& m = kMachines[c.machine];
        SCOPED_TRACE(std::string(m.name) + " " + std::to_string(c.block));
        initialising();
        pin(m, "ir") = -0.5;
        pin(m, "ii") = 0.25;
        bus(m.bus, "vr") = 1.0;
        bus(m.bus, "vi") = 0.0;
        const Kept zero(machineParameter(m, c.zero)), Q_0(machineParameter(m, "Q_0"));
        machineParameter(m, c.zero) = 0.0;
        machineParameter(m, "Q_0") = c.Q_0;
        double unused = 0.0;
        double& P_0 = m.hasActivePower ? machineParameter(m, "P_0") : unused;
        const Kept keptP_0(P_0);
        P_0 = c.P_0;
        if (*c.untouched) machine(m, c.untouched) = 42.0;
        sim->time = 0.25;
        const MemoryState before = getMemoryState();
        auto failure = failureOf([&] { c.block <= 763 ? first() : both(); });
        ASSERT_NE(failure, nullptr);
        EXPECT_NE(dynamic_cast<IndeterminateScalarLinearSystemSimulationException*>(failure.get()),
                  nullptr);
        EXPECT_EQ(failure->error_code(), 41);
        EXPECT_EQ(failure->partition, -3);
        EXPECT_EQ(failure->block, static_cast<size_t>(variantBlock(c.block)));
        EXPECT_EQ(failure->time, 0.25);
        if (*c.untouched) {
            EXPECT_EQ(machine(m, c.untouched), 42.0);
        }
        EXPECT_TRUE(samePools(before));
    }
    ASSERT_TRUE(both());
}

// The lines of the fifth chunk.
std::vector<homotopy_line_flows_row> linesOfTheFifthChunk() {
    std::vector<homotopy_line_flows_row> lines;
    for (const homotopy_line_flows_row& row : homotopy_line_flows)
        if (row.q21Block >= initBlockNumber(764) && row.q21Block <= initBlockNumber(862))
            lines.push_back(row);
    return lines;
}

// Every line's flows from the voltages of the buses its name numbers (the
// first at its p end) and its own pin currents, found by their names.
TEST_F(NetworkBlocks, LineFlowsFromTheBusesTheirNamesNumber) {
    std::mt19937_64 random(13);
    std::uniform_real_distribution<double> value(-1.2, 1.2);
    const std::vector<homotopy_line_flows_row> lines = linesOfTheFifthChunk();
    ASSERT_EQ(lines.size(), 6u);
    for (const homotopy_line_flows_row& row : lines) {
        const std::string line = row.line;
        const int p = std::stoi(line.substr(4)), n = std::stoi(line.substr(line.find('_') + 1));
        for (const char* part : {"vr", "vi"}) {
            bus(p, part) = value(random);
            bus(n, part) = value(random);
        }
        for (const char* member : {".p.ir", ".p.ii", ".n.ir", ".n.ii"})
            A(line + member) = value(random);
        P(line + ".S_b") = 1e8 + value(random);
    }
    ASSERT_TRUE(both());
    for (const homotopy_line_flows_row& row : lines) {
        const std::string line = row.line;
        SCOPED_TRACE(line);
        const int p = std::stoi(line.substr(4)), n = std::stoi(line.substr(line.find('_') + 1));
        const double Sb = P(line + ".S_b");
        const double vrA = bus(p, "vr"), viA = bus(p, "vi"), vrB = bus(n, "vr"), viB = bus(n, "vi");
        const double pIr = A(line + ".p.ir"), pIi = A(line + ".p.ii");
        const double nIr = A(line + ".n.ir"), nIi = A(line + ".n.ii");
        EXPECT_TRUE(sameBits(A(line + ".Q21"), ((vrB * nIi) - (viB * nIr)) * Sb));
        EXPECT_TRUE(sameBits(A(line + ".Q12"), ((viA * pIr) - (vrA * pIi)) * Sb));
        EXPECT_TRUE(sameBits(A(line + ".P21"), (((vrB * -1.0) * nIr) - (viB * nIi)) * Sb));
        EXPECT_TRUE(sameBits(A(line + ".P12"), ((vrA * pIr) + (viA * pIi)) * Sb));
    }
}

TEST_F(NetworkBlocks, ANonFiniteCurrentReachesOnlyTheFlowsThatUseIt) {
    const std::string line = "line2_5_12620";
    bus(2, "vr") = 1.0;
    bus(2, "vi") = 0.0;
    A(line + ".p.ir") = 0.5;
    A(line + ".p.ii") = -0.5;
    A(line + ".n.ir") = kNaN;
    ASSERT_TRUE(both());
    EXPECT_EQ(A(line + ".P12"), 50000000.0);
    EXPECT_EQ(A(line + ".Q12"), 50000000.0);
    EXPECT_TRUE(std::isnan(A(line + ".P21")));
    EXPECT_TRUE(std::isnan(A(line + ".Q21")));
}

// Each load and shunt bus takes the voltage of the bus of its own number.
TEST_F(NetworkBlocks, LoadsAndShuntBusesDrawFromTheirBus) {
    struct Consumer {
        const char* name;
        int bus;
        const char* active;
        const char* reactive;
    };
    const Consumer consumers[] = {
        {"CL3_1_2583", 3, "P", "Q"},       {"CL5_1_2591", 5, "P", "Q"},
        {"CL13_1_25bb", 13, "P", "Q"},     {"CL10_1_25a6", 10, "P", "Q"},
        {"SHBUS925c7", 9, "S.re", "S.im"}, {"SHBUS1425cb", 14, "S.re", "S.im"}};
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> value(-1.2, 1.2);
    for (const Consumer& c : consumers) {
        bus(c.bus, "vr") = value(random);
        bus(c.bus, "vi") = value(random);
        A(std::string(c.name) + ".p.ir") = value(random);
        A(std::string(c.name) + ".p.ii") = value(random);
    }
    ASSERT_TRUE(both());
    for (const Consumer& c : consumers) {
        SCOPED_TRACE(c.name);
        const double vr = bus(c.bus, "vr"), vi = bus(c.bus, "vi");
        const double ir = A(std::string(c.name) + ".p.ir");
        const double ii = A(std::string(c.name) + ".p.ii");
        EXPECT_TRUE(sameBits(A(std::string(c.name) + "." + c.active), ir * vr + ii * vi));
        EXPECT_TRUE(sameBits(A(std::string(c.name) + "." + c.reactive), ir * vi - ii * vr));
    }
    // The worked values: a lagging load current draws reactive power.
    bus(5, "vr") = 1.0;
    bus(5, "vi") = 0.0;
    A("CL5_1_2591.p.ir") = 0.5;
    A("CL5_1_2591.p.ii") = -0.2;
    ASSERT_TRUE(both());
    EXPECT_EQ(A("CL5_1_2591.P"), 0.5);
    EXPECT_EQ(A("CL5_1_2591.Q"), 0.2);
    // A capacitive shunt current gives +0 + j0.3.
    bus(9, "vr") = 1.0;
    bus(9, "vi") = 0.0;
    A("SHBUS925c7.p.ir") = 0.0;
    A("SHBUS925c7.p.ii") = -0.3;
    ASSERT_TRUE(both());
    EXPECT_TRUE(sameBits(A("SHBUS925c7.S.re"), 0.0));
    EXPECT_EQ(A("SHBUS925c7.S.im"), 0.3);
}

TEST_F(NetworkBlocks, VoltageAnglesFollowTheSignedZeros) {
    struct Case {
        double vr, vi, angle;
    };
    for (const Case& c : {Case{+0.0, +0.0, +0.0}, Case{-1.0, +0.0, kPi}, Case{-1.0, -0.0, -kPi}}) {
        for (int n : {6, 7, 11}) {
            bus(n, "vr") = c.vr;
            bus(n, "vi") = c.vi;
        }
        ASSERT_TRUE(both());
        for (const char* name : {"BUS6_24fe.angle", "BUS7_2512.angle", "BUS11_254a.angle"})
            EXPECT_TRUE(sameBits(A(name), c.angle)) << name << " " << c.vr << " " << c.vi;
        EXPECT_TRUE(sameBits(cse(angleSlot("BUS11_254a")), c.angle));
        EXPECT_TRUE(sameBits(cse(angleSlot("BUS6_24fe")), c.angle));
    }
}

// A bus and what hangs on it get their angle from one common subexpression
// of the same evaluation.
TEST_F(NetworkBlocks, ABusAndItsLoadShareOneAngle) {
    bus(10, "vr") = 0.97;
    bus(10, "vi") = -0.31;
    bus(6, "vr") = 1.01;
    bus(6, "vi") = -0.25;
    bus(3, "vr") = 0.99;
    bus(3, "vi") = -0.22;
    ASSERT_TRUE(both());
    EXPECT_TRUE(sameBits(A("CL10_1_25a6.angle"), A("BUS10_253c.angle")));
    EXPECT_EQ(A("BUS10_253c.angle"), std::atan2(-0.31, 0.97));
    EXPECT_TRUE(sameBits(A("BUS6_24fe.angle"), A("gen6_1_25ed.machine.anglev")));
    EXPECT_EQ(A("BUS6_24fe.angle"), std::atan2(-0.25, 1.01));
    EXPECT_TRUE(sameBits(A("CL3_1_2583.angle"), A("gen3_1_25e5.machine.anglev")));
    EXPECT_EQ(A("CL3_1_2583.angle"), std::atan2(-0.22, 0.99));

    // A NaN voltage part passes into all four quantities of the load.
    bus(10, "vi") = kNaN;
    ASSERT_TRUE(both());
    for (const char* name :
         {"BUS10_253c.angle", "CL10_1_25a6.angle", "CL10_1_25a6.P", "CL10_1_25a6.Q"})
        EXPECT_TRUE(std::isnan(A(name))) << name;
}

TEST_F(NetworkBlocks, ThePhasesOfTheThreePhaseBus) {
    if (!kHasThreePhaseBus) {
        EXPECT_EQ(homotopy_phase_voltages_count, 0u);
        return;
    }
    struct Phase {
        char X;
        double vr, vi, magnitude, angle;
    };
    const Phase phases[] = {{'A', 0.0, 0.0, 0.0, 0.0},
                            {'B', 0.0, 1.0, 1.0, 1.5707963267948966},
                            {'C', 3.0, 4.0, 5.0, std::atan2(4.0, 3.0)}};
    for (const Phase& p : phases) {
        const std::string x(1, p.X);
        A("wyeLoad_3Ph1." + x + ".vr") = p.vr;
        A("wyeLoad_3Ph1." + x + ".vi") = p.vi;
        P("bus_3Ph1.V_" + x) = 1.05;
        P("bus_3Ph1.angle_" + x) = 0.5;
    }
    ASSERT_TRUE(both());
    for (const Phase& p : phases) {
        const std::string lower(1, static_cast<char>(p.X - 'A' + 'a'));
        SCOPED_TRACE(p.X);
        EXPECT_TRUE(sameBits(A("bus_3Ph1.V" + lower), p.magnitude));
        EXPECT_TRUE(sameBits(A("bus_3Ph1.angle_" + lower), p.angle));
    }
}

// What the chunks write does not depend on the wye load's phase voltages in
// gridsim-base; in gridsim a NaN there reaches its phase and nothing else.
TEST_F(NetworkBlocks, OnlyTheThreePhaseBusReadsTheWyeLoadsPhases) {
    ASSERT_TRUE(both());
    std::vector<double> before(sim->algebraics, sim->algebraics + kAlgebraicCount);
    A("wyeLoad_3Ph1.A.vr") = kNaN;
    ASSERT_TRUE(both());
    for (int i = 0; i < kAlgebraicCount; ++i) {
        const std::string name = variable_tables::algebraicsNames[i];
        if (name == "wyeLoad_3Ph1.A.vr") continue;
        const bool phaseA = name == "bus_3Ph1.Va" || name == "bus_3Ph1.angle_a";
        if (phaseA) {
            EXPECT_TRUE(std::isnan(sim->algebraics[i])) << name;
        } else {
            EXPECT_TRUE(sameBits(sim->algebraics[i], before[i])) << name;
        }
    }
}

TEST_F(NetworkBlocks, TheChunksKeepThePoolsAndAllocateNothing) {
    const MemoryState before = getMemoryState();
    ASSERT_TRUE(both());
    EXPECT_TRUE(samePools(before));
#if GRIDSIM_COUNTS_ALLOCATIONS
    EXPECT_EQ(allocationsOf([] { EXPECT_TRUE(both()); }), 0);
    flagsClear();
    EXPECT_EQ(allocationsOf([] { EXPECT_TRUE(both()); }), 0);
#endif
    EXPECT_TRUE(samePools(before));
}

}  // namespace
