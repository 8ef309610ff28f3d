// The first chunk of the continuous equations: the reduced generators'
// operating-point terms and mechanical power, the machines' sub-transient
// flux linkages, what the chunk writes, its failures and their stamps, the
// zero-coefficient warning, pools and allocations.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "Kernel/c_runtime/SimulationExceptions.h"
#include "ModelVariables.h"
#include "model/ieee14/src/setup/Chunks.h"
#include "tests/ieee14/ode/OdeFixture.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace ieee14;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Reduced {
    const char* name;
    AlgebraicIndex PMECH;
    ParameterIndex pm0, DQ_dq_re, S10, S12, v_0, M_b, Xd, Xl, P_0, Q_0, R_a;
    int ratio;  // the section's first slot
};

#define REDUCED(g, slot)                                                                 \
    {                                                                                    \
#g, alg::g##_machine_PMECH, param::g##_machine_pm0, param::g##_machine_DQ_dq_re, \
            param::g##_machine_S10, param::g##_machine_S12, param::g##_machine_v_0,      \
            param::g##_machine_M_b, param::g##_machine_Xd, param::g##_machine_Xl,        \
            param::g##_machine_P_0, param::g##_machine_Q_0, param::g##_machine_R_a, slot \
    }
const Reduced kReduced[] = {REDUCED(gen3_1_25e5, 0), REDUCED(gen6_1_25ed, 17),
                            REDUCED(gen8_1_25f5, 34)};
#undef REDUCED

// A machine's flux-linkage inputs and outputs.
struct Machine {
    const char* name;
    StateIndex Epd, Epq, PSIkd, PSIkq;
    ParameterIndex Xl, Xpd, Xpq, Xppd, Xppq;
    AlgebraicIndex PSIppd, PSIppq;
};

#define MACHINE(g)                                                                    \
    {                                                                                 \
#g, state::g##_machine_Epd, state::g##_machine_Epq, state::g##_machine_PSIkd, \
            state::g##_machine_PSIkq, param::g##_machine_Xl, param::g##_machine_Xpd,  \
            param::g##_machine_Xpq, param::g##_machine_Xppd, param::g##_machine_Xppq, \
            alg::g##_machine_PSIppd, alg::g##_machine_PSIppq                          \
    }
const Machine kMachines[] = {MACHINE(gen1_1_25d4), MACHINE(gen2_1_25dc), MACHINE(gen3_1_25e5),
                             MACHINE(gen6_1_25ed), MACHINE(gen8_1_25f5)};
#undef MACHINE
const Machine& gen6 = kMachines[3];
const Machine& gen1 = kMachines[0];

class MachineBlocks : public OdeFixture {
protected:
    void SetUp() override {
        OdeFixture::SetUp();
        // Machine states away from each other, so that a crossed wire shows.
        double x = 0.1;
        for (const Machine& m : kMachines) {
            var(m.Epd) = 0.3 + x;
            var(m.Epq) = 0.9 - x;
            var(m.PSIkd) = 0.8 + 0.5 * x;
            var(m.PSIkq) = -0.4 + x;
            x += 0.07;
        }
    }
    void fill(double value) {
        for (int n = 0; n < kCommonSubexpressionCount; ++n) cse(n) = value;
        for (int a = 0; a < sim->nAlgebraics; ++a) sim->algebraics[a] = value;
    }
};

TEST_F(MachineBlocks, TheMechanicalPowerIsTheBoundInitialPowerToTheLastBit) {
    EXPECT_TRUE(functionODE_blocks_0_12());
    for (const Reduced& g : kReduced) {
        SCOPED_TRACE(g.name);
        EXPECT_EQ(var(g.PMECH), var(g.pm0));
        EXPECT_NE(var(g.PMECH), 0.0);
        // The cosine slot is the bound rotor-frame cosine; the sine slot the
        // sine of the same angle.
        EXPECT_NEAR(cse(g.ratio + 15), var(g.DQ_dq_re), 4e-16);
        EXPECT_NEAR(cse(g.ratio + 15) * cse(g.ratio + 15) + cse(g.ratio + 16) * cse(g.ratio + 16),
                    1.0, 4e-16);
        EXPECT_EQ(cse(g.ratio), var(g.S12) / var(g.S10));
        EXPECT_EQ(cse(g.ratio + 1), std::log(var(g.S12) / var(g.S10)));
    }
    // Another time and other states, the same parameters: the same bits.
    std::vector<double> first(sim->algebraics, sim->algebraics + sim->nAlgebraics);
    std::vector<double> slots(sim->cseValues, sim->cseValues + kCommonSubexpressionCount);
    sim->time = 3.5;
    EXPECT_TRUE(functionODE_blocks_0_12());
    EXPECT_EQ(std::vector<double>(sim->algebraics, sim->algebraics + sim->nAlgebraics), first);
    EXPECT_EQ(std::vector<double>(sim->cseValues, sim->cseValues + kCommonSubexpressionCount),
              slots);
    for (const Reduced& g : kReduced) {
        var(g.R_a) = 0.0;
        var(g.P_0) *= 1.5;
    }
    functionODE_blocks_0_12();
    for (const Reduced& g : kReduced) EXPECT_EQ(var(g.PMECH), var(g.P_0) / var(g.M_b)) << g.name;
    for (const Reduced& g : kReduced) {
        var(g.P_0) = 0.0;
        var(g.Q_0) = 0.0;
    }
    functionODE_blocks_0_12();
    for (const Reduced& g : kReduced) EXPECT_EQ(var(g.PMECH), 0.0) << g.name;
}

