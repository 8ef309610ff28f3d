#include "runtime/server/Session.h"

#include <cstring>

#include "Kernel/c_runtime/Logging.h"
#include "runtime/server/ServerLog.h"
#include "runtime/server/VariableFrame.h"

namespace {

// The payload buffer grows with what arrives, so that a length announced in
// a header costs no memory before the bytes come.
constexpr size_t PAYLOAD_CHUNK = 64 * 1024;

}  // namespace

Session::Session(SocketHandle socket, int id, int subscriptionKey)
    : handle(socket), number(id), key(subscriptionKey), connectedAt(Clock::now()),
      packetStarted(connectedAt) {
    payload.assign(1, '\0');
}

Session::~Session() = default;

void Session::close_socket() {
    if (handle == INVALID_SOCKET_HANDLE) return;
    closeSocket(handle);
    handle = INVALID_SOCKET_HANDLE;
}

ReceiveStatus Session::receive_available() {
    if (complete) {
        complete = false;
        headerBytes = 0;
        payloadBytes = 0;
    }
    while (headerBytes < PACKET_HEADER_SIZE) {
        const long n =
            receiveAvailable(handle, headerData + headerBytes, PACKET_HEADER_SIZE - headerBytes);
        if (n == RECEIVE_NOTHING_YET) return ReceiveStatus::PENDING;
        if (n == RECEIVE_CLOSED) return ReceiveStatus::CLOSED;
        if (n < 0) return ReceiveStatus::FAILED;
        if (headerBytes == 0) packetStarted = Clock::now();
        headerBytes += static_cast<size_t>(n);
        if (headerBytes < PACKET_HEADER_SIZE) continue;

        packetHeader = decodePacketHeader(headerData);
        logCommunication(LOG_DEBUG, ">PACKET\nProtocolVersion: %d\nPacketType: %s\nLength: %zu\n",
                         packetHeader.version, packetTypeName(packetHeader.type),
                         static_cast<size_t>(packetHeader.length));
        if (packetHeader.version != PROTOCOL_VERSION) {
            logCommunication(LOG_WARNING, "Received packet with incompatible protocol version.");
            return ReceiveStatus::FAILED;
        }
        if (packetHeader.length > MAX_PAYLOAD_LENGTH) {
            logCommunication(LOG_ERROR, "To large input packet received.");
            return ReceiveStatus::FAILED;
        }
        payload.assign(1, '\0');
        payloadBytes = 0;
    }
    const size_t length = packetHeader.length;
    while (payloadBytes < length) {
        if (payload.size() - 1 <= payloadBytes) {
            size_t grown = payloadBytes < PAYLOAD_CHUNK ? PAYLOAD_CHUNK : 2 * payloadBytes;
            if (grown > length) grown = length;
            payload.resize(grown + 1);
        }
        const long n = receiveAvailable(handle, payload.data() + payloadBytes,
                                        payload.size() - 1 - payloadBytes);
        if (n == RECEIVE_NOTHING_YET) return ReceiveStatus::PENDING;
        if (n == RECEIVE_CLOSED) return ReceiveStatus::CLOSED;
        if (n < 0) return ReceiveStatus::FAILED;
        payloadBytes += static_cast<size_t>(n);
    }
    payload.resize(length + 1);
    payload[length] = '\0';
    complete = true;
    greeted = true;
    return ReceiveStatus::COMPLETE;
}

bool Session::packet_overdue(Clock::time_point now, int timeoutMs) const {
    if (greeted && !inside_packet()) return false;
    const Clock::time_point start = greeted ? packetStarted : connectedAt;
    return now - start > std::chrono::milliseconds(timeoutMs);
}

unsigned char* Session::append_output(size_t size) {
    if (!has_pending_output()) {
        sendOffset = sendLength = 0;
        lastOutputProgress = Clock::now();
    }
    // Grows only; the packets of a session are built in the same buffer.
    if (sendBuffer.size() < sendLength + size) sendBuffer.resize(sendLength + size);
    unsigned char* at = sendBuffer.data() + sendLength;
    sendLength += size;
    return at;
}

bool Session::flush_output() {
    while (has_pending_output()) {
        const long n =
            sendAvailable(handle, sendBuffer.data() + sendOffset, sendLength - sendOffset);
        if (n == SEND_FAILED) return false;
        if (n == SEND_NO_ROOM) return true;
        sendOffset += static_cast<size_t>(n);
        lastOutputProgress = Clock::now();
    }
    return true;
}

bool Session::finish_output(int timeoutMs) {
    if (!has_pending_output()) return true;
    const bool sent =
        sendAll(handle, sendBuffer.data() + sendOffset, sendLength - sendOffset, timeoutMs);
    sendOffset = sendLength = 0;
    return sent;
}

bool Session::send_packet(uint8_t type, const std::string& payloadText) {
    PacketHeader header;
    switch (type) {
        case CMD_REPLY:
            makeCmdReplyHeader(&header, static_cast<uint32_t>(payloadText.size()));
            break;
        case CMD_ERROR:
            makeCmdErrorHeader(&header, static_cast<uint32_t>(payloadText.size()));
            break;
        default:
            header.version = PROTOCOL_VERSION;
            header.type = type;
            header.length = static_cast<uint32_t>(payloadText.size());
            break;
    }
    unsigned char* out = append_output(PACKET_HEADER_SIZE + payloadText.size());
    encodePacketHeader(header, out);
    if (!payloadText.empty())
        std::memcpy(out + PACKET_HEADER_SIZE, payloadText.data(), payloadText.size());
    return flush_output();
}

bool Session::send_output_data(const VariableFrame& frame, int state,
                               const Subscription& subscription) {
    const size_t n = subscription.entries.size();
    const size_t size = 8 * n + 16;
    PacketHeader header;
    makeOutputDataHeader(&header, subscription.sequence, state, static_cast<uint32_t>(8 * n + 8));
    unsigned char* out = append_output(size);
    encodePacketHeader(header, out);
    out += PACKET_HEADER_SIZE;
    encodeDouble(frame.time(), out);
    out += 8;
    const double* values = frame.data();
    const size_t total = frame.total();
    for (const VariableRef& entry : subscription.entries) {
        double x = entry.index < total ? values[entry.index] : 0.0;
        // The sign bit flips, so 0 becomes -0 and a NaN stays a NaN.
        if (entry.negate) x = -x;
        encodeDouble(x, out);
        out += 8;
    }
    return flush_output();
}
