// Shared fixture of the equation-system tests: a model instance of the
// oscillator test model whose log sink records every message.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "Kernel/c_runtime/SimulationExceptions.h"

struct LoggedMessage {
    int level;
    int subsystem;
    int timeKind;
    std::string text;
};

class EquationsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Messages whose text contains `part`.
    size_t count(const std::string& part) const;
    bool logged(const std::string& part) const { return count(part) > 0; }
    // Texts of the pending message list.
    std::vector<std::string> pendingTexts() const;
    // The last of them; empty when there is none.
    std::string lastPendingText() const;
    bool pending(const std::string& part) const;

    SimulationData* sim = nullptr;
    LoggerSink sink{};
    std::vector<LoggedMessage> messages;
};

// Runs `body`; the message and error code of the RecoverableSimulationException
// it throws (deleted), or an empty message and 0 when it returns.
template <typename Body>
std::pair<std::string, int> failureOf(Body body) {
    try {
        body();
    } catch (RecoverableSimulationException* e) {
        std::pair<std::string, int> result(e->message(), e->error_code());
        delete e;
        return result;
    }
    return {"", 0};
}

// The same, expecting the exception: fails the test (and gives code -1)
// when the body returns.
template <typename Body>
std::pair<std::string, int> catchRecoverable(Body body) {
    bool returned = false;
    const std::pair<std::string, int> failure = failureOf([&] {
        body();
        returned = true;
    });
    if (!returned) return failure;
    ADD_FAILURE() << "no recoverable exception";
    return {"", -1};
}

// The same for a TerminateSimulationException: full message and code.
template <typename Body>
std::pair<std::string, int> catchTermination(Body body) {
    try {
        body();
    } catch (const TerminateSimulationException& e) {
        return {e.full_message(), e.code};
    } catch (RecoverableSimulationException* e) {
        ADD_FAILURE() << "recoverable instead of termination: " << e->message();
        delete e;
        return {"", -1};
    }
    ADD_FAILURE() << "no termination";
    return {"", -1};
}
