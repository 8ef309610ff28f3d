// The first chunk of the continuous equations: the reduced generators'
// operating-point terms and mechanical power, the machines' sub-transient
// flux linkages, what the chunk writes, its failures and their stamps, the
// zero-coefficient warning, pools and allocations.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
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
using namespace ieee14::tables;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A reduced generator's section of common subexpressions, from its first
// slot: the ratio S12 / S10 and its logarithm, cos and sin of angle_0, cos
// and sin of the initial rotor angle.
enum SectionSlot { kRatio = 0, kLogarithm = 1, kCosAngle = 13, kSinAngle = 14, kCosRotor = 15 };
constexpr int kSectionSlots[] = {0, 1, 13, 14, 15, 16};

class MachineBlocks : public OdeFixture {
protected:
    void SetUp() override {
        OdeFixture::SetUp();
        // Machine states away from each other, so that a crossed wire shows.
        double x = 0.1;
        for (const std::string& m : machines()) {
            names().element(m + ".Epd") = 0.3 + x;
            names().element(m + ".Epq") = 0.9 - x;
            names().element(m + ".PSIkd") = 0.8 + 0.5 * x;
            names().element(m + ".PSIkq") = -0.4 + x;
            x += 0.07;
        }
    }
    void fill(double value) {
        for (int n = 0; n < kCommonSubexpressionCount; ++n) cse(n) = value;
        for (int a = 0; a < sim->nAlgebraics; ++a) sim->algebraics[a] = value;
    }

    // The machines of the flux-linkage blocks, in their d axes' order.
    std::vector<std::string> machines() {
        std::vector<std::string> out;
        for (const auto& r : ode_flux_linkages) {
            if (r.daxis) out.push_back(names().prefixOf(r.Xl, ".Xl"));
        }
        return out;
    }
    // A reduced generator's machine.
    std::string machineOf(const ode_reduced_generators_row& r) {
        return names().prefixOf(r.PMECH, ".PMECH");
    }
    // The flux block of a machine's axis.
    const ode_flux_linkages_row& fluxRow(const std::string& machine, bool daxis) {
        for (const auto& r : ode_flux_linkages) {
            if (r.daxis == daxis && names().prefixOf(r.Xl, ".Xl") == machine) return r;
        }
        ADD_FAILURE() << "no flux block of " << machine;
        return ode_flux_linkages[0];
    }
    double& M(const std::string& machine, const char* member) {
        return names().element(machine + "." + member);
    }
};

const std::string gen1 = "gen1_1_25d4.machine";
const std::string gen6 = "gen6_1_25ed.machine";

TEST_F(MachineBlocks, TheMechanicalPowerIsTheBoundInitialPowerToTheLastBit) {
    EXPECT_TRUE(functionODE_blocks_0_12());
    for (const auto& g : ode_reduced_generators) {
        const std::string m = machineOf(g);
        SCOPED_TRACE(m);
        EXPECT_EQ(var(g.PMECH), M(m, "pm0"));
        EXPECT_NE(var(g.PMECH), 0.0);
        // The cosine slot is the bound rotor-frame cosine; the sine slot the
        // sine of the same angle.
        EXPECT_NEAR(cse(g.cse + kCosRotor), M(m, "DQ_dq.re"), 4e-16);
        EXPECT_NEAR(cse(g.cse + kCosRotor) * cse(g.cse + kCosRotor) +
                        cse(g.cse + kCosRotor + 1) * cse(g.cse + kCosRotor + 1),
                    1.0, 4e-16);
        EXPECT_EQ(cse(g.cse + kRatio), var(g.S12) / var(g.S10));
        EXPECT_EQ(cse(g.cse + kLogarithm), std::log(var(g.S12) / var(g.S10)));
    }
    // Another time and other states, the same parameters: the same bits.
    std::vector<double> first(sim->algebraics, sim->algebraics + sim->nAlgebraics);
    std::vector<double> slots(sim->cseValues, sim->cseValues + kCommonSubexpressionCount);
    sim->time = 3.5;
    EXPECT_TRUE(functionODE_blocks_0_12());
    EXPECT_EQ(std::vector<double>(sim->algebraics, sim->algebraics + sim->nAlgebraics), first);
    EXPECT_EQ(std::vector<double>(sim->cseValues, sim->cseValues + kCommonSubexpressionCount),
              slots);
    for (const auto& g : ode_reduced_generators) {
        var(g.R_a) = 0.0;
        var(g.P_0) *= 1.5;
    }
    functionODE_blocks_0_12();
    for (const auto& g : ode_reduced_generators) {
        EXPECT_EQ(var(g.PMECH), var(g.P_0) / var(g.M_b)) << machineOf(g);
    }
    for (const auto& g : ode_reduced_generators) {
        var(g.P_0) = 0.0;
        var(g.Q_0) = 0.0;
    }
    functionODE_blocks_0_12();
    for (const auto& g : ode_reduced_generators) EXPECT_EQ(var(g.PMECH), 0.0) << machineOf(g);
}

