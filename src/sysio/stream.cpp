#include "sysio/stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace sysio {
namespace {

Transfer stopped(Transfer transfer, Transfer::Outcome outcome, Error error = {}) {
    transfer.outcome = outcome;
    transfer.error = error;
    return transfer;
}

Transfer one_read(int fd, void* data, std::size_t size, int flags) {
    const ssize_t got = ::recv(fd, data, size, flags);
    if (got < 0) return Transfer{Transfer::Outcome::failed, 0, {"recv", errno}};
    if (got == 0) return Transfer{Transfer::Outcome::ended, 0, {}};
    return Transfer{Transfer::Outcome::complete, static_cast<std::size_t>(got), {}};
}

// Runs `call` (one send or recv of the bytes after the first `done`) until
// `size` bytes have moved. A call that moves nothing is the end of the
// stream. Under a limit each call waits first, for that long at most.
template <typename Call>
Transfer move_bytes(int fd, std::size_t size, int limit, short events, const char* name,
                    Call call) {
    Transfer transfer;
    while (transfer.moved < size) {
        if (limit != no_limit) {
            const Transfer waited = wait_before_call(fd, events, Deadline::after(limit));
            if (!waited.complete()) return stopped(transfer, waited.outcome, waited.error);
        }
        const ssize_t moved = call(transfer.moved);
        if (moved < 0) {
            const int error = errno;
            // Interrupted by a signal, or under a limit found nothing to do
            // after all: the next round waits again.
            if (error == EINTR ||
                (limit != no_limit && (error == EAGAIN || error == EWOULDBLOCK))) {
                continue;
            }
            return stopped(transfer, Transfer::Outcome::failed, {name, error});
        }
        if (moved == 0) return stopped(transfer, Transfer::Outcome::ended);
        transfer.moved += static_cast<std::size_t>(moved);
    }
    return transfer;
}

}  // namespace

Transfer wait_before_call(int fd, short events, Deadline deadline) {
    if (!deadline.limited()) return {};
    pollfd watched{fd, events, 0};
    const ErrorOr<Wait> waited = poll_descriptors({&watched, 1}, deadline);
    if (!waited.ok()) return Transfer{Transfer::Outcome::failed, 0, waited.error};
    if (waited.value == Wait::timed_out) return Transfer{Transfer::Outcome::timed_out, 0, {}};
    return {};
}

Transfer send_all(int fd, const void* data, std::size_t size, int limit) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Under a limit no call may block past it: each waits in poll first,
    // then sends what fits.
    const int flags = MSG_NOSIGNAL | (limit == no_limit ? 0 : MSG_DONTWAIT);
    if (size == 0) {
        // One call all the same, so that a dead descriptor is reported
        // whatever the size.
        if (::send(fd, bytes, 0, flags) == -1) {
            return Transfer{Transfer::Outcome::failed, 0, {"send", errno}};
        }
        return {};
    }
    return move_bytes(fd, size, limit, POLLOUT, "send", [&](std::size_t done) {
        return ::send(fd, bytes + done, size - done, flags);
    });
}

Transfer read_exact(int fd, void* data, std::size_t size, int limit) {
    auto* bytes = static_cast<unsigned char*>(data);
    const int flags = limit == no_limit ? 0 : MSG_DONTWAIT;
    return move_bytes(fd, size, limit, POLLIN, "recv", [&](std::size_t done) {
        return ::recv(fd, bytes + done, size - done, flags);
    });
}

Transfer read_once(int fd, void* data, std::size_t size, Deadline deadline) {
    if (const Transfer waited = wait_before_call(fd, POLLIN, deadline); !waited.complete()) {
        return waited;
    }
    return one_read(fd, data, size, 0);
}

Transfer peek_once(int fd, void* data, std::size_t size) {
    return one_read(fd, data, size, MSG_PEEK);
}

}  // namespace sysio
