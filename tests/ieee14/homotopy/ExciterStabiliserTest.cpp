// gen2's exciter and stabiliser in the fourth homotopy chunk: the saturation
// of the rotating exciter, the regulator lag with its limits, the rate
// feedback, the homotopy blend of the stabiliser's output and what it feeds,
// the lead-lags and the initial states of the stabiliser's filters, with the
// failures that the blocks can raise.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Kernel/c_runtime/SimulationExceptions.h"
#include "tests/ieee14/homotopy/MiddleChunksFixture.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace ieee14;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kEps = 1.1102230246251565e-16;  // 2^-53

const std::string kExciter = "gen2_1_25dc.exciter.";
const std::string kRotating = kExciter + "rotatingExciter.";
const std::string kStabiliser = "gen2_1_25dc.pss.";

class Gen2Controllers : public MiddleChunks {
protected:
    void SetUp() override {
        MiddleChunks::SetUp();
        initialising();
    }
    double& E(const std::string& member) { return P(kExciter + member); }
    double& R(const std::string& member) { return P(kRotating + member); }
    void saturationData(double E1, double E2, double SE1, double SE2) {
        R("se1.E1") = E1;
        R("se1.E2") = E2;
        R("se1.SE1") = SE1;
        R("se1.SE2") = SE2;
    }
};

// The curve through (3.0, 0.09) and (4.0, 0.368), at and around its points.
TEST_F(Gen2Controllers, SaturationOfTheRotatingExciter) {
    saturationData(3.0, 4.0, 0.09, 0.368);
    struct Case {
        double u, factor;
    };
    for (const Case& c :
         {Case{3.0, 0.09000000000000002}, Case{4.0, 0.368}, Case{5.0, 0.727257259395954},
          Case{2.0, 0.0}, Case{2.25, 0.0}, Case{-1.0, 0.0}, Case{0.0, 0.0}}) {
        R("sISO.y_start") = c.u;
        ASSERT_TRUE(first());
        EXPECT_DOUBLE_EQ(A(kRotating + "se1.VE_OUT"), c.factor) << c.u;
        if (c.factor == 0.0) {
            EXPECT_EQ(A(kRotating + "se1.VE_OUT"), 0.0) << c.u;
        }
        EXPECT_EQ(A(kRotating + "VE.y"), c.u * A(kRotating + "se1.VE_OUT"));
    }
    EXPECT_EQ(A(kRotating + "se1.VE_OUT"), 0.0);
    // Without a first point, or without a second one, there is no saturation.
    R("sISO.y_start") = 5.0;
    saturationData(3.0, 4.0, 0.0, 0.368);
    ASSERT_TRUE(first());
    EXPECT_EQ(A(kRotating + "se1.VE_OUT"), 0.0);
    saturationData(3.0, 4.0, 0.09, 0.0);
    ASSERT_TRUE(first());
    EXPECT_EQ(A(kRotating + "se1.VE_OUT"), 0.0);
}

// Where the saturation's data admit no curve the block fails, with the texts
// of the operation, stamped 675; nothing after it runs.
TEST_F(Gen2Controllers, SaturationFailures) {
    const std::string se1 = kRotating + "se1.";
    struct Case {
        const char* what;
        double E1, E2, SE1, SE2;
        int code;
        std::string text;  // a text the message names
    };
    const Case cases[] = {
        {"a = 1", 2.0, 4.0, 0.2, 0.1, 42, se1 + "E2 - " + se1 + "E1"},
        {"E2 = 0", 3.0, 0.0, 0.09, 0.368, 42, se1 + "E2 * " + se1 + "SE2"},
        {"opposite signs", 3.0, 4.0, -0.09, 0.368, 43,
         se1 + "E1 * (" + se1 + "SE1 / (" + se1 + "E2 * " + se1 + "SE2))"},
    };
    R("sISO.y_start") = 5.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        saturationData(c.E1, c.E2, c.SE1, c.SE2);
        A(kRotating + "se1.VE_OUT") = 7.0;
        A(kRotating + "VE.y") = 7.0;
        sim->time = 1.5;
        const MemoryState before = getMemoryState();
        auto failure = failureOf([] { first(); });
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->error_code(), c.code);
        EXPECT_EQ(failure->partition, -3);
        EXPECT_EQ(failure->block, static_cast<size_t>(variantBlock(675)));
        EXPECT_EQ(failure->time, 1.5);
        EXPECT_NE(failure->message().find(c.text), std::string::npos) << failure->message();
        EXPECT_EQ(A(kRotating + "se1.VE_OUT"), 7.0);
        EXPECT_EQ(A(kRotating + "VE.y"), 7.0);
        EXPECT_TRUE(samePools(before));
    }
}

