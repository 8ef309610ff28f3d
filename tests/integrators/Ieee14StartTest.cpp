// CVODES on the IEEE 14-bus program in its first milliseconds, against DASSL.
// The model starts at rest with many states at 0 and a few relations at 0
// that roundoff flips, so CVODES restarts with tiny first steps and then
// takes steps ten thousand times larger on the Jacobian it formed in them;
// a difference quotient of a state at 0 below the roundoff of the right-hand
// side made that Jacobian noise and moved gen1's exciter lag by 4e-3 (4000
// tolerance units) in 6 ms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/ResultReader.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

const std::string program = GRIDSIM_BINARY_DIR "/model/ieee14/gridsim";

class Ieee14Start : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(directory.empty()); }

    // The default settings, to 10 ms with an output point every 1 ms, with
    // the method given.
    static std::string settingsWith(const std::string& method) {
        std::ifstream in(program + ".sim");
        std::stringstream text;
        text << in.rdbuf();
        std::string s = text.str();
        for (const auto& [from, to] :
             {std::pair<std::string, std::string>{" end=\"10\"", " end=\"0.01\""},
              {"stepSize=\"0.02\"", "stepSize=\"0.001\""},
              {"outputSteps=\"500\"", "outputSteps=\"10\""},
              {"method=\"dassl\"", "method=\"" + method + "\""}}) {
            const size_t at = s.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) s.replace(at, from.size(), to);
        }
        return s;
    }

    ResultContents run(const std::string& method) {
        const std::string sim = directory + "/" + method + ".sim";
        const std::string result = directory + "/" + method + ".mat";
        std::ofstream(sim) << settingsWith(method);
        const ChildRun r = runChild(program, {"-f", sim, "-r", result});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        return readResult(result);
    }

    TemporaryDirectory temporary{"ieee14_cvodes_"};
    const std::string& directory = temporary.path();
};

// The rows of the output points 0, 1 ms, ..., 10 ms (an event point has the
// time of its row twice; the last of them is taken).
std::vector<size_t> outputRows(const std::vector<double>& time) {
    std::vector<size_t> rows;
    for (int k = 0; k <= 10; ++k) {
        size_t best = 0;
        for (size_t i = 0; i < time.size(); ++i)
            if (std::fabs(time[i] - k * 1e-3) <= std::fabs(time[best] - k * 1e-3)) best = i;
        EXPECT_NEAR(time[best], k * 1e-3, 1e-12) << k;
        rows.push_back(best);
    }
    return rows;
}

TEST_F(Ieee14Start, CvodesFollowsDasslThroughTheEventsAtRest) {
    const ResultContents dassl = run("dassl");
    const ResultContents cvodes = run("cvodes");
    ASSERT_FALSE(dassl.data2.empty());
    ASSERT_FALSE(cvodes.data2.empty());
    const std::vector<size_t> atDassl = outputRows(trajectory(dassl, "Time"));
    const std::vector<size_t> atCvodes = outputRows(trajectory(cvodes, "Time"));

    // gen1's exciter lag stays at rest (-0.11914, moving 2e-7 in DASSL).
    const std::string lag = "gen1_1_25d4.exciter.simpleLagLim.state";
    const std::vector<double> lagDassl = trajectory(dassl, lag);
    const std::vector<double> lagCvodes = trajectory(cvodes, lag);
    ASSERT_FALSE(lagDassl.empty());
    ASSERT_FALSE(lagCvodes.empty());
    double worstLag = 0.0;
    for (size_t k = 0; k < atDassl.size(); ++k)
        worstLag = std::max(worstLag, std::fabs(lagCvodes[atCvodes[k]] - lagDassl[atDassl[k]]));
    EXPECT_LT(worstLag, 1e-6);  // measured 3.5e-8

    // Every variable but the derivatives (which the fast lags' 1 / T
    // magnifies), relative to its size where that exceeds 1: measured
    // 2.0e-6 at most (bus angles in degrees), 1.2e-8 for the bus voltages.
    int compared = 0;
    double worst = 0.0;
    std::string worstName;
    for (const std::string& name : dassl.names) {
        if (name == "Time" || name.rfind("der(", 0) == 0) continue;
        const std::vector<double> a = trajectory(dassl, name);
        const std::vector<double> b = trajectory(cvodes, name);
        if (a.empty() || b.empty()) continue;
        ++compared;
        for (size_t k = 0; k < atDassl.size(); ++k) {
            const double x = a[atDassl[k]];
            const double d = std::fabs(b[atCvodes[k]] - x) / std::max(1.0, std::fabs(x));
            if (d > worst) {
                worst = d;
                worstName = name;
            }
        }
    }
    EXPECT_GT(compared, 1000);
    EXPECT_LT(worst, 2e-5) << worstName;
}

}  // namespace
