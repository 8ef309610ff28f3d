// A model instance with its bound parameters and a log sink that records
// every message, for the tests of the equations: the run flags, the
// messages, the pending message list, the memory pools and the allocations of
// a chunk (a test that checks those links tests/support/AllocationCounter.cpp).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/simulation/initialization/ModelInitialization.h"
#include "tests/ieee14/support/ModelFixture.h"
#include "tests/support/AllocationCounter.h"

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

    // The model's initialisation as the simulation runs it (initializeModel);
    // a failure fails the test.
    void initialise() {
        try {
            initializeModel(sim, 0);
        } catch (RecoverableSimulationException* e) {
            const std::string text = e->message();
            delete e;
            FAIL() << text;
        } catch (const TerminateSimulationException& e) {
            FAIL() << e.full_message();
        }
    }

    // The run flags of an evaluation during the initialisation (initial()
    // and event mode), while an event is handled (event iteration and event
    // mode), and of an integration step (all clear).
    void initialising() { setFlags(1, 1, 0); }
    void eventHandling() { setFlags(0, 1, 1); }
    void flagsClear() { setFlags(0, 0, 0); }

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

    // A run of the chunk returns true and leaves the memory pools as they
    // were; with the run flags as they are and with them clear, it allocates
    // nothing (where allocations are counted).
    void expectCleanRuns(bool (*chunk)()) {
        const MemoryState before = getMemoryState();
        EXPECT_TRUE(chunk());
        EXPECT_TRUE(samePools(before));
#if GRIDSIM_COUNTS_ALLOCATIONS
        EXPECT_EQ(allocationsOf([&] { EXPECT_TRUE(chunk()); }), 0);
        flagsClear();
        EXPECT_EQ(allocationsOf([&] { EXPECT_TRUE(chunk()); }), 0);
#endif
        EXPECT_TRUE(samePools(before));
    }

    LoggerSink sink{};
    std::vector<std::string> messages;

private:
    void setFlags(int initial, int discreteMode, int inEventHandling) {
        sim->initial = initial;
        sim->discreteMode = discreteMode;
        sim->inEventHandling = inEventHandling;
    }
    static void record(void* user, int, int, int, double, const char* text) {
        static_cast<std::vector<std::string>*>(user)->push_back(text);
    }
};
