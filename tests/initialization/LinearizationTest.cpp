// The text forms of the linearisation and initial-values output, and the
// forward differences on the mass-spring-damper model in process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/Linearization.h"
#include "tests/initialization/LinearizationFixture.h"

namespace {

// Builds the text expected for one double, so the tests below spell out only its decimal digits.
// In the Wolfram Language "*^" marks the exponent, hence the replacement: "1e-05" is read as
// 1*1.0*^-05, while a decimal without "e" passes through unchanged.
std::string number(const std::string& decimal) {
    return "N[ToExpression[StringReplace[\"" + decimal + "\", \"e\" -> \"*1.0*^\"]]]";
}

// The expected decimals carry up to 32 significant digits, more than the 17 that identify a
// double, so 0.1 shows its binary error. 1e20 needs only 21 digits and therefore appears without
// an exponent.
TEST(LinearizationText, NumbersAreExactDecimalExpressions) {
    const struct {
        double value;
        const char* decimal;
    } cases[] = {
        {0.0, "0"},
        {-4.0, "-4"},
        {0.1, "0.10000000000000000555111512312578"},
        {1e-5, "1.0000000000000000818030539140313e-05"},
        {-2.5e300, "-2.5000000000000001312619006380111e+300"},
        {1e20, "100000000000000000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(exactNumberText(c.value), number(c.decimal)) << c.value;
}

TEST(LinearizationText, MatricesAndNamedListsInBraces) {
    NamedDoubleMatrix m("M", 2, 2);
    m.at(0, 0) = 1.0;
    m.at(0, 1) = 2.0;
    m.at(1, 0) = 3.0;
    std::ostringstream text;
    m.write_text(text);
    // Element (1, 1) was never assigned, so the final "0" also checks that new storage starts
    // zeroed.
    EXPECT_EQ(text.str(), "{{" + number("1") + ", " + number("2") + "}, {" + number("3") + ", " +
                              number("0") + "}}");

    // Without storage: one "{}" per row.
    const struct {
        int64_t rows, columns;
        const char* text;
    } empty[] = {{2, 0, "{{}, {}}"}, {0, 2, "{}"}, {0, 0, "{}"}};
    for (const auto& e : empty) {
        NamedDoubleMatrix z("Z", e.rows, e.columns);
        // One zero dimension is enough to leave the matrix without storage, so the writer must
        // work from the dimensions alone.
        EXPECT_EQ(z.matrix, nullptr);
        std::ostringstream out;
        z.write_text(out);
        EXPECT_EQ(out.str(), e.text) << e.rows << "x" << e.columns;
    }

    NamedDoubleMatrix vector("states", 2);
    const double values[] = {0.5, -1.0};
    vector.fill(values);
    const char* const names[] = {"x", "v"};
    std::ostringstream list;
    vector.write_named_text(list, names);
    EXPECT_EQ(list.str(), "{{\"x\", " + number("0.5") + "}, {\"v\", " + number("-1") + "}}");
    NamedDoubleMatrix none("inputs", 0);
    std::ostringstream nothing;
    // With no elements there is no name to read, so a null name array is accepted.
    none.write_named_text(nothing, nullptr);
    EXPECT_EQ(nothing.str(), "{}");
}

TEST_F(LinearizationModel, StepLostInRoundingGivesAZeroColumnAndKeepsTheState) {
    // Doubles near 1e20 lie 16384 apart, so adding the step 1e-6 returns the same number. Both
    // evaluations then agree and column 0 must be 0; dividing by the step actually taken would
    // give 0/0, a NaN.
    sim->states[0] = 1e20;
    ASSERT_EQ(linearize(sim, resultFileName, 1e-6, false, false, ""), 0) << log;
    // Compared exactly, because the perturbed state must come back bit for bit.
    EXPECT_EQ(sim->states[0], 1e20);
    const auto a = matrix("A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->at(0, 0), 0.0);
    EXPECT_EQ(a->at(1, 0), 0.0);
    // der(x) = v does not see the position.
    EXPECT_NEAR(a->at(0, 1), 1.0, 1e-5);
}

TEST_F(LinearizationModel, InitialValuesAreWrittenAsFourVectors) {
    SimulationSettings settings;
    initializeSimulationSettings(sim, &settings);
    ASSERT_EQ(computeInitialValues(sim, resultFileName, false, false, "", &settings), 0) << log;
    const struct {
        const char* name;
        int columns;
        // Only element (0, 0) is compared with this value; for the output it is 0.6.
        double first;
    } vectors[] = {{"states", 2, 0.1},
                   {"derivatives", 2, 0.0},
                   {"inputs", 1, 2.0},
                   {"outputs", 1, (2.0 - 0.8) / 2.0}};
    for (const auto& v : vectors) {
        const auto m = matrix(v.name);
        ASSERT_NE(m, nullptr) << v.name;
        EXPECT_EQ(m->rows, 1) << v.name;
        EXPECT_EQ(m->cols, v.columns) << v.name;
        EXPECT_NEAR(m->at(0, 0), v.first, 1e-12) << v.name;
    }
    // A name absent from the file yields null, which is why the loop asserts the pointer before
    // using it.
    EXPECT_EQ(matrix("parameters"), nullptr);
}

}  // namespace