// The chunk writes the sections of the reduced generators, their mechanical
// power and the machines' sub-transient flux linkages, and nothing else.
TEST_F(MachineBlocks, ItWritesExactlyItsSlotsAndVariables) {
    const double sentinel = -777.0;
    fill(sentinel);
    std::vector<double> states(sim->states, sim->states + sim->nStates);
    std::vector<double> parameters(sim->parameters, sim->parameters + sim->nParameters);
    const MemoryState pools = getMemoryState();
    EXPECT_TRUE(functionODE_blocks_0_12());
    EXPECT_TRUE(samePools(pools));

    std::set<int> slots, variables;
    for (const auto& g : ode_reduced_generators) {
        for (int s : kSectionSlots) slots.insert(g.cse + s);
        variables.insert(g.PMECH.i);
    }
    for (const auto& r : ode_flux_linkages) variables.insert(r.psi.i);
    EXPECT_EQ(slots.size(), 6 * ode_reduced_generators_count);
    std::set<int> written;
    for (int n = 0; n < kCommonSubexpressionCount; ++n)
        if (cse(n) != sentinel) written.insert(n);
    EXPECT_EQ(written, slots);

    written.clear();
    for (int a = 0; a < sim->nAlgebraics; ++a)
        if (sim->algebraics[a] != sentinel) written.insert(a);
    EXPECT_EQ(written, variables);
    EXPECT_EQ(std::vector<double>(sim->states, sim->states + sim->nStates), states);
    EXPECT_EQ(std::vector<double>(sim->parameters, sim->parameters + sim->nParameters), parameters);
}

TEST_F(MachineBlocks, EachFluxLinkageIsItsEquationsQuotient) {
    EXPECT_TRUE(functionODE_blocks_0_12());
    for (const std::string& m : machines()) {
        SCOPED_TRACE(m);
        const double Xl = M(m, "Xl");
        const double bd =
            M(m, "Epq") * (M(m, "Xppd") - Xl) + (M(m, "Xpd") - M(m, "Xppd")) * M(m, "PSIkd");
        const double bq =
            (M(m, "Xpq") - M(m, "Xppq")) * M(m, "PSIkq") - M(m, "Epd") * (Xl - M(m, "Xppq"));
        EXPECT_EQ(M(m, "PSIppd"), bd / (M(m, "Xpd") - Xl));
        EXPECT_EQ(M(m, "PSIppq"), bq / (M(m, "Xpq") - Xl));
    }
    // A tiny coefficient is divided by, without a message.
    // b = Epq * (Xppd - Xl) + (Xpd - Xppd) * PSIkd = 2 - 1.
    M(gen1, "Xl") = 0.0;
    M(gen1, "Xpd") = 1e-310;
    M(gen1, "Xppd") = 1.0;
    M(gen1, "Epq") = 2.0;
    M(gen1, "PSIkd") = 1.0;
    EXPECT_TRUE(functionODE_blocks_0_12());
    EXPECT_EQ(M(gen1, "PSIppd"), HUGE_VAL);
    EXPECT_EQ(messages.size(), 0u);
}

