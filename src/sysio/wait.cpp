/*
 * Turns a limit in milliseconds into a fixed moment on the monotonic clock and polls until a
 * descriptor is ready, that moment passes or poll fails. The waits on named descriptors fill in
 * pollfd entries and hand them to poll_descriptors, which asks left_ms for the remaining time
 * before each poll.
 */
#include "sysio/wait.h"

#include <time.h>

#include <cerrno>

namespace sysio {
namespace {

constexpr long long ns_per_ms = 1000000;

}  // namespace

long long monotonic_ns() noexcept {
    timespec now{};
    // CLOCK_MONOTONIC cannot fail with a valid pointer.
    (void)::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

Deadline Deadline::after(int limit) noexcept {
    if (limit < 0) return never();
    return Deadline(monotonic_ns() + limit * ns_per_ms);
}

int Deadline::left_ms() const noexcept {
    if (!limited()) return no_limit;
    const long long left = at_ns_ - monotonic_ns();
    // A negative timeout would make poll wait for ever, so a passed deadline gives 0. Otherwise
    // 1,500,000 ns left give (1500000 + 999999) / 1000000 = 2 ms.
    if (left <= 0) return 0;
    // At most the limit it was made with, which was an int.
    return static_cast<int>((left + ns_per_ms - 1) / ns_per_ms);
}

ErrorOr<Wait> poll_descriptors(std::span<pollfd> watched, Deadline deadline) {
    for (;;) {
        const int ready = ::poll(watched.data(), watched.size(), deadline.left_ms());
        if (ready > 0) return Wait::ready;
        if (ready == 0) return Wait::timed_out;
        if (errno != EINTR) return Error{"poll", errno};
    }
}

ErrorOr<Wait> wait_readable(int fd, Deadline deadline) {
    pollfd watched{fd, POLLIN, 0};
    return poll_descriptors({&watched, 1}, deadline);
}

ErrorOr<Wait> wait_writable(int fd, Deadline deadline) {
    pollfd watched{fd, POLLOUT, 0};
    return poll_descriptors({&watched, 1}, deadline);
}

ErrorOr<bool> wait_readable_or_stop(int fd, int stop_fd) {
    pollfd watched[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const ErrorOr<Wait> waited = poll_descriptors(watched, Deadline::never());
    if (!waited.ok()) return waited.error;
    // When both are readable the answer is false, so steady input on `fd` cannot hide a stop.
    return (watched[1].revents & POLLIN) == 0;
}

}  // namespace sysio
