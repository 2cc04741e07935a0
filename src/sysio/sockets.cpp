/*
 * Wraps the IPv4 socket calls, from making a socket to shutting it down. listen_stream and
 * bind_datagram chain the single steps and stop at the first Error. A socket under construction is
 * held in an Fd, so an early return closes it. connect_stream works on a descriptor the caller
 * keeps, and hands the waiting to connect_and_wait.
 */
#include "sysio/sockets.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace sysio {
namespace {

// Reads errno when called, so nothing that could change it may run between the failing call and
// this one.
Error failed(const char* call) { return Error{call, errno}; }

// A connect interrupted by a signal, or one on a non-blocking socket, goes on
// in the background: this waits for it and takes its result.
Error connect_and_wait(int fd, const sockaddr_in& destination, Deadline deadline) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&destination), sizeof destination) == 0) {
        return {};
    }
    const int error = errno;
    // Only these two leave the connect running; calling connect again would give EALREADY or
    // EISCONN rather than the result.
    if (error != EINTR && error != EINPROGRESS) return Error{"connect", error};
    const ErrorOr<Wait> waited = wait_writable(fd, deadline);
    if (!waited.ok()) return waited.error;
    // The attempt itself is not cancelled here and may still be under way on the socket.
    if (waited.value == Wait::timed_out) return Error{"connect", ETIMEDOUT};
    int result = 0;
    socklen_t length = sizeof result;
    // Writable only says that the connect has finished, well or badly; SO_ERROR tells which, 0
    // meaning connected.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length) == -1) {
        return failed("getsockopt SO_ERROR");
    }
    if (result != 0) return Error{"connect", result};
    return {};
}

Error set_flag(int fd, int level, int name, const char* call) {
    const int on = 1;
    if (::setsockopt(fd, level, name, &on, sizeof on) == -1) return failed(call);
    return {};
}

}  // namespace

ErrorOr<Fd> open_socket(int type) {
    Fd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    if (!fd) return failed("socket");
    return fd;
}

Error set_no_delay(int fd) {
    return set_flag(fd, IPPROTO_TCP, TCP_NODELAY, "setsockopt TCP_NODELAY");
}

Error set_reuse_address(int fd) {
    return set_flag(fd, SOL_SOCKET, SO_REUSEADDR, "setsockopt SO_REUSEADDR");
}

Error set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) return failed("fcntl");
    return {};
}

Error bind_to(int fd, const sockaddr_in& address) {
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == -1) {
        return failed("bind");
    }
    return {};
}

Error listen_on(int fd, int backlog) {
    if (::listen(fd, backlog) == -1) return failed("listen");
    return {};
}

ErrorOr<Fd> listen_stream(const sockaddr_in& at, int backlog) {
    ErrorOr<Fd> socket = open_socket(SOCK_STREAM);
    if (!socket.ok()) return socket;
    // Has to come before bind, which is where the option is looked at.
    if (const Error error = set_reuse_address(socket.value.get())) return error;
    if (const Error error = bind_to(socket.value.get(), at)) return error;
    if (const Error error = listen_on(socket.value.get(), backlog)) return error;
    return socket;
}

ErrorOr<Fd> bind_datagram(const sockaddr_in& at) {
    ErrorOr<Fd> socket = open_socket(SOCK_DGRAM);
    if (!socket.ok()) return socket;
    if (const Error error = bind_to(socket.value.get(), at)) return error;
    return socket;
}

ErrorOr<sockaddr_in> local_address(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == -1) {
        return failed("getsockname");
    }
    return address;
}

Error connect_stream(int fd, const sockaddr_in& destination, Deadline deadline) {
    // Under a deadline the connect must not block past it: it goes on in the
    // background while poll waits, and the socket is made blocking again.
    const int flags = deadline.limited() ? ::fcntl(fd, F_GETFL) : 0;
    // Without a deadline `flags` is 0, so neither test holds and the descriptor's mode is left
    // alone.
    if (flags == -1 || (deadline.limited() && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1)) {
        return failed("fcntl");
    }
    Error error = connect_and_wait(fd, destination, deadline);
    // Runs after a failed connect too, so the caller gets the descriptor back in the mode it came
    // in. A connect error is kept over one from fcntl.
    if (deadline.limited() && ::fcntl(fd, F_SETFL, flags) == -1 && !error) error = failed("fcntl");
    return error;
}

ErrorOr<Accepted> accept_stream(int listener, bool nonblocking) {
    for (;;) {
        // Made afresh on each try, as is `length`, which accept4 overwrites.
        Accepted accepted;
        socklen_t length = sizeof accepted.peer;
        // On Linux an accepted socket does not inherit O_NONBLOCK from its listener, so the mode
        // is asked for here.
        accepted.connection =
            Fd(::accept4(listener, reinterpret_cast<sockaddr*>(&accepted.peer), &length,
                         SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0)));
        if (!accepted.connection) {
            // Saved before `accepted` is destroyed on the way out.
            const int number = errno;
            if (number == EINTR || number == ECONNABORTED) continue;
            return Error{"accept", number};
        }
        // A failure here closes the connection just accepted, as `accepted` still owns it.
        if (const Error error = set_no_delay(accepted.connection.get())) return error;
        return accepted;
    }
}

void shut_down(int fd) noexcept { (void)::shutdown(fd, SHUT_RDWR); }

Error end_sending(int fd) {
    if (::shutdown(fd, SHUT_WR) == -1) return failed("shutdown");
    return {};
}

}  // namespace sysio
