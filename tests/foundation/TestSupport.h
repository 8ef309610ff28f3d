// Helpers shared by the foundation tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kernel/c_runtime/Logging.h"

struct CapturedOutput {
    std::string out;
    std::string err;
};

// Runs f with standard output and standard error captured.
template <typename F>
CapturedOutput captureOutput(F f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    CapturedOutput c;
    c.err = testing::internal::GetCapturedStderr();
    c.out = testing::internal::GetCapturedStdout();
    return c;
}

struct SinkRecord {
    int level;
    int subsystem;
    int timeKind;
    double time;
    std::string text;
    bool viaFormat;  // arrived through the format callback
};

// A sink that records what it receives.
struct RecordingSink {
    std::vector<SinkRecord> records;
    LoggerSink sink{&RecordingSink::onText, &RecordingSink::onFormat, this};

    static void onText(void* user, int level, int subsystem, int timeKind, double time,
                       const char* text) {
        static_cast<RecordingSink*>(user)->records.push_back(
            {level, subsystem, timeKind, time, text, false});
    }
    static void onFormat(void* user, int level, int subsystem, int timeKind, double time,
                         const char* text) {
        static_cast<RecordingSink*>(user)->records.push_back(
            {level, subsystem, timeKind, time, text, true});
    }
};

// Fixture that puts the process-wide log state into its start-up form:
// human output, minimal verbosity everywhere and normal for general.
class LogStateTest : public testing::Test {
protected:
    void SetUp() override {
        setLogOutputMode(LOG_OUTPUT_HUMAN);
        setVerbosity(LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
        setVerbosity(LOG_NORMAL, LOG_GENERAL);
    }
    void TearDown() override { setLogOutputMode(LOG_OUTPUT_HUMAN); }
};
