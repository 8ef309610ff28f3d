// The continuous equations as each kind of block defines them, one reference
// check per table of the partition: the component of a row is found from its
// cells, and the check reads every operand by its name relative to the
// component (aliases resolved), so that it checks both the block routine and
// the row's wiring, and serves every instance the table holds.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "InstanceTables.h"
#include "ModelVariables.h"
#include "model/ieee14/src/setup/ModelAccess.h"
#include "tests/ieee14/ode/OdeEquations.h"
#include "tests/ieee14/support/ModelNames.h"

// A block made to fail: its number, the failure's code, what makes it fail,
// the variable it would write and texts that the failure's messages hold.
struct FailureCase {
    int block;
    int code;
    // The test calls this before expectStampedFailure, which then puts 1234.5 into the unknown and
    // runs the chunk. The setup therefore has to survive until that run, and must not depend on a
    // value that the chunk computes again before the failing block.
    std::function<void()> fail;        // makes the block fail
    // A callable and not a stored reference, so the variable is looked up by name at the moment of
    // use. Returning a reference lets the test plant 1234.5 there and read it back after the
    // failure.
    std::function<double&()> unknown;  // what the block would write
    // Each text is searched for in the exception's message joined with the pending log messages,
    // so it may stand in either of them. They are substrings: the opening of a long expression is
    // enough.
    std::vector<std::string> texts;    // in the failure's messages
};

namespace ode_reference {

// Whether a block (the variant's number) belongs to the chunk under test.
using Chunk = std::function<bool(int)>;

// ln 1.2: a reduced machine's saturation exponent is ln(S12 / S10) over it.
inline const double kLog12 = std::log(1.2);
// The comparisons are exact, so the product with fn has to be formed as (2 pi fn) w, with this
// constant already rounded to a double.
inline const double kTwoPi = 2.0 * 3.141592653589793;

// Compares with EXPECT_EQ, without a tolerance, so the grouping of each formula is part of what is
// checked: an algebraically equal rewrite can differ in the last bit and fail. The methods are
// const because they change no member, yet several of them reach the live simulation data for
// writing.
class OdeReference {
public:
    // Keeps a reference to the names and no copy, so they must outlive this object.
    // OdeFixture::TearDown therefore drops the reference checks first and the names second.
    explicit OdeReference(const ModelNames& names) : n_(names) {}

