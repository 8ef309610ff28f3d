// Shared fixtures of the kernel-math tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"

// Runs f and returns the TerminateSimulationException it throws; fails the
// test when it throws nothing.
inline TerminateSimulationException expectTermination(const std::function<void()>& f) {
    try {
        f();
    } catch (const TerminateSimulationException& e) {
        return e;
    }
    ADD_FAILURE() << "no TerminateSimulationException was thrown";
    return TerminateSimulationException("", -1);
}

// A bare simulation data record with its own pending message list, installed
// as the current record; the general subsystem's verbosity is set for the
// test and put back afterwards. Pools are restored when the test ends.
class SimulationRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedGeneralVerbosity_ = getVerbosity(LOG_GENERAL);
        savedRecord_ = currentSimulationData;
        list_ = createPendingMessageList();
        sim_.pendingMessages = &list_;
        sim_.time = 0.25;
        currentSimulationData = &sim_;
        setVerbosity(LOG_DEBUG, LOG_GENERAL);
        poolState_ = getMemoryState();
    }

    void TearDown() override {
        restoreMemoryState(poolState_);
        currentSimulationData = savedRecord_;
        freePendingMessageList(list_);
        setVerbosityDirectly(savedGeneralVerbosity_);
    }

    // Texts of the queued messages, in order.
    std::vector<std::string> pendingTexts() const {
        std::vector<std::string> texts;
        for (const PendingNode* n = list_->head.next; n != nullptr; n = n->next)
            texts.push_back(n->message->text);
        return texts;
    }

    const PendingMessage* lastPending() const {
        const PendingNode* n = list_->tail;
        return n == &list_->head ? nullptr : n->message;
    }

    static void setVerbosityDirectly(int level) {
        if (level >= LOG_MINIMAL) setVerbosity(level, LOG_GENERAL);
    }

    SimulationData sim_{};
    PendingMessageList* list_ = nullptr;

private:
    SimulationData* savedRecord_ = nullptr;
    int savedGeneralVerbosity_ = 0;
    MemoryState poolState_{};
};