// A failure in a section leaves without a time or location; the slots before
// it are new (in chunk order), the later ones keep their values, and the
// mechanical power of the generators before it is written. Each kind of
// failure for every reduced generator.
TEST_F(MachineBlocks, AFailingSectionLeavesWithoutLocation) {
    struct Kind {
        const char* what;
        std::function<void(const std::string&)> set;
        int code;
        // The failure's first and second text (empty: none), for the
        // machine and its section's first slot.
        std::function<std::string(const std::string&, int)> numerator, denominator;
        int newSlots;  // of the section, in chunk order
    };
    auto slot = [](int s) { return "$kvsCSE[" + std::to_string(s) + "]"; };
    const Kind kinds[] = {
        {"S10 = 0", [this](const std::string& m) { M(m, "S10") = 0.0; }, 42,
         [](const std::string& m, int) { return m + ".S12"; },
         [](const std::string& m, int) { return m + ".S10"; }, 0},
        {"S12 = 0", [this](const std::string& m) { M(m, "S12") = 0.0; }, 43,
         [&](const std::string&, int s) { return slot(s + kRatio); },
         [](const std::string&, int) { return std::string(); }, 1},
        {"v_0 = 0", [this](const std::string& m) { M(m, "v_0") = 0.0; }, 42,
         [&](const std::string& m, int s) {
             return m + ".v_0 * (" + m + ".P_0 * " + slot(s + kSinAngle) + " - " + m + ".Q_0 * " +
                    slot(s + kCosAngle) + ")";
         },
         [&](const std::string& m, int s) {
             return m + ".M_b * ((" + m + ".v_0 * " + slot(s + kSinAngle) + ") ^ 2 + (" + m +
                    ".v_0 * " + slot(s + kCosAngle) + ") ^ 2)";
         },
         4},
        {"Xd = Xl", [this](const std::string& m) { M(m, "Xd") = M(m, "Xl"); }, 42,
         [](const std::string& m, int) { return "((" + m + ".R_a * (" + m + ".v_0 * ("; },
         [](const std::string& m, int) { return m + ".Xd - " + m + ".Xl"; }, 4},
        {"Xpp = R_a = 0",
         [this](const std::string& m) {
             M(m, "Xpp") = 0.0;
             M(m, "R_a") = 0.0;
         },
         42,
         [&](const std::string& m, int s) {
             return m + ".v_0 * " + slot(s + kSinAngle) + " * " + m + ".Xpp + " + m + ".v_0 * " +
                    slot(s + kCosAngle) + " * " + m + ".R_a";
         },
         [](const std::string& m, int) { return m + ".Xpp ^ 2 + " + m + ".R_a ^ 2"; }, 4},
    };
    for (std::size_t g = 0; g < ode_reduced_generators_count; ++g) {
        for (const Kind& k : kinds) {
            TearDown();
            SetUp();
            const auto& row = ode_reduced_generators[g];
            const std::string m = machineOf(row);
            SCOPED_TRACE(m + " " + k.what);
            const double sentinel = -777.0;
            fill(sentinel);
            k.set(m);
            sim->time = 0.75;
            const MemoryState pools = getMemoryState();
            auto e = recoverableFailure([] { functionODE_blocks_0_12(); });
            ASSERT_NE(e, nullptr);
            EXPECT_TRUE(samePools(pools));
            EXPECT_EQ(e->error_code(), k.code);
            EXPECT_EQ(e->timeKind, 0);
            EXPECT_EQ(e->block, NO_LOCATION);
            const std::string message = e->message();
            EXPECT_NE(message.find(k.numerator(m, row.cse)), std::string::npos) << message;
            EXPECT_NE(message.find(k.denominator(m, row.cse)), std::string::npos) << message;
            // The sections in chunk order: those before this one are new.
            for (std::size_t h = 0; h < ode_reduced_generators_count; ++h) {
                const int first = ode_reduced_generators[h].cse;
                for (int s = 0; s < 6; ++s) {
                    const bool fresh = h < g || (h == g && s < k.newSlots);
                    EXPECT_EQ(cse(first + kSectionSlots[s]) != sentinel, fresh)
                        << first + kSectionSlots[s];
                }
                EXPECT_EQ(var(ode_reduced_generators[h].PMECH) != sentinel, h < g) << h;
            }
            for (const std::string& other : machines())
                EXPECT_EQ(M(other, "PSIppd"), sentinel) << other;
        }
    }
}

