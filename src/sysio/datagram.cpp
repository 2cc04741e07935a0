/*
 * Makes one socket call per function and folds its result into a Transfer: failed with the call
 * and errno, or complete with the byte count returned.
 */
#include "sysio/datagram.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace sysio {

Transfer send_datagram(int fd, const void* data, std::size_t size, const sockaddr_in& destination) {
    const ssize_t sent = ::sendto(
        fd, data, size, 0, reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    if (sent < 0) return Transfer{Transfer::Outcome::failed, 0, {"sendto", errno}};
    return Transfer{Transfer::Outcome::complete, static_cast<std::size_t>(sent), {}};
}

Transfer receive_datagram(int fd, void* data, std::size_t size, sockaddr_in& sender,
                          Deadline deadline) {
    // A wait that times out or fails is returned as it is, and recvfrom is not called.
    if (const Transfer waited = wait_before_call(fd, POLLIN, deadline); !waited.complete()) {
        return waited;
    }
    // Goes in as the room in `sender` and comes back as the address's length.
    socklen_t length = sizeof sender;
    const ssize_t got =
        ::recvfrom(fd, data, size, 0, reinterpret_cast<sockaddr*>(&sender), &length);
    if (got < 0) return Transfer{Transfer::Outcome::failed, 0, {"recvfrom", errno}};
    return Transfer{Transfer::Outcome::complete, static_cast<std::size_t>(got), {}};
}

}  // namespace sysio
