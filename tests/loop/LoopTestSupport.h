// A model instance of the scripted test model that is current for the
// runtime, created for one test and destroyed after it. A fixture configures
// the model in configure() before the instance is created.
//
// The model evaluations of a test (right-hand side and zero crossings) are
// bounded, so that a run that goes nowhere (an integrator creeping towards
// the point where the model fails, a retry that never ends) fails the test
// by the work it did instead of waiting out the test's time-out: past the
// limit the test fails and every further evaluation ends the run.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/TimeEvents.h"
#include "tests/loop/ScriptedModel.h"

class ModelInstanceTest : public ::testing::Test {
protected:
    virtual void configure(ScriptedModel&) {}

    void SetUp() override {
        resetScriptedModel();
        configure(scriptedModel());
        limitEvaluations(scriptedModel());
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

    // Some twenty times the 10,000 of the hungriest test so far; a
    // configure() that needs more raises it.
    int evaluationLimit = 200000;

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
    void limitEvaluations(ScriptedModel& m) {
        const int limit = evaluationLimit;
        auto reported = std::make_shared<bool>(false);
        auto spend = [limit, reported] {
            const ScriptedModel& c = scriptedModel();
            if (c.odeCalls + c.zeroCrossingCalls <= limit) return;
            if (!*reported) {
                *reported = true;
                ADD_FAILURE() << "The test took more than " << limit << " model evaluations";
            }
            throw TerminateSimulationException("The test's model evaluations are spent.",
                                               EXIT_INTERNAL_ERROR);
        };
        m.ode = [spend, ode = m.ode](SimulationData* s) {
            spend();
            if (ode) ode(s);
        };
        m.zeroCrossings = [spend, roots = m.zeroCrossings](SimulationData* s, double* out) {
            spend();
            if (roots) roots(s, out);
        };
    }

    static void collect(void* user, int, int, int, double, const char* text) {
        static_cast<ModelInstanceTest*>(user)->log += std::string(text) + "\n";
    }
};
