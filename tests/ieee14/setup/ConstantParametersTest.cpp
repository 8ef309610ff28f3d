// The parameters that no equation reads: the tables mark them, a value set
// for one in the settings file changes nothing in the run, and the settings
// reader warns of it, once per parameter.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "VariableTables.h"
#include "tests/ieee14/support/ModelFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ResultReader.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using namespace ieee14;

const std::string program = GRIDSIM_BINARY_DIR "/model/ieee14/" + std::string(kVariantName);

using Names = std::vector<std::string>;

Names concat(std::initializer_list<Names> lists) {
    Names all;
    for (const Names& l : lists) all.insert(all.end(), l.begin(), l.end());
    return all;
}

// The dialog flags of a component with a power-flow record, which only ask
// for entries in a parameter dialog.
const Names kFlags = {"enableP_0",     "enableQ_0",       "enableS_b", "enableV_b",
                      "enableangle_0", "enabledisplayPF", "enablefn",  "enablev_0"};

Names prefixed(const std::string& prefix, const Names& names) {
    Names out;
    for (const std::string& n : names) out.push_back(prefix + n);
    return out;
}

// The constants of the equations, written out component by component from
// the description of the model's equations: the parameters that no binding,
// start value, initial, homotopy, network, continuous or output equation and
// no zero crossing reads, because the equations hold their values (or what
// they select) as constants or do not depend on them at all.
struct Constants {
    Names instances;
    Names parameters;
};

