// A model instance of the scripted test model that is current for the
// runtime, created for one test and destroyed after it. A fixture configures
// the model in configure() before the instance is created.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/equations/TimeEvents.h"
#include "tests/loop/ScriptedModel.h"

class ModelInstanceTest : public ::testing::Test {
protected:
    virtual void configure(ScriptedModel&) {}

    void SetUp() override {
        resetScriptedModel();
        configure(scriptedModel());
        sink = LoggerSink{collect, collect, this};
        sim = createModelInstance(ALLOC_ALL, &sink);
        ASSERT_NE(sim, nullptr);
        setCurrentSimulationData(sim);
        timeEventQueue().clear();
        delayLines().clear();
    }
    void TearDown() override {
        timeEventQueue().clear();
        setCurrentSimulationData(nullptr);
        destroyModelInstance(sim, ALLOC_ALL);
        sim = nullptr;
        setVerbosity(LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
    }

    // Whether a collected log line contains the text.
    bool logged(const std::string& text) const { return log.find(text) != std::string::npos; }
    size_t loggedCount(const std::string& text) const {
        size_t n = 0;
        for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
        return n;
    }

    SimulationData* sim = nullptr;
    LoggerSink sink{};
    std::string log;

private:
    static void collect(void* user, int, int, int, double, const char* text) {
        static_cast<ModelInstanceTest*>(user)->log += std::string(text) + "\n";
    }
};
