// The variable frame and directory over a model's record, the hand-over of
// front-end changes at the exchanges, and the commands that no front end of
// the program can reach (read-only mode, a run that has ended).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/server/CommandInterpreter.h"
#include "runtime/server/CommunicationServer.h"
#include "runtime/server/VariableFrame.h"
#include "runtime/simulation/RealTime.h"

namespace {

// Positions in the driven oscillator's tables.
constexpr int K = 0, D = 1, W = 2;
constexpr int OMEGA = 0;

class DrivenOscillator : public testing::Test {
protected:
    void SetUp() override {
        sim = createModelInstance(ALLOC_ALL, nullptr);
        ASSERT_NE(sim, nullptr);
        bound_parameters(1);
        settings.stop = 2.0;
        settings.stepSize = 0.5;
    }
    void TearDown() override {
        sim->parametersUseEquation[W] = 1;  // a static table of the model
        destroyModelInstance(sim, ALLOC_ALL);
    }

    // A server whose run is set up and started, as the entry loop leaves it
    // before it listens.
    void setUpServer(CommunicationServer& server) {
        server.set_state(SIMULATION_RUNNING);
        EXPECT_FALSE(server.wait_for_start(sim, &settings));
        server.build_variable_directory();
    }

    std::string run(CommandInterpreter& interpreter, const char* command, bool* ok = nullptr) {
        std::ostringstream reply;
        const bool result = interpreter.execute(1, command, reply);
        if (ok != nullptr) *ok = result;
        return reply.str();
    }