std::set<std::string> constantsOfTheEquations() {
    const Names buses = {"BUS1_24aa",  "BUS2_24c6",  "BUS3_24d4",  "BUS4_24e2", "BUS5_24f0",
                         "BUS6_24fe",  "BUS7_2512",  "BUS8_2520",  "BUS9_252e", "BUS10_253c",
                         "BUS11_254a", "BUS12_2557", "BUS13_2564", "BUS14_2571"};
    const Names loads = {"CL2_1_257c",  "CL3_1_2583",  "CL4_1_258a",  "CL5_1_2591",
                         "CL6_1_2598",  "CL9_1_259f",  "CL10_1_25a6", "CL11_1_25ad",
                         "CL12_1_25b4", "CL13_1_25bb", "CL14_1_25c2"};
    const Names lines = {"line1_2_125f8",  "line1_5_12602",   "line2_3_1260c",   "line2_4_12616",
                         "line2_5_12620",  "line3_4_1262a",   "line4_5_12634",   "line6_11_1263e",
                         "line6_12_12648", "line6_13_12652",  "line7_9_1265c",   "line9_10_12666",
                         "line9_14_12670", "line10_11_1267a", "line12_13_12684", "line13_14_1268e"};
    const Names generators = {"gen1_1_25d4", "gen2_1_25dc", "gen3_1_25e5", "gen6_1_25ed",
                              "gen8_1_25f5"};
    const Names fullGenerators = {"gen1_1_25d4", "gen2_1_25dc"};

    // Every transfer function of a full generator: the lead-lags' and the
    // derivative lags' and the ramp-tracking filter's stages.
    Names transferFunctions = {
        "governor.imLeadLag.TF.", "pss.Leadlag1.TF.",       "pss.Leadlag2.TF.",
        "pss.Leadlag3.TF.",       "pss.derivativeLag.TF.",  "pss.derivativeLag1.TF.",
        "pss.derivativeLag2.TF.", "pss.derivativeLag3.TF.", "pss.rampTrackingFilter.TF2[1]."};
    Names firstKindStages;
    for (int k = 1; k <= 5; ++k)
        firstKindStages.push_back("pss.rampTrackingFilter.TF1[" + std::to_string(k) + "].");
    transferFunctions.insert(transferFunctions.end(), firstKindStages.begin(),
                             firstKindStages.end());
    Names fullGeneratorConstants = {"pss.M", "pss.N", "pss.rampTrackingFilter.M",
                                    "pss.rampTrackingFilter.N"};
    for (const char* limiter : {"pss.limiter.", "pss.limiter1.", "pss.limiter2."})
        for (const char* p : {"homotopyType", "strict"})
            fullGeneratorConstants.push_back(std::string(limiter) + p);
    for (const std::string& tf : transferFunctions)
        for (const char* p : {"initType", "na", "nb", "nx"})
            fullGeneratorConstants.push_back(tf + p);
    // A first-kind stage's leading numerator zero and its zero d (with a
    // numerator shorter than the denominator).
    for (const std::string& tf : firstKindStages)
        for (const char* p : {"bb[1]", "d"}) fullGeneratorConstants.push_back(tf + p);

    Names shuntDiagonal;  // the given entries of the line's shunt matrix
    for (int r = 1; r <= 6; ++r)
        for (int c = 1; c <= 6; ++c)
            if ((r + c) % 2 == 0)
                shuntDiagonal.push_back("Y_sht[" + std::to_string(r) + "," + std::to_string(c) +
                                        "]");
    Names sequenceZeros;  // the given entries of the transformer's sequence row
    for (int c : {3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16})
        sequenceZeros.push_back("Y012[1," + std::to_string(c) + "]");

    const Constants constants[] = {
        // The fault's impedance and times stand as constants in the network
        // equations and the time events.
        {{"Fault"}, {"R", "X", "ground", "t1", "t2"}},
        // A bus's own powers, which no binding reads, and its dialog flags.
        {buses, concat({{"P_0", "Q_0", "displayPF"}, kFlags})},
        // A load's characteristics are literals of its equations (and its
        // switch at 0.7 pu a constant of the zero crossings).
        {loads,
         concat({{"PQBRAK", "characteristic", "a0", "a1", "a2", "b1", "b2", "wp", "displayPF"},
                 kFlags})},
        // A line's switching times are constants of its equations.
        {lines, {"t1", "t2", "opening", "displayPF"}},
        // The rate feedback gain is a literal of the exciter's equations; the
        // kinds of initialisation and the integrator's ports are fixed.
        {generators,
         concat(
             {{"displayPF"},
              kFlags,
              {"machine.displayPF"},
              prefixed("machine.", kFlags),
              {"exciter.K_F", "exciter.derivativeLag.k", "exciter.derivativeLag.initType",
               "exciter.derivativeLag.zeroGain", "exciter.rotatingExciter.sISO.initType",
               "exciter.rotatingExciter.sISO.use_reset", "exciter.rotatingExciter.sISO.use_set"}})},
        // The ramp-tracking filter's orders, the limiters' homotopy forms and
        // the transfer functions' sizes are fixed in the equations.
        {fullGenerators, fullGeneratorConstants},
        // The line's shunt conductance is a literal; the given diagonal of
        // its shunt matrix is read by nothing.
        {{"line_3Ph1"}, concat({{"zero"}, shuntDiagonal})},
        // The connection-type function gets its sequence row from the six
        // sequence parameters and literal zeros.
        {{"transformer_MT1"}, sequenceZeros},
        // The shunt buses' power-flow entries feed no binding.
        {{"pf"},
         {"powerflow.loads.PSHBUS925c7", "powerflow.loads.QSHBUS925c7",
          "powerflow.loads.PSHBUS1425cb", "powerflow.loads.QSHBUS1425cb"}},
    };
    std::set<std::string> names;
    for (const Constants& c : constants)
        for (const std::string& i : c.instances)
            for (const std::string& p : c.parameters) names.insert(i + "." + p);
    return names;
}

class ConstantParameters : public ModelFixture {
protected:
    std::vector<int> unread() const {
        std::vector<int> indices;
        for (int i = 0; i < sim->nParameters; ++i)
            if (sim->parametersUnread[i]) indices.push_back(i);
        return indices;
    }

