// A fixture that creates the instance of the model the test links, makes it
// current, collects the lines it logs, and gives the test a scratch
// directory; everything is released after the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"

class ModelInstanceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        sink = LoggerSink{collect, collect, this};
        sim = createModelInstance(ALLOC_ALL, &sink);
        ASSERT_NE(sim, nullptr);
        setCurrentSimulationData(sim);
        char pattern[] = "/tmp/gridsim-model-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        setVerbosity(LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
        setCurrentSimulationData(nullptr);
        destroyModelInstance(sim, ALLOC_ALL);
        std::system(("rm -rf '" + dir + "'").c_str());
    }

    std::string file(const std::string& name) const { return dir + "/" + name; }

    size_t count(const std::string& text) const {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
    bool logged(const std::string& text) const { return log.find(text) != std::string::npos; }

    SimulationData* sim = nullptr;
    LoggerSink sink{};
    std::string log;  // every logged text, one per line
    std::string dir;

private:
    static void collect(void* user, int, int, int, double, const char* text) {
        static_cast<ModelInstanceFixture*>(user)->log += std::string(text) + "\n";
    }
};