// The chunk writes its 18 slots and 13 variables (at the indices the
// equations of both programs name) and nothing else.
TEST_F(MachineBlocks, ItWritesExactlyItsSlotsAndVariables) {
    const double sentinel = -777.0;
    fill(sentinel);
    std::vector<double> states(sim->states, sim->states + sim->nStates);
    std::vector<double> parameters(sim->parameters, sim->parameters + sim->nParameters);
    const MemoryState pools = getMemoryState();
    EXPECT_TRUE(functionODE_blocks_0_12());
    EXPECT_TRUE(samePools(pools));

    const std::set<int> slots = {0,  1,  13, 14, 15, 16, 17, 18, 30,
                                 31, 32, 33, 34, 35, 47, 48, 49, 50};
    std::set<int> written;
    for (int n = 0; n < kCommonSubexpressionCount; ++n)
        if (cse(n) != sentinel) written.insert(n);
    EXPECT_EQ(written, slots);

    // PMECH of blocks 0-2, then PSIppd / PSIppq of blocks 3-12 (gridsim indices).
    std::set<int> variables;
    for (int a : {784, 876, 968, 880, 881, 410, 409, 609, 610, 788, 789, 973, 972})
        variables.insert(variantAlgebraic(a));
    written.clear();
    for (int a = 0; a < sim->nAlgebraics; ++a)
        if (sim->algebraics[a] != sentinel) written.insert(a);
    EXPECT_EQ(written, variables);
    EXPECT_EQ(std::vector<double>(sim->states, sim->states + sim->nStates), states);
    EXPECT_EQ(std::vector<double>(sim->parameters, sim->parameters + sim->nParameters), parameters);
}

TEST_F(MachineBlocks, EachFluxLinkageIsItsEquationsQuotient) {
    EXPECT_TRUE(functionODE_blocks_0_12());
    for (const Machine& m : kMachines) {
        SCOPED_TRACE(m.name);
        const double Xl = var(m.Xl);
        const double bd =
            var(m.Epq) * (var(m.Xppd) - Xl) + (var(m.Xpd) - var(m.Xppd)) * var(m.PSIkd);
        const double bq =
            (var(m.Xpq) - var(m.Xppq)) * var(m.PSIkq) - var(m.Epd) * (Xl - var(m.Xppq));
        EXPECT_EQ(var(m.PSIppd), bd / (var(m.Xpd) - Xl));
        EXPECT_EQ(var(m.PSIppq), bq / (var(m.Xpq) - Xl));
    }
    // A tiny coefficient is divided by, without a message.
    // b = Epq * (Xppd - Xl) + (Xpd - Xppd) * PSIkd = 2 - 1.
    var(gen1.Xl) = 0.0;
    var(gen1.Xpd) = 1e-310;
    var(gen1.Xppd) = 1.0;
    var(gen1.Epq) = 2.0;
    var(gen1.PSIkd) = 1.0;
    EXPECT_TRUE(functionODE_blocks_0_12());
    EXPECT_EQ(var(gen1.PSIppd), HUGE_VAL);
    EXPECT_EQ(messages.size(), 0u);
}

