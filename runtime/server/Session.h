// One front-end connection: its kind, its number, the packet it is receiving
// and the buffers of the packets it sends.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/server/Packet.h"
#include "runtime/server/Subscription.h"
#include "runtime/server/platform/KvSocket.h"

class VariableFrame;

enum SessionKind : int {
    SESSION_NEW = 0,      // no HELLO yet
    SESSION_COMMAND = 1,  // HELLO_SCS
    SESSION_DATA = 2      // HELLO_SDS
};

// Where the reception of the current packet stands.
enum class ReceiveStatus {
    PENDING,   // the packet is not complete yet; more may come
    COMPLETE,  // header and payload are there
    CLOSED,    // the peer closed the connection
    FAILED     // a connection error or a packet the server refuses
};

// Each of a session's two buffers may hold this much of its own; what a
// buffer holds beyond it comes from a budget that all sessions of a server
// share (one for what they receive, one for what they send), and is given
// back once its packet is handled.
constexpr size_t SESSION_BUFFER_ALLOWANCE = 64 * 1024;
// The most a session reads of one packet in one call, so that a large packet
// arrives in turns with the other sessions' packets.
constexpr size_t RECEIVE_SLICE = 1024 * 1024;

// The bytes of large buffers that all sessions hold together, up to a limit.
class BufferBudget {
public:
    explicit BufferBudget(size_t limit) : max(limit) {}
    // False, and nothing taken, when the bytes would pass the limit.
    bool take(size_t bytes);
    void give(size_t bytes) { used.fetch_sub(bytes); }
    size_t held() const { return used.load(); }
    size_t limit() const { return max.load(); }
    void set_limit(size_t limit) { max.store(limit); }

private:
    std::atomic<size_t> used{0};
    std::atomic<size_t> max;
};

// A session's byte buffer: what it holds beyond SESSION_BUFFER_ALLOWANCE is
// taken from a budget (none: unbounded) and given back when it is released.
class PacketBuffer {
public:
    explicit PacketBuffer(BufferBudget* budget) : budget(budget) {}
    ~PacketBuffer() { release(); }
    PacketBuffer(const PacketBuffer&) = delete;
    PacketBuffer& operator=(const PacketBuffer&) = delete;

    // Room for at least `capacity` bytes, the first `keep` of them kept;
    // false, and nothing changed, when the budget has no room for it.
    bool grow(size_t capacity, size_t keep);
    // Frees the storage when it is larger than the allowance.
    void release_large();
    char* data() { return bytes.get(); }
    const char* data() const { return bytes.get(); }
    size_t capacity() const { return size; }

private:
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    BufferBudget* budget;
    size_t charged = 0;

    void release();
};

class Session {
public:
    using Clock = std::chrono::steady_clock;

    // With budgets the session's large buffers count toward them: the one
    // it receives into toward `input`, the one it sends from toward `output`.
    Session(SocketHandle socket, int id, int subscriptionKey, BufferBudget* input = nullptr,
            BufferBudget* output = nullptr);
    virtual ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Closes the socket unless it is closed already.
    void close_socket();

    SocketHandle socket() const { return handle; }
    int id() const { return number; }
    int kind() const { return sessionKind; }
    void set_kind(int kind) { sessionKind = kind; }
    int subscription_key() const { return key; }
    void set_subscription_key(int value) { key = value; }