    // Another value of parameter i, of its type: a Real doubled and moved by
    // 0.5 (a time of the largest double becomes 5 s, within the run), an
    // Integer one more, a Boolean the other, an enumeration another literal.
    std::string otherValue(int i) const {
        const std::string type = variable_tables::parametersTypes[i];
        const double v = sim->parametersStart[i];
        if (type == "Boolean") return v != 0 ? "false" : "true";
        char text[40];
        if (type == "Integer")
            std::snprintf(text, sizeof text, "%d", static_cast<int>(v) + 1);
        else if (type.rfind("enumeration(", 0) == 0)
            std::snprintf(text, sizeof text, "%d", v == 1 ? 2 : 1);
        else
            std::snprintf(text, sizeof text, "%.17g", v >= DBL_MAX ? 5.0 : 2 * v + 0.5);
        return text;
    }

    TemporaryDirectory temporary{"ieee14_constants_"};
};

// The tables mark exactly the constants of the equations (both programs).
TEST_F(ConstantParameters, TheTablesMarkTheConstantsOfTheEquations) {
    ASSERT_NE(sim->parametersUnread, nullptr);
    const std::set<std::string> constants = constantsOfTheEquations();
    std::set<std::string> found;
    for (int i = 0; i < sim->nParameters; ++i) {
        const std::string name = sim->parametersNames[i];
        const bool constant = constants.count(name) != 0;
        EXPECT_EQ(sim->parametersUnread[i] != 0, constant) << name;
        if (constant) found.insert(name);
    }
    for (const std::string& name : constants)
        EXPECT_EQ(found.count(name), 1u) << "no parameter " << name;
}

