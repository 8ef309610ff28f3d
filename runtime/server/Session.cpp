/*
 * Moves packets over one front end's socket, keeping partial progress between calls so that one
 * slow peer does not stall the server. Receiving resumes at the header or payload byte where it
 * left off; sending appends packets to one buffer and flushes what the socket takes. Both buffers
 * charge what they hold beyond a fixed allowance to budgets that sessions can share. When a budget
 * is spent, an incoming payload is read past and an outgoing packet is not queued.
 */
#include "runtime/server/Session.h"

#include <algorithm>
#include <cstring>

#include "Kernel/c_runtime/Logging.h"
#include "runtime/server/ServerLog.h"
#include "runtime/server/VariableFrame.h"

namespace {

// The payload buffer grows with what arrives, so that a length announced in
// a header costs no memory before the bytes come.
constexpr size_t PAYLOAD_CHUNK = 64 * 1024;

// What a refused payload is read into on its way past.
constexpr size_t DISCARD_CHUNK = 16 * 1024;

// A buffer within the allowance costs nothing; one 100 bytes larger is charged 100.
size_t chargeOf(size_t capacity) {
    return capacity > SESSION_BUFFER_ALLOWANCE ? capacity - SESSION_BUFFER_ALLOWANCE : 0;
}

}  // namespace

bool BufferBudget::take(size_t bytes) {
    size_t current = used.load();
    do {
        const size_t limit = max.load();
        // Written as a subtraction so that the sum cannot overflow, with the first test keeping
        // limit - bytes from wrapping. With a limit of 100 and 70 used, 30 fits but 31 does not
        // (70 > 69). When another thread changes the count first, the exchange reloads current and
        // the test runs again.
        if (bytes > limit || current > limit - bytes) return false;
    } while (!used.compare_exchange_weak(current, current + bytes));
    return true;
}

// Never shrinks. On refusal the old buffer and its contents stay untouched. Success may move the
// data, so pointers taken earlier no longer hold.
bool PacketBuffer::grow(size_t capacity, size_t keep) {
    if (capacity <= size) return true;
    const size_t charge = budget != nullptr ? chargeOf(capacity) : 0;
    // Only the difference to what is already charged is taken, so growing step by step costs the
    // same as growing at once.
    const size_t more = charge > charged ? charge - charged : 0;
    if (more > 0 && !budget->take(more)) return false;
    std::unique_ptr<char[]> grown;
    try {
        grown.reset(new char[capacity]);
    } catch (...) {
        // The charge was taken before the allocation, so a failed allocation has to hand it back.
        if (more > 0) budget->give(more);
        throw;
    }
    // The old buffer may hold fewer bytes than asked to keep.
    if (keep > 0) std::memcpy(grown.get(), bytes.get(), std::min(keep, size));
    bytes.swap(grown);
    size = capacity;
    charged += more;
    return true;
}

void PacketBuffer::release_large() {
    if (size > SESSION_BUFFER_ALLOWANCE) release();
}

void PacketBuffer::release() {
    if (charged > 0) budget->give(charged);
    charged = 0;
    bytes.reset();
    size = 0;
}

Session::Session(SocketHandle socket, int id, int subscriptionKey, BufferBudget* input,
                 BufferBudget* output)
    : handle(socket), number(id), key(subscriptionKey), inputBudget(input), payload(input),
      connectedAt(Clock::now()), packetStarted(connectedAt), lastPacketAt(connectedAt),
      sendBuffer(output) {
    // One terminator byte, so the buffer reads as an empty string before the first packet.
    payload.grow(1, 0);
    payload.data()[0] = '\0';
}

Session::~Session() = default;

void Session::close_socket() {
    if (handle == INVALID_SOCKET_HANDLE) return;
    closeSocket(handle);
    handle = INVALID_SOCKET_HANDLE;
}

