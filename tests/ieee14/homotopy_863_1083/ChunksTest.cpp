// The last chunks of the homotopy equations as a whole: the generators'
// steady state, the order of the blocks around the lower-bound checks, the
// memory pools and the failure stamping.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/ieee14/src/setup/Chunks.h"
#include "tests/ieee14/homotopy_863_1083/LastChunksFixture.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace ieee14;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The steady-state assignments of one generator, relative to its name, in
// the order of its run: zero derivatives first for the reduced pattern.
struct SteadyCopy {
    const char* target;  // "der(...)" for a zero derivative
    const char* source;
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

class LastChunks : public LastChunksFixture {
protected:
    // The element of a variable by its full name, through the record's name
    // tables (so the test does not share the chunks' instance tables).
    double* element(const std::string& name) {
        if (name.rfind("der(", 0) == 0) {
            const std::string state = name.substr(4, name.size() - 5);
            for (int i = 0; i < sim->nStates; ++i) {
                if (state == sim->statesNames[i]) return &sim->statesDerivatives[i];
            }
        }
        for (int i = 0; i < sim->nStates; ++i) {
            if (name == sim->statesNames[i]) return &sim->states[i];
        }
        for (int i = 0; i < sim->nAlgebraics; ++i) {
            if (name == sim->algebraicsNames[i]) return &sim->algebraics[i];
        }
        for (int i = 0; i < sim->nParameters; ++i) {
            if (name == sim->parametersNames[i]) return &sim->parameters[i];
        }
        ADD_FAILURE() << "no variable " << name;
        static double none;
        return &none;
    }

    struct Run {
        const char* generator;
        bool full;
        int first;             // gridsim block of its first assignment
        const char* terminal;  // its terminal-bus voltage
    };
    static constexpr Run kGen2 = {"gen2_1_25dc", true, 1061, "BUS2_24c6.v"};

    // Gives every source of a run a distinct value and every target a NaN.
    void prepare(const Run& run, double base) {
        const std::vector<SteadyCopy> pattern = run.full ? fullPattern() : kReduced;
        double value = base;
        for (const SteadyCopy& c : pattern) {
            *element(target(run, c)) = nan;
            if (c.source[0] != '\0') *element(std::string(run.generator) + "." + c.source) = value;
            value += 0.125;
        }
    }
    // Every target of the run holds its source (zero derivatives +0.0).
    void expectSteady(const Run& run) {
        for (const SteadyCopy& c : run.full ? fullPattern() : kReduced) {
            const double got = *element(target(run, c));
            if (c.source[0] == '\0') {
                EXPECT_EQ(got, 0.0) << target(run, c);
                EXPECT_FALSE(std::signbit(got)) << target(run, c);
            } else {
                EXPECT_EQ(got, *element(std::string(run.generator) + "." + c.source))
                    << target(run, c);
            }
        }
    }
    static std::string target(const Run& run, const SteadyCopy& c) {
        const std::string t = c.target;
        if (t == "<terminal>") return run.terminal;
        if (t.rfind("der(", 0) == 0) return "der(" + std::string(run.generator) + "." + t.substr(4);
        return std::string(run.generator) + "." + t;
    }
};

TEST_F(LastChunks, TheLastChunkPutsGen2IntoItsSteadyState) {
    for (bool eventMode : {true, false}) {
        initialising();
        sim->discreteMode = eventMode;
        sim->checkMinMax = 1;
        prepare(kGen2, 0.5);
        *element("der(gen2_1_25dc.machine.delta)") = nan;
        *element("der(gen2_1_25dc.machine.w)") = nan;
        const MemoryState before = getMemoryState();
        EXPECT_TRUE(homotopy_equations_blocks_1061_1083());
        EXPECT_TRUE(samePools(before));
        expectSteady(kGen2);
        // Not this chunk's: the rotor's derivatives.
        EXPECT_TRUE(std::isnan(*element("der(gen2_1_25dc.machine.delta)")));
        EXPECT_TRUE(std::isnan(*element("der(gen2_1_25dc.machine.w)")));
    }
#if GRIDSIM_COUNTS_ALLOCATIONS
    EXPECT_EQ(allocationsOf([] { EXPECT_TRUE(homotopy_equations_blocks_1061_1083()); }), 0);
#endif
}

// The check of gen2's terminal voltage ends the chunk at its block: the
// voltage keeps the value written, the later blocks do not run.
TEST_F(LastChunks, ANegativeTerminalVoltageOfGen2StopsTheLastChunk) {
    initialising();
    sim->checkMinMax = 1;
    sim->time = 0.125;
    prepare(kGen2, 0.5);
    var(param::gen2_1_25dc_exciter_ECOMP0) = -0.25;
    const MemoryState before = getMemoryState();
    auto failure = failureOf([] { homotopy_equations_blocks_1061_1083(); });
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(samePools(before));
    EXPECT_EQ(failure->error_code(), 31);
    EXPECT_EQ(failure->partition, -3);
    EXPECT_EQ(failure->block, static_cast<std::size_t>(variantBlock(1072)));
    EXPECT_EQ(failure->time, 0.125);
    EXPECT_EQ(var(alg::BUS2_24c6_v), -0.25);
    EXPECT_EQ(var(alg::gen2_1_25dc_exciter_sum3_u2),
              var(param::gen2_1_25dc_exciter_derivativeLag_y_start));  // block 1071
    EXPECT_TRUE(std::isnan(var(alg::gen2_1_25dc_machine_EFD0)));       // block 1073
    EXPECT_TRUE(std::isnan(var(alg::gen2_1_25dc_machine_PELEC)));      // block 1083
}

}  // namespace