// The regulator lag: its state equation replaces a time constant below 2^-53
// (signed) by 1000.0, its output passes K * sum3.y while |T| <= 2^-53.
TEST_F(Gen2Controllers, RegulatorLagAtItsTimeConstantThresholds) {
    const std::string lag = kExciter + "simpleLagLim.";
    E("VR0") = 2.0;
    P(lag + "K") = 50.0;
    P(lag + "outMax") = 1e6;
    P(lag + "outMin") = -1e6;
    struct Case {
        double T, coefficient;
        bool throughGain;
    };
    for (const Case& c : {Case{kEps, kEps, true}, Case{-1.0, 1000.0, false},
                          Case{0.0, 1000.0, true}, Case{0.5, 0.5, false}}) {
        SCOPED_TRACE(c.T);
        P(lag + "T") = c.T;
        ASSERT_TRUE(first());
        const double u = A(kExciter + "sum3.y");
        EXPECT_EQ(P(lag + "y_start"), 2.0);
        EXPECT_EQ(Der("gen2_1_25dc.exciter.simpleLagLim.state"), (50.0 * u - 2.0) / c.coefficient);
        EXPECT_EQ(A(lag + "y"), c.throughGain ? 50.0 * u : 2.0);
    }
    // Limits crossed: the minimum wins; a NaN start value gives the maximum.
    P(lag + "T") = 0.5;
    P(lag + "outMax") = -1.0;
    P(lag + "outMin") = 1.0;
    ASSERT_TRUE(first());
    EXPECT_EQ(A(lag + "y"), 1.0);
    P(lag + "outMax") = 1.0;
    P(lag + "outMin") = -1.0;
    E("VR0") = kNaN;
    ASSERT_TRUE(first());
    EXPECT_EQ(A(lag + "y"), 1.0);
}

// The transducer's state equation: a time constant below 2^-53 (zero or
// negative) is replaced by 1000.0.
TEST_F(Gen2Controllers, TransducerStateEquation) {
    const std::string td = kExciter + "TransducerDelay.";
    E("ECOMP0") = 1.02;
    P(td + "K") = 1.0;
    P(td + "y_start") = 0.98;
    for (double T : {0.0, -0.5, 0.02}) {
        P(td + "T") = T;
        ASSERT_TRUE(first());
        EXPECT_EQ(Der(td + "state"), (1.0 * 1.02 - 0.98) / (T < kEps ? 1000.0 : T)) << T;
    }
}

// The rate feedback's state sits where its output is its start value; with a
// zero time constant the derivative keeps its value (a warning, no failure).
TEST_F(Gen2Controllers, RateFeedbackState) {
    const std::string lag = kExciter + "derivativeLag.";
    R("sISO.y_start") = 1.75;
    P(lag + "y_start") = 0.02;
    P(lag + "T") = 2.0;
    ASSERT_TRUE(first());
    EXPECT_EQ(S(lag + "x"), 1.75 + (-10.0 * 0.02) * 2.0);
    EXPECT_EQ(Der(lag + "x"), (1.75 - S(lag + "x")) / 2.0);

    Der(lag + "x") = 0.125;
    P(lag + "T") = 0.0;
    ASSERT_TRUE(first());
    EXPECT_EQ(S(lag + "x"), 1.75);
    EXPECT_EQ(Der(lag + "x"), 0.125);
    EXPECT_EQ(
        logged("No unique solution when solving for der(gen2_1_25dc.exciter.derivativeLag.x)"), 1u);
}

// Outside event mode the exciter's start values and parameters stay.
TEST_F(Gen2Controllers, StartValuesOnlyInEventMode) {
    E("VR0") = 1.25;
    E("KE0") = 0.5;
    E("Efd0") = 2.5;
    sim->discreteMode = 0;
    const double yStart = P(kExciter + "simpleLagLim.y_start");
    const double xStart = P(kExciter + "derivativeLag.x_start");
    const double gain = R("gain.k");
    ASSERT_TRUE(first());
    EXPECT_EQ(P(kExciter + "simpleLagLim.y_start"), yStart);
    EXPECT_EQ(P(kExciter + "derivativeLag.x_start"), xStart);
    EXPECT_EQ(R("gain.k"), gain);
    sim->discreteMode = 1;
    ASSERT_TRUE(first());
    EXPECT_EQ(P(kExciter + "simpleLagLim.y_start"), 1.25);
    EXPECT_EQ(P(kExciter + "derivativeLag.x_start"), 2.5);
    EXPECT_EQ(R("K_E"), 0.5);
    EXPECT_EQ(R("gain.k"), 0.5);
}

