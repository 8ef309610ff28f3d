// The variable tables of the variant as the record offers them: names and
// their order, descriptions, bounds, start values, attribute words, aliases,
// fixed, useEquation and result flags, and the named constants.
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/ieee14/support/ModelFixture.h"

namespace {

using namespace ieee14;

// The numeric values matter: AttributeWords uses a Class to index its expected array, so states
// must stay 0, algebraics 1 and parameters 2.
enum Class { kState, kAlgebraic, kParameter };

// A view of one class's tables that owns nothing: the pointers lead into the arrays of sim. Entry
// i of each array belongs to the same variable, for i from 0 to count - 1. The fields are filled
// by position in tables(), so a field added or moved here must be added or moved in its three
// lists too.
struct ClassTables {
    int count;
    const char* const* names;
    const char* const* descriptions;
    const double* min;
    const double* max;
    const double* start;
    const int32_t* attributes;
    // Null for states, so test the class before indexing it.
    const int64_t* aliasIndex;
    const unsigned char* fixed;
    const unsigned char* useEquation;
    const int32_t* resultFlags;
};

class VariableTablesTest : public ModelFixture {
protected:
    // Lets the tests loop over the three classes with one body instead of repeating the checks per
    // class. Tables that only states have, such as the nominals and the derivative names, are not
    // in the view and are read from sim directly.
    ClassTables tables(Class c) const {
        switch (c) {
            case kState:
                return {sim->nStates,
                        sim->statesNames,
                        sim->statesDescriptions,
                        sim->statesMin,
                        sim->statesMax,
                        sim->statesStart,
                        sim->statesAttributes,
                        nullptr,
                        sim->statesFixed,
                        sim->statesUseEquation,
                        sim->statesResultFlags};
            case kAlgebraic:
                return {sim->nAlgebraics,
                        sim->algebraicsNames,
                        sim->algebraicsDescriptions,
                        sim->algebraicsMin,
                        sim->algebraicsMax,
                        sim->algebraicsStart,
                        sim->algebraicsAttributes,
                        sim->algebraicsAliasIndex,
                        sim->algebraicsFixed,
                        sim->algebraicsUseEquation,
                        sim->algebraicsResultFlags};
            // Serves kParameter; written as default so that the function returns a value on every
            // path.
            default:
                return {sim->nParameters,
                        sim->parametersNames,
                        sim->parametersDescriptions,
                        sim->parametersMin,
                        sim->parametersMax,
                        sim->parametersStart,
                        sim->parametersAttributes,
                        sim->parametersAliasIndex,
                        sim->parametersFixed,
                        sim->parametersUseEquation,
                        sim->parametersResultFlags};
        }
    }

