/*
 * Checks how a run's settings come about: first the defaults taken from a model instance, then the
 * text options for integration method, logging subsystems and verbosity. Each parser returns a
 * status and writes its value through a pointer, so the tests load that target with a value no
 * valid result has and can tell an untouched target from a written one. The two logging parsers
 * also report bad input on standard error, which is captured around the call. What a failed parse
 * leaves behind differs between the parsers and is part of what is checked.
 */
#include <gtest/gtest.h>

#include <string>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/files/SimulationSettings.h"

namespace {

TEST(EntrySettings, DefaultsFollowTheNumericSettingsOfTheInstance) {
    // These four values differ from each other and from those of a fresh instance (see the next
    // test), so a swapped field or a fixed default would fail the exact comparisons below.
    NumericSettings numeric;
    numeric.tolerance = 1e-4;
    numeric.eventHysteresisEpsilon = 1e-7;
    numeric.nonlinearTolerance = 1e-5;
    numeric.comparisonEpsilon = 1e-12;
    int clockMethods[3] = {};
    SimulationData sim{};
    sim.numericSettings = &numeric;
    sim.nClockSolvers = 3;
    sim.clockSolverMethods = clockMethods;

    // Filled with stale values first, so that a field the initialisation leaves alone shows up.
    // The five clock methods must become three zeros: the list is replaced and sized by the
    // instance, not just overwritten.
    SimulationSettings settings;
    settings.method = INTEGRATION_METHOD_RK4;
    settings.stop = -5.0;
    settings.inputVariableDataFile = "old.mat";
    settings.clockSolverMethods = {2, 2, 2, 2, 2};
    initializeSimulationSettings(&sim, &settings);

    EXPECT_EQ(settings.method, INTEGRATION_METHOD_DASSL);
    EXPECT_EQ(settings.initializationMethod, 1);
    EXPECT_EQ(settings.start, 0.0);
    EXPECT_EQ(settings.stop, 1.0);
    EXPECT_EQ(settings.stepSize, 0.0);
    EXPECT_EQ(settings.outputSteps, 0.0);
    EXPECT_EQ(settings.tolerance, 1e-4);
    EXPECT_EQ(settings.eventHysteresisEpsilon, 1e-7);
    EXPECT_EQ(settings.nonLinearSolverTolerance, 1e-5);
    EXPECT_EQ(settings.comparisonEpsilon, 1e-12);
    EXPECT_EQ(settings.rcondRankThreshold, -1.0);
    EXPECT_EQ(settings.rcondWarningThreshold, -1.0);
    EXPECT_EQ(settings.rcondErrorThreshold, -1.0);
    EXPECT_EQ(settings.syncWithRealTimeScale, 1.0);
    EXPECT_EQ(settings.maxInternalSteps, 0);
    EXPECT_EQ(settings.eventDetectionEnabled, 1);
    EXPECT_EQ(settings.stopAtMaxNoOutputPoints, -1);
    EXPECT_EQ(settings.storeInDoublePrecision, 1);
    EXPECT_TRUE(settings.inputVariableDataFile.empty());
    EXPECT_EQ(settings.clockSolverMethods, (std::vector<int32_t>{0, 0, 0}));
    // True means that stop is not below start: 1.0 against 0.0 and equal times hold, -1.0 against
    // 0.0 does not.
    EXPECT_TRUE(isStopTimeReached(settings));
    settings.stop = -1.0;
    EXPECT_FALSE(isStopTimeReached(settings));
    settings.stop = settings.start;
    EXPECT_TRUE(isStopTimeReached(settings));
}

TEST(EntrySettings, DefaultNumericValuesOfAFreshInstance) {
    NumericSettings numeric;
    SimulationData sim{};
    sim.numericSettings = &numeric;
    SimulationSettings settings;
    initializeSimulationSettings(&sim, &settings);
    EXPECT_EQ(settings.tolerance, 1e-6);
    EXPECT_EQ(settings.eventHysteresisEpsilon, 1e-10);
    EXPECT_EQ(settings.nonLinearSolverTolerance, 1e-8);
    // 2^-52, the spacing of doubles just above 1.
    EXPECT_EQ(settings.comparisonEpsilon, 0x1p-52);
    EXPECT_TRUE(settings.clockSolverMethods.empty());
}

TEST(EntrySettings, IntegrationMethodNamesAndKinds) {
    struct Case {
        const char* text;
        bool accepted;
        int32_t id;
    };
    // Letter case does not matter ("RK4", "CVodes"), but the whole text must match: a trailing
    // blank or the partial name "euler" is refused. The id of a refused row is not used.
    const Case cases[] = {
        {"dassl", true, 0},   {"explicit-euler", true, 1}, {"heuns-method", true, 2},
        {"RK4", true, 3},     {"CVodes", true, 4},         {"LSODAR", true, 5},
        {"kinsol", true, 6},  {"rk-4", false, 0},          {"", false, 0},
        {"dassl ", false, 0}, {"euler", false, 0},
    };
    for (const Case& c : cases) {
        SimulationSettings settings;
        // 42 is no method id, and a refused name must leave it in place.
        settings.method = 42;
        EXPECT_EQ(parseIntegrationMethod(c.text, &settings), c.accepted) << c.text;
        EXPECT_EQ(settings.method, c.accepted ? c.id : 42) << c.text;
    }

    // Indexed by method id, so the order matters, and a new method needs its name here before the
    // loop reaches it.
    const char* const names[] = {"dassl",  "explicit-euler", "heuns-method", "rk4",
                                 "cvodes", "lsodar",         "kinsol"};
    for (int32_t id = 0; id < INTEGRATION_METHOD_COUNT; ++id) {
        EXPECT_STREQ(integrationMethodName(id), names[id]);
        // Every name reads back as its own id.
        SimulationSettings settings;
        ASSERT_TRUE(parseIntegrationMethod(integrationMethodName(id), &settings));
        EXPECT_EQ(settings.method, id);
        // Id 6 (kinsol) belongs to neither kind, so neither predicate is the negation of the
        // other.
        EXPECT_EQ(isFixedStepMethod(id), id >= 1 && id <= 3) << id;
        EXPECT_EQ(isVariableStepMethod(id), id == 0 || id == 4 || id == 5) << id;
    }
}

struct SubsystemCase {
    const char* text;
    int result;
    // Expected after a failure too, since the names before the bad one still count.
    int mask;
    const char* message;  // expected on standard error, or null
};

TEST(EntrySettings, ParseLoggingSubsystems) {
    // 0xC01 is set in every result. Names add bits from left to right: event 0x2 and
    // LOG_NONLIN_SYS 0x8 give 0xC0B. Parsing stops at the first bad name, so "init,Event,lin"
    // keeps init's 0x10 (0xC11) and never reaches lin. Case matters here, and an empty name
    // between, before or after commas is an error.
    const SubsystemCase cases[] = {
        {"event,LOG_NONLIN_SYS", 0, 0xC0B, nullptr},
        {"general", 0, 0xC01, nullptr},
        {"LOG_NONE", 0, 0xC01, nullptr},
        {"lin,init,input,com,dss,model,fmu", 0, 0xC01 | 0x3F4, nullptr},
        {"LOG_EVENTS,LOG_LIN_SYS,LOG_INIT,LOG_INPUT,LOG_COM,LOG_DSS,LOG_MODELICA_MSG,"
         "LOG_FMU_WRAPPER,LOG_GENERAL",
         0, 0xC01 | 0x3F6, nullptr},
        {"all", 0, -1, nullptr},
        {"event,LOG_ALL,init", 0, -1, nullptr},
        {"event,,init", 10, 0xC03, "Invalid logging subsystem name: \n"},
        {",event", 10, 0xC01, "Invalid logging subsystem name: \n"},
        {"event,", 10, 0xC03, "Invalid logging subsystem name: \n"},
        {"", 10, 0xC01, "Invalid logging subsystem name: \n"},
        {"init,Event,lin", 10, 0xC11, "Invalid logging subsystem name: Event\n"},
        {"nonlinear", 10, 0xC01, "Invalid logging subsystem name: nonlinear\n"},
    };
    for (const SubsystemCase& c : cases) {
        // The old value must be replaced, not added to, even when the first name is bad.
        int mask = 12345;
        testing::internal::CaptureStderr();
        const int result = parseLoggingSubsystems(c.text, &mask);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result) << c.text;
        EXPECT_EQ(mask, c.mask) << c.text;
        if (c.message == nullptr) {
            EXPECT_EQ(err, "") << c.text;
        } else {
            EXPECT_NE(err.find("error"), std::string::npos) << err;
            EXPECT_NE(err.find("INPUT"), std::string::npos) << err;
            // Searched for because the logger puts other text around it. The newline that ends the
            // message shows that nothing follows the name.
            EXPECT_NE(err.find(c.message), std::string::npos) << c.text << ": " << err;
        }
    }
}

