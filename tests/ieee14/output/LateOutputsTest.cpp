// The second and third chunks of the output equations: every output against
// its equation written out by the names of its operands, the cut between the
// chunks in each variant, the stated values and signed zeros of the network
// outputs, the generators' electrical power with a zero machine base, the
// transfer functions' cached scale and their outputs, every failing block
// stamped with the variant's number, and the memory pools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/ieee14/output/OutputFixture.h"
#include "tests/ieee14/output/OutputInstances.h"
#include "tests/ieee14/support/ModelNames.h"

namespace {

using namespace ieee14;
using namespace output_instances;

// The variant's number of a block written with gridsim's number: gridsim-base
// lacks the three-phase bus's blocks 383 to 388 and numbers the later ones six
// lower.
int variantBlock(int gridsimBlock) {
    // The numbers 383 to 388 have no counterpart in gridsim-base and must not be passed for it:
    // 383 would come out as 377, which is another block's number. Numbers below 383 are the same
    // in both variants; 460 becomes 454 and 467 becomes 461.
    if (kHasThreePhaseBus || gridsimBlock < 383) return gridsimBlock;
    return gridsimBlock - 6;
}

// Whether a block (the variant's number) is one of these chunks'.
bool inChunks(int block) {
    // The argument is already the variant's number, so both limits are translated first. With the
    // six blocks absent the upper limit is 465 instead of 471. The instance tables take this
    // function as their filter, so it decides what the tests below loop over.
    return block >= odeBlockNumber(366) && block <= odeBlockNumber(471);
}

// The cached scale of a transfer function as the model writes it.
double scaleOf(double a1, double a2) {
    // The comparison is strict and has no absolute value, so a zero, negative or NaN a2 gives 1.0.
    // With a1 = 1 and a2 = 2 the threshold is about 2.5e-14 and the scale is 2; with both zero, 0
    // > 0 is false and the scale is 1.0.
    return a2 > 1.1102230246251565e-14 * std::sqrt(a1 * a1 + a2 * a2) ? a2 : 1.0;
}

// Fixture for the two chunks. SetUp collects the lines, loads, shunts, generators and transfer
// functions whose blocks lie in them; the tests then arrange operands by name, choose the refresh
// flags, run a chunk and compare. The choice of scale survives from one run to the next, so a test
// that depends on it has to run a refresh first.
class LateOutputs : public OutputFixture {
protected:
    // The base class has to run first because ModelNames is built from the simulation data behind
    // sim, and the instance lists in turn are built from names.
    void SetUp() override {
        OutputFixture::SetUp();
        names = std::make_unique<ModelNames>(*sim);
        lines = linesOf(*names, inChunks);
        loads = loadsOf(*names, inChunks);
        shunts = shuntsOf(*names, inChunks);
        generators = generatorsOf(*names, inChunks);
        buses = busesOf(*names);
    }
    std::vector<Transfer> transfers() const { return transfersOf(*names, inChunks); }
    // The tests use a position in this list as the order of writing: the first kSecondChunkTargets
    // entries belong to the second chunk, and entries before a failing one count as already
    // written. The list must therefore stay in block order.
    std::vector<std::string> targets() const { return targetsOf(*names, inChunks); }

    std::unique_ptr<ModelNames> names;
    std::vector<Line> lines;
    std::vector<Load> loads;
    std::vector<Shunt> shunts;
    std::vector<Generator> generators;
    std::vector<std::string> buses;

    // The runners are static so that they can be handed over as plain functions, as in
    // failureOf(both) or expectCleanRuns(second).
    static bool second() { return functionDAE_output_blocks_366_464(); }
    static bool third() {
        return kHasThreePhaseBus ? functionDAE_output_blocks_465_471()
                                 : functionDAE_output_blocks_465_465();
    }
    // The third chunk runs only if the second returned true, and an exception from the second also
    // leaves the third unrun.
    static bool both() { return second() && third(); }
    // The second chunk writes the first 99 targets in both variants.
    static constexpr std::size_t kSecondChunkTargets = 99;

    // Every target set to a value that no block computes.
    void prefill() {
        // The count restarts at each call, so a target gets the same number every time: the first
        // 1000001, the next 1000002. A test can therefore compare with a value it read after an
        // earlier prefill.
        double junk = 1.0e6;
        for (const std::string& t : targets()) A(t) = (junk += 1.0);
    }

    // Every operand set to a value of its own, so a block that reads another
    // variable shows. Transfer functions alternate between a significant
    // a[2] and a[2] = 0.
    void distinctOperands() {
        // The sequence starts at 0.0673 and grows by 0.0173 per call, so the drawn values are
        // positive and differ from each other. Offsets such as -0.5 or -1.0 below let operands
        // take either sign.
        double next = 0.05;
        auto own = [&] { return next += 0.0173; };
        for (const std::string& b : buses) {
            A(std::string(b) + ".p.vr") = 0.9 + own();
            A(std::string(b) + ".p.vi") = -0.3 + own();
        }
        // The angle outputs of loads and generators are copies of such slots. These chunks read
        // the slots without computing them, so the test has to supply the values.
        for (int slot = 146; slot <= 158; ++slot) cse(slot) = own();
        for (const Line& l : lines) {
            for (const char* c : {".p.ir", ".p.ii", ".n.ir", ".n.ii"})
                A(std::string(l.name) + c) = own() - 1.0;
            P(std::string(l.name) + ".S_b") = 1e8 * own();
        }
        for (const Load& c : loads) {
            A(std::string(c.name) + ".p.ir") = own();
            A(std::string(c.name) + ".p.ii") = -own();
        }
        for (const Shunt& s : shunts) {
            A(std::string(s.name) + ".p.ir") = own();
            A(std::string(s.name) + ".p.ii") = -own();
        }
        for (const Generator& g : generators) {
            A(std::string(g.name) + ".p.ir") = -own();
            A(std::string(g.name) + ".p.ii") = own();
            // M_b and S_b get different values so that a missing or inverted ratio S_b / M_b shows
            // in PELEC; with equal bases it would cancel out.
            P(std::string(g.name) + ".machine.M_b") = 1e8 * own();
            P(std::string(g.name) + ".machine.S_b") = 1e8 * own();
        }
        // The wyeLoad_3Ph1 variables are looked up by name and belong to the variant with the
        // three-phase bus, so the other variant must not ask for them.
        if (kHasThreePhaseBus) {
            for (const char* ph : {"A", "B", "C"}) {
                A(std::string("wyeLoad_3Ph1.") + ph + ".vr") = own() - 0.5;
                A(std::string("wyeLoad_3Ph1.") + ph + ".vi") = own() - 0.5;
            }
        }
        bool significant = true;
        // Where two entries share a path, as x[1] and y of one TF1[5] do, the later entry
        // overwrites the earlier one's coefficients and state, and both outputs are then computed
        // from the later values.
        for (const Transfer& t : transfers()) {
            P(t.path + ".a[1]") = own();
            P(t.path + ".a[2]") = significant ? own() : 0.0;
            P(t.path + ".b[1]") = own();
            S(t.path + ".x_scaled[1]") = own() - 0.5;
            significant = !significant;
        }
    }

