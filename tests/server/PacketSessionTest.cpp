// Packet headers and the reception and sending of one session, over a
// connected socket pair.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/server/Packet.h"
#include "runtime/server/Session.h"
#include "runtime/server/VariableFrame.h"

namespace {

// Checks the eight header bytes one by one, then drives a single Session through a connected
// stream socket pair, with no server involved. The fixture gives one descriptor to the session and
// keeps the other as the peer. Bytes written to the peer become the session's input, and what the
// session sends is collected there for comparison with the expected wire bytes. Reception is
// polled: a test calls receive_available, looks at the status, and reads the header and buffer
// after a complete packet. Calls that could block are either kept small or given a second thread
// or a deadline.
std::vector<unsigned char> bytesOf(const PacketHeader& header) {
    std::vector<unsigned char> bytes(PACKET_HEADER_SIZE);
    encodePacketHeader(header, bytes.data());
    return bytes;
}

TEST(Packet, HeadersOnTheWire) {
    PacketHeader header;
    makeCmdHeader(&header, 9);
    EXPECT_EQ(bytesOf(header), (std::vector<unsigned char>{1, 3, 0, 0, 9, 0, 0, 0}));
    // The state keeps its low byte only: 0x102 goes out as 2 in the fourth byte, after the
    // sequence 1.
    makeOutputDataHeader(&header, 1, 0x102, 24);
    EXPECT_EQ(bytesOf(header), (std::vector<unsigned char>{1, 6, 1, 2, 24, 0, 0, 0}));
    makeHelloScsHeader(&header);
    EXPECT_EQ(bytesOf(header), (std::vector<unsigned char>{1, 1, 0, 0, 0, 0, 0, 0}));
    // The length is written least significant byte first, so 0x01020304 becomes 4, 3, 2, 1.
    makeCmdErrorHeader(&header, 0x01020304);
    EXPECT_EQ(bytesOf(header), (std::vector<unsigned char>{1, 5, 0, 0, 4, 3, 2, 1}));
    // Decoding does not judge what it reads: even a length of 0xFFFFFFFF comes back unchanged.
    // Refusing a header is left to the session's reception.
    const unsigned char wire[] = {1, 2, 0xAA, 0xBB, 0xFF, 0xFF, 0xFF, 0xFF};
    const PacketHeader back = decodePacketHeader(wire);
    EXPECT_EQ(back.type, HELLO_SDS);
    EXPECT_EQ(back.sequence, 0xAA);
    EXPECT_EQ(back.state, 0xBB);
    EXPECT_EQ(back.length, 0xFFFFFFFFu);
}

TEST(Packet, TypeNames) {
    // Indexed by the type's number. Entries 0 and 9 lie just outside the named range of 1 to 8.
    const char* names[] = {"UNKNOWN",        "HELLO_SCS", "HELLO_SDS",       "CMD",
                           "CMD_REPLY",      "CMD_ERROR", "SDS_OUTPUT_DATA", "SDS_OUPUT_DATA_END",
                           "SDS_INPUT_DATA", "UNKNOWN"};
    for (int type = 0; type <= 9; ++type) EXPECT_STREQ(packetTypeName(type), names[type]) << type;
    EXPECT_STREQ(packetTypeName(0x103), "CMD");  // only the low 8 bits count
    EXPECT_STREQ(packetTypeName(200), "UNKNOWN");
}

// A session on one end of a socket pair; the test writes to the other.
class SessionOverSocketPair : public testing::Test {
protected:
    // Also called directly by a test that needs a fresh connection, each time after TearDown.
    void SetUp() override {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        session = std::make_unique<Session>(ends[0], 7, -1);
        peer = ends[1];
    }
    void TearDown() override {
        session->close_socket();
        // A test that closes the peer itself sets it to -1, so that the same descriptor number is
        // not closed twice. TearDown leaves the old number in place, so a direct call must be
        // followed by SetUp.
        if (peer >= 0) close(peer);
    }
    // The send blocks until the socket has taken all bytes, so a large text needs a reader on
    // another thread. MSG_NOSIGNAL turns a closed connection into a failed check instead of a
    // SIGPIPE that ends the test program.
    void sendRaw(const std::string& bytes) {
        ASSERT_EQ(send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    void sendPacket(uint8_t type, const std::string& payload, uint8_t version = 1) {
        PacketHeader header;
        // This fills in the whole header, so type and version have to be replaced after it, not
        // before.
        makeCmdHeader(&header, static_cast<uint32_t>(payload.size()));
        header.type = type;
        header.version = version;
        const std::vector<unsigned char> bytes = bytesOf(header);
        sendRaw(std::string(bytes.begin(), bytes.end()) + payload);
    }
    // Takes what has arrived so far without waiting. An empty connection, a closed one and an
    // error all end the loop alike, so an empty result does not tell them apart.
    std::string receiveAll() {
        std::string text;
        char buffer[4096];
        for (;;) {
            const ssize_t n = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }

    std::unique_ptr<Session> session;
    int peer = -1;
};

TEST_F(SessionOverSocketPair, PacketsArriveInPieces) {
    EXPECT_EQ(session->receive_available(), ReceiveStatus::PENDING);
    EXPECT_FALSE(session->inside_packet());
    // The explicit size is needed because the text contains zero bytes, at which a plain literal
    // would end.
    sendRaw(std::string("\x01\x03\x00", 3));
    EXPECT_EQ(session->receive_available(), ReceiveStatus::PENDING);
    EXPECT_TRUE(session->inside_packet());
    // Five bytes complete the header with length 9, and "getT" is 4 of the payload's 9 bytes; the
    // next piece brings the other 5.
    sendRaw(std::string("\x00\x09\x00\x00\x00getT", 9));
    EXPECT_EQ(session->receive_available(), ReceiveStatus::PENDING);
    sendRaw("ime()");
    EXPECT_EQ(session->receive_available(), ReceiveStatus::COMPLETE);
    EXPECT_FALSE(session->inside_packet());
    EXPECT_EQ(session->header().type, CMD);
    EXPECT_STREQ(session->receive_buffer(), "getTime()");
    // The next packet is not read with the first: one packet per call.
    sendPacket(HELLO_SCS, "");
    sendPacket(CMD, "x");
    EXPECT_EQ(session->receive_available(), ReceiveStatus::COMPLETE);
    EXPECT_EQ(session->header().type, HELLO_SCS);
    EXPECT_STREQ(session->receive_buffer(), "");
    EXPECT_EQ(session->receive_available(), ReceiveStatus::COMPLETE);
    EXPECT_STREQ(session->receive_buffer(), "x");
}

// A packet is due a time-out after its first byte however its other bytes
// dribble in; a connection's first packet a time-out after it came.
TEST_F(SessionOverSocketPair, PacketDeadlines) {
    using std::chrono::milliseconds;
    const Session::Clock::time_point accepted = Session::Clock::now();
    // The time is passed in, so hours can be checked without waiting for them.
    EXPECT_FALSE(session->packet_overdue(accepted + milliseconds(4000), 5000));
    EXPECT_TRUE(session->packet_overdue(accepted + milliseconds(5100), 5000));
    sendPacket(HELLO_SCS, "");
    ASSERT_EQ(session->receive_available(), ReceiveStatus::COMPLETE);
    // Between packets a session may stay silent.
    EXPECT_FALSE(session->packet_overdue(accepted + milliseconds(3600000), 5000));

    sendRaw("\x01");
    ASSERT_EQ(session->receive_available(), ReceiveStatus::PENDING);
    const Session::Clock::time_point started = Session::Clock::now();
    // The pause separates the two readings of the deadline. Were it counted from the second byte,
    // it would fall at about 5050 ms after the start, and the check at 5010 ms below would fail.
    std::this_thread::sleep_for(milliseconds(50));
    sendRaw("\x03");
    ASSERT_EQ(session->receive_available(), ReceiveStatus::PENDING);
    EXPECT_FALSE(session->packet_overdue(started + milliseconds(4000), 5000));
    EXPECT_TRUE(session->packet_overdue(started + milliseconds(5010), 5000));
}

TEST_F(SessionOverSocketPair, BufferGrowsAndNeverShrinks) {
    sendPacket(CMD, std::string(1000, 'a'));
    ASSERT_EQ(session->receive_available(), ReceiveStatus::COMPLETE);
    // 1000 bytes of payload and the terminating zero.
    EXPECT_GE(session->receive_capacity(), 1001u);
    sendPacket(CMD, "0123456789");
    ASSERT_EQ(session->receive_available(), ReceiveStatus::COMPLETE);
    EXPECT_GE(session->receive_capacity(), 1001u);
    // The terminator must follow the new, shorter payload; otherwise the rest of the earlier 'a's
    // would show behind it.
    EXPECT_EQ(std::string(session->receive_buffer()), "0123456789");
    // A payload far larger than a socket buffer arrives whole.
    const std::string big(300000, 'b');
    // The writer needs its own thread: its send blocks once the socket buffer is full, and only
    // the loop below empties it.
    std::thread writer([&] { sendPacket(CMD, big); });
    ReceiveStatus status = ReceiveStatus::PENDING;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (status == ReceiveStatus::PENDING && std::chrono::steady_clock::now() < deadline)
        status = session->receive_available();
    // A writer that the reader left waiting ends with the connection.
    if (status == ReceiveStatus::PENDING) shutdown(peer, SHUT_RDWR);
    // Joined before the check, since a failing ASSERT returns at once and destroying a joinable
    // thread terminates the program.
    writer.join();
    ASSERT_EQ(status, ReceiveStatus::COMPLETE);
    EXPECT_EQ(std::string(session->receive_buffer()), big);
}

TEST_F(SessionOverSocketPair, RefusedHeadersAndClosedPeers) {
    sendPacket(CMD, "abc", 2);
    EXPECT_EQ(session->receive_available(), ReceiveStatus::FAILED);
    TearDown();
    SetUp();
    PacketHeader header;
    makeCmdHeader(&header, MAX_PAYLOAD_LENGTH + 1);
    const std::vector<unsigned char> tooLong = bytesOf(header);
    // Only the header is sent, so the refusal rests on the announced length alone.
    sendRaw(std::string(tooLong.begin(), tooLong.end()));
    EXPECT_EQ(session->receive_available(), ReceiveStatus::FAILED);
    TearDown();
    SetUp();
    sendRaw(std::string("\x01\x03", 2));
    close(peer);
    peer = -1;
    EXPECT_EQ(session->receive_available(), ReceiveStatus::CLOSED);
}

TEST_F(SessionOverSocketPair, OutputDataPackets) {
    VariableFrame frame;
    SimulationData sim{};
    sim.nStates = 2;
    double states[] = {0.0, 2.5};
    double derivatives[] = {-1.0, 7.0};
    sim.states = states;
    sim.statesDerivatives = derivatives;
    sim.time = 0.25;
    frame.update(&sim);
    Subscription subscription;
    // The order differs from the frame's on purpose: values must go out in the subscription's
    // order. The last argument asks for the sign to be flipped, so the derivative -1 arrives as 1.
    subscription.assign({frame.make_ref(VARIABLE_STATE, 1, false),
                         frame.make_ref(VARIABLE_STATE, 0, true),
                         frame.make_ref(VARIABLE_DERIVATIVE, 0, true)});
    ASSERT_TRUE(session->send_output_data(frame, 2, subscription));
    const std::string wire = receiveAll();
    // The header, then the time and three values of 8 bytes each: 32, which is 0x20 in the length
    // field.
    ASSERT_EQ(wire.size(), 8u + 32u);
    EXPECT_EQ(wire.substr(0, 8), std::string("\x01\x06\x01\x02\x20\x00\x00\x00", 8));
    auto valueAt = [&](size_t i) {
        return decodeDouble(reinterpret_cast<const unsigned char*>(wire.data()) + 8 + 8 * i);
    };
    EXPECT_EQ(valueAt(0), 0.25);
    EXPECT_EQ(valueAt(1), 2.5);
    // This holds for 0 and -0 alike, hence the separate look at the sign bit.
    EXPECT_EQ(valueAt(2), 0.0);
    EXPECT_TRUE(std::signbit(valueAt(2)));  // a negated 0 is -0
    EXPECT_EQ(valueAt(3), 1.0);
    // Without a subscription: the time alone, sequence 0.
    ASSERT_TRUE(session->send_output_data(frame, 3, Subscription()));
    EXPECT_EQ(receiveAll(), std::string("\x01\x06\x00\x03\x08\x00\x00\x00", 8) +
                                std::string(reinterpret_cast<const char*>(&sim.time), 8));
}

// A peer that does not read never makes a send wait: what the connection
// cannot take stays pending, in order, until there is room.
TEST_F(SessionOverSocketPair, OutputThePeerDoesNotTakeStaysPending) {
    const int small = 4096;
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string big(1 << 20, 'r');
    EXPECT_TRUE(session->send_packet(CMD_REPLY, big));
    ASSERT_TRUE(session->has_pending_output());
    EXPECT_TRUE(session->send_packet(CMD_ERROR, "tail"));
    // True means that the connection still works, not that everything has gone out.
    EXPECT_TRUE(session->flush_output());
    EXPECT_TRUE(session->has_pending_output());

    std::string wire;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each round reads to make room, then flushes into it. The last flush can leave bytes in the
    // socket, which the read after the loop collects.
    while (session->has_pending_output()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the pending output never goes";
        wire += receiveAll();
        ASSERT_TRUE(session->flush_output());
    }
    wire += receiveAll();
    ASSERT_EQ(wire.size(), 8 + big.size() + 8 + 4);
    // The length 1 << 20 is 0x00100000, so its bytes are 00 00 10 00.
    EXPECT_EQ(wire.substr(0, 8), std::string("\x01\x04\x00\x00\x00\x00\x10\x00", 8));
    EXPECT_EQ(wire.substr(8, big.size()), big);
    EXPECT_EQ(wire.substr(8 + big.size()), std::string("\x01\x05\x00\x00\x04\x00\x00\x00tail", 12));

    // Waiting for a peer that still does not read ends at the time limit.
    EXPECT_TRUE(session->send_packet(CMD_REPLY, big));
    ASSERT_TRUE(session->has_pending_output());
    // Giving up also drops what was pending, as the next check shows.
    EXPECT_FALSE(session->finish_output(50));
    EXPECT_FALSE(session->has_pending_output());
    close(peer);
    peer = -1;
    EXPECT_FALSE(session->send_packet(CMD_REPLY, big));
}

TEST(Subscription, SequenceSkipsZeroWhenItWraps) {
    Subscription s;
    EXPECT_EQ(s.sequence, 0);
    // The sequence is one byte and 0 stands for no subscription, so the assignment after 255
    // yields 1.
    for (int i = 1; i <= 255; ++i) EXPECT_EQ(s.assign({}), i);
    EXPECT_EQ(s.assign(s.entries), 1);  // its own list too
    EXPECT_EQ(s.assign({VariableRef{3, true}}), 2);
    ASSERT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(s.entries[0].index, 3u);
}

}  // namespace