    // Every block of the chunk holds its equation over this evaluation's
    // values.
    void expectEquations(const Chunk& in) const {
        using namespace ieee14::tables;
        using namespace ode_equations;
        // The pattern of the loops below: the row's cell gives the component's name, and the
        // operands are then read by name and not through the row's other cells. A row wired to a
        // neighbouring component thus yields a different value, provided that the operands differ,
        // which is what distinctOperands arranges for parameters.
        for (const auto& r : ode_bus_magnitudes) {
            if (!in(r.block)) continue;
            const std::string b = n_.prefixOf(r.vr, ".p.vr");
            SCOPED_TRACE(b);
            EXPECT_EQ(v(b + ".v"),
                      std::sqrt(v(b + ".p.vi") * v(b + ".p.vi") + v(b + ".p.vr") * v(b + ".p.vr")));
        }
        // With u = 5, uMax = 3 and uMin = -1 the output is 3. Should the limits cross, the upper
        // one wins: u = 1.5, uMax = 1, uMin = 2 gives 1.
        for (const auto& r : ode_limiters) {
            if (!in(r.block)) continue;
            const std::string c = n_.prefixOf(r.uMax, ".uMax");
            SCOPED_TRACE(c);
            EXPECT_EQ(v(c + ".y"), clip(v(c + ".u"), v(c + ".uMax"), v(c + ".uMin")));
        }
        // One row describes two blocks, the transfer function and the stage that selects its
        // output, and each is tested against the chunk separately. When just the stage belongs to
        // the chunk, TF.y is an operand with whatever value it holds.
        for (const auto& r : ode_transfer_functions) {
            const std::string c = n_.prefixOf(r.a1, ".TF.a[1]");
            SCOPED_TRACE(c);
            if (in(r.tfBlock)) {
                const std::string tf = c + ".TF";
                EXPECT_EQ(v(tf + ".y"),
                          transfer(v(tf + ".a[1]"), v(tf + ".a[2]"), v(tf + ".b[1]"),
                                   v(tf + ".b[2]"), v(tf + ".x_scaled[1]"), v(tf + ".u")));
            }
            if (!in(r.stageBlock)) continue;
            // The member T2 tells a lead-lag from a washout. With T1 = T2 = 0.1, K = 2 and u = 0.5
            // the lead-lag gives 1.0 whatever TF.y holds; a washout with T = 0 passes u through.
            if (n_.has(c + ".T2")) {
                EXPECT_EQ(v(c + ".y"), leadLag(v(c + ".T1"), v(c + ".T2"), v(c + ".K"), v(c + ".u"),
                                               v(c + ".TF.y")));
            } else {
                EXPECT_EQ(v(c + ".y"), washout(v(c + ".T"), v(c + ".u"), v(c + ".TF.y")));
            }
        }
        for (const auto& r : ode_lags) {
            if (!in(r.block)) continue;
            const std::string c = n_.prefixOf(r.K, ".K");
            SCOPED_TRACE(c);
            // The choice between K u and the state comes first and the limits act on its result,
            // so K u is limited too. If the limits cross, the lower one wins here, unlike in the
            // limiters: a state of 1.5 with outMax = 1 and outMin = 2 gives 2.
            const double y = lag(v(c + ".T"), v(c + ".K"), v(c + ".u"), v(c + ".state"));
            EXPECT_EQ(v(c + ".y"), limited(c) ? clamp(y, v(c + ".outMax"), v(c + ".outMin")) : y);
        }
        // This output depends on the scaled state alone and has no term in u. The state is divided
        // by a[2], or by 1.0 when a[2] is zero, negative or negligible beside a[1].
        for (const auto& r : ode_ramp_filter_outputs) {
            if (!in(r.block)) continue;
            const std::string c = n_.prefixOf(r.a1, ".a[1]");
            SCOPED_TRACE(c);
            EXPECT_EQ(v(c + ".y"), (v(c + ".b[1]") * v(c + ".x_scaled[1]")) /
                                       endDivisor(v(c + ".a[1]"), v(c + ".a[2]")));
        }
        // With a = {0.5, 1}, b = {1, 1}, x_scaled = 2 and u = 3, the input term is 3 / 0.5 = 6 and
        // the state term 2 * (1 - 1 / 0.5) = -2, so y = 4.
        for (const auto& r : ode_ramp_filter_leads) {
            if (!in(r.block)) continue;
            const std::string c = n_.prefixOf(r.a1, ".a[1]");
            SCOPED_TRACE(c);
            EXPECT_EQ(v(c + ".y"), transfer(v(c + ".a[1]"), v(c + ".a[2]"), v(c + ".b[1]"),
                                            v(c + ".b[2]"), v(c + ".x_scaled[1]"), v(c + ".u")));
        }
        for (const auto& r : ode_sums) {
            if (!in(r.block)) continue;
            const std::string c = n_.componentOf(r.output, "k1");
            SCOPED_TRACE(c);
            // The order shows in the result: for terms 1, -1e16 and 1e16, adding from the last one
            // gives 1, while adding from the first gives 0, because 1 is lost against -1e16.
            auto term = [&](const char* n) { return v(c + ".k" + n) * v(c + ".u" + n); };
            // Three inputs are summed from the last one down.
            EXPECT_EQ(v(c + ".y"), n_.has(c + ".k3") ? (term("3") + term("2")) + term("1")
                                                     : term("1") + term("2"));
        }
        // The table holds both gains and products of two signals. A member k marks the gain, whose
        // factors are k and u instead of u1 and u2.
        for (const auto& r : ode_products) {
            if (!in(r.block)) continue;
            const std::string c = n_.componentOf(r.output, "");
            SCOPED_TRACE(c);
            EXPECT_EQ(v(c + ".y"),
                      n_.has(c + ".k") ? v(c + ".k") * v(c + ".u") : v(c + ".u1") * v(c + ".u2"));
        }
        for (const auto& r : ode_differences) {
            if (!in(r.block)) continue;
            const std::string c = n_.componentOf(r.output, "u1");
            SCOPED_TRACE(c);
            EXPECT_EQ(v(c + ".y"), v(c + ".u1") - v(c + ".u2"));
        }
        // The gain comes from literalGain and not from the bound k, so a test that changes k must
        // still see the old gain in y. The exciter states below do read their k.
        for (const auto& r : ode_rate_feedbacks) {
            if (!in(r.block)) continue;
            const std::string c = n_.prefixOf(r.T, ".T");
            SCOPED_TRACE(c);
            EXPECT_EQ(v(c + ".y"), (literalGain(c) * (v(c + ".u") - v(c + ".x"))) / v(c + ".T"));
        }
        for (const auto& r : ode_exciter_saturations) {
            if (!in(r.block)) continue;
            const std::string c = n_.prefixOf(r.E1, ".E1");
            SCOPED_TRACE(c);
            EXPECT_EQ(v(c + ".VE_OUT"),
                      exciterSaturation(v(c + ".VE_IN"), v(c + ".E1"), v(c + ".SE1"), v(c + ".E2"),
                                        v(c + ".SE2")));
        }
        // The prefix is cut before ".machine" because the power is formed from the pin, which
        // belongs to the generator and not to its machine.
        for (const auto& r : ode_generator_powers) {
            const std::string g = n_.prefixOf(r.S_b, ".machine.S_b");
            const std::string m = g + ".machine";
            SCOPED_TRACE(g);
            // The signs count the pin current as flowing inwards: vr = 1, vi = 0 and ir = -0.4
            // give P = 0.4.
            if (in(r.powerBlock)) {
                EXPECT_EQ(v(m + ".P"),
                          (-v(g + ".p.ir")) * v(g + ".p.vr") - v(g + ".p.ii") * v(g + ".p.vi"));
            }
            // Converts P from the base S_b to the base M_b, multiplying first: P = 0.4, S_b = 100
            // and M_b = 200 give 0.2.
            if (in(r.electricalBlock)) {
                EXPECT_EQ(v(m + ".PELEC"), (v(m + ".P") * v(m + ".S_b")) / v(m + ".M_b"));
            }
        }
        for (const auto& r : ode_machine_outputs) expectMachineOutputs(r, in);
        // The replacement coefficient keeps the derivative finite for T = 0: with K u = 1.5 and a
        // state of 1 it is 0.5 / 1000 = 0.0005. The test on T is signed here, while the output's
        // test takes |T|. The output limits do not enter this equation.
        for (const auto& r : ode_lag_derivatives) {
            if (!in(r.block)) continue;
            const std::string c = n_.prefixOf(r.K, ".K");
            SCOPED_TRACE(c);
            EXPECT_EQ(d(c + ".state"),
                      (v(c + ".K") * v(c + ".u") - v(c + ".state")) / lagCoefficient(v(c + ".T")));
        }
        // The prefix is the component that directly owns a[1], so for a lead-lag or washout it
        // ends in ".TF". With a = {0.5, 1}, x_scaled = 2 and u = 3 the rate is (3 - 2) / 0.5 = 2;
        // it vanishes where a[2] x_scaled equals the divisor times u.
        for (const auto& r : ode_transfer_derivatives) {
            if (!in(r.block)) continue;
            const std::string c = n_.prefixOf(r.a1, ".a[1]");
            SCOPED_TRACE(c);
            EXPECT_EQ(d(c + ".x_scaled[1]"), transferRate(v(c + ".a[1]"), v(c + ".a[2]"),
                                                          v(c + ".x_scaled[1]"), v(c + ".u")));
        }
        // A row joins two separate components, a lag found by its T and an integrator found by its
        // k, whose blocks need not lie in the same chunk.
        for (const auto& r : ode_exciter_states) {
            const std::string lagName = n_.prefixOf(r.T, ".T");
            const std::string integrator = n_.prefixOf(r.k, ".k");
            SCOPED_TRACE(lagName);
            if (in(r.lagBlock)) {
                EXPECT_EQ(d(lagName + ".x"),
                          (v(lagName + ".u") - v(lagName + ".x")) / v(lagName + ".T"));
            }
            if (in(r.integratorBlock)) {
                EXPECT_EQ(d(integrator + ".y"), v(integrator + ".k") * v(integrator + ".u"));
            }
        }
        for (const auto& r : ode_machine_derivatives) expectMachineDerivatives(r, in);
        for (const auto& r : ode_when_conditions) {
            if (!in(r.block)) continue;
            const std::string c = n_.prefixOf(r.K, ".K");
            SCOPED_TRACE(c + (r.upper ? " upper" : " lower"));
            const double state = v(c + ".state");
            const double rate = v(c + ".K") * v(c + ".u") - state;
            // True when the state lies outside a limit while its rate points back inside. With
            // outMax = 3, state = 3.1 and K u = 2 the rate is -1.1 and the condition 1.0; a state
            // exactly on the limit gives 0.0. The rate is left undivided by T because its sign
            // alone is used.
            const bool beyond = r.upper ? state > v(c + ".outMax") && rate < 0.0
                                        : v(c + ".outMin") > state && rate > 0.0;
            // The one result here that is read through its row's index and not by name. Its wiring
            // is checked in expectEveryComponentHasItsRow, against the initialisation's table.
            EXPECT_EQ(ieee14::var(r.condition), beyond ? 1.0 : 0.0);
        }
    }

