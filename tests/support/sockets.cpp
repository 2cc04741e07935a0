/*
 * Wraps the system's socket calls so that a test sees either a result or a SocketError. The free
 * functions make, bind, listen on and connect descriptors and hand each back in a Socket, which
 * owns it, can be moved but not copied, and closes it when destroyed. Timed waits go through
 * ready_within, which polls with what is left of the limit, so interruptions do not lengthen them.
 * Interrupted reads, sends and accepts are repeated.
 */
#include "support/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* call) {
    // errno is copied first, since building the exception's strings may change it.
    const int number = errno;
    throw SocketError(call, number);
}

// What is left of `limit` since `start`, for poll: -1 for no limit, and
// never below 0.
int milliseconds_left(Clock::time_point start, std::chrono::milliseconds limit) {
    if (limit < std::chrono::milliseconds(0)) return -1;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // With a limit of 250 ms, 100 ms spent leave 150, and 300 ms spent leave 0, which makes poll
    // look once without waiting. The time left must fit an int.
    return spent >= limit ? 0 : static_cast<int>((limit - spent).count());
}

// True when `fd` has an event within `limit`; an interrupted wait goes on
// with the time left.
bool ready_within(int fd, std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    for (;;) {
        pollfd watched{fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, milliseconds_left(start, limit));
        // poll also reports a hang-up or an error it was not asked about, so an ended or reset
        // stream counts as ready and the read after it tells which.
        if (ready >= 0) return ready == 1;
        if (errno != EINTR) fail("poll");
    }
}

Socket open_socket(int type) {
    Socket socket(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    if (!socket) fail("socket");
    return socket;
}

void set_flag(int fd, int level, int name, const char* call) {
    const int on = 1;
    if (::setsockopt(fd, level, name, &on, sizeof on) != 0) fail(call);
}

void bind_to(int fd, const char* address, int port) {
    const sockaddr_in at = ipv4(address, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) fail("bind");
}

// connect, whose interrupted call goes on connecting by itself: an EINTR
// is waited out as a connection in progress.
void connect_stream(int fd, const char* address, int port) {
    const sockaddr_in to = ipv4(address, port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return;
    if (errno != EINTR) fail("connect");
    pollfd watched{fd, POLLOUT, 0};
    while (::poll(&watched, 1, -1) == -1) {
        if (errno != EINTR) fail("poll");
    }
    // Writable means only that the connecting is over; SO_ERROR says how it went, and its number
    // goes into the exception because errno does not hold it.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) fail("getsockopt");
    if (error != 0) throw SocketError("connect", error);
}

}  // namespace

SocketError::SocketError(const std::string& call, int number)
    : std::runtime_error(call + ": " + std::strerror(number)), number_(number) {}

sockaddr_in ipv4(const char* address, int port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, address, &result.sin_addr) != 1) {
        throw std::invalid_argument(std::string("not a dotted IPv4 address: ") + address);
    }
    return result;
}

int local_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail("getsockname");
    }
    return ntohs(address.sin_port);
}

Socket::~Socket() { close(); }

Socket::Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void Socket::close() {
    // The descriptor is gone whatever close says; a test has nothing to do
    // about an error there.
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Socket Socket::accept() const {
    for (;;) {
        // An accepted socket does not inherit close-on-exec from the listener, so it is asked for
        // here; a program started by the test could otherwise hold the connection open.
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return Socket(fd);
        if (errno != EINTR) fail("accept");
    }
}

void Socket::send_all(const void* data, std::size_t size) {
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        // send may take only a part: after 3 of 10 bytes the next call starts at byte 3 with 7
        // left. With MSG_NOSIGNAL a closed peer gives EPIPE, thrown as a SocketError, where the
        // signal would by default end the test program.
        const ssize_t sent = ::send(fd_, at, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            fail("send");
        }
        at += sent;
        size -= static_cast<std::size_t>(sent);
    }
}

void Socket::send_all(const Bytes& bytes) { send_all(bytes.data(), bytes.size()); }

