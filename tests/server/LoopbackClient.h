// A minimal front end on a plain blocking socket, for the tests and the
// benchmark that run the server in their own process.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "runtime/server/Packet.h"

namespace loopback_client {

// Every receive and send on the socket gives up after the time, so that a
// server that does not answer ends the wait with a failure.
inline void limitWaits(int s, int seconds) {
    timeval limit{};
    limit.tv_sec = seconds;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// A connected socket with TCP_NODELAY whose waits end after `waitSeconds`,
// or -1.
inline int connectTo(int port, int waitSeconds = 10) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        close(s);
        return -1;
    }
    const int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    limitWaits(s, waitSeconds);
    return s;
}

inline bool readExactly(int s, void* buffer, size_t n) {
    char* at = static_cast<char*>(buffer);
    while (n > 0) {
        const ssize_t got = recv(s, at, n, 0);
        if (got <= 0) return false;
        at += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

inline bool sendPacket(int s, uint8_t type, const std::string& payload) {
    PacketHeader header;
    makeCmdHeader(&header, static_cast<uint32_t>(payload.size()));
    header.type = type;
    std::string wire(PACKET_HEADER_SIZE, '\0');
    encodePacketHeader(header, reinterpret_cast<unsigned char*>(&wire[0]));
    wire += payload;
    return send(s, wire.data(), wire.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(wire.size());
}

// The next packet's type and payload; false when the connection ended.
inline bool receivePacket(int s, int* type, std::string* payload) {
    unsigned char bytes[PACKET_HEADER_SIZE];
    if (!readExactly(s, bytes, sizeof bytes)) return false;
    const PacketHeader header = decodePacketHeader(bytes);
    *type = header.type;
    payload->assign(header.length, '\0');
    return payload->empty() || readExactly(s, &(*payload)[0], payload->size());
}

// Whether the peer ends the connection (the end of the stream, or a reset)
// within `seconds`: what it still sends before that (data packets that a
// streamer sent first) is read past and dropped.
inline bool closedByPeer(int s, int seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(s, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0 && errno == ECONNRESET) return true;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        if (n > 0) continue;
        pollfd entry{s, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
    }
}

// Closes the connection with a reset (no orderly end), as a front end that
// is killed or whose host goes away may.
inline void resetConnection(int s) {
    const linger abort{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(s);
}

}  // namespace loopback_client
