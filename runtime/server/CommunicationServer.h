// The centre of server mode: listens on one TCP port, serves the front ends'
// sessions, keeps the simulation state and the variable frame through which
// values pass between the front ends and the solver thread, and hands data
// sessions to its streamer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/server/CommandInterpreter.h"
#include "runtime/server/SDSStreamerThread.h"
#include "runtime/server/Session.h"
#include "runtime/server/VariableFrame.h"
#include "runtime/server/platform/KvSocket.h"
#include "runtime/server/platform/KvThread.h"
#include "runtime/simulation/ServerHooks.h"

struct SimulationData;
struct SimulationSettings;

enum SimulationState : int {
    SIMULATION_CREATED = 1,
    SIMULATION_RUNNING = 2,
    SIMULATION_SUSPENDED = 3
};

// Bounds that keep one front end from exhausting the server.
constexpr size_t DEFAULT_MAX_SESSIONS = 256;
// While every place is taken, a session that has sent nothing for this long
// gives its place to a new connection (the one idle the longest first); one
// that a front end uses more often keeps it.
constexpr int DEFAULT_SESSION_IDLE_MS = 30000;
// A packet not complete this long after its first byte (a connection's first
// packet: after the connection) ends its session.
constexpr int DEFAULT_PACKET_TIMEOUT_MS = 5000;
// A session whose reply or data packet does not move on for this long is
// dropped; nothing waits for it meanwhile.
constexpr int DEFAULT_SEND_TIMEOUT_MS = 2000;
// What the packets that all sessions receive may hold together beyond each
// buffer's own SESSION_BUFFER_ALLOWANCE: room for two packets of the longest
// payload the protocol takes (50,000,000 bytes) besides everyday traffic. A
// packet that finds no room is read past and refused.
constexpr size_t DEFAULT_MAX_BUFFERED_BYTES = 128 * 1024 * 1024;
// The same for what all sessions send, apart from what they receive, so that
// packets under way never take the room of replies and data packets. Every
// one of DEFAULT_MAX_SESSIONS sessions with a reply of the model's longest
// (148 kB) or a data packet of the widest subscription (131 kB) pending at
// once needs 21 MB of it.
constexpr size_t DEFAULT_MAX_OUTPUT_BYTES = 32 * 1024 * 1024;
// The longest reply; a longer one is refused. The model's longest is
// getVariableDescriptions() with about 148 kB.
constexpr size_t DEFAULT_MAX_REPLY_BYTES = 1024 * 1024;

struct ServerLimits {
    size_t sessions = DEFAULT_MAX_SESSIONS;
    int sessionIdleMs = DEFAULT_SESSION_IDLE_MS;
    int packetTimeoutMs = DEFAULT_PACKET_TIMEOUT_MS;
    int sendTimeoutMs = DEFAULT_SEND_TIMEOUT_MS;
    size_t bufferedBytes = DEFAULT_MAX_BUFFERED_BYTES;
    size_t outputBytes = DEFAULT_MAX_OUTPUT_BYTES;
    size_t replyBytes = DEFAULT_MAX_REPLY_BYTES;
};

class CommunicationServer : public SimulationServer {
public:
    // host: dotted IPv4 address, empty for any address; port 0 for a free
    // one. Read-only refuses every command that changes the simulation.
    CommunicationServer(const std::string& host, int port, bool readOnly);
    ~CommunicationServer() override;
    CommunicationServer(const CommunicationServer&) = delete;
    CommunicationServer& operator=(const CommunicationServer&) = delete;

    // 0, 100 for a socket failure or a streamer that does not start, 105 for
    // an invalid host.
    int listen(bool inputWait);
    // One pass of waiting for socket activity and handling it.
    void poll(int timeoutMs);
    // Answers the complete packet that the session has received (a large
    // payload buffer is released before the answer goes); false means the
    // session is to be closed.
    bool handle_packet(Session* session);
    void shutdown();
    // The port the server listens on; -1 before listen.
    int listening_port() const { return boundPort; }

    // The simulation's side (the solver thread).
    bool wait_for_start(SimulationData* sim, const SimulationSettings* settings) override;
    // Takes the run's record and settings for the directory and the commands
    // without waiting (wait_for_start does it first).
    void attach_run(SimulationData* sim, const SimulationSettings* settings);
    bool exchange_data(SimulationData* sim) override;
    bool changes_pending() override;
    void end_run() override;
    // The program's server run warns that it starts no server.
    void run_without_server(const char* mode) override;
    bool run_abandoned() override { return abandoned.load(); }

