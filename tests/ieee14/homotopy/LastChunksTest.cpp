// The last three chunks of the homotopy equations as a whole: the network
// quantities wired to the buses, lines and loads the model names, generator
// 2's terminal quantities, the angles stored between blocks, the generators'
// steady state, the order of the blocks around the lower-bound checks, the
// memory pools and the failure stamping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "model/ieee14/src/setup/Chunks.h"
#include "tests/ieee14/homotopy/LastChunksFixture.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace ieee14;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string busName(int n) {
    static const char* const names[15] = {"",           "BUS1_24aa",  "BUS2_24c6",  "BUS3_24d4",
                                          "BUS4_24e2",  "BUS5_24f0",  "BUS6_24fe",  "BUS7_2512",
                                          "BUS8_2520",  "BUS9_252e",  "BUS10_253c", "BUS11_254a",
                                          "BUS12_2557", "BUS13_2564", "BUS14_2571"};
    return names[n];
}

// The steady-state assignments of one generator, relative to its name, in
// the order of its run.
struct SteadyCopy {
    const char* target;  // "der(...)" for a zero derivative, "<terminal>" its bus voltage
    const char* source;  // empty for a zero derivative
};
const std::vector<SteadyCopy> kReduced = {
    {"der(machine.PSIkq)", ""},
    {"der(machine.PSIkd)", ""},
    {"der(machine.Epq)", ""},
    {"der(machine.Epd)", ""},
    {"exciter.simpleLagLim.state", "exciter.simpleLagLim.y_start"},
    {"exciter.rotatingExciter.sISO.y", "exciter.rotatingExciter.sISO.y_start"},
    {"exciter.TransducerDelay.state", "exciter.TransducerDelay.y_start"},
    {"exciter.sum3.u2", "exciter.derivativeLag.y_start"},
    {"<terminal>", "exciter.ECOMP0"},
    {"machine.EFD0", "exciter.Efd0"},
};

std::vector<SteadyCopy> fullPattern() {
    std::vector<SteadyCopy> run = {
        {"governor.simpleLagLim.state", "governor.simpleLagLim.y_start"},
        {"governor.imLeadLag.TF.y", "governor.imLeadLag.TF.y_start"},
        {"machine.PMECH0", "governor.P0"},
    };
    run.insert(run.end(), kReduced.begin(), kReduced.end());
    const std::vector<SteadyCopy> stabiliser = {
        {"pss.derivativeLag3.TF.y", "pss.derivativeLag3.TF.y_start"},
        {"pss.derivativeLag2.TF.y", "pss.derivativeLag2.TF.y_start"},
        {"pss.Leadlag3.TF.y", "pss.Leadlag3.TF.y_start"},
        {"pss.Leadlag2.TF.y", "pss.Leadlag2.TF.y_start"},
        {"pss.SimpleLag2.state", "pss.SimpleLag2.y_start"},
        {"pss.Leadlag1.TF.y", "pss.Leadlag1.TF.y_start"},
        {"pss.derivativeLag.TF.y", "pss.derivativeLag.TF.y_start"},
        {"pss.derivativeLag1.TF.y", "pss.derivativeLag1.TF.y_start"},
        {"pss.SimpleLag1.state", "pss.SimpleLag1.y_start"},
        {"machine.PELEC", "pss.V_S20"},
    };
    run.insert(run.end(), stabiliser.begin(), stabiliser.end());
    return run;
}

struct GeneratorRun {
    const char* generator;
    bool full;
    const char* terminal;  // its terminal-bus voltage
};
const GeneratorRun kRuns[] = {{"gen8_1_25f5", false, "BUS8_2520.v"},
                              {"gen6_1_25ed", false, "CL6_1_2598.v"},
                              {"gen1_1_25d4", true, "BUS1_24aa.v"},
                              {"gen3_1_25e5", false, "BUS3_24d4.v"},
                              {"gen2_1_25dc", true, "BUS2_24c6.v"}};
const GeneratorRun& kGen2 = kRuns[4];

class LastChunks : public LastChunksFixture {
protected:
    // Each program cuts its chunks by its own block numbers: gridsim-base
    // runs gridsim's blocks 863 to 874 at the end of its fifth chunk (its
    // blocks 833 to 844), so there sixth() runs the fifth chunk first.
    static bool fifth() { return homotopy_equations_blocks_764_862(); }
    static bool sixth() {
        return (kHasThreePhaseBus || fifth()) && homotopy_equations_blocks_863_961();
    }
    static bool seventh() { return homotopy_equations_blocks_962_1060(); }
    static bool eighth() { return homotopy_equations_blocks_1061_1083(); }
    static bool all() { return sixth() && seventh() && eighth(); }

