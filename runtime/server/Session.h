// One front-end connection: its kind, its number, the packet it is receiving
// and the buffers of the packets it sends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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

class Session {
public:
    using Clock = std::chrono::steady_clock;

    Session(SocketHandle socket, int id, int subscriptionKey);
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

    // Reads what has arrived of the current packet, without waiting and
    // never beyond its end. A complete packet stays until the next call.
    ReceiveStatus receive_available();
    // The header and the payload (followed by a zero byte) of the packet
    // that the last call completed.
    const PacketHeader& header() const { return packetHeader; }
    const char* receive_buffer() const { return payload.data(); }
    uint32_t receive_capacity() const { return static_cast<uint32_t>(payload.capacity()); }
    // Whether part of a packet has arrived.
    bool inside_packet() const { return headerBytes > 0 && !complete; }
    // Whether the connection has not completed a packet yet.
    bool awaiting_first_packet() const { return !greeted; }
    // Whether the packet under way is overdue at `now`: its deadline counts
    // from its first header byte, however the rest dribbles in, and for the
    // first packet of a connection from the connection itself, so that a
    // connection that sends nothing does not stay either.
    bool packet_overdue(Clock::time_point now, int timeoutMs) const;

    // Sending never waits: a packet goes behind the output still pending and
    // the connection takes what it can now; the rest stays pending until
    // flush_output finds room. These return false when the connection failed.
    bool send_packet(uint8_t type, const std::string& payloadText);
    // Builds one SDS_OUTPUT_DATA packet from the frame, the state and the
    // subscription in the send buffer, and sends it.
    bool send_output_data(const VariableFrame& frame, int state, const Subscription& subscription);
    bool flush_output();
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

    unsigned char headerData[PACKET_HEADER_SIZE] = {};
    size_t headerBytes = 0;
    PacketHeader packetHeader;
    std::vector<char> payload;  // the payload received so far, then a zero byte
    size_t payloadBytes = 0;
    bool complete = false;
    bool greeted = false;
    Clock::time_point connectedAt;
    Clock::time_point packetStarted;

    // Output: the bytes from sendOffset to sendLength are still to go.
    std::vector<unsigned char> sendBuffer;
    size_t sendOffset = 0;
    size_t sendLength = 0;
    Clock::time_point lastOutputProgress;

    // Room for `size` more bytes of output.
    unsigned char* append_output(size_t size);
};
