// The variable frame and directory over a model's record, the hand-over of
// front-end changes at the exchanges, and the commands that no front end of
// the program can reach (read-only mode, a run that has ended).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/server/CommandInterpreter.h"
#include "runtime/server/CommunicationServer.h"
#include "runtime/server/ServerEntry.h"
#include "runtime/server/VariableFrame.h"
#include "runtime/simulation/CommandLine.h"
#include "runtime/simulation/RealTime.h"
#include "runtime/simulation/ServerHooks.h"
#include "tests/server/LoopbackClient.h"

namespace {

using loopback_client::closedByPeer;
using namespace std::chrono_literals;

// Runs `body` on a thread of its own and waits for it at most `limit`; when
// it has not returned by then, `release` ends its wait. Whether it returned
// in time.
template <typename Body, typename Release>
bool returnsWithin(std::chrono::seconds limit, Body body, Release release) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread thread([&] {
        body();
        done.set_value();
    });
    const bool inTime = finished.wait_for(limit) == std::future_status::ready;
    if (!inTime) release();
    thread.join();
    return inTime;
}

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
        // A stop request of the test, also one that a failed check left.
        userInterrupt.store(0);
    }

    // The solver side's wait for the start, which ends at once when the run
    // was started: false (and the wait ended) when it does not within 10 s.
    bool startsWithoutWaiting(CommunicationServer& server, bool* again) {
        return returnsWithin(
            10s, [&] { *again = server.wait_for_start(sim, &settings); },
            [&] { server.go_event().set(); });
    }

    // A server whose run is set up and started, as the entry loop leaves it
    // before it listens.
    void setUpServer(CommunicationServer& server) {
        server.set_state(SIMULATION_RUNNING);
        bool again = true;
        ASSERT_TRUE(startsWithoutWaiting(server, &again)) << "a started run waits for its start";
        EXPECT_FALSE(again);
        server.build_variable_directory();
    }

    // The same with the limits, listening.
    void listenWith(CommunicationServer& server, const ServerLimits& limits) {
        ASSERT_NO_FATAL_FAILURE(setUpServer(server));
        server.set_limits(limits);
        ASSERT_EQ(server.listen(false), 0);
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

// One packet's type and payload.
using Reply = std::pair<int, std::string>;

Reply receivePacket(int socket) {
    Reply reply;
    if (!loopback_client::receivePacket(socket, &reply.first, &reply.second)) return {-1, ""};
    return reply;
}

// The header of a CMD packet of `length` bytes followed by `payload` (which
// may be the packet's first bytes only).
std::string commandBytes(uint32_t length, const std::string& payload) {
    PacketHeader header;
    makeCmdHeader(&header, length);
    std::string wire(PACKET_HEADER_SIZE, '\0');
    encodePacketHeader(header, reinterpret_cast<unsigned char*>(&wire[0]));
    return wire + payload;
}

Reply request(int socket, uint8_t type, const std::string& payload) {
    if (!loopback_client::sendPacket(socket, type, payload)) return {-1, ""};
    return receivePacket(socket);
}

// Polls a listening server on a thread of its own while it lives. The
// server's sessions are the poller's meanwhile: the server shuts down (and is
// destroyed) only once its poller has stopped.
class Poller {
public:
    explicit Poller(CommunicationServer& server) : server(server), thread([this] { run(); }) {}
    ~Poller() {
        polling.store(false);
        server.wake_polling();
        thread.join();
    }

private:
    void run() {
        while (polling.load()) server.poll(20);
    }
    CommunicationServer& server;
    std::atomic<bool> polling{true};
    std::thread thread;
};

// Waits until the condition holds, at most 20 s; whether it held.
template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Calls its action when the scope ends, on every path.
template <typename Action>
struct AtScopeEnd {
    explicit AtScopeEnd(Action action) : action(action) {}
    ~AtScopeEnd() { action(); }
    Action action;
};

// Whether the kernel still holds the server's end of the connection from
// local port `clientPort` to `serverPort` open: /proc/net/tcp lists it until
// a reset from the front end has reached it.
bool serverEndOpen(int serverPort, int clientPort) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        unsigned local = 0, remote = 0;
        if (std::sscanf(line.c_str(), " %*d: %*[0-9A-Fa-f]:%x %*[0-9A-Fa-f]:%x", &local, &remote) ==
                2 &&
            static_cast<int>(local) == serverPort && static_cast<int>(remote) == clientPort)
            return true;
    }
    return false;
}