    double& bus(int n, const char* member) { return element(busName(n) + "." + member); }

    // The network at a random point: every bus voltage, line and load current
    // and generator 2's pin current.
    void randomNetwork(unsigned seed) {
        std::mt19937_64 random(seed);
        std::uniform_real_distribution<double> value(-1.5, 1.5);
        for (int n = 1; n <= 14; ++n) {
            bus(n, "p.vr") = value(random);
            bus(n, "p.vi") = value(random);
        }
        for (const std::string& line : kLines) {
            for (const char* m : {".p.ir", ".p.ii", ".n.ir", ".n.ii"})
                element(line + m) = value(random);
        }
        for (const Load& l : kLoads) {
            element(l.name + ".p.ir") = value(random);
            element(l.name + ".p.ii") = value(random);
        }
        element("gen2_1_25dc.p.ir") = value(random);
        element("gen2_1_25dc.p.ii") = value(random);
    }

    // Gives every source of a run a distinct value and every target a NaN.
    void prepare(const GeneratorRun& run, double base) {
        double value = base;
        for (const SteadyCopy& c : run.full ? fullPattern() : kReduced) {
            element(target(run, c)) = nan;
            if (c.source[0] != '\0') element(std::string(run.generator) + "." + c.source) = value;
            value += 0.125;
        }
    }
    // Every target of the run holds its source (zero derivatives +0.0).
    void expectSteady(const GeneratorRun& run) {
        for (const SteadyCopy& c : run.full ? fullPattern() : kReduced) {
            const double got = element(target(run, c));
            const double want =
                c.source[0] == '\0' ? 0.0 : element(std::string(run.generator) + "." + c.source);
            EXPECT_TRUE(sameBits(got, want)) << target(run, c) << " = " << got;
        }
    }
    static std::string target(const GeneratorRun& run, const SteadyCopy& c) {
        const std::string t = c.target;
        if (t == "<terminal>") return run.terminal;
        if (t.rfind("der(", 0) == 0) return "der(" + std::string(run.generator) + "." + t.substr(4);
        return std::string(run.generator) + "." + t;
    }

    struct Load {
        std::string name;
        int bus;
    };
    // The loads and lines of these chunks; a load hangs on the bus of its
    // number, a line runs from the bus of its first number (p) to its second.
    const std::vector<Load> kLoads = {{"CL6_1_2598", 6}, {"CL11_1_25ad", 11}, {"CL12_1_25b4", 12},
                                      {"CL2_1_257c", 2}, {"CL9_1_259f", 9},   {"CL14_1_25c2", 14},
                                      {"CL4_1_258a", 4}};
    const std::vector<std::string> kLines = {"line6_12_12648", "line4_5_12634", "line10_11_1267a",
                                             "line1_5_12602",  "line2_3_1260c", "line9_14_12670",
                                             "line12_13_12684"};
};

TEST_F(LastChunks, TheChunksRunKeepThePoolsAndAllocateNothing) {
    initialising();
    randomNetwork(1);
    const MemoryState before = getMemoryState();
    EXPECT_TRUE(all());
    EXPECT_TRUE(samePools(before));
#if GRIDSIM_COUNTS_ALLOCATIONS
    EXPECT_EQ(allocationsOf([] { EXPECT_TRUE(all()); }), 0);
    sim->checkMinMax = 1;
    EXPECT_EQ(allocationsOf([] { EXPECT_TRUE(all()); }), 0);
    flagsClear();
    EXPECT_EQ(allocationsOf([] { EXPECT_TRUE(all()); }), 0);
#endif
    EXPECT_TRUE(samePools(before));
}