    // One transfer function's coefficients, scaled state and (for TF1[5]) numerator.
    void setTransfer(const Transfer& t, double a1, double a2, double xScaled, double b1 = 1.0) {
        // This changes coefficients and state but not the kept choice between a[2] and 1.0. The
        // new a[2] is tested against the threshold only when a chunk next runs with the event or
        // the initial flag set.
        P(t.path + ".a[1]") = a1;
        P(t.path + ".a[2]") = a2;
        P(t.path + ".b[1]") = b1;
        S(t.path + ".x_scaled[1]") = xScaled;
    }
    double& out(const Transfer& t) { return A(t.unknown()); }

    // A line's operands: the voltages at both ends, the currents into p and
    // into n, and its base power.
    void setLine(const Line& l, double vrp, double vip, double vrn, double vin, double pir,
                 double pii, double nir, double nii, double Sb) {
        // The voltages belong to the buses, which other lines may share, so setting one line can
        // change the operands of another. The tests therefore set a line, run and check it before
        // they turn to the next.
        const std::string n = std::string(l.name) + ".";
        A(std::string(l.p) + ".p.vr") = vrp;
        A(std::string(l.p) + ".p.vi") = vip;
        A(std::string(l.n) + ".p.vr") = vrn;
        A(std::string(l.n) + ".p.vi") = vin;
        A(n + "p.ir") = pir;
        A(n + "p.ii") = pii;
        A(n + "n.ir") = nir;
        A(n + "n.ii") = nii;
        P(n + "S_b") = Sb;
    }
    // The terminal voltage is written to the bus, not to the generator. The voltage angle is left
    // alone: anglev comes from the generator's slot, and a test that checks it must set that slot
    // itself.
    void setGenerator(const Generator& g, double vr, double vi, double ir, double ii) {
        A(std::string(g.bus) + ".p.vr") = vr;
        A(std::string(g.bus) + ".p.vi") = vi;
        A(std::string(g.name) + ".p.ir") = ir;
        A(std::string(g.name) + ".p.ii") = ii;
    }
    double& machine(const Generator& g, const char* member) {
        return A(std::string(g.name) + ".machine." + member);
    }
};

// ---------------------------------------------------------------------------
// The chunks as a whole
// ---------------------------------------------------------------------------

TEST_F(LateOutputs, EveryOutputFollowsItsEquationOverItsOwnOperands) {
    distinctOperands();
    prefill();
    // These three are no targets of the two chunks, so prefill leaves them out. They get marks of
    // their own, which must still be there after the run.
    A("line6_12_12648.P12") = -7.0;
    A("gen1_1_25d4.machine.P") = -8.0;
    A("gen1_1_25d4.machine.PELEC") = -9.0;
    // Without a refresh the transfer functions would keep whatever choice of scale they had
    // before, and the comparison with scaleOf below would not hold for the coefficients just set.
    initialising();
    ASSERT_TRUE(both());

    auto vr = [&](const std::string& bus) { return A(bus + ".p.vr"); };
    auto vi = [&](const std::string& bus) { return A(bus + ".p.vi"); };
    for (const Line& l : lines) {
        SCOPED_TRACE(l.name);
        const std::string n = std::string(l.name) + ".";
        const double Sb = P(n + "S_b");
        const double pir = A(n + "p.ir"), pii = A(n + "p.ii"), nir = A(n + "n.ir"),
                     nii = A(n + "n.ii");
        // A line without this mark has its P12 computed in an earlier chunk, as line6_12_12648
        // does.
        if (l.p12) {
            EXPECT_EQ(A(n + "P12"), (vr(l.p) * pir + vi(l.p) * pii) * Sb);
        }
        // The comparison is exact, so the expected value repeats the order of operations: the
        // voltage is negated first, then multiplied, and the base power comes last. Another
        // grouping could round differently.
        EXPECT_EQ(A(n + "P21"), ((vr(l.n) * -1.0) * nir - vi(l.n) * nii) * Sb);
        EXPECT_EQ(A(n + "Q12"), (vi(l.p) * pir - vr(l.p) * pii) * Sb);
        EXPECT_EQ(A(n + "Q21"), (vr(l.n) * nii - vi(l.n) * nir) * Sb);
    }
    for (const Load& c : loads) {
        SCOPED_TRACE(c.name);
        const std::string n = c.name;
        const double ir = A(n + ".p.ir"), ii = A(n + ".p.ii");
        EXPECT_EQ(A(n + ".P"), ir * vr(c.bus) + ii * vi(c.bus));
        EXPECT_EQ(A(n + ".Q"), ir * vi(c.bus) - ii * vr(c.bus));
        EXPECT_EQ(A(n + ".angle"), cse(c.slot));
    }
    for (const Shunt& s : shunts) {
        SCOPED_TRACE(s.name);
        const std::string n = s.name;
        const double ir = A(n + ".p.ir"), ii = A(n + ".p.ii");
        EXPECT_EQ(A(n + ".S.im"), vi(s.bus) * ir - vr(s.bus) * ii);
        EXPECT_EQ(A(n + ".S.re"), vi(s.bus) * ii + vr(s.bus) * ir);
    }
    for (const Generator& g : generators) {
        SCOPED_TRACE(g.name);
        const std::string n = g.name;
        const double ir = A(n + ".p.ir"), ii = A(n + ".p.ii");
        if (g.powers) {
            const double p = (ir * -1.0) * vr(g.bus) - ii * vi(g.bus);
            EXPECT_EQ(machine(g, "P"), p);
            // The product with S_b is formed before the division by M_b. Computing the ratio of
            // the bases first could change the last bit.
            EXPECT_EQ(machine(g, "PELEC"), (p * P(n + ".machine.S_b")) / P(n + ".machine.M_b"));
        }
        EXPECT_EQ(machine(g, "Q"), ii * vr(g.bus) - ir * vi(g.bus));
        EXPECT_EQ(machine(g, "anglev"), cse(g.slot));
        EXPECT_EQ(machine(g, "I"), std::sqrt(ii * ii + ir * ir));
        EXPECT_EQ(machine(g, "anglei"), std::atan2(ii, ir));
    }
    EXPECT_EQ(A("BUS7_2512.v"),
              std::sqrt(vi("BUS7_2512") * vi("BUS7_2512") + vr("BUS7_2512") * vr("BUS7_2512")));
    if (kHasThreePhaseBus) {
        const char* phases[][3] = {
            {"A", "Va", "angle_a"}, {"B", "Vb", "angle_b"}, {"C", "Vc", "angle_c"}};
        for (const auto& ph : phases) {
            SCOPED_TRACE(ph[0]);
            const double r = A(std::string("wyeLoad_3Ph1.") + ph[0] + ".vr");
            const double i = A(std::string("wyeLoad_3Ph1.") + ph[0] + ".vi");
            EXPECT_EQ(A(std::string("bus_3Ph1.") + ph[1]), std::sqrt(r * r + i * i));
            EXPECT_EQ(A(std::string("bus_3Ph1.") + ph[2]), std::atan2(i, r));
        }
    }
    int scaled = 0;
    for (const Transfer& t : transfers()) {
        SCOPED_TRACE(t.unknown());
        const double a1 = P(t.path + ".a[1]"), a2 = P(t.path + ".a[2]");
        const double xs = S(t.path + ".x_scaled[1]");
        // For y the numerator b[1] belongs to the right-hand side, so there is one product and one
        // division; for x[1] the right-hand side is the scaled state alone.
        const double rhs = t.output ? P(t.path + ".b[1]") * xs : xs;
        EXPECT_EQ(out(t), rhs / scaleOf(a1, a2));
        scaled += scaleOf(a1, a2) != 1.0;
    }
    // The count fixes how many entries divide by a[2], so a change in the instance tables or in
    // the alternation that removed one of the two forms would show here.
    EXPECT_EQ(scaled, 11);  // both forms are met
    // Variables of the first chunk and of the continuous equations stay.
    EXPECT_EQ(A("line6_12_12648.P12"), -7.0);
    EXPECT_EQ(A("gen1_1_25d4.machine.P"), -8.0);
    EXPECT_EQ(A("gen1_1_25d4.machine.PELEC"), -9.0);
}

// The second chunk holds the variant's blocks 366 to 464: in gridsim-base
// that includes gridsim's blocks 465 to 470, and the third chunk holds only
// the shunt bus's S.re.
TEST_F(LateOutputs, TheChunksAreCutAtTheVariantsOwnBlockNumbers) {
    distinctOperands();
    initialising();
    prefill();
    const std::vector<std::string> all = targets();
    // The values are read after prefill, so they are distinct marks and a later difference means
    // that the chunk wrote the target.
    std::vector<double> before;
    for (const std::string& t : all) before.push_back(A(t));
    ASSERT_TRUE(second());
    // The totals are the 99 targets of the second chunk plus seven in the third with the
    // three-phase bus, or plus one without it. The difference of six is the magnitude and angle of
    // the three phases.
    ASSERT_EQ(all.size(), kHasThreePhaseBus ? 106u : 100u);
    const std::size_t thirdFrom = kSecondChunkTargets;
    for (std::size_t k = 0; k < all.size(); ++k) {
        if (k < thirdFrom) {
            EXPECT_NE(A(all[k]), before[k]) << all[k] << " not written by the second chunk";
        } else {
            EXPECT_EQ(A(all[k]), before[k]) << all[k] << " written by the second chunk";
        }
    }
    // The name of the last target before the cut is checked as well, since the counts alone would
    // not notice two targets that had changed sides.
    EXPECT_EQ(all[thirdFrom - 1], kHasThreePhaseBus
                                      ? "gen1_1_25d4.pss.rampTrackingFilter.TF1[3].x[1]"
                                      : "SHBUS925c7.S.im");
    ASSERT_TRUE(third());
    for (std::size_t k = thirdFrom; k < all.size(); ++k)
        EXPECT_NE(A(all[k]), before[k]) << all[k] << " not written by the third chunk";
}

TEST_F(LateOutputs, TheChunksReturnTrueKeepThePoolsAndAllocateNothing) {
    distinctOperands();
    initialising();
    // Each chunk is checked by itself, so pools or allocations disturbed by one cannot be put down
    // to the other.
    expectCleanRuns(second);
    initialising();
    expectCleanRuns(third);
}

// A run of the whole output entry point reaches the blocks of these chunks;
// a failure among them leaves it with its name and the third chunk unrun: a
// scale kept over the governor lead-lag's vanished a[2] (block 404, in
// gridsim-base 398).
TEST_F(LateOutputs, TheOutputEntryPointRunsTheChunksAndNamesTheirFailures) {
    // The instance is written out by hand, and 404 is gridsim's number, so it goes through
    // odeBlockNumber to become the variant's.
    const Transfer leadLag{"gen1_1_25d4.governor.imLeadLag.TF", odeBlockNumber(404), false};
    setTransfer(leadLag, 1.0, 2.0, 0.5);
    initialising();
    prefill();
    const double lastBefore = A("SHBUS925c7.S.re");
    EXPECT_EQ(functionDAE_output(), 0);
    EXPECT_NE(A("SHBUS925c7.S.re"), lastBefore);
    // The refresh picks a[2] = 2, which is far above its threshold, and 0.5 / 2 gives 0.25.
    EXPECT_EQ(out(leadLag), 0.25);

    prefill();
    // The flags are cleared before a[2] is set to 0. With a refresh still active the scale would
    // fall back to 1.0 and the block would simply give 0.5; the kept choice leaves 0 * x = 0.5,
    // which has no solution.
    flagsClear();
    P(leadLag.path + ".a[2]") = 0.0;
    const MemoryState pools = getMemoryState();
    auto e = failureOf([] { functionDAE_output(); });
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(samePools(pools));
    EXPECT_EQ(e->error_code(), 41);
    EXPECT_EQ(e->partition, -2);
    EXPECT_EQ(e->block, kHasThreePhaseBus ? 404u : 398u);
    EXPECT_STREQ(e->failingFunction, "functionDAE_output");
    // The second prefill gave S.re the same number as the first, so equality with the value read
    // then shows that the third chunk did not run.
    EXPECT_EQ(A("SHBUS925c7.S.re"), lastBefore);
}

// ---------------------------------------------------------------------------
// Line flows
// ---------------------------------------------------------------------------

TEST_F(LateOutputs, LineFlowsAreExactForValuesThatDoublesHold) {
    for (const Line& l : lines) {
        SCOPED_TRACE(l.name);
        // The operands are binary fractions, so nothing is rounded. P12 is (0.5 - 0.03125) * 1e8 =
        // 4.6875e7, Q12 is (0.125 + 0.125) * 1e8 = 2.5e7, P21 is (0.375 + 0.015625) * 1e8 =
        // 3.90625e7 and Q21 is (0.046875 - 0.125) * 1e8 = -7.8125e6.
        setLine(l, 1.0, 0.25, 0.75, -0.25, 0.5, -0.125, -0.5, 0.0625, 1e8);
        ASSERT_TRUE(second());
        const std::string n = std::string(l.name) + ".";
        if (l.p12) {
            EXPECT_EQ(A(n + "P12"), 4.6875e7);
        }
        EXPECT_EQ(A(n + "Q12"), 2.5e7);
        EXPECT_EQ(A(n + "P21"), 3.90625e7);
        EXPECT_EQ(A(n + "Q21"), -7.8125e6);
    }
}

// Zero currents give zero flows whose signs follow the operation order; a
// zero base power gives zero flows; negated currents negate the flows.
TEST_F(LateOutputs, LineFlowZerosCarryTheSignsOfTheirOperationOrder) {
    // With vr = 1 and vi = 0, P21 is (-1 * 0) - 0 = -0 - 0 = -0. With vi = -0.5 its second product
    // is -0, and -0 - (-0) gives +0, whereas negating the finished sum would give -0. Q12 is then
    // (-0.5 * 0) - (1 * 0) = -0.
    const struct {
        double vr, vi;
        bool negP12, negP21, negQ12, negQ21;
    } cases[] = {{1.0, 0.0, false, true, false, false}, {1.0, -0.5, false, false, true, false}};
    for (const Line& l : lines) {
        SCOPED_TRACE(l.name);
        const std::string n = std::string(l.name) + ".";
        for (const auto& c : cases) {
            setLine(l, c.vr, c.vi, c.vr, c.vi, 0.0, 0.0, 0.0, 0.0, 1e8);
            ASSERT_TRUE(second());
            if (l.p12) {
                EXPECT_EQ(A(n + "P12"), 0.0);
                EXPECT_EQ(std::signbit(A(n + "P12")), c.negP12);
            }
            for (const auto& [m, neg] : {std::pair{"P21", c.negP21}, std::pair{"Q12", c.negQ12},
                                         std::pair{"Q21", c.negQ21}}) {
                EXPECT_EQ(A(n + m), 0.0) << m;
                // Equality treats -0.0 and 0.0 as the same, so the sign bit needs a check of its
                // own.
                EXPECT_EQ(std::signbit(A(n + m)), neg) << m;
            }
        }
        setLine(l, 1.0, 0.25, 0.75, -0.25, 0.5, -0.125, -0.5, 0.0625, 0.0);
        ASSERT_TRUE(second());
        for (const char* m : {"P21", "Q12", "Q21"}) EXPECT_EQ(A(n + m), 0.0) << m;
        setLine(l, 1.0, 0.25, 0.75, -0.25, -0.5, 0.125, 0.5, -0.0625, 1e8);
        ASSERT_TRUE(second());
        EXPECT_EQ(A(n + "Q12"), -2.5e7);
        EXPECT_EQ(A(n + "P21"), -3.90625e7);
        EXPECT_EQ(A(n + "Q21"), 7.8125e6);
    }
}

// ---------------------------------------------------------------------------
// Loads, shunt buses and bus voltages
// ---------------------------------------------------------------------------

TEST_F(LateOutputs, LoadAndShuntPowersAndTheirAngles) {
    for (const Load& c : loads) {
        A(std::string(c.bus) + ".p.vr") = 1.0;
        A(std::string(c.bus) + ".p.vi") = 0.0;
        A(std::string(c.name) + ".p.ir") = 0.3;
        A(std::string(c.name) + ".p.ii") = -0.2;
        // Multiples of 1/8 are exact and differ from slot to slot, so a load that copies another
        // load's slot is found.
        cse(c.slot) = -0.125 * c.slot;
    }
    for (const Shunt& s : shunts) {
        A(std::string(s.bus) + ".p.vr") = 1.0;
        A(std::string(s.bus) + ".p.vi") = 0.0;
        A(std::string(s.name) + ".p.ir") = 0.3;
        A(std::string(s.name) + ".p.ii") = -0.2;
    }
    // Both chunks are needed because S.re of SHBUS925c7 is written by the third one.
    ASSERT_TRUE(both());
    for (const Load& c : loads) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(A(std::string(c.name) + ".P"), 0.3);
        EXPECT_EQ(A(std::string(c.name) + ".Q"), 0.2);
        EXPECT_EQ(A(std::string(c.name) + ".angle"), -0.125 * c.slot);
    }
    for (const Shunt& s : shunts) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(A(std::string(s.name) + ".S.re"), 0.3);
        EXPECT_EQ(A(std::string(s.name) + ".S.im"), 0.2);
    }
}