    // The algebraic variables that the rows of the chunk write, and the
    // common subexpressions (the saturation exponents).
    std::set<int> writtenAlgebraics(const Chunk& in) const {
        using namespace ieee14::tables;
        // Holds indices into the algebraic variables, so the rows that compute derivatives add
        // nothing. Neither do the flux linkages and the reduced generators' PMECH;
        // MachineBlocksTest collects those itself. A new table with algebraic outputs needs its
        // own line here.
        std::set<int> out;
        auto add = [&](int block, ieee14::AlgebraicIndex a) {
            if (in(block)) out.insert(a.i);
        };
        for (const auto& r : ode_bus_magnitudes) add(r.block, r.v);
        for (const auto& r : ode_limiters) add(r.block, r.output);
        for (const auto& r : ode_transfer_functions) {
            add(r.tfBlock, r.tfOutput);
            add(r.stageBlock, r.output);
        }
        for (const auto& r : ode_lags) add(r.block, r.output);
        for (const auto& r : ode_ramp_filter_outputs) add(r.block, r.output);
        for (const auto& r : ode_ramp_filter_leads) add(r.block, r.output);
        for (const auto& r : ode_sums) add(r.block, r.output);
        for (const auto& r : ode_products) add(r.block, r.output);
        for (const auto& r : ode_differences) add(r.block, r.output);
        for (const auto& r : ode_rate_feedbacks) add(r.block, r.output);
        for (const auto& r : ode_exciter_saturations) add(r.block, r.output);
        for (const auto& r : ode_generator_powers) {
            add(r.powerBlock, r.P);
            add(r.electricalBlock, r.PELEC);
        }
        for (const auto& r : ode_machine_outputs) {
            add(r.torqueBlock, r.Te);
            add(r.fluxBlock, r.PSIpp);
            add(r.dBlock, r.XadIfd);
            add(r.qBlock, r.XaqIlq);
        }
        for (const auto& r : ode_when_conditions) add(r.block, r.condition);
        return out;
    }
    std::set<int> writtenSubexpressions(const Chunk& in) const {
        std::set<int> out;
        for (const auto& r : ieee14::tables::ode_machine_outputs) {
            // A negative exponent marks a machine without a slot. The exponent belongs to the
            // d-axis block, so a chunk that holds just the q-axis block writes no slot; the
            // logarithm's slot is an operand and is not listed.
            if (r.exponent >= 0 && in(r.dBlock)) out.insert(r.exponent);
        }
        return out;
    }