// Sockets of a test's front ends, closed on every path.
struct Clients {
    ~Clients() {
        for (int c : sockets) close(c);
    }
    int connect(int port) {
        const int c = loopback_client::connectTo(port);
        if (c >= 0) sockets.push_back(c);
        return c;
    }
    // A socket made elsewhere, with the same limits on its waits.
    int adopt(int c) {
        loopback_client::limitWaits(c, 10);
        sockets.push_back(c);
        return c;
    }
    // Ends a connection to the server at `port` with a reset, its socket
    // closed now; whether the reset reached the server's end within 20 s
    // (seen without touching that end, whose first look at it is the
    // server's).
    bool reset(int c, int port) {
        sockaddr_in local{};
        socklen_t size = sizeof local;
        const bool named = getsockname(c, reinterpret_cast<sockaddr*>(&local), &size) == 0;
        sockets.erase(std::find(sockets.begin(), sockets.end(), c));
        loopback_client::resetConnection(c);
        const int clientPort = ntohs(local.sin_port);
        return named && eventually([&] { return !serverEndOpen(port, clientPort); });
    }
    std::vector<int> sockets;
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
    ASSERT_NO_FATAL_FAILURE(setUpServer(server));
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

// Started and suspended at once, a run that woke for the start holds at the
// exchange that ends its initialisation. A change made while it is held is
// still pending when it goes on, so the run initialises again with it; its
// wait for the start then carries the change without waiting.
TEST_F(DrivenOscillator, AChangeWhileHeldAtTheStartWaitsForTheNextInitialisation) {
    CommunicationServer server("127.0.0.1", 0, false);
    ASSERT_NO_FATAL_FAILURE(setUpServer(server));
    CommandInterpreter interpreter(&server, false);
    EXPECT_EQ(run(interpreter, "suspendSimulation()"), "{true}");
    uint64_t before = 0;
    VariableFrame frame;
    server.copy_frame(&frame, &before);

    std::promise<bool> exchanged;
    std::future<bool> changed = exchanged.get_future();
    std::thread solver([&] { exchanged.set_value(server.exchange_data(sim)); });
    const AtScopeEnd release([&] {
        server.request_stop(false);
        solver.join();
    });
    // The exchange has handed over what there was and holds.
    ASSERT_TRUE(eventually([&] {
        uint64_t now = 0;
        server.copy_frame(&frame, &now);
        return now > before;
    }));
    EXPECT_FALSE(server.changes_pending());
    EXPECT_EQ(run(interpreter, "setParameterValues({\"k\", 4})"), "{true}");
    EXPECT_EQ(run(interpreter, "continueSimulation()"), "{\"true\"}");
    ASSERT_EQ(changed.wait_for(10s), std::future_status::ready) << "the run holds on";
    EXPECT_FALSE(changed.get());
    EXPECT_NE(sim->parameters[K], 4.0);
    EXPECT_TRUE(server.changes_pending());

    bool again = true;
    ASSERT_TRUE(startsWithoutWaiting(server, &again)) << "a started run waits for its start";
    EXPECT_FALSE(again);
    EXPECT_EQ(sim->parameters[K], 4.0);
    EXPECT_FALSE(server.changes_pending());
    server.end_run();
}

TEST_F(DrivenOscillator, CommandsAfterTheRunEnded) {
    CommunicationServer server("127.0.0.1", 0, false);
    ASSERT_NO_FATAL_FAILURE(setUpServer(server));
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
    ASSERT_NO_FATAL_FAILURE(setUpServer(server));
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

// The embedding entries serve the run set up in the process, read-only, on
// a poll thread of their own, until they are stopped.
TEST_F(DrivenOscillator, EmbeddingEntriesServeTheRunReadOnly) {
    SimulationData* const previousData = currentSimulationData;
    SimulationSettings* const previousSettings = currentSettings;
    currentSimulationData = sim;
    currentSettings = &settings;
    const AtScopeEnd restore([&] {
        stopCommunicationServer();
        currentSimulationData = previousData;
        currentSettings = previousSettings;
    });
    ASSERT_EQ(startCommunicationServer("127.0.0.1", 0), 0);
    ASSERT_NE(currentServer, nullptr);
    ASSERT_NE(currentServerThread, nullptr);
    const int port = static_cast<CommunicationServer*>(currentServer)->listening_port();
    Clients clients;
    const int c = clients.connect(port);
    ASSERT_GE(c, 0);
    ASSERT_EQ(request(c, HELLO_SCS, ""), Reply(CMD_REPLY, "{1}"));
    ASSERT_EQ(request(c, CMD, "getModelName()"), Reply(CMD_REPLY, "{\"driven_oscillator\"}"));
    ASSERT_EQ(request(c, CMD, "startSimulation()"),
              Reply(CMD_ERROR, "{startSimulation is not allowed in read-only mode}"));
    ASSERT_EQ(request(c, CMD, "setSubscription({\"x\"})"), Reply(CMD_REPLY, "{1}"));
    // What the run exchanges reaches the front end.
    sim->states[0] = 0.5;
    synchronizeWithServer(sim, 0, 0);
    ASSERT_EQ(request(c, CMD, "getVariableValues({\"x\"})"), Reply(CMD_REPLY, "{0.5}"));
    endServerRun();
    ASSERT_EQ(request(c, CMD, "getModelName()"), Reply(CMD_ERROR, "{\"Simulation has ended\"}"));

    stopCommunicationServer();
    EXPECT_EQ(currentServer, nullptr);
    EXPECT_EQ(currentServerThread, nullptr);
    EXPECT_TRUE(closedByPeer(c));

    // A host that is no dotted address leaves no server behind.
    EXPECT_EQ(startCommunicationServer("localhost", 0), 105);
    EXPECT_EQ(currentServer, nullptr);
    EXPECT_EQ(currentServerThread, nullptr);
}

// While a restart ends the run, a start from any session is for the next
// run and takes effect once that waits; a stop in that time ends the program
// instead of the restart.
TEST_F(DrivenOscillator, CommandsWhileARestartEndsTheRun) {
    CommunicationServer server("127.0.0.1", 0, false);
    ASSERT_NO_FATAL_FAILURE(setUpServer(server));
    CommandInterpreter interpreter(&server, false);
    bool ok = false;
    EXPECT_EQ(run(interpreter, "restartSimulation()", &ok), "{true}");
    EXPECT_EQ(run(interpreter, "startSimulation()", &ok), "{true}");
    EXPECT_TRUE(ok);
    EXPECT_EQ(run(interpreter, "startSimulation()", &ok),
              "{\"Simulation has already been started\"}");
    EXPECT_FALSE(ok);
    server.end_run();
    // The entry loop's next cycle: the new run is set up and waits.
    ASSERT_TRUE(server.is_restart_requested());
    server.prepare_run();
    EXPECT_EQ(server.get_state(), SIMULATION_CREATED);
    server.attach_run(sim, &settings);
    server.build_variable_directory();
    server.run_is_waiting();
    // The start carried over; without it the solver side would wait.
    ASSERT_EQ(server.get_state(), SIMULATION_RUNNING);
    bool again = true;
    ASSERT_TRUE(startsWithoutWaiting(server, &again)) << "the carried start is lost";
    EXPECT_FALSE(again);
    EXPECT_EQ(run(interpreter, "startSimulation()", &ok),
              "{\"Simulation has already been started\"}");

    EXPECT_EQ(run(interpreter, "restartSimulation()", &ok), "{true}");
    EXPECT_EQ(run(interpreter, "stopSimulation()", &ok), "{true}");
    EXPECT_FALSE(server.is_restart_requested());
    server.end_run();
}

// A large packet's buffer goes once the packet is answered, so idle sessions
// hold nothing; what the sessions hold together is bounded, and a packet
// that finds no room is read past and refused, the session kept. A reply
// beyond its limit is refused the same way.
TEST_F(DrivenOscillator, LargeBuffersAreReleasedAndBoundedTogether) {
    CommunicationServer server("127.0.0.1", 0, false);
    ServerLimits limits;
    limits.bufferedBytes = 3 << 20;
    limits.replyBytes = 90;
    ASSERT_NO_FATAL_FAILURE(listenWith(server, limits));
    {
        // The front ends close before the poller stops.
        Poller poller(server);
        Clients clients;
        const int port = server.listening_port();
        const std::string large = "getTime()" + std::string(1 << 20, ' ');
        for (int i = 0; i < 4; ++i) {
            const int c = clients.connect(port);
            ASSERT_GE(c, 0);
            ASSERT_EQ(request(c, CMD, large), Reply(CMD_REPLY, "{0}"));
            EXPECT_EQ(server.buffered_bytes(), 0u) << "after session " << i;
        }

        // One session's packet of 2 MiB is under way and holds most of the
        // 3 MiB; another's finds no room.
        const uint32_t length = 2 << 20;
        const std::string padded = "getTime()" + std::string(length - 9, ' ');
        const int first = clients.connect(port);
        const std::string wire = commandBytes(length, padded.substr(0, 3 << 19));
        ASSERT_EQ(send(first, wire.data(), wire.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(wire.size()));
        ASSERT_TRUE(eventually([&] { return server.buffered_bytes() > (3u << 19); }));
        const int second = clients.connect(port);
        ASSERT_EQ(request(second, CMD, padded),
                  Reply(CMD_ERROR,
                        "{\"Packet refused: the sessions' buffers are at their limit of 3145728 "
                        "bytes\"}"));
        const std::string rest = padded.substr(3 << 19);
        ASSERT_EQ(send(first, rest.data(), rest.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(rest.size()));
        ASSERT_EQ(receivePacket(first), Reply(CMD_REPLY, "{0}"));
        EXPECT_EQ(server.buffered_bytes(), 0u);
        ASSERT_EQ(request(second, CMD, padded), Reply(CMD_REPLY, "{0}"));

        ASSERT_EQ(request(second, CMD, "getVariableNames()"),
                  Reply(CMD_ERROR, "{\"Reply of 95 bytes exceeds the limit of 90 bytes\"}"));
        ASSERT_EQ(request(second, CMD, "getStateVariableNames()"),
                  Reply(CMD_REPLY, "{\"x\", \"v\"}"));
    }
    server.shutdown();
    server.end_run();
}

// Packets held one byte short of their end take all the room that input
// packets have; replies and data packets beyond a buffer's own allowance
// still go out, since they do not draw on that room.
TEST_F(DrivenOscillator, PacketsUnderWayLeaveRoomForRepliesAndData) {
    CommunicationServer server("127.0.0.1", 0, false);
    ServerLimits limits;
    limits.bufferedBytes = 1 << 20;
    ASSERT_NO_FATAL_FAILURE(listenWith(server, limits));
    Poller poller(server);
    Clients clients;
    const int port = server.listening_port();

    const uint32_t length = (1u << 20) + SESSION_BUFFER_ALLOWANCE - 1;
    const std::string padded = "getTime()" + std::string(length - 9, ' ');
    const int hog = clients.connect(port);
    ASSERT_GE(hog, 0);
    const std::string wire = commandBytes(length, padded.substr(0, length - 1));
    ASSERT_EQ(send(hog, wire.data(), wire.size(), MSG_NOSIGNAL), static_cast<ssize_t>(wire.size()));
    ASSERT_TRUE(eventually([&] { return server.buffered_bytes() == (1u << 20); }));

    // A command within its allowance whose reply (180 kB) is beyond it.
    const int c = clients.connect(port);
    ASSERT_GE(c, 0);
    ASSERT_EQ(request(c, CMD, "setParameterValues({\"k\", -1.2345678901234567e-300})"),
              Reply(CMD_REPLY, "{true}"));
    std::string names, values;
    for (int i = 0; i < 12000; ++i) {
        names += i > 0 ? ", \"k\"" : "\"k\"";
        values += i > 0 ? ", -1.23457e-300" : "-1.23457e-300";
    }
    ASSERT_LT(names.size(), SESSION_BUFFER_ALLOWANCE - 100);
    ASSERT_EQ(request(c, CMD, "getVariableValues({" + names + "})"),
              Reply(CMD_REPLY, "{" + values + "}"));

    // A data session whose packets (80 kB) are beyond the allowance.
    std::string entries;
    for (int i = 0; i < 10000; ++i) entries += i > 0 ? ", \"x\"" : "\"x\"";
    const int d = clients.connect(port);
    ASSERT_GE(d, 0);
    const Reply hello = request(d, HELLO_SDS, "{" + entries + "}");
    ASSERT_EQ(hello.first, CMD_REPLY);
    // The poller hands the session to the streamer once it has answered.
    ASSERT_TRUE(eventually([&] { return server.streamer().session_count() == 1; }));
    sim->time = 0.5;
    sim->states[0] = 0.25;
    server.exchange_data(sim);
    Reply frame;
    do {
        frame = receivePacket(d);
        ASSERT_EQ(frame.first, SDS_OUTPUT_DATA);
        ASSERT_EQ(frame.second.size(), 8u * 10001);
    } while (decodeDouble(reinterpret_cast<const unsigned char*>(frame.second.data())) != 0.5);
    EXPECT_EQ(decodeDouble(reinterpret_cast<const unsigned char*>(frame.second.data()) + 8), 0.25);

    // The held packet completes and is answered; its room is free again.
    ASSERT_EQ(send(hog, padded.data() + length - 1, 1, MSG_NOSIGNAL), 1);
    ASSERT_EQ(receivePacket(hog), Reply(CMD_REPLY, "{0.5}"));
    EXPECT_EQ(server.buffered_bytes(), 0u);
    // The streamer gives its packet's room back once the send call returns.
    EXPECT_TRUE(eventually([&] { return server.output_buffered_bytes() == 0; }));
}

// With every place taken, a new front end takes the place of the session
// idle the longest (here any idle time will do). A session that a data
// session follows stays, as does one with a packet under way; a data session
// whose front end has gone holds no place.
TEST_F(DrivenOscillator, AFullTableMakesRoomFromTheSessionIdleTheLongest) {
    CommunicationServer server("127.0.0.1", 0, false);
    ServerLimits limits;
    limits.sessions = 4;
    limits.sessionIdleMs = 0;
    ASSERT_NO_FATAL_FAILURE(listenWith(server, limits));
    Poller poller(server);
    Clients clients;
    const int port = server.listening_port();
    const Reply time0(CMD_REPLY, "{0}");

    const int followed = clients.connect(port);
    ASSERT_EQ(request(followed, HELLO_SCS, ""), Reply(CMD_REPLY, "{1}"));
    ASSERT_EQ(request(followed, CMD, "setSubscription({\"x\"})"), Reply(CMD_REPLY, "{1}"));
    const int data = clients.connect(port);
    ASSERT_EQ(request(data, HELLO_SDS, "{1}"), Reply(CMD_REPLY, "{2}"));
    ASSERT_TRUE(eventually([&] { return server.streamer().session_count() == 1; }));
    const int used = clients.connect(port);
    ASSERT_EQ(request(used, HELLO_SCS, ""), Reply(CMD_REPLY, "{3}"));
    const int idle = clients.connect(port);
    ASSERT_EQ(request(idle, HELLO_SCS, ""), Reply(CMD_REPLY, "{4}"));
    ASSERT_EQ(request(used, CMD, "getTime()"), time0);

    const int fifth = clients.connect(port);
    ASSERT_EQ(request(fifth, HELLO_SCS, ""), Reply(CMD_REPLY, "{5}"));
    EXPECT_TRUE(closedByPeer(idle));

    // A packet under way: its first bytes have been read once the server has
    // answered a packet sent after them.
    const std::string wire = commandBytes(9, "getTime()");
    ASSERT_EQ(send(used, wire.data(), 3, MSG_NOSIGNAL), 3);
    ASSERT_EQ(request(fifth, CMD, "getTime()"), time0);
    const int sixth = clients.connect(port);
    ASSERT_EQ(request(sixth, HELLO_SCS, ""), Reply(CMD_REPLY, "{6}"));
    EXPECT_TRUE(closedByPeer(fifth));
    ASSERT_EQ(send(used, wire.data() + 3, wire.size() - 3, MSG_NOSIGNAL),
              static_cast<ssize_t>(wire.size() - 3));
    ASSERT_EQ(receivePacket(used), time0);

    // Nothing is streamed while the run does not exchange, so only the
    // table's need shows that the data session has gone.
    shutdown(data, SHUT_RDWR);
    const int seventh = clients.connect(port);
    ASSERT_EQ(request(seventh, HELLO_SCS, ""), Reply(CMD_REPLY, "{7}"));
    for (const int c : {followed, used, sixth, seventh})
        ASSERT_EQ(request(c, CMD, "getTime()"), time0);
    EXPECT_TRUE(eventually([&] { return server.streamer().session_count() == 0; }));
    server.end_run();
}

// A connection that has sent nothing gives its place first, however new;
// sessions used within the idle limit keep theirs, and a new front end is
// refused.
TEST_F(DrivenOscillator, RecentlyUsedSessionsKeepTheirPlaces) {
    CommunicationServer server("127.0.0.1", 0, false);
    ServerLimits limits;
    limits.sessions = 3;
    limits.sessionIdleMs = 3600 * 1000;
    ASSERT_NO_FATAL_FAILURE(listenWith(server, limits));
    Poller poller(server);
    Clients clients;
    const int port = server.listening_port();
    const int first = clients.connect(port);
    ASSERT_EQ(request(first, HELLO_SCS, ""), Reply(CMD_REPLY, "{1}"));
    const int second = clients.connect(port);
    ASSERT_EQ(request(second, HELLO_SCS, ""), Reply(CMD_REPLY, "{2}"));
    const int silent = clients.connect(port);
    const int fourth = clients.connect(port);
    ASSERT_EQ(request(fourth, HELLO_SCS, ""), Reply(CMD_REPLY, "{4}"));
    EXPECT_TRUE(closedByPeer(silent));
    const int refused = clients.connect(port);
    ASSERT_EQ(receivePacket(refused), Reply(CMD_ERROR, "{\"Too many sessions\"}"));
    EXPECT_TRUE(closedByPeer(refused));
    for (const int c : {first, second, fourth})
        ASSERT_EQ(request(c, CMD, "getTime()"), Reply(CMD_REPLY, "{0}"));
    server.end_run();
}

// Data sessions that nothing is streamed to (before the start, while the run
// is suspended) are idle as well: when no command session can give way, the
// data session idle the longest for the limit does, and the others stay.
// Within the limit they keep their places and the new front end is refused,
// as do data sessions that the run streams to for longer than the limit
// (what goes to them is their use). One whose front end reset its connection
// holds no place, within the limit too.
TEST_F(DrivenOscillator, IdleDataSessionsGiveWayWhenNoCommandSessionCan) {
    const struct {
        int idleMs;
        bool streamed;
    } cases[] = {{0, false}, {3600 * 1000, false}, {1000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.idleMs << " ms" << (c.streamed ? ", streamed" : ""));
        CommunicationServer server("127.0.0.1", 0, false);
        ServerLimits limits;
        limits.sessions = 3;
        limits.sessionIdleMs = c.idleMs;
        ASSERT_NO_FATAL_FAILURE(listenWith(server, limits));
        Poller poller(server);
        Clients clients;
        const int port = server.listening_port();
        // The command session is followed, so only a data session may go.
        const int followed = clients.connect(port);
        ASSERT_EQ(request(followed, HELLO_SCS, ""), Reply(CMD_REPLY, "{1}"));
        ASSERT_EQ(request(followed, CMD, "setSubscription({\"x\"})"), Reply(CMD_REPLY, "{1}"));
        const int older = clients.connect(port);
        ASSERT_EQ(request(older, HELLO_SDS, "{1}"), Reply(CMD_REPLY, "{2}"));
        ASSERT_TRUE(eventually([&] { return server.streamer().session_count() == 1; }));
        const int newer = clients.connect(port);
        ASSERT_EQ(request(newer, HELLO_SDS, "{1}"), Reply(CMD_REPLY, "{3}"));
        ASSERT_TRUE(eventually([&] { return server.streamer().session_count() == 2; }));

        // Exchanges, each one waited for at both data sessions (a packet of
        // the values the directory was built with may come first): when
        // streamed, until their last packets are older than the limit. With
        // a limit of 0 ms, one: the streamer may have sent the directory's
        // values to the older session alone, after the newer one's greeting;
        // it sends each exchange to its sessions in the order they joined,
        // so that the older one's last use is then the earlier.
        const auto greeted = std::chrono::steady_clock::now();
        for (int k = 1; (c.idleMs == 0 && k == 1) ||
                        (c.streamed && std::chrono::steady_clock::now() - greeted <=
                                           std::chrono::milliseconds(c.idleMs + 100));
             ++k) {
            sim->time = 0.001 * k;
            server.exchange_data(sim);
            for (const int d : {older, newer}) {
                Reply frame;
                do {
                    frame = receivePacket(d);
                    ASSERT_EQ(frame.first, SDS_OUTPUT_DATA);
                } while (decodeDouble(reinterpret_cast<const unsigned char*>(
                             frame.second.data())) != sim->time);
            }
            std::this_thread::sleep_for(5ms);
        }

        const int fourth = clients.connect(port);
        if (c.idleMs > 0) {
            ASSERT_EQ(receivePacket(fourth), Reply(CMD_ERROR, "{\"Too many sessions\"}"));
            EXPECT_TRUE(closedByPeer(fourth));
            EXPECT_EQ(server.streamer().session_count(), 2u);
        } else {
            ASSERT_EQ(request(fourth, HELLO_SCS, ""), Reply(CMD_REPLY, "{4}"));
            EXPECT_TRUE(closedByPeer(older));
            EXPECT_TRUE(eventually([&] { return server.streamer().session_count() == 1; }));
            std::ostringstream time;
            time << '{' << sim->time << '}';
            ASSERT_EQ(request(fourth, CMD, "getTime()"), Reply(CMD_REPLY, time.str()));
        }
        if (c.idleMs > 0 && !c.streamed) {
            ASSERT_TRUE(clients.reset(newer, port));
            const int fifth = clients.connect(port);
            ASSERT_EQ(request(fifth, HELLO_SCS, ""), Reply(CMD_REPLY, "{4}"));
            EXPECT_TRUE(eventually([&] { return server.streamer().session_count() == 1; }));
        }
        ASSERT_EQ(request(followed, CMD, "getTime()").first, CMD_REPLY);
        server.end_run();
    }
}

// The inputs of the streamer's copy of the frame go back into the frame and
// from there, at the next exchange, into the record.
TEST_F(DrivenOscillator, InputsOfTheStreamersCopyReachTheRecord) {
    CommunicationServer server("127.0.0.1", 0, false);
    ASSERT_NO_FATAL_FAILURE(setUpServer(server));
    // The streamer has copied nothing yet.
    testing::internal::CaptureStderr();
    server.apply_input_data();
    EXPECT_NE(
        testing::internal::GetCapturedStderr().find("Incompatible number of input vars 1 != 0"),
        std::string::npos);

    ASSERT_EQ(server.listen(false), 0);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    Clients clients;
    clients.adopt(ends[1]);
    auto data = std::make_unique<Session>(ends[0], 1, -1);
    data->set_kind(SESSION_DATA);
    server.streamer().add_session(std::move(data));
    sim->inputVars[0] = 0.75;
    sim->time = 0.25;
    server.exchange_data(sim);
    // Once the streamer has sent the exchange, its copy holds it; a packet
    // of the values the directory was built with may come first.
    for (;;) {
        const Reply frame = receivePacket(ends[1]);
        ASSERT_EQ(frame.first, SDS_OUTPUT_DATA);
        ASSERT_EQ(frame.second.size(), 8u);
        if (decodeDouble(reinterpret_cast<const unsigned char*>(frame.second.data())) == 0.25)
            break;
    }
    EXPECT_EQ(server.set_input_value({"u"}, {5.0}), 1u);
    sim->inputVars[0] = 2.0;
    server.apply_input_data();
    CommandInterpreter interpreter(&server, false);
    EXPECT_EQ(run(interpreter, "getVariableValues({\"u\"})"), "{0.75}");
    EXPECT_TRUE(server.exchange_data(sim));
    EXPECT_EQ(sim->inputVars[0], 0.75);
    server.shutdown();
    server.end_run();
}

// The streamer sends every exchange that it has had time for, with the
// values of that exchange: here the front end paces the exchanges, each one
// after the packet of the one before has come, so none can be merged. Of
// exchanges that come faster than it sends, it may merge any but the newest,
// and it never sends an older one after a newer one.
TEST_F(DrivenOscillator, StreamerSendsEachExchangeOnceAndTheNewestOfABurst) {
    CommunicationServer server("127.0.0.1", 0, false);
    ASSERT_NO_FATAL_FAILURE(setUpServer(server));
    ASSERT_EQ(server.listen(false), 0);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    Clients clients;
    const int peer = clients.adopt(ends[1]);
    const int key = 7;
    server.streamer().add_subscription(
        key, {server.lookup_variable("x"), server.lookup_variable("minus_v")});
    auto data = std::make_unique<Session>(ends[0], key, key);
    data->set_kind(SESSION_DATA);
    server.streamer().add_session(std::move(data));

    // The time and x of the next data packet; v is 0 throughout.
    auto next = [&](double* t, double* x) {
        const Reply frame = receivePacket(peer);
        ASSERT_EQ(frame.first, SDS_OUTPUT_DATA);
        ASSERT_EQ(frame.second.size(), 24u);
        const auto* bytes = reinterpret_cast<const unsigned char*>(frame.second.data());
        *t = decodeDouble(bytes);
        *x = decodeDouble(bytes + 8);
        ASSERT_EQ(decodeDouble(bytes + 16), 0.0);
    };
    auto exchange = [&](int k) {
        sim->time = 0.125 * k;
        sim->states[0] = k;
        sim->states[1] = 0.0;
        server.exchange_data(sim);
    };
    double t = 0.0, x = 0.0;
    for (int k = 1; k <= 20; ++k) {
        exchange(k);
        // The values the directory was built with may come before the first.
        do {
            ASSERT_NO_FATAL_FAILURE(next(&t, &x));
        } while (k == 1 && t == 0.0);
        ASSERT_EQ(t, 0.125 * k) << "exchange " << k;
        ASSERT_EQ(x, k);
    }
    const int last = 60;
    for (int k = 21; k <= last; ++k) exchange(k);
    double previous = t;
    do {
        ASSERT_NO_FATAL_FAILURE(next(&t, &x));
        EXPECT_GT(t, previous);
        EXPECT_EQ(t, 0.125 * x);
        previous = t;
    } while (t < 0.125 * last);
    EXPECT_EQ(x, last);
    server.shutdown();
    server.end_run();
}

}  // namespace