TEST_F(LateOutputs, BusSevensMagnitudeIsTheRootOfItsSquares) {
    A("BUS7_2512.p.vr") = 0.75;
    A("BUS7_2512.p.vi") = -1.0;
    ASSERT_TRUE(second());
    // The squares are 0.5625 and 1, and the root of 1.5625 is exactly 1.25.
    EXPECT_EQ(A("BUS7_2512.v"), 1.25);
    A("BUS7_2512.p.vr") = kNaN;
    ASSERT_TRUE(second());
    EXPECT_TRUE(std::isnan(A("BUS7_2512.v")));
    // The square of 1e200 exceeds the range of a double, so the plain root of squares gives
    // infinity. A function that scales its arguments, such as std::hypot, would give 1e200.
    // Neither this nor the NaN above stops the chunk.
    A("BUS7_2512.p.vr") = 1e200;
    ASSERT_TRUE(second());
    EXPECT_EQ(A("BUS7_2512.v"), INFINITY);
}

TEST_F(LateOutputs, TheThreePhaseBusPhases) {
    if (!kHasThreePhaseBus) GTEST_SKIP() << "no three-phase bus in " << kVariantName;

    // The angle follows atan2(vi, vr). A zero vector gives 0, and on the negative real axis the
    // sign of a zero vi decides between pi and -pi.
    const struct {
        double vr, vi, magnitude, angle;
    } cases[] = {{0.75, 1.0, 1.25, 0.9272952180016122},
                 {0.0, 0.0, 0.0, 0.0},
                 {-1.0, 0.0, 1.0, M_PI},
                 {-1.0, -0.0, 1.0, -M_PI},
                 {0.0, -1.0, 1.0, -M_PI / 2}};
    const char* phases[][3] = {
        {"A", "Va", "angle_a"}, {"B", "Vb", "angle_b"}, {"C", "Vc", "angle_c"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vr << " " << c.vi);
        for (const auto& ph : phases) {
            // The three phases get the same voltage here, so this test cannot show phases that are
            // mixed up; the distinct operands of the first test do that.
            A(std::string("wyeLoad_3Ph1.") + ph[0] + ".vr") = c.vr;
            A(std::string("wyeLoad_3Ph1.") + ph[0] + ".vi") = c.vi;
        }
        ASSERT_TRUE(second());
        for (const auto& ph : phases) {
            EXPECT_EQ(A(std::string("bus_3Ph1.") + ph[1]), c.magnitude) << ph[0];
            EXPECT_EQ(A(std::string("bus_3Ph1.") + ph[2]), c.angle) << ph[0];
            EXPECT_EQ(std::signbit(A(std::string("bus_3Ph1.") + ph[2])), std::signbit(c.angle));
        }
    }
}

