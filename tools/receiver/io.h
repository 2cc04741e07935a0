// The receiver's only contact with the operating system. Every system call
// the receiver makes is in io.cpp, so the rules for them live in one place:
// EINTR is retried, short transfers are followed up, the end of a stream is
// an outcome of its own rather than an error, and errno is saved the moment
// a call fails, before anything else can overwrite it.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace relay::io {

// Owns one descriptor and closes it exactly once.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    void reset() noexcept;

private:
    int fd_ = -1;
};

// A system call that failed for good: which one, and errno as it was then.
struct SysError {
    const char* call = nullptr;
    int number = 0;

    explicit operator bool() const noexcept { return call != nullptr; }
    std::string text() const;  // "recv: Connection reset by peer"
};

// How moving a fixed number of bytes over a stream ended.
struct Transfer {
    enum class Outcome { complete, ended, failed };
    Outcome outcome = Outcome::complete;
    std::size_t moved = 0;  // bytes moved before it stopped
    SysError error;         // set when failed
};

// Reads exactly `size` bytes unless the peer ends the stream or a call fails.
Transfer read_exact(int fd, void* data, std::size_t size);
// Writes all `size` bytes unless a call fails. A peer that has gone away
// gives EPIPE here, never SIGPIPE.
Transfer write_all(int fd, const void* data, std::size_t size);

// An IPv4 address and port, in host order for printing and comparing.
struct Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;

    std::string text() const;  // "127.0.0.1:7010"
};

// Parses a dotted-quad IPv4 address; false when it is not one.
bool parse_address(const char* text, std::uint32_t& address);

// A TCP socket listening on `at` (port 0: the system picks one).
Fd listen_stream(const Endpoint& at, SysError& error);
// A UDP socket bound to `at`.
Fd bind_datagram(const Endpoint& at, SysError& error);
// The address a socket is bound to, with the port the system chose.
Endpoint local_endpoint(int fd, SysError& error);

// Takes the next connection off `listener`, with TCP_NODELAY set: every
// transfer is answered by one byte, and Nagle's algorithm would hold each
// small write back until the peer's delayed acknowledgement.
Fd accept_stream(int listener, Endpoint& peer, SysError& error);

// Receives one datagram into `data`; the result is its length, cut to `size`.
std::size_t receive_datagram(int fd, void* data, std::size_t size, Endpoint& from, SysError& error);
void send_datagram(int fd, const void* data, std::size_t size, const Endpoint& to, SysError& error);

// Waits until `fd` is readable (true) or `stop_fd` is (false).
bool wait_readable(int fd, int stop_fd, SysError& error);

// The way the receiver is told to stop, by its own code or by SIGINT and
// SIGTERM: a pipe that becomes readable and stays so, so that everything
// waiting in wait_readable() on stop_fd() wakes up. A connection being served
// when a signal arrives is shut down, so that a blocked read returns instead
// of waiting for a client that may never write again. There is one per
// process, because a signal handler can reach nothing else.
bool install_stop_signal(SysError& error);
int stop_fd() noexcept;
void request_stop() noexcept;
bool stop_requested() noexcept;
// The connection a signal shuts down; -1 when none is being served.
void set_active_connection(int fd) noexcept;

// Blocks SIGINT and SIGTERM in the calling thread, and in the threads it
// starts meanwhile, so that the signals reach the main thread only.
class SignalsBlocked {
public:
    SignalsBlocked() noexcept;
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;
    ~SignalsBlocked();

private:
    sigset_t saved_;
};

}  // namespace relay::io
