// The chunks of the initial equations outside the network system: the
// generators' operating points and field voltages from the bound parameters,
// the event-mode guard, the start-value checks, the failures with their
// locations, and the memory pools and allocations of every chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "InstanceTables.h"
#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "ModelVariables.h"
#include "model/ieee14/src/setup/Chunks.h"
#include "tests/ieee14/functions/FunctionTestSupport.h"
#include "tests/ieee14/support/ModelFixture.h"
#include "tests/ieee14/support/ModelNames.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace ieee14;
using tables::init_assignments;
using tables::init_assignments_count;

// In running order. Blocks 165 and 166 fall between the second and third chunk and belong to
// neither, so a test that runs this array supplies the solved bus voltages itself, by writing the
// algebraics before the third chunk.
bool (*const kChunks[])() = {initial_function_blocks_0_98, initial_function_blocks_99_164,
                             initial_function_blocks_167_265, initial_function_blocks_266_364,
                             initial_function_blocks_365_366};

// The initialisation as the runtime runs it: bound parameters, then the
// initial equations in event mode.
class InitialChunks : public ModelFixture {
protected:
    // The order matters: the parameters are bound first, then copied while still untouched by a
    // test, and the two flags are set last. With discreteMode at 1 the guarded assignments run, so
    // a test that needs the guard closed sets it to 0 itself.
    void SetUp() override {
        ModelFixture::SetUp();
        ASSERT_EQ(bound_parameters(1), 0);
        bound.assign(sim->parameters, sim->parameters + sim->nParameters);
        sim->discreteMode = 1;
        sim->initial = 1;
    }

    // The parameters as bound_parameters left them.
    void restoreParameters() { std::copy(bound.begin(), bound.end(), sim->parameters); }

    // ASSERT_TRUE returns from this helper alone. After a failing chunk the later chunks are
    // skipped, the failure is recorded and the calling test goes on with its next statement.
    void runAll() {
        for (auto chunk : kChunks) ASSERT_TRUE(chunk());
    }

    // Filled once per test in SetUp. A later bound_parameters call does not refresh it, so
    // restoreParameters goes back to the values of the first binding.
    std::vector<double> bound;
};

// The text with its location prefix, such as "[init:34] ", and the "detected at" phrase of the
// start-value checks, for tests that look at the wording rather than at the fields.
std::string messageOf(const RecoverableSimulationException& e) {
    std::ostringstream out;
    e.write_message(out);
    return out.str();
}

// ---------------------------------------------------------------------------
// The generators
// ---------------------------------------------------------------------------

// A reduced generator's section of common subexpressions, from its first
// slot: the ratio S12 / S10 and its logarithm, ..., cos and sin of angle_0,
// cos and sin of the initial rotor angle.
enum ReducedSlot { kRatio = 0, kCosAngle = 4, kSinAngle = 5, kCosRotor = 6, kSinRotor = 7 };
// A full generator's section: sin and cos of angle_0, the real parts of the
// source and the armature current, then their imaginary parts.
enum FullSlot { kFullSinAngle = 0, kFullCosAngle = 1, kFullCurrentRe = 3 };

// Efd0 and efd0 differ in more than case: Efd0 is the exciter's parameter, assigned by the first
// chunk and named in the table row, while efd0 is the machine's, left by bound_parameters.
// Comparing the two is what checks the operating point.
struct Generator {
    std::string name;
    ParameterIndex Efd0, efd0, delta0, rotatingEfd0, yStart;
    int cse;  // the first of its common subexpressions
};

// The generators of a table of the operating points, by their names.
template <class Row, std::size_t N>
std::vector<Generator> generators(const Row (&rows)[N], SimulationData* sim) {
    // One template serves both generator tables, since it needs just the M_b, Efd0 and cse of a
    // row. The other parameters are found by name, so the result does not lean on the tables' own
    // indices for them.
    std::vector<Generator> out;
    // A linear search by full name. An unknown name fails the test but yields index 0, so the list
    // can still be completed with an index that can be read.
    auto index = [&](const std::string& name) {
        for (int i = 0; i < sim->nParameters; ++i)
            if (name == sim->parametersNames[i]) return ParameterIndex{i};
        ADD_FAILURE() << "no parameter " << name;
        return ParameterIndex{0};
    };
    for (const Row& r : rows) {
        std::string g = sim->parametersNames[r.M_b.i];
        // The generator's name is what precedes the suffix: "gen6_1_25ed.machine.M_b" has 23
        // characters and the suffix 12, which leaves the 11 of "gen6_1_25ed". The name in the
        // table must end in exactly this suffix, as just its length is used.
        g = g.substr(0, g.size() - std::strlen(".machine.M_b"));
        // The values follow the member order of Generator. Five of them share one type, so two
        // swapped entries would compile and show up only as wrong comparisons.
        out.push_back({g, r.Efd0, index(g + ".machine.efd0"), index(g + ".machine.delta0"),
                       index(g + ".exciter.rotatingExciter.Efd0"),
                       index(g + ".exciter.rotatingExciter.sISO.y_start"), r.cse});
    }
    return out;
}

// The first slot of a generator's section.
template <class Row, std::size_t N>
int sectionOf(const Row (&rows)[N], const std::string& generator, SimulationData* sim) {
    // Tests ask for a section by generator name and add an enum offset, so no slot number is
    // written into them. The two sections are laid out differently: a ReducedSlot goes with the
    // reduced table, a FullSlot with the full one.
    for (const Generator& g : generators(rows, sim))
        if (g.name == generator) return g.cse;
    // The fallback 0 is itself a possible slot, so the recorded failure is what tells a missing
    // generator from a section that starts at 0.
    ADD_FAILURE() << "no section of " << generator;
    return 0;
}