// The stabiliser's output is the limiter blended at the current lambda; the
// exciter's summing point, the regulator input and its when-conditions take
// it in the same evaluation.
TEST_F(Gen2Controllers, TheBlendedStabiliserOutputDrivesTheExciter) {
    P(kStabiliser + "limiter.uMax") = 0.1;
    P(kStabiliser + "limiter.uMin") = -0.1;
    // Leadlag3's output: its start value (T1 != T2).
    P(kStabiliser + "Leadlag3.T1") = 1.0;
    P(kStabiliser + "Leadlag3.T2") = 2.0;
    P(kStabiliser + "Leadlag3.TF.y_start") = 0.3;
    struct Case {
        double lambda, output;
    };
    for (const Case& c : {Case{0.0, 0.3}, Case{-0.0, 0.3}, Case{1.0, 0.1},
                          Case{0.5, 0.5 * 0.1 + (1.0 - 0.5) * 0.3}}) {
        SCOPED_TRACE(c.lambda);
        lambda() = c.lambda;
        A(kStabiliser + "VOTHSG") = 9.0;
        ASSERT_TRUE(first());
        EXPECT_EQ(A(kStabiliser + "Leadlag3.y"), 0.3);
        EXPECT_EQ(A(kStabiliser + "VOTHSG"), c.output);
        const double sum2 =
            (E("sum2.k3") * A(kExciter + "DiffV1.y") + E("sum2.k2") * A(kExciter + "DiffV.y")) +
            E("sum2.k1") * c.output;
        EXPECT_EQ(A(kExciter + "sum2.y"), sum2);
        EXPECT_EQ(A(kExciter + "sum3.y"),
                  E("sum3.k2") * E("derivativeLag.y_start") + E("sum3.k1") * sum2);
    }
    lambda() = kNaN;
    ASSERT_TRUE(first());
    EXPECT_TRUE(std::isnan(A(kStabiliser + "VOTHSG")));

    // The regulator held above its maximum and driven down raises its upper
    // condition ($whenCondition13), not its lower one.
    lambda() = 1.0;
    E("VR0") = 5.0;
    P(kExciter + "simpleLagLim.outMax") = 4.0;
    P(kExciter + "simpleLagLim.K") = 1.0;
    ASSERT_TRUE(first());
    ASSERT_LT(A(kExciter + "sum3.y") - 5.0, 0.0);
    EXPECT_EQ(var(alg::whenCondition13), 1.0);
    EXPECT_EQ(var(alg::whenCondition12), 0.0);
}

// The lead-lags pass K * u only when their time constants agree to 2^-53.
TEST_F(Gen2Controllers, LeadLagOutputs) {
    const std::string l1 = kStabiliser + "Leadlag1.";
    A(kStabiliser + "gain.y") = 0.4;
    P(l1 + "K") = 3.0;
    P(l1 + "TF.y_start") = 0.7;
    struct Case {
        double T1, T2, output;
    };
    // 0.5 + 2^-53 is representable: a difference of exactly 2^-53 is not
    // below it.
    for (const Case& c : {Case{2.0, 2.0, 3.0 * 0.4}, Case{0.5, 0.5 + kEps, 0.7},
                          Case{0.25, 0.25 + kEps / 2, 3.0 * 0.4}, Case{kNaN, 2.0, 0.7}}) {
        P(l1 + "T1") = c.T1;
        P(l1 + "T2") = c.T2;
        ASSERT_TRUE(first());
        EXPECT_EQ(A(kStabiliser + "Leadlag2.u"), c.output) << c.T1 << " " << c.T2;
    }
}