Bytes Socket::receive_up_to(std::size_t size, std::chrono::milliseconds limit) {
    Bytes bytes(size);
    std::size_t got = 0;
    const auto start = Clock::now();
    while (got < size) {
        if (limit >= std::chrono::milliseconds(0)) {
            // recv could block past the limit, so it runs only once poll has found something. The
            // limit covers the whole read, not each piece, and a limit of 0 returns empty without
            // looking at the socket.
            const int left = milliseconds_left(start, limit);
            if (left == 0 || !ready_within(fd_, std::chrono::milliseconds(left))) break;
        }
        const ssize_t n = ::recv(fd_, bytes.data() + got, size - got, 0);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // A reset ends the read as a normal end does, and the bytes already in are returned.
            if (errno == ECONNRESET) break;
            fail("recv");
        }
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

Bytes Socket::receive_to_end(std::chrono::milliseconds pause) {
    Bytes bytes;
    for (;;) {
        // Without a limit a piece is short only when the stream is over, so 150 KiB come as 64, 64
        // and 22 and then an empty piece, which ends the loop.
        const Bytes piece = receive_up_to(64 << 10, no_limit);
        if (piece.empty()) return bytes;
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        std::this_thread::sleep_for(pause);
    }
}

bool Socket::readable_within(std::chrono::milliseconds limit) const {
    return ready_within(fd_, limit);
}

Socket::Next Socket::next_within(std::chrono::milliseconds limit) const {
    if (!ready_within(fd_, limit)) return Next::nothing;
    for (;;) {
        char byte;
        // Peeking leaves the byte for the next read, and MSG_DONTWAIT keeps this call from
        // blocking.
        const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 1) return Next::byte;
        if (n == 0) return Next::end;
        if (errno == ECONNRESET) return Next::reset;
        if (errno != EINTR) fail("recv");
    }
}

void Socket::end_sending() {
    if (::shutdown(fd_, SHUT_WR) != 0) fail("shutdown");
}

void Socket::reset_on_close() {
    // Lingering is on with zero seconds, so close also drops data not yet sent.
    const linger abort_on_close{1, 0};
    if (::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close) != 0) {
        fail("setsockopt SO_LINGER");
    }
}

void Socket::send_to(int port, const Bytes& bytes, const char* address) {
    const sockaddr_in to = ipv4(address, port);
    for (;;) {
        const ssize_t sent = ::sendto(fd_, bytes.data(), bytes.size(), 0,
                                      reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (sent >= 0) return;  // a datagram goes whole or not at all
        if (errno != EINTR) fail("sendto");
    }
}

std::optional<Socket::Datagram> Socket::receive_datagram(std::chrono::milliseconds limit) {
    if (!ready_within(fd_, limit)) return std::nullopt;
    Bytes area(65536);  // more than any UDP payload
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n;
    while ((n = ::recvfrom(fd_, area.data(), area.size(), 0, reinterpret_cast<sockaddr*>(&from),
                           &length)) < 0) {
        if (errno != EINTR) fail("recvfrom");
    }
    // n may be 0: an empty datagram is returned with its sender and no bytes, and does not mean an
    // end as it would on a stream.
    area.resize(static_cast<std::size_t>(n));
    char address[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &from.sin_addr, address, sizeof address) == nullptr) {
        fail("inet_ntop");
    }
    return Datagram{std::move(area), address, ntohs(from.sin_port)};
}

Socket listen_on(const char* address, int port, int backlog) {
    Socket socket = open_socket(SOCK_STREAM);
    // Must come before bind, which is where reuse of the address is decided.
    set_flag(socket.fd(), SOL_SOCKET, SO_REUSEADDR, "setsockopt SO_REUSEADDR");
    bind_to(socket.fd(), address, port);
    if (::listen(socket.fd(), backlog) != 0) fail("listen");
    return socket;
}

Socket connect_to(int port, const char* address) {
    Socket socket = open_socket(SOCK_STREAM);
    set_flag(socket.fd(), IPPROTO_TCP, TCP_NODELAY, "setsockopt TCP_NODELAY");
    connect_stream(socket.fd(), address, port);
    return socket;
}

Socket start_connecting(int port, const char* address) {
    // The socket stays non-blocking after it is returned, so a read without a limit that finds
    // nothing throws a SocketError for EAGAIN.
    Socket socket = open_socket(SOCK_STREAM | SOCK_NONBLOCK);
    const sockaddr_in to = ipv4(address, port);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
        errno != EINPROGRESS) {
        fail("connect");
    }
    return socket;
}

SocketPair socket_pair(SocketPair::Kind kind) {
    if (kind == SocketPair::Kind::loopback) {
        const Socket listener = listen_on("127.0.0.1", 0, 1);
        // The system completes the connection in the listen queue before accept is called, so one
        // thread can make both ends.
        Socket first = connect_to(listener.port());
        return SocketPair{std::move(first), listener.accept()};
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) fail("socketpair");
    return SocketPair{Socket(ends[0]), Socket(ends[1])};
}

Socket bind_socket(int type, const char* address, int port) {
    Socket socket = open_socket(type);
    bind_to(socket.fd(), address, port);
    return socket;
}

}  // namespace test_support
