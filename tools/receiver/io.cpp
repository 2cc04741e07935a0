/*
 * Wraps socket, poll and signal calls and turns their results into owned descriptors, Transfer
 * outcomes and SysError values. Blocking calls go through retry(), and failures through failed(),
 * which must run before anything else touches errno. A SysError passed in is written only on
 * failure and never cleared, so callers start with an empty one. Stopping rests on process-wide
 * state: a flag, a pipe that wakes wait_readable(), and the descriptor of the connection to shut
 * down.
 */
#include "io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace relay::io {
namespace {

// Runs a system call until it is not interrupted by a signal. The receiver's
// signal handler only records the request to stop, so an interrupted call is
// always worth making again.
template <typename Call>
auto retry(Call call) {
    for (;;) {
        auto result = call();
        if (result != -1 || errno != EINTR) return result;
    }
}

SysError failed(const char* call) { return SysError{call, errno}; }

sockaddr_in to_sockaddr(const Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Endpoint keeps host order and the kernel wants network order: port 7010 is 0x1B62 and is
    // stored as the bytes 1B 62.
    address.sin_port = htons(endpoint.port);
    address.sin_addr.s_addr = htonl(endpoint.address);
    return address;
}

Endpoint from_sockaddr(const sockaddr_in& address) {
    return Endpoint{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

Fd bound_socket(int type, const Endpoint& at, SysError& error) {
    Fd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    if (!fd) {
        // errno is saved before the return on each failure path here, because closing the local Fd
        // could overwrite it.
        error = failed("socket");
        return Fd();
    }
    // A receiver restarted right after a run must not wait out TIME_WAIT.
    int on = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == -1) {
        error = failed("setsockopt SO_REUSEADDR");
        return Fd();
    }
    sockaddr_in address = to_sockaddr(at);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == -1) {
        error = failed("bind");
        return Fd();
    }
    return fd;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
    // Without this test, moving an Fd onto itself would close the descriptor it is meant to keep.
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void Fd::reset() noexcept {
    // No retry on EINTR: on Linux the descriptor is gone whatever close says.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string SysError::text() const { return std::string(call) + ": " + std::strerror(number); }

Transfer read_exact(int fd, void* data, std::size_t size) {
    Transfer transfer;
    auto* bytes = static_cast<unsigned char*>(data);
    // A size of 0 completes without a recv(), whose result of 0 would look like the end of the
    // stream.
    while (transfer.moved < size) {
        ssize_t got =
            retry([&] { return ::recv(fd, bytes + transfer.moved, size - transfer.moved, 0); });
        if (got == -1) {
            transfer.error = failed("recv");
            transfer.outcome = Transfer::Outcome::failed;
            return transfer;
        }
        // For size 8, a recv() of 5 bytes and then one of 0 gives ended with moved 5; moved 0
        // means the peer closed before the first byte.
        if (got == 0) {
            transfer.outcome = Transfer::Outcome::ended;
            return transfer;
        }
        transfer.moved += static_cast<std::size_t>(got);
    }
    return transfer;
}

Transfer write_all(int fd, const void* data, std::size_t size) {
    Transfer transfer;
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (transfer.moved < size) {
        ssize_t sent = retry([&] {
            return ::send(fd, bytes + transfer.moved, size - transfer.moved, MSG_NOSIGNAL);
        });
        if (sent == -1) {
            transfer.error = failed("send");
            transfer.outcome = Transfer::Outcome::failed;
            return transfer;
        }
        transfer.moved += static_cast<std::size_t>(sent);
    }
    return transfer;
}

std::string Endpoint::text() const {
    in_addr raw{htonl(address)};
    char buffer[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &raw, buffer, sizeof buffer);
    return std::string(buffer) + ":" + std::to_string(port);
}

bool parse_address(const char* text, std::uint32_t& address) {
    in_addr raw{};
    // inet_pton() gives 1 only for a full dotted quad; otherwise address keeps its old value.
    if (::inet_pton(AF_INET, text, &raw) != 1) return false;
    address = ntohl(raw.s_addr);
    return true;
}

Fd listen_stream(const Endpoint& at, SysError& error) {
    Fd fd = bound_socket(SOCK_STREAM, at, error);
    if (fd && ::listen(fd.get(), 16) == -1) {
        error = failed("listen");
        return Fd();
    }
    return fd;
}

Fd bind_datagram(const Endpoint& at, SysError& error) {
    return bound_socket(SOCK_DGRAM, at, error);
}

Endpoint local_endpoint(int fd, SysError& error) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == -1) {
        error = failed("getsockname");
        return Endpoint{};
    }
    return from_sockaddr(address);
}

Fd accept_stream(int listener, Endpoint& peer, SysError& error) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    Fd fd(retry([&] {
        return ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    }));
    if (!fd) {
        error = failed("accept");
        return Fd();
    }
    peer = from_sockaddr(address);
    int on = 1;
    if (::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == -1) {
        error = failed("setsockopt TCP_NODELAY");
        return Fd();
    }
    return fd;
}