// A filter's scaled state starts where its output is its start value, and its
// derivative follows from that state.
TEST_F(Gen2Controllers, FilterStatesAndDerivatives) {
    const std::string f = kStabiliser + "derivativeLag3.";
    P(f + "TF.a[1]") = 2.0;
    P(f + "TF.a[2]") = 4.0;
    P(f + "TF.b[1]") = 3.0;
    P(f + "TF.b[2]") = 1.0;
    P(f + "TF.y_start") = 0.5;
    A(f + "u") = 0.25;
    ASSERT_TRUE(first());
    // (a2 b1 / a1 - b2) x = a2 (b1 u / a1 - y0): (6 - 1) x = 4 (0.375 - 0.5).
    const double x = (4.0 * (3.0 * 0.25 / 2.0 - 0.5)) / (4.0 * 3.0 / 2.0 - 1.0);
    EXPECT_EQ(S(f + "TF.x_scaled[1]"), x);
    EXPECT_EQ(Der(f + "TF.x_scaled[1]"), (4.0 * 0.25 - 4.0 * x) / 2.0);
    // The simple lag after it: (K u - y_start) / T, T below 2^-53 replaced.
    const std::string lag = kStabiliser + "SimpleLag2.";
    P(lag + "T") = -2.0;
    ASSERT_TRUE(first());
    EXPECT_EQ(Der(lag + "state"), (P(lag + "K") * A(f + "y") - P(lag + "y_start")) / 1000.0);
}

// A zero a[1] fails the state's first division, with its texts; the state and
// its derivative keep their values. A zero coefficient (b1 = b2 = 0) with a
// start value that is not zero fails as indeterminate.
TEST_F(Gen2Controllers, FilterStateFailures) {
    const std::string f = kStabiliser + "derivativeLag3.";
    P(f + "TF.y_start") = 0.5;
    A(f + "u") = 0.25;
    S(f + "TF.x_scaled[1]") = 6.0;
    Der(f + "TF.x_scaled[1]") = 6.0;
    P(f + "TF.a[1]") = 0.0;
    sim->time = 0.75;
    auto failure = failureOf([] { first(); });
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->error_code(), 42);
    EXPECT_EQ(failure->block, static_cast<size_t>(variantBlock(690)));
    EXPECT_EQ(failure->time, 0.75);
    const std::string message = failure->message();
    EXPECT_NE(message.find("(" + f + "TF.b[1] * " + f + "u) / (" + f + "TF.a[1])"),
              std::string::npos)
        << message;
    EXPECT_EQ(S(f + "TF.x_scaled[1]"), 6.0);
    EXPECT_EQ(Der(f + "TF.x_scaled[1]"), 6.0);

    P(f + "TF.a[1]") = 2.0;
    P(f + "TF.b[1]") = 0.0;
    P(f + "TF.b[2]") = 0.0;
    failure = failureOf([] { first(); });
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->error_code(), 41);
    EXPECT_EQ(failure->block, static_cast<size_t>(variantBlock(690)));
    EXPECT_EQ(S(f + "TF.x_scaled[1]"), 6.0);
    // With a zero start value the right-hand side vanishes: the state stays.
    P(f + "TF.y_start") = 0.0;
    ASSERT_TRUE(first());
    EXPECT_EQ(S(f + "TF.x_scaled[1]"), 6.0);
}

// A degenerate solve of the regulator's state equation carries the block's
// number in the variant (674; gridsim-base 656): a coefficient of zero arises
// from a relation stored while T was not small, used after T became zero.
TEST_F(Gen2Controllers, ARegulatorFailureCarriesTheVariantsBlock) {
    const std::string lag = kExciter + "simpleLagLim.";
    P(lag + "T") = 0.5;
    ASSERT_TRUE(first());
    flagsClear();
    P(lag + "T") = 0.0;
    P(lag + "K") = 0.0;
    P(lag + "y_start") = 1.0;  // kept outside event mode
    auto failure = failureOf([] { first(); });
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->error_code(), 41);
    EXPECT_EQ(failure->block, static_cast<size_t>(kHasThreePhaseBus ? 674 : 656));
    EXPECT_NE(failure->message().find("der(gen2_1_25dc.exciter.simpleLagLim.state)"),
              std::string::npos);
}

TEST_F(Gen2Controllers, TheChunkKeepsThePoolsAndAllocatesNothing) {
    R("sISO.y_start") = 4.0;
    saturationData(3.0, 4.0, 0.09, 0.368);
    const MemoryState before = getMemoryState();
    ASSERT_TRUE(first());
    EXPECT_TRUE(samePools(before));
#if GRIDSIM_COUNTS_ALLOCATIONS
    EXPECT_EQ(allocationsOf([] { EXPECT_TRUE(first()); }), 0);
    flagsClear();
    EXPECT_EQ(allocationsOf([] { EXPECT_TRUE(first()); }), 0);
#endif
    EXPECT_TRUE(samePools(before));
}

}  // namespace
