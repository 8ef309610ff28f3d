// The small socket layer of the interactive server: IPv4 TCP sockets, a
// readiness wait over several sockets, and a wake-up signal that ends such a
// wait from another thread. The implementation of this build is POSIX.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

typedef int SocketHandle;
constexpr SocketHandle INVALID_SOCKET_HANDLE = -1;

// The dotted form of an IPv4 address given in network byte order.
std::string dottedAddress(uint32_t networkOrder);
// Whether an address in network byte order lies in 127.0.0.0/8.
bool isLoopbackAddress(uint32_t networkOrder);

// An IPv4 stream socket, or INVALID_SOCKET_HANDLE.
SocketHandle openTcpSocket();
// Binds to the address (network byte order; 0 is any address) and port
// (0: one of the system's choosing). A port whose last connections still
// linger may be bound again at once.
bool bindSocket(SocketHandle socket, uint32_t address, int port);
bool listenOnSocket(SocketHandle socket);
// The port the socket is bound to, or -1.
int localPort(SocketHandle socket);
// Accepts one pending connection; the new socket does not block. Gives the
// peer's address (network byte order) and port.
SocketHandle acceptConnection(SocketHandle listening, uint32_t* peerAddress, int* peerPort);
// Sets TCP_NODELAY; the result is not looked at.
void setNoDelay(SocketHandle socket);
void closeSocket(SocketHandle socket);

// Results of receiveAvailable besides a positive byte count.
constexpr long RECEIVE_CLOSED = 0;        // the peer closed the connection
constexpr long RECEIVE_FAILED = -1;       // the connection failed
constexpr long RECEIVE_NOTHING_YET = -2;  // nothing has arrived

// Receives at most `size` bytes of what has already arrived, without waiting.
long receiveAvailable(SocketHandle socket, void* buffer, size_t size);
// Whether the peer has closed the connection, or it failed, with nothing
// left unread before the end; seen without reading or waiting.
bool connectionClosed(SocketHandle socket);

// Sends all bytes, waiting at most `timeoutMs` in all for room in the
// connection. Never raises SIGPIPE. True when every byte went out.
bool sendAll(SocketHandle socket, const void* data, size_t size, int timeoutMs);

// Results of sendAvailable besides a positive byte count.
constexpr long SEND_NO_ROOM = 0;  // the connection takes nothing now
constexpr long SEND_FAILED = -1;  // the connection failed

// Sends as many of the bytes as the connection takes now, without waiting.
// Never raises SIGPIPE.
long sendAvailable(SocketHandle socket, const void* data, size_t size);

// One socket of a readiness wait and what the wait found.
struct SocketWatch {
    SocketHandle socket = INVALID_SOCKET_HANDLE;
    bool wantRead = true;    // watch for data, a closed connection or an accept
    bool wantWrite = false;  // watch for room to send
    bool readable = false;
    bool writable = false;
    bool failed = false;  // the socket is in error or not open
};

// Waits at most `timeoutMs` until one of the sockets is ready for what it is
// watched for, or failed; with no sockets it just waits. Returns the number
// of sockets found, 0 on time-out or interruption, -1 on error.
int waitForSockets(SocketWatch* watches, size_t count, int timeoutMs);

// A signal that another thread raises to end a readiness wait in which the
// signal's handle takes part; it stays raised until cleared.
class WakeupSignal {
public:
    WakeupSignal();
    ~WakeupSignal();
    WakeupSignal(const WakeupSignal&) = delete;
    WakeupSignal& operator=(const WakeupSignal&) = delete;

    void raise();
    void clear();
    SocketHandle handle() const { return descriptor; }

private:
    SocketHandle descriptor;
};