    // Every component of a kind that the tables of the partition compute has
    // its row: the components found by their members' names are those of the
    // table's rows.
    void expectEveryComponentHasItsRow() const {
        using namespace ieee14::tables;
        // Collects into a set, so several rows of one component count once. The when conditions
        // rely on this, having an upper and a lower row per lag; a doubled row elsewhere does not
        // show in the comparison.
        auto rows = [&](auto& table, auto component) {
            std::set<std::string> out;
            for (const auto& r : table) out.insert(component(r));
            return out;
        };
        struct Kind {
            const char* name;
            std::set<std::string> named, listed;
        };
        // Member names alone match too much. An integrator also has k, u and y, but its y is not
        // algebraic; a rate feedback is kept out of the gains by its member x, and a weighted sum
        // out of the products by its k1.
        auto withOutput = [&](std::vector<std::string> members, const char* without) {
            std::set<std::string> out;
            for (const std::string& c : n_.componentsWith(members)) {
                if (n_.find(c + ".y").kind == ModelNames::Kind::algebraic &&
                    !n_.has(c + "." + without))
                    out.insert(c);
            }
            return out;
        };
        // A product and a difference both have the members u1, u2 and y, so names cannot tell them
        // apart. Their two tables are therefore merged and compared with one merged set of names.
        std::set<std::string> productsAndDifferences =
            rows(ode_products, [&](const auto& r) { return n_.componentOf(r.output, ""); });
        for (const auto& r : ode_differences)
            productsAndDifferences.insert(n_.componentOf(r.output, "u1"));
        std::set<std::string> namedProducts = withOutput({"k", "u", "y"}, "x");
        for (const std::string& c : withOutput({"u1", "u2", "y"}, "k1")) namedProducts.insert(c);
        // In each entry the first set comes from the members' names and the second from the table.
        // Two kinds may share a list of members when one component has a row in two tables, such
        // as a lag's output and its derivative.
        const Kind kinds[] = {
            {"sums", n_.componentsWith({"k1", "k2", "u1", "u2", "y"}),
             rows(ode_sums, [&](const auto& r) { return n_.componentOf(r.output, "k1"); })},
            {"limiters", n_.componentsWith({"uMax", "uMin", "u", "y"}),
             rows(ode_limiters, [&](const auto& r) { return n_.prefixOf(r.uMax, ".uMax"); })},
            {"lags", n_.componentsWith({"K", "T", "state", "u", "y"}),
             rows(ode_lags, [&](const auto& r) { return n_.prefixOf(r.K, ".K"); })},
            {"lag derivatives", n_.componentsWith({"K", "T", "state", "u", "y"}),
             rows(ode_lag_derivatives, [&](const auto& r) { return n_.prefixOf(r.K, ".K"); })},
            {"transfer functions", n_.componentsWith({"TF.a[1]", "TF.x_scaled[1]", "TF.y", "y"}),
             rows(ode_transfer_functions,
                  [&](const auto& r) { return n_.prefixOf(r.a1, ".TF.a[1]"); })},
            {"transfer derivatives", n_.componentsWith({"a[1]", "a[2]", "x_scaled[1]", "u"}),
             rows(ode_transfer_derivatives,
                  [&](const auto& r) { return n_.prefixOf(r.a1, ".a[1]"); })},
            {"products and differences", namedProducts, productsAndDifferences},
            {"rate feedbacks", n_.componentsWith({"T", "x", "u", "y", "k"}),
             rows(ode_rate_feedbacks, [&](const auto& r) { return n_.prefixOf(r.T, ".T"); })},
            {"exciter states", n_.componentsWith({"T", "x", "u", "y", "k"}),
             rows(ode_exciter_states, [&](const auto& r) { return n_.prefixOf(r.T, ".T"); })},
            {"exciter saturations", n_.componentsWith({"E1", "E2", "SE1", "SE2", "VE_OUT"}),
             rows(ode_exciter_saturations,
                  [&](const auto& r) { return n_.prefixOf(r.E1, ".E1"); })},
            {"generator powers", n_.componentsWith({"PELEC", "P", "S_b", "M_b"}),
             rows(ode_generator_powers, [&](const auto& r) { return n_.prefixOf(r.S_b, ".S_b"); })},
            {"machine outputs", n_.componentsWith({"Te", "PSIpp", "XadIfd", "XaqIlq"}),
             rows(ode_machine_outputs, [&](const auto& r) { return n_.prefixOf(r.Xd, ".Xd"); })},
            {"machine derivatives",
             n_.componentsWith({"w", "delta", "Epq", "Epd", "PSIkd", "PSIkq"}),
             rows(ode_machine_derivatives, [&](const auto& r) { return n_.prefixOf(r.H, ".H"); })},
            {"when conditions", n_.componentsWith({"K", "T", "state", "outMax", "outMin"}),
             rows(ode_when_conditions, [&](const auto& r) { return n_.prefixOf(r.K, ".K"); })},
        };
        // Equality works both ways: a component without a row fails, and so does a row whose
        // component lacks the members. The check for emptiness keeps a misspelt member name from
        // passing as two empty sets.
        for (const Kind& k : kinds) {
            EXPECT_FALSE(k.named.empty()) << k.name;
            EXPECT_EQ(k.listed, k.named) << k.name;
        }
        // A limited lag has a lower and an upper condition, each the same in
        // the initialisation's table.
        for (const auto& r : ode_when_conditions) {
            const std::string c = n_.prefixOf(r.K, ".K");
            int same = 0;
            for (const auto& h : homotopy_when_conditions) {
                // Matches on the index of the condition variable, then requires the same component
                // and the same side. Both no match and a double match fail, through the count of
                // exactly one.
                if (h.condition.i == r.condition.i) {
                    ++same;
                    EXPECT_EQ(n_.prefixOf(h.K, ".K"), c);
                    EXPECT_EQ(h.upper, r.upper) << c;
                }
            }
            EXPECT_EQ(same, 1) << c;
            // The equation check reads outMax and outMin by name, so the row's own limit cell is
            // verified here.
            EXPECT_TRUE(n_.holds(r.limit, c + (r.upper ? ".outMax" : ".outMin")));
        }
    }

