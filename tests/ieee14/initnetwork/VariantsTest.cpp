// gridsim-base evaluates the wye load's equations in another order and tears
// its phase A the other way; everything else of the initial network's
// residual function is the same in both variants.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/ChildProcess.h"

namespace {

// Runs the two dump programs as child processes, once per winding connection, and compares what
// they print. Each output is parsed into torn variables by name and residuals by index. Values
// have to agree exactly, apart from two skipped torn variables and five residuals that are matched
// through index maps.
struct Evaluation {
    std::map<std::string, double> torn;
    std::map<int, double> residuals;
};

Evaluation evaluation(const std::string& program, const char* connection) {
    int status = 0;
    const std::string text = commandOutput(program + " " + connection, &status);
    EXPECT_EQ(status, 0) << program;
    Evaluation e;
    std::istringstream in(text);
    std::string kind, key, value;
    // Reading stops at the first incomplete triple; output cut short then shows in the size
    // checks, or as a throw from at() for the base residuals, whose count is not asserted.
    while (in >> kind >> key >> value) {
        const double v = std::strtod(value.c_str(), nullptr);
        if (kind == "T")
            e.torn[key] = v;
        else
            e.residuals[std::stoi(key)] = v;
    }
    return e;
}

TEST(BothVariants, TheWyeLoadsPhaseAIsTornTheOtherWayInGridsimBase) {
    for (const char* connection : {"0", "3"}) {
        const Evaluation full = evaluation(GRIDSIM_DUMP, connection);
        const Evaluation base = evaluation(GRIDSIM_BASE_DUMP, connection);
        ASSERT_EQ(full.torn.size(), 176u);
        ASSERT_EQ(base.torn.size(), 176u);
        ASSERT_EQ(full.residuals.size(), 110u);
        for (const auto& [name, value] : full.torn) {
            if (name == "wyeLoad_3Ph1.Pa" || name == "wyeLoad_3Ph1.Qa") continue;
            ASSERT_EQ(base.torn.count(name), 1u) << name;
            EXPECT_EQ(base.torn.at(name), value) << name;
        }
        // Both maps lead from a base index to a full one: base residual 36 must equal full
        // residual 37. Together they permute 35, 36, 37, 38 and 41 among themselves.
        const std::map<int, int> same = {{36, 37}, {37, 35}, {38, 36}};
        const std::map<int, int> negated = {{35, 41}, {41, 38}};
        for (int k = 0; k < 110; ++k) {
            const double b = base.residuals.at(k);
            if (same.count(k)) {
                EXPECT_EQ(b, full.residuals.at(same.at(k))) << k;
            } else if (negated.count(k)) {
                const double g = full.residuals.at(negated.at(k));
                // The tolerance is absolute up to magnitude 1 and relative above it: for g = 200
                // it is 2e-13.
                EXPECT_NEAR(b, -g, 1e-15 * std::max(1.0, std::fabs(g))) << k;
                // At zero the change of sign could not be seen.
                EXPECT_NE(g, 0.0) << k;
            } else {
                EXPECT_EQ(b, full.residuals.at(k)) << k << " with connection " << connection;
            }
        }
    }
}

}  // namespace