    // Index of a name in a class, -1 when it is not there.
    int find(Class c, const std::string& name) const {
        // The scan returns the first exact match. That is unambiguous because
        // EveryClassFollowsTheOrderRule checks that a class holds no name twice.
        const ClassTables t = tables(c);
        for (int i = 0; i < t.count; ++i)
            if (name == t.names[i]) return i;
        // A caller must check for -1 before it indexes with the result, and before it compares two
        // results, since -1 is smaller than any real index.
        return -1;
    }
};

// -- the order rule, written out independently of the generator -------------

struct Component {
    // The component without its subscript, so TF1[5] and TF1[1] both give TF1.
    std::string text;
    // True for the final component of a name. It separates a variable from a record or model of
    // the same level that has members of its own.
    bool last;
};

// Components at the dots outside brackets, without their subscripts; the
// subscripts of all components in order.
void split(const std::string& name, std::vector<Component>& parts, std::vector<long>& subscripts) {
    // The results are appended, so the caller passes empty vectors. For example,
    // gen1_1_25d4.pss.rampTrackingFilter.TF1[5].a[2] gives the components gen1_1_25d4, pss,
    // rampTrackingFilter, TF1 and a, with only a marked last, and the subscripts 5 and 2.
    std::string text;
    int depth = 0;
    std::string number;
    for (char ch : name) {
        // Inside brackets everything up to a comma or the closing bracket is part of a number, so
        // a dot there would not split the name.
        if (depth > 0) {
            if (ch == ',' || ch == ']') {
                // Both the comma and the closing bracket end a number: A[1,6] stores 1 at the
                // comma and 6 at the bracket.
                subscripts.push_back(std::strtol(number.c_str(), nullptr, 10));
                number.clear();
                if (ch == ']') --depth;
            } else {
                number += ch;
            }
        } else if (ch == '[') {
            ++depth;
        } else if (ch == '.') {
            parts.push_back({text, false});
            text.clear();
        } else {
            text += ch;
        }
    }
    // No dot follows the final component, so it is stored here. Even an empty name therefore gives
    // one component.
    parts.push_back({text, true});
}

// Strict order of two names of one class. The component texts decide first, from left to right;
// subscripts count only when all texts agree. Hence TF1[5].a[2] comes before TF1[1].b[1], because
// a precedes b before 5 and 1 are looked at.
bool sortsBefore(const std::string& a, const std::string& b) {
    std::vector<Component> pa, pb;
    std::vector<long> sa, sb;
    split(a, pa, sa);
    split(b, pb, sb);
    for (size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
        if (pa[i].text == pb[i].text && pa[i].last == pb[i].last) continue;
        // At the same level, names that go deeper come before names that end there.
        // BUS10_253c.p.vr precedes BUS10_253c.angle although a sorts before p, since p still has a
        // member and angle is final.
        if (pa[i].last != pb[i].last) return !pa[i].last;
        // Byte order, not natural order: BUS10_253c precedes BUS1_24aa because the character 0 is
        // smaller than the underscore.
        return std::strcmp(pa[i].text.c_str(), pb[i].text.c_str()) < 0;
    }
    // Reached only when both names have the same components, as a name that ended earlier would
    // have differed in its last mark. The subscripts compare as numbers from the left, so A[1,6]
    // with {1, 6} precedes A[2,1] with {2, 1}. Equal names give false.
    return sa < sb;
}

// Checks the rule on neighbours, which is enough for the whole sorted range because the order is
// transitive. The named pairs after it pin down single consequences, so that an error shared by
// sortsBefore and the tables would still show.
TEST_F(VariableTablesTest, EveryClassFollowsTheOrderRule) {
    for (Class c : {kState, kAlgebraic, kParameter}) {
        const ClassTables t = tables(c);
        // The algebraics end with the 36 generated discrete variables.
        const int sorted = c == kAlgebraic ? t.count - 36 : t.count;
        std::set<std::string> seen;
        // insert reports false in second for a name already present. This loop covers the
        // generated variables as well, which the neighbour check below leaves out.
        for (int i = 0; i < t.count; ++i) EXPECT_TRUE(seen.insert(t.names[i]).second) << t.names[i];
        for (int i = 1; i < sorted; ++i)
            EXPECT_TRUE(sortsBefore(t.names[i - 1], t.names[i]))
                << t.names[i - 1] << " before " << t.names[i];
    }
    // The consequences the rule must have.
    struct Pair {
        // The class both names belong to; positions in different classes cannot be compared.
        Class c;
        const char* first;
        const char* second;
    };
    const Pair before[] = {
        {kAlgebraic, "BUS10_253c.p.vr", "BUS10_253c.angle"},
        {kParameter, "CL10_1_25a6.b.re", "CL10_1_25a6.PQBRAK"},
        {kParameter, "BUS10_253c.P_0", "BUS1_24aa.P_0"},
        {kParameter, "gen1_1_25d4.pss.rampTrackingFilter.TF1[5].a[2]",
         "gen1_1_25d4.pss.rampTrackingFilter.TF1[1].b[1]"},
        {kParameter, "gen1_1_25d4.pss.rampTrackingFilter.TF1[1].a[2]",
         "gen1_1_25d4.pss.rampTrackingFilter.TF1[2].a[1]"},
        {kParameter, "line_3Ph1.A[1,6]", "line_3Ph1.A[2,1]"},
        {kParameter, "line_3Ph1.A[6,6]", "line_3Ph1.B[1,1]"},
    };
    // Both names must be found before the positions are compared: a missing first name would give
    // -1 and pass the less-than check unnoticed.
    for (const Pair& p : before) {
        const int first = find(p.c, p.first);
        const int second = find(p.c, p.second);
        ASSERT_GE(first, 0) << p.first;
        ASSERT_GE(second, 0) << p.second;
        EXPECT_LT(first, second) << p.first << " / " << p.second;
    }
    // The five TF1[k].u stand next to each other, and the x entries follow directly. A missing
    // name cannot pass here: with u5 at -1 the next line would need an index of -5, which find
    // does not return.
    const int u5 = find(kAlgebraic, "gen1_1_25d4.pss.rampTrackingFilter.TF1[5].u");
    EXPECT_EQ(find(kAlgebraic, "gen1_1_25d4.pss.rampTrackingFilter.TF1[1].u"), u5 - 4);
    EXPECT_EQ(find(kAlgebraic, "gen1_1_25d4.pss.rampTrackingFilter.TF1[1].x[1]"), u5 + 1);

    // The generated variables in their own order at the end.
    std::vector<std::string> tail;
    // The when conditions stand in text order, where 10 to 13 come between 1 and 2, while the $cif
    // names below count up numerically. One comparison rule does not cover both, so the list is
    // spelled out: 14 names here and 22 there make the 36.
    for (int k : {0, 1, 10, 11, 12, 13, 2, 3, 4, 5, 6, 7, 8, 9})
        tail.push_back("$whenCondition" + std::to_string(k));
    for (int k = 0; k < 22; ++k) tail.push_back("$cif" + std::to_string(k));
    // Entry k of the list is compared with the table position nAlgebraics - 36 + k, so k = 35
    // falls on the last algebraic, $cif21.
    for (size_t k = 0; k < tail.size(); ++k)
        EXPECT_STREQ(sim->algebraicsNames[sim->nAlgebraics - 36 + static_cast<int>(k)],
                     tail[k].c_str());
}

// The first and last entry of each class and the constants of named
// variables, with the indices the tables give them.
TEST_F(VariableTablesTest, NamedConstantsAndEndsOfTheClasses) {
    // The ends are checked by literal name and the constants by literal index, so a shift by one
    // at either end of a table shows at once.
    EXPECT_STREQ(sim->statesNames[0], "gen1_1_25d4.exciter.TransducerDelay.state");
    EXPECT_EQ(state::gen1_1_25d4_exciter_TransducerDelay_state.i, 0);
    EXPECT_STREQ(sim->statesDescriptions[0], "");
    EXPECT_STREQ(sim->statesDerivativesNames[0], "der(gen1_1_25d4.exciter.TransducerDelay.state)");
    EXPECT_STREQ(sim->statesDerivativesDescriptions[0], "Derivative of state");
    EXPECT_STREQ(sim->algebraicsNames[0], "BUS10_253c.p.ii");
    EXPECT_EQ(alg::BUS10_253c_p_ii.i, 0);
    EXPECT_STREQ(sim->algebraicsNames[sim->nAlgebraics - 1], "$cif21");
    // The base variant has this constant 24 lower than gridsim, the same distance that the machine
    // variables have in HaveTheIndicesTheEquationsUse.
    EXPECT_EQ(alg::cif21.i, kHasThreePhaseBus ? 1450 : 1426);
    EXPECT_STREQ(sim->parametersNames[0], "BUS10_253c.P_0");
    EXPECT_STREQ(sim->parametersDescriptions[0], "Initial active power [W|MW]");
    EXPECT_EQ(sim->parametersStart[0], 1000000.0);
    EXPECT_STREQ(sim->parametersNames[sim->nParameters - 1], "wyeLoad_3Ph1.vcr0");

    // Joins the index from a generated constant to the name it must lead to; the test reads the
    // table at the index and compares the text.
    struct Named {
        Class c;
        int index;
        const char* name;
    };
    const Named named[] = {
        {kState, state::gen8_1_25f5_machine_w.i, "gen8_1_25f5.machine.w"},
        {kState, state::gen2_1_25dc_pss_rampTrackingFilter_TF1_3_x_scaled_1.i,
         "gen2_1_25dc.pss.rampTrackingFilter.TF1[3].x_scaled[1]"},
        {kAlgebraic, alg::BUS4_24e2_p_vr.i, "BUS4_24e2.p.vr"},
        {kAlgebraic, alg::line_3Ph1_Vin_2_1.i, "line_3Ph1.Vin[2,1]"},
        {kAlgebraic, alg::whenCondition1.i, "$whenCondition1"},
        {kAlgebraic, alg::cif0.i, "$cif0"},
        {kAlgebraic, alg::wyeLoad_3Ph1_Coef_1_3.i, "wyeLoad_3Ph1.Coef[1,3]"},
        {kParameter, param::Fault_X.i, "Fault.X"},
        {kParameter, param::line_3Ph1_A_2_5.i, "line_3Ph1.A[2,5]"},
        {kParameter, param::pf_powerflow_loads_QSHBUS925c7.i, "pf.powerflow.loads.QSHBUS925c7"},
    };
    // A constant may be -1 when its variable is absent from the variant, so the range is asserted
    // before the index is used to read the names table.
    for (const Named& n : named) {
        ASSERT_GE(n.index, 0) << n.name;
        ASSERT_LT(n.index, tables(n.c).count) << n.name;
        EXPECT_STREQ(tables(n.c).names[n.index], n.name);
    }

    // The three-phase bus exists in gridsim only; its constants exist in both.
    EXPECT_EQ(find(kAlgebraic, "bus_3Ph1.Va") >= 0, kHasThreePhaseBus);
    EXPECT_EQ(find(kParameter, "bus_3Ph1.V_A") >= 0, kHasThreePhaseBus);
    // Outside a template the branch not taken is still compiled, so both branches need the
    // constants to be declared in both variants. Only the value differs: a real index in gridsim,
    // -1 in the base variant.
    if constexpr (kHasThreePhaseBus) {
        EXPECT_STREQ(sim->algebraicsNames[alg::bus_3Ph1_Va.i], "bus_3Ph1.Va");
    } else {
        EXPECT_EQ(alg::bus_3Ph1_Va.i, -1);
        EXPECT_EQ(param::bus_3Ph1_V_A.i, -1);
    }
}

// Indices that the equations give for their variables (-1: not stated).
TEST(NamedConstants, HaveTheIndicesTheEquationsUse) {
    // One constant with its expected index per variant. Among the cases that state both, the
    // algebraics differ by 24 (414 against 390), while the states have the same index in both
    // variants (28 and 28).
    struct Case {
        int constant;
        int gridsim;
        int base;
    };
    const Case cases[] = {
        {alg::gen1_1_25d4_machine_Te.i, 414, 390},
        {alg::gen1_1_25d4_machine_PSIpp.i, 408, 384},
        {alg::gen6_1_25ed_machine_XadIfd.i, 888, 864},
        {alg::gen8_1_25f5_machine_XaqIlq.i, 981, 957},
        {alg::gen2_1_25dc_exciter_DiffV_y.i, 524, -1},
        {alg::gen2_1_25dc_exciter_sum3_y.i, 561, -1},
        {state::gen2_1_25dc_exciter_derivativeLag_x.i, 28, 28},
        {state::gen8_1_25f5_exciter_simpleLagLim_state.i, 77, 77},
        {param::gen2_1_25dc_exciter_VoltageReference_k.i, 1358, -1},
        {param::gen2_1_25dc_exciter_VR0.i, 1410, -1},
    };
    for (const Case& c : cases) {
        const int expectedIndex = kHasThreePhaseBus ? c.gridsim : c.base;
        // Skips an index that is not stated. The constant of gen2_1_25dc.exciter.DiffV.y is
        // compared with 524 in gridsim and not compared at all in the base variant.
        if (expectedIndex >= 0) {
            EXPECT_EQ(c.constant, expectedIndex) << c.gridsim;
        }
    }
}

// Compares chosen descriptions literally, then checks for all variables that the type group in the
// text agrees with the type bits in the attribute word.
TEST_F(VariableTablesTest, DescriptionsCarryTheirGroups) {
    struct Case {
        Class c;
        const char* name;
        const char* description;
    };
    // Spacing is part of the expected text. Epd of gen1_1_25d4 has two blanks before its unit and
    // Epd of gen3_1_25e5 has one; a variable without descriptive text, such as $whenCondition4,
    // starts with the blank before its group.
    const Case cases[] = {
        {kState, "gen1_1_25d4.machine.delta", "Rotor angle [rad|deg]"},
        {kState, "gen1_1_25d4.machine.Epd", "d-axis voltage behind transient reactance  [1]"},
        {kState, "gen3_1_25e5.machine.Epd", "d-axis voltage behind transient reactance [1]"},
        {kAlgebraic, "gen1_1_25d4.machine.Te", "Electrical torque [pu] [1]"},
        {kAlgebraic, "CL10_1_25a6.kP", ""},
        {kAlgebraic, "$whenCondition4", " [:#(type=Boolean)]"},
        {kAlgebraic, "$cif3", "Implicit discrete variable of mixed system [:#(type=Boolean)]"},
        {kAlgebraic, "SHBUS925c7.S.re", "Real part of complex number"},
        {kParameter, "SysData.fn", "System frequency [Hz]"},
        {kParameter, "BUS1_24aa.displayPF", "Display power flow: [:#(type=Boolean)]"},
        {kParameter, "transformer_MT1.Connection",
         "0 Yg-Yg; 1 D-D; 2 Y-Y; 3 D-Yg; 4 Yg-D; 5 D-Y; 6 Y-D; 7 Y-Yg; 8 Yg-Y; [:#(type=Integer)]"},
        {kParameter, "gen2_1_25dc.exciter.derivativeLag.initType",
         "Type of initialization (1: no init, 2: steady state, 3: initial state, 4: initial output)"
         " [:#(type=enumeration(NoInit, SteadyState, InitialState, InitialOutput))]"},
        {kParameter, "gen1_1_25d4.pss.limiter.homotopyType",
         "Simplified model for homotopy-based initialization"
         " [:#(type=enumeration(NoHomotopy, Linear, UpperLimit, LowerLimit))]"},
        {kParameter, "gen1_1_25d4.machine.Xpq", "q-axis transient reactance  [1]"},
        {kParameter, "gen6_1_25ed.machine.Xpq", "Sub-transient reactance [1]"},
        {kParameter, "gen2_1_25dc.machine.pm0", "Initial mechanical power (machine base) [1]"},
        {kParameter, "gen8_1_25f5.machine.pm0", "Initial mechanical power, machine base [1]"},
        {kParameter, "gen1_1_25d4.machine.ang_It", "current angle [rad|deg]"},
        {kParameter, "gen3_1_25e5.machine.ang_It", "current angle"},
        {kParameter, "pf.powerflow.bus.ABUS14_2571", " [rad|deg]"},
    };
    for (const Case& k : cases) {
        const int i = find(k.c, k.name);
        ASSERT_GE(i, 0) << k.name;
        EXPECT_STREQ(tables(k.c).descriptions[i], k.description) << k.name;
    }

    // The derivative's text names the last component together with its subscript, and a unit is
    // taken per second: the state's [rad|deg] becomes [rad/s|deg/s] and [1] becomes [1/s]. The
    // x_scaled[1] case shows a text without a unit.
    const char* const derivatives[][2] = {
        {"gen1_1_25d4.machine.delta", "Derivative of delta [rad/s|deg/s]"},
        {"gen2_1_25dc.machine.Epd", "Derivative of Epd [1/s]"},
        {"gen1_1_25d4.pss.Leadlag2.TF.x_scaled[1]", "Derivative of x_scaled[1]"},
    };
    for (const auto& d : derivatives) {
        const int i = find(kState, d[0]);
        ASSERT_GE(i, 0) << d[0];
        // One side is a std::string, so this compares characters and not pointers; two plain C
        // strings would need EXPECT_STREQ.
        EXPECT_EQ(sim->statesDerivativesNames[i], "der(" + std::string(d[0]) + ")");
        EXPECT_STREQ(sim->statesDerivativesDescriptions[i], d[1]);
    }

    // Exactly the non-Real variables carry a type group, by their type bits.
    const char* const groups[] = {nullptr, " [:#(type=Integer)]", " [:#(type=Boolean)]",
                                  " [:#(type=enumeration("};
    for (Class c : {kState, kAlgebraic, kParameter}) {
        const ClassTables t = tables(c);
        for (int i = 0; i < t.count; ++i) {
            // The low three bits are the type and also the index into groups: 0x9 gives 1,
            // Integer; 0x1a gives 2, Boolean; 0xb gives 3, enumeration. A type of 0 has no group
            // text.
            const int type = t.attributes[i] & 0x7;
            const bool hasGroup = std::strstr(t.descriptions[i], " [:#(type=") != nullptr;
            // Works in both directions: a typed variable without a group fails, and so does an
            // untyped one that has a group.
            EXPECT_EQ(hasGroup, type != 0) << t.names[i];
            // Keeps the null entry at index 0 away from strstr, which needs a valid string.
            if (type != 0) {
                EXPECT_NE(std::strstr(t.descriptions[i], groups[type]), nullptr) << t.names[i];
            }
        }
    }
}

TEST_F(VariableTablesTest, BoundsAndStartValues) {
    // Declared minima; everything else is unbounded, no maximum anywhere.
    std::map<std::string, double> minima;
    // Two minima for each of the five generators. nextafter gives the smallest double above -1,
    // and DBL_MIN is the smallest positive normal double, so -1 and 0 themselves lie outside the
    // respective bounds.
    for (const char* g :
         {"gen1_1_25d4", "gen2_1_25dc", "gen3_1_25e5", "gen6_1_25ed", "gen8_1_25f5"}) {
        minima[std::string(g) + ".machine.w0"] = std::nextafter(-1.0, 0.0);
        minima[std::string(g) + ".exciter.derivativeLag.T"] = DBL_MIN;
    }
    for (const char* v : {"CL4_1_258a.v", "CL6_1_2598.v", "CL10_1_25a6.v", "CL11_1_25ad.v",
                          "CL12_1_25b4.v", "CL14_1_25c2.v", "BUS2_24c6.v", "BUS3_24d4.v",
                          "BUS5_24f0.v", "BUS9_252e.v", "BUS13_2564.v"})
        minima[v] = 0.0;
    // Counts the table entries that match a declared minimum, over all three classes.
    int declared = 0;
    for (Class c : {kState, kAlgebraic, kParameter}) {
        const ClassTables t = tables(c);
        for (int i = 0; i < t.count; ++i) {
            const auto m = minima.find(t.names[i]);
            // The bounds are compared exactly. A variable not in the map must have the full double
            // range, from -DBL_MAX to DBL_MAX.
            const double expectedMin = m != minima.end() ? m->second : -DBL_MAX;
            declared += m != minima.end() ? 1 : 0;
            EXPECT_EQ(t.min[i], expectedMin) << t.names[i];
            EXPECT_EQ(t.max[i], DBL_MAX) << t.names[i];
        }
    }
    // 5 generators with 2 minima each and 11 voltages make 21. Without this count a name that is
    // in the map but in no table would go unnoticed.
    EXPECT_EQ(declared, 21);
    // The loop accepts a minimum in whichever class holds the name; this line excludes the
    // algebraics for w0.
    EXPECT_EQ(find(kAlgebraic, "gen1_1_25d4.machine.w0"), -1);
    EXPECT_EQ(minima["gen1_1_25d4.machine.w0"], -0.9999999999999999);

    for (int i = 0; i < sim->nStates; ++i) EXPECT_EQ(sim->statesNominal[i], 0.0);

    // The value is the expected entry of the start table, which is not necessarily what the
    // variable holds once a simulation runs.
    struct Start {
        Class c;
        const char* name;
        double value;
    };
    const Start starts[] = {
        {kParameter, "transformer_MT1.Connection", kHasThreePhaseBus ? 0.0 : 3.0},
        {kParameter, "BUS7_2512.V_b", 138000.0},
        {kParameter, "BUS8_2520.V_b", 69000.0},
        {kParameter, "line4_5_12634.t1", DBL_MAX},
        {kParameter, "line9_14_12670.opening", 1.0},
        {kParameter, "line1_2_125f8.B", 0.02639999971},
        {kParameter, "Fault.t1", 1.0},
        {kParameter, "Fault.t2", 1.2},
        {kParameter, "Fault.X", 1e-05},
        {kParameter, "Fault.R", 0.0},
        {kParameter, "SHBUS1425cb.B", 0.15005999747},
        {kParameter, "gen1_1_25d4.machine.H", 2.05},
        {kParameter, "gen2_1_25dc.machine.H", 6.5},
        {kParameter, "gen6_1_25ed.machine.Xppd", 0.12},
        {kParameter, "gen3_1_25e5.machine.Xppd", 0.13},
        {kParameter, "gen2_1_25dc.governor.T_3", 2.1},
        {kParameter, "gen1_1_25d4.pss.limiter.homotopyType", 2.0},
        {kParameter, "gen1_1_25d4.exciter.derivativeLag.initType", 4.0},
        {kParameter, "gen2_1_25dc.pss.rampTrackingFilter.TF2[1].b[2]", 1.0},
        {kParameter, "gen2_1_25dc.pss.rampTrackingFilter.TF2[1].initType", 1.0},
        {kParameter, "gen2_1_25dc.pss.rampTrackingFilter.TF1[3].nb", 1.0},
        {kParameter, "line_3Ph1.Y_sht[2,4]", 0x1p-53},
        {kParameter, "line_3Ph1.Y_sht[2,3]", 0.0},
        {kParameter, "wyeLoad_3Ph1.AngB", -2.0943951023931953},
        {kParameter, "pf.powerflow.bus.ABUS14_2571", -0.167021},
        {kParameter, "pf.powerflow.loads.QCL9_1_259f", 16600000.000000002},
        {kAlgebraic, "BUS1_24aa.p.ii", 0x1p-53},
        {kAlgebraic, "CL2_1_257c.kP", 1.0},
    };
    for (const Start& s : starts) {
        const int i = find(s.c, s.name);
        ASSERT_GE(i, 0) << s.name;
        // Exact equality is intended. 16600000.000000002 is the double right after 16600000, and
        // EXPECT_DOUBLE_EQ, which accepts a few steps of difference, would not tell them apart.
        EXPECT_EQ(tables(s.c).start[i], s.value) << s.name;
    }
    // Array lengths differ between the filter blocks: TF1[3].b has a first entry but no second,
    // whereas TF2[1].b[2] exists in the list above.
    EXPECT_EQ(find(kParameter, "gen2_1_25dc.pss.rampTrackingFilter.TF1[3].b[2]"), -1);
    EXPECT_GE(find(kParameter, "gen2_1_25dc.pss.rampTrackingFilter.TF1[3].b[1]"), 0);
}

// The attribute words that occur, class by class.
TEST_F(VariableTablesTest, AttributeWords) {
    // One set per class, in the order of the enum. In these words 0x7 masks the type, 0x80 marks
    // an alias, 0x100 its negation and 0x600 the class of its target. So 0x590 is a negated alias
    // of an algebraic that also has bit 0x10 set.
    const std::set<int32_t> expected[] = {
        {0x0, 0x10},
        {0x0, 0x10, 0x40, 0x50, 0xa, 0x1a, 0x5a, 0x80, 0x90, 0x480, 0x490, 0x580, 0x590, 0x680},
        {0x8, 0x9, 0xa, 0xb, 0x18, 0x19, 0x1a},
    };
    for (Class c : {kState, kAlgebraic, kParameter}) {
        const ClassTables t = tables(c);
        std::set<int32_t> words;
        for (int i = 0; i < t.count; ++i) words.insert(t.attributes[i]);
        // Equality of sets fails for a word that is new and also for one that no longer occurs.
        EXPECT_EQ(words, expected[c]) << c;
    }
    int protectedStates = 0;
    // Compares the whole word, which is enough for states because the set above allows them only
    // 0x0 and 0x10.
    for (int i = 0; i < sim->nStates; ++i) protectedStates += sim->statesAttributes[i] == 0x10;
    EXPECT_EQ(protectedStates, 28);
    EXPECT_EQ(sim->parametersAttributes[param::transformer_MT1_Connection.i], 0x9);
}

// An alias reads its target: the class in bits 0x600, the index, the sign.
TEST_F(VariableTablesTest, AliasesNameStoredTargets) {
    int aliases = 0;
    int negated = 0;
    for (int i = 0; i < sim->nAlgebraics; ++i) {
        const int32_t word = sim->algebraicsAttributes[i];
        const int64_t target = sim->algebraicsAliasIndex[i];
        // Bit 0x80 alone decides whether a variable is an alias. Index 0 does not, since it is
        // also a valid target; for a stored variable the index and the bits 0x700 must simply be
        // zero.
        if ((word & 0x80) == 0) {
            EXPECT_EQ(target, 0) << sim->algebraicsNames[i];
            EXPECT_EQ(word & 0x700, 0) << sim->algebraicsNames[i];
            continue;
        }
        ++aliases;
        negated += (word & 0x100) != 0;
        // 0x480 gives 0x400, an algebraic; 0x680 gives 0x600, a parameter; 0x80 gives 0, a state.
        const Class c = (word & 0x600) == 0x000   ? kState
                        : (word & 0x600) == 0x400 ? kAlgebraic
                                                  : kParameter;
        // 0x200 stands for none of the three classes, and the selection above would have treated
        // it as a parameter.
        ASSERT_NE(word & 0x600, 0x200) << sim->algebraicsNames[i];
        ASSERT_GE(target, 0);
        // The target must lie inside the table of its own class before its attributes are read in
        // the next check.
        ASSERT_LT(target, tables(c).count) << sim->algebraicsNames[i];
        // A target is itself stored, so an alias is resolved in one step and chains or cycles
        // cannot occur.
        EXPECT_EQ(tables(c).attributes[target] & 0x80, 0) << sim->algebraicsNames[i] << " -> alias";
    }
    EXPECT_EQ(aliases, kHasThreePhaseBus ? 754 : 742);
    EXPECT_EQ(negated, 28);
    // With the words allowed for states in AttributeWords, this leaves the algebraics as the only
    // class that contains aliases.
    for (int i = 0; i < sim->nParameters; ++i) EXPECT_EQ(sim->parametersAttributes[i] & 0x80, 0);

    // The target is given by class and name, and the test turns it into an index. That way the
    // cases hold in both variants although the indices differ.
    struct Alias {
        const char* name;
        int32_t word;
        Class c;
        const char* target;
    };
    const Alias cases[] = {
        {"line2_4_12616.n.vr", 0x480, kAlgebraic, "BUS4_24e2.p.vr"},
        {"line3_4_1262a.n.vr", 0x480, kAlgebraic, "BUS4_24e2.p.vr"},
        {"line4_5_12634.p.vr", 0x480, kAlgebraic, "BUS4_24e2.p.vr"},
        {"CL4_1_258a.p.vr", 0x480, kAlgebraic, "BUS4_24e2.p.vr"},
        {"Fault.p.vr", 0x480, kAlgebraic, "BUS4_24e2.p.vr"},
        {"T470_1_2698.p.vr", 0x480, kAlgebraic, "BUS4_24e2.p.vr"},
        {"T490_1_26a8.p.vr", 0x480, kAlgebraic, "BUS4_24e2.p.vr"},
        {"BUS4_24e2.v", 0x480, kAlgebraic, "CL4_1_258a.v"},
        {"CL2_1_257c.v", 0x480, kAlgebraic, "BUS2_24c6.v"},
        {"SHBUS1425cb.v", 0x480, kAlgebraic, "CL14_1_25c2.v"},
        {"SHBUS925c7.v", 0x480, kAlgebraic, "BUS9_252e.v"},
        {"line_3Ph1.Ain.ir", 0x580, kAlgebraic, "transformer_MT1.A.ir"},
        {"line_3Ph1.Iout[4,1]", 0x590, kAlgebraic, "wyeLoad_3Ph1.B.ii"},
        {"line_3Ph1.Ain.vr", 0x480, kAlgebraic, "line_3Ph1.Vin[1,1]"},
        {"transformer_MT1.C.vi", 0x480, kAlgebraic, "line_3Ph1.Vin[6,1]"},
        {"T870_1_26c7.ii.re", 0x590, kAlgebraic, "gen8_1_25f5.p.ir"},
        {"T870_1_26c7.p.ii", 0x580, kAlgebraic, "gen8_1_25f5.p.ii"},
        {"T470_1_2698.ii.re", 0x490, kAlgebraic, "T470_1_2698.p.ir"},
        {"gen1_1_25d4.machine.SPEED", 0x80, kState, "gen1_1_25d4.machine.w"},
        {"gen1_1_25d4.pss.V_S1", 0x80, kState, "gen1_1_25d4.machine.w"},
        {"gen1_1_25d4.pss.limiter1.u", 0x80, kState, "gen1_1_25d4.machine.w"},
        {"gen1_1_25d4.governor.SPEED", 0x80, kState, "gen1_1_25d4.machine.w"},
        {"gen1_1_25d4.machine.EFD", 0x80, kState, "gen1_1_25d4.exciter.rotatingExciter.sISO.y"},
        {"gen3_1_25e5.machine.EFD", 0x80, kState, "gen3_1_25e5.exciter.rotatingExciter.sISO.y"},
        {"gen1_1_25d4.machine.PMECH", 0x480, kAlgebraic, "gen1_1_25d4.governor.PMECH"},
        {"gen3_1_25e5.machine.PMECH0", 0x480, kAlgebraic, "gen3_1_25e5.machine.PMECH"},
        {"gen6_1_25ed.exciter.ECOMP", 0x480, kAlgebraic, "CL6_1_2598.v"},
        {"gen8_1_25f5.exciter.ECOMP", 0x480, kAlgebraic, "BUS8_2520.v"},
        {"gen3_1_25e5.pss.VOTHSG", 0x680, kParameter, "gen3_1_25e5.pss.const.k"},
        {"gen2_1_25dc.pss.rampTrackingFilter.TF1[4].y", 0x480, kAlgebraic,
         "gen2_1_25dc.pss.rampTrackingFilter.y"},
        {"gen2_1_25dc.pss.Leadlag1.par2.y", 0x680, kParameter, "gen2_1_25dc.pss.Leadlag1.T2"},
        {"wyeLoad_3Ph1.in_coef[1,2]", 0x490, kAlgebraic, "wyeLoad_3Ph1.Coef_B"},
    };
    for (const Alias& a : cases) {
        const int i = find(kAlgebraic, a.name);
        ASSERT_GE(i, 0) << a.name;
        EXPECT_EQ(sim->algebraicsAttributes[i], a.word) << a.name;
        // A misspelt target would give -1 here and fail, because the loop above has already
        // required alias indices of at least 0.
        EXPECT_EQ(sim->algebraicsAliasIndex[i], find(a.c, a.target)) << a.name;
    }
    // The other side of the cases: these hold their own value. Which variable of a connected group
    // is stored follows no fixed pattern of names: BUS4_24e2.v is an alias of CL4_1_258a.v, but
    // CL2_1_257c.v is an alias of BUS2_24c6.v.
    for (const char* stored : {"BUS4_24e2.p.vr", "CL4_1_258a.v", "BUS2_24c6.v", "BUS1_24aa.v",
                               "gen3_1_25e5.machine.PMECH", "gen1_1_25d4.machine.PMECH0",
                               "wyeLoad_3Ph1.A.vr", "transformer_MT1.A.ir"}) {
        const int i = find(kAlgebraic, stored);
        ASSERT_GE(i, 0) << stored;
        EXPECT_EQ(sim->algebraicsAttributes[i] & 0x80, 0) << stored;
    }
}

TEST_F(VariableTablesTest, FixedUseEquationAndResultFlags) {
    std::set<std::string> fixedStates;
    for (int i = 0; i < sim->nStates; ++i)
        if (sim->statesFixed[i]) fixedStates.insert(sim->statesNames[i]);
    // Five generators with delta and w each give ten fixed states; the four names per generator in
    // hidden give twenty variables.
    std::set<std::string> expectedFixed;
    std::set<std::string> hidden;
    for (const char* g :
         {"gen1_1_25d4", "gen2_1_25dc", "gen3_1_25e5", "gen6_1_25ed", "gen8_1_25f5"}) {
        expectedFixed.insert(std::string(g) + ".machine.delta");
        expectedFixed.insert(std::string(g) + ".machine.w");
        for (const char* h : {"local_reset", "local_set", "use_reset", "use_set"})
            hidden.insert(std::string(g) + ".exciter.rotatingExciter.sISO." + h);
    }
    // Comparing sets reports a state that is fixed unexpectedly as well as one that should be
    // fixed and is not.
    EXPECT_EQ(fixedStates, expectedFixed);
    for (int i = 0; i < sim->nAlgebraics; ++i) EXPECT_EQ(sim->algebraicsFixed[i], 0);
    int notFixed = 0;
    for (int i = 0; i < sim->nParameters; ++i) {
        // Only the parameters that are not fixed are examined: each must have attribute bit 0x10
        // set and a start value of 0.
        if (sim->parametersFixed[i]) continue;
        ++notFixed;
        EXPECT_EQ(sim->parametersAttributes[i] & 0x10, 0x10) << sim->parametersNames[i];
        EXPECT_EQ(sim->parametersStart[i], 0.0);
    }
    EXPECT_EQ(notFixed, 48);
    EXPECT_EQ(sim->parametersFixed[param::gen2_1_25dc_governor_P_REF.i], 0);
    EXPECT_EQ(sim->parametersFixed[param::gen6_1_25ed_exciter_VRMIN0.i], 0);

    int hiddenSeen = 0;
    for (Class c : {kState, kAlgebraic, kParameter}) {
        const ClassTables t = tables(c);
        for (int i = 0; i < t.count; ++i) {
            // Looked up by name in all three classes, so the test does not depend on which class
            // holds the hidden variables. They must have flag 2, all others 1.
            const bool isHidden = hidden.count(t.names[i]) != 0;
            hiddenSeen += isHidden;
            EXPECT_EQ(t.resultFlags[i], isHidden ? 2 : 1) << t.names[i];
            EXPECT_EQ(t.useEquation[i], 1) << t.names[i];
        }
    }
    // Shows that all twenty names exist; one that had vanished from the tables would not fail any
    // check in the loop.
    EXPECT_EQ(hiddenSeen, 20);
    for (int i = 0; i < sim->nStates; ++i) {
        EXPECT_EQ(sim->statesDerivativesResultFlags[i], 1);
        EXPECT_EQ(sim->statesDerivativesUseEquation[i], 1);
    }
}

// Translates gridsim block numbers into those of the variant being built, for the initialisation
// and for the ODE separately. The two can differ for one block: 203 becomes 337 in the base
// initialisation but stays 203 in the base ODE.
TEST(BlockNumbers, MapTheGridsimNumbersOntoTheVariant) {
    struct Case {
        // The number passed to both functions; -1 in either of the next two fields means that the
        // base variant has no such block.
        int gridsim;
        int init;  // gridsim-base numbers; gridsim keeps its own
        int ode;
    };
    const Case cases[] = {
        {0, 0, 0},       {202, 202, 202},  {203, 337, 203}, {205, 335, 205}, {208, 340, 208},
        {209, 203, 209}, {213, -1, 213},   {218, -1, 218},  {219, 207, 219}, {294, -1, 294},
        {295, 271, 295}, {366, 348, 366},  {367, 349, 367}, {382, 364, 382}, {383, 365, -1},
        {388, 370, -1},  {389, 371, 383},  {471, 453, 465}, {826, 808, -1},  {827, -1, -1},
        {839, 809, -1},  {1083, 1053, -1}, {1084, -1, -1},  {-1, -1, -1},
    };
    // In gridsim a number maps to itself while it is in range, below 1084 for the initialisation
    // and below 472 for the ODE. The rows 1084 and -1 lie just outside at either end and must give
    // -1.
    for (const Case& c : cases) {
        const bool valid = c.gridsim >= 0;
        EXPECT_EQ(initBlockNumber(c.gridsim),
                  kHasThreePhaseBus ? (valid && c.gridsim < 1084 ? c.gridsim : -1) : c.init)
            << c.gridsim;
        EXPECT_EQ(odeBlockNumber(c.gridsim),
                  kHasThreePhaseBus ? (valid && c.gridsim < 472 ? c.gridsim : -1) : c.ode)
            << c.gridsim;
    }
    // Checked while compiling, so both functions must stay constexpr. The last block maps to count
    // - 1, which makes 1084 initialisation blocks in gridsim and 1054 in the base variant.
    static_assert(initBlockNumber(1083) == kInitBlockCount - 1);
    static_assert(odeBlockNumber(471) == kOdeBlockCount - 1);
    // There is one ODE flag fewer than there are ODE blocks: 471 against 472 in gridsim, 465
    // against 466 in the base variant.
    static_assert(odeBlockNumber(471) == kOdeFlagCount);
    static_assert(initBlockNumber(367) == kInitFlagCount);
}

}  // namespace
