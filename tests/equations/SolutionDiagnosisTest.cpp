// What a Jacobian that is singular at a point tells of a system's
// equations there: whether they can hold at all, and along which unknowns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/equations/NonlinearSystem.h"
#include "runtime/equations/SolutionDiagnosis.h"
#include "tests/equations/EquationsTestSupport.h"

namespace {

const char* const kNames[] = {"a", "b", "c"};

class SolutionDiagnosisTest : public EquationsTest {};

// Column-major 3 x 3 Jacobians. In the singular one no unknown moves
// equation 0 (a zero row) and no equation moves c (a zero column): where
// equation 0 fails beyond the tolerance no values of the unknowns solve the
// equations, and the unknown named is c, the free one, not the unknown of
// the failing equation's index. Residuals of the equations that the
// unknowns move do not count, however large.
TEST_F(SolutionDiagnosisTest, EquationsThatFailWhereNoUnknownMovesThemAreReported) {
    const std::vector<double> singular = {0, 1, 0, 0, 0, 2, 0, 0, 0};
    const std::vector<double> regular = {1, 0, 0, 0, 2, 0, 0, 0, 3};
    const struct Case {
        const char* what;
        const std::vector<double>& jacobian;
        std::vector<double> f;
        const char* report;  // null: none
    } cases[] = {
        {"the unmoved equation fails", singular, {0.5, 1e-3, -2e-3},
         "[ode:1] No values of these unknowns solve the equations: the Jacobian is singular "
         "along c, and the equations that no unknown moves there fail by 0.5."},
        {"the unmoved equation holds", singular, {0.0, 3.0, -4.0}, nullptr},
        {"the unmoved equation within the tolerance", singular, {1e-7, 3.0, -4.0}, nullptr},
        {"a regular Jacobian", regular, {5.0, 5.0, 5.0}, nullptr},
    };
    NonlinearSystem system(3, kNames, sim, -2, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearPendingMessages(pendingMessageList(sim));
        EXPECT_EQ(reportUnsatisfiedEquations(sim, system, c.jacobian.data(), c.f.data(), 1e-6),
                  c.report != nullptr);
        EXPECT_EQ(lastPendingText(), c.report != nullptr ? c.report : "");
    }
    clearPendingMessages(pendingMessageList(sim));
}

}  // namespace