// Every marked parameter set to another value: the run to 3 s (through the
// fault and a fault moved to 2.5 s) writes the same trajectories as the run
// of the default file, bit for bit, and the same parameter values but those
// of the marked ones; the reader warns once of each, naming it and both
// values. The default file gives no such warning.
TEST_F(ConstantParameters, AValueSetForOneChangesNothingAndIsWarnedOf) {
    ASSERT_FALSE(temporary.path().empty());
    std::ifstream in(program + ".sim");
    std::stringstream read;
    read << in.rdbuf();
    std::string text = read.str();
    const size_t stop = text.find(" end=\"10\" ");
    ASSERT_NE(stop, std::string::npos);
    text.replace(stop, 10, " end=\"3\" ");
    const std::string plain = temporary.path() + "/plain.sim";
    std::ofstream(plain) << text;

    // One of each kind with the value it is given and the warning's texts
    // of that value and of the model's own.
    const struct Given {
        const char* name;
        const char* value;
        const char* givenText;
        const char* ownText;
    } kinds[] = {
        {"Fault.t1", "2.5", "2.5", "1"},
        {"CL3_1_2583.a0", "0.5", "0.5", "0.4881"},
        {"CL3_1_2583.a1", "-0.5", "-0.5", "-0.4999"},
        {"CL3_1_2583.b1", "0.2", "0.2", "0.1389"},
        {"CL3_1_2583.wp", "4", "4", "3.964"},
        {"CL3_1_2583.a2", "1.5", "1.5", "1.502"},
        {"CL3_1_2583.b2", "1.8", "1.8", "1.769"},
        {"CL3_1_2583.displayPF", "true", "1", "0"},
        {"CL3_1_2583.enablefn", "true", "1", "0"},
        {"BUS4_24e2.displayPF", "true", "1", "0"},
        {"BUS4_24e2.P_0", "2e6", "2000000", "1000000"},
        {"line4_5_12634.displayPF", "true", "1", "0"},
        {"gen1_1_25d4.machine.enableP_0", "false", "0", "1"},
        {"gen3_1_25e5.exciter.rotatingExciter.sISO.initType", "2", "2", "4"},
        {"gen2_1_25dc.pss.limiter1.homotopyType", "3", "3", "2"},
        {"gen2_1_25dc.governor.imLeadLag.TF.nb", "1", "1", "2"},
        {"gen1_1_25d4.pss.rampTrackingFilter.TF1[3].d", "0.25", "0.25", "0"},
        {"line_3Ph1.zero", "0", "0", "1.1102230246251565e-16"},
        {"transformer_MT1.Y012[1,5]", "0.3", "0.3", "0"},
        {"pf.powerflow.loads.QSHBUS925c7", "2e7", "20000000", "19015960.6934"},
    };
    std::map<std::string, std::string> values;
    for (const Given& k : kinds) values[k.name] = k.value;

    const std::vector<int> indices = unread();
    ASSERT_FALSE(indices.empty());
    std::vector<std::string> warnings;
    std::set<std::string> marked;
    for (int i : indices) {
        const std::string name = sim->parametersNames[i];
        marked.insert(name);
        const std::string key = "name=\"" + name + "\"  value=\"";
        const size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << name;
        const size_t begin = at + key.size();
        const auto given = values.find(name);
        const std::string value = given != values.end() ? given->second : otherValue(i);
        text.replace(begin, text.find('"', begin) - begin, value);
        warnings.push_back("Parameter " + name + " is set to ");
    }
    for (const Given& k : kinds) ASSERT_EQ(marked.count(k.name), 1u) << k.name;
    const std::string changed = temporary.path() + "/changed.sim";
    std::ofstream(changed) << text;

    const std::string plainResult = temporary.path() + "/plain.mat";
    const std::string changedResult = temporary.path() + "/changed.mat";
    const ChildRun a = runChild(program, {"-f", plain, "-r", plainResult});
    const ChildRun b = runChild(program, {"-f", changed, "-r", changedResult});
    ASSERT_EQ(a.exitCode, 0) << a.out << a.err;
    ASSERT_EQ(b.exitCode, 0) << b.out << b.err;

    const std::string log = b.out + b.err;
    const std::string mark = "no equation reads it: it is a constant of the equations";
    size_t count = 0;
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) ++count;
    EXPECT_EQ(count, indices.size()) << log;
    for (const std::string& w : warnings) EXPECT_NE(log.find(w), std::string::npos) << w;
    for (const Given& k : kinds)
        EXPECT_NE(log.find("Parameter " + std::string(k.name) + " is set to " + k.givenText +
                           " in the settings file, but no equation reads it: it is a constant "
                           "of the equations, and the run is the one with the model's value " +
                           k.ownText + "."),
                  std::string::npos)
            << k.name << "\n"
            << log;
    EXPECT_EQ((a.out + a.err).find(mark), std::string::npos) << a.out << a.err;

    const ResultContents ra = readResult(plainResult), rb = readResult(changedResult);
    ASSERT_GT(ra.data2.size(), 150u);
    ASSERT_EQ(ra.names, rb.names);
    ASSERT_EQ(ra.dataInfo, rb.dataInfo);
    ASSERT_EQ(ra.data2.size(), rb.data2.size());
    for (size_t k = 0; k < ra.data2.size(); ++k)
        ASSERT_EQ(ra.data2[k], rb.data2[k]) << "point " << k;
    // The recorded values that differ are those of marked parameters only.
    std::map<size_t, Names> recorded;
    for (size_t j = 0; j < ra.names.size(); ++j)
        if (ra.dataInfo[j][0] == 1)
            recorded[static_cast<size_t>(std::abs(ra.dataInfo[j][1]) - 1)].push_back(ra.names[j]);
    ASSERT_EQ(ra.data1.size(), rb.data1.size());
    size_t differing = 0;
    for (size_t k = 0; k < ra.data1.size(); ++k) {
        if (std::memcmp(ra.data1[k].data(), rb.data1[k].data(), 2 * sizeof(double)) == 0) continue;
        ++differing;
        for (const std::string& name : recorded[k])
            EXPECT_EQ(marked.count(name), 1u) << name << " is recorded with another value";
    }
    EXPECT_GT(differing, 0u);
}

}  // namespace