    // The variable a block writes (an algebraic variable or a derivative).
    double& writtenBy(int block) const {
        using namespace ieee14::tables;
        // Covers just the kinds of block searched below; a block of another kind reports a test
        // failure. The reference leads into the live simulation data, so writing through it
        // changes the model.
        for (const auto& r : ode_bus_magnitudes)
            if (r.block == block) return ieee14::var(r.v);
        for (const auto& r : ode_exciter_saturations)
            if (r.block == block) return ieee14::var(r.output);
        for (const auto& r : ode_products)
            if (r.block == block) return ieee14::var(r.output);
        for (const auto& r : ode_machine_derivatives)
            if (r.PSIkdBlock == block) return ieee14::der(r.PSIkd);
        for (const auto& r : ode_machine_derivatives)
            if (r.PSIkqBlock == block) return ieee14::der(r.PSIkq);
        for (const auto& r : ode_transfer_derivatives)
            if (r.block == block) return ieee14::der(r.xScaled);
        ADD_FAILURE() << "no variable of block " << block;
        // Static, so that the reference stays valid after the return and the caller can go on
        // after the reported failure.
        static double none;
        return none;
    }

    // The failures that the blocks of each kind can raise, for every row of
    // the chunk.
    std::vector<FailureCase> failureCases(const Chunk& in) const {
        using namespace ieee14::tables;
        // Building the list changes nothing in the model: each case merely stores what to do. The
        // stored functions hold this object's pointer, so it must still exist when they run. Each
        // case needs a model that an earlier case has not altered, since none of them restores
        // what it sets.
        std::vector<FailureCase> cases;
        auto set = [this](std::string name, double value) {
            // The name is captured by value because the loops' strings are gone by the time the
            // case runs.
            return [this, name, value] { n_.element(name) = value; };
        };
        auto at = [this](std::string name) {
            // The written return type keeps the reference. A deduced one would be a plain double,
            // which the double& of FailureCase::unknown cannot take.
            return [this, name]() -> double& { return n_.element(name); };
        };
        for (const auto& r : ode_transfer_functions) {
            if (!in(r.tfBlock)) continue;
            const std::string tf = n_.prefixOf(r.a1, ".a[1]");
            // Here the stage's prefix is needed, without ".TF", since T2 belongs to the stage. In
            // both cases the expected numerator is a[2] * b[1], so the division inside the state
            // term is the one reported, and not b[1] * u over a[1].
            if (n_.has(n_.prefixOf(r.a1, ".TF.a[1]") + ".T2")) {
                // A lead-lag whose a[1] is a signed zero.
                cases.push_back({r.tfBlock,
                                 42,
                                 set(tf + ".a[1]", -0.0),
                                 at(tf + ".y"),
                                 {tf + ".a[2] * " + tf + ".b[1]", tf + ".a[1]"}});
            } else {
                // A washout with a vanishing denominator.
                cases.push_back(
                    {r.tfBlock,
                     42,
                     [this, tf] { n_.element(tf + ".a[1]") = n_.element(tf + ".a[2]") = 0.0; },
                     at(tf + ".y"),
                     {tf + ".a[2] * " + tf + ".b[1]", tf + ".a[1]"}});
            }
        }
        // A zero M_b is a zero coefficient of the equation for PELEC. In the flux blocks such an
        // equation fails with 41 once its right side reaches 1e-8 and merely warns below that, so
        // P * S_b should be well away from zero when the case runs.
        for (const auto& r : ode_generator_powers) {
            if (!in(r.electricalBlock)) continue;
            const std::string m = n_.prefixOf(r.S_b, ".S_b");
            cases.push_back({r.electricalBlock,
                             41,
                             set(m + ".M_b", 0.0),
                             at(m + ".PELEC"),
                             {m + ".M_b", m + ".PELEC", m + ".P * " + m + ".S_b"}});
        }
        for (const auto& r : ode_ramp_filter_outputs) {
            if (!in(r.block)) continue;
            const std::string c = n_.prefixOf(r.a1, ".a[1]");
            // A stage scale set to zero while its cached condition holds
            // (the run flags clear).
            cases.push_back(
                {r.block,
                 41,
                 [this, c] {
                     // Evaluated afresh, a[2] = 0 would select the scale 1.0 and nothing would
                     // fail. With the flags clear the earlier outcome of the comparison stays in
                     // force and selects a[2] itself, now zero. The case therefore needs an
                     // earlier evaluation with a normal a[2]. The flags stay clear afterwards.
                     modelSimData->initial = modelSimData->discreteMode =
                         modelSimData->inEventHandling = 0;
                     n_.element(c + ".a[2]") = 0.0;
                 },
                 at(c + ".y"),
                 {n_.nameOf(r.output), scaleText(c), c + ".b[1] * " + c + ".x_scaled[1]"}});
        }
        for (const auto& r : ode_rate_feedbacks) {
            if (!in(r.block)) continue;
            const std::string c = n_.prefixOf(r.T, ".T");
            // The messages name the variable that an alias stands for, so output and input go
            // through nameOf, while T and x keep their own names. The input must differ from x, or
            // the right side is zero as well.
            cases.push_back({r.block,
                             41,
                             set(c + ".T", 0.0),
                             at(n_.nameOf(r.output)),
                             {c + ".T", n_.nameOf(r.output),
                              literal(literalGain(c)) + " * (" + n_.nameOf(n_.find(c + ".u")) +
                                  " - " + c + ".x)"}});
        }
        for (const auto& r : ode_exciter_saturations) {
            if (!in(r.block)) continue;
            const std::string c = n_.prefixOf(r.E1, ".E1");
            // Zeroes E2 and not SE2: a zero SE2 switches the saturation off without a failure, as
            // GeneratorStagesTest checks. E2 = 0 makes the denominator E2 * SE2 vanish instead.
            cases.push_back({r.block,
                             42,
                             set(c + ".E2", 0.0),
                             at(c + ".VE_OUT"),
                             {c + ".SE1 * " + c + ".E1", c + ".E2 * " + c + ".SE2"}});
        }
        for (const auto& r : ode_machine_outputs) {
            const std::string m = n_.prefixOf(r.Xd, ".Xd");
            if (in(r.dBlock)) {
                // Copying Xl into Xpd makes their difference exactly zero, and so its square. The
                // factors in the text stand in the order of the message, which differs from the
                // order that expectMachineOutputs computes in; the two must not be brought into
                // line.
                cases.push_back({r.dBlock,
                                 42,
                                 [this, m] { n_.element(m + ".Xpd") = n_.value(m + ".Xl"); },
                                 at(m + ".XadIfd"),
                                 {"(" + m + ".Epq + ((" + m + ".Xl - " + m + ".Xpd) * " + m +
                                      ".id - " + m + ".PSIkd)) * ((" + m + ".Xd - " + m +
                                      ".Xpd) * (" + m + ".Xpd - " + m + ".Xppd))",
                                  "(" + m + ".Xpd - " + m + ".Xl) ^ 2"}});
                // A reduced machine saturates by a power and takes no such root. For a full one
                // with S12 = 0.38 the ratio is -0.09 / (1.2 * 0.38), about -0.2, whose square root
                // does not exist.
                if (!reduced(m)) {
                    // The sound saturation rule: factors of opposite signs
                    // have no root.
                    cases.push_back({r.dBlock,
                                     43,
                                     set(m + ".S10", -0.09),
                                     at(m + ".XadIfd"),
                                     {m + ".S10 / (1.2 * " + m + ".S12)"}});
                }
            }
            if (in(r.qBlock)) {
                cases.push_back({r.qBlock,
                                 42,
                                 [this, m] { n_.element(m + ".Xpq") = n_.value(m + ".Xl"); },
                                 at(m + ".XaqIlq"),
                                 {"(" + m + ".Xpq - " + m + ".Xl) ^ 2"}});
                // The numerator's text depends on the machine: a reduced one names the slot of its
                // exponent, a full one has a long conditional of which just the beginning is
                // matched.
                const std::string saturation = reduced(m)
                                                   ? m + ".PSIppq * (" + m + ".PSIpp ^ $kvsCSE[" +
                                                         std::to_string(r.exponent) + "] * (" + m +
                                                         ".S10 * (" + m + ".Xq - " + m + ".Xl)))"
                                                   : m + ".PSIppq * ((if not (noEvent(";
                // The d axis uses Xd as a factor and does not divide by Xd - Xl, so it passes this
                // setting and the failure belongs to the q axis.
                cases.push_back({r.qBlock,
                                 42,
                                 [this, m] { n_.element(m + ".Xd") = n_.value(m + ".Xl"); },
                                 at(m + ".XaqIlq"),
                                 {m + ".Xd - " + m + ".Xl", saturation}});
            }
        }
        for (const auto& r : ode_machine_derivatives) {
            if (!in(r.wBlock)) continue;
            const std::string m = n_.prefixOf(r.H, ".H");
            // At w = -1 the speed 1.0 + w is zero and the mechanical torque's division fails. The
            // unknown is the derivative of w, not w itself.
            cases.push_back({r.wBlock,
                             42,
                             set(m + ".w", -1.0),
                             at("der(" + m + ".w)"),
                             {n_.nameOf(n_.find(m + ".PMECH")) + " - " + m + ".D * " + m + ".w",
                              "1.0 + " + m + ".w"}});
        }
        return cases;
    }

private:
    double v(const std::string& name) const { return n_.value(name); }
    double d(const std::string& state) const { return n_.value("der(" + state + ")"); }

