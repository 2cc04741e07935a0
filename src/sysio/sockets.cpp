#include "sysio/sockets.h"

#include "sysio/stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace sysio {
namespace {

Error failed(const char* call) { return Error{call, errno}; }

// A connect interrupted by a signal, or one on a non-blocking socket, goes on
// in the background: this waits for it and takes its result.
Error connect_and_wait(int fd, const sockaddr_in& destination, int limit) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&destination), sizeof destination) == 0) {
        return {};
    }
    const int error = errno;
    if (error != EINTR && error != EINPROGRESS) return Error{"connect", error};
    const Wait wait = wait_writable(fd, limit);
    if (wait.outcome == Wait::Outcome::timed_out) return Error{"connect", ETIMEDOUT};
    if (!wait.ready()) return wait.error;
    int result = 0;
    socklen_t length = sizeof result;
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

Fd bound_socket(int type, const sockaddr_in& at, Error& error) {
    Fd fd = open_socket(type, error);
    if (!fd) return fd;
    error = set_reuse_address(fd.get());
    if (!error) error = bind_to(fd.get(), at);
    if (error) return Fd();
    return fd;
}

}  // namespace

sockaddr_in ipv4(std::uint32_t address, std::uint16_t port) {
    sockaddr_in result;
    std::memset(&result, 0, sizeof result);
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    result.sin_addr.s_addr = htonl(address);
    return result;
}

Fd open_socket(int type, Error& error) {
    Fd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    if (!fd) error = failed("socket");
    return fd;
}

Error set_no_delay(int fd) {
    return set_flag(fd, IPPROTO_TCP, TCP_NODELAY, "setsockopt TCP_NODELAY");
}

Error set_reuse_address(int fd) {
    return set_flag(fd, SOL_SOCKET, SO_REUSEADDR, "setsockopt SO_REUSEADDR");
}

Error set_abort_on_close(int fd) {
    const linger abort_on_close{1, 0};
    if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close) == -1) {
        return failed("setsockopt SO_LINGER");
    }
    return {};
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

Fd listen_stream(const sockaddr_in& at, int backlog, Error& error) {
    Fd fd = bound_socket(SOCK_STREAM, at, error);
    if (fd) error = listen_on(fd.get(), backlog);
    if (error) return Fd();
    return fd;
}

Fd bind_datagram(const sockaddr_in& at, Error& error) {
    return bound_socket(SOCK_DGRAM, at, error);
}

Error local_address(int fd, sockaddr_in& address) {
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == -1) {
        return failed("getsockname");
    }
    return {};
}

Error connect_stream(int fd, const sockaddr_in& destination, int limit) {
    // Under a limit the connect must not block past it: it goes on in the
    // background while poll waits, and the socket is made blocking again.
    const int flags = limit == no_limit ? 0 : ::fcntl(fd, F_GETFL);
    if (flags == -1 || (limit != no_limit && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1)) {
        return failed("fcntl");
    }
    Error error = connect_and_wait(fd, destination, limit);
    if (limit != no_limit && ::fcntl(fd, F_SETFL, flags) == -1 && !error) error = failed("fcntl");
    return error;
}

Fd accept_stream(int listener, sockaddr_in& peer, Error& error) {
    for (;;) {
        socklen_t length = sizeof peer;
        Fd fd(::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
        if (!fd) {
            const int number = errno;
            if (number == EINTR || number == ECONNABORTED) continue;
            error = Error{"accept", number};
            return fd;
        }
        error = set_no_delay(fd.get());
        if (error) return Fd();
        return fd;
    }
}

void shut_down(int fd) noexcept { (void)::shutdown(fd, SHUT_RDWR); }

Error end_sending(int fd) {
    if (::shutdown(fd, SHUT_WR) == -1) return failed("shutdown");
    return {};
}

}  // namespace sysio
