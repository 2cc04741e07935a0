// Waiting for descriptors: one poll wrapper, with one rule for signals.
//
// Every wait of the layer, and of the libraries and programs above it, comes
// here. A signal that interrupts a wait neither ends it nor puts it off: poll
// runs again for the time still left before the deadline.
#pragma once

#include "sysio/error.h"

#include <poll.h>

#include <span>

namespace sysio {

// Now on CLOCK_MONOTONIC, in nanoseconds: the clock of every deadline.
long long monotonic_ns() noexcept;

// Wait for ever: the wait limit of a blocking call.
inline constexpr int no_limit = -1;

// The moment a wait must end by, on a clock that only goes forward, or none.
class Deadline {
public:
    // No deadline: the wait lasts until a descriptor is ready.
    static constexpr Deadline never() noexcept { return Deadline(-1); }
    // `limit` milliseconds from now; no_limit (or any negative limit): never.
    // A limit of 0 has passed already: a wait only looks.
    static Deadline after(int limit) noexcept;

    bool limited() const noexcept { return at_ns_ >= 0; }
    // What poll takes: the time left in milliseconds, rounded up so that a
    // wait never ends before the deadline; 0 once it has passed, no_limit for
    // never.
    int left_ms() const noexcept;

private:
    explicit constexpr Deadline(long long at_ns) noexcept : at_ns_(at_ns) {}

    long long at_ns_;  // CLOCK_MONOTONIC in nanoseconds; negative for never
};

// How a wait ended when nothing failed.
enum class Wait {
    ready,      // a descriptor is ready (or has ended or failed, which a call on it tells)
    timed_out,  // the deadline passed first
};

// Waits until one of `watched` has one of its events, or the deadline
// passes; each one's revents tell which. An EINTR is retried with the time
// left.
ErrorOr<Wait> poll_descriptors(std::span<pollfd> watched, Deadline deadline);

// poll_descriptors for one descriptor to read from, or to write to.
ErrorOr<Wait> wait_readable(int fd, Deadline deadline);
ErrorOr<Wait> wait_writable(int fd, Deadline deadline);

// Waits, for ever, until `fd` is readable (true) or `stop_fd` is (false).
ErrorOr<bool> wait_readable_or_stop(int fd, int stop_fd);

}  // namespace sysio
