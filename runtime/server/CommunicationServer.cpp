/*
 * Serves command sessions and passes values between them and the solver. poll does one pass over
 * the sockets: accept_session takes in connections, handle_packet answers a complete packet, and a
 * session that turned into a data session moves on to streamerThread. Values that front ends set
 * wait in frame, marked in written, until the solver's next hand_over copies them into the run.
 * state_mutex guards frame, the marks and the run's state, and goEvent wakes a solver that waits
 * to start or is suspended. wait_for_start attaches a run's data, which build_variable_directory
 * needs to fill the directory.
 */
#include "runtime/server/CommunicationServer.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <exception>
#include <sstream>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/Platform.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/server/ArgumentListParser.h"
#include "runtime/server/ServerLog.h"
#include "runtime/simulation/RealTime.h"

namespace {

void logStartUp(int level, const char* format, const char* text) {
    printLog(level, LOG_COMMUNICATION, LOG_NO_TIME, 0.0, format, text);
}

bool allDigits(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The decimal value of a digit string; larger values give INT_MAX.
int keyOf(const std::string& digits) {
    // The bound is checked after each digit, so the wider type never overflows: 2147483648 is the
    // first value that gives INT_MAX in place of its own.
    long long value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        if (value > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(value);
}

}  // namespace

CommunicationServer::CommunicationServer(const std::string& host, int port, bool readOnly)
    : host(host), port(port), readOnly(readOnly), interpreter(this, readOnly),
      streamerThread(this) {}

// shutdown does nothing when the server is not listening, so sessions left in that case are closed
// here; after a full shutdown the list is empty.
CommunicationServer::~CommunicationServer() {
    shutdown();
    for (std::unique_ptr<Session>& session : sessions) session->close_socket();
}

// Returns 0 or an exit code. Each failure after the socket was opened closes it and sets it back
// to invalid, because shutdown takes a valid listen_socket as the sign that there is something to
// stop.
int CommunicationServer::listen(bool inputWait) {
    listen_socket = openTcpSocket();
    if (listen_socket == INVALID_SOCKET_HANDLE) {
        printLog(LOG_ERROR, LOG_COMMUNICATION, LOG_NO_TIME, 0.0, "Failed to create server socket.");
        return EXIT_SYSTEM_FAILURE;
    }
    uint32_t address = 0;
    if (!host.empty() && !parseDottedIPv4(host, &address)) {
        closeSocket(listen_socket);
        listen_socket = INVALID_SOCKET_HANDLE;
        logStartUp(LOG_ERROR, "Invalid network address: %s", host.c_str());
        return EXIT_INVALID_ADDRESS;
    }
    if (!bindSocket(listen_socket, address, port) || !listenOnSocket(listen_socket)) {
        closeSocket(listen_socket);
        listen_socket = INVALID_SOCKET_HANDLE;
        printLog(LOG_ERROR, LOG_COMMUNICATION, LOG_NO_TIME, 0.0, "bind() failed.");
        return EXIT_SYSTEM_FAILURE;
    }
    // Read back from the socket, since binding to port 0 lets the system choose one. A negative
    // result is shown as 0.
    boundPort = localPort(listen_socket);
    const unsigned shownPort = boundPort < 0 ? 0u : static_cast<unsigned>(boundPort);
    if (host.empty())
        printLog(LOG_MINIMAL, LOG_GENERAL, LOG_NO_TIME, 0.0, "Server listening on *:%u", shownPort);
    else
        printLog(LOG_MINIMAL, LOG_GENERAL, LOG_NO_TIME, 0.0, "Server listening on %s:%u",
                 dottedAddress(address).c_str(), shownPort);
    // A loopback address can be reached from this machine only and gets no warning.
    if (host.empty() || !isLoopbackAddress(address))
        printLog(LOG_WARNING, LOG_COMMUNICATION, LOG_NO_TIME, 0.0,
                 "The server has no authentication: anyone who can reach %s:%u can drive the "
                 "simulation.",
                 host.empty() ? "*" : host.c_str(), shownPort);

    streamerThread.set_input_wait(inputWait);
    const int started = streamerThread.start();
    if (started != 0) {
        closeSocket(listen_socket);
        listen_socket = INVALID_SOCKET_HANDLE;
        printLog(LOG_ERROR, LOG_COMMUNICATION, LOG_NO_TIME, 0.0,
                 "Failed to start data server thread.");
        return started;
    }
    return 0;
}

// One pass: waits up to timeoutMs for activity, then accepts at most one connection, serves each
// session and applies the timeouts. Sessions that stay are moved to a new list, so closing or
// handing over one does not disturb the walk.
void CommunicationServer::poll(int timeoutMs) {
    // A console interrupt reaches a solver that waits to start or is
    // suspended the way a stop command does.
    if (userInterrupt.load() != 0) request_stop(false);

    std::vector<SocketWatch> watches;
    watches.reserve(sessions.size() + 2);
    SocketWatch watch;
    // The order of the watches matters below: the wakeup is at 0, the listening socket at 1 if
    // there is one, and the sessions start at first. With a listening socket, session 0 is found
    // at index 2.
    watch.socket = wakeup.handle();
    watches.push_back(watch);
    const bool listening = listen_socket != INVALID_SOCKET_HANDLE;
    if (listening) {
        watch.socket = listen_socket;
        watches.push_back(watch);
    }
    const size_t first = watches.size();
    for (const std::unique_ptr<Session>& session : sessions) {
        // A session's next packet is read only once its last reply has gone
        // out, so a front end that does not read holds at most one reply;
        // one whose reply is held is not watched at all meanwhile.
        watch.socket = session->reply_held() ? INVALID_SOCKET_HANDLE : session->socket();
        watch.wantRead = !session->has_pending_output();
        watch.wantWrite = session->has_pending_output();
        watches.push_back(watch);
    }
    // accept_session may append a session that has no entry in watches; those from this count on
    // are checked for timeouts only.
    const size_t watchedSessions = sessions.size();

    const int ready = waitForSockets(watches.data(), watches.size(), timeoutMs);
    if (ready < 0) return;
    if (watches[0].readable) wakeup.clear();
    if (listening) {
        if (watches[1].readable) {
            accept_session();
        } else if (watches[1].failed) {
            return;
        }
    }

    const Session::Clock::time_point now = Session::Clock::now();
    std::vector<std::unique_ptr<Session>> kept;
    kept.reserve(sessions.size());
    for (size_t i = 0; i < sessions.size(); ++i) {
        std::unique_ptr<Session>& session = sessions[i];
        bool close = false;
        bool handOver = false;
        if (session->socket() == INVALID_SOCKET_HANDLE) {
            // Dropped by the accept to make room.
            close = true;
        } else if (i < watchedSessions) {
            const SocketWatch& found = watches[first + i];
            if (found.failed) {
                close = true;
            } else if (found.writable) {
                close = !session->flush_output();
            } else if (found.readable) {
                logCommunication(LOG_DEBUG, "Activity on socket: %d", session->socket());
                const ReceiveStatus status = session->receive_available();
                if (status == ReceiveStatus::COMPLETE) {
                    // False means that the session is to be closed. A packet that made it a data
                    // session hands it to the streamer at the end of this round.
                    if (!handle_packet(session.get()))
                        close = true;
                    else
                        handOver = session->kind() == SESSION_DATA;
                } else if (status != ReceiveStatus::PENDING) {
                    close = true;
                }
            }
        }
        // Checked for sessions without activity too, since a silent peer never becomes readable.
        // The two messages tell one that has sent nothing from one that stopped inside a packet.
        if (!close && session->packet_overdue(now, packetTimeoutMs)) {
            if (session->awaiting_first_packet() && !session->inside_packet())
                logCommunication(LOG_WARNING, "Session %d sent no packet within %d ms.",
                                 session->id(), packetTimeoutMs);
            else
                logCommunication(LOG_WARNING, "Packet of session %d not completed within %d ms.",
                                 session->id(), packetTimeoutMs);
            close = true;
        }
        if (!close && session->has_pending_output() &&
            now - session->last_output_progress() > std::chrono::milliseconds(sendTimeoutMs)) {
            logCommunication(LOG_WARNING, "Reply to session %d not taken within %d ms.",
                             session->id(), sendTimeoutMs);
            close = true;
        }
        // Sessions whose socket make_room closed come through here as well: only now do they leave
        // the list, and the streamer learns that their id is gone.
        if (close) {
            if (session->socket() != INVALID_SOCKET_HANDLE)
                logCommunication(LOG_VERBOSE, "Closing socket: %d", session->socket());
            session->close_socket();
            streamerThread.session_closed(session->id());
        } else if (handOver) {
            streamerThread.add_session(std::move(session));
        } else {
            kept.push_back(std::move(session));
        }
    }
    sessions.swap(kept);
}

void CommunicationServer::accept_session() {
    uint32_t peer = 0;
    int peerPort = 0;
    const SocketHandle socket = acceptConnection(listen_socket, &peer, &peerPort);
    if (socket == INVALID_SOCKET_HANDLE) {
        logCommunication(LOG_WARNING, "Failed to accept new session.");
        return;
    }
    // Sends small packets at once instead of waiting to join them with later data.
    setNoDelay(socket);
    const std::string peerText = dottedAddress(peer);
    logCommunication(LOG_VERBOSE, "Accepted connection from %s:%u.", peerText.c_str(),
                     static_cast<unsigned>(peerPort));
    // Corrected by hand below rather than counted again, because the streamer may drop its closed
    // sessions only later. With a limit of 8 and 8 open, one gone leaves 7 and the connection is
    // accepted.
    size_t open = session_count();
    if (open >= maxSessions) {
        // Data sessions whose front end has gone, which nothing else notices
        // while no data is sent (before the start, while the run is
        // suspended), hold no place; the streamer drops them.
        const size_t gone = streamerThread.closed_sessions();
        if (gone > 0) {
            streamerThread.prune_closed_sessions();
            open -= gone;
        }
    }
    // At most one place is freed, which is enough for one new connection. If the count is further
    // above the limit, the connection is still refused.
    if (open >= maxSessions && make_room(open)) --open;
    if (open >= maxSessions) {
        logCommunication(LOG_WARNING, "Refused connection from %s:%u: %zu sessions are open.",
                         peerText.c_str(), static_cast<unsigned>(peerPort), open);
        Session refused(socket, 0, -1);
        refused.send_packet(CMD_ERROR, "{\"Too many sessions\"}");
        refused.close_socket();
        return;
    }
    ++next_session_id;
    sessions.push_back(
        std::make_unique<Session>(socket, next_session_id, -1, &buffers, &outputBuffers));
}

// Tries closed connections first, then silent ones, then the command session idle the longest, and
// last the streamer's data sessions. True means that one place has become free.
bool CommunicationServer::make_room(size_t open) {
    // A connection its front end has closed, which this pass has not seen
    // yet.
    for (std::unique_ptr<Session>& session : sessions) {
        if (session->socket() == INVALID_SOCKET_HANDLE || !connectionClosed(session->socket()))
            continue;
        logCommunication(LOG_VERBOSE, "Closing socket: %d", session->socket());
        // Only the socket is closed. Removing the session here would shift the positions that poll
        // pairs with its watches; poll drops it in the same pass.
        session->close_socket();
        return true;
    }
    // The oldest connection that has not sent a packet yet: silent
    // connections never keep a front end out.
    for (std::unique_ptr<Session>& waiting : sessions) {
        if (!waiting->awaiting_first_packet() || waiting->socket() == INVALID_SOCKET_HANDLE)
            continue;
        logCommunication(LOG_WARNING,
                         "Dropped session %d, which has sent no packet, to make room: %zu "
                         "sessions are open.",
                         waiting->id(), open);
        waiting->close_socket();
        return true;
    }
    // The session idle the longest, once it has been idle for the limit, so
    // that greeted sessions left idle do not keep a front end out either.
    // One that is receiving or sending a packet, waits for its held reply, or
    // has a data session following its subscription stays. Data sessions
    // come after every command session: one that the run streams to is never
    // idle for long, but one left waiting (before the start, while the run
    // is suspended) keeps a front end out as an idle command session would.
    const Session::Clock::time_point now = Session::Clock::now();
    const std::set<int> followed = streamerThread.followed_keys();
    Session* idlest = idlestSession(sessions, now, sessionIdleMs, [&](const Session& session) {
        return session.socket() == INVALID_SOCKET_HANDLE || followed.count(session.id()) > 0;
    });
    if (idlest == nullptr) return streamerThread.make_room(now, sessionIdleMs, open);
    logCommunication(LOG_WARNING,
                     "Dropped session %d, idle for %lld ms, to make room: %zu sessions are open.",
                     idlest->id(), idlest->idle_ms(now), open);
    idlest->close_socket();
    return true;
}

// Returns false when the session is to be closed; a request that merely fails gets a CMD_ERROR and
// keeps its session.
bool CommunicationServer::handle_packet(Session* session) {
    const PacketHeader& header = session->header();
    // The payload is not looked at in this case; the packet is finished, the refusal is answered
    // and the session goes on.
    if (session->packet_refused()) {
        session->finish_packet();
        return answer(session, false,
                      CommandInterpreter::message_reply(
                          "Packet refused: the sessions' buffers are at their limit of " +
                          std::to_string(buffers.limit()) + " bytes"));
    }
    // Points into the session's buffer, so everything that reads it has to come before
    // finish_packet; the reply is collected in its own stream.
    const char* payload = session->receive_buffer();
    logCommunication(LOG_DEBUG, "Payload: %s", payload);
    std::ostringstream reply;
    bool success = false;
    try {
        switch (header.type) {
            case HELLO_SCS:
                session->set_kind(SESSION_COMMAND);
                reply << '{' << session->id() << '}';
                success = true;
                break;
            case HELLO_SDS: {
                // The list takes two forms. {12} follows the subscription with key 12; {"x", "y"}
                // makes a new one under the session's own id. The first item decides.
                ArgumentListParser parser(MAX_SUBSCRIPTION_ENTRIES);
                const bool parsed = parser.parse(payload);
                if (!parsed && parser.too_many_items()) {
                    CommandInterpreter::write_message_reply(
                        reply,
                        SUBSCRIPTION_ENTRIES_LIMIT + std::to_string(MAX_SUBSCRIPTION_ENTRIES));
                    break;
                }
                if (!parsed || parser.items().empty()) {
                    logCommunication(LOG_WARNING, "Failed to parse session id: %s", payload);
                    break;
                }
                const std::vector<std::string>& items = parser.items();
                if (allDigits(items[0])) {
                    session->set_subscription_key(keyOf(items[0]));
                    session->set_kind(SESSION_DATA);
                    reply << '{' << session->id() << '}';
                    success = true;
                    break;
                }
                reply << '{';
                std::vector<VariableRef> entries;
                bool allKnown = true;
                // Goes through all names even after an unknown one, so the reply names each of
                // them: {Unknown variable: a Unknown variable: b }.
                for (const std::string& name : items) {
                    const VariableRef ref = lookup_variable(name);
                    if (ref.refers_to_variable()) {
                        entries.push_back(ref);
                    } else {
                        reply << "Unknown variable: " << name << ' ';
                        allKnown = false;
                    }
                }
                if (!allKnown) {
                    reply << '}';
                    break;
                }
                reply << session->id() << '}';
                streamerThread.add_subscription(session->id(), entries);
                session->set_subscription_key(session->id());
                session->set_kind(SESSION_DATA);
                success = true;
                break;
            }
            case CMD: success = interpreter.execute(session->id(), payload, reply); break;
            default: break;
        }
        // Set by request_restart while the command ran in this call. Cleared at once, so that it
        // holds this reply and not the next one; run_is_waiting lets it go.
        if (holdReply) {
            holdReply = false;
            session->finish_packet();
            session->hold_reply(success ? CMD_REPLY : CMD_ERROR, reply.str());
            return true;
        }
    } catch (const std::exception& e) {
        // A request the server cannot serve ends only its own session.
        logCommunication(LOG_ERROR, "Failed to handle %s packet: %s", packetTypeName(header.type),
                         e.what());
        return false;
    }
    // The payload is done with: a large buffer goes before the answer.
    session->finish_packet();
    return answer(session, success, reply.str());
}

// The size is checked before room is reserved, and the room includes the packet header. A refusal
// is sent without reserving room for it first. The result of send_packet is passed on through
// handle_packet to poll, where false closes the session.
bool CommunicationServer::answer(Session* session, bool success, const std::string& reply) {
    std::string refusal;
    if (reply.size() > maxReplyBytes) {
        refusal = CommandInterpreter::message_reply("Reply of " + std::to_string(reply.size()) +
                                                    " bytes exceeds the limit of " +
                                                    std::to_string(maxReplyBytes) + " bytes");
    } else if (!session->reserve_output(PACKET_HEADER_SIZE + reply.size())) {
        refusal = CommandInterpreter::message_reply(
            "Reply refused: the sessions' buffers are at their limit of " +
            std::to_string(outputBuffers.limit()) + " bytes");
    }
    if (!refusal.empty()) {
        logCommunication(LOG_WARNING, "Session %d: %s", session->id(), refusal.c_str());
        return session->send_packet(CMD_ERROR, refusal);
    }
    return session->send_packet(success ? CMD_REPLY : CMD_ERROR, reply);
}

// A second call returns at once, since the first leaves listen_socket invalid. The streamer is
// told to stop before the sessions go and is joined last.
void CommunicationServer::shutdown() {
    if (listen_socket == INVALID_SOCKET_HANDLE) return;
    logCommunication(LOG_DEBUG, "Shutting down SDSStreamer.");
    streamerThread.stop();
    logCommunication(LOG_DEBUG, "Closing all SCS connections.");
    for (std::unique_ptr<Session>& session : sessions) session->close_socket();
    sessions.clear();
    closeSocket(listen_socket);
    listen_socket = INVALID_SOCKET_HANDLE;
    logCommunication(LOG_DEBUG, "Joining SDSStreamer thread.");
    streamerThread.join();
    logCommunication(LOG_DEBUG, "Server shutdown complete.");
}

// Both callers hold state_mutex. Copies only marked values, because an unmarked one in the frame
// may be older than the run's own. The result is the frame's changed flag as it stood before this
// call.
bool CommunicationServer::hand_over(SimulationData* sim) {
    if (!frame) return false;
    const bool changed = frame->parameters_changed();
    if (anyWritten) {
        const double* values = frame->data();
        // A negative count is taken as 0; converted directly it would become a huge size.
        const size_t inputs = std::min(frame->count(VARIABLE_INPUT),
                                       static_cast<size_t>(sim->nInputs > 0 ? sim->nInputs : 0));
        for (size_t i = 0; i < inputs; ++i) {
            const size_t at = frame->frame_index(VARIABLE_INPUT, i);
            if (written[at]) sim->inputVars[i] = values[at];
        }
        const size_t parameters =
            std::min(frame->count(VARIABLE_PARAMETER),
                     static_cast<size_t>(sim->nParameters > 0 ? sim->nParameters : 0));
        for (size_t i = 0; i < parameters; ++i) {
            const size_t at = frame->frame_index(VARIABLE_PARAMETER, i);
            if (!written[at]) continue;
            sim->parameters[i] = values[at];
            // Bound-parameter evaluations keep the value the front end set.
            if (sim->parametersUseEquation != nullptr) sim->parametersUseEquation[i] = 0;
        }
        std::fill(written.begin(), written.end(), 0);
        anyWritten = false;
    }
    frame->set_parameters_changed(false);
    return changed;
}

bool CommunicationServer::exchange_data(SimulationData* sim) {
    bool changed = false;
    {
        KvMutexLock lock(&state_mutex);
        // Has to come before update, which fills the frame from the run and would replace values
        // that front ends have set but the solver has not taken.
        changed = hand_over(sim);
        if (frame) {
            frame->update(sim);
            ++generation;
        }
        functionEvaluations = sim->nFunctionEvaluations;
        events = sim->nEvents;
        setCommunicationTime(sim->time);
    }
    streamerThread.new_data_event().set();
    // Comes after the new values are published, so front ends can read the latest ones during a
    // suspension.
    hold_while_suspended(sim);
    return changed;
}

bool CommunicationServer::changes_pending() {
    KvMutexLock lock(&state_mutex);
    return frame && frame->parameters_changed();
}

// sim must not be null, settings may be. Interval and pacing are copied, so they can still be
// asked for after end_run has dropped the pointers.
void CommunicationServer::attach_run(SimulationData* sim, const SimulationSettings* settings) {
    KvMutexLock lock(&state_mutex);
    runData = sim;
    runSettings = settings;
    runInterval = settings != nullptr ? settings->stepSize : 0.0;
    runRealTime = settings != nullptr && settings->syncWithRealTime != 0;
    setCommunicationTime(sim->time);
}

// Returns true when the solver was woken without a start: by written values, a stop or
// initializeSimulation.
bool CommunicationServer::wait_for_start(SimulationData* sim, const SimulationSettings* settings) {
    attach_run(sim, settings);
    // Read before the ready signal. A start that comes after this read sets goEvent, so the wait
    // below ends at once; one that came earlier is seen here.
    const int current = get_state();
    solverReadyEvent.set();
    // A run that was started (and perhaps suspended) while it initialised
    // does not wait for another start.
    if (current == SIMULATION_CREATED) goEvent.wait();
    KvMutexLock lock(&state_mutex);
    hand_over(sim);
    // Suspended before it started: a continue lets it start; otherwise it
    // holds at the exchange that ends its initialisation.
    if (state == SIMULATION_SUSPENDED && continueRequested) {
        continueRequested = false;
        state = SIMULATION_RUNNING;
    }
    return state == SIMULATION_CREATED;
}

void CommunicationServer::hold_while_suspended(SimulationData* sim) {
    KvMutexLock lock(&state_mutex);
    if (state != SIMULATION_SUSPENDED) return;
    // Only a continue or a stop ends the hold; a signal left over from an
    // earlier command does not.
    while (!continueRequested && !stopRequested) {
        // Released during the wait, since request_continue and request_stop need it to set the
        // flags this loop looks at.
        state_mutex.unlock();
        const bool woken = goEvent.wait();
        state_mutex.lock();
        if (!woken) break;
    }
    continueRequested = false;
    // Also reached through a stop: the state goes back to running and the flag stopRequested stays
    // set.
    state = SIMULATION_RUNNING;
    // Real-time pacing does not try to catch up the time spent suspended.
    resetRealTimeBase(sim->time);
}

// The frame is left in place, so the last time and values can still be read after the run.
void CommunicationServer::end_run() {
    KvMutexLock lock(&state_mutex);
    runData = nullptr;
    runSettings = nullptr;
    acceptingChanges = false;
}

void CommunicationServer::run_without_server(const char* mode) {
    // A read-only server watches a run of its embedding program, whatever
    // that program does.
    if (readOnly) return;
    printLog(LOG_WARNING, LOG_COMMUNICATION, LOG_NO_TIME, 0.0,
             "No server is started in %s: -server is ignored.", mode);
}

// startCarried is not cleared here: a start accepted during the restart belongs to this run and is
// used by run_is_waiting.
void CommunicationServer::prepare_run() {
    {
        KvMutexLock lock(&state_mutex);
        state = SIMULATION_CREATED;
        acceptingChanges = false;
        continueRequested = false;
        stopRequested = false;
    }
    restart_requested = false;
    // The new run starts clean: a start signal or a stop request that the
    // previous run did not take stays behind.
    goEvent.reset();
    userInterrupt.store(0);
}

bool CommunicationServer::request_start() {
    {
        KvMutexLock lock(&state_mutex);
        if (restart_requested) {
            // The run is ending for a restart: the start is for the next.
            if (startCarried) return false;
            startCarried = true;
            return true;
        }
        if (state != SIMULATION_CREATED) return false;
        state = SIMULATION_RUNNING;
    }
    goEvent.set();
    return true;
}

void CommunicationServer::request_restart() {
    request_stop(true);
    holdReply = true;
}

// Takes back a restart asked for earlier, together with a start meant for the run after it.
void CommunicationServer::request_end() {
    request_stop(false);
    restart_requested = false;
    KvMutexLock lock(&state_mutex);
    startCarried = false;
}

// A carried start is turned into a normal one if the run still waits, and is dropped in either
// case. Replies held since the restart go out after that.
void CommunicationServer::run_is_waiting() {
    bool start = false;
    {
        KvMutexLock lock(&state_mutex);
        if (startCarried && state == SIMULATION_CREATED) {
            state = SIMULATION_RUNNING;
            start = true;
        }
        startCarried = false;
    }
    if (start) goEvent.set();
    // A failed send shows at the session's next read.
    for (std::unique_ptr<Session>& session : sessions) session->release_held_reply();
}

void CommunicationServer::request_stop(bool restart) {
    int current;
    {
        KvMutexLock lock(&state_mutex);
        stopRequested = true;
        current = state;
    }
    // A running solver is reached through this flag. poll reads it too and repeats the stop
    // request on each pass until prepare_run clears it.
    userInterrupt.store(1);
    if (restart) restart_requested = true;
    if (restart || current == SIMULATION_CREATED || current == SIMULATION_SUSPENDED) goEvent.set();
}

// The state stays suspended until the solver thread leaves its hold, so a second continue before
// that succeeds as well.
bool CommunicationServer::request_continue() {
    {
        KvMutexLock lock(&state_mutex);
        if (state != SIMULATION_SUSPENDED) return false;
        continueRequested = true;
    }
    goEvent.set();
    return true;
}

// Wakes the solver without starting it: wait_for_start returns true while the state is still
// created.
void CommunicationServer::apply_changes_before_start() {
    KvMutexLock lock(&state_mutex);
    // The solver thread carries the values into its record when it wakes,
    // before it initialises again.
    if (state == SIMULATION_CREATED && acceptingChanges) goEvent.set();
}

void CommunicationServer::apply_input_data() {
    // One mutex at a time: the streamer's copy goes through a frame of the
    // server's layout.
    VariableFrame inputs;
    copy_frame(&inputs);
    if (!inputs.laid_out() || !streamerThread.copy_inputs_to(&inputs)) return;
    {
        KvMutexLock lock(&state_mutex);
        // The lock was free since the copy was made, so the frame may have been replaced by one of
        // another layout.
        if (!frame || frame->count(VARIABLE_INPUT) != inputs.count(VARIABLE_INPUT)) return;
        inputs.copy_inputs_to(frame.get());
        const size_t n = frame->count(VARIABLE_INPUT);
        for (size_t i = 0; i < n; ++i) written[frame->frame_index(VARIABLE_INPUT, i)] = 1;
        anyWritten = anyWritten || n > 0;
    }
    apply_changes_before_start();
}

// Finds all names before it sets anything, so an unknown name leaves the frame as it was. Returns
// the position of that name, or the number of names: for a and b with only b unknown it is 1. A
// name given twice takes the later value.
size_t CommunicationServer::set_values(const std::map<std::string, VariableRef>& map,
                                       const char* what, const std::vector<std::string>& names,
                                       const std::vector<double>& values) {
    std::vector<VariableRef> refs;
    refs.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const auto found = map.find(names[i]);
        if (found == map.end() || !found->second.refers_to_variable()) return i;
        refs.push_back(found->second);
    }
    {
        KvMutexLock lock(&state_mutex);
        if (frame) {
            for (size_t i = 0; i < refs.size(); ++i) {
                if (refs[i].index >= frame->total()) continue;
                const double old = frame->value(refs[i]);
                logCommunication(LOG_VERBOSE, "Set %s %s = %g (%g)", what, names[i].c_str(),
                                 values[i], old);
                frame->set_value(refs[i], values[i]);
                // The mark sits at the variable's index in the whole frame, where hand_over looks
                // for it.
                written[refs[i].index] = 1;
                anyWritten = true;
            }
            frame->set_parameters_changed(true);
        }
    }
    apply_changes_before_start();
    return names.size();
}

size_t CommunicationServer::set_parameter_value(const std::vector<std::string>& names,
                                                const std::vector<double>& values) {
    // Only names in this map can be set; others count as unknown even if lookup_variable finds
    // them.
    return set_values(variableDirectory.parameters, "param", names, values);
}

size_t CommunicationServer::set_input_value(const std::vector<std::string>& names,
                                            const std::vector<double>& values) {
    return set_values(variableDirectory.inputs, "input", names, values);
}

void CommunicationServer::set_inputs(const double* values) {
    {
        KvMutexLock lock(&state_mutex);
        if (!frame) return;
        frame->set_inputs(values);
        const size_t inputs = frame->count(VARIABLE_INPUT);
        for (size_t i = 0; i < inputs; ++i) written[frame->frame_index(VARIABLE_INPUT, i)] = 1;
        anyWritten = anyWritten || inputs > 0;
    }
    apply_changes_before_start();
}

// Without a frame the target stays as it is. Frame and generation are read under one lock, so the
// number belongs to the copy.
void CommunicationServer::copy_frame(VariableFrame* target, uint64_t* frameGeneration) {
    KvMutexLock lock(&state_mutex);
    if (frame) target->copy_from(*frame);
    if (frameGeneration != nullptr) *frameGeneration = generation;
}

VariableRef CommunicationServer::lookup_variable(const std::string& name) const {
    const auto found = variableDirectory.all.find(name);
    return found != variableDirectory.all.end() ? found->second : VariableRef();
}

double CommunicationServer::get_time() {
    KvMutexLock lock(&state_mutex);
    return frame ? frame->time() : 0.0;
}

int CommunicationServer::get_state() {
    KvMutexLock lock(&state_mutex);
    return state;
}

void CommunicationServer::set_state(int newState) {
    KvMutexLock lock(&state_mutex);
    state = newState;
}

// Clears a continue and a signal left from before, which would end the new hold too soon. The
// solver stops at its next exchange_data.
bool CommunicationServer::suspend() {
    KvMutexLock lock(&state_mutex);
    if (state != SIMULATION_RUNNING) return false;
    state = SIMULATION_SUSPENDED;
    continueRequested = false;
    goEvent.reset();
    return true;
}

// Needs a run attached by attach_run and does nothing without one. Old marks are dropped together
// with the old frame. Changes are accepted last, so a written value cannot wake the solver while
// the name tables are still being read.
void CommunicationServer::build_variable_directory() {
    SimulationData* sim = nullptr;
    {
        KvMutexLock lock(&state_mutex);
        sim = runData;
        if (sim == nullptr) return;
        frame.reset(new VariableFrame);
        frame->update(sim);
        written.assign(frame->total(), 0);
        anyWritten = false;
        ++generation;
    }
    // The name tables are constant while the run lasts; the solver thread
    // waits for its start meanwhile.
    variableDirectory.enter(sim, *frame);
    {
        KvMutexLock lock(&state_mutex);
        acceptingChanges = true;
    }
    // Data sessions that stayed over a restart receive the new run's
    // initial values.
    streamerThread.new_data_event().set();
}

void CommunicationServer::solver_stats(long* evaluations, long* eventCount) {
    KvMutexLock lock(&state_mutex);
    *evaluations = functionEvaluations;
    *eventCount = events;
}

double CommunicationServer::output_interval() {
    KvMutexLock lock(&state_mutex);
    return runInterval;
}

bool CommunicationServer::run_synchronizes_with_real_time() {
    KvMutexLock lock(&state_mutex);
    return runRealTime;
}

// The two timeouts go to the streamer as well, so that data sessions follow the same bounds as
// command sessions.
void CommunicationServer::set_limits(const ServerLimits& limits) {
    maxSessions = limits.sessions;
    sessionIdleMs = limits.sessionIdleMs;
    packetTimeoutMs = limits.packetTimeoutMs;
    sendTimeoutMs = limits.sendTimeoutMs;
    buffers.set_limit(limits.bufferedBytes);
    outputBuffers.set_limit(limits.outputBytes);
    maxReplyBytes = limits.replyBytes;
    streamerThread.set_timeouts(limits.packetTimeoutMs, limits.sendTimeoutMs);
}