TEST_F(InitialChunks, TheFieldVoltagesAreTheMachinesBoundInitialFieldVoltages) {
    const std::vector<Generator> kReduced = generators(tables::init_reduced_generators, sim);
    const std::vector<Generator> kFull = generators(tables::init_full_generators, sim);
    ASSERT_FALSE(kReduced.empty());
    ASSERT_FALSE(kFull.empty());
    // A negative mark no expected result can equal: a field voltage above 1.0 after the chunk
    // proves that the block has written it.
    for (const Generator& g : kReduced) var(g.Efd0) = -1.0;
    for (const Generator& g : kFull) var(g.Efd0) = -1.0;
    ASSERT_TRUE(initial_function_blocks_0_98());
    for (const Generator& g : kReduced) {
        SCOPED_TRACE(g.name);
        EXPECT_GT(var(g.Efd0), 1.0);
        // Exact equality, unlike the angles below: the chunk and the parameter binding must arrive
        // at the same double when there is no armature resistance. With a resistance, further
        // down, a tolerance of 1e-14 is allowed.
        EXPECT_EQ(var(g.Efd0), var(g.efd0));
        // The rotor angle of the operating point is the bound one; the two
        // form VT / Zs in different arrangements, so to rounding.
        EXPECT_NEAR(cse(g.cse + kCosRotor), std::cos(var(g.delta0)), 4e-16);
        EXPECT_NEAR(cse(g.cse + kSinRotor), std::sin(var(g.delta0)), 4e-16);
    }
    for (const Generator& g : kFull) {
        SCOPED_TRACE(g.name);
        EXPECT_GT(var(g.Efd0), 1.0);
        EXPECT_EQ(var(g.Efd0), var(g.efd0));
    }
    // With an armature resistance both still find the same field voltage,
    // which the resistance changes.
    std::vector<Generator> all(std::begin(kReduced), std::end(kReduced));
    all.insert(all.end(), std::begin(kFull), std::end(kFull));
    // The field voltages before the change, in the order of the combined list, so that index k
    // below means the same generator in both vectors.
    std::vector<double> lossless;
    for (const Generator& g : all) {
        lossless.push_back(var(g.Efd0));
        P(g.name + ".machine.R_a") = 0.02;
    }
    // Binding again carries the new resistance into machine.efd0. With the old value there the two
    // expectations of the loop would contradict each other: within 1e-14 of the lossless voltage
    // and yet more than 1e-6 away from it.
    bound_parameters(0);
    ASSERT_TRUE(initial_function_blocks_0_98());
    for (std::size_t k = 0; k < all.size(); ++k) {
        SCOPED_TRACE(all[k].name);
        EXPECT_NEAR(var(all[k].Efd0), var(all[k].efd0), 1e-14);
        EXPECT_GT(std::fabs(var(all[k].Efd0) - lossless[k]), 1e-6);
    }
}

TEST_F(InitialChunks, TheStartChainAndTheFieldQuantityCarryTheComputedFieldVoltage) {
    // A machine start value that differs from the exciter's does not stay.
    var(param::gen8_1_25f5_machine_efd0) = 9.0;
    // The 9.0 stands for a start value that disagrees with the computed one. Had the chain started
    // from the machine's parameter, 9.0 would turn up in y_start and from there in EFD and XadIfd.
    var(param::gen6_1_25ed_machine_efd0) = 9.0;
    var(param::gen1_1_25d4_machine_efd0) = 9.0;
    // The first chunk computes the exciter's Efd0, which the second passes on to
    // rotatingExciter.Efd0 and y_start. Run the other way round, the second chunk would copy what
    // was there before.
    ASSERT_TRUE(initial_function_blocks_0_98());
    const std::vector<Generator> kReduced = generators(tables::init_reduced_generators, sim);
    const std::vector<Generator> kFull = generators(tables::init_full_generators, sim);
    ASSERT_TRUE(initial_function_blocks_99_164());
    for (const Generator& g : kReduced) {
        EXPECT_EQ(var(g.rotatingEfd0), var(g.Efd0)) << g.name;
        EXPECT_EQ(var(g.yStart), var(g.Efd0)) << g.name;
    }
    for (const Generator& g : kFull) {
        EXPECT_EQ(var(g.rotatingEfd0), var(g.Efd0)) << g.name;
        EXPECT_EQ(var(g.yStart), var(g.Efd0)) << g.name;
    }
    // The end of the chain serves as the reference: EFD and XadIfd are both compared with y_start,
    // which the loops above have tied to the computed Efd0.
    const double y8 = var(param::gen8_1_25f5_exciter_rotatingExciter_sISO_y_start);
    const double y6 = var(param::gen6_1_25ed_exciter_rotatingExciter_sISO_y_start);
    EXPECT_EQ(var(alg::gen8_1_25f5_machine_EFD), y8);
    EXPECT_EQ(var(alg::gen8_1_25f5_machine_XadIfd), y8);
    EXPECT_EQ(var(alg::gen6_1_25ed_machine_EFD), y6);
    EXPECT_EQ(var(alg::gen6_1_25ed_machine_XadIfd), y6);
    EXPECT_EQ(var(alg::gen3_1_25e5_machine_XadIfd),
              var(param::gen3_1_25e5_exciter_rotatingExciter_sISO_y_start));
    EXPECT_EQ(var(alg::gen1_1_25d4_machine_XadIfd),
              var(param::gen1_1_25d4_exciter_rotatingExciter_sISO_y_start));
    // The machine variables take their start parameters; XaqIlq is +0.
    EXPECT_EQ(var(state::gen6_1_25ed_machine_Epq), var(param::gen6_1_25ed_machine_Epq0));
    EXPECT_EQ(var(state::gen1_1_25d4_machine_PSIkd), var(param::gen1_1_25d4_machine_PSIkd0));
    EXPECT_EQ(var(alg::gen3_1_25e5_machine_uq), var(param::gen3_1_25e5_machine_uq0));
    EXPECT_EQ(var(state::gen3_1_25e5_machine_delta), var(param::gen3_1_25e5_machine_delta0));
    for (AlgebraicIndex q : {alg::gen6_1_25ed_machine_XaqIlq, alg::gen1_1_25d4_machine_XaqIlq,
                             alg::gen3_1_25e5_machine_XaqIlq, alg::gen2_1_25dc_machine_XaqIlq,
                             alg::gen8_1_25f5_machine_XaqIlq}) {
        EXPECT_EQ(var(q), 0.0);
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit needs a check of its own.
        EXPECT_FALSE(std::signbit(var(q)));
    }
}

