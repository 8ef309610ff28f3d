/*
 * Sends each new frame of simulation values to the data sessions and, when asked to, collects
 * input values from them. The thread sleeps on newDataEvent, copies the server's frame, sends it
 * if its generation is new, then may listen for input until the next round. Other threads hand in
 * sessions, subscriptions and requests under the mutex or through atomic flags followed by the
 * event. Subscriptions are stored by key apart from the sessions, because one may outlive the
 * session that owns it while a data session still follows it.
 */
#include "runtime/server/SDSStreamerThread.h"

#include <chrono>

#include "Kernel/c_runtime/Logging.h"
#include "runtime/server/CommunicationServer.h"
#include "runtime/server/ServerLog.h"

namespace {

using Clock = std::chrono::steady_clock;

long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

SDSStreamerThread::SDSStreamerThread(CommunicationServer* server)
    : KvThread(0), server(server), packetTimeoutMs(DEFAULT_PACKET_TIMEOUT_MS),
      sendTimeoutMs(DEFAULT_SEND_TIMEOUT_MS) {}

SDSStreamerThread::~SDSStreamerThread() = default;

void SDSStreamerThread::run() {
    for (;;) {
        if (!newDataEvent.wait()) {
            logCommunication(LOG_ERROR, "Wait for new data event failed.");
            break;
        }
        // Read before the frame is copied: when a stop is seen here, the copy below is taken after
        // the stop, so the last round carries the last values. A stop that comes later sets the
        // event again and gets a round of its own.
        const bool stopping = !running.load();
        // The exchange clears the request before the pruning starts, so one that arrives meanwhile
        // is kept for the next round.
        if (pruneRequested.exchange(false)) drop_closed_sessions();
        // Exchanges that happened while the streamer was busy are merged:
        // the newest values go out once. Values that a run exchanged last,
        // right before the server stops, still go out.
        uint64_t generation = 0;
        {
            // The copy is read under this mutex by other threads.
            KvMutexLock lock(&mutex);
            server->copy_frame(&frame_copy, &generation);
        }
        // Wake-ups for pruning or stopping bring no new generation and so send nothing twice. The
        // frame is read here without the mutex because no other thread writes it.
        if (frame_copy.laid_out() && generation != sentGeneration) {
            sentGeneration = generation;
            send_output_data();
        }
        if (stopping) break;
        // Half the interval in whole milliseconds: 0.02 s gives 10, while 0.001 s gives 0 and the
        // wait returns at once.
        if (input_wait)
            receive_input_data(static_cast<int>(server->output_interval() * 1000.0 * 0.5));
    }
    close_all();
}

void SDSStreamerThread::send_output_data() {
    // Stands in for a key without a subscription; such a session gets packets with the time and no
    // values.
    static const Subscription none;
    KvMutexLock lock(&mutex);
    // The index moves on only when the session stays, since drop_session shifts the next one into
    // its place.
    for (size_t i = 0; i < data_sessions.size();) {
        Session* session = data_sessions[i].get();
        bool keep = session->flush_output();
        if (keep && session->has_pending_output()) {
            // The session has not taken its last packet yet: these values are
            // merged into a later one, and a session that takes nothing for
            // too long is dropped. Nobody waits for it.
            keep = millisecondsSince(session->last_output_progress()) <= sendTimeoutMs;
        } else if (keep) {
            const auto found = subscriptions.find(session->subscription_key());
            // Eight bytes a value plus 8 for the header and 8 for the time: three values need 40.
            // Reserving first matters because send_output_data reports a lack of room as failure,
            // which would drop the session instead of skipping one packet.
            const Subscription& subscription = found != subscriptions.end() ? found->second : none;
            // Without room in the sessions' buffers these values are left
            // out; a later send brings newer ones.
            if (session->reserve_output(8 * subscription.entries.size() + 16)) {
                const int state = server->get_state();
                keep = session->send_output_data(frame_copy, state, subscription);
            }
        }
        if (keep) {
            ++i;
        } else {
            drop_session(i);
        }
    }
}

void SDSStreamerThread::receive_input_data(int milliseconds) {
    const Clock::time_point start = Clock::now();
    if (milliseconds < 1) return;
    long long remaining = milliseconds;
    std::vector<SocketWatch> watches;
    std::vector<Session*> watched;
    while (remaining > 0 && running.load()) {
        // The wait itself holds no lock: only this thread removes data
        // sessions, so the ones watched stay valid through it.
        watches.assign(1, SocketWatch());
        // Slot 0 is the stop signal, so stop() can end the wait early; the session watched[w]
        // therefore sits in watches[w + 1]. Both lists are rebuilt each round because sessions may
        // have come or gone.
        watches[0].socket = stopSignal.handle();
        watched.clear();
        {
            KvMutexLock lock(&mutex);
            for (const std::unique_ptr<Session>& session : data_sessions) {
                SocketWatch watch;
                watch.socket = session->socket();
                watches.push_back(watch);
                watched.push_back(session.get());
            }
        }
        const int ready =
            waitForSockets(watches.data(), watches.size(), static_cast<int>(remaining));
        if (!running.load()) return;
        {
            KvMutexLock lock(&mutex);
            for (size_t w = 0; w < watched.size(); ++w) {
                const SocketWatch& watch = watches[w + 1];
                Session* session = watched[w];
                // Checked after every wait, even one that timed out, so a session that stalls in
                // the middle of a packet is dropped although its socket shows no activity.
                const bool stale = session->packet_overdue(Clock::now(), packetTimeoutMs);
                // Without a ready socket the watch flags are not looked at; staleness alone can
                // still drop the session.
                if (ready <= 0 && !stale) continue;
                bool keep = true;
                if (watch.failed || stale) {
                    keep = false;
                } else if (watch.readable) {
                    logCommunication(LOG_DEBUG, "Activity on socket: %d", session->socket());
                    keep = receive_input_data_from(session);
                }
                if (keep) continue;
                // Looked up by pointer because earlier drops in this round may have shifted the
                // positions.
                for (size_t i = 0; i < data_sessions.size(); ++i) {
                    if (data_sessions[i].get() != session) continue;
                    logCommunication(LOG_VERBOSE, "Closing socket: %d", session->socket());
                    drop_session(i);
                    break;
                }
            }
        }
        // Measured from the start rather than from the last wake-up, so a stream of small arrivals
        // cannot stretch the wait.
        remaining = milliseconds - millisecondsSince(start);
    }
}

bool SDSStreamerThread::receive_input_data_from(Session* session) {
    const ReceiveStatus status = session->receive_available();
    // An incomplete packet keeps the session; its bytes stay in the session until a later call
    // completes it. A closed or failed connection ends it.
    if (status == ReceiveStatus::PENDING) return true;
    if (status != ReceiveStatus::COMPLETE) return false;
    const bool kept = take_input_packet(session);
    session->finish_packet();
    return kept;
}

bool SDSStreamerThread::take_input_packet(Session* session) {
    // A packet the sessions' buffers had no room for was read past.
    if (session->packet_refused()) return true;
    const PacketHeader& header = session->header();
    // An empty packet is accepted before its type is looked at and changes nothing.
    if (header.length == 0) return true;
    if (header.type != SDS_INPUT_DATA) return false;
    const size_t count = header.length / 8;
    // The expected count comes from the streamer's own frame copy: with two inputs, 16 bytes of
    // payload make a match. set_inputs gets a bare pointer without a count, so this check has to
    // come first.
    const size_t expected = frame_copy.count(VARIABLE_INPUT);
    if (count != expected) {
        logCommunication(LOG_ERROR, "Received wrong number of input vars: %zu != %zu", count,
                         expected);
        return false;
    }
    std::vector<double> values(count);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(session->receive_buffer());
    for (size_t i = 0; i < count; ++i) values[i] = decodeDouble(bytes + 8 * i);
    server->set_inputs(values.data());
    if (count > 0) logCommunication(LOG_DEBUG, "Setting input: %f", values[0]);
    return true;
}

uint8_t SDSStreamerThread::add_subscription(int key, const std::vector<VariableRef>& entries) {
    KvMutexLock lock(&mutex);
    // The index operator creates the subscription on the first call for a key; later calls replace
    // its entries in place, so sessions that follow the key need no change.
    return subscriptions[key].assign(entries);
}

void SDSStreamerThread::session_closed(int id) {
    KvMutexLock lock(&mutex);
    owner_closed(id);
}

// Takes no lock itself: session_closed and drop_session call it with the mutex held. An id without
// a subscription is ignored.
void SDSStreamerThread::owner_closed(int id) {
    const auto found = subscriptions.find(id);
    if (found == subscriptions.end()) return;
    found->second.ownerOpen = false;
    release_subscription(id);
}

// Erases when both reasons to keep the entry are gone. Say session 5 owns key 5 and data session 9
// follows it: closing 5 clears ownerOpen but the entry stays, and dropping 9 later erases it.
void SDSStreamerThread::release_subscription(int key) {
    const auto found = subscriptions.find(key);
    if (found == subscriptions.end() || found->second.ownerOpen) return;
    for (const std::unique_ptr<Session>& session : data_sessions)
        if (session->subscription_key() == key) return;
    subscriptions.erase(found);
}

void SDSStreamerThread::add_session(std::unique_ptr<Session> session) {
    logCommunication(LOG_VERBOSE, "Adding SDS session: %d", session->id());
    KvMutexLock lock(&mutex);
    data_sessions.push_back(std::move(session));
    // An atomic mirror of the vector's size, updated with every change to it, so that
    // session_count() needs no lock.
    dataSessionCount.store(data_sessions.size());
}

size_t SDSStreamerThread::closed_sessions() {
    KvMutexLock lock(&mutex);
    size_t closed = 0;
    for (const std::unique_ptr<Session>& session : data_sessions)
        if (session->giving_way() || connectionClosed(session->socket())) ++closed;
    return closed;
}

// Only marks the chosen session and wakes the streamer; its socket may still be open when this
// returns true. The pointer is used inside the locked block alone, since the streamer may destroy
// the session once the mutex is free.
bool SDSStreamerThread::make_room(Session::Clock::time_point now, int idleMs, size_t open) {
    {
        KvMutexLock lock(&mutex);
        Session* idlest = idlestSession(data_sessions, now, idleMs,
                                        [](const Session& session) { return session.giving_way(); });
        if (idlest == nullptr) return false;
        idlest->give_way();
        logCommunication(LOG_WARNING,
                         "Dropped data session %d, idle for %lld ms, to make room: %zu sessions "
                         "are open.",
                         idlest->id(), idlest->idle_ms(now), open);
    }
    prune_closed_sessions();
    return true;
}

void SDSStreamerThread::prune_closed_sessions() {
    // The flag goes up before the event, or the woken thread could find no request and go back to
    // sleep.
    pruneRequested.store(true);
    newDataEvent.set();
}

void SDSStreamerThread::drop_closed_sessions() {
    KvMutexLock lock(&mutex);
    for (size_t i = 0; i < data_sessions.size();) {
        if (data_sessions[i]->giving_way() || connectionClosed(data_sessions[i]->socket())) {
            logCommunication(LOG_VERBOSE, "Closing socket: %d", data_sessions[i]->socket());
            drop_session(i);
        } else {
            ++i;
        }
    }
}

std::set<int> SDSStreamerThread::followed_keys() {
    KvMutexLock lock(&mutex);
    std::set<int> keys;
    // Sessions that are giving way are left out, in line with closed_sessions, which already
    // counts them as gone.
    for (const std::unique_ptr<Session>& session : data_sessions)
        if (!session->giving_way()) keys.insert(session->subscription_key());
    return keys;
}

bool SDSStreamerThread::copy_inputs_to(VariableFrame* target) {
    KvMutexLock lock(&mutex);
    const size_t wanted = target->count(VARIABLE_INPUT);
    const size_t held = frame_copy.count(VARIABLE_INPUT);
    // On a mismatch the target is left as it was.
    if (wanted != held) {
        logCommunication(LOG_ERROR, "Incompatible number of input vars %zu != %zu", wanted, held);
        return false;
    }
    frame_copy.copy_inputs_to(target);
    return true;
}

void SDSStreamerThread::stop() {
    // Cleared before both wake-ups so that whichever wait ends sees it: stopSignal ends the input
    // wait, the event ends the wait in run().
    running.store(false);
    stopSignal.raise();
    newDataEvent.set();
}

// Call with the mutex held. The id and key are read first because the erase destroys the session,
// and the erase precedes the release because release_subscription would otherwise still count this
// session as a follower.
void SDSStreamerThread::drop_session(size_t index) {
    const int id = data_sessions[index]->id();
    const int key = data_sessions[index]->subscription_key();
    data_sessions[index]->close_socket();
    data_sessions.erase(data_sessions.begin() + static_cast<std::ptrdiff_t>(index));
    dataSessionCount.store(data_sessions.size());
    // Its own subscription, and the one it followed, may have been the last
    // reason to keep them.
    owner_closed(id);
    // When the session followed its own key, owner_closed has already dealt with that
    // subscription.
    if (key != id) release_subscription(key);
}

void SDSStreamerThread::close_all() {
    KvMutexLock lock(&mutex);
    // What a slow session has not taken yet of the last values gets one
    // send timeout in all to go out.
    const Clock::time_point start = Clock::now();
    for (std::unique_ptr<Session>& session : data_sessions) {
        // The sessions share one allowance: of 1000 ms, a first session that takes 700 leaves 300
        // for the second, and once it is used up the others get 0.
        const long long left = sendTimeoutMs - millisecondsSince(start);
        session->finish_output(static_cast<int>(left > 0 ? left : 0));
        session->close_socket();
    }
    data_sessions.clear();
    dataSessionCount.store(0);
    subscriptions.clear();
}
