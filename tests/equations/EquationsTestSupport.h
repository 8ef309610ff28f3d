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
    bool pending(const std::string& part) const;

    SimulationData* sim = nullptr;
    LoggerSink sink{};
    std::vector<LoggedMessage> messages;
};

// Runs `body`, expecting a RecoverableSimulationException; returns its
// message and error code (and deletes it). Fails the test otherwise.
template <typename Body>
std::pair<std::string, int> catchRecoverable(Body body) {
    try {
        body();
    } catch (RecoverableSimulationException* e) {
        std::pair<std::string, int> result(e->message(), e->error_code());
        delete e;
        return result;
    }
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