TEST_F(InitialChunks, AMachineAtNoLoadHasTheTerminalAngleAndVoltage) {
    // No load and no saturation: the rotor angle is the terminal voltage's
    // angle and the field voltage the terminal voltage, to rounding.
    for (const char* g : {"reduced", "full"}) {
        SCOPED_TRACE(g);
        // Picks gen2 for the full pattern and gen6 for the reduced one. The chunk computes the
        // whole set of generators in both passes, so gen6 keeps its no-load values while gen2 is
        // tested and must still compute without a failure.
        const bool full = std::string(g) == "full";
        const ParameterIndex P =
            full ? param::gen2_1_25dc_machine_P_0 : param::gen6_1_25ed_machine_P_0;
        const ParameterIndex Q =
            full ? param::gen2_1_25dc_machine_Q_0 : param::gen6_1_25ed_machine_Q_0;
        const ParameterIndex S10 =
            full ? param::gen2_1_25dc_machine_S10 : param::gen6_1_25ed_machine_S10;
        const ParameterIndex S12 =
            full ? param::gen2_1_25dc_machine_S12 : param::gen6_1_25ed_machine_S12;
        const ParameterIndex v0 =
            full ? param::gen2_1_25dc_machine_v_0 : param::gen6_1_25ed_machine_v_0;
        const ParameterIndex angle0 =
            full ? param::gen2_1_25dc_machine_angle_0 : param::gen6_1_25ed_machine_angle_0;
        const ParameterIndex Efd0 =
            full ? param::gen2_1_25dc_exciter_Efd0 : param::gen6_1_25ed_exciter_Efd0;
        // Without active and reactive power there is no armature current, hence no voltage drop
        // between the terminal and the internal source. Angle and magnitude then carry over from
        // the terminal unchanged.
        var(P) = 0.0;
        var(Q) = 0.0;
        // Exponential saturation with S12 = S10: a constant dsat = S10; the
        // quadratic one with S10 = 0 (S12 = 0 then raises nothing).
        var(S10) = full ? 0.0 : 0.1;
        var(S12) = full ? 0.0 : 0.1;
        var(v0) = 1.02;
        var(angle0) = -0.3;
        ASSERT_TRUE(initial_function_blocks_0_98());
        if (!full) {
            const int s6 = sectionOf(tables::init_reduced_generators, "gen6_1_25ed", sim);
            // The angle is recovered from the stored sine and cosine. As -0.3 lies well inside the
            // range of atan2, no turn of 2 pi has to be taken into account.
            EXPECT_NEAR(std::atan2(cse(s6 + kSinRotor), cse(s6 + kCosRotor)), -0.3, 1e-15);
            // S12 / S10 = 1 has the logarithm 0, so the saturation is 0.1 at whatever voltage and
            // the field voltage is 1.02 * (1 + 0.1) = 1.122.
            EXPECT_NEAR(var(Efd0), 1.02 * 1.1, 1e-14);
        } else {
            // With both saturation factors zero there is no increase, and the result is the
            // terminal voltage 1.02 itself.
            EXPECT_NEAR(var(Efd0), 1.02, 1e-14);
        }
    }
}

TEST_F(InitialChunks, EventModeOffRecomputesTheSubexpressionsButNotTheGuardedTargets) {
    ASSERT_TRUE(initial_function_blocks_0_98());
    const double efd0 = var(param::gen8_1_25f5_exciter_Efd0);
    const double efd2 = var(param::gen2_1_25dc_exciter_Efd0);
    // The chosen slots depend on the load: the rotor's cosine for gen8, the real part of the
    // armature current for gen2. The slots of angle_0 would not do, since changing P_0 leaves them
    // as they were.
    const int cos8Slot = sectionOf(tables::init_reduced_generators, "gen8_1_25f5", sim) + kCosRotor;
    const int i2Slot = sectionOf(tables::init_full_generators, "gen2_1_25dc", sim) + kFullCurrentRe;
    const double cos8 = cse(cos8Slot), i2 = cse(i2Slot);
    // Ten percent more power would change both field voltages if they were assigned again. Their
    // staying the same below therefore shows the closed guard and not merely an equal result.
    var(param::gen8_1_25f5_machine_P_0) *= 1.1;
    var(param::gen2_1_25dc_machine_P_0) *= 1.1;
    sim->discreteMode = 0;
    ASSERT_TRUE(initial_function_blocks_0_98());
    EXPECT_NE(cse(cos8Slot), cos8);
    EXPECT_NE(cse(i2Slot), i2);
    EXPECT_EQ(var(param::gen8_1_25f5_exciter_Efd0), efd0);
    EXPECT_EQ(var(param::gen2_1_25dc_exciter_Efd0), efd2);
    // Any non-zero flag opens the guard.
    for (int flag : {2, -1}) {
        // Cleared before each run, so a non-zero value afterwards can come only from the guarded
        // assignment.
        var(param::gen8_1_25f5_exciter_Efd0) = 0.0;
        sim->discreteMode = flag;
        ASSERT_TRUE(initial_function_blocks_0_98());
        EXPECT_NE(var(param::gen8_1_25f5_exciter_Efd0), 0.0) << flag;
    }
}

// ---------------------------------------------------------------------------
// The event-mode guard of every assignment
// ---------------------------------------------------------------------------

TEST(InitialAssignments, OnlyTheAlwaysBlocksAreUnguarded) {
    // Blocks 167-366: start pairs (event mode, then always), the two exciter
    // voltages (event mode), and from 201 on always blocks, but the start
    // halves of the connector pairs and block 366.
    std::set<int> always = {4,   9,   14,  22,  23,  28,  33,  38,  49,  51,  88,  100,
                            104, 106, 120, 131, 145, 151, 168, 170, 172, 175, 177, 179,
                            181, 184, 186, 188, 190, 192, 194, 196, 198, 200};
    // The ranges add up to 201 to 242, the even blocks from 244 to 358 and 359 to 365. The odd
    // blocks from 243 to 357 stay out as the guarded start halves. The even loop also brings in
    // 366, which is guarded, hence the erase.
    for (int b = 201; b <= 242; ++b) always.insert(b);
    for (int b = 244; b <= 366; b += 2) always.insert(b);
    for (int b = 359; b <= 365; ++b) always.insert(b);
    always.erase(366);
    std::set<int> unguarded;
    for (std::size_t k = 0; k < init_assignments_count; ++k) {
        // A set holds a block once however many rows name it. That no block has two rows is left
        // to the next test.
        if (!init_assignments[k].guarded) unguarded.insert(init_assignments[k].block);
    }
    if (!kHasThreePhaseBus) {
        // The table of gridsim-base has no rows for these blocks, though it keeps gridsim's
        // numbers for the rest. Erasing a number that is not in the set, such as 283, does
        // nothing.
        for (int b = 213; b <= 218; ++b) always.erase(b);
        for (int b = 283; b <= 294; ++b) always.erase(b);
    }
    EXPECT_EQ(unguarded, always);
}

