// The parameters that no equation reads: the tables mark them, a value set
// for one in the settings file changes nothing in the run, and the settings
// reader warns of it, once per parameter.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "VariableTables.h"
#include "tests/ieee14/support/ModelFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ResultReader.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using namespace ieee14;

const std::string program = GRIDSIM_BINARY_DIR "/model/ieee14/" + std::string(kVariantName);

// The constants of the equations by name: the fault's impedance, grounding
// and times, every line's switching times and opening, every constant
// load's characteristic and its threshold, every exciter's rate feedback
// gain (and its derivative lag's), every full stabiliser's ramp-tracking
// filter orders.
bool isConstantOfTheEquations(const std::string& name) {
    static const std::regex pattern(
        "Fault\\.(R|X|ground|t1|t2)|line[0-9]+_[0-9]+_[0-9a-f]+\\.(t1|t2|opening)|"
        "CL[0-9]+_1_[0-9a-f]+\\.(PQBRAK|characteristic)|"
        "gen[0-9]+_1_[0-9a-f]+\\.exciter\\.(K_F|derivativeLag\\.k)|"
        "gen[12]_1_[0-9a-f]+\\.pss\\.(M|N|rampTrackingFilter\\.M|rampTrackingFilter\\.N)");
    return std::regex_match(name, pattern);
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
    // Integer one more, a Boolean the other.
    std::string otherValue(int i) const {
        const std::string type = variable_tables::parametersTypes[i];
        const double v = sim->parametersStart[i];
        if (type == "Boolean") return v != 0 ? "false" : "true";
        char text[40];
        if (type == "Integer")
            std::snprintf(text, sizeof text, "%d", static_cast<int>(v) + 1);
        else
            std::snprintf(text, sizeof text, "%.17g", v >= DBL_MAX ? 5.0 : 2 * v + 0.5);
        return text;
    }

    TemporaryDirectory temporary{"ieee14_constants_"};
};

// The tables mark 93 parameters (both programs), exactly the constants.
TEST_F(ConstantParameters, TheTablesMarkTheConstantsOfTheEquations) {
    ASSERT_NE(sim->parametersUnread, nullptr);
    size_t marked = 0;
    for (int i = 0; i < sim->nParameters; ++i) {
        const std::string name = sim->parametersNames[i];
        EXPECT_EQ(sim->parametersUnread[i] != 0, isConstantOfTheEquations(name)) << name;
        marked += sim->parametersUnread[i] != 0;
    }
    EXPECT_EQ(marked, 5u + 16 * 3 + 11 * 2 + 5 * 2 + 2 * 4);
}

// Every marked parameter set to another value: the run to 3 s (through the
// fault and a fault moved to 2.5 s) writes the same trajectories as the run
// of the default file, bit for bit, and the reader warns once of each, naming
// it and both values. The default file gives no such warning. Before, both
// runs were silent.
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

    const std::vector<int> indices = unread();
    ASSERT_FALSE(indices.empty());
    std::vector<std::string> warnings;
    for (int i : indices) {
        const std::string name = sim->parametersNames[i];
        const std::string key = "name=\"" + name + "\"  value=\"";
        const size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << name;
        const size_t begin = at + key.size();
        const std::string value = otherValue(i);
        text.replace(begin, text.find('"', begin) - begin, value);
        warnings.push_back("Parameter " + name + " is set to ");
    }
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
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
        ++count;
    EXPECT_EQ(count, indices.size()) << log;
    for (const std::string& w : warnings) EXPECT_NE(log.find(w), std::string::npos) << w;
    EXPECT_NE(log.find("Parameter Fault.t1 is set to 2.5 in the settings file, but no equation "
                       "reads it: it is a constant of the equations, and the run is the one "
                       "with the model's value 1."),
              std::string::npos)
        << log;
    EXPECT_EQ((a.out + a.err).find(mark), std::string::npos) << a.out << a.err;

    const ResultContents ra = readResult(plainResult), rb = readResult(changedResult);
    ASSERT_GT(ra.data2.size(), 150u);
    EXPECT_EQ(ra.names, rb.names);
    ASSERT_EQ(ra.data2.size(), rb.data2.size());
    for (size_t k = 0; k < ra.data2.size(); ++k)
        ASSERT_EQ(ra.data2[k], rb.data2[k]) << "point " << k;
}

}  // namespace
