// Linearisation of the predator-prey model, whose Jacobians depend on the
// operating point: A, B, C and D against their closed forms column by
// column, and every state, input and parameter where it was afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/simulation/Linearization.h"
#include "tests/initialization/LinearizationFixture.h"

namespace {

// An operating point: the states x and y and the input u; the parameters
// keep their start values a = 1.5, b = 0.8, c = 2, d = 0.6.
struct Point {
    const char* name;
    double x, y, u;
};
constexpr double a = 1.5, b = 0.8, c = 2.0, d = 0.6;

// The steps of the differences: a power of two, with which a state moved
// and moved back is bit for bit where it was, and the default tolerance.
const double kSteps[] = {0x1p-20, 1e-6};

class PredatorPreyLinearization : public LinearizationModel {
protected:
    void moveTo(const Point& p) {
        sim->states[0] = p.x;
        sim->states[1] = p.y;
        sim->inputVars[0] = p.u;
    }
    std::vector<double> variables() const {
        std::vector<double> all(sim->states, sim->states + sim->nStates);
        all.insert(all.end(), sim->inputVars, sim->inputVars + sim->nInputs);
        all.insert(all.end(), sim->parameters, sim->parameters + sim->nParameters);
        return all;
    }
};

TEST_F(PredatorPreyLinearization, MatricesAreTheirClosedFormsAtEveryOperatingPoint) {
    const Point points[] = {{"the start values", 0.75, 1.25, 0.5},
                            {"a point with more prey", 2.5, 0.375, -1.25},
                            {"a point off the binary grid", 0.3, 1.7, 0.11}};
    for (const Point& p : points) {
        for (const double h : kSteps) {
            SCOPED_TRACE(std::string(p.name) + ", step " + std::to_string(h));
            moveTo(p);
            ASSERT_EQ(linearize(sim, resultFileName, h, false, false, ""), 0) << log;
            const struct {
                const char* name;
                int rows, columns;
                std::vector<double> byColumns;
            } expected[] = {
                {"A", 2, 2, {a - b * p.y, d * p.y, p.u - b * p.x, d * p.x - c}},
                {"B", 2, 1, {p.y, 0.0}},
                {"C", 2, 2, {p.y, p.u, p.x, 0.0}},
                {"D", 2, 1, {0.0, p.x}},
            };
            for (const auto& e : expected) {
                const auto m = matrix(e.name);
                ASSERT_NE(m, nullptr) << e.name;
                ASSERT_EQ(m->rows, e.rows) << e.name;
                ASSERT_EQ(m->cols, e.columns) << e.name;
                // The differences of equations affine in each variable are
                // exact up to the rounding of the values over the step:
                // about 1e-10 for a step of 1e-6. A variable left moved by h
                // shifts a later column by b h or d h, 6e-7 and more.
                for (int j = 0; j < e.columns; ++j)
                    for (int i = 0; i < e.rows; ++i)
                        EXPECT_NEAR(m->at(i, j), e.byColumns[j * e.rows + i], 1e-8)
                            << e.name << "(" << i << ", " << j << ")";
            }
        }
    }
}

TEST_F(PredatorPreyLinearization, EveryStateInputAndParameterIsWhereItWasAfterwards) {
    for (const double h : kSteps) {
        SCOPED_TRACE("step " + std::to_string(h));
        moveTo({"", 0.75, 1.25, 0.5});
        const std::vector<double> before = variables();
        ASSERT_EQ(linearize(sim, resultFileName, h, false, false, ""), 0) << log;
        const std::vector<double> after = variables();
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t k = 0; k < before.size(); ++k) {
            if (h == kSteps[0])  // moves by a power of two are undone exactly
                EXPECT_EQ(std::memcmp(&after[k], &before[k], sizeof(double)), 0)
                    << k << ": " << after[k] << " for " << before[k];
            else  // at most a rounding per move
                EXPECT_NEAR(after[k], before[k], 1e-14) << k;
        }
    }
}

}  // namespace