// Every block of the chunks has exactly one equation: a generator's field
// voltage or one row of the assignment table (gridsim numbers, in order).
TEST(InitialAssignments, EveryBlockOfTheChunksHasOneEquation) {
    std::map<int, int> equations;
    // Field voltages have no row in the assignment table. Their blocks, such as 24 of gen2 and 34
    // of gen1, are counted from the generator tables.
    for (const auto& g : tables::init_reduced_generators) ++equations[g.block];
    for (const auto& g : tables::init_full_generators) ++equations[g.block];
    int previous = -1;
    for (std::size_t k = 0; k < init_assignments_count; ++k) {
        // Strictly rising numbers prove the order and also rule out a block that appears twice.
        // Starting from -1 admits block 0.
        EXPECT_GT(init_assignments[k].block, previous);
        previous = init_assignments[k].block;
        ++equations[init_assignments[k].block];
    }
    for (int b = 0; b <= 366; ++b) {
        const bool threePhaseBus = (b >= 213 && b <= 218) || (b >= 283 && b <= 294);
        const int expected =
            (b == 165 || b == 166 || (threePhaseBus && !kHasThreePhaseBus)) ? 0 : 1;
        // Reading through operator[] creates an entry with count 0 for each block without an
        // equation, so after this loop the map has a key for every number from 0 to 366.
        EXPECT_EQ(equations[b], expected) << "block " << b;
    }
    // By the variant's own numbers, which the chunks are cut by, the blocks
    // are 0 to 366 (gridsim-base: 348) without a gap.
    std::map<int, int> own;
    for (const auto& [block, count] : equations) {
        // Skips the zero entries the loop above has created. Otherwise blocks with no equation in
        // this variant would be renumbered too and could leave a key in own that the checks below
        // reject.
        if (count > 0) own[initBlockNumber(block)] += count;
    }
    // The variant without the three-phase bus lacks blocks 213 to 218 (6) and 283 to 294 (12), so
    // its last number is 366 - 18 = 348.
    const int last = kHasThreePhaseBus ? 366 : 348;
    EXPECT_EQ(initBlockNumber(366), last);
    for (int b = 0; b <= last; ++b) {
        EXPECT_EQ(own[b], b == 165 || b == 166 ? 0 : 1) << "block " << b << " of " << kVariantName;
    }
    // No block that has an equation may be mapped to -1. The next line bounds the other end: the
    // loop has filled own up to last, so a larger key can come only from the mapping.
    EXPECT_EQ(own.count(-1), 0u);
    EXPECT_EQ(own.rbegin()->first, last);
}

TEST_F(InitialChunks, OutsideEventModeOnlyTheAlwaysBlocksAssign) {
    // Every target a value of its own; then the chunks with event mode off.
    std::map<const double*, double> before;
    double mark = 1000.0;
    for (std::size_t k = 0; k < init_assignments_count; ++k) {
        double& target = var(init_assignments[k].target);
        // Targets are told apart by address, since a row may write a state, an algebraic or a
        // parameter. A target named by two rows, as in a start pair, keeps its first mark.
        if (before.count(&target) == 0) {
            target = mark;
            before[&target] = mark;
            mark += 1.0;
        }
    }
    // A start pair writes one target from a guarded and an unguarded row. One unguarded row is
    // enough to change the value, so such targets are collected first and left out of the
    // comparison with the marks.
    std::set<const double*> writtenAlways;
    for (std::size_t k = 0; k < init_assignments_count; ++k) {
        if (!init_assignments[k].guarded) writtenAlways.insert(&var(init_assignments[k].target));
    }
    sim->discreteMode = 0;
    runAll();
    for (std::size_t k = 0; k < init_assignments_count; ++k) {
        const double* target = &var(init_assignments[k].target);
        if (writtenAlways.count(target) == 0) {
            // As the marks differ from one another, a value copied from another marked target
            // would be noticed as well as a computed one.
            EXPECT_EQ(*target, before[target]) << "block " << init_assignments[k].block;
        }
    }
    // The always blocks of the machines and the network.
    EXPECT_EQ(var(state::gen3_1_25e5_machine_delta), var(param::gen3_1_25e5_machine_delta0));
    EXPECT_EQ(var(alg::gen8_1_25f5_machine_EFD),
              var(param::gen8_1_25f5_exciter_rotatingExciter_sISO_y_start));
    EXPECT_EQ(var(alg::BUS11_254a_v), var(alg::CL11_1_25ad_v));
    EXPECT_EQ(var(alg::gen1_1_25d4_machine_Vt), var(param::gen1_1_25d4_exciter_ECOMP0));
    EXPECT_EQ(var(state::gen1_1_25d4_machine_w), var(param::gen1_1_25d4_machine_w0));
}

// ---------------------------------------------------------------------------
// Failures and their locations
// ---------------------------------------------------------------------------

TEST_F(InitialChunks, AFailureBeforeTheFirstBlockHasNoLocationAndWritesNothing) {
    // The time is set although the exception must not carry it: a failure outside the blocks is
    // expected with timeKind 0 and without a block.
    sim->time = 0.5;
    var(param::gen8_1_25f5_machine_S10) = 0.0;
    const int s8 = sectionOf(tables::init_reduced_generators, "gen8_1_25f5", sim);
    // Marks in the first slot of the section and in a later one. The division S12 / S10 comes
    // first and fails, so neither may be overwritten.
    cse(s8 + kRatio) = cse(s8 + kCosAngle) = -5.0;
    var(param::gen8_1_25f5_exciter_Efd0) = -5.0;
    try {
        // Goes through the entry point rather than a single chunk, as the exception must name
        // "initial_function" as the failing function.
        initial_function();
        FAIL() << "no failure";
    } catch (RecoverableSimulationException* raw) {
        // The exception is thrown as a pointer, and the catching side owns it. Holding it here
        // frees it even when an ASSERT below leaves the test early. The pointer d is a view of the
        // same object and must not be deleted.
        std::unique_ptr<RecoverableSimulationException> e(raw);
        auto* d = dynamic_cast<DivisionByZeroSimulationException*>(raw);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->numeratorText, "gen8_1_25f5.machine.S12");
        EXPECT_STREQ(d->denominatorText, "gen8_1_25f5.machine.S10");
        EXPECT_EQ(e->timeKind, 0);
        EXPECT_EQ(e->block, NO_LOCATION);
        EXPECT_STREQ(e->failingFunction, "initial_function");
        // rfind with position 0 tests for a prefix. "[?:?] " takes the place of a location such as
        // "[init:34] ".
        EXPECT_EQ(e->message().rfind("[?:?] ", 0), 0u) << e->message();
    }
    EXPECT_EQ(cse(s8 + kRatio), -5.0);
    EXPECT_EQ(cse(s8 + kCosAngle), -5.0);
    EXPECT_EQ(var(param::gen8_1_25f5_exciter_Efd0), -5.0);
}