// A result of 0 may be an empty datagram, which UDP allows, so only error tells of a failure; from
// is then left as it was.
std::size_t receive_datagram(int fd, void* data, std::size_t size, Endpoint& from,
                             SysError& error) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ssize_t got = retry([&] {
        return ::recvfrom(fd, data, size, 0, reinterpret_cast<sockaddr*>(&address), &length);
    });
    if (got == -1) {
        error = failed("recvfrom");
        return 0;
    }
    from = from_sockaddr(address);
    return static_cast<std::size_t>(got);
}

void send_datagram(int fd, const void* data, std::size_t size, const Endpoint& to,
                   SysError& error) {
    sockaddr_in address = to_sockaddr(to);
    ssize_t sent = retry([&] {
        return ::sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    });
    if (sent == -1) error = failed("sendto");
}

bool wait_readable(int fd, int stop, SysError& error) {
    pollfd watched[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    if (retry([&] { return ::poll(watched, 2, -1); }) == -1) {
        error = failed("poll");
        return false;
    }
    // A stop wins when both are ready. POLLERR or POLLHUP on fd alone also gives true, so the
    // caller's next call on fd meets the condition. False with an empty error means a stop.
    return (watched[1].revents & POLLIN) == 0;
}

// State reachable from the signal handler: lock-free atomics only.
namespace {
int stop_pipe[2] = {-1, -1};
std::atomic<bool> stopping{false};
std::atomic<int> active_connection{-1};

extern "C" void on_stop_signal(int) {
    // request_stop() and shutdown() are async-signal-safe; errno belongs to
    // the code the signal interrupted.
    int saved = errno;
    request_stop();
    int connection = active_connection.load();
    // This is shutdown() and not close(), since an Fd still owns the number. A recv() the signal
    // interrupted is repeated by retry() and returns 0 once no buffered data is left, which
    // read_exact() reports as ended.
    if (connection >= 0) ::shutdown(connection, SHUT_RDWR);
    errno = saved;
}
}  // namespace

bool install_stop_signal(SysError& error) {
    // The pipe is made before the handlers are installed, so that a signal arriving at once finds
    // a valid write end.
    if (::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) == -1) {
        error = failed("pipe");
        return false;
    }
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM}) {
        if (::sigaction(signal, &action, nullptr) == -1) {
            error = failed("sigaction");
            return false;
        }
    }
    return true;
}

int stop_fd() noexcept { return stop_pipe[0]; }

void request_stop() noexcept {
    // Set before the write, so that whoever wakes on the pipe already finds stop_requested() true.
    stopping.store(true);
    char byte = 1;
    // The pipe is non-blocking: once it holds a byte it is readable for good,
    // and a full pipe is just as readable.
    [[maybe_unused]] ssize_t ignored = ::write(stop_pipe[1], &byte, 1);
}

bool stop_requested() noexcept { return stopping.load(); }

// The caller sets -1 before it closes the descriptor; otherwise a signal could shut down an
// unrelated socket that was given the same number.
void set_active_connection(int fd) noexcept { active_connection.store(fd); }

SignalsBlocked::SignalsBlocked() noexcept {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &saved_);
}

// Puts the saved mask back rather than unblocking, so signals the caller had already blocked stay
// blocked.
SignalsBlocked::~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace relay::io