    // A lag with output limits.
    bool limited(const std::string& c) const { return n_.has(c + ".outMax"); }

    // A reduced generator's machine (the reduced generators' table names it),
    // which saturates by a power of its flux.
    bool reduced(const std::string& machine) const {
        // Decides by name, independently of the exponent cell in the machine's row;
        // expectMachineOutputs then requires the two to agree.
        for (const auto& r : ieee14::tables::ode_reduced_generators) {
            if (n_.prefixOf(r.PMECH, ".PMECH") == machine) return true;
        }
        return false;
    }

    // The rate feedback's gain is the literal of its equation: the start
    // value of its parameter k, which the equations do not read.
    double literalGain(const std::string& c) const {
        // The index is used on the parameters' start values, so k has to be a parameter; its kind
        // is not checked here.
        const ModelNames::Variable k = n_.find(c + ".k");
        return modelSimData->parametersStart[k.i];
    }
    // A literal as the model's texts write it: the shortest that reads back.
    static std::string literal(double x) {
        char text[32];
        // Tries one more digit at a time: 0.03 is done after one, while 1.0 / 3.0 needs sixteen.
        // Seventeen digits suffice for any finite double, so the loop ends with a faithful text.
        for (int digits = 1; digits <= 17; ++digits) {
            std::snprintf(text, sizeof text, "%.*g", digits, x);
            if (std::strtod(text, nullptr) == x) break;
        }
        return text;
    }
    static std::string scaleText(const std::string& c) {
        // The constant has fewer digits than the one in endDivisor because this is the message's
        // spelling, used for matching text and not for computing.
        return "if " + c + ".a[2] > 1.11022302462516e-14 * sqrt(" + c + ".a[1] ^ 2 + " + c +
               ".a[2] ^ 2) then " + c + ".a[2] else 1.0";
    }