// ---------------------------------------------------------------------------
// Generator terminals
// ---------------------------------------------------------------------------

TEST_F(LateOutputs, GeneratorTerminalsAreExactForValuesThatDoublesHold) {
    for (const Generator& g : generators) {
        SCOPED_TRACE(g.name);
        setGenerator(g, 1.0, 0.5, -0.75, 1.0);
        cse(g.slot) = std::atan2(0.5, 1.0);
        P(std::string(g.name) + ".machine.M_b") = 1e8;
        P(std::string(g.name) + ".machine.S_b") = 1e8;
        // The mark -3.0 tells a generator whose P and PELEC are computed elsewhere from one whose
        // blocks lie in this chunk and overwrite it.
        machine(g, "P") = machine(g, "PELEC") = -3.0;
        ASSERT_TRUE(second());
        if (g.powers) {
            EXPECT_EQ(machine(g, "P"), 0.25);
            EXPECT_EQ(machine(g, "PELEC"), 0.25);
        } else {
            EXPECT_EQ(machine(g, "P"), -3.0);  // the continuous equations' own
            EXPECT_EQ(machine(g, "PELEC"), -3.0);
        }
        EXPECT_EQ(machine(g, "Q"), 1.375);
        EXPECT_EQ(machine(g, "I"), 1.25);
        EXPECT_EQ(machine(g, "anglei"), std::atan2(1.0, -0.75));
        EXPECT_EQ(machine(g, "anglev"), std::atan2(0.5, 1.0));
        if (!g.powers) continue;
        // PELEC reads the P its block before has just written, on the machine base.
        P(std::string(g.name) + ".machine.M_b") = 0.5e8;
        // Halving M_b doubles PELEC to 0.25 * 1e8 / 0.5e8 = 0.5. The negative base further down is
        // divided by like any other and only turns the sign.
        ASSERT_TRUE(second());
        EXPECT_EQ(machine(g, "PELEC"), 0.5);
        P(std::string(g.name) + ".machine.M_b") = -1e8;
        ASSERT_TRUE(second());
        EXPECT_EQ(machine(g, "PELEC"), -0.25);
    }
}

