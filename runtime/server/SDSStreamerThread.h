// The data streamer: after every exchange with the simulation it sends each
// data session one SDS_OUTPUT_DATA packet with the time and the values its
// subscription names, and in input-wait mode it then takes SDS_INPUT_DATA
// packets for half an output interval.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "runtime/server/Session.h"
#include "runtime/server/Subscription.h"
#include "runtime/server/VariableFrame.h"
#include "runtime/server/platform/KvSocket.h"
#include "runtime/server/platform/KvThread.h"

class CommunicationServer;

class SDSStreamerThread : public KvThread {
public:
    explicit SDSStreamerThread(CommunicationServer* server);
    ~SDSStreamerThread() override;

    void run() override;

    // One SDS_OUTPUT_DATA packet to every data session.
    void send_output_data();
    // The input wait: takes input packets for the given time.
    void receive_input_data(int milliseconds);
    // Reads what has arrived from one data session; false drops the session.
    bool receive_input_data_from(Session* session);

    // Replaces the entries of the key's subscription; returns its new
    // sequence number.
    uint8_t add_subscription(int key, const std::vector<VariableRef>& entries);
    // A session that is not a data session has closed: its subscription
    // goes unless a data session follows it (then it goes with the last).
    void session_closed(int id);
    // Takes over a data session (under the streamer's mutex).
    void add_session(std::unique_ptr<Session> session);
    // The data sessions whose front end has closed its connection, seen
    // without reading from them. The streamer drops them itself (only its
    // own thread removes data sessions) once asked to with
    // prune_closed_sessions, which wakes it.
    size_t closed_sessions();
    void prune_closed_sessions();
    // Makes room in a full table of `open` sessions: the data session idle
    // the longest, once nothing has gone to it or come from it for `idleMs`
    // and nothing is under way, gives its place (it counts as closed at
    // once, and the streamer drops it). False when none may give way.
    bool make_room(Session::Clock::time_point now, int idleMs, size_t open);
    // The subscription keys that data sessions follow.
    std::set<int> followed_keys();
    // Copies the inputs of the streamer's copy of the frame into `target`
    // when both have as many inputs; false (with an error message) when not.
    bool copy_inputs_to(VariableFrame* target);
    size_t session_count() const { return dataSessionCount.load(); }

    // Asks the thread to end: it sends the newest values once more, closes
    // its data sessions and returns.
    void stop();
    void set_input_wait(bool wait) { input_wait = wait; }
    KvEvent& new_data_event() { return newDataEvent; }

    // How long a data packet may take to go out, and how long an input
    // packet may stay incomplete, before its session is dropped.
    void set_timeouts(int packetMilliseconds, int sendMilliseconds) {
        packetTimeoutMs = packetMilliseconds;
        sendTimeoutMs = sendMilliseconds;
    }

private:
    KvMutex mutex;
    KvEvent newDataEvent;
    std::atomic<bool> running{true};
    std::atomic<bool> pruneRequested{false};
    std::vector<std::unique_ptr<Session>> data_sessions;
    std::atomic<size_t> dataSessionCount{0};
    CommunicationServer* server;
    std::map<int, Subscription> subscriptions;
    VariableFrame frame_copy;
    uint64_t sentGeneration = 0;
    bool input_wait = false;
    int packetTimeoutMs;
    int sendTimeoutMs;
    WakeupSignal stopSignal;

    // The input packet that a data session has completed; false drops it.
    bool take_input_packet(Session* session);
    // On the streamer's thread: drops the data sessions whose front end has
    // closed its connection.
    void drop_closed_sessions();
    void drop_session(size_t index);
    // Removes the key's subscription when its owner has closed and no data
    // session follows it (under the mutex).
    void release_subscription(int key);
    // The session numbered `id` has closed: its subscription goes unless a
    // data session follows it (under the mutex).
    void owner_closed(int id);
    void close_all();
};