TEST_F(InitialChunks, TheOperatingPointFailsAtItsFirstFailingOperation) {
    // S12 = 0: the ratio 0 is stored, then the logarithm fails.
    var(param::gen6_1_25ed_machine_S12) = 0.0;
    // If nothing is thrown, e is null and the dynamic_cast gives null as well, so the single
    // ASSERT below covers both a missing failure and one of another type.
    auto e = recoverableFailure([] { initial_function_blocks_0_98(); });
    auto* log = dynamic_cast<InvalidDomainSimulationException*>(e.get());
    ASSERT_NE(log, nullptr);
    EXPECT_STREQ(log->functionName, "log");
    const int s6 = sectionOf(tables::init_reduced_generators, "gen6_1_25ed", sim);
    auto slot = [](int n) { return "$kvsCSE[" + std::to_string(n) + "]"; };
    // The failing argument is reported by its slot and not by the expression behind it: a section
    // that starts at slot 3 gives "$kvsCSE[3]".
    EXPECT_EQ(log->text, slot(s6 + kRatio));
    EXPECT_EQ(cse(s6 + kRatio), 0.0);
    EXPECT_EQ(e->block, NO_LOCATION);

    // No terminal voltage: the first current component, not its real part.
    var(param::gen6_1_25ed_machine_S12) = var(param::gen6_1_25ed_machine_S10);
    // The saturation has to pass again to reach the currents: with S12 = S10 the ratio is 1 and
    // its logarithm 0. A terminal voltage of 0 then makes both squares in the denominator 0,
    // whatever the angle.
    var(param::gen6_1_25ed_machine_v_0) = 0.0;
    const std::string sin6 = slot(s6 + kSinAngle), cos6 = slot(s6 + kCosAngle);
    expectDivisionByZero([] { initial_function_blocks_0_98(); },
                         "gen6_1_25ed.machine.v_0 * (gen6_1_25ed.machine.P_0 * " + sin6 +
                             " - gen6_1_25ed.machine.Q_0 * " + cos6 + ")",
                         "gen6_1_25ed.machine.M_b * ((gen6_1_25ed.machine.v_0 * " + sin6 +
                             ") ^ 2 + (gen6_1_25ed.machine.v_0 * " + cos6 + ") ^ 2)");

    // Of a full generator: the operating point, no block either.
    var(param::gen6_1_25ed_machine_v_0) = 1.0;
    // With gen6's voltage back at 1.0 the failure seen must be gen1's, where M_b = 0 makes the
    // denominator of the first current component zero.
    var(param::gen1_1_25d4_machine_M_b) = 0.0;
    auto full = recoverableFailure([] { initial_function_blocks_0_98(); });
    ASSERT_NE(full, nullptr);
    auto* d = dynamic_cast<DivisionByZeroSimulationException*>(full.get());
    ASSERT_NE(d, nullptr);
    const int s1 = sectionOf(tables::init_full_generators, "gen1_1_25d4", sim);
    EXPECT_EQ(d->numeratorText, "gen1_1_25d4.machine.v_0 * (gen1_1_25d4.machine.Q_0 * " +
                                    slot(s1 + kFullSinAngle) + " + gen1_1_25d4.machine.P_0 * " +
                                    slot(s1 + kFullCosAngle) + ")");
    EXPECT_EQ(full->block, NO_LOCATION);
}