TEST_F(LateOutputs, GeneratorZerosCarryTheSignsOfTheirOperationOrder) {
    // With currents of +0 the power is (0 * -1) * vr - 0 * vi. For vr = 1 and vi = 0.5 that is -0
    // - 0 = -0; for vi = -0.5 it is -0 - (-0) = +0. Q is 0 * vr - 0 * vi, which is negative zero
    // only for vr = -1 with vi = 0.5.
    const struct {
        double vr, vi;
        bool negP, negQ;
    } cases[] = {{1.0, 0.5, true, false},
                 {-1.0, 0.5, false, true},
                 {1.0, -0.5, false, false},
                 {-1.0, -0.5, false, false}};
    for (const Generator& g : generators) {
        SCOPED_TRACE(g.name);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.vr << " " << c.vi);
            setGenerator(g, c.vr, c.vi, 0.0, 0.0);
            ASSERT_TRUE(second());
            if (g.powers) {
                EXPECT_EQ(std::signbit(machine(g, "P")), c.negP);
                EXPECT_EQ(std::signbit(machine(g, "PELEC")), c.negP);
                EXPECT_EQ(machine(g, "PELEC"), 0.0);
            }
            EXPECT_EQ(machine(g, "Q"), 0.0);
            EXPECT_EQ(std::signbit(machine(g, "Q")), c.negQ);
            EXPECT_EQ(machine(g, "I"), 0.0);
            EXPECT_FALSE(std::signbit(machine(g, "I")));
            EXPECT_EQ(machine(g, "anglei"), 0.0);
            EXPECT_FALSE(std::signbit(machine(g, "anglei")));
        }
        // Here atan2(ii, ir) sees the signs of the zeros: a negative zero ir counts as the
        // negative real axis and gives pi or -pi, while ir = 0 with ii = -0 gives -0.
        const struct {
            double ir, ii, angle;
        } currents[] = {{-0.0, 0.0, M_PI}, {-0.0, -0.0, -M_PI}, {0.0, -0.0, -0.0}};
        for (const auto& c : currents) {
            setGenerator(g, 1.0, 0.5, c.ir, c.ii);
            ASSERT_TRUE(second());
            EXPECT_EQ(machine(g, "anglei"), c.angle);
            EXPECT_EQ(std::signbit(machine(g, "anglei")), std::signbit(c.angle));
        }
        // The square of 2e154 is 4e308, beyond the largest double of about 1.8e308, so the
        // magnitude becomes infinite. The angle needs no squares and stays exact.
        setGenerator(g, 1.0, 0.5, 2e154, -2e154);
        ASSERT_TRUE(second());
        EXPECT_EQ(machine(g, "I"), INFINITY);
        EXPECT_EQ(machine(g, "anglei"), -M_PI / 4);
    }
}

