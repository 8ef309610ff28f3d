// The algebraic-loop and mixed-block programs run end to end from their
// settings files with each integrator, and their results match the analytic
// solutions; so does the reverting switch, or it ends naming its relation.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/files/MatFile.h"
#include "tests/support/ChildProcess.h"

namespace {

struct Outcome {
    int exitCode = -1;
    std::string output;
};

std::string capture(const std::string& command, int* status) {
    return commandOutput(command + " 2>&1", status);
}

std::string workFile(const std::string& name) {
    return std::string(GRIDSIM_BINARY_DIR) + "/tests/equations/" + name;
}

// Runs a model program with its settings file, the method replaced and, when
// given, one text replaced by another (a start value).
Outcome runModel(const std::string& model, const std::string& method, const std::string& result,
                 const std::string& from = "", const std::string& to = "") {
    const std::string dir = std::string(GRIDSIM_BINARY_DIR) + "/tests/models/" + model;
    std::ifstream in(dir + "/" + model + ".sim");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string dassl = "method=\"dassl\"";
    const size_t at = text.find(dassl);
    if (at != std::string::npos) text.replace(at, dassl.size(), "method=\"" + method + "\"");
    if (!from.empty()) {
        const size_t where = text.find(from);
        EXPECT_NE(where, std::string::npos) << from;
        if (where != std::string::npos) text.replace(where, from.size(), to);
    }
    const std::string settings = workFile(model + "_" + method + (to.empty() ? "" : "_changed") +
                                          ".sim");
    std::ofstream(settings) << text;
    Outcome outcome;
    int status = -1;
    outcome.output = capture(
        "cd '" + dir + "' && ./" + model + " -f '" + settings + "' -r '" + result + "'", &status);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// Trajectories of a result file: every name over the stored time points.
std::map<std::string, std::vector<double>> readResult(const std::string& file,
                                                      const std::vector<std::string>& names) {
    std::map<std::string, std::vector<double>> result;
    try {
        matfile::MatFile mat(file);
        mat.open(matfile::MatFile::kRead);
        std::unique_ptr<matfile::CharMatrix> nameMatrix;
        std::unique_ptr<matfile::Matrix<int>> info;
        std::unique_ptr<matfile::Matrix<double>> data1, data2;
        if (mat.find_matrix("name")) nameMatrix.reset(mat.readCharMatrix(false));
        if (mat.find_matrix("dataInfo")) info.reset(mat.readIntMatrix(false));
        if (mat.find_matrix("data_1")) data1.reset(mat.readDoubleMatrix(false));
        if (mat.find_matrix("data_2")) data2.reset(mat.readDoubleMatrix(false));
        if (!nameMatrix || !info || !data1 || !data2) {
            ADD_FAILURE() << "incomplete result file " << file;
            return result;
        }
        for (const std::string& wanted : names) {
            for (int32_t j = 0; j < nameMatrix->cols; ++j) {
                if (nameMatrix->column_string(j) != wanted) continue;
                const int matrix = info->at(0, j);
                const int column = info->at(1, j);
                const double sign = column < 0 ? -1.0 : 1.0;
                const int row = std::abs(column) - 1;
                std::vector<double>& values = result[wanted];
                for (int32_t p = 0; p < data2->cols; ++p) {
                    if (wanted == "Time" || matrix == 0) {
                        values.push_back(data2->at(0, p));
                    } else if (matrix == 2) {
                        values.push_back(sign * data2->at(row, p));
                    } else {
                        values.push_back(sign * data1->at(row, 0));
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        ADD_FAILURE() << file << ": " << e.what();
    }
    return result;
}

class ModelProgramsTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ModelProgramsTest, AlgebraicLoopFollowsTheExponential) {
    const std::string method = GetParam();
    const std::string result = workFile("algebraic_loop_" + method + ".mat");
    const Outcome o = runModel("algebraic_loop", method, result);
    ASSERT_EQ(o.exitCode, 0) << o.output;
    const auto r = readResult(result, {"Time", "x", "z", "y"});
    ASSERT_EQ(r.count("Time"), 1u) << o.output;
    const std::vector<double>& t = r.at("Time");
    ASSERT_GT(t.size(), 100u);
    EXPECT_DOUBLE_EQ(t.back(), 2.0);
    // Global errors of the step 0.01 by the order of the method; DASSL by its tolerance.
    const std::map<std::string, double> tolerances = {
        {"explicit-euler", 1e-2}, {"heuns-method", 1e-5}, {"rk4", 1e-7}, {"dassl", 1e-4}};
    const double tolerance = tolerances.at(method);
    for (size_t i = 0; i < t.size(); ++i) {
        ASSERT_NEAR(r.at("x")[i], std::exp(-t[i]), tolerance) << t[i];
        ASSERT_NEAR(r.at("z")[i], 1 - std::exp(-t[i]), tolerance) << t[i];
        ASSERT_NEAR(r.at("y")[i], r.at("x")[i], 1e-7) << t[i];
    }
}

TEST_P(ModelProgramsTest, MixedBlockSwitchesAtItsThreshold) {
    const std::string method = GetParam();
    const std::string result = workFile("mixed_block_" + method + ".mat");
    const Outcome o = runModel("mixed_block", method, result);
    ASSERT_EQ(o.exitCode, 0) << o.output;
    const auto r = readResult(result, {"Time", "u", "y", "s"});
    ASSERT_EQ(r.count("Time"), 1u) << o.output;
    const std::vector<double>& t = r.at("Time");
    for (size_t i = 0; i < t.size(); ++i) {
        // Away from the switch at t = 0.6 the block follows its two branches.
        if (t[i] < 0.59) {
            EXPECT_EQ(r.at("s")[i], 1.0) << t[i];
            EXPECT_NEAR(r.at("y")[i], 1.1 - t[i], 1e-6) << t[i];
        } else if (t[i] > 0.61) {
            EXPECT_EQ(r.at("s")[i], 0.0) << t[i];
            EXPECT_NEAR(r.at("y")[i], 1.0 - t[i], 1e-6) << t[i];
        }
    }
}

// A switch that moves its own operand back across its threshold, by a step
// of 1e-6: at y = 0.5 neither value of s agrees with the y it leads to until
// u has fallen by that step, a microsecond later. The runs ended with 48
// ("Mid-simulation event iteration didn't converge.") once the event found
// the crossing; the event takes the value after it, s = 0, held against y
// for that microsecond, and the run follows both branches.
TEST_P(ModelProgramsTest, ASwitchThatRevertsItsOperandForAnInstantTakesTheValueAfterIt) {
    const std::string method = GetParam();
    const std::string result = workFile("reverting_switch_" + method + ".mat");
    const Outcome o = runModel("reverting_switch", method, result);
    ASSERT_EQ(o.exitCode, 0) << o.output;
    const auto r = readResult(result, {"Time", "y", "s"});
    ASSERT_EQ(r.count("Time"), 1u) << o.output;
    const std::vector<double>& t = r.at("Time");
    EXPECT_DOUBLE_EQ(t.back(), 1.0);
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] < 0.49) {
            EXPECT_EQ(r.at("s")[i], 1.0) << t[i];
            EXPECT_NEAR(r.at("y")[i], 1.0 - 1e-6 - t[i], 1e-6) << t[i];
        } else if (t[i] > 0.51) {
            EXPECT_EQ(r.at("s")[i], 0.0) << t[i];
            EXPECT_NEAR(r.at("y")[i], 1.0 - t[i], 1e-6) << t[i];
        }
    }
}

// With a step of 0.1 the band without a consistent value lasts a tenth of
// the run: the model's equations have no consistent state there, and the
// error names the relation that does not settle.
TEST_P(ModelProgramsTest, ASwitchThatRevertsItsOperandForLongEndsNamingTheRelation) {
    const std::string method = GetParam();
    const std::string result = workFile("reverting_switch_long_" + method + ".mat");
    const Outcome o = runModel("reverting_switch", method, result, "name=\"c\"  value=\"1e-06\"",
                               "name=\"c\"  value=\"0.1\"");
    EXPECT_EQ(o.exitCode, 48) << o.output;
    EXPECT_NE(o.output.find("The model's equations have no consistent state at this event: "
                            "switching y > 0.5 moves it back across its threshold"),
              std::string::npos)
        << o.output;
    EXPECT_NE(o.output.find("Mid-simulation event iteration didn't converge."), std::string::npos)
        << o.output;
}

INSTANTIATE_TEST_SUITE_P(Integrators, ModelProgramsTest,
                         ::testing::Values("explicit-euler", "heuns-method", "rk4", "dassl"));

}  // namespace