// A failure in a section leaves without a time or location; the slots and
// variables before it are new, the later ones keep their values.
TEST_F(MachineBlocks, AFailingSectionLeavesWithoutLocation) {
    struct Case {
        const char* what;
        void (*set)();
        int code;
        const char* numerator;    // the failure's first text
        const char* denominator;  // its second (empty: none)
        int lastNewSlot;          // slots up to it (in chunk order) are new, the rest old
        int blocksRun;            // mechanical-power blocks that ran
    };
    const Case cases[] = {
        {"gen6 S10 = 0", [] { var(param::gen6_1_25ed_machine_S10) = 0.0; }, 42,
         "gen6_1_25ed.machine.S12", "gen6_1_25ed.machine.S10", 16, 1},
        {"gen3 S12 = 0", [] { var(param::gen3_1_25e5_machine_S12) = 0.0; }, 43, "$kvsCSE[0]", "", 0,
         0},
        {"gen8 v_0 = 0", [] { var(param::gen8_1_25f5_machine_v_0) = 0.0; }, 42,
         "gen8_1_25f5.machine.v_0 * (gen8_1_25f5.machine.P_0 * $kvsCSE[48] - "
         "gen8_1_25f5.machine.Q_0 * $kvsCSE[47])",
         "gen8_1_25f5.machine.M_b * ((gen8_1_25f5.machine.v_0 * $kvsCSE[48]) ^ 2 + "
         "(gen8_1_25f5.machine.v_0 * $kvsCSE[47]) ^ 2)",
         48, 2},
        {"gen3 Xd = Xl",
         [] { var(param::gen3_1_25e5_machine_Xd) = var(param::gen3_1_25e5_machine_Xl); }, 42,
         "((gen3_1_25e5.machine.R_a * (gen3_1_25e5.machine.v_0 * (",
         "gen3_1_25e5.machine.Xd - gen3_1_25e5.machine.Xl", 14, 0},
        {"gen6 Xpp = R_a = 0",
         [] {
             var(param::gen6_1_25ed_machine_Xpp) = 0.0;
             var(param::gen6_1_25ed_machine_R_a) = 0.0;
         },
         42,
         "gen6_1_25ed.machine.v_0 * $kvsCSE[31] * gen6_1_25ed.machine.Xpp + gen6_1_25ed.machine.v_0 * "
         "$kvsCSE[30] * gen6_1_25ed.machine.R_a",
         "gen6_1_25ed.machine.Xpp ^ 2 + gen6_1_25ed.machine.R_a ^ 2", 31, 1},
    };
    // The slots in the order the chunk writes them.
    const int order[] = {0, 1, 13, 14, 15, 16, 17, 18, 30, 31, 32, 33, 34, 35, 47, 48, 49, 50};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const double sentinel = -777.0;
        fill(sentinel);
        c.set();
        sim->time = 0.75;
        const MemoryState pools = getMemoryState();
        auto e = recoverableFailure([] { functionODE_blocks_0_12(); });
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(samePools(pools));
        EXPECT_EQ(e->error_code(), c.code);
        EXPECT_EQ(e->timeKind, 0);
        EXPECT_EQ(e->block, NO_LOCATION);
        const std::string message = e->message();
        EXPECT_NE(message.find(c.numerator), std::string::npos) << message;
        EXPECT_NE(message.find(c.denominator), std::string::npos) << message;
        bool written = true;
        for (int n : order) {
            EXPECT_EQ(cse(n) != sentinel, written) << n;
            if (n == c.lastNewSlot) written = false;
        }
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ(var(kReduced[b].PMECH) != sentinel, b < c.blocksRun) << b;
        for (const Machine& m : kMachines) EXPECT_EQ(var(m.PSIppd), sentinel) << m.name;
    }
}