// With a zero machine base and a vanishing right-hand side PELEC keeps its
// value; the warning comes once per run of such calls, again after a solve.
TEST_F(LateOutputs, AZeroMachineBaseWithoutPowerKeepsTheElectricalPowerAndWarnsOnce) {
    for (const Generator& g : generators) {
        if (!g.powers) continue;
        SCOPED_TRACE(g.name);
        messages.clear();
        const std::string m = std::string(g.name) + ".machine.";
        // Zero currents make P a negative zero, so the right-hand side P * S_b vanishes. With a
        // nonzero power the zero base would be a failure instead of a kept value.
        setGenerator(g, 1.0, 0.5, 0.0, 0.0);
        for (double Mb : {0.0, -0.0}) {
            P(m + "M_b") = Mb;
            machine(g, "PELEC") = 0.625;
            // This line's block comes after the generators' blocks, so a changed value proves that
            // the warning did not end the chunk.
            A("line13_14_1268e.Q21") = 99.0;
            ASSERT_TRUE(second());
            EXPECT_EQ(machine(g, "PELEC"), 0.625);
            EXPECT_NE(A("line13_14_1268e.Q21"), 99.0);  // the chunk went on
        }
        const std::string warning = "[ode:" + std::to_string(g.electricalBlock) +
                                    "] No unique solution when solving for " + m +
                                    "PELEC in linear equation " + m + "M_b * " + m +
                                    "PELEC = " + m + "P * " + m + "S_b.  Using old value: 0.625";
        // The loop ran twice, with 0.0 and with -0.0, and both runs kept the value, yet only the
        // first one logged.
        EXPECT_EQ(logged(warning), 1u) << warning;
        EXPECT_EQ(logged("No unique solution"), 1u);
        // A run with a usable base solves the equation again, which lets the next unsolvable run
        // warn once more. It also replaces the old value 0.625, so the second warning has a
        // different text and only the general search counts two.
        P(m + "M_b") = 1e8;
        ASSERT_TRUE(second());
        P(m + "M_b") = 0.0;
        ASSERT_TRUE(second());
        EXPECT_EQ(logged(warning), 1u);  // the old value is now -0 (P * S_b / M_b)
        EXPECT_EQ(logged("No unique solution"), 2u);
        // The base is restored so that this generator no longer takes the path without a solution
        // while the next one is being counted.
        P(m + "M_b") = 1e8;
    }
}

// ---------------------------------------------------------------------------
// Transfer functions
// ---------------------------------------------------------------------------

// The scale is refreshed only while an event is handled or the model
// initialises; between refreshes the choice of a[2] or 1.0 is kept while a
// chosen a[2] is read anew.
TEST_F(LateOutputs, TheScaleIsChosenAtRefreshesAndAppliedWithTheCurrentCoefficient) {
    for (const Transfer& t : transfers()) {
        SCOPED_TRACE(t.unknown());
        // The trace for x[1] is 3 / 2 = 1.5 after the event, 3 / 4 = 0.75 with the new coefficient
        // and no refresh, 3 after the refresh that finds a[2] = 0, still 3 when a[2] returns to 2,
        // and 1.5 again after the last event.
        setTransfer(t, 1.0, 2.0, 3.0, 0.5);
        const double rhs = t.output ? 1.5 : 3.0;
        eventHandling();
        ASSERT_TRUE(both());
        EXPECT_EQ(out(t), rhs / 2.0);
        flagsClear();
        P(t.path + ".a[2]") = 4.0;
        ASSERT_TRUE(both());
        EXPECT_EQ(out(t), rhs / 4.0);
        P(t.path + ".a[2]") = 0.0;
        // The refresh has to be in force for this run: with the earlier choice of a[2] kept, the
        // block would have to divide by 0.
        initialising();
        ASSERT_TRUE(both());
        EXPECT_EQ(out(t), rhs);
        flagsClear();
        P(t.path + ".a[2]") = 2.0;
        ASSERT_TRUE(both());
        EXPECT_EQ(out(t), rhs);  // still unscaled until the next refresh
        eventHandling();
        ASSERT_TRUE(both());
        EXPECT_EQ(out(t), rhs / 2.0);
    }
}