TEST_F(MachineBlocks, AFailureInsideAPowerBlockCarriesItsLocation) {
    // v_0 not a number passes the section; a zero M_b then fails the block's
    // last division.
    const ode_reduced_generators_row* g6 = nullptr;
    for (const auto& g : ode_reduced_generators) {
        if (machineOf(g) == gen6) g6 = &g;
    }
    ASSERT_NE(g6, nullptr);
    M(gen6, "v_0") = kNaN;
    M(gen6, "M_b") = 0.0;
    var(g6->PMECH) = 5.0;
    sim->time = 1.25;
    auto e = recoverableFailure([] { functionODE_blocks_0_12(); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->error_code(), 42);
    EXPECT_EQ(e->timeKind, 2);
    EXPECT_EQ(e->time, 1.25);
    EXPECT_EQ(e->partition, -2);
    EXPECT_EQ(e->block, static_cast<std::size_t>(g6->block));
    EXPECT_NE(e->message().find("(" + gen6 + ".P_0) / (" + gen6 + ".M_b)"), std::string::npos)
        << e->message();
    EXPECT_EQ(var(g6->PMECH), 5.0);
    EXPECT_TRUE(std::isnan(cse(g6->cse + kCosRotor + 1)));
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
    const double Xpd = M(gen6, "Xpd");
    M(gen6, "Xl") = 0.0;
    M(gen6, "Xpd") = 0.0;
    M(gen6, "Xppd") = 1.0;
    M(gen6, "PSIkd") = 0.0;
    M(gen6, "PSIppd") = 0.25;
    auto zeroCoefficient = [&](double Epq) {
        M(gen6, "Xpd") = 0.0;
        M(gen6, "Epq") = Epq;
        messages.clear();
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        zeroCoefficient(0.0);  // b = 0
        EXPECT_TRUE(functionODE_blocks_0_12());
        EXPECT_EQ(M(gen6, "PSIppd"), 0.25);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], warning);
        zeroCoefficient(0.5e-8);  // still below: silent
        EXPECT_TRUE(functionODE_blocks_0_12());
        EXPECT_EQ(messages.size(), 0u);
        EXPECT_EQ(M(gen6, "PSIppd"), 0.25);
        // A non-zero coefficient arms the warning again.
        M(gen6, "Xpd") = Xpd;
        functionODE_blocks_0_12();
        M(gen6, "PSIppd") = 0.25;
    }

    // |b| equal to the tolerance fails with the solver's own stamp.
    sim->time = 2.5;
    M(gen6, "PSIppq") = -3.0;
    zeroCoefficient(1e-8);
    auto e = recoverableFailure([] { functionODE_blocks_0_12(); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->error_code(), 41);
    EXPECT_EQ(e->time, 2.5);
    EXPECT_EQ(e->partition, -2);
    EXPECT_EQ(e->block, static_cast<std::size_t>(fluxRow(gen6, true).block));
    EXPECT_EQ(M(gen6, "PSIppd"), 0.25);
    EXPECT_EQ(M(gen6, "PSIppq"), -3.0);  // its q-axis block did not run
    zeroCoefficient(kNaN);
    auto nan = recoverableFailure([] { functionODE_blocks_0_12(); });
    ASSERT_NE(nan, nullptr);
    EXPECT_EQ(nan->error_code(), 41);
}

// A failing flux block ends the chunk: the flux blocks before it have
// written their fluxes, it and the later ones not.
TEST_F(MachineBlocks, AFailingFluxBlockStopsTheChunkThere) {
    const double sentinel = -777.0;
    fill(sentinel);
    // gen1's q axis: Xpq = Xl, b = -Epd (Xl - Xppq) = 1.
    M(gen1, "Xl") = 0.5;
    M(gen1, "Xpq") = 0.5;
    M(gen1, "Xppq") = 0.0;
    M(gen1, "Epd") = 2.0;
    const int failing = fluxRow(gen1, false).block;
    auto e = recoverableFailure([] { functionODE_blocks_0_12(); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->error_code(), 41);
    EXPECT_EQ(e->block, static_cast<std::size_t>(failing));
    int before = 0;
    for (const auto& r : ode_flux_linkages) {
        SCOPED_TRACE(r.block);
        EXPECT_EQ(var(r.psi) != sentinel, r.block < failing);
        before += r.block < failing;
    }
    EXPECT_GT(before, 0);
    // The next evaluation with a sound machine runs every block.
    M(gen1, "Xpq") = 0.6;
    EXPECT_TRUE(functionODE_blocks_0_12());
    for (const auto& r : ode_flux_linkages) EXPECT_NE(var(r.psi), sentinel) << r.block;
}

TEST_F(MachineBlocks, AnEvaluationAllocatesNothing) {
    functionODE_blocks_0_12();  // descriptors built
    if (!GRIDSIM_COUNTS_ALLOCATIONS) GTEST_SKIP() << "the sanitizers' allocator is not counted";
    const MemoryState pools = getMemoryState();
    EXPECT_EQ(allocationsOf([] { functionODE_blocks_0_12(); }), 0);
    EXPECT_TRUE(samePools(pools));
}

}  // namespace