    void expectMachineOutputs(const ieee14::tables::ode_machine_outputs_row& r,
                              const Chunk& in) const {
        using namespace ode_equations;
        const std::string m = n_.prefixOf(r.Xd, ".Xd");
        SCOPED_TRACE(m);
        auto p = [&](const char* name) { return v(m + "." + name); };
        // PSIpp is taken as stored and not recomputed, so the saturation is checked against the
        // value the blocks read, even when the flux block lies outside the chunk.
        const double Xd = p("Xd"), Xq = p("Xq"), Xpd = p("Xpd"), Xpq = p("Xpq"), Xppd = p("Xppd"),
                     Xppq = p("Xppq"), Xl = p("Xl"), id = p("id"), iq = p("iq"),
                     PSIppd = p("PSIppd"), PSIppq = p("PSIppq"), PSIpp = p("PSIpp"), S10 = p("S10"),
                     Epq = p("Epq"), Epd = p("Epd");
        if (in(r.torqueBlock)) {
            // With the values that exciteMachine sets for factors of 1, this is 0.9 * 0.4 + 0.45 *
            // 0.3 = 0.495.
            EXPECT_EQ(p("Te"), p("PSId") * iq - p("PSIq") * id);
        }
        if (in(r.fluxBlock)) {
            EXPECT_EQ(PSIpp, std::sqrt(PSIppd * PSIppd + PSIppq * PSIppq));
        }
        // The saturation of the d and q axes: quadratic for a full machine,
        // S10 PSIpp^n for a reduced one.
        double satD, satQ;
        if (reduced(m)) {
            EXPECT_GE(r.exponent, 0);
            // The d-axis block writes the exponent, so its value is checked only when that block
            // ran. Otherwise the slot is an operand that must have been filled before.
            if (in(r.dBlock)) {
                EXPECT_EQ(ieee14::cse(r.exponent), ieee14::cse(r.logarithm) / kLog12);
            }
            // The exponent makes S10 PSIpp^n meet S12 at a flux of 1.2: for S10 = 0.1 and S12 =
            // 0.4 it is ln 4 / ln 1.2, about 7.6, and 1.2 to that power is 4.
            const double power = std::pow(PSIpp, ieee14::cse(r.exponent));
            satD = (S10 * PSIppd) * power;
            satQ = (((Xq - Xl) * PSIppq) * power) * S10;
        } else {
            EXPECT_LT(r.exponent, 0);
            const double se = machineSaturation(PSIpp, S10, p("S12"));
            satD = se * PSIppd;
            satQ = ((Xq - Xl) * PSIppq) * se;
        }
        // The bracket with PSIkd is the same difference that drives PSIkd's derivative below, so
        // this term vanishes once that flux has settled. The q axis pairs with PSIkq in the same
        // way.
        const double rotorD =
            (((Xpd - Xppd) * ((Epq + (Xl - Xpd) * id) - p("PSIkd"))) * (Xd - Xpd)) /
            ((Xpd - Xl) * (Xpd - Xl));
        const double rotorQ =
            (((Xpq - Xppq) * ((Epd + (Xpq - Xl) * iq) - p("PSIkq"))) * (Xq - Xpq)) /
            ((Xpq - Xl) * (Xpq - Xl));
        if (in(r.dBlock)) {
            // GeneratorStagesTest repeats this sum with 0.0 in place of the saturation term, so a
            // change of grouping has to be made there too.
            EXPECT_EQ(p("XadIfd"), ((satD + id * (Xd - Xpd)) + Epq) + rotorD);
        }
        if (in(r.qBlock)) {
            // The saturation term was scaled by Xq - Xl above and is divided by Xd - Xl here,
            // which carries the common saturation factor over to the q axis.
            EXPECT_EQ(p("XaqIlq"), ((Epd + rotorQ) + satQ / (Xd - Xl)) - iq * (Xq - Xpq));
        }
    }