// Magnitude, angles and display angles from the bus voltages, in event mode
// (the start values are overwritten) and outside it; a load's angle is its
// bus's to the bit.
TEST_F(LastChunks, VoltagesInPolarFormFromTheBusesTheModelNames) {
    for (bool eventMode : {true, false}) {
        initialising();
        sim->discreteMode = eventMode;
        randomNetwork(eventMode ? 2 : 3);
        // The chunks before store the angles of buses and give four buses
        // their angles.
        int stored = 0;
        for (const auto& r : ieee14::tables::homotopy_angle_slots) {
            if (r.after >= variantBlock(863)) continue;
            cse(r.slot) = std::atan2(var(r.vi), var(r.vr));
            ++stored;
        }
        EXPECT_GT(stored, 0);
        for (int n : {6, 7, 10, 11}) bus(n, "angle") = std::atan2(bus(n, "p.vi"), bus(n, "p.vr"));
        ASSERT_TRUE(all());
        const double vi7 = bus(7, "p.vi"), vr7 = bus(7, "p.vr");
        EXPECT_TRUE(sameBits(bus(7, "v"), std::sqrt(vi7 * vi7 + vr7 * vr7)));
        for (int n = 1; n <= 14; ++n) {
            SCOPED_TRACE(busName(n));
            EXPECT_TRUE(sameBits(bus(n, "angle"), std::atan2(bus(n, "p.vi"), bus(n, "p.vr"))));
            EXPECT_TRUE(sameBits(bus(n, "angleDisplay"), 57.29577951308232 * bus(n, "angle")));
        }
        for (const Load& l : kLoads) {
            EXPECT_TRUE(sameBits(element(l.name + ".angle"), bus(l.bus, "angle"))) << l.name;
        }
    }
}

// The stored bus angles are written in every evaluation, whatever the flags.
TEST_F(LastChunks, TheStoredAnglesAreRecomputedWhateverTheFlags) {
    const int slots[] = {154, 155, 156, 157, 158};
    const int buses[] = {2, 14, 4, 12, 9};
    flagsClear();
    randomNetwork(4);
    for (int s : slots) cse(s) = nan;
    ASSERT_TRUE(sixth());
    for (int k = 0; k < 5; ++k) {
        EXPECT_TRUE(
            sameBits(cse(slots[k]), std::atan2(bus(buses[k], "p.vi"), bus(buses[k], "p.vr"))))
            << slots[k];
    }
}

TEST_F(LastChunks, LineFlowsAndLoadPowersFromTheirOwnBuses) {
    initialising();
    randomNetwork(5);
    ASSERT_TRUE(all());
    for (const std::string& line : kLines) {
        SCOPED_TRACE(line);
        const int p = std::stoi(line.substr(4));
        const int n = std::stoi(line.substr(line.find('_') + 1));
        const double Sb = element(line + ".S_b");
        const double vrp = bus(p, "p.vr"), vip = bus(p, "p.vi");
        const double vrn = bus(n, "p.vr"), vin = bus(n, "p.vi");
        const double irp = element(line + ".p.ir"), iip = element(line + ".p.ii");
        const double irn = element(line + ".n.ir"), iin = element(line + ".n.ii");
        EXPECT_TRUE(sameBits(element(line + ".Q21"), (vrn * iin - vin * irn) * Sb));
        EXPECT_TRUE(sameBits(element(line + ".Q12"), (vip * irp - vrp * iip) * Sb));
        EXPECT_TRUE(sameBits(element(line + ".P21"), ((vrn * -1.0) * irn - vin * iin) * Sb));
        EXPECT_TRUE(sameBits(element(line + ".P12"), (vrp * irp + vip * iip) * Sb));
    }
    for (const Load& l : kLoads) {
        SCOPED_TRACE(l.name);
        const double ir = element(l.name + ".p.ir"), ii = element(l.name + ".p.ii");
        const double vr = bus(l.bus, "p.vr"), vi = bus(l.bus, "p.vi");
        EXPECT_TRUE(sameBits(element(l.name + ".Q"), ir * vi - ii * vr));
        EXPECT_TRUE(sameBits(element(l.name + ".P"), ir * vr + ii * vi));
    }
    // The Parts' worked flow: 1 + j0 and 0.5 - j0.1 at the p end, 100 MVA.
    bus(6, "p.vr") = 1.0;
    bus(6, "p.vi") = 0.0;
    element("line6_12_12648.p.ir") = 0.5;
    element("line6_12_12648.p.ii") = -0.1;
    element("line6_12_12648.S_b") = 1e8;
    ASSERT_TRUE(sixth());
    EXPECT_EQ(element("line6_12_12648.P12"), 5e7);
    EXPECT_EQ(element("line6_12_12648.Q12"), 1e7);
}