    SimulationData* sim = nullptr;
    SimulationSettings settings;
};

TEST_F(DrivenOscillator, FrameLayoutAndDirectory) {
    VariableFrame frame;
    EXPECT_FALSE(frame.laid_out());
    frame.update(sim);
    // time, 2 states, 2 derivatives, 4 algebraics, 4 parameters, 1 input,
    // 1 output
    ASSERT_EQ(frame.total(), 15u);
    EXPECT_EQ(frame.frame_index(VARIABLE_STATE, 1), 2u);
    EXPECT_EQ(frame.frame_index(VARIABLE_ALGEBRAIC, 0), 5u);
    EXPECT_EQ(frame.frame_index(VARIABLE_PARAMETER, 0), 9u);
    EXPECT_EQ(frame.frame_index(VARIABLE_INPUT, 0), 13u);
    EXPECT_EQ(frame.frame_index(VARIABLE_OUTPUT, 0), 14u);

    VariableDirectory directory;
    directory.enter(sim, frame);
    EXPECT_EQ(directory.all.size(), 14u);
    struct Expected {
        const char* name;
        size_t index;
        bool negate;
    };
    const Expected all[] = {{"x", 1, false},     {"v", 2, false},         {"der(v)", 4, false},
                            {"omega", 5, false}, {"pos", 1, false},       {"minus_v", 2, true},
                            {"k", 9, false},     {"stiffness", 9, false}, {"u", 13, false},
                            {"y", 14, false}};
    for (const Expected& e : all) {
        const auto found = directory.all.find(e.name);
        ASSERT_NE(found, directory.all.end()) << e.name;
        EXPECT_EQ(found->second.index, e.index) << e.name;
        EXPECT_EQ(found->second.negate, e.negate) << e.name;
    }
    EXPECT_EQ(directory.parameters.size(), 4u);
    EXPECT_EQ(directory.parameters.at("stiffness").index, 9u);
    EXPECT_EQ(directory.inputs.size(), 1u);
    EXPECT_EQ(directory.inputs.count("x"), 0u);

    // A negated alias reads and writes its target with the sign flipped.
    sim->states[1] = 0.75;
    frame.update(sim);
    EXPECT_EQ(frame.value(directory.all.at("minus_v")), -0.75);
    frame.set_value(directory.all.at("minus_v"), 2.0);
    EXPECT_EQ(frame.value(directory.all.at("v")), -2.0);

    VariableFrame copy;
    copy.copy_from(frame);
    EXPECT_EQ(copy.total(), frame.total());
    EXPECT_EQ(copy.value(directory.all.at("v")), -2.0);
}

TEST_F(DrivenOscillator, DataLine) {
    VariableFrame frame;
    sim->time = 0.5;
    frame.update(sim);
    testing::internal::CaptureStdout();
    printDataLine(frame);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DATA: 0.5 1 0 0 0 0 0 0 0 1 0 1 1 0 0\n");
}

TEST_F(DrivenOscillator, HandOverCarriesOnlyWhatTheFrontEndWrote) {
    CommunicationServer server("127.0.0.1", 0, false);
    setUpServer(server);
    EXPECT_FALSE(server.exchange_data(sim));

    // The model computes a bound parameter after the frame was refreshed (a
    // reevaluation at a communication event does this).
    EXPECT_EQ(server.set_parameter_value({"k"}, {4.0}), 1u);
    EXPECT_TRUE(server.exchange_data(sim));
    EXPECT_EQ(sim->parameters[K], 4.0);
    bound_parameters(0);
    EXPECT_EQ(sim->parameters[W], 2.0);

    // A later change of another parameter neither reverts that value nor
    // takes the parameter from its binding.
    EXPECT_EQ(server.set_parameter_value({"d"}, {0.5}), 1u);
    EXPECT_TRUE(server.exchange_data(sim));
    EXPECT_EQ(sim->parameters[D], 0.5);
    EXPECT_EQ(sim->parameters[W], 2.0);
    EXPECT_EQ(sim->parametersUseEquation[W], 1);

    // A bound parameter the front end sets keeps its value from then on.
    EXPECT_EQ(server.set_parameter_value({"w"}, {5.0}), 1u);
    EXPECT_TRUE(server.exchange_data(sim));
    EXPECT_EQ(sim->parametersUseEquation[W], 0);
    bound_parameters(0);
    EXPECT_EQ(sim->parameters[W], 5.0);

    // An alias writes its target; NaN is carried as written.
    EXPECT_EQ(server.set_parameter_value({"stiffness", "d"}, {9.0, NAN}), 2u);
    EXPECT_TRUE(server.exchange_data(sim));
    EXPECT_EQ(sim->parameters[K], 9.0);
    EXPECT_TRUE(std::isnan(sim->parameters[D]));
    EXPECT_FALSE(server.exchange_data(sim));

    // An unknown name changes nothing; inputs are carried without marking a
    // parameter change.
    EXPECT_EQ(server.set_parameter_value({"k", "nope"}, {1.0, 2.0}), 1u);
    EXPECT_EQ(server.set_input_value({"u"}, {0.25}), 1u);
    EXPECT_TRUE(server.exchange_data(sim));
    EXPECT_EQ(sim->parameters[K], 9.0);
    EXPECT_EQ(sim->inputVars[0], 0.25);
    const double inputs[] = {-3.0};
    server.set_inputs(inputs);
    EXPECT_FALSE(server.exchange_data(sim));
    EXPECT_EQ(sim->inputVars[0], -3.0);
    // The model's own input values are not overwritten by stale ones.
    sim->inputVars[0] = 8.0;
    EXPECT_FALSE(server.exchange_data(sim));
    EXPECT_EQ(sim->inputVars[0], 8.0);
    server.end_run();
}

TEST_F(DrivenOscillator, CommandsAfterTheRunEnded) {
    CommunicationServer server("127.0.0.1", 0, false);
    setUpServer(server);
    sim->nFunctionEvaluations = 12;
    sim->nEvents = 3;
    server.exchange_data(sim);
    CommandInterpreter interpreter(&server, false);
    bool ok = false;
    EXPECT_EQ(run(interpreter, "getModelName()", &ok), "{\"driven_oscillator\"}");
    EXPECT_TRUE(ok);
    EXPECT_EQ(run(interpreter, "getStopTime()"), "{2}");
    server.end_run();
    for (const char* command :
         {"getModelName()", "getVariableNames()", "getStartTime()", "getStopTime()",
          "isSynchronizedWithRealTime()", "getParameterNames()", "getVariableDescriptions()"}) {
        EXPECT_EQ(run(interpreter, command, &ok), "{\"Simulation has ended\"}") << command;
        EXPECT_FALSE(ok) << command;
    }
    // What the last exchange left stays available.
    EXPECT_EQ(run(interpreter, "getSolverStats()", &ok), "{12, 3}");
    EXPECT_TRUE(ok);
    EXPECT_EQ(run(interpreter, "getVariableValues({\"x\", \"minus_v\"})"), "{1, -0}");
}

TEST_F(DrivenOscillator, ReadOnlyRefusesWhatChangesTheRun) {
    CommunicationServer server("127.0.0.1", 0, true);
    setUpServer(server);
    CommandInterpreter interpreter(&server, true);
    const struct {
        const char* command;
        const char* refusal;
    } refused[] = {
        {"startSimulation()", "{startSimulation is not allowed in read-only mode}"},
        {"stopSimulation()", "{stopSimulation is not allowed in read-only mode}"},
        {"suspendSimulation()", "{suspendSimulation is not allowed in read-only mode}"},
        {"continueSimulation()", "{continueSimulation is not allowed in read-only mode}"},
        {"restartSimulation()", "{restartSimulation is not allowed in read-only mode}"},
        {"initializeSimulation()", "{initializeSimulation is not allowed in read-only mode}"},
        // The refusal comes before the arguments are looked at.
        {"setParameterValues(garbage", "{setParameterValues is not allowed in read-only mode}"},
        {"setInputValues({\"u\", 1})", "{setInputValues is not allowed in read-only mode}"},
    };
    bool ok = true;
    for (const auto& r : refused) {
        EXPECT_EQ(run(interpreter, r.command, &ok), r.refusal);
        EXPECT_FALSE(ok) << r.command;
    }
    EXPECT_EQ(userInterrupt.load(), 0);
    EXPECT_FALSE(server.is_restart_requested());
    EXPECT_EQ(run(interpreter, "getVariableValues({\"k\"})", &ok), "{1}");
    EXPECT_TRUE(ok);
    EXPECT_EQ(run(interpreter, "setSubscription({\"x\"})", &ok), "{1}");
    EXPECT_TRUE(ok);
    server.end_run();
}

}  // namespace