TEST_F(InitialChunks, AFailingFieldVoltageBlockCarriesTimePartitionAndBlock) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table capture nothing. They reach the
        // variables through the fixture's static accessors.
        void (*breakIt)();
        int block;
        ParameterIndex Efd0;
        // A null text means that the case does not compare it. When root is set, a domain failure
        // is expected instead of a division by zero, and neither text is used.
        const char* numerator;
        const char* denominator;
        const char* root;  // the argument of a failing square root
    };
    const Case cases[] = {
        {"gen1: Xd = Xl",
         [] { var(param::gen1_1_25d4_machine_Xd) = var(param::gen1_1_25d4_machine_Xl); }, 34,
         param::gen1_1_25d4_exciter_Efd0, nullptr,
         "gen1_1_25d4.machine.Xd - gen1_1_25d4.machine.Xl", nullptr},
        // S10 / (1.2 S12) = 1: the knee of the quadratic saturation divides by zero.
        {"gen2: S10 = 1.2 S12",
         [] {
             // 1.2 * 0.5 is exactly the double 0.6, since halving does not round. The ratio is
             // therefore exactly 1, and the denominator -1.0 + sqrt(1) exactly 0 instead of merely
             // small.
             var(param::gen2_1_25dc_machine_S12) = 0.5;
             var(param::gen2_1_25dc_machine_S10) = 0.6;
         },
         24, param::gen2_1_25dc_exciter_Efd0, "0.2",
         "-1.0 + (if noEvent(gen2_1_25dc.machine.S12 > 0.0) or noEvent(gen2_1_25dc.machine.S12 < 0.0) then "
         "sqrt(gen2_1_25dc.machine.S10 / (1.2 * gen2_1_25dc.machine.S12)) else 0.0)",
         nullptr},
        // Saturation factors of opposite signs: the root of the shape coefficient.
        {"gen2: S10 < 0 < S12",
         [] {
             // Here the argument of the root is -0.5 / (1.2 * 0.5), about -0.83. As S12 is not
             // zero, the root is evaluated.
             var(param::gen2_1_25dc_machine_S12) = 0.5;
             var(param::gen2_1_25dc_machine_S10) = -0.5;
         },
         24, param::gen2_1_25dc_exciter_Efd0, nullptr, nullptr,
         "gen2_1_25dc.machine.S10 / (1.2 * gen2_1_25dc.machine.S12)"},
    };
    sim->time = 0.25;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one simulation, and the second and third both change gen2. Restoring
        // first leaves exactly one defect per case.
        restoreParameters();
        // Has to follow the restore, which would overwrite the mark. Finding -3.0 afterwards shows
        // that the block failed before it assigned its result.
        var(c.Efd0) = -3.0;
        c.breakIt();
        const MemoryState pools = getMemoryState();
        auto e = recoverableFailure([] { initial_function_blocks_0_98(); });
        ASSERT_NE(e, nullptr);
        // Leaving through an exception must put the memory pools back as they were before the
        // call, just like a normal return.
        EXPECT_TRUE(sameState(pools, getMemoryState()));
        EXPECT_EQ(e->partition, PARTITION_INIT);
        EXPECT_EQ(e->block, static_cast<size_t>(c.block));
        EXPECT_EQ(e->timeKind, LOG_TIME);
        EXPECT_EQ(e->time, 0.25);
        EXPECT_EQ(var(c.Efd0), -3.0);
        // The written message begins with partition and block, for gen1's case "[init:34] ".
        EXPECT_EQ(messageOf(*e).rfind("[init:" + std::to_string(c.block) + "] ", 0), 0u)
            << messageOf(*e);
        if (c.root != nullptr) {
            auto* s = dynamic_cast<InvalidDomainSimulationException*>(e.get());
            ASSERT_NE(s, nullptr) << e->message();
            EXPECT_STREQ(s->text, c.root);
        } else {
            auto* d = dynamic_cast<DivisionByZeroSimulationException*>(e.get());
            ASSERT_NE(d, nullptr) << e->message();
            if (c.numerator != nullptr) {
                EXPECT_STREQ(d->numeratorText, c.numerator);
            }
            if (c.denominator != nullptr) {
                EXPECT_STREQ(d->denominatorText, c.denominator);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Start-value checks
// ---------------------------------------------------------------------------

TEST_F(InitialChunks, ANegativeStartMagnitudeFailsInItsBlockWhenChecksAreOn) {
    struct Case {
        const char* name;
        ParameterIndex start;
        AlgebraicIndex magnitude;
        int block;
        bool (*chunk)();
        AlgebraicIndex next;  // the target of the next block, which does not run
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"CL4", param::CL4_1_258a_v_0, alg::CL4_1_258a_v, 19, initial_function_blocks_0_98,
         alg::CL4_1_258a_p_ii, "$START.CL4_1_258a.v", -0.05},
        {"BUS13", param::BUS13_2564_v_0, alg::BUS13_2564_v, 63, initial_function_blocks_0_98,
         alg::BUS14_2571_p_vi, "$START.BUS13_2564.v", -0.1},
        {"CL10", param::CL10_1_25a6_v_0, alg::CL10_1_25a6_v, 161, initial_function_blocks_99_164,
         alg::CL11_1_25ad_p_ii, "$START.CL10_1_25a6.v", -0.5},
    };
    sim->checkMinMax = 1;
    sim->time = 0.75;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Brings the variables of the first chunk to regular values before the start value is
        // broken. It must succeed, so the case before has to have repaired its own start value.
        ASSERT_TRUE(initial_function_blocks_0_98());
        var(c.start) = c.value;
        // Set after the run above, which may assign this variable itself. The 42.0 survives only
        // if the failing block ends the chunk.
        var(c.next) = 42.0;
        auto e = recoverableFailure([&] { c.chunk(); });
        auto* m = dynamic_cast<AlgebraicsMinMaxViolationSimulationException*>(e.get());
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->error_code(), 31);
        EXPECT_EQ(m->partition, PARTITION_INIT);
        EXPECT_EQ(m->block, static_cast<size_t>(c.block));
        EXPECT_EQ(m->time, 0.75);
        ASSERT_EQ(m->violations.size(), 1u);
        EXPECT_EQ(m->violations[0].value, c.value);
        EXPECT_EQ(m->violations[0].min, 0.0);
        // The largest finite double, which means that there is no upper limit in practice.
        EXPECT_EQ(m->violations[0].max, 1.7976931348623157e308);
        EXPECT_STREQ(m->violations[0].name, c.text);
        EXPECT_NE(messageOf(*m).find("detected at event:"), std::string::npos) << messageOf(*m);
        // The magnitude is assigned before it is checked, so the rejected value stays in the
        // variable.
        EXPECT_EQ(var(c.magnitude), c.value);
        EXPECT_EQ(var(c.next), 42.0);
        // Makes the start value valid for the next case. Left at -0.05, CL4 would fail in block 19
        // and BUS13's block 63 would not be reached.
        var(c.start) = 1.0;
    }
}

TEST_F(InitialChunks, OutsideEventModeTheCheckTestsTheValueHeld) {
    sim->checkMinMax = 1;
    sim->discreteMode = 0;
    // Written to the variable and not to its start parameter: with event mode off the guarded
    // assignment does not replace it, but the check in the block still runs. The value also
    // remains for the second pass of the loop.
    var(alg::BUS13_2564_v) = -0.1;
    for (int accepted : {0, 1}) {
        sim->evaluatingOutputs = accepted;
        auto e = recoverableFailure([] { initial_function_blocks_0_98(); });
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->block, 63u);
        // Outside event mode, evaluatingOutputs decides which phase the message names. In event
        // mode the test above expects "detected at event:".
        const std::string expected =
            accepted ? "detected at accepted step:" : "detected at during integration:";
        EXPECT_NE(messageOf(*e).find(expected), std::string::npos) << messageOf(*e);
    }
    // Without checks nothing is tested, whatever the value.
    sim->checkMinMax = 0;
    EXPECT_TRUE(initial_function_blocks_0_98());
}

TEST_F(InitialChunks, ZeroNaNAndHugeMagnitudesPassTheCheck) {
    sim->checkMinMax = 1;
    // The limits are 0 and the largest double. -0.0 is not less than 0.0, comparisons with NaN are
    // false, and 1e300 is still below the maximum, so none of the four counts as a violation.
    for (double v : {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(), 1e300}) {
        var(param::CL11_1_25ad_v_0) = v;
        var(param::CL4_1_258a_v_0) = v;
        EXPECT_TRUE(initial_function_blocks_0_98()) << v;
        EXPECT_TRUE(initial_function_blocks_99_164()) << v;
    }
}

// ---------------------------------------------------------------------------
// The blocks after the network system
// ---------------------------------------------------------------------------