TEST_F(LastChunks, Generator2sTerminalQuantities) {
    initialising();
    randomNetwork(6);
    struct Case {
        double ir, ii, vr, vi;
        double anglei, I, Q, anglev;
    };
    const Case cases[] = {
        {0.6, 0.8, 1.0, 0.0, 0.9272952180016123, 1.0, 0.8, 0.0},
        {0.6, -0.8, 1.0, 0.0, -0.9272952180016123, 1.0, -0.8, 0.0},
        {0.0, 0.0, 0.5, 0.5, 0.0, 0.0, 0.0, M_PI / 4},
        {-0.9, 0.2, 1.0, 0.0, std::atan2(0.2, -0.9), std::sqrt(0.2 * 0.2 + 0.81), 0.2, 0.0},
    };
    for (const Case& c : cases) {
        element("gen2_1_25dc.p.ir") = c.ir;
        element("gen2_1_25dc.p.ii") = c.ii;
        bus(2, "p.vr") = c.vr;
        bus(2, "p.vi") = c.vi;
        ASSERT_TRUE(sixth());
        EXPECT_EQ(element("gen2_1_25dc.machine.anglei"), c.anglei) << c.ir << " + j" << c.ii;
        EXPECT_EQ(element("gen2_1_25dc.machine.I"), c.I);
        EXPECT_EQ(element("gen2_1_25dc.machine.Q"), c.Q);
        EXPECT_EQ(element("gen2_1_25dc.machine.anglev"), c.anglev);
        EXPECT_EQ(cse(angleSlot("BUS2_24c6")), c.anglev);
    }
}

// S_b * Q = Q_0 with S_b = 0: a negligible Q_0 only warns (once until a
// coefficient re-arms the warning), any other fails with the descriptor's
// location, and the chunk's later blocks do not run.
TEST_F(LastChunks, AZeroMachineBaseFailsOnlyWithAnInitialReactivePower) {
    initialising();
    randomNetwork(7);
    setVerbosity(LOG_NORMAL, LOG_LINEAR_SYSTEM);
    element("gen2_1_25dc.machine.S_b") = 0.0;
    element("gen2_1_25dc.machine.Q_0") = 0.0;
    const std::string warning = "[init:" + std::to_string(variantBlock(885)) +
                                "] No unique solution when solving for "
                                "$START.gen2_1_25dc.machine.Q in linear equation";
    ASSERT_TRUE(sixth());
    ASSERT_TRUE(sixth());
    EXPECT_EQ(logged(warning), 1u);
    element("gen2_1_25dc.machine.S_b") = 1e8;
    ASSERT_TRUE(sixth());
    element("gen2_1_25dc.machine.S_b") = 0.0;
    ASSERT_TRUE(sixth());
    EXPECT_EQ(logged(warning), 2u);

    element("gen2_1_25dc.machine.Q_0") = 1.0;
    element("gen2_1_25dc.machine.Q") = -7.0;
    element("CL12_1_25b4.Q") = nan;
    sim->time = 0.5;
    const MemoryState before = getMemoryState();
    auto failure = failureOf([] { sixth(); });
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(samePools(before));
    EXPECT_EQ(failure->error_code(), 41);
    EXPECT_EQ(failure->partition, -3);
    EXPECT_EQ(failure->block, static_cast<std::size_t>(variantBlock(885)));
    EXPECT_EQ(failure->time, 0.5);
    EXPECT_EQ(element("gen2_1_25dc.machine.Q"), -7.0);  // block 886 did not run
    EXPECT_TRUE(std::isnan(element("CL12_1_25b4.Q")));  // nor block 935
}

TEST_F(LastChunks, EveryGeneratorEndsInItsSteadyState) {
    for (bool eventMode : {true, false}) {
        initialising();
        sim->discreteMode = eventMode;
        sim->checkMinMax = 1;
        randomNetwork(8);
        double base = 0.5;
        for (const GeneratorRun& run : kRuns) {
            prepare(run, base);
            base += 4.0;
            element("der(" + std::string(run.generator) + ".machine.delta)") = nan;
            element("der(" + std::string(run.generator) + ".machine.w)") = nan;
        }
        ASSERT_TRUE(all());
        for (const GeneratorRun& run : kRuns) {
            SCOPED_TRACE(run.generator);
            expectSteady(run);
            // Not these chunks': the rotor's derivatives.
            EXPECT_TRUE(
                std::isnan(element("der(" + std::string(run.generator) + ".machine.delta)")));
            EXPECT_TRUE(std::isnan(element("der(" + std::string(run.generator) + ".machine.w)")));
        }
        // In event mode the starts of PELEC and the unchecked voltages were
        // overwritten, not kept.
        EXPECT_EQ(element("gen1_1_25d4.machine.PELEC"), element("gen1_1_25d4.pss.V_S20"));
        EXPECT_EQ(element("BUS8_2520.v"), element("gen8_1_25f5.exciter.ECOMP0"));
    }
}

