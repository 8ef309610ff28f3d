// A model instance with its bound parameters and a log sink that records
// every message, for the tests of the equations: the messages, the pending
// message list and the memory pools.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "tests/ieee14/support/ModelFixture.h"

class BoundModelFixture : public ModelFixture {
protected:
    void SetUp() override {
        ModelFixture::SetUp();
        ASSERT_EQ(bound_parameters(1), 0);
        sink.formatCallback = record;
        sink.textCallback = record;
        sink.user = &messages;
        sim->sink = &sink;
        setVerbosity(LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
    }
    void TearDown() override {
        if (sim != nullptr) sim->sink = nullptr;
        setVerbosity(LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
        ModelFixture::TearDown();
    }

    // The log messages whose text contains `part`.
    size_t logged(const std::string& part) const {
        size_t n = 0;
        for (const std::string& m : messages) n += m.find(part) != std::string::npos;
        return n;
    }
    // The texts of the pending message list.
    std::vector<std::string> pendingTexts() const {
        std::vector<std::string> texts;
        for (PendingNode* node = pendingMessageList(sim)->head.next; node != nullptr;
             node = node->next) {
            if (node->message != nullptr) texts.push_back(node->message->text);
        }
        return texts;
    }

    bool samePools(const MemoryState& before) const {
        const MemoryState now = getMemoryState();
        return std::memcmp(&before, &now, sizeof now) == 0;
    }

    LoggerSink sink{};
    std::vector<std::string> messages;

private:
    static void record(void* user, int, int, int, double, const char* text) {
        static_cast<std::vector<std::string>*>(user)->push_back(text);
    }
};