TEST_F(MachineBlocks, AFailureInsideAPowerBlockCarriesItsLocation) {
    // v_0 not a number passes the section; a zero M_b then fails the block's
    // last division.
    var(param::gen6_1_25ed_machine_v_0) = kNaN;
    var(param::gen6_1_25ed_machine_M_b) = 0.0;
    var(alg::gen6_1_25ed_machine_PMECH) = 5.0;
    sim->time = 1.25;
    auto e = recoverableFailure([] { functionODE_blocks_0_12(); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->error_code(), 42);
    EXPECT_EQ(e->timeKind, 2);
    EXPECT_EQ(e->time, 1.25);
    EXPECT_EQ(e->partition, -2);
    EXPECT_EQ(e->block, 1u);
    EXPECT_NE(e->message().find("(gen6_1_25ed.machine.P_0) / (gen6_1_25ed.machine.M_b)"),
              std::string::npos)
        << e->message();
    EXPECT_EQ(var(alg::gen6_1_25ed_machine_PMECH), 5.0);
    EXPECT_TRUE(std::isnan(cse(33)));
}

// gen6's d axis with Xpd = Xl: a zero coefficient. Below the tolerance the
// flux keeps its value and one warning is written until a non-zero
// coefficient arms it again; from the tolerance on the evaluation fails.
TEST_F(MachineBlocks, AZeroCoefficientWarnsOnceOrFails) {
    const std::string warning =
        "[ode:3] No unique solution when solving for gen6_1_25ed.machine.PSIppd in linear equation "
        "gen6_1_25ed.machine.Xpd - gen6_1_25ed.machine.Xl * gen6_1_25ed.machine.PSIppd = "
        "gen6_1_25ed.machine.Epq * (gen6_1_25ed.machine.Xppd - gen6_1_25ed.machine.Xl) + "
        "(gen6_1_25ed.machine.Xpd - gen6_1_25ed.machine.Xppd) * gen6_1_25ed.machine.PSIkd.  Using old "
        "value: 0.25";
    const double Xpd = var(gen6.Xpd);
    var(gen6.Xl) = 0.0;
    var(gen6.Xpd) = 0.0;
    var(gen6.Xppd) = 1.0;
    var(gen6.PSIkd) = 0.0;
    var(gen6.PSIppd) = 0.25;
    auto zeroCoefficient = [&](double Epq) {
        var(gen6.Xpd) = 0.0;
        var(gen6.Epq) = Epq;
        messages.clear();
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        zeroCoefficient(0.0);  // b = 0
        EXPECT_TRUE(functionODE_blocks_0_12());
        EXPECT_EQ(var(gen6.PSIppd), 0.25);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], warning);
        zeroCoefficient(0.5e-8);  // still below: silent
        EXPECT_TRUE(functionODE_blocks_0_12());
        EXPECT_EQ(messages.size(), 0u);
        EXPECT_EQ(var(gen6.PSIppd), 0.25);
        // A non-zero coefficient arms the warning again.
        var(gen6.Xpd) = Xpd;
        functionODE_blocks_0_12();
        var(gen6.PSIppd) = 0.25;
    }

    // |b| equal to the tolerance fails with the solver's own stamp.
    sim->time = 2.5;
    var(gen6.PSIppq) = -3.0;
    zeroCoefficient(1e-8);
    auto e = recoverableFailure([] { functionODE_blocks_0_12(); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->error_code(), 41);
    EXPECT_EQ(e->time, 2.5);
    EXPECT_EQ(e->partition, -2);
    EXPECT_EQ(e->block, 3u);
    EXPECT_EQ(var(gen6.PSIppd), 0.25);
    EXPECT_EQ(var(gen6.PSIppq), -3.0);  // block 4 did not run
    zeroCoefficient(kNaN);
    auto nan = recoverableFailure([] { functionODE_blocks_0_12(); });
    ASSERT_NE(nan, nullptr);
    EXPECT_EQ(nan->error_code(), 41);
}

TEST_F(MachineBlocks, AFailingFluxBlockStopsTheChunkThere) {
    const double sentinel = -777.0;
    fill(sentinel);
    // gen1's q axis (block 5): Xpq = Xl, b = -Epd (Xl - Xppq) = 1.
    var(gen1.Xl) = 0.5;
    var(gen1.Xpq) = 0.5;
    var(gen1.Xppq) = 0.0;
    var(gen1.Epd) = 2.0;
    auto e = recoverableFailure([] { functionODE_blocks_0_12(); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->error_code(), 41);
    EXPECT_EQ(e->block, 5u);
    EXPECT_NE(var(gen6.PSIppd), sentinel);
    EXPECT_NE(var(gen6.PSIppq), sentinel);
    EXPECT_EQ(var(gen1.PSIppq), sentinel);
    for (const Machine& m : kMachines) {
        if (&m == &gen6) continue;
        EXPECT_EQ(var(m.PSIppd), sentinel) << m.name;
    }
    // The next evaluation with a sound machine runs every block.
    var(gen1.Xpq) = 0.6;
    EXPECT_TRUE(functionODE_blocks_0_12());
    for (const Machine& m : kMachines) EXPECT_NE(var(m.PSIppq), sentinel) << m.name;
}

TEST_F(MachineBlocks, AnEvaluationAllocatesNothing) {
    functionODE_blocks_0_12();  // descriptors built
    if (!GRIDSIM_COUNTS_ALLOCATIONS) GTEST_SKIP() << "the sanitizers' allocator is not counted";
    const MemoryState pools = getMemoryState();
    EXPECT_EQ(allocationsOf([] { functionODE_blocks_0_12(); }), 0);
    EXPECT_TRUE(samePools(pools));
}

}  // namespace