TEST_F(InitialChunks, TheExciterVoltageIsTheMagnitudeOfTheBusVoltage) {
    // The magnitude is sqrt(0.6^2 + 0.8^2) = 1. The 7.0 in the machine's v_0 must have no
    // influence, because the voltage comes from the solved bus and not from the start parameter.
    var(alg::BUS8_2520_p_vi) = -0.6;
    var(alg::BUS8_2520_p_vr) = 0.8;
    var(alg::BUS1_24aa_p_vi) = 0.0;
    var(alg::BUS1_24aa_p_vr) = 0.0;
    var(param::gen8_1_25f5_machine_v_0) = 7.0;
    ASSERT_TRUE(initial_function_blocks_167_265());
    EXPECT_EQ(var(param::gen8_1_25f5_exciter_ECOMP0), 1.0);
    EXPECT_EQ(var(alg::gen8_1_25f5_machine_Vt), 1.0);
    EXPECT_EQ(var(alg::gen8_1_25f5_machine_ETERM), 1.0);
    // A bus without voltage gives a plain 0. Unlike the divisions of the operating point, the
    // magnitude does not fail there.
    EXPECT_EQ(var(param::gen1_1_25d4_exciter_ECOMP0), 0.0);
    // A NaN component gives a NaN voltage, no failure; outside event mode
    // the exciter voltage keeps its value and the terminal voltage takes it.
    var(alg::BUS8_2520_p_vr) = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(initial_function_blocks_167_265());
    EXPECT_TRUE(std::isnan(var(param::gen8_1_25f5_exciter_ECOMP0)));
    var(alg::BUS8_2520_p_vr) = 0.6;
    // The bus values would now give about 0.85, so the 0.9 kept below shows that the exciter's
    // voltage was not computed again, while the unguarded Vt has followed it.
    var(param::gen8_1_25f5_exciter_ECOMP0) = 0.9;
    sim->discreteMode = 0;
    ASSERT_TRUE(initial_function_blocks_167_265());
    EXPECT_EQ(var(param::gen8_1_25f5_exciter_ECOMP0), 0.9);
    EXPECT_EQ(var(alg::gen8_1_25f5_machine_Vt), 0.9);
}

TEST_F(InitialChunks, EveryBusConnectorCurrentBecomesPositiveZero) {
    // The connector currents of every bus and of each phase of the
    // three-phase bus, by their names.
    ModelNames names(*sim);
    std::vector<AlgebraicIndex> currents;
    auto add = [&](const std::string& name) {
        const ModelNames::Variable v = names.find(name);
        EXPECT_EQ(v.kind, ModelNames::Kind::algebraic) << name;
        // The name must belong to a variable of its own and not to the negative of another.
        // Otherwise the mark and the sign check below would apply to the wrong sign.
        EXPECT_FALSE(v.negated) << name;
        currents.push_back({v.i});
    };
    const std::set<std::string> buses = names.componentsWith({"p.ii", "p.ir", "angleDisplay", "v"});
    // Without a bus the loops below would have nothing to check and the test would pass on no
    // evidence.
    ASSERT_FALSE(buses.empty());
    for (const std::string& b : buses) {
        add(b + ".p.ii");
        add(b + ".p.ir");
    }
    const std::set<std::string> threePhase =
        names.componentsWith({"p1.ii", "p2.ii", "p3.ii", "Va"});
    EXPECT_EQ(threePhase.size(), kHasThreePhaseBus ? 1u : 0u);
    for (const std::string& b : threePhase) {
        for (const char* p : {".p1", ".p2", ".p3"}) {
            add(b + p + ".ii");
            add(b + p + ".ir");
        }
    }
    for (int mode : {1, 0}) {
        sim->discreteMode = mode;
        // A tiny negative number, -2^-53 or about -1.1e-16. It fails an exact comparison with zero
        // and has its sign bit set, so a current that is not assigned is caught by both
        // expectations.
        for (AlgebraicIndex i : currents) var(i) = -0x1p-53;
        ASSERT_TRUE(initial_function_blocks_167_265());
        for (AlgebraicIndex i : currents) {
            EXPECT_EQ(var(i), 0.0) << sim->algebraicsNames[i.i];
            EXPECT_FALSE(std::signbit(var(i))) << sim->algebraicsNames[i.i];
        }
    }
}

TEST_F(InitialChunks, NegatedCurrentsFlipTheSignBit) {
    var(alg::gen8_1_25f5_p_ir) = 0.0;
    var(alg::gen8_1_25f5_p_ii) = -0.0;
    var(alg::wyeLoad_3Ph1_B_ii) = 0.25;
    var(alg::wyeLoad_3Ph1_C_ir) = std::numeric_limits<double>::quiet_NaN();
    var(alg::transformer_MT1_A_ir) = 0.0;
    var(alg::transformer_MT1_C_ii) = -1.5;
    // The negations must also run with event mode off, so no start value from a guarded row takes
    // part in the results.
    sim->discreteMode = 0;
    for (auto chunk : kChunks) ASSERT_TRUE(chunk());
    EXPECT_EQ(var(alg::T870_1_26c7_p_ir), 0.0);
    // The check before accepts either zero. Unary minus turns 0.0 into -0.0, whereas a subtraction
    // 0.0 - 0.0 would give +0.0 and fail here.
    EXPECT_TRUE(std::signbit(var(alg::T870_1_26c7_p_ir)));
    EXPECT_FALSE(std::signbit(var(alg::T870_1_26c7_p_ii)));
    EXPECT_EQ(var(alg::line_3Ph1_Bout_ii), -0.25);
    EXPECT_TRUE(std::isnan(var(alg::line_3Ph1_Cout_ir)));
    EXPECT_TRUE(std::signbit(var(alg::line_3Ph1_Ain_ir)));
    EXPECT_EQ(var(alg::line_3Ph1_Cin_ii), 1.5);
}

TEST_F(InitialChunks, ConnectorsTakeTheSolvedValuesOfTheirBuses) {
    var(alg::BUS6_24fe_p_vr) = 0.31;
    var(alg::BUS6_24fe_p_vi) = -0.12;
    var(alg::BUS2_24c6_p_vi) = 0.07;
    var(alg::gen3_1_25e5_p_ii) = -0.4;
    var(alg::wyeLoad_3Ph1_C_vi) = 0.66;
    // Start values that must not last: in event mode the first half of a pair writes 5.0 and the
    // second replaces it with the bus value. With event mode off the second half alone runs, and
    // the result is the same.
    var(param::gen6_1_25ed_machine_vr0) = 5.0;
    var(param::CL6_1_2598_vr0) = 5.0;
    for (int mode : {1, 0}) {
        sim->discreteMode = mode;
        ASSERT_TRUE(initial_function_blocks_167_265());
        // Both chunks are needed before the comparison, because the connector pairs are spread
        // over them and a pair can even begin in one and end in the other.
        ASSERT_TRUE(initial_function_blocks_266_364());
        EXPECT_EQ(var(alg::gen6_1_25ed_machine_p_vr), 0.31);
        EXPECT_EQ(var(alg::gen6_1_25ed_machine_p_vi), -0.12);
        EXPECT_EQ(var(alg::CL6_1_2598_p_vr), 0.31);
        EXPECT_EQ(var(alg::CL6_1_2598_p_vi), -0.12);
        EXPECT_EQ(var(alg::CL2_1_257c_p_vi), 0.07);
        EXPECT_EQ(var(alg::gen3_1_25e5_machine_p_ii), -0.4);
        // Outside a template the discarded branch is still compiled, so this variable's name has
        // to be declared in both variants.
        if constexpr (kHasThreePhaseBus) {
            EXPECT_EQ(var(alg::bus_3Ph1_p3_vi), 0.66);
        }
    }
}

