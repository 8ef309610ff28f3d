// The MINIM simplex on functions with known minima: convergence, held
// variables, the argument and evaluation-limit faults, the quadratic fit and
// the rule that the last evaluation is at the returned point.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <vector>

#include "runtime/simulation/initialization/minim/minim.h"

namespace {

// The function under minimisation and what MINIM asked of it.
std::function<double(const double*)> currentFunction;
int evaluations = 0;
std::vector<double> lastPoint;

int objective(int* n, double* x, double* f) {
    ++evaluations;
    lastPoint.assign(x, x + *n);
    *f = currentFunction(x);
    return 0;
}

struct Minimum {
    std::vector<double> p;
    double func = 0.0;
    int ifault = -1;
    std::vector<double> var;
};

Minimum minimize(std::function<double(const double*)> f, std::vector<double> start,
                 std::vector<double> step, int max = 500000, int nloop = 6000, int iquad = 0,
                 double stopcr = 1e-6, int nop = -1) {
    currentFunction = std::move(f);
    evaluations = 0;
    lastPoint.clear();
    Minimum run;
    run.p = std::move(start);
    run.var.assign(run.p.size(), -1.0);
    int n = nop >= 0 ? nop : static_cast<int>(run.p.size());
    int iprint = -1;
    double simp = 1e-6;
    minim_(run.p.data(), step.data(), &n, &run.func, &max, &iprint, &stopcr, &nloop, &iquad, &simp,
           run.var.data(), objective, &run.ifault);
    return run;
}

double rosenbrock(const double* x) {
    return 100.0 * (x[1] - x[0] * x[0]) * (x[1] - x[0] * x[0]) + (1.0 - x[0]) * (1.0 - x[0]);
}

// f = (x - 1)^2 + 2 (y + 2)^2 + (x - 1)(y + 2): Hessian [2 1; 1 4], minimum
// 0 at (1, -2).
double skewedBowl(const double* x) {
    const double a = x[0] - 1.0;
    const double b = x[1] + 2.0;
    return a * a + 2.0 * b * b + a * b;
}

TEST(Minim, FindsTheMinimaOfSmoothFunctions) {
    struct Case {
        const char* name;
        std::function<double(const double*)> f;
        std::vector<double> start;
        std::vector<double> minimum;
        double tolerance;
    };
    const Case cases[] = {
        {"bowl", skewedBowl, {5.0, 5.0}, {1.0, -2.0}, 1e-6},
        {"rosenbrock", rosenbrock, {-1.2, 1.0}, {1.0, 1.0}, 1e-4},
        {"one variable",
         [](const double* x) { return (x[0] - 3.0) * (x[0] - 3.0) + 1.0; },
         {0.0},
         {3.0},
         1e-6},
        {"four variables",
         [](const double* x) {
             double s = 0.0;
             for (int i = 0; i < 4; ++i) s += (i + 1) * (x[i] - i) * (x[i] - i);
             return s;
         },
         {1.0, 1.0, 1.0, 1.0},
         {0.0, 1.0, 2.0, 3.0},
         1e-5},
    };
    for (const Case& c : cases) {
        const Minimum run = minimize(c.f, c.start, std::vector<double>(c.start.size(), 0.5));
        EXPECT_EQ(run.ifault, 0) << c.name;
        for (size_t i = 0; i < c.minimum.size(); ++i)
            EXPECT_NEAR(run.p[i], c.minimum[i], c.tolerance) << c.name << " variable " << i;
        // FUNC is the value at P, and the last evaluation was made there.
        EXPECT_EQ(run.func, c.f(run.p.data())) << c.name;
        EXPECT_EQ(lastPoint, run.p) << c.name;
    }
}

TEST(Minim, HoldsVariablesWhoseStepIsZero) {
    Minimum run = minimize(skewedBowl, {5.0, 7.0}, {0.5, 0.0});
    EXPECT_EQ(run.ifault, 0);
    EXPECT_EQ(run.p[1], 7.0);
    // The minimum along x with y = 7: 2 (x - 1) + 9 = 0.
    EXPECT_NEAR(run.p[0], -3.5, 1e-6);

    run = minimize(skewedBowl, {5.0, 7.0}, {0.0, 0.0});
    EXPECT_EQ(run.ifault, 0);
    EXPECT_EQ(evaluations, 1);
    EXPECT_EQ(run.p, (std::vector<double>{5.0, 7.0}));
    EXPECT_EQ(run.func, skewedBowl(run.p.data()));
}

TEST(Minim, RefusesBadArgumentsBeforeEvaluating) {
    Minimum run = minimize(skewedBowl, {1.0, 1.0}, {0.5, 0.5}, 1000, 6000, 0, 1e-6, 0);
    EXPECT_EQ(run.ifault, 3);
    EXPECT_EQ(evaluations, 0);
    run = minimize(skewedBowl, {1.0, 1.0}, {0.5, 0.5}, 1000, 0);
    EXPECT_EQ(run.ifault, 4);
    EXPECT_EQ(evaluations, 0);
}

TEST(Minim, StopsAtTheEvaluationLimitWithTheBestPoint) {
    const std::vector<double> start = {-1.2, 1.0};
    const Minimum run = minimize(rosenbrock, start, {0.5, 0.5}, 40);
    EXPECT_EQ(run.ifault, 1);
    // At most one evaluation beyond the limit, to end at the best point.
    EXPECT_LE(evaluations, 41);
    EXPECT_LT(run.func, rosenbrock(start.data()));
    EXPECT_EQ(run.func, rosenbrock(run.p.data()));
    EXPECT_EQ(lastPoint, run.p);
}

TEST(Minim, NonFiniteValuesCountAsTheWorst) {
    // NaN outside the unit box: the search stays inside and finds the minimum.
    const auto f = [](const double* x) {
        if (std::fabs(x[0]) > 1.0 || std::fabs(x[1]) > 1.0) return std::nan("");
        return (x[0] - 0.5) * (x[0] - 0.5) + (x[1] + 0.25) * (x[1] + 0.25);
    };
    const Minimum run = minimize(f, {0.0, 0.0}, {0.9, 0.9});
    EXPECT_EQ(run.ifault, 0);
    EXPECT_NEAR(run.p[0], 0.5, 1e-6);
    EXPECT_NEAR(run.p[1], -0.25, 1e-6);
}

TEST(Minim, QuadraticFitGivesTheInverseHessianDiagonal) {
    // H = [2 1; 1 4], H^-1 = [4 -1; -1 2] / 7.
    const Minimum run = minimize(skewedBowl, {5.0, 5.0}, {0.5, 0.5}, 500000, 6000, 1);
    EXPECT_EQ(run.ifault, 0);
    EXPECT_NEAR(run.var[0], 4.0 / 7.0, 1e-4);
    EXPECT_NEAR(run.var[1], 2.0 / 7.0, 1e-4);
    EXPECT_NEAR(run.p[0], 1.0, 1e-6);
    EXPECT_NEAR(run.p[1], -2.0, 1e-6);
    EXPECT_EQ(lastPoint, run.p);

    // A function without curvature in y has no positive definite fit.
    const Minimum flat = minimize([](const double* x) { return (x[0] - 1.0) * (x[0] - 1.0); },
                                  {3.0, 0.0}, {0.5, 0.5}, 500000, 6000, 1);
    EXPECT_EQ(flat.ifault, 2);
}

TEST(Minim, ExceptionsOfTheFunctionPassThrough) {
    EXPECT_THROW(minimize(
                     [](const double* x) -> double {
                         if (x[0] > 0.7) throw std::runtime_error("model failure");
                         return x[0] * x[0];
                     },
                     {0.0}, {1.0}),
                 std::runtime_error);
}

}  // namespace