    // Each cycle of the entry loop: state created, no restart request, no
    // start signal left from the previous run.
    void prepare_run();
    // Each cycle of the entry loop once the run is set up, waits for its
    // start and can be served: a start that came while the previous run
    // ended takes effect, and the restarts that led here are answered.
    void run_is_waiting();
    // Lets a solver that waits to start see changed values: in the created
    // state the go event is set.
    void apply_changes_before_start();
    // Carries the inputs of the streamer's copy of the frame into the frame;
    // like every change of a front end they reach the record at the next
    // exchange (in the created state at the next initialisation).
    void apply_input_data();
    // Write the named parameters (inputs) into the frame for the next
    // exchange; return the position of the first name that is not one, or
    // the size of the list when every value was set.
    size_t set_parameter_value(const std::vector<std::string>& names,
                               const std::vector<double>& values);
    size_t set_input_value(const std::vector<std::string>& names,
                           const std::vector<double>& values);
    // All inputs at once (an input packet of a data session).
    void set_inputs(const double* values);
    // Copies the frame under the state mutex; gives the number of the
    // exchange it holds.
    void copy_frame(VariableFrame* target, uint64_t* generation = nullptr);
    VariableRef lookup_variable(const std::string& name) const;
    double get_time();
    int get_state();
    void set_state(int state);
    // Running becomes suspended and a start or continue signal that is
    // still pending is dropped, so that the run holds at its next exchange
    // until a continue or a stop; false in any other state.
    bool suspend();
    // Lets a suspended run go on; false when the run is not suspended.
    bool request_continue();
    // Asks the run to stop (and the entry loop to start a new one when
    // `restart` is set); wakes a solver that waits.
    void request_stop(bool restart);
    // The commands. A start starts a run that waits for it; while a restart
    // ends the run it starts the next one once that waits. False when there
    // is nothing to start. A restart is answered once the new run waits, so
    // what its session sends next acts on the new run. A stop ends the
    // program, a restart asked for before it included.
    bool request_start();
    void request_restart();
    void request_end();
    bool is_restart_requested() const { return restart_requested; }
    void set_restart_requested(bool requested) { restart_requested = requested; }
    // Ends a readiness wait of the polling thread (the solver thread calls
    // it when a run ends).
    void wake_polling() { wakeup.raise(); }
    // Ends a run that waits for its start (the program ends before it).
    void abandon_run() {
        abandoned.store(true);
        request_stop(false);
    }

    KvEvent& go_event() { return goEvent; }
    KvEvent& solver_ready_event() { return solverReadyEvent; }
    SDSStreamerThread& streamer() { return streamerThread; }
    const VariableDirectory& directory() const { return variableDirectory; }

    void accept_session();
    void build_variable_directory();

    // The run's record and settings for a command, under the state mutex;
    // false (nothing called) when no run is set up or it has ended.
    template <typename Body>
    bool with_run(Body&& body) {
        KvMutexLock lock(&state_mutex);
        if (runData == nullptr || runSettings == nullptr) return false;
        body(*runData, *runSettings);
        return true;
    }
    // Function evaluations and events at the last exchange.
    void solver_stats(long* evaluations, long* events);
    // The run's output interval in seconds (0 before a run is set up).
    double output_interval();
    // Whether the run asks for real-time synchronisation.
    bool run_synchronizes_with_real_time();

    void set_limits(const ServerLimits& limits);
    size_t session_count() const { return sessions.size() + streamerThread.session_count(); }
    // Bytes of large buffers that the sessions hold now (beyond their own
    // allowances) for the packets they receive, and for what they send.
    size_t buffered_bytes() const { return buffers.held(); }
    size_t output_buffered_bytes() const { return outputBuffers.held(); }

private:
    std::string host;
    int port;
    bool readOnly;
    // Before the sessions and the streamer, which give back to them.
    BufferBudget buffers{DEFAULT_MAX_BUFFERED_BYTES};
    BufferBudget outputBuffers{DEFAULT_MAX_OUTPUT_BYTES};
    SocketHandle listen_socket = INVALID_SOCKET_HANDLE;
    int boundPort = -1;
    std::vector<std::unique_ptr<Session>> sessions;
    int next_session_id = 0;
    CommandInterpreter interpreter;
    KvEvent goEvent;
    KvEvent solverReadyEvent;
    KvMutex state_mutex;
    std::unique_ptr<VariableFrame> frame;
    // Frame positions that a front end wrote since the last hand-over.
    std::vector<unsigned char> written;
    bool anyWritten = false;
    // Set once the directory of the run is built; until then (and after the
    // run ended) a change does not wake the solver thread.
    bool acceptingChanges = false;
    uint64_t generation = 0;
    SDSStreamerThread streamerThread;
    int state = SIMULATION_CREATED;
    // A continue that the solver thread has not taken yet, and a stop of
    // the run: the only ways out of a suspension.
    bool continueRequested = false;
    bool stopRequested = false;
    bool restart_requested = false;
    // The program ends the waiting run without serving it.
    std::atomic<bool> abandoned{false};
    // A start that came while a restart ended the run.
    bool startCarried = false;
    // The reply of the packet being handled waits for the next run.
    bool holdReply = false;
    VariableDirectory variableDirectory;
    WakeupSignal wakeup;

    // The run's data while it is set up, under the state mutex.
    SimulationData* runData = nullptr;
    const SimulationSettings* runSettings = nullptr;
    double runInterval = 0.0;
    bool runRealTime = false;
    long functionEvaluations = 0;
    long events = 0;

    size_t maxSessions = DEFAULT_MAX_SESSIONS;
    int sessionIdleMs = DEFAULT_SESSION_IDLE_MS;
    int packetTimeoutMs = DEFAULT_PACKET_TIMEOUT_MS;
    int sendTimeoutMs = DEFAULT_SEND_TIMEOUT_MS;
    size_t maxReplyBytes = DEFAULT_MAX_REPLY_BYTES;

    // Carries what front ends wrote into the record (under the state mutex);
    // returns the parameters-changed flag it cleared.
    bool hand_over(SimulationData* sim);
    // At an exchange of a suspended run: waits for a continue or a stop.
    void hold_while_suspended(SimulationData* sim);
    size_t set_values(const std::map<std::string, VariableRef>& map, const char* what,
                      const std::vector<std::string>& names, const std::vector<double>& values);
    // With every place taken, closes a session to make room for a new
    // connection; false when every session keeps its place.
    bool make_room(size_t open);
    bool answer(Session* session, bool success, const std::string& reply);
};
