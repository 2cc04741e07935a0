#include "sysio/stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>

namespace sysio {
namespace {

Wait wait_for(int fd, short events, int limit) {
    pollfd watched{fd, events, 0};
    // The clock counts whole milliseconds: one more keeps a wait that a
    // signal interrupted from ending early.
    const long long deadline = limit == no_limit ? 0 : monotonic_ms() + limit + 1;
    int left = limit;
    for (;;) {
        const int ready = ::poll(&watched, 1, left);
        if (ready > 0) return {};
        if (ready == 0) return Wait{Wait::Outcome::timed_out, {}};
        const int error = errno;
        if (error != EINTR) return Wait{Wait::Outcome::failed, {"poll", error}};
        if (limit != no_limit) {
            const long long remaining = deadline - monotonic_ms();
            left = remaining > 0 ? static_cast<int>(remaining) : 0;
        }
    }
}

Transfer stopped(Transfer transfer, Transfer::Outcome outcome, Error error = {}) {
    transfer.outcome = outcome;
    transfer.error = error;
    return transfer;
}

// True when the wait ended ready; otherwise `transfer` takes its outcome.
bool waited(const Wait& wait, Transfer& transfer) {
    if (wait.ready()) return true;
    transfer = wait.outcome == Wait::Outcome::timed_out
                   ? stopped(transfer, Transfer::Outcome::timed_out)
                   : stopped(transfer, Transfer::Outcome::failed, wait.error);
    return false;
}

Transfer one_read(int fd, void* data, std::size_t size, int flags) {
    const ssize_t got = ::recv(fd, data, size, flags);
    if (got < 0) return Transfer{Transfer::Outcome::failed, 0, {"recv", errno}};
    if (got == 0) return Transfer{Transfer::Outcome::ended, 0, {}};
    return Transfer{Transfer::Outcome::complete, static_cast<std::size_t>(got), {}};
}

// Runs `call` (one send or recv of the bytes after the first `done`) until
// `size` bytes have moved. A call that moves nothing is the end of the
// stream.
template <typename Call>
Transfer move_bytes(int fd, std::size_t size, int limit, short events, const char* name,
                    Call call) {
    Transfer transfer;
    while (transfer.moved < size) {
        if (limit != no_limit && !waited(wait_for(fd, events, limit), transfer)) return transfer;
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

Transfer read_once(int fd, void* data, std::size_t size) { return one_read(fd, data, size, 0); }

Transfer peek_once(int fd, void* data, std::size_t size) {
    return one_read(fd, data, size, MSG_PEEK);
}

long long monotonic_ms() {
    timespec now{};
    // CLOCK_MONOTONIC cannot fail with a valid pointer.
    (void)::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

Wait wait_readable(int fd, int limit) { return wait_for(fd, POLLIN, limit); }

Wait wait_writable(int fd, int limit) { return wait_for(fd, POLLOUT, limit); }

bool wait_readable_or_stop(int fd, int stop_fd, Error& error) {
    pollfd watched[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    while (::poll(watched, 2, -1) == -1) {
        const int number = errno;
        if (number == EINTR) continue;
        error = {"poll", number};
        return false;
    }
    return (watched[1].revents & POLLIN) == 0;
}

}  // namespace sysio