    // Reads what has arrived of the current packet, without waiting, never
    // beyond its end and at most RECEIVE_SLICE bytes of it. A complete packet
    // stays until the next call.
    ReceiveStatus receive_available();
    // The header and the payload (followed by a zero byte) of the packet
    // that the last call completed.
    const PacketHeader& header() const { return packetHeader; }
    const char* receive_buffer() const { return payload.data(); }
    uint32_t receive_capacity() const { return static_cast<uint32_t>(payload.capacity()); }
    // Whether the completed packet's payload was read past, not kept,
    // because the budget of the packets received had no room for it.
    bool packet_refused() const { return refused; }
    // After the completed packet is handled: a large payload buffer goes.
    void finish_packet() { payload.release_large(); }
    // Whether part of a packet has arrived.
    bool inside_packet() const { return headerBytes > 0 && !complete; }
    // Whether the connection has not completed a packet yet.
    bool awaiting_first_packet() const { return !greeted; }
    // When the session last completed a packet or its output last moved;
    // the connection's time before either.
    Clock::time_point last_used() const { return std::max(lastPacketAt, lastOutputProgress); }
    // How long it has been unused at `now`, in milliseconds.
    long long idle_ms(Clock::time_point now) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - last_used()).count();
    }
    // Whether a packet is under way in either direction, or a reply is held.
    bool busy() const { return inside_packet() || has_pending_output() || reply_held(); }
    // A data session that gives its place to a new front end: the streamer
    // drops it as one whose front end has gone.
    void give_way() { givingWay = true; }
    bool giving_way() const { return givingWay; }
    // Whether the packet under way is overdue at `now`: its deadline counts
    // from its first header byte, however the rest dribbles in, and for the
    // first packet of a connection from the connection itself, so that a
    // connection that sends nothing does not stay either.
    bool packet_overdue(Clock::time_point now, int timeoutMs) const;

    // Sending never waits: a packet goes behind the output still pending and
    // the connection takes what it can now; the rest stays pending until
    // flush_output finds room. These return false when the connection failed.
    bool send_packet(uint8_t type, const std::string& payloadText);
    // Room for `bytes` more of output; false when the output budget has none.
    bool reserve_output(size_t bytes);
    // Builds one SDS_OUTPUT_DATA packet from the frame, the state and the
    // subscription in the send buffer, and sends it.
    bool send_output_data(const VariableFrame& frame, int state, const Subscription& subscription);
    bool flush_output();
    // A reply that goes out only later (a restart's, once the new run
    // waits); meanwhile the session's next packets are not read.
    void hold_reply(uint8_t type, const std::string& payloadText);
    bool reply_held() const { return held; }
    // Sends the held reply; false when the connection failed.
    bool release_held_reply();
    // Waits at most `timeoutMs` for the pending output to go out; true when
    // all of it did. The output is no longer pending afterwards.
    bool finish_output(int timeoutMs);
    bool has_pending_output() const { return sendOffset < sendLength; }
    // When the pending output last moved (or became pending).
    Clock::time_point last_output_progress() const { return lastOutputProgress; }

private:
    SocketHandle handle;
    int number;
    int sessionKind = SESSION_NEW;
    int key;
    BufferBudget* inputBudget;

    unsigned char headerData[PACKET_HEADER_SIZE] = {};
    size_t headerBytes = 0;
    PacketHeader packetHeader;
    PacketBuffer payload;  // the payload received so far, then a zero byte
    size_t payloadBytes = 0;
    bool complete = false;
    bool refused = false;
    bool greeted = false;
    Clock::time_point connectedAt;
    Clock::time_point packetStarted;
    Clock::time_point lastPacketAt;
    bool givingWay = false;

    bool held = false;
    uint8_t heldType = 0;
    std::string heldText;

    // Output: the bytes from sendOffset to sendLength are still to go.
    PacketBuffer sendBuffer;
    size_t sendOffset = 0;
    size_t sendLength = 0;
    Clock::time_point lastOutputProgress;

    // Room for `size` more bytes of output.
    unsigned char* append_output(size_t size);
};

// Of `sessions`, the one unused the longest, once unused for `idleMs` at
// `now`, that is not busy and that `keepsPlace` does not hold to its place;
// null when there is none. It gives its place to a new connection.
template <typename KeepsPlace>
Session* idlestSession(const std::vector<std::unique_ptr<Session>>& sessions,
                       Session::Clock::time_point now, int idleMs, KeepsPlace keepsPlace) {
    Session* idlest = nullptr;
    for (const std::unique_ptr<Session>& session : sessions) {
        if (session->busy() || keepsPlace(*session) ||
            now - session->last_used() < std::chrono::milliseconds(idleMs))
            continue;
        if (idlest == nullptr || session->last_used() < idlest->last_used()) idlest = session.get();
    }
    return idlest;
}
