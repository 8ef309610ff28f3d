// A minimal front end on a plain blocking socket, for the tests and the
// benchmark that run the server in their own process.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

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

}  // namespace loopback_client