TEST(EntrySettings, ParseVerbosity) {
    struct Case {
        const char* text;
        int result;
        int level;  // stored level (0: unchanged)
        const char* message;
    };
    // Text that reads as a number, the empty text included, gets the range message, even with 20
    // digits. Anything else must equal a level name exactly, so "4x" and "Debug" get the other
    // message.
    const Case cases[] = {
        {"2", 0, 2, nullptr},
        {"5", 0, 5, nullptr},
        {"05", 0, 5, nullptr},
        {"minimal", 0, 2, nullptr},
        {"normal", 0, 3, nullptr},
        {"verbose", 0, 4, nullptr},
        {"debug", 0, 5, nullptr},
        {"1", 10, 0, "Simulation verbosity is out of range [2, 5]: 1\n"},
        {"6", 10, 0, "Simulation verbosity is out of range [2, 5]: 6\n"},
        {"-3", 10, 0, "Simulation verbosity is out of range [2, 5]: -3\n"},
        {"", 10, 0, "Simulation verbosity is out of range [2, 5]: \n"},
        {"99999999999999999999", 10, 0,
         "Simulation verbosity is out of range [2, 5]: 99999999999999999999\n"},
        {"Debug", 10, 0, "Invalid simulation verbosity: Debug\n"},
        {"4x", 10, 0, "Invalid simulation verbosity: 4x\n"},
        {" normal", 10, 0, "Invalid simulation verbosity:  normal\n"},
    };
    for (const Case& c : cases) {
        int level = 0;
        testing::internal::CaptureStderr();
        const int result = parseVerbosity(c.text, &level);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result) << c.text;
        EXPECT_EQ(level, c.level) << c.text;
        if (c.message == nullptr) {
            EXPECT_EQ(err, "") << c.text;
        } else {
            EXPECT_NE(err.find("INPUT"), std::string::npos) << err;
            EXPECT_NE(err.find(c.message), std::string::npos) << c.text << ": " << err;
        }
    }
}

}  // namespace