    void expectMachineDerivatives(const ieee14::tables::ode_machine_derivatives_row& r,
                                  const Chunk& in) const {
        const std::string m = n_.prefixOf(r.H, ".H");
        SCOPED_TRACE(m);
        auto p = [&](const char* name) { return v(m + "." + name); };
        auto der = [&](const char* name) { return d(m + "." + name); };
        const double w = p("w");
        if (in(r.wBlock)) {
            // Only the mechanical part is divided by the speed 1 + w. With PMECH = 0.5, D = 0, w =
            // 0, Te = 0.4 and H = 5 the result is 0.5 * 0.1 / 5 = 0.01.
            EXPECT_EQ(der("w"), (0.5 * ((p("PMECH") - p("D") * w) / (1.0 + w) - p("Te"))) / p("H"));
        }
        if (in(r.deltaBlock)) {
            // w is the deviation from nominal speed, so the angle rests at w = 0. With fn = 50 and
            // w = 0.01 it grows by about 3.14 per second.
            EXPECT_EQ(der("delta"), (kTwoPi * p("fn")) * w);
        }
        if (in(r.EpqBlock)) {
            EXPECT_EQ(der("Epq"), (p("EFD") - p("XadIfd")) / p("Tpd0"));
        }
        if (in(r.EpdBlock)) {
            EXPECT_EQ(der("Epd"), (-p("XaqIlq")) / p("Tpq0"));
        }
        if (in(r.PSIkdBlock)) {
            EXPECT_EQ(der("PSIkd"),
                      ((p("Epq") + (p("Xl") - p("Xpd")) * p("id")) - p("PSIkd")) / p("Tppd0"));
        }
        if (in(r.PSIkqBlock)) {
            EXPECT_EQ(der("PSIkq"),
                      ((p("Epd") + (p("Xpq") - p("Xl")) * p("iq")) - p("PSIkq")) / p("Tppq0"));
        }
    }

    const ModelNames& n_;
};

}  // namespace ode_reference
