// The sockets of the side a test plays: the server a client connects to,
// the client a server takes, the host that sends and takes datagrams. They
// are made of the system calls themselves, not of the project's system-call
// layer, which is what the tests test.
//
// A call that fails throws SocketError, which GoogleTest reports as a
// failure of the test and a fuzzer as a crash; the end of a stream, a reset
// by the other side and a wait that runs out are outcomes, not failures.
#pragma once

#include "support/element_bytes.h"

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace test_support {

// A wait without a time limit.
inline constexpr std::chrono::milliseconds no_limit{-1};

class SocketError : public std::runtime_error {
public:
    // "<call>: <the text of errno `number`>"
    SocketError(const std::string& call, int number);
    int number() const { return number_; }

private:
    int number_;
};

// The IPv4 address `address` ("127.0.0.1") at `port`.
sockaddr_in ipv4(const char* address, int port);

// The local port a socket is bound to; any socket, a Client's own included.
int local_port(int fd);

// One socket, closed with its object.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int port() const { return local_port(fd_); }
    void close();

    // --- Streams
    // The next connection from the listen queue, waiting for one.
    Socket accept() const;
    // Sends every byte, following short sends up; never raises SIGPIPE.
    void send_all(const void* data, std::size_t size);
    void send_all(const Bytes& bytes);
    // Up to `size` bytes: fewer when the stream ends or is reset, or when
    // `limit` passes before they are all in.
    Bytes receive_up_to(std::size_t size, std::chrono::milliseconds limit = no_limit);
    // Everything until the stream ends or is reset, resting `pause` after
    // each read of at most 64 KiB: a slow reader, whose peer's sends fill
    // the socket's buffers and come back short.
    Bytes receive_to_end(std::chrono::milliseconds pause = std::chrono::milliseconds(0));
    // True when a read would not wait, whether for a byte or for the end.
    bool readable_within(std::chrono::milliseconds limit) const;
    // What comes first within `limit`, looked at without being read.
    enum class Next { byte, end, reset, nothing };
    Next next_within(std::chrono::milliseconds limit) const;
    // The other side reads the end of the stream; this side may still read.
    void end_sending();
    // Closing sends a reset and leaves no TIME_WAIT behind.
    void reset_on_close();

    // --- Datagrams
    void send_to(int port, const Bytes& bytes, const char* address = "127.0.0.1");
    struct Datagram {
        Bytes bytes;
        std::string address;  // the sender's, dotted
        int port = 0;         // the sender's
    };
    // The next datagram, or nothing when none comes within `limit`.
    std::optional<Datagram> receive_datagram(std::chrono::milliseconds limit);

private:
    int fd_ = -1;
};

// A TCP listener at `address`:`port`, 0 for the system's choice. It may
// take a port whose last connection is still in TIME_WAIT.
Socket listen_on(const char* address, int port, int backlog = 4);
// A connected TCP stream that sends each write at once (TCP_NODELAY), as
// the project's programs do.
Socket connect_to(int port, const char* address = "127.0.0.1");
// A TCP connection begun and not waited for: it stays in the listener's
// queue, or in SYN_SENT when the queue is full.
Socket start_connecting(int port, const char* address = "127.0.0.1");
// The two ends of one connected stream: a pair of local sockets, or a TCP
// connection over loopback whose listener is gone once it is made.
struct SocketPair {
    enum class Kind { local, loopback };
    Socket first, second;
};
SocketPair socket_pair(SocketPair::Kind kind);
// A socket of `type` (SOCK_STREAM or SOCK_DGRAM) bound to `address`:`port`
// and left there; it holds the port against every other socket.
Socket bind_socket(int type, const char* address, int port = 0);

}  // namespace test_support