TEST_F(LateOutputs, TheScaleTestIsStrictAndFailsOnNonFiniteCoefficients) {
    const Transfer tfs[] = {{"gen1_1_25d4.governor.imLeadLag.TF", 404, false},
                            {"gen1_1_25d4.pss.rampTrackingFilter.TF1[5]", 467, true}};
    // The factor is 50 * 2^-52 and 2251799813685248 is 2^51, so the threshold is exactly 25: a[2]
    // = 25 fails the strict test and the next double passes. The square of 1.34e154 just fits in a
    // double, while that of 1e200 makes the threshold infinite. The square of 1e-170 underflows to
    // 0, and 1e-170 > 0 holds.
    const struct {
        double a1, a2;
        bool scaled;
    } cases[] = {{2251799813685248.0, 25.0, false},
                 {2251799813685248.0, 25.000000000000004, true},
                 {1e14, 1.0, false},
                 {1e13, 1.0, true},
                 {1.0, 0.0, false},
                 {0.0, 0.0, false},
                 {1.0, -2.0, false},
                 {1.0, INFINITY, false},
                 {kNaN, 1.0, false},
                 {1.0, kNaN, false},
                 {0.0, 1.3407807929942596e154, true},
                 {0.0, 1e200, false},
                 {0.0, 1e-170, true}};
    for (const Transfer& t : tfs) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << t.unknown() << " a = {" << c.a1 << ", " << c.a2 << "}");
            setTransfer(t, c.a1, c.a2, 0.75, 2.0);
            initialising();
            ASSERT_TRUE(both());
            const double rhs = t.output ? 1.5 : 0.75;
            EXPECT_EQ(out(t), c.scaled ? rhs / c.a2 : rhs);
        }
    }
}

// TF1[5].y is (b[1] x_scaled[1]) / a[2], not b[1] times the x[1] its block
// before has written.
TEST_F(LateOutputs, TheFilterOutputDividesTheNumeratorProductOnce) {
    for (const char* g : {"gen2_1_25dc", "gen1_1_25d4"}) {
        SCOPED_TRACE(g);
        const std::string f = std::string(g) + ".pss.rampTrackingFilter.TF1[5]";
        const Transfer x{f, 0, false}, y{f, 0, true};
        // Both outputs share one path, so setting it through x also sets the operands of y.
        setTransfer(x, 1.0, 3.0, 1.0, 10.0);
        initialising();
        ASSERT_TRUE(both());
        EXPECT_EQ(out(x), 0.3333333333333333);
        // The two ways of computing differ in the last bit: 10 / 3 rounds to 3.3333333333333335,
        // but 10 times the rounded 1 / 3 gives 3.333333333333333.
        EXPECT_EQ(out(y), 3.3333333333333335);
        // The initial flag is still set, so the next run tests the new coefficient. A negative
        // a[2] never exceeds the threshold, the scale becomes 1.0, and the outputs are the bare
        // right-hand sides 1 and 10.
        P(f + ".a[2]") = -3.0;
        ASSERT_TRUE(both());
        EXPECT_EQ(out(x), 1.0);
        EXPECT_EQ(out(y), 10.0);
    }
}

// A scale kept from a refresh while a[2] has become 0: a vanishing
// right-hand side keeps the output and warns; for TF1[5] the two blocks
// decide by their own right-hand sides.
TEST_F(LateOutputs, AKeptScaleOverAVanishedCoefficientKeepsTheOutputOrFails) {
    for (const char* g : {"gen2_1_25dc", "gen1_1_25d4"}) {
        SCOPED_TRACE(g);
        messages.clear();
        const std::string f = std::string(g) + ".pss.rampTrackingFilter.TF1[5]";
        const Transfer x{f, 0, false}, y{f, 0, true};
        // The scaled state 1e-9 is not zero, but it is small enough to count as a vanishing
        // right-hand side, so x[1] keeps its value.
        setTransfer(x, 1.0, 2.0, 1e-9, 0.0);
        initialising();
        ASSERT_TRUE(both());
        flagsClear();
        P(f + ".a[2]") = 0.0;
        out(x) = 0.5;
        out(y) = 0.25;
        ASSERT_TRUE(both());  // b[1] = 0: both right-hand sides vanish
        EXPECT_EQ(out(x), 0.5);
        EXPECT_EQ(out(y), 0.25);
        EXPECT_EQ(logged("No unique solution when solving for " + f + ".x[1]"), 1u);
        EXPECT_EQ(logged("No unique solution when solving for " + f + ".y in linear equation if " +
                         f + ".a[2] > 1.11022302462516e-14 * sqrt(" + f + ".a[1] ^ 2 + " + f +
                         ".a[2] ^ 2) then " + f + ".a[2] else 1.0 * " + f + ".y = " + f +
                         ".b[1] * " + f + ".x_scaled[1].  Using old value: 0.25"),
                  1u);
        // The right-hand side of y is now 1e3 * 1e-9 = 1e-6, which no longer counts as vanishing,
        // while that of x[1] is unchanged. The failure must therefore carry the number of the y
        // block, 460 or 467 in gridsim's numbering.
        P(f + ".b[1]") = 1e3;  // x keeps its value, y fails
        auto e = failureOf(both);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->block, static_cast<std::size_t>(
                                variantBlock(g == std::string("gen2_1_25dc") ? 460 : 467)));
        EXPECT_EQ(out(x), 0.5);
        EXPECT_EQ(out(y), 0.25);
        initialising();
        ASSERT_TRUE(both());  // the refresh finds a[2] = 0
        EXPECT_EQ(out(x), 1e-9);
        EXPECT_EQ(out(y), 1e3 * 1e-9);
    }
}

