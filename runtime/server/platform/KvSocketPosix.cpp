/*
 * Wraps the POSIX calls for IPv4 TCP sockets in free functions that turn errno into a few plain
 * results, and builds a wake-up flag on an eventfd. A listening socket goes through open, bind and
 * listen in that order; accepted connections come out non-blocking. Sends and receives also pass
 * MSG_DONTWAIT, so waiting happens in poll, inside sendAll or waitForSockets. Addresses stay in
 * network byte order throughout, while ports are plain host-order ints.
 */
#include "runtime/server/platform/KvSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

std::string dottedAddress(uint32_t networkOrder) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr address{};
    address.s_addr = networkOrder;
    if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return std::string();
    return text;
}

bool isLoopbackAddress(uint32_t networkOrder) {
    return (ntohl(networkOrder) >> 24) == 127;
}

SocketHandle openTcpSocket() {
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

// The address must already be in network order, but the port is converted here. The port must lie
// in 0 to 65535, since the cast keeps 16 bits. With port 0 the system picks a free one, which
// localPort then reports.
bool bindSocket(SocketHandle socket, uint32_t address, int port) {
    const int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = address;
    where.sin_port = htons(static_cast<uint16_t>(port));
    return bind(socket, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
}

bool listenOnSocket(SocketHandle socket) {
    return listen(socket, SOMAXCONN) == 0;
}

int localPort(SocketHandle socket) {
    sockaddr_in where{};
    socklen_t length = sizeof where;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&where), &length) != 0) return -1;
    return ntohs(where.sin_port);
}

SocketHandle acceptConnection(SocketHandle listening, uint32_t* peerAddress, int* peerPort) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    SocketHandle connection;
    // A signal can interrupt accept4 before a connection arrives, so that case is retried. The
    // peer outputs are written on success alone; after a failure the caller's values are
    // unchanged.
    do {
        connection = accept4(listening, reinterpret_cast<sockaddr*>(&peer), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (connection < 0 && errno == EINTR);
    if (connection < 0) return INVALID_SOCKET_HANDLE;
    *peerAddress = peer.sin_addr.s_addr;
    *peerPort = ntohs(peer.sin_port);
    return connection;
}

void setNoDelay(SocketHandle socket) {
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void closeSocket(SocketHandle socket) {
    if (socket != INVALID_SOCKET_HANDLE) close(socket);
}

// The size must not be 0: recv would then return 0, which is read here as the peer having closed.
long receiveAvailable(SocketHandle socket, void* buffer, size_t size) {
    for (;;) {
        const ssize_t n = recv(socket, buffer, size, MSG_DONTWAIT);
        if (n > 0) return static_cast<long>(n);
        if (n == 0) return RECEIVE_CLOSED;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return RECEIVE_NOTHING_YET;
        return RECEIVE_FAILED;
    }
}

bool connectionClosed(SocketHandle socket) {
    for (;;) {
        char byte;
        // MSG_PEEK leaves the byte in the queue for the next receiveAvailable. Unread data
        // therefore makes the connection count as open even if the peer has already closed its
        // side.
        const ssize_t n = recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n >= 0) return n == 0;
        if (errno == EINTR) continue;
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

bool sendAll(SocketHandle socket, const void* data, size_t size, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole transfer, on a clock that does not jump with the system time.
    // It is consulted only when the socket takes no data, so each wait gets what is left: with
    // 2000 ms and a first wait of 1500 ms, the next poll gets at most 500 ms.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const char* next = static_cast<const char*>(data);
    size_t remaining = size;
    while (remaining > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the process.
        const ssize_t n = send(socket, next, remaining, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            next += n;
            remaining -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{socket, POLLOUT, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
    }
    return true;
}

long sendAvailable(SocketHandle socket, const void* data, size_t size) {
    for (;;) {
        const ssize_t n = send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return SEND_NO_ROOM;
        return SEND_FAILED;
    }
}

int waitForSockets(SocketWatch* watches, size_t count, int timeoutMs) {
    std::vector<pollfd> entries(count);
    for (size_t i = 0; i < count; ++i) {
        entries[i].fd = watches[i].socket;
        entries[i].events = static_cast<short>((watches[i].wantRead ? POLLIN : 0) |
                                               (watches[i].wantWrite ? POLLOUT : 0));
        entries[i].revents = 0;
        // The results are cleared before poll, so a caller that gets 0 or -1 finds no flags left
        // from an earlier round.
        watches[i].readable = false;
        watches[i].writable = false;
        watches[i].failed = false;
    }
    const int ready = poll(entries.data(), entries.size(), timeoutMs < 0 ? 0 : timeoutMs);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    int found = 0;
    for (size_t i = 0; i < count; ++i) {
        const short events = entries[i].revents;
        // A hang-up shows to a reader as the end of the data and to a writer
        // as a send that fails.
        watches[i].readable = watches[i].wantRead && (events & (POLLIN | POLLHUP)) != 0;
        watches[i].writable = watches[i].wantWrite && (events & (POLLOUT | POLLHUP)) != 0;
        watches[i].failed = (events & (POLLERR | POLLNVAL)) != 0;
        if (watches[i].readable || watches[i].writable || watches[i].failed) ++found;
    }
    return found;
}

WakeupSignal::WakeupSignal() : descriptor(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeupSignal::~WakeupSignal() {
    closeSocket(descriptor);
}

// The eventfd adds each write to its counter, and a non-zero counter makes the descriptor
// readable.
void WakeupSignal::raise() {
    const uint64_t one = 1;
    // A full counter is still raised; nothing else can go wrong here.
    [[maybe_unused]] const ssize_t n = write(descriptor, &one, sizeof one);
}

// One read sets the counter back to 0 however often it was raised: after three raises it reads 3
// and the signal is gone. With nothing raised, the non-blocking read returns at once.
void WakeupSignal::clear() {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = read(descriptor, &count, sizeof count);
}