// COMPLETE leaves header and payload in place for the caller; PENDING means call again later,
// either because nothing more has arrived or because this call's slice is used up.
ReceiveStatus Session::receive_available() {
    // The previous packet stays readable until this call, which starts the next one.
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
        // Set with the first bytes alone, so later pieces do not push back the packet's deadline.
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
        // Tested before the payload buffer grows for this packet.
        if (packetHeader.length > MAX_PAYLOAD_LENGTH) {
            logCommunication(LOG_ERROR, "To large input packet received.");
            return ReceiveStatus::FAILED;
        }
        payloadBytes = 0;
        refused = false;
    }
    const size_t length = packetHeader.length;
    // Caps the payload bytes taken in one call, so a front end with much to send cannot keep the
    // thread from the others.
    size_t sliceLeft = RECEIVE_SLICE;
    char discarded[DISCARD_CHUNK];
    while (payloadBytes < length) {
        if (sliceLeft == 0) return ReceiveStatus::PENDING;
        if (!refused && payload.capacity() <= payloadBytes + 1) {
            // Doubles once the buffer is full and stops at the packet's length. A payload of
            // 200000 bytes gets room for 65536, then 131072, then 200000, each with one byte more
            // for the terminator.
            size_t grown = payloadBytes < PAYLOAD_CHUNK ? PAYLOAD_CHUNK : 2 * payloadBytes;
            if (grown > length) grown = length;
            if (!payload.grow(grown + 1, payloadBytes)) {
                // The rest is read past; the packet is answered as refused.
                refused = true;
                // Gives the charged memory back at once instead of holding it while the rest is
                // discarded.
                payload.release_large();
                logCommunication(LOG_WARNING,
                                 "Packet of %zu bytes of session %d refused: the sessions' "
                                 "buffers are at their limit of %zu bytes.",
                                 length, number, inputBudget->limit());
            }
        }
        char* into = refused ? discarded : payload.data() + payloadBytes;
        const size_t room = refused ? sizeof discarded : payload.capacity() - 1 - payloadBytes;
        const long n =
            receiveAvailable(handle, into, std::min({room, length - payloadBytes, sliceLeft}));
        if (n == RECEIVE_NOTHING_YET) return ReceiveStatus::PENDING;
        if (n == RECEIVE_CLOSED) return ReceiveStatus::CLOSED;
        if (n < 0) return ReceiveStatus::FAILED;
        payloadBytes += static_cast<size_t>(n);
        sliceLeft -= static_cast<size_t>(n);
    }
    const size_t kept = refused ? 0 : length;
    // A refused or empty packet may have no buffer at this point; this makes room for the
    // terminator. A payload that was kept already fits.
    payload.grow(kept + 1, kept);
    payload.data()[kept] = '\0';
    complete = true;
    // From the first complete packet on, packet_overdue no longer counts from the connection time.
    greeted = true;
    lastPacketAt = Clock::now();
    return ReceiveStatus::COMPLETE;
}

bool Session::packet_overdue(Clock::time_point now, int timeoutMs) const {
    // A session that has sent a packet may stay quiet between packets for as long as it likes.
    // Before its first packet the clock runs from the connection, even when part of a header has
    // come.
    if (greeted && !inside_packet()) return false;
    const Clock::time_point start = greeted ? packetStarted : connectedAt;
    return now - start > std::chrono::milliseconds(timeoutMs);
}

// Returns where to write the new bytes, valid until the buffer grows again, or null when the
// budget refuses; bytes already queued are then unharmed.
unsigned char* Session::append_output(size_t size) {
    if (!has_pending_output()) {
        sendOffset = sendLength = 0;
        // The queue was empty, so the time without progress starts now and not at the last packet
        // sent.
        lastOutputProgress = Clock::now();
    }
    // The packets of a session are built in the same buffer; a large one is
    // released once it has gone out.
    if (!sendBuffer.grow(sendLength + size, sendLength)) return nullptr;
    unsigned char* at = reinterpret_cast<unsigned char*>(sendBuffer.data()) + sendLength;
    sendLength += size;
    return at;
}

bool Session::flush_output() {
    while (has_pending_output()) {
        const long n =
            sendAvailable(handle, sendBuffer.data() + sendOffset, sendLength - sendOffset);
        if (n == SEND_FAILED) return false;
        // Still a success: the rest stays queued for a later flush. False is kept for a failed
        // socket.
        if (n == SEND_NO_ROOM) return true;
        sendOffset += static_cast<size_t>(n);
        lastOutputProgress = Clock::now();
    }
    sendBuffer.release_large();
    return true;
}

bool Session::finish_output(int timeoutMs) {
    if (!has_pending_output()) return true;
    const bool sent =
        sendAll(handle, sendBuffer.data() + sendOffset, sendLength - sendOffset, timeoutMs);
    // The queue is emptied even when the send failed, so nothing is left for a later flush.
    sendOffset = sendLength = 0;
    sendBuffer.release_large();
    return sent;
}

void Session::hold_reply(uint8_t type, const std::string& payloadText) {
    // There is one slot; a second reply held before the release replaces the first.
    held = true;
    heldType = type;
    heldText = payloadText;
}

bool Session::release_held_reply() {
    if (!held) return true;
    held = false;
    std::string text;
    text.swap(heldText);
    return send_packet(heldType, text);
}

bool Session::reserve_output(size_t bytes) {
    // Counts the whole queued length, since bytes already sent stay at the front until everything
    // is out. With 100 queued, 60 of them sent, reserving 50 asks for 150.
    const size_t pending = has_pending_output() ? sendLength : 0;
    return sendBuffer.grow(pending + bytes, pending);
}

// False means that the budget had no room or the socket failed; true may leave part of the packet
// queued.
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
    if (out == nullptr) return false;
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
    // The announced length leaves out the header: three values give a length of 32 in a packet of
    // 40 bytes.
    makeOutputDataHeader(&header, subscription.sequence, state, static_cast<uint32_t>(8 * n + 8));
    unsigned char* out = append_output(size);
    if (out == nullptr) return false;
    encodePacketHeader(header, out);
    out += PACKET_HEADER_SIZE;
    encodeDouble(frame.time(), out);
    out += 8;
    const double* values = frame.data();
    const size_t total = frame.total();
    for (const VariableRef& entry : subscription.entries) {
        // An index beyond the frame sends 0, so the values after it keep their places and the
        // length stays true.
        double x = entry.index < total ? values[entry.index] : 0.0;
        // The sign bit flips, so 0 becomes -0 and a NaN stays a NaN.
        if (entry.negate) x = -x;
        encodeDouble(x, out);
        out += 8;
    }
    return flush_output();
}