// Every block that can fail, failing: its descriptor's texts, partition
// "ode" and the variant's number; the targets before it in the chunk are
// written, its own and the later ones are not, and the pools are kept.
TEST_F(LateOutputs, EveryFailingBlockIsStampedWithTheVariantsNumber) {
    struct Case {
        int block;
        std::string unknown, coefficient, rhs;
        std::function<void()> arrange;
        std::string kept;  // a target before it that keeps its value
    };
    std::vector<Case> cases;
    for (const Generator& g : generators) {
        if (!g.powers) continue;
        const std::string m = std::string(g.name) + ".machine.";
        // The closures are stored and run only after this loop has ended, so they capture by copy;
        // references to the loop's strings and instances would dangle by then.
        cases.push_back({g.electricalBlock, m + "PELEC", m + "M_b", m + "P * " + m + "S_b",
                         [=] {
                             setGenerator(g, 1.0, 0.5, -0.75, 1.0);
                             P(m + "M_b") = 0.0;
                         },
                         ""});
    }
    for (const Transfer& t : transfers()) {
        const std::string sq = t.path + ".a[1] ^ 2 + " + t.path + ".a[2] ^ 2";
        cases.push_back({t.block, t.unknown(),
                         "if " + t.path + ".a[2] > 1.11022302462516e-14 * sqrt(" + sq + ") then " +
                             t.path + ".a[2] else 1.0",
                         t.rhsText(),
                         [=] {
                             // TF1[5].y: its x[1] keeps its value, it fails.
                             setTransfer(t, 1.0, 2.0, t.output ? 1e-9 : 0.5, 1e3);
                             // The order matters: a run under the initial flag stores the choice
                             // of a[2] = 2, the flags are cleared, and only then does a[2] become
                             // 0. The right-hand side left over is 0.5 for x[1], or 1e3 * 1e-9 =
                             // 1e-6 for y, and neither vanishes.
                             initialising();
                             ASSERT_TRUE(both());
                             flagsClear();
                             P(t.path + ".a[2]") = 0.0;
                         },
                         t.output ? t.path + ".x[1]" : ""});
    }
    ASSERT_EQ(cases.size(), 25u);
    const std::vector<std::string> all = targets();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unknown);
        // The case before left a zero base or a zero coefficient behind. Without the reset the
        // chunk could stop at that block instead of the one under test.
        restoreParameters();
        distinctOperands();
        initialising();  // no scale kept from the case before
        ASSERT_TRUE(both());
        flagsClear();
        c.arrange();
        sim->time = 0.75;
        // The targets are marked after arrange, because arrange may itself run both chunks and
        // would overwrite the marks.
        prefill();
        std::vector<double> before;
        for (const std::string& t : all) before.push_back(A(t));
        const bool inSecond = c.block <= 464;  // the variant's own numbers cut the chunks
        const MemoryState pools = getMemoryState();
        // Only the chunk that holds the block is run, so for a failure in the third chunk the
        // targets of the second must also keep their marks.
        auto e = failureOf(inSecond ? second : third);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(samePools(pools));
        EXPECT_EQ(e->error_code(), 41);
        EXPECT_EQ(e->partition, -2);
        EXPECT_EQ(e->block, static_cast<std::size_t>(c.block));
        EXPECT_EQ(e->time, 0.75);
        const std::string text = "[ode:" + std::to_string(c.block) + "] Solving for " + c.unknown +
                                 " in linear equation " + c.coefficient + " * " + c.unknown +
                                 " = " + c.rhs + " failed";
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // message begins with the text and leaves what follows open.
        EXPECT_EQ(e->message().rfind(text, 0), 0u) << e->message();
        // The chunk's targets: written up to the failing block, untouched from it on.
        const std::size_t first = inSecond ? 0 : kSecondChunkTargets;
        // The search has no bound of its own and relies on the unknown of each case being among
        // the targets.
        std::size_t failing = 0;
        while (all[failing] != c.unknown) ++failing;
        for (std::size_t k = 0; k < all.size(); ++k) {
            if (k >= first && k < failing && all[k] != c.kept) {
                EXPECT_NE(A(all[k]), before[k]) << all[k];
            } else {
                EXPECT_EQ(A(all[k]), before[k]) << all[k];
            }
        }
    }
}

// Before any run with the event or the initial flag, every scale is 1.0:
// each output is its right-hand side whatever the coefficients are. (Own
// process: the kept choices are static.)
void firstRunWithoutRefresh() {
    // This runs in a process of its own without the fixture's helpers, so it builds the instance,
    // makes it current and computes the bound parameters itself. The transfer functions'
    // coefficients are overwritten afterwards; in the other order the bound values could replace
    // them.
    SimulationData* sim = createModelInstance(ALLOC_ALL, nullptr);
    setCurrentSimulationData(sim);
    set_simulation_data(sim);
    bound_parameters(1);
    sim->initial = sim->discreteMode = sim->inEventHandling = 0;
    const auto index = [&](const char* const* names, int n, const std::string& name) {
        for (int i = 0; i < n; ++i)
            if (name == names[i]) return i;
        // A name that is not found ends the process with 2, which sets it apart from the 1 of a
        // wrong value; either makes the test fail.
        std::exit(2);
    };
    auto parameter = [&](const std::string& name) -> double& {
        return sim->parameters[index(sim->parametersNames, sim->nParameters, name)];
    };
    auto state = [&](const std::string& name) -> double& {
        return sim->states[index(sim->statesNames, sim->nStates, name)];
    };
    const ModelNames names(*sim);
    const std::vector<Transfer> transfers = transfersOf(names, inChunks);
    double v = 0.25;
    for (const Transfer& t : transfers) {
        parameter(t.path + ".a[1]") = 1.0;
        // A coefficient of 2 would be chosen by any refresh and would halve the outputs, so an
        // unscaled result shows that no choice had been made yet.
        parameter(t.path + ".a[2]") = 2.0;
        parameter(t.path + ".b[1]") = 3.0;
        state(t.path + ".x_scaled[1]") = (v += 0.5);
    }
    bool ok = functionDAE_output_blocks_366_464();
    ok = ok && (kHasThreePhaseBus ? functionDAE_output_blocks_465_471()
                                  : functionDAE_output_blocks_465_465());
    for (const Transfer& t : transfers) {
        // The state is read back instead of being counted up again, because two outputs on the
        // same path share one state and the later assignment holds for both.
        const double xs = state(t.path + ".x_scaled[1]");
        const double x =
            sim->algebraics[index(sim->algebraicsNames, sim->nAlgebraics, t.unknown())];
        ok = ok && x == (t.output ? 3.0 * xs : xs);
    }
    std::exit(ok ? 0 : 1);
}

TEST_F(LateOutputs, BeforeAnyRefreshEveryScaleIsOne) {
    // In this style the child starts the test program afresh and runs only this test, so the
    // static choices are untouched. A plain fork would inherit those made by the tests that ran
    // before in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(firstRunWithoutRefresh(), testing::ExitedWithCode(0), "");
}

}  // namespace