// A negative start voltage fails at its start block, before the terminal
// voltage that would replace it, and nothing after that block runs.
TEST_F(LastChunks, ANegativeStartVoltageStopsTheSeventhChunkAtItsBlock) {
    initialising();
    sim->checkMinMax = 1;
    randomNetwork(9);
    prepare(kRuns[0], 0.5);
    element("CL6_1_2598.v_0") = -0.5;
    element("gen6_1_25ed.exciter.ECOMP0") = 1.0;
    const MemoryState before = getMemoryState();
    auto failure = failureOf([] { seventh(); });
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(samePools(before));
    EXPECT_EQ(failure->block, static_cast<std::size_t>(variantBlock(991)));
    EXPECT_EQ(element("CL6_1_2598.v"), -0.5);
    EXPECT_TRUE(std::isnan(element("gen8_1_25f5.machine.EFD0")));  // block 1017
}

// The limiter assertions stop the seventh chunk with the pools given back.
TEST_F(LastChunks, AnInconsistentLimiterStopsTheSeventhChunk) {
    initialising();
    randomNetwork(10);
    element("gen2_1_25dc.pss.limiter1.uMax") = -1.0;
    element("gen2_1_25dc.pss.limiter1.uMin") = 1.0;
    element("BUS1_24aa.v") = nan;
    const MemoryState before = getMemoryState();
    auto failure = failureOf([] { seventh(); });
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(samePools(before));
    EXPECT_EQ(failure->error_code(), 30);
    EXPECT_EQ(failure->block, static_cast<std::size_t>(variantBlock(986)));
    EXPECT_TRUE(std::isnan(element("BUS1_24aa.v")));  // block 987 did not run
}

// The check of gen2's terminal voltage ends its chunk at its block (gridsim's
// last chunk; gridsim-base's seventh, whose last block it is): the voltage
// keeps the value written, the later blocks do not run.
TEST_F(LastChunks, ANegativeTerminalVoltageOfGen2StopsItsChunk) {
    initialising();
    sim->checkMinMax = 1;
    sim->time = 0.125;
    prepare(kGen2, 0.5);
    element("gen2_1_25dc.exciter.ECOMP0") = -0.25;
    const MemoryState before = getMemoryState();
    auto failure = failureOf([] { kHasThreePhaseBus ? eighth() : seventh(); });
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(samePools(before));
    EXPECT_EQ(failure->error_code(), 31);
    EXPECT_EQ(failure->partition, -3);
    EXPECT_EQ(failure->block, static_cast<std::size_t>(variantBlock(1072)));
    EXPECT_EQ(failure->time, 0.125);
    EXPECT_EQ(element("BUS2_24c6.v"), -0.25);
    EXPECT_EQ(element("gen2_1_25dc.exciter.sum3.u2"),
              element("gen2_1_25dc.exciter.derivativeLag.y_start"));  // block 1071
    EXPECT_TRUE(std::isnan(element("gen2_1_25dc.machine.EFD0")));     // block 1073
    // Block 1083 does not run; gridsim-base's seventh chunk gives PELEC its
    // start value (block 999) before.
    if (kHasThreePhaseBus) {
        EXPECT_TRUE(std::isnan(element("gen2_1_25dc.machine.PELEC")));
    } else {
        EXPECT_EQ(element("gen2_1_25dc.machine.PELEC"), element("gen2_1_25dc.machine.p0"));
    }
}

// Each program's chunks hold the blocks of its own numbers: gridsim-base's
// fifth chunk ends with gridsim's blocks 863 to 874 (among them bus 7's
// magnitude and line6_12's flows), gridsim's fifth stops before them.
TEST_F(LastChunks, TheChunksAreCutByTheProgramsOwnBlockNumbers) {
    initialising();
    randomNetwork(8);
    bus(7, "v") = nan;
    element("line6_12_12648.P12") = nan;
    ASSERT_TRUE(fifth());
    EXPECT_EQ(std::isnan(bus(7, "v")), kHasThreePhaseBus);
    EXPECT_EQ(std::isnan(element("line6_12_12648.P12")), kHasThreePhaseBus);
    ASSERT_TRUE(homotopy_equations_blocks_863_961());
    EXPECT_FALSE(std::isnan(bus(7, "v")));
    EXPECT_FALSE(std::isnan(element("line6_12_12648.P12")));
}

}  // namespace
