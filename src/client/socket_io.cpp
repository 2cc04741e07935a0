/*
 * Wraps the socket calls so that each result, byte count or errno, comes back as an Outcome.
 * Nothing is kept between calls, and the caller keeps ownership of the descriptor. The stream
 * connect and the stream send loop until they finish or fail; the other transfers make a single
 * call.
 */
#include "socket_io.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

namespace client_io {

Outcome connect_stream(int fd, const sockaddr_in& destination) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&destination), sizeof destination) == 0) {
        return {};
    }
    const int error = errno;
    if (error != EINTR) return Outcome{0, error};
    // A second connect would fail with EALREADY or EISCONN, so wait instead: the socket turns
    // writable once the attempt succeeds or fails.
    pollfd watched{fd, POLLOUT, 0};
    while (::poll(&watched, 1, -1) == -1) {
        const int poll_error = errno;
        if (poll_error != EINTR) return Outcome{0, poll_error};
    }
    int result = 0;
    socklen_t length = sizeof result;
    // Writable does not mean connected; SO_ERROR holds the attempt's result, 0 or an errno such as
    // ECONNREFUSED.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length) == -1) return Outcome{0, errno};
    return Outcome{0, result};
}

Outcome send_all(int fd, const void* data, size_t size) {
    const char* next = static_cast<const char*>(data);
    Outcome outcome;
    // A zero-byte payload still makes one call, so a dead descriptor is
    // reported the same whatever the size.
    do {
        // If 4 of 10 bytes went out, the next call offers the remaining 6.
        const ssize_t sent =
            ::send(fd, next, size - static_cast<size_t>(outcome.bytes), MSG_NOSIGNAL);
        if (sent < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            outcome.error = error;
            return outcome;
        }
        next += sent;
        outcome.bytes += sent;
    } while (static_cast<size_t>(outcome.bytes) < size);
    return outcome;
}

Outcome receive_once(int fd, void* buffer, size_t size) {
    const ssize_t received = ::recv(fd, buffer, size, 0);
    if (received < 0) return Outcome{0, errno};
    return Outcome{received, 0};
}

Outcome send_datagram(int fd, const void* data, size_t size, const sockaddr_in& destination) {
    const ssize_t sent = ::sendto(
        fd, data, size, 0, reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    if (sent < 0) return Outcome{0, errno};
    return Outcome{sent, 0};
}

Outcome receive_datagram(int fd, void* buffer, size_t size, sockaddr_in& sender) {
    // recvfrom reads this as the room for the address, then overwrites it.
    socklen_t length = sizeof sender;
    const ssize_t received =
        ::recvfrom(fd, buffer, size, 0, reinterpret_cast<sockaddr*>(&sender), &length);
    if (received < 0) return Outcome{0, errno};
    return Outcome{received, 0};
}

void report_failure(const char* label, int error) {
    // perror takes its text from errno, which later calls may have changed.
    errno = error;
    std::perror(label);
}

}  // namespace client_io