TEST_F(InitialChunks, TheStabiliserInputStartsFromTheSpeedInEventModeOnly) {
    // The 3.0 must be gone after the run: the speed takes w0 first, and the stabiliser's input
    // then takes 0.125 from the speed.
    var(state::gen1_1_25d4_machine_w) = 3.0;
    var(param::gen1_1_25d4_machine_w0) = 0.125;
    runAll();
    EXPECT_EQ(var(state::gen1_1_25d4_machine_w), 0.125);
    EXPECT_EQ(var(param::gen1_1_25d4_pss_V_S10), 0.125);
    sim->discreteMode = 0;
    // The second value separates the two assignments: the speed follows w0 to 0.5 without event
    // mode, while the stabiliser's input keeps the 0.125 of the first run.
    var(param::gen1_1_25d4_machine_w0) = 0.5;
    runAll();
    EXPECT_EQ(var(state::gen1_1_25d4_machine_w), 0.5);
    EXPECT_EQ(var(param::gen1_1_25d4_pss_V_S10), 0.125);
}

// Each program's chunks hold the blocks of its own numbers. gridsim-base's
// fourth chunk ends inside the pair of gen3's machine connector voltage
// (its start value, gridsim's block 277, is the chunk's last block) and
// already closes gen8's pair (gridsim's 266, its 254); the negated output
// currents of the three-phase line run in its last chunk (its blocks 335 to
// 340), where gridsim has them in its fourth (203 to 208). After the last
// chunk both programs hold the same values.
TEST_F(InitialChunks, TheChunksAreCutByTheProgramsOwnBlockNumbers) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Start and solved value differ within each pair, so the value found tells which half ran
    // last: 0.25 or -0.125 for gen8, 0.375 or 0.5 for gen3.
    var(param::gen8_1_25f5_machine_vi0) = 0.25;
    var(alg::BUS8_2520_p_vi) = -0.125;
    var(param::gen3_1_25e5_machine_vi0) = 0.375;
    var(alg::BUS3_24d4_p_vi) = 0.5;
    var(alg::BUS2_24c6_p_vr) = 0.75;
    var(alg::wyeLoad_3Ph1_A_ir) = 0.5;
    var(alg::wyeLoad_3Ph1_B_ii) = -0.25;
    var(alg::wyeLoad_3Ph1_C_ii) = 0.125;
    for (AlgebraicIndex i : {alg::gen8_1_25f5_machine_p_vi, alg::gen3_1_25e5_machine_p_vi,
                             alg::gen2_1_25dc_machine_p_vr, alg::line_3Ph1_Aout_ir,
                             alg::line_3Ph1_Bout_ii, alg::line_3Ph1_Cout_ii}) {
        // NaN marks a variable that no block has assigned yet, which the checks after the third
        // call of the sequence rely on.
        var(i) = nan;
    }
    ASSERT_TRUE(initial_function_blocks_167_265());
    // In gridsim the chunk stops between the halves of gen8's pair and leaves the start value. In
    // gridsim-base the second half has already run.
    EXPECT_EQ(var(alg::gen8_1_25f5_machine_p_vi), kHasThreePhaseBus ? 0.25 : -0.125);
    if (kHasThreePhaseBus) {
        EXPECT_TRUE(std::isnan(var(alg::gen3_1_25e5_machine_p_vi)));
        EXPECT_EQ(var(alg::line_3Ph1_Aout_ir), -0.5);
        EXPECT_EQ(var(alg::line_3Ph1_Bout_ii), 0.25);
        EXPECT_EQ(var(alg::line_3Ph1_Cout_ii), -0.125);
    } else {
        // gridsim's block 277 is 277 - 12 = 265 in gridsim-base: 6 blocks of the three-phase bus
        // are absent and the 6 negated line currents come later. The chunk thus ends on the start
        // value.
        EXPECT_EQ(var(alg::gen3_1_25e5_machine_p_vi), 0.375);
        EXPECT_TRUE(std::isnan(var(alg::line_3Ph1_Aout_ir)));
        EXPECT_TRUE(std::isnan(var(alg::line_3Ph1_Bout_ii)));
        EXPECT_TRUE(std::isnan(var(alg::line_3Ph1_Cout_ii)));
    }
    EXPECT_TRUE(std::isnan(var(alg::gen2_1_25dc_machine_p_vr)));  // in neither fourth chunk

    // Continues from the state the chunk above has left, without resetting anything. The rest
    // takes two chunks in gridsim and one in gridsim-base, up to its last block 348.
    if (kHasThreePhaseBus) {
        ASSERT_TRUE(initial_function_blocks_266_364());
        ASSERT_TRUE(initial_function_blocks_365_366());
    } else {
        ASSERT_TRUE(initial_function_blocks_266_348());
    }
    EXPECT_EQ(var(alg::gen8_1_25f5_machine_p_vi), -0.125);
    EXPECT_EQ(var(alg::gen3_1_25e5_machine_p_vi), 0.5);
    EXPECT_EQ(var(alg::gen2_1_25dc_machine_p_vr), 0.75);
    EXPECT_EQ(var(alg::line_3Ph1_Aout_ir), -0.5);
    EXPECT_EQ(var(alg::line_3Ph1_Bout_ii), 0.25);
    EXPECT_EQ(var(alg::line_3Ph1_Cout_ii), -0.125);
}

// ---------------------------------------------------------------------------
// Memory pools and allocations
// ---------------------------------------------------------------------------

TEST_F(InitialChunks, EveryChunkKeepsThePoolsAndAllocatesNothing) {
    sim->checkMinMax = 1;  // checks that find nothing allocate nothing either
    // Pools and allocations are compared around one chunk at a time, so a chunk that leaves
    // something behind is not hidden by a later one that releases it.
    for (auto chunk : kChunks) {
        const MemoryState before = getMemoryState();
        long allocations = 0;
        // In a build that does not count allocations the chunk still runs for the comparison of
        // the pools, and the count stays at its initial 0.
        if (GRIDSIM_COUNTS_ALLOCATIONS) {
            allocations = allocationsOf([&] { EXPECT_TRUE(chunk()); });
        } else {
            EXPECT_TRUE(chunk());
        }
        EXPECT_EQ(allocations, 0);
        EXPECT_TRUE(sameState(before, getMemoryState()));
    }
}

}  // namespace
